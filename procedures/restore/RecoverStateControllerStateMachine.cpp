/*
 * Runs the restore as a table of states that a 100 ms timer steps through. Entering a state sends
 * its commands, and guards on elapsed time, reported position, spindle speed or units decide when
 * the next tick may leave it. Modal lines go out first and are paced by delays; the moves follow
 * in the restore system mode, and units and feed come after the mode is left. Bus signals supply
 * the work offset and the motion flag the guards read, and an abort ends the run from there. The
 * three end states release the machine before they tell the owner the outcome.
 */
#include "procedures/restore/RecoverStateControllerStateMachine.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "procedures/restore/RecoverStateController.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
using S = RecoverState;
using E = RecoverEvent;
using fsm::Guard;

const QString kTimeoutText = QStringLiteral("Failed to enter system restore mode");
// The rapid descent stops this far above the work (its Z 0, or the target when that is
// higher); the rest goes at the program's plunge feed into material the job may not have
// cleared.
constexpr double kClearance = 5.0; // mm
// A program with no feed yet has none to lend the last part of the descent.
constexpr double kSlowDescent = 100.0; // mm/min
constexpr int kIgnoreSpindle = 255; // SpindleModes::ignore
} // namespace

// The timer is only prepared here; the owner starts it once its checks pass. The bus is connected
// from construction on, so an abort can finish the machine before it was ever started, which the
// owner's start() tests for.
RecoverStateControllerStateMachine::RecoverStateControllerStateMachine(RecoverStateController *owner_,
                                                                       ControllerModel *controller_,
                                                                       const Clock *clock)
    : QObject(owner_)
    , MachineHost(controller_, clock)
    , timer(new QTimer(owner_))
    , owner(owner_)
{
    entry_time = m_clock.now();
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this] { step(); });

    HardwareEvents *bus = controller->hwEvents;
    // An abort is triggered directly from the bus signal and does not wait for the next timer
    // tick.
    m_busLinks << connect(bus, &HardwareEvents::abort, this, [this] { trigger(E::abort_occurred); })
               << connect(bus, &HardwareEvents::wcs_offset, this,
                          [this](const AxisVector &offset) {
                              wcs = offset;
                              wcs_ready = true;
                          })
               << connect(bus, &HardwareEvents::steppers_started, this, [this] { steppers_running = true; })
               << connect(bus, &HardwareEvents::steppers_stopped, this, [this] { steppers_running = false; });

    m_machine = std::make_unique<Machine>(define());
}

RecoverStateControllerStateMachine::~RecoverStateControllerStateMachine() = default;

