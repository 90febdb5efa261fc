/*
 * Measures a tool's length by driving it onto the tool setter twice, first at a coarse and then at
 * a fine speed. `start` takes the machine and a 100 ms timer calls `service`, which steps from
 * spindle stop and mode change through the moves and probes back to Z 0. Bus events fill the
 * fields that `service` reads. The object is reused: the end of a run drops the listeners of its
 * three signals, so a caller connects again before each `start`. An outcome goes through
 * `conclude`, while an abort resets the run without one.
 */
#include "procedures/toolset/ToolsetController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/common/ProcedureHold.h"
#include "procedures/common/SettingLists.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {
const QString kSafeZText = QStringLiteral("Failed to reach safe Z height.");
// The return to Z 0 over the setter has always been reported with a leading blank.
const QString kReturnSafeText = QStringLiteral(" Failed to reach safe Z height.");
// Used by both probes, each with its own computed time.
const QString kProbeTimeoutText = QStringLiteral("Failed to measure tool length. Timeout.");
} // namespace

ToolsetController::ToolsetController(ControllerModel *controller_, const Clock *clock)
    : QObject(controller_)
    , controller(controller_)
    , comm(controller_->comm)
    , timer(new QTimer(this))
    , m_deadline(clock)
{
    timer->setInterval(100);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ToolsetController::service);

    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::mach_state, this, [this](MachState s) { mach_state = s; });
    connect(bus, &HardwareEvents::mach_pos, this, [this](AxisVector pos) {
        mach_pos = pos;
        mach_pos_ready = true;
    });
    connect(bus, &HardwareEvents::steppers_started, this, [this] { steppers_running = true; });
    connect(bus, &HardwareEvents::steppers_stopped, this, [this] { steppers_running = false; });
    // Goes straight to `reset`, so listeners get neither success nor failure; a caller has to
    // watch for the abort itself.
    connect(bus, &HardwareEvents::abort, this, &ToolsetController::reset);
    connect(bus, &HardwareEvents::toolset_success, this, [this] { toolset_status = true; });
    connect(bus, &HardwareEvents::toolset_fail, this, [this] { toolset_status = false; });
    connect(bus, &HardwareEvents::toolset_result, this, [this](double v) { toolset_result = v; });
    // Nothing is asked of the board here: the program builds this before any board is
    // found, and the request would go to no port. The status reports carry the position,
    // and a run asks for it when none has come.
}

void ToolsetController::start(Holder under)
{
    HoldAttempt attempt = takeHold(controller->gate, Holder::ToolSet, under);
    if (!attempt.hold) {
        LOG_WARNING() << "Tool setter refused: " << attempt.refusal;
        // Emitted inside `start`, so the caller must be connected and ready for the result before
        // calling. `reset` follows, as it removes the listeners.
        emit toolset_fail(attempt.refusal);
        reset();
        return;
    }
    m_hold = std::move(attempt.hold);
    // Gives each run its own number, by which `conclude` can tell whether a handler has started
    // another.
    ++m_run;
    m_state = ToolsetState::IDLE;
    m_active = true;
    m_spindleStopping = spindleTurning(controller->state);
    // A turning spindle gets its own deadline of 10 first; the 2 for the mode change begins once
    // it has stopped.
    if (m_spindleStopping) {
        m_hold->spindleOff();
        set_timeout(10, QStringLiteral("Failed to disable spindle"));
    } else {
        set_timeout(2, QStringLiteral("Failed to enter toolset mode"));
    }
    timer->start();
}

void ToolsetController::reset()
{
    m_active = false;
    m_spindleStopping = false;
    timer->stop();
    m_hold.reset();
    m_state = ToolsetState::IDLE;
    m_deadline.disarm();
    disconnect(this, &ToolsetController::toolset_msg, nullptr, nullptr);
    disconnect(this, &ToolsetController::toolset_success, nullptr, nullptr);
    disconnect(this, &ToolsetController::toolset_fail, nullptr, nullptr);
}

