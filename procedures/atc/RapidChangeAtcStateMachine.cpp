/*
 * Carries out one automatic tool change as a table of states, each of which sends a command on
 * entry and is left when polled guards see the machine has obeyed. An unload plunges once and a
 * load two or three times, after which the sensor is read at two heights; a load then also
 * measures the tool and sends its offset. A swap is an unload followed by a second pass from
 * `starting` as a load, with `atc_unloaded` deciding which half is running. The position and
 * spindle speed saved on the first pass are used for the return at the end. Sensor faults raise
 * the tool before failing, while deadlines, unusable records and aborts go straight to an end
 * state, where the spindle's content is booked.
 */
#include "procedures/atc/RapidChangeAtcStateMachine.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/common/Links.h"
#include "procedures/common/ToolHeight.h"
#include "procedures/toolset/ToolsetController.h"
#include "core/MessageArgs.h"

#include <QTimer>
#include <cmath>

namespace {
using S = AtcState;
using E = AtcEvent;
using P = RapidChangeAtcParameters;
using fsm::Guard;

// Indexed by the number of the AtcState value, so the order here must follow the enum exactly. A
// state added in only one of the two places shifts the later names or reads past the end.
const char *const kStateNames[] = {
    "starting", "safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "spindle_speed", "engage_atc",
    "engage_raise", "engage_set", "engage_raise_2", "engage_third_strike", "engage_raise_3", "detect_zone1",
    "zone2_raise", "detect_zone2", "toolset_spindle", "toolset", "offset", "swap_check", "return_raise",
    "return_position", "spindle_restore", "return_lower", "change_complete", "timeout_state", "aborted",
    "fault_raise", "fault_fail", "collet_check_lower", "collet_check"};

// Becomes the fault text when the check before a load sees a nut, and so replaces the general
// sensor message in sensorText().
const QString kNutBeforeLoad = QStringLiteral("ATC Sensor (Load): A collet nut is on the spindle before loading.\n"
                                              "The load stopped before plunging into the pocket.");
const QString kNoReadingBeforeLoad = QStringLiteral("ATC Sensor (Load): No sensor reading before loading.\n"
                                                    "The load stopped before plunging into the pocket.");

// Rounds to five decimals: 31.373456 becomes 3137345.6, then 3137346, then 31.37346.
double round5(double v)
{
    return std::round(v * 100000.0) / 100000.0;
}
} // namespace

QString atcStateName(AtcState state)
{
    return QString::fromLatin1(kStateNames[int(state)]);
}

// The timer and the bus links are children of this object or use it as context, so they end with
// it at the latest. The toolsetter is not joined here but only for the length of a measurement.
RapidChangeAtcStateMachine::RapidChangeAtcStateMachine(RapidChangeAtcController *owner_, ControllerModel *controller_,
                                                       const Clock *clock)
    : QObject(owner_)
    , MachineHost(controller_, clock)
    , timer(new QTimer(this))
    , owner(owner_)
{
    // The guards are polled ten times a second while the timer runs, so a state lasts at least
    // until the next poll even when its condition already holds.
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this] { step(); });

    HardwareEvents *bus = controller->hwEvents;
    // The bus handlers for offsets and inputs only store what arrived; the next poll acts on it.
    // An abort is the exception and triggers its event directly.
    m_busLinks << connect(bus, &HardwareEvents::abort, this, [this] { trigger(E::abort_occured); })
               << connect(bus, &HardwareEvents::wcs_offset, this, [this] { wcs_ready = true; })
               << connect(bus, &HardwareEvents::gpio_inputs, this, [this](const InputFlags &inputs) {
                      input_states = inputs;
                      input_ready = true;
                  });

    m_machine = std::make_unique<Machine>(define());
}

RapidChangeAtcStateMachine::~RapidChangeAtcStateMachine()
{
    leaveToolsetter();
}