// Builds the whole table: entry and exit actions first, then the guards, then the transitions. The
// callbacks capture this object and read the targets when they run, so targets set after
// construction still count.
fsm::Definition<RecoverState, RecoverEvent> RecoverStateControllerStateMachine::define()
{
    fsm::Definition<S, E> d("RecoverState");
    // Restarts the time base on every state change; delay_complete() measures from here, so each
    // delay counts from the entry of its own state.
    d.onEnterAny([this](S) { entry_time = m_clock.now(); });

    d.state(S::starting, "starting").onExit([this] {
        controller->display_message(MessageTypes::RECOVER_STATE, QVariantList{QStringLiteral("Ready")});
    });
    d.state(S::distance_mode_restore, "distance_mode_restore")
        .onEntry([this] {
            status(QStringLiteral("Restoring distance mode"));
            // The mode is an offset from G90: 0 gives G90 and 1 gives G91.
            mdi(QStringLiteral("G%1").arg(90 + *target_distance_mode));
            // This step waits for no answer to the line; the delay gives the board time to take it
            // before the next one.
            delay = 1.5;
        })
        .onExit([this] { tick(0); });
    d.state(S::plane_restore, "plane_restore")
        .onEntry([this] {
            status(QStringLiteral("Restoring plane select"));
            // The plane is an offset from G17, so 2 gives G19.
            mdi(QStringLiteral("G%1").arg(17 + *target_plane));
            delay = 1.5;
        })
        .onExit([this] { tick(1); });
    d.state(S::motion_mode_restore, "motion_mode_restore")
        .onEntry([this] {
            status(QStringLiteral("Restoring motion mode"));
            mdi(QStringLiteral("G%1").arg(*target_motion_mode));
            if (target_coord && *target_coord >= 54 && *target_coord <= 59)
                mdi(QStringLiteral("G%1").arg(*target_coord));
            // A tool change after the line without its own T word changes to this one.
            if (target_tool)
                mdi(QStringLiteral("T%1").arg(*target_tool));
            if (target_coolant) {
                // M9 switches both mist and flood off, so it goes first to clear a coolant the
                // program did not have on. Value 1 sends M9 then M7, 2 sends M9 then M8, 0 sends
                // M9 alone, and 3 needs no M9 because both end up on.
                if (*target_coolant != 3)
                    mdi(QStringLiteral("M9"));
                if (*target_coolant & 1)
                    mdi(QStringLiteral("M7"));
                if (*target_coolant & 2)
                    mdi(QStringLiteral("M8"));
            }
            delay = 1.5;
        })
        .onExit([this] { tick(2); });
    d.state(S::sys_mode_check, "sys_mode_check")
        .onEntry([this] {
            hold().sysModeRestore();
            status(QStringLiteral("Entering system restore mode"));
            // Only this state sets a deadline. It covers the system mode, a fresh position and the
            // work offset together, as the transitions out of it need all three.
            deadline(5, kTimeoutText);
            // The previous step may have changed the work system, so an offset received earlier
            // could belong to another one. Clearing the flag forces a new request before a target
            // is computed from it.
            wcs_ready = false;
        })
        .onExit([this] { timeout = 0; });
    d.state(S::raise_z, "raise_z")
        .onEntry([this] {
            status(QStringLiteral("Raising tool"));
            // X, Y and A keep their reported values, so the tool goes straight up to machine Z 0
            // before anything moves sideways.
            const AxisVector &pos = controller->state->mach_pos;
            moveTo(pos[0], pos[1], 0.0, pos[3]);
        })
        .onExit([this] { tick(3); });
    d.state(S::move_wpos, "move_wpos")
        .onEntry([this] {
            status(QStringLiteral("Moving to position"));
            // Work coordinates become machine coordinates by adding the offset: a target X of 10
            // with an offset of -200 goes to -190. Z stays at machine 0 during the traverse.
            const AxisVector &t = *target_position;
            moveTo(t[0] + wcs[0], t[1] + wcs[1], 0.0, t[3] + wcs[3]);
        })
        .onExit([this] { tick(4); });
    d.state(S::spindle_speed_restore, "spindle_speed_restore").onEntry([this] {
        status(QStringLiteral("Restoring spindle speed"));
        // The speed goes out one state ahead of the direction, so a starting spindle already has
        // its target speed. With direction 0 or none there is no speed to send.
        if (target_spindle_direction && *target_spindle_direction != 0)
            hold().spindleFrequency(float(*target_spindle_speed));
        delay = 1.5;
    });
    d.state(S::spindle_direction_restore, "spindle_direction_restore")
        .onEntry([this] {
            status(QStringLiteral("Restoring spindle state"));
            if (!target_spindle_direction)
                return; // no spindle word before the line: the spindle stays as it is
            if (*target_spindle_direction == 1)
                hold().spindleForward();
            else if (*target_spindle_direction == -1)
                hold().spindleReverse();
            else
                hold().spindleOff();
        })
        .onExit([this] { tick(5); });
    // The rapid part of the descent. It has no tick of its own: the page's step 6 is marked when
    // lower_z, the slow part, is left.
    d.state(S::approach_z, "approach_z").onEntry([this] {
        status(QStringLiteral("Move to Z height"));
        const AxisVector &t = *target_position;
        moveTo(t[0] + wcs[0], t[1] + wcs[1], clearanceZ(), t[3] + wcs[3]);
    });
    d.state(S::lower_z, "lower_z")
        .onEntry([this] {
            status(QStringLiteral("Move to Z height"));
            const AxisVector &t = *target_position;
            // The same X, Y and A as in the approach, so only Z changes on the way into the work.
            moveTo(t[0] + wcs[0], t[1] + wcs[1], targetZ(), t[3] + wcs[3], descentFeed());
        })
        .onExit([this] { tick(6); });
    d.state(S::units_restore, "units_restore")
        .onEntry([this] {
            // The moves are done, so the restore system mode is left before the units line is
            // sent.
            hold().sysModeExit();
            status(QStringLiteral("Restoring units"));
            mdi(*target_units == 0 ? QStringLiteral(">G21") : QStringLiteral(">G20"));
        })
        .onExit([this] { tick(7); });
    d.state(S::feed_restore, "feed_restore")
        .onEntry([this] {
            status(QStringLiteral("Restoring feedrate"));
            // The target feed is in mm/min, while the F word is read in the units just restored.
            // With imperial units 254 mm/min becomes F10.0.
            double feed = *target_feedrate;
            if (controller->state->units == QLatin1String("imperial"))
                feed /= 25.4;
            // The feed restored is per minute; an inverse-time program gets its mode after it
            // (its moves carry their own F), a per-minute one before.
            if (target_feed_mode == 94)
                mdi(QStringLiteral("G94"));
            mdi(QStringLiteral("F") + QString::number(feed, 'f', 1));
            if (target_feed_mode == 93)
                mdi(QStringLiteral("G93"));
            delay = 2.0;
        })
        .onExit([this] { tick(8); });
    // The mode exit is sent through the hold, so it has to precede releaseHold(); the signal comes
    // last because its handler may already start the program.
    d.endState(S::complete, "complete").onEntry([this] {
        finish();
        hold().sysModeExit();
        controller->dismiss_message(MessageTypes::RECOVER_STATE);
        owner->releaseHold();
        emit owner->recover_success();
    });
    d.endState(S::timeout_state, "timeout_state").onEntry([this] {
        finish();
        hold().sysModeExit();
        controller->dismiss_message(MessageTypes::RECOVER_STATE);
        LOG_WARNING() << "State restore failed: " << timeout_message;
        owner->releaseHold();
        emit owner->recover_fail(timeout_message);
    });
    // Can be entered before the owner took the machine; releasing an empty hold then does nothing.
    d.endState(S::aborted, "aborted").onEntry([this] {
        finish();
        controller->dismiss_message(MessageTypes::RECOVER_STATE);
        LOG_INFO() << "State restore aborted";
        owner->releaseHold();
        emit owner->recover_fail(QStringLiteral("User aborted."));
    });
    d.firstState(S::starting);

    d.event(E::next_step, "next_step").event(E::abort_occurred, "abort_occurred").event(E::timeout_occurred,
                                                                                       "timeout_occurred");

    // Guards are evaluated when an event arrives, not here, so each tick sees the current position
    // and flags.
    const Guard delayComplete("delay_complete", [this] { return delay_complete(); });
    const Guard sysctrl("is_sysctrl_mode", [this] { return is_sysctrl_mode(); });
    const Guard fresh("is_mach_pos_fresh", [this] { return is_mach_pos_fresh(); });
    const Guard wcsReady("is_wcs_ready", [this] { return is_wcs_ready(); });
    const Guard zRaised("is_z_raised", [this] { return is_z_raised(); });
    const Guard inPosition("is_in_position", [this] { return is_in_position(); });
    const Guard zLowered("is_z_lowered", [this] { return is_z_lowered(); });
    const Guard aboveClearance("is_above_clearance", [this] { return is_above_clearance(); });
    const Guard atClearance("is_at_clearance", [this] { return is_at_clearance(); });
    const Guard stopped("is_steppers_stopped", [this] { return is_steppers_stopped(); });
    const Guard atSpeed("is_spindle_at_speed", [this] { return is_spindle_at_speed(); });
    const Guard unitsRestored("is_units_restored", [this] { return is_units_restored(); });
    const Guard timedOut("is_timed_out", [this] { return is_timed_out(); });

    const E n = E::next_step;
    d.transition(n, S::starting, S::distance_mode_restore);
    d.transition(n, S::distance_mode_restore, S::plane_restore, {delayComplete});
    d.transition(n, S::plane_restore, S::motion_mode_restore, {delayComplete});
    d.transition(n, S::motion_mode_restore, S::sys_mode_check, {delayComplete});
    // The three ways out skip moves that are not needed: raise if Z is low, traverse if Z is up
    // but X, Y or A is off, otherwise go on to the spindle. Mode, fresh position and offset are
    // required in all three, because the position guards would otherwise judge old data.
    d.transition(n, S::sys_mode_check, S::raise_z, {sysctrl, fresh, wcsReady, !zRaised});
    d.transition(n, S::sys_mode_check, S::move_wpos, {sysctrl, fresh, wcsReady, zRaised, !inPosition});
    d.transition(n, S::sys_mode_check, S::spindle_speed_restore, {sysctrl, fresh, wcsReady, zRaised, inPosition});
    d.transition(n, S::raise_z, S::move_wpos, {stopped, zRaised, !inPosition});
    d.transition(n, S::raise_z, S::spindle_speed_restore, {stopped, zRaised, inPosition});
    d.transition(n, S::move_wpos, S::spindle_speed_restore, {stopped, inPosition});
    d.transition(n, S::spindle_speed_restore, S::spindle_direction_restore, {delayComplete});
    // Above the clearance this transition and the next one both pass, so the approach must stay
    // declared first; swapped, the whole descent could run at the plunge feed. At or below the
    // clearance only the slow move remains.
    d.transition(n, S::spindle_direction_restore, S::approach_z, {atSpeed, !zLowered, aboveClearance});
    d.transition(n, S::spindle_direction_restore, S::lower_z, {atSpeed, !zLowered});
    d.transition(n, S::approach_z, S::lower_z, {stopped, atClearance});
    // Z already at the target needs no descent.
    d.transition(n, S::spindle_direction_restore, S::units_restore, {atSpeed, zLowered});
    d.transition(n, S::lower_z, S::units_restore, {stopped, zLowered});
    d.transition(n, S::units_restore, S::feed_restore, {unitsRestored});
    d.transition(n, S::feed_restore, S::complete, {delayComplete});
    // Needs no guard, so an abort is taken whatever the current step is waiting for.
    d.transitionFromAny(E::abort_occurred, S::aborted);
    d.transitionFromAny(E::timeout_occurred, S::timeout_state, {timedOut});
    return d;
}

