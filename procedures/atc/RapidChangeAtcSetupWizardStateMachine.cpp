/*
 * Carries out the four set-up movements: jog to a pocket, jog to the reference height, search for
 * the nut with the collet sensor, and a trial unload. `define` lays out the states, whose entry
 * code sends a movement or spindle command and sets a deadline, and the guards that must hold
 * before the next state. A timer drives the steps, while the bus delivers aborts and sensor
 * inputs. The search and the trial unload end by storing the heights they found. Each ending frees
 * the machine before it tells the outcome through the owner.
 */
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"

#include <QTimer>
#include <cmath>
#include <cstdio>

namespace {
using S = WizardState;
using E = WizardEvent;
using P = RapidChangeAtcParameters;
using fsm::Guard;

// Indexed by the value of `WizardState`, so the order must match the enum's; a new state needs its
// name at the same place.
const char *const kStateNames[] = {
    "starting", "jog_pocket_raise_z", "jog_pocket_position", "jog_reference_height", "sensor_jog_z",
    "unload_reference_height", "unload_spindle_speed", "unload_check_collet_present", "unload_collet_nut",
    "unload_check_collet_absent", "retract_z", "action_complete", "timeout_state", "aborted"};

// Progress lines for whoever watches the console; not the application log.
void console(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

QString wizardStateName(WizardState state)
{
    return QString::fromLatin1(kStateNames[int(state)]);
}

RapidChangeAtcSetupWizardStateMachine::RapidChangeAtcSetupWizardStateMachine(RapidChangeAtcSetupWizardController *owner_,
                                                                             ControllerModel *controller_,
                                                                             int targetAtc, int targetSlot,
                                                                             const Clock *clock)
    : QObject(owner_)
    , MachineHost(controller_, clock)
    , target_atc(targetAtc)
    , target_slot(targetSlot)
    , timer(new QTimer(this))
    , owner(owner_)
{
    // Only set up here; the owner's `start` sets it running after its checks.
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this] { step(); });

    // Both links are kept in `m_busLinks`, so that they can be cut together when the action is
    // over.
    HardwareEvents *bus = controller->hwEvents;
    m_busLinks << connect(bus, &HardwareEvents::abort, this, [this] { trigger(E::abort_occured); })
               << connect(bus, &HardwareEvents::gpio_inputs, this, [this](const InputFlags &inputs) {
                      input_states = inputs;
                      input_ready = true;
                  });

    // Comes last because building the machine enters `starting`, whose entry code already uses the
    // target changer and the owner's hold.
    m_machine = std::make_unique<Machine>(define());
}

RapidChangeAtcSetupWizardStateMachine::~RapidChangeAtcSetupWizardStateMachine() = default;