// Builds the whole table: first the entry and exit actions, then the guards, then the transitions.
// The stored lambdas run long after this function has returned, so they capture `this` or copies
// and never its local variables by reference.
fsm::Definition<AtcState, AtcEvent> RapidChangeAtcStateMachine::define()
{
    fsm::Definition<S, E> d("RapidChangeAtc");
    // Runs for every state entered, and tells the page the state's name under the tag "check".
    d.onEnterAny([this](S s) {
        entry_time = m_clock.now();
        page(QVariant::fromValue(TaggedValue{QStringLiteral("check"), atcStateName(s)}));
    });
    const auto state = [&d](S s) { return d.state(s, kStateNames[int(s)]); };
    const auto endState = [&d](S s) { return d.endState(s, kStateNames[int(s)]); };

    state(S::starting)
        .onEntry([this] {
            // A refused change sends nothing; its start tells why.
            if (owner->machineHold())
                hold().sysModeToolChange();
            deadline(5, QStringLiteral("Failed to intialize tool change"));
        })
        .onExit([this] {
            timeout = 0;
            // A swap passes here twice. The second time the spindle stands over the changer with
            // its speed at zero, so saving again would lose the place and speed to return to.
            if (!atc_unloaded)
                saveWorkPosition();
        });
    state(S::safe_z).onEntry([this] {
        status(QStringLiteral("Raising tool"));
        // Z 0 is the raised height used for all travel between the work and the changer.
        moveFromHere(0.0);
        deadline(5, QStringLiteral("Timeout waiting for tool to raise"));
    });
    state(S::spindle_safe).onEntry([this] {
        status(QStringLiteral("Disabling spindle"));
        hold().spindleOff();
        deadline(10, QStringLiteral("Timeout waiting for spindle to disable"));
    });
    state(S::goto_tool_pos).onEntry([this] {
        status(QStringLiteral("Moving to ATC tool slot position"));
        // Without a height key the move goes to Z 0, so the sideways travel happens with the tool
        // raised. Lowering is left to the next state.
        moveOverSlot(std::nullopt);
        deadline(15, QStringLiteral("Timeout waiting for tool to reach tool slot position"));
    });
    state(S::goto_ref_pos).onEntry([this] {
        status(QStringLiteral("Moving to tool reference position"));
        moveOverSlot(P::reference_height);
        deadline(15, QStringLiteral("Timeout waiting for tool to reach reference position"));
    });
    state(S::spindle_speed).onEntry([this] {
        status(QStringLiteral("Waiting for spindle to reach target speed"));
        const bool unloading = is_unload();
        // The speed is read before anything is switched on, so a record without it fails the
        // change with the spindle still off.
        const auto rpm = record().number(unloading ? P::unload_rpm : P::load_rpm);
        if (!rpm) {
            failNow(record().problem({unloading ? P::unload_rpm : P::load_rpm}));
            return;
        }
        target_spindle_speed = *rpm;
        // Unloading turns the nut off in reverse and loading turns it on forwards. The direction
        // is sent before the frequency.
        if (unloading)
            hold().spindleReverse();
        else
            hold().spindleForward();
        hold().spindleFrequency(float(*rpm));
        deadline(15, QStringLiteral("Timeout waiting for spindle to reach target speed"));
    });
    // Makes the entry action for each of the three plunges. The timeout text is captured by value
    // because the action outlives the reference passed in.
    const auto engage = [this](const QString &timeoutText) {
        return [this, timeoutText] {
            status(QStringLiteral("Engaging ATC"));
            // Must come before the move: once the plunge is under way the spindle's content is no
            // longer known.
            plunging();
            moveOverSlot(P::engage_height, true);
            deadline(15, timeoutText);
        };
    };
    // Lifts to `unload_height`, which is also the height of the first sensor check, so no further
    // move is needed before reading.
    const auto raise = [this] {
        status(QStringLiteral("Raising tool"));
        moveOverSlot(P::unload_height);
        deadline(15, QStringLiteral("Timeout waiting for retract from ATC"));
    };
    state(S::engage_atc).onEntry(engage(QStringLiteral("Timeout waiting for ATC to engage")));
    state(S::engage_raise).onEntry(raise);
    state(S::engage_set).onEntry(engage(QStringLiteral("Timeout waiting for ATC to set collet")));
    state(S::engage_raise_2).onEntry(raise);
    state(S::engage_third_strike)
        .onEntry(engage(QStringLiteral("Timeout waiting for ATC to set collet")));
    state(S::engage_raise_3).onEntry(raise);
    const auto detect = [this] {
        status(QStringLiteral("Checking collet"));
        // Discards the reading taken before the move. nutSeen() then keeps asking until a new one
        // arrives, and without one in 2 seconds the change ends.
        input_ready = false;
        deadline(2, sensorText());
    };
    state(S::detect_zone1).onEntry(detect);
    state(S::collet_check_lower).onEntry([this] {
        status(QStringLiteral("Checking spindle is empty"));
        // At the plunges' feed: should a tool be on it after all, it comes down slowly.
        moveOverSlot(P::unload_height, true);
        deadline(15, QStringLiteral("Timeout waiting for tool to reach sensor position"));
    });
    // The reading before a load has its own timeout text, as nothing has been plunged yet and the
    // general text would speak of a failed load.
    state(S::collet_check).onEntry([this] {
        status(QStringLiteral("Checking spindle is empty"));
        input_ready = false;
        deadline(2, kNoReadingBeforeLoad);
    });
    state(S::zone2_raise).onEntry([this] {
        status(QStringLiteral("Raising to Zone 2"));
        // The second check is made at `load_height`. A good load shows the nut at the first height
        // and not at this one; a good unload shows it at neither.
        moveOverSlot(P::load_height);
        deadline(5, QStringLiteral("Timeout waiting for ATC to raise to sensor position"));
    });
    state(S::detect_zone2).onEntry(detect);
    state(S::toolset_spindle).onEntry([this] {
        status(QStringLiteral("Disabling spindle"));
        target_spindle_speed = 0.0;
        hold().spindleOff();
        deadline(15, QStringLiteral("Timeout waiting for spindle to disable"));
    });
    state(S::toolset).onEntry([this] {
        status(QStringLiteral("Toolset"));
        // An old result must be gone before the measurement starts, or the guards would act on it
        // at the next poll. Joining before start() also catches a result that is reported at once.
        toolset_result.reset();
        joinToolsetter();
        controller->toolset_controller->start(Holder::AtcChange);
        // This state sets no deadline of its own; it is left on the toolsetter's success or
        // failure.
        timeout = 0;
    });
    state(S::offset)
        .onEntry([this] {
            // The flag is cleared before the request, so only a position reported after the
            // measurement can let the change go on.
            controller->state->clear_mach_pos_fresh();
            controller->comm->requestMpos();
            deadline(2, QStringLiteral("Failed to update machine position to calculate offset"));
        })
        .onExit([this] { applyOffset(); });
    state(S::swap_check).onEntry([this] {
        // Both heights saw no nut: the tool is in its pocket.
        m_spindleEmpty = true;
        controller->state->set_value(QStringLiteral("current_tool"), 0);
        emit controller->hwEvents->tool_num(0);
        if (atc_action == RapidChangeAtcAction::SWAP) {
            // From here is_load() is true for a swap, so changer, slot, spindle direction and
            // sensor expectations all switch to the load side. It has to happen on entry, because
            // the transitions out of this state ask is_load().
            atc_unloaded = true;
            page(QVariant::fromValue(TaggedValue{QStringLiteral("action"), QStringLiteral("LOAD")}));
        }
    });
    state(S::return_raise).onEntry([this] {
        status(QStringLiteral("Raising tool"));
        moveFromHere(0.0);
        deadline(5, QStringLiteral("Timeout waiting for Z axis to raise for return to position"));
    });
    state(S::return_position).onEntry([this] {
        status(QStringLiteral("Returning to work position"));
        // The saved position exists by now, as every path to this state has left `starting`, whose
        // exit stores it on the first pass.
        const AxisVector &p = *last_position;
        moveTo(p[0], p[1], 0.0, p[3]);
        deadline(15, QStringLiteral("Timeout waiting for tool to return to work position"));
    });
    state(S::spindle_restore).onEntry([this] {
        // Over the work at safe Z: lowering needs both tools' heights.
        if (m_heightUnknown && return_to_location.value_or(false) && atc_action != RapidChangeAtcAction::UNLOAD) {
            failNow(noSpindleReferenceText());
            return;
        }
        status(QStringLiteral("Waiting for spindle to reach target speed"));
        // The speed from before the change is restored. A saved speed of 0 sends the stop instead,
        // and the state is then left only when the reported speed is exactly 0.
        target_spindle_speed = last_spindle_speed;
        if (last_spindle_speed > 0) {
            if (atc_action == RapidChangeAtcAction::UNLOAD)
                hold().spindleReverse();
            else
                hold().spindleForward();
            hold().spindleFrequency(float(last_spindle_speed));
        } else {
            hold().spindleOff();
        }
        deadline(15, QStringLiteral("Timeout waiting for spindle to reach target speed"));
    });
    state(S::return_lower).onEntry([this] {
        status(QStringLiteral("Lowering tool"));
        const AxisVector &p = *last_position;
        // After a load the new tool's offset, which the board may not have reported back yet:
        // lowering by the old tool's would put a longer new tool's tip into the work.
        const double offset =
            m_sentToolOffset.value_or(controller->state->get_value(QStringLiteral("tool_offset")).toDouble());
        // The saved Z has the old tool's offset taken out. With the work at Z -50 and an old
        // offset of 10 it holds -60; a new offset of 15 gives -45, so the spindle stays 5 mm
        // higher and the tip meets the same height.
        double z = p[2] + offset;
        // A much longer tool can ask for more height than the axis has. With a limit of 0, a saved
        // Z of -15 and an offset of 20 give 5, which is cut to 0.
        const double top = controller->settings->getDoubleList(MachSettings::axis_min_travel).value(2, 0.0);
        if (z > top)
            z = top;
        moveTo(p[0], p[1], z, p[3]);
        deadline(5, QStringLiteral("Timeout waiting for Z axis return to work position"));
    });
    // Lifts clear of the changer before the failure is announced. The deadline carries the
    // sensor's text, so the original cause is reported even if the raise does not finish.
    state(S::fault_raise).onEntry([this] {
        status(QStringLiteral("Raising tool after failure"));
        moveFromHere(0.0);
        deadline(10, sensorText());
    });
    endState(S::change_complete).onEntry([this] {
        finish();
        controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
        LOG_INFO() << "ATC tool change complete";
        owner->endWith([&] { emit owner->change_success(); });
    });
    // The text is fetched once and used for both the log and the signal. Booking comes before the
    // signal, so listeners find the spindle's state already recorded.
    endState(S::fault_fail).onEntry([this] {
        finish();
        hold().spindleOff();
        bookSpindleAfterFailure();
        controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
        const QString text = sensorText();
        LOG_WARNING() << "ATC tool change failed: " << text;
        owner->endWith([&] { emit owner->change_fail(text); });
    });
    // Reached by an expired deadline, by failNow() and by a failed measurement. No raise is sent
    // here, so the tool stays at the height where the change stopped.
    endState(S::timeout_state).onEntry([this] {
        finish();
        hold().spindleOff();
        bookSpindleAfterFailure();
        controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
        LOG_WARNING() << "ATC tool change failed: " << timeout_message;
        owner->endWith([&] { emit owner->change_fail(timeout_message); });
    });
    // Unlike the other failures this sends no spindle command; it only books the spindle's content
    // and reports the end.
    endState(S::aborted).onEntry([this] {
        finish();
        bookSpindleAfterFailure();
        controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
        LOG_INFO() << "ATC tool change aborted";
        owner->endWith([&] { emit owner->change_fail(QStringLiteral("User aborted")); });
    });
    d.firstState(S::starting);

    d.event(E::next_step, "next_step").event(E::timeout_occurred, "timeout_occurred");
    d.event(E::abort_occured, "abort_occured");

    // Guards read the live state at each poll. Those for the work offsets and the sensor also send
    // a request while their answer is outstanding, so evaluating them is what makes the answer
    // come.
    const Guard sysctrl("is_sysctrl_mode", [this] { return is_sysctrl_mode(); });
    const Guard fresh("is_mach_pos_fresh", [this] { return is_mach_pos_fresh(); });
    const Guard wcsReady("is_wcs_ready", [this] { return is_wcs_ready(); });
    const Guard zRaised("is_z_raised", [this] { return is_z_raised(); });
    const Guard stopped("steppers_stopped", [this] { return steppers_stopped(); });
    const Guard inPosition("is_in_position", [this] { return isAt(target_position); });
    const Guard spindleOff("is_spindle_off", [this] { return is_spindle_off(); });
    const Guard atSpeed("is_spindle_at_speed", [this] { return is_spindle_at_speed(); });
    const Guard unload("is_unload", [this] { return is_unload(); });
    const Guard load("is_load", [this] { return is_load(); });
    const Guard thirdStrike("is_third_strike", [this] { return is_third_strike(); });
    const Guard detected("is_collet_detected", [this] { return is_collet_detected(); });
    const Guard notDetected("is_collet_not_detected", [this] { return is_collet_not_detected(); });
    const Guard returning("is_return_to_position", [this] { return return_to_location.value_or(false); });
    // The result is empty while measuring and then equals neither true nor false, so the machine
    // waits in `toolset`.
    const Guard measured("toolset_succeeded", [this] { return toolset_result == true; });
    const Guard measureFailed("toolset_failed", [this] { return toolset_result == false; });
    const Guard timedOut("is_timed_out", [this] { return is_timed_out(); });
    const Guard failed("has_failed", [this] { return m_failed; });

    const E n = E::next_step;
    // Both ways out of `starting` need the tool-change mode, a fresh position and the work
    // offsets. They differ only in whether Z must first be raised.
    d.transition(n, S::starting, S::safe_z, {sysctrl, fresh, wcsReady, !zRaised});
    d.transition(n, S::starting, S::spindle_safe, {sysctrl, fresh, wcsReady, zRaised});
    d.transition(n, S::safe_z, S::spindle_safe, {stopped, inPosition});
    d.transition(n, S::spindle_safe, S::goto_tool_pos, {spindleOff});
    d.transition(n, S::goto_tool_pos, S::goto_ref_pos, {stopped, inPosition});
    d.transition(n, S::goto_ref_pos, S::spindle_speed, {stopped, inPosition, unload});
    // A load lowers to the sensor and proves the spindle empty before it turns. An unload skips
    // this, since a nut is expected there.
    d.transition(n, S::goto_ref_pos, S::collet_check_lower, {stopped, inPosition, load});
    d.transition(n, S::collet_check_lower, S::collet_check, {stopped, inPosition});
    d.transition(n, S::collet_check, S::spindle_speed, {notDetected});
    // The nut contradicts the belief that the spindle was empty, so the failure must not book it
    // as empty.
    d.transition(n, S::collet_check, S::fault_raise, {detected}, [this] {
        m_spindleEmpty = false;
        m_faultText = kNutBeforeLoad;
    });
    d.transition(n, S::spindle_speed, S::engage_atc, {atSpeed});
    d.transition(n, S::engage_atc, S::engage_raise, {stopped, inPosition});
    // An unload goes to the sensor after one plunge. A load plunges a second time, and a third
    // time if the record asks for it.
    d.transition(n, S::engage_raise, S::engage_set, {stopped, inPosition, load});
    d.transition(n, S::engage_raise, S::detect_zone1, {stopped, inPosition, unload});
    d.transition(n, S::engage_set, S::engage_raise_2, {stopped, inPosition});
    d.transition(n, S::engage_raise_2, S::engage_third_strike, {stopped, inPosition, thirdStrike});
    d.transition(n, S::engage_raise_2, S::detect_zone1, {stopped, inPosition, !thirdStrike});
    d.transition(n, S::engage_third_strike, S::engage_raise_3, {stopped, inPosition});
    d.transition(n, S::engage_raise_3, S::detect_zone1, {stopped, inPosition});
    // The same reading means opposite things for the two halves: at this height a nut is right
    // after a load and wrong after an unload.
    d.transition(n, S::detect_zone1, S::zone2_raise, {stopped, inPosition, load, detected});
    d.transition(n, S::detect_zone1, S::fault_raise, {stopped, inPosition, load, notDetected});
    d.transition(n, S::detect_zone1, S::zone2_raise, {stopped, inPosition, unload, notDetected});
    d.transition(n, S::detect_zone1, S::fault_raise, {stopped, inPosition, unload, detected});
    d.transition(n, S::zone2_raise, S::detect_zone2, {stopped, inPosition});
    // At the second height no nut is right for both halves, and a nut is a fault for both.
    d.transition(n, S::detect_zone2, S::toolset_spindle, {stopped, inPosition, load, notDetected});
    d.transition(n, S::detect_zone2, S::fault_raise, {stopped, inPosition, load, detected});
    d.transition(n, S::detect_zone2, S::swap_check, {stopped, inPosition, unload, notDetected});
    d.transition(n, S::detect_zone2, S::fault_raise, {stopped, inPosition, unload, detected});
    d.transition(n, S::fault_raise, S::fault_fail, {stopped, inPosition});
    // A plain unload heads back to the work. A swap, now counted as a load, starts over from the
    // top.
    d.transition(n, S::swap_check, S::return_raise, {!load});
    d.transition(n, S::swap_check, S::starting, {load});
    d.transition(n, S::toolset_spindle, S::toolset, {spindleOff});
    d.transition(n, S::toolset, S::offset, {measured});
    d.transition(n, S::toolset, S::timeout_state, {measureFailed},
                 [this] { timeout_message = QStringLiteral("Measure tool length with tool setter failed."); });
    d.transition(n, S::offset, S::return_raise, {fresh});
    // Without a return to position the tool stays raised at the changer, and both the sideways
    // move and the lowering are left out.
    d.transition(n, S::return_raise, S::return_position, {stopped, inPosition, returning});
    d.transition(n, S::return_raise, S::spindle_restore, {stopped, inPosition, !returning});
    d.transition(n, S::return_position, S::spindle_restore, {stopped, inPosition});
    d.transition(n, S::spindle_restore, S::return_lower, {atSpeed, returning});
    d.transition(n, S::spindle_restore, S::change_complete, {atSpeed, !returning});
    d.transition(n, S::return_lower, S::change_complete, {stopped, inPosition});

    d.transitionFromAny(E::abort_occured, S::aborted);
    // A record that can no longer serve a step ends the change like a deadline.
    d.transitionFromAny(E::timeout_occurred, S::timeout_state, {failed}, [this] { timeout_message = m_failText; });
    d.transitionFromAny(E::timeout_occurred, S::timeout_state, {timedOut});
    return d;
}