bool RecoverStateControllerStateMachine::delay_complete() const
{
    return elapsedSeconds() > delay;
}

// A guard with a side effect: each check without an offset asks the board again, so a lost answer
// is made up for on a later tick.
bool RecoverStateControllerStateMachine::is_wcs_ready()
{
    if (!wcs_ready)
        controller->comm->requestWcsOffsets();
    return wcs_ready;
}

bool RecoverStateControllerStateMachine::is_in_position() const
{
    const AxisVector &pos = controller->state->mach_pos;
    const AxisVector &t = *target_position;
    // Z is left out, as the traverse runs at machine Z 0 and not at the target height. The negated
    // comparison makes a NaN count as not in position.
    for (int i : {0, 1, 3})
        if (!(std::abs(pos[size_t(i)] - (t[size_t(i)] + wcs[size_t(i)])) < EPSILON))
            return false;
    return true;
}

double RecoverStateControllerStateMachine::targetZ() const
{
    // Work Z plus work offset plus tool length offset: -2 with offsets of -50 and 10 gives machine
    // Z -42.
    return (*target_position)[2] + wcs[2] + toolOffset();
}

double RecoverStateControllerStateMachine::clearanceZ() const
{
    // With the same offsets, a target of -2 gives a work height of 5 and machine Z -35, which
    // leaves 7 mm for the slow move. A target above the work, such as 3, lifts the clearance to 8.
    const double work = std::max((*target_position)[2], 0.0) + kClearance;
    // Never above machine Z 0, where the restore stands after raising.
    return std::min(work + wcs[2] + toolOffset(), 0.0);
}