fsm::Definition<WizardState, WizardEvent> RapidChangeAtcSetupWizardStateMachine::define()
{
    fsm::Definition<S, E> d("RapidChangeAtcSetupWizard");
    d.onEnterAny([this](S) { entry_time = m_clock.now(); });
    const auto state = [&d](S s) { return d.state(s, kStateNames[int(s)]); };
    const auto endState = [&d](S s) { return d.endState(s, kStateNames[int(s)]); };

    state(S::starting)
        .onEntry([this] {
            // A refused action sends nothing; its start tells why.
            const bool held = owner->machineHold() != nullptr;
            // The owner has its hold by now but not yet its `state_machine` pointer, as this runs
            // inside the constructor. G90 selects absolute distances.
            if (held) {
                hold().sysModeExit();
                hold().sendMdi(QStringLiteral(">G90"));
            }
            const AtcRecord rec = record();
            atc_sensor_input = rec.sensorInput();
            input_states.fill(false);
            input_ready = false;
            search_height = rec.number(P::reference_height);
            // Cleared before the mode is requested, so the first step has to wait for a newly
            // reported machine position.
            controller->state->clear_mach_pos_fresh();
            if (held)
                hold().sysModeToolChange();
            deadline(5, QStringLiteral("Failed to intialize tool change"));
        })
        .onExit([this] { timeout = 0; });
    // Z goes up to machine zero before X and Y move, so that the tool does not travel sideways at
    // working height.
    state(S::jog_pocket_raise_z).onEntry([this] {
        moveTo(std::nullopt, std::nullopt, 0.0);
        deadline(5, QStringLiteral("Timeout waiting for tool to raise"));
    });
    state(S::jog_pocket_position).onEntry([this] {
        // `start` has refused missing coordinates and a slot outside 1 to 4, so both the
        // dereference and the index hold.
        const AtcPocket &p = (*pocket_coordinates)[size_t(target_slot - 1)];
        moveTo(p[0], p[1], 0.0);
        deadline(5, QStringLiteral("Timeout waiting for tool to position at pocket"));
    });
    // Moves Z alone; X and Y stay where the machine stands.
    const auto toReference = [this] {
        if (const auto z = recordValue(P::reference_height))
            moveTo(std::nullopt, std::nullopt, *z);
        deadline(5, QStringLiteral("Timeout waiting for tool to reach reference height"));
    };
    state(S::jog_reference_height).onEntry(toReference);
    state(S::sensor_jog_z).onEntry([this] { searchStep(); });
    state(S::unload_reference_height).onEntry(toReference);
    state(S::unload_spindle_speed).onEntry([this] {
        console("Setting spindle");
        if (const auto rpm = recordValue(P::unload_rpm)) {
            // Kept as a positive speed for `is_spindle_at_speed`; the direction is given by its
            // own command.
            target_spindle_speed = *rpm;
            hold().spindleReverse();
            hold().spindleFrequency(float(*rpm));
        }
        deadline(10, QStringLiteral("Timeout waiting for spindle to reach speed"));
    });
    // A nut must be seen here before the plunge. If none is, no step leads on and the deadline
    // ends the action.
    state(S::unload_check_collet_present).onEntry([this] {
        console("Checking for collet");
        input_ready = false;
        if (const auto z = recordValue(P::unload_height))
            moveTo(std::nullopt, std::nullopt, *z);
        deadline(5, QStringLiteral("Timeout checking for collet nut"));
    });
    state(S::unload_collet_nut).onEntry([this] {
        console("Unloading collet nut");
        input_ready = false;
        const auto unload = recordValue(P::unload_height);
        // The feed is looked up only when the height was readable, so one entry raises at most one
        // failure.
        const auto feed = unload ? recordValue(P::feed_rate) : std::nullopt;
        if (unload && feed) {
            // 2 mm above the lower check height is where the sensor saw the nut.
            m_engageHeight = *unload + 2.0 - offset_height;
            moveTo(std::nullopt, std::nullopt, *m_engageHeight, *feed);
        }
        deadline(10, QStringLiteral("Timeout waiting for tool to reach unload height"));
    });
    // The same height as the check before the plunge, now expecting no nut. The spindle is turned
    // off on leaving the state, whether the nut came off or not.
    state(S::unload_check_collet_absent)
        .onEntry([this] {
            console("Checking for unloaded collet");
            input_ready = false;
            const auto unload = recordValue(P::unload_height);
            const auto feed = unload ? recordValue(P::feed_rate) : std::nullopt;
            if (unload && feed)
                moveTo(std::nullopt, std::nullopt, *unload, *feed);
            deadline(10, QStringLiteral("Failed to unload collet"));
        })
        .onExit([this] { hold().spindleOff(); });
    state(S::retract_z).onEntry([this] {
        console("Collet unloaded");
        console("Retracting to Z0");
        moveTo(std::nullopt, std::nullopt, 0.0);
        deadline(5, QStringLiteral("Timeout waiting for tool to retract"));
    });
    // Results are stored before the signal, so a handler reads the new heights. The mode is left
    // while the hold still exists, and the hold goes before the signal so that a handler can begin
    // another action.
    endState(S::action_complete).onEntry([this] {
        storeResults();
        pocket_coordinates.reset();
        target_position.reset();
        finish();
        hold().sysModeExit();
        console("Action complete");
        owner->releaseHold();
        emit owner->action_success();
    });
    // The spindle is stopped here as well, because a time-out can come while it is getting up to
    // speed or plunging, before the state that turns it off.
    endState(S::timeout_state).onEntry([this] {
        finish();
        hold().spindleOff();
        hold().sysModeExit();
        LOG_WARNING() << "ATC set-up action failed: " << timeout_message;
        owner->releaseHold();
        emit owner->action_fail(timeout_message);
    });
    endState(S::aborted).onEntry([this] {
        finish();
        // The abort goes ahead of what the action still had queued: the mode it asked for
        // may reach the board after it, and must not outlive the action.
        if (owner->machineHold())
            hold().sysModeExit();
        controller->dismiss_message(MessageTypes::RAPIDCHANGE_ATC_WIZARD);
        LOG_INFO() << "ATC set-up action aborted";
        owner->releaseHold();
        emit owner->action_fail(QStringLiteral("User aborted"));
    });
    d.firstState(S::starting);

    d.event(E::next_step, "next_step").event(E::timeout_occurred, "timeout_occurred");
    d.event(E::abort_occured, "abort_occured");

    // The guard compares when it is asked, not when it is built: `wizard_action` is set only by
    // `start`, after these guards exist.
    const auto isAction = [this](const char *name, WizardAction a) {
        return Guard(name, [this, a] { return wizard_action == a; });
    };
    const Guard jogPocket = isAction("is_jog_pocket_position", WizardAction::JOG_POCKET_POSITION);
    const Guard jogReference = isAction("is_jog_reference_height", WizardAction::JOG_REFERENCE_HEIGHT);
    const Guard sensorCheck = isAction("is_sensor_check", WizardAction::SENSOR_CHECK);
    const Guard unloadTest = isAction("is_unload_test", WizardAction::UNLOAD_TEST);
    const Guard sysctrl("is_sysctrl_mode", [this] { return is_sysctrl_mode(); });
    const Guard fresh("is_mach_pos_fresh", [this] { return is_mach_pos_fresh(); });
    const Guard zRaised("is_z_raised", [this] { return is_z_raised(); });
    const Guard stopped("steppers_stopped", [this] { return steppers_stopped(); });
    const Guard inPosition("is_in_position", [this] { return isAt(target_position); });
    const Guard atSpeed("is_spindle_at_speed", [this] { return is_spindle_at_speed(); });
    const Guard inputReady("is_input_ready", [this] { return is_input_ready(); });
    const Guard detected("is_collet_detected", [this] { return is_collet_detected(); });
    const Guard timedOut("is_timed_out", [this] { return is_timed_out(); });
    const Guard failed("has_failed", [this] { return m_failed; });

    const E n = E::next_step;
    // The first step depends on the action. A pocket jog skips the raise when Z is already up; the
    // other actions go straight to a Z movement.
    d.transition(n, S::starting, S::jog_pocket_raise_z, {sysctrl, fresh, jogPocket, !zRaised});
    d.transition(n, S::starting, S::jog_pocket_position, {sysctrl, fresh, jogPocket, zRaised});
    d.transition(n, S::starting, S::jog_reference_height, {sysctrl, fresh, jogReference});
    d.transition(n, S::starting, S::sensor_jog_z, {sysctrl, fresh, sensorCheck});
    d.transition(n, S::starting, S::unload_reference_height, {sysctrl, fresh, unloadTest});
    d.transition(n, S::jog_pocket_raise_z, S::jog_pocket_position, {stopped, inPosition});
    d.transition(n, S::jog_pocket_position, S::action_complete, {stopped, inPosition});
    d.transition(n, S::jog_reference_height, S::action_complete, {stopped, inPosition});
    // Entering the same state again runs its entry code, which lowers the search by one more step.
    d.transition(n, S::sensor_jog_z, S::sensor_jog_z, {stopped, inPosition, inputReady, !detected});
    // Needs no standstill: a reading that shows the nut ends the search at once, and
    // `search_height` holds the target of the current step.
    d.transition(n, S::sensor_jog_z, S::action_complete, {inputReady, detected});
    d.transition(n, S::unload_reference_height, S::unload_spindle_speed, {stopped, inPosition});
    d.transition(n, S::unload_spindle_speed, S::unload_check_collet_present, {atSpeed});
    d.transition(n, S::unload_check_collet_present, S::unload_collet_nut, {stopped, inPosition, inputReady, detected});
    d.transition(n, S::unload_collet_nut, S::unload_check_collet_absent, {stopped, inPosition});
    d.transition(n, S::unload_check_collet_absent, S::retract_z, {stopped, inPosition, inputReady, !detected});
    // A nut still seen after the plunge fails the action, so no engage height is stored.
    d.transition(n, S::unload_check_collet_absent, S::timeout_state, {stopped, inPosition, inputReady, detected});
    d.transition(n, S::retract_z, S::action_complete, {stopped, inPosition});

    d.transitionFromAny(E::abort_occured, S::aborted);
    // A search that ran out of steps, or a record that can no longer serve a step.
    d.transitionFromAny(E::timeout_occurred, S::timeout_state, {failed}, [this] { timeout_message = m_failText; });
    d.transitionFromAny(E::timeout_occurred, S::timeout_state, {timedOut});
    return d;
}