// Marks the change as one whose ending has to be booked. The empty start counts only for a load,
// because an unload or a swap begins with a tool on the spindle.
void RapidChangeAtcStateMachine::accept(bool emptyAtStart)
{
    m_accepted = true;
    m_spindleEmpty = emptyAtStart && atc_action == RapidChangeAtcAction::LOAD;
}

void RapidChangeAtcStateMachine::plunging()
{
    // From here until a check says otherwise nobody knows what the spindle holds, also if
    // the program does not live to book the ending.
    m_spindleEmpty = false;
    // Skips the write on the second and third plunge, when the tool is already booked as unknown.
    if (!controller->state->spindle_tool_unknown())
        controller->state->set_spindle_tool_unknown();
}

// Books what the spindle holds after a change that failed. If a swap has put its old tool away and
// then fails before plunging for the new one, tool 0 is booked; after that plunge the tool is
// unknown. A change that was never accepted leaves the booking alone.
void RapidChangeAtcStateMachine::bookSpindleAfterFailure()
{
    if (!m_accepted)
        return;
    if (m_spindleEmpty) {
        controller->state->set_value(QStringLiteral("current_tool"), 0);
    } else {
        LOG_WARNING() << "ATC tool change ended with the spindle's tool unknown";
        controller->state->set_spindle_tool_unknown();
    }
    // The starter announces the tool it books.
}