std::array<double, 3> ToolsetController::get_toolset_location() const
{
    const Settings &s = *controller->settings;
    return {settingAt(s, MachSettings::toolset_location, 0), settingAt(s, MachSettings::toolset_location, 1),
            settingAt(s, MachSettings::toolset_location, 2)};
}

// True means the failure has been told and the run is over, so the caller must return without
// touching the state.
bool ToolsetController::check_timeout()
{
    if (!m_deadline.passed())
        return false;
    timeout(m_deadline.text());
    return true;
}

// Tells the outcome and then cleans up, unless the handler deleted this object or began a new
// measurement. If run 4 ends and its handler calls `start`, `m_run` is 5, and a `reset` here would
// stop the new run and drop its listeners.
template <class Emit>
void ToolsetController::conclude(Emit &&emitOutcome)
{
    // Ended when its outcome is told, not at the next step: a tap on MEASURE right after
    // the last measurement came back was refused as "busy" until then.
    const quint64 run = m_run;
    const QPointer<ToolsetController> alive(this);
    m_state = ToolsetState::TOOLSET_DONE;
    tellOutcome(this, m_hold, std::forward<Emit>(emitOutcome));
    if (alive && m_run == run)
        reset();
}

void ToolsetController::timeout(const QString &msg)
{
    LOG_WARNING() << "Tool setter: " << msg;
    conclude([&] { emit toolset_fail(msg); });
}

// The A axis keeps its reported position. The flag is set before the board confirms the motion, or
// the next step could take the move as finished before it began.
void ToolsetController::moveTo(double x, double y, double z, double feed)
{
    steppers_running = true;
    m_hold->jogMpos(float(x), float(y), float(z), float(mach_pos[3]), float(feed));
}

// Returns false when the speed is not positive; the run has then been concluded, and the caller
// must not set a probing state over it.
bool ToolsetController::startProbe(double speed, const QString &zeroSpeedText)
{
    // Without this the coarse probe's success would be read as the result of the fine one.
    toolset_status.reset();
    m_hold->sysModeToolset();
    m_hold->toolsetStart();
    const double zmax = settingAt(*controller->settings, MachSettings::axis_max_travel, 2);
    // Written as a negation so that NaN is refused as well, ahead of the division by `speed`
    // below.
    if (!(speed > 0)) {
        conclude([&] { emit toolset_fail(zeroSpeedText); });
        return false;
    }
    const double z = mach_pos[2];
    moveTo(mach_pos[0], mach_pos[1], zmax, speed);
    // Travel time plus 2 seconds of slack, with the speed per minute turned into per second. From
    // Z -50 to -110 at 120 that is 60 / 2 + 2 = 32. `std::abs` makes the direction irrelevant.
    set_timeout(std::abs(zmax - z) / (speed / 60.0) + 2.0, kProbeTimeoutText);
    return true;
}