// Read from the settings on each call, so a step works with the values stored at that moment.
AtcRecord RapidChangeAtcSetupWizardStateMachine::record() const
{
    return AtcRecord::read(*controller->settings, target_atc);
}

// Allows 5 percent either way: for a target of 2100 the spindle counts as ready from 1995 to 2205.
bool RapidChangeAtcSetupWizardStateMachine::is_spindle_at_speed() const
{
    return std::abs(target_spindle_speed - double(controller->state->spindle_current)) <= 0.05 * target_spindle_speed;
}

// Not a plain query: while no reading has come since the flag was cleared, each call asks the
// board for one. The `gpio_inputs` handler sets the flag.
bool RapidChangeAtcSetupWizardStateMachine::is_input_ready()
{
    if (!input_ready)
        controller->comm->requestInputs();
    return input_ready;
}

bool RapidChangeAtcSetupWizardStateMachine::is_collet_detected()
{
    if (!atc_sensor_input) {
        failNow(record().problem({P::sensor_input}));
        return false;
    }
    // The sensor reads false while it sees the nut.
    const bool seen = !input_states[size_t(*atc_sensor_input)];
    console(seen ? "Collet detected" : "Collet not detected");
    return seen;
}

// Axes not given keep their present machine position, the fourth one included. The full target is
// remembered for `isAt`, and the steppers are marked as running before the jog goes out, so the
// standstill before the move is not taken for its end.
void RapidChangeAtcSetupWizardStateMachine::moveTo(std::optional<double> x, std::optional<double> y, double z,
                                                   double feed)
{
    AxisVector to = controller->state->mach_pos;
    if (x)
        to[0] = *x;
    if (y)
        to[1] = *y;
    to[2] = z;
    target_position = to;
    controller->state->set_steppers_running();
    hold().jogMpos(float(to[0]), float(to[1]), float(to[2]), float(to[3]), float(feed));
}