// The toolsetter links are kept apart from the bus links, so they have to be dropped here as well.
void RapidChangeAtcStateMachine::disconnectBus()
{
    MachineHost::disconnectBus();
    leaveToolsetter();
}

// A swap counts as an unload until `swap_check` has seen the old tool leave, and as a load from
// then on.
bool RapidChangeAtcStateMachine::is_unload() const
{
    return atc_action == RapidChangeAtcAction::UNLOAD || (atc_action == RapidChangeAtcAction::SWAP && !atc_unloaded);
}

bool RapidChangeAtcStateMachine::is_load() const
{
    return atc_action == RapidChangeAtcAction::LOAD || (atc_action == RapidChangeAtcAction::SWAP && atc_unloaded);
}

std::optional<int> RapidChangeAtcStateMachine::changerInUse() const
{
    return is_unload() ? unload_atc : load_atc;
}

std::optional<int> RapidChangeAtcStateMachine::slotInUse() const
{
    return is_unload() ? unload_slot : load_slot;
}

// Reads the settings anew at each call, so a record edited during the change is used from the next
// step on. With no changer set, changer 0 is looked up.
AtcRecord RapidChangeAtcStateMachine::record() const
{
    return AtcRecord::read(*controller->settings, changerInUse().value_or(0));
}