// Each call handles one state; a `break` with the state unchanged waits for the next tick.
void ToolsetController::service()
{
    timer->stop();
    if (!m_active)
        return;
    // A run that reached its end has already reported; a deadline passing now must not
    // add a failure after a success.
    if (m_state == ToolsetState::TOOLSET_DONE) {
        reset();
        return;
    }
    if (check_timeout())
        return;

    switch (m_state) {
    case ToolsetState::IDLE:
        if (m_spindleStopping) {
            if (spindleTurning(controller->state))
                break;
            m_spindleStopping = false;
            set_timeout(2, QStringLiteral("Failed to enter toolset mode"));
        }
        // The mode request is repeated on every tick until the board reports the mode, or the
        // deadline ends the run.
        if (mach_state != MachState::SYSTEM_CTRL) {
            m_hold->sysModeToolset();
            break;
        }
        emit toolset_msg(QStringLiteral("Moving to tool setter position."));
        m_state = ToolsetState::RAISE_Z;
        set_timeout(10, kSafeZText);
        break;

    case ToolsetState::RAISE_Z:
        if (!mach_pos_ready) {
            comm->requestMpos();
            break;
        }
        // At Z 0 already, no stop event would come, so the flag is cleared here to let WAIT_RAISE
        // pass.
        if (mach_pos[2] != 0.0)
            moveTo(mach_pos[0], mach_pos[1], 0.0, 0.0);
        else
            steppers_running = false;
        m_state = ToolsetState::WAIT_RAISE;
        set_timeout(5, kSafeZText);
        break;

    case ToolsetState::WAIT_RAISE: {
        if (steppers_running)
            break;
        const auto loc = get_toolset_location();
        if (mach_pos[0] != loc[0] || mach_pos[1] != loc[1])
            moveTo(loc[0], loc[1], 0.0, 0.0);
        else
            steppers_running = false;
        m_state = ToolsetState::WAIT_POS;
        set_timeout(20, QStringLiteral("Failed to reach toolset position"));
        break;
    }

    case ToolsetState::WAIT_POS: {
        if (steppers_running)
            break;
        const auto loc = get_toolset_location();
        moveTo(loc[0], loc[1], loc[2], 0.0);
        // No new deadline is set here: the 20 armed for the sideways move also covers the
        // lowering.
        m_state = ToolsetState::WAIT_LOWER;
        break;
    }

    case ToolsetState::WAIT_LOWER:
        if (steppers_running)
            break;
        emit toolset_msg(QStringLiteral("Probing tool setter."));
        // The state changes only if the probe really began; its deadline was set inside
        // `startProbe`.
        if (startProbe(controller->settings->getDouble(MachSettings::toolset_coarse),
                       QStringLiteral("Error: Tool setter probe speed is zero.")))
            m_state = ToolsetState::WAIT_PROBE;
        break;

    case ToolsetState::WAIT_PROBE:
        if (!toolset_status)
            break;
        if (*toolset_status) {
            emit toolset_msg(QStringLiteral("Coarse probe success, retracting for fine probe."));
            // Backs off 2 above the coarse contact, for example from -80.5 to -78.5, so the slow
            // probe has only a short way to go.
            moveTo(mach_pos[0], mach_pos[1], toolset_result + 2.0, 0.0);
            m_state = ToolsetState::WAIT_RAISE_FINE;
            set_timeout(5, QStringLiteral("Failed to retract for fine probe."));
        } else {
            // The failure is not reported yet. The tool first goes back to Z 0, and
            // `toolset_status` stays false for WAIT_SAFE to report.
            emit toolset_msg(QStringLiteral("Failed"));
            const auto loc = get_toolset_location();
            moveTo(loc[0], loc[1], 0.0, 0.0);
            set_timeout(5, kReturnSafeText);
            m_state = ToolsetState::WAIT_SAFE;
        }
        break;

    case ToolsetState::WAIT_RAISE_FINE:
        if (steppers_running)
            break;
        emit toolset_msg(QStringLiteral("Probing tool setter (fine speed)."));
        if (startProbe(controller->settings->getDouble(MachSettings::toolset_fine),
                       QStringLiteral("Error: Tool setter fine probe speed is zero.")))
            m_state = ToolsetState::WAIT_PROBE_FINE;
        break;

    case ToolsetState::WAIT_PROBE_FINE: {
        if (!toolset_status)
            break;
        emit toolset_msg(*toolset_status ? QStringLiteral("Success") : QStringLiteral("Failed"));
        const auto loc = get_toolset_location();
        // Raised after success and failure alike; the caller hears of either only when the tool is
        // clear of the setter.
        moveTo(loc[0], loc[1], 0.0, 0.0);
        set_timeout(5, kReturnSafeText);
        m_state = ToolsetState::WAIT_SAFE;
        break;
    }

    case ToolsetState::WAIT_SAFE:
        if (steppers_running)
            break;
        // `toolset_result` now holds the last value reported on the bus. An empty status compares
        // unequal to true and so counts as a failure.
        conclude([this] {
            if (toolset_status == true)
                emit toolset_success(toolset_result);
            else
                emit toolset_fail(QStringLiteral("Failed to probe tool setter."));
        });
        break;

    case ToolsetState::TOOLSET_DONE:
        break;
    }

    // A user's handler may have aborted the run (reset) inside this step.
    if (m_active)
        timer->start();
}