// Gives none and fails the action with the record's own explanation when the value does not read.
// Callers then send no movement.
std::optional<double> RapidChangeAtcSetupWizardStateMachine::recordValue(RapidChangeAtcParameters key)
{
    const AtcRecord rec = record();
    const auto value = rec.number(key);
    if (!value)
        failNow(rec.problem({key}));
    return value;
}

// Each height is worked out from the starting height and the step count, not from the height
// before, so rounding does not add up. The third step, for example, lies three times `kSearchStep`
// below the start.
void RapidChangeAtcSetupWizardStateMachine::searchStep()
{
    input_ready = false;
    if (m_searchSteps == 0)
        m_searchFrom = search_height.value_or(0.0);
    ++m_searchSteps;
    search_height = m_searchFrom - kSearchStep * m_searchSteps;
    // The count is tested before moving, so the tool never goes lower than `kSearchSteps` steps
    // below the start.
    if (m_searchSteps > kSearchSteps) {
        failNow(QStringLiteral("Failed to detect collet"));
        return;
    }
    moveTo(std::nullopt, std::nullopt, *search_height);
    deadline(5, QStringLiteral("Timeout waiting for tool to reach search height"));
}

// Only the search and the trial unload leave a result; the two jogs store nothing.
void RapidChangeAtcSetupWizardStateMachine::storeResults()
{
    Settings &settings = *controller->settings;
    if (wizard_action == WizardAction::SENSOR_CHECK && search_height) {
        // The two check heights lie 2 mm either side of the target where the nut was seen: -50
        // gives a load height of -48 and an unload height of -52. The trial unload adds the 2 mm
        // back to reach -50 again, so the two numbers must change together.
        storeAtcParameter(settings, target_atc, P::load_height, roundTo3(*search_height + 2.0));
        storeAtcParameter(settings, target_atc, P::unload_height, roundTo3(*search_height - 2.0));
        LOG_INFO() << QStringLiteral("ATC %1: collet sensed at Z %2").arg(target_atc).arg(*search_height);
    } else if (wizard_action == WizardAction::UNLOAD_TEST && m_engageHeight) {
        // Stores the depth the plunge really used, with `offset_height` already taken off.
        storeAtcParameter(settings, target_atc, P::engage_height, roundTo3(*m_engageHeight));
        LOG_INFO() << QStringLiteral("ATC %1: engage height %2").arg(target_atc).arg(roundTo3(*m_engageHeight));
    }
}

// Asked for anew at every command, because the owner's hold can be released in between. Without
// one, commands go to the gate itself.
GatedCommands &RapidChangeAtcSetupWizardStateMachine::hold()
{
    if (MachineHold *h = owner->machineHold())
        return *h;
    return *controller->gate;
}