// Asks the board again at each poll until the offsets have been reported once.
bool RapidChangeAtcStateMachine::is_wcs_ready()
{
    if (!wcs_ready)
        controller->comm->requestWcsOffsets();
    return wcs_ready;
}

bool RapidChangeAtcStateMachine::is_spindle_off() const
{
    // Here the tolerance is an absolute speed, while is_spindle_at_speed() uses it as a share of
    // the target.
    return std::abs(double(controller->state->spindle_current)) < EPSILON;
}

bool RapidChangeAtcStateMachine::is_spindle_at_speed() const
{
    if (!target_spindle_speed)
        return false;
    const double target = *target_spindle_speed;
    // The permitted difference shrinks with the target: at twice the speed it is twice as wide,
    // and at 0 there is none.
    return std::abs(target - double(controller->state->spindle_current)) <= EPSILON * target;
}

bool RapidChangeAtcStateMachine::is_third_strike() const
{
    return record().thirdStrike();
}

// Has three answers: nut, no nut, and none yet. With no answer is_collet_detected() and
// is_collet_not_detected() are both false, so neither branch is taken and the state waits for a
// reading or its deadline.
std::optional<bool> RapidChangeAtcStateMachine::nutSeen()
{
    if (!input_ready) {
        controller->comm->requestInputs();
        return std::nullopt;
    }
    const AtcRecord rec = record();
    const auto input = rec.sensorInput();
    if (!input) {
        // A record that names no sensor input cannot answer however long the wait, so the change
        // fails now and not at the deadline.
        failNow(rec.problem({P::sensor_input}));
        return std::nullopt;
    }
    // The sensor reads false while it sees the nut.
    return !input_states[size_t(*input)];
}