double RecoverStateControllerStateMachine::descentFeed() const
{
    // Feed 600 with plunge 150 gives 150, and with plunge 900 stays 600. The result must stay
    // above zero, because moveTo() takes a feed of 0 as rapid.
    double feed = *target_feedrate;
    if (target_plunge_feedrate && *target_plunge_feedrate > 0 && (feed <= 0 || *target_plunge_feedrate < feed))
        feed = *target_plunge_feedrate;
    return feed > 0 ? feed : kSlowDescent;
}

bool RecoverStateControllerStateMachine::is_z_lowered() const
{
    return std::abs(controller->state->mach_pos[2] - targetZ()) < EPSILON;
}

bool RecoverStateControllerStateMachine::is_above_clearance() const
{
    // The tolerance keeps a tool already standing at the clearance from being sent on an approach
    // with nothing to travel.
    return controller->state->mach_pos[2] > clearanceZ() + EPSILON;
}

bool RecoverStateControllerStateMachine::is_at_clearance() const
{
    return std::abs(controller->state->mach_pos[2] - clearanceZ()) < EPSILON;
}

bool RecoverStateControllerStateMachine::is_spindle_at_speed() const
{
    HardwareState *st = controller->state;
    // With no direction to restore, or a spindle mode that is ignored, there is no speed to wait
    // for.
    if (st->get_value(QStringLiteral("spindle_mode")).toInt() == kIgnoreSpindle || !target_spindle_direction)
        return true;
    // A block with the spindle off and an S word still set: the spindle was switched off,
    // so wait for it to stop rather than for a speed it will never reach.
    const double target = *target_spindle_direction == 0 ? 0.0 : *target_spindle_speed;
    // The band is 5 percent of the target: 10000 accepts 9500 to 10500. For a target of 0 the band
    // is zero too, so the reported speed must be exactly 0.
    return std::abs(double(st->spindle_current) - target) <= 0.05 * target;
}