bool RapidChangeAtcStateMachine::is_collet_detected()
{
    return nutSeen() == true;
}

bool RapidChangeAtcStateMachine::is_collet_not_detected()
{
    return nutSeen() == false;
}

// A stored fault text wins over the general one, which otherwise depends on the half of the change
// that is running.
QString RapidChangeAtcStateMachine::sensorText() const
{
    if (m_faultText)
        return *m_faultText;
    return is_load() ? QStringLiteral("ATC Sensor (Load): Failed to load collet")
                     : QStringLiteral("ATC Sensor (Unload): Failed to unload collet");
}

void RapidChangeAtcStateMachine::status(const QString &text)
{
    emit owner->status_msg(text);
}

void RapidChangeAtcStateMachine::page(const QVariant &payload)
{
    controller->display_message(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{payload});
}

void RapidChangeAtcStateMachine::moveTo(double x, double y, double z, double a, double feed)
{
    target_position = AxisVector{x, y, z, a};
    // Marked as running before the jog is sent. Otherwise the next poll could still see the
    // standstill from before the move and take it for the end of this one.
    controller->state->set_steppers_running();
    hold().jogMpos(float(x), float(y), float(z), float(a), float(feed));
}

// Moves Z alone; the other axes are sent their current machine positions.
void RapidChangeAtcStateMachine::moveFromHere(double z)
{
    const AxisVector &pos = controller->state->mach_pos;
    moveTo(pos[0], pos[1], z, pos[3]);
}

// Moves over the slot of the running half. The height is Z 0 without a key, and the feed is 0
// unless the record's feed rate is asked for. Pocket, height and feed are all read first, so a
// record lacking one of them fails the change without any movement.
void RapidChangeAtcStateMachine::moveOverSlot(std::optional<RapidChangeAtcParameters> heightKey, bool atFeed)
{
    const AtcRecord rec = record();
    const auto pocket = rec.pocket(slotInUse().value_or(0));
    const auto z = heightKey ? rec.number(*heightKey) : std::optional<double>(0.0);
    const auto feed = atFeed ? rec.number(P::feed_rate) : std::optional<double>(0.0);
    if (!pocket || !z || !feed) {
        QString why = rec.problem({P::coordinates, heightKey.value_or(P::coordinates), P::feed_rate});
        // The record finds nothing wrong with its values, so what is missing must be the slot
        // itself.
        if (why.isEmpty())
            why = QStringLiteral("ATC %1 has no slot %2.").arg(rec.changer()).arg(slotInUse().value_or(0));
        failNow(why);
        return;
    }
    // The fourth axis is held where it was at the start of the change, or at 0 when no position
    // has been saved.
    moveTo((*pocket)[0], (*pocket)[1], *z, last_position ? (*last_position)[3] : 0.0, *feed);
}