bool RecoverStateControllerStateMachine::is_units_restored() const
{
    // Judged by the units the state reports, not by a delay, which is why the feed step can rely
    // on them for its conversion.
    return controller->state->units == (*target_units == 0 ? QLatin1String("metric") : QLatin1String("imperial"));
}

void RecoverStateControllerStateMachine::status(const QString &text)
{
    emit owner->status_msg(text);
}

void RecoverStateControllerStateMachine::tick(int step)
{
    // The page gets a number here where status() gives it a text. The numbers run from 0 for the
    // distance mode to 8 for the feed; skipped moves leave theirs out.
    controller->display_message(MessageTypes::RECOVER_STATE, QVariantList{step});
}

void RecoverStateControllerStateMachine::mdi(const QString &line)
{
    hold().sendMdi(line);
}

void RecoverStateControllerStateMachine::moveTo(double x, double y, double z, double a, double feed)
{
    // Set before the command goes out, without waiting for the bus to report the start. Otherwise
    // a tick in between would see stopped steppers and take the move as finished.
    steppers_running = true;
    hold().jogMpos(float(x), float(y), float(z), float(a), float(feed));
}

double RecoverStateControllerStateMachine::toolOffset() const
{
    return controller->state->get_value(QStringLiteral("tool_offset")).toDouble();
}

GatedCommands &RecoverStateControllerStateMachine::hold()
{
    // Looked up anew for each command, since releaseHold() destroys the hold; a reference kept
    // across it would dangle.
    if (MachineHold *h = owner->machineHold())
        return *h;
    return *controller->gate;
}