void RapidChangeAtcStateMachine::saveWorkPosition()
{
    HardwareState *st = controller->state;
    AxisVector pos = st->mach_pos;
    double toolOffset = st->get_value(QStringLiteral("tool_offset")).toDouble();
    // A spindle still running down after an abort is no speed anybody asked for: it is not
    // switched on again at the end.
    last_spindle_speed = controller->gate->spindleStoppedByAbort() ? 0 : st->spindle_current;
    // A position handed in replaces the live one together with its offset and speed, so that the Z
    // and the offset taken from it belong to the same tool.
    if (given_work_position) {
        pos = given_work_position->machine_position;
        toolOffset = given_work_position->tool_offset;
        last_spindle_speed = given_work_position->spindle_speed;
    }
    // Takes the tool's length out of Z, leaving a height that fits whichever tool comes back;
    // `return_lower` adds the offset then in force.
    if (return_to_location.value_or(false))
        pos[2] -= toolOffset;
    last_position = pos;
    m_heightUnknown = st->tool_height_unknown(toolOffset);
}

void RapidChangeAtcStateMachine::applyOffset()
{
    HardwareState *st = controller->state;
    status(QStringLiteral("Calculating offset"));
    // A spindle offset of 1.25 and a measurement of 30.123456 give 31.37346. A missing measurement
    // counts as 0.
    const double offset =
        round5(st->get_value(QStringLiteral("spindle_offset")).toDouble() + toolset_measurement.value_or(0.0));
    hold().setToolOffset(float(offset));
    // Kept for `return_lower`, which must not depend on the board having reported the new offset.
    m_sentToolOffset = offset;
    status(QStringLiteral("Returning to work position"));
    const int tool = st->get_value(QStringLiteral("next_tool")).toInt();
    st->set_value(QStringLiteral("current_tool"), tool);
    LOG_INFO() << QStringLiteral("ATC: tool %1 loaded, offset %2").arg(tool).arg(offset);
    emit controller->hwEvents->tool_num(tool);
}

void RapidChangeAtcStateMachine::joinToolsetter()
{
    // Drops earlier links first, so joining twice does not handle a result twice.
    leaveToolsetter();
    ToolsetController *ts = controller->toolset_controller;
    m_toolsetLinks << connect(ts, &ToolsetController::toolset_msg, this, [this](const QString &text) { status(text); })
                   << connect(ts, &ToolsetController::toolset_success, this,
                              [this](double value) {
                                  toolset_measurement = value;
                                  toolset_result = true;
                                  // One result ends the link. Later measurements by other users of
                                  // the toolsetter then cannot change this one's outcome.
                                  leaveToolsetter();
                              })
                   << connect(ts, &ToolsetController::toolset_fail, this, [this](const QString &text) {
                          status(text);
                          toolset_result = false;
                          leaveToolsetter();
                      });
}

void RapidChangeAtcStateMachine::leaveToolsetter()
{
    dropLinks(m_toolsetLinks);
}

// The end states also send a stop, possibly when the owner has no hold any more; the gate takes
// the command then. Fetch it for each command and do not keep the reference.
GatedCommands &RapidChangeAtcStateMachine::hold()
{
    if (MachineHold *h = owner->machineHold())
        return *h;
    return *controller->gate;
}
