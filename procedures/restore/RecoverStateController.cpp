/*
 * Front end of the restore: it collects the targets, decides whether the restore may run, and
 * hands the work to the state machine it owns. The setters store their values on that state
 * machine, so they must be called before start(). start() runs its checks from cheapest to most
 * binding, takes the machine last and then starts the timer that drives the steps. From there the
 * state machine reports progress through status_msg and ends with recover_success or recover_fail,
 * reaching the machine through the hold kept here.
 */
#include "procedures/restore/RecoverStateController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "procedures/common/ProcedureHold.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"

#include <QTimer>

RecoverStateController::RecoverStateController(QObject *parent, ControllerModel *controller_, const Clock *clock)
    : QObject(parent)
    , controller(controller_)
    , state_machine(nullptr)
{
    // Status texts take this relay to the restore page, while step numbers are sent to the page by
    // the state machine itself.
    connect(this, &RecoverStateController::status_msg, this, [this](const QString &text) {
        controller->display_message(MessageTypes::RECOVER_STATE, QVariantList{text});
    });
    state_machine = new RecoverStateControllerStateMachine(this, controller, clock);
}

RecoverStateController::~RecoverStateController() = default;

void RecoverStateController::cleanup()
{
    // Repeated calls return here. The state machine object itself lives on as a child of this one,
    // so its fields can still be read after cleanup.
    if (m_cleaned)
        return;
    m_cleaned = true;
    state_machine->timer->stop();
    state_machine->disconnectBus();
    m_hold.reset();
}

void RecoverStateController::start()
{
    RecoverStateControllerStateMachine *m = state_machine;
    if (m->isFinished()) {
        // An abort came before the start and has already been reported.
        LOG_WARNING() << "State restore not started: it has already ended in " << m->currentName();
        return;
    }
    // A refused restore leaves the bus, so a later abort cannot report a second outcome.
    if (!controller->hwEvents->is_machine_homed()) {
        m->disconnectBus();
        emit recover_fail(QStringLiteral("Machine not homed."));
        return;
    }
    // The first unset entry, in this order, is the one reported. The steps dereference these
    // targets without looking again, so a target they use unconditionally needs an entry here. For
    // the spindle, direction 1 without a speed fails, while direction 0 or no direction passes.
    const struct {
        bool set;
        const char *text;
    } checks[] = {
        {m->target_position.has_value(), "No target position supplied."},
        {m->target_feedrate.has_value(), "No target feedrate supplied."},
        // Without a spindle word the spindle stays as it is; a direction needs its speed.
        {m->target_spindle_direction.value_or(0) == 0 || m->target_spindle_speed.has_value(),
         "No target spindle speed supplied."},
        {m->target_units.has_value(), "No target units supplied."},
        {m->target_distance_mode.has_value(), "No target distance mode supplied."},
        {m->target_plane.has_value(), "No target plane supplied."},
        {m->target_motion_mode.has_value(), "No target motion mode supplied."},
    };
    for (const auto &check : checks) {
        if (!check.set) {
            m->disconnectBus();
            emit recover_fail(QString::fromLatin1(check.text));
            return;
        }
    }
    // The tool length offset the descent adds is the spindle's tool's: another tool than the
    // program's at the line would cut at the wrong depth.
    const int inSpindle = controller->state->get_value(QStringLiteral("current_tool")).toInt();
    // This comes before the number comparison, because with an unknown tool the stored number
    // proves nothing. A program that never set a spindle tool skips both tool checks.
    if (m->target_spindle_tool && controller->state->spindle_tool_unknown()) {
        m->disconnectBus();
        emit recover_fail(QStringLiteral("The program cuts with tool T%1 at this line; the tool in the spindle is "
                                         "unknown.\nLoad T%1 first, or enter the tool in the spindle on the tool "
                                         "panel (OVERRIDE).")
                              .arg(*m->target_spindle_tool));
        return;
    }
    if (m->target_spindle_tool && *m->target_spindle_tool != inSpindle) {
        m->disconnectBus();
        emit recover_fail(QStringLiteral("The program cuts with tool T%1 at this line; the spindle holds T%2.\n"
                                         "Load T%1 first.")
                              .arg(*m->target_spindle_tool)
                              .arg(inSpindle));
        return;
    }
    // Taken after the checks, so a restore that fails one of them never holds the machine. A
    // refusal carries its own text for the operator.
    HoldAttempt attempt = takeHold(controller->gate, Holder::Restore);
    if (!attempt.hold) {
        m->disconnectBus();
        emit recover_fail(attempt.refusal);
        return;
    }
    // The hold must be stored before the timer runs, since the steps look it up through
    // machineHold() for their commands.
    m_hold = std::move(attempt.hold);
    LOG_INFO() << "State restore started";
    controller->display_message(MessageTypes::RECOVER_STATE, QVariantList{QStringLiteral("Ready")});
    m->timer->start();
}

void RecoverStateController::set_target_position(const AxisVector &pos)
{
    state_machine->target_position = pos;
}

void RecoverStateController::set_target_feedrate(double feedrate)
{
    state_machine->target_feedrate = feedrate;
}

// Unset and 0 differ: 0 makes the restore switch the spindle off and wait for it to stop, unset
// sends no spindle command.
void RecoverStateController::set_spindle_direction(int direction)
{
    state_machine->target_spindle_direction = direction;
}

void RecoverStateController::set_spindle_speed(double speed)
{
    state_machine->target_spindle_speed = speed;
}

void RecoverStateController::set_target_units(int val)
{
    state_machine->target_units = val;
}

void RecoverStateController::set_target_distance_mode(int val)
{
    state_machine->target_distance_mode = val;
}

void RecoverStateController::set_target_plane(int val)
{
    state_machine->target_plane = val;
}

void RecoverStateController::set_target_motion_mode(int val)
{
    if (val == 28)
        val = 0;
    state_machine->target_motion_mode = val;
}

// An empty value, or one outside 54 to 59, sends no work system line.
void RecoverStateController::set_target_coord(std::optional<int> val)
{
    state_machine->target_coord = val;
}

void RecoverStateController::set_target_coolant(int val)
{
    state_machine->target_coolant = val;
}

// Only 93 and 94 have an effect; with another value the feed step sends the F word alone.
void RecoverStateController::set_target_feed_mode(int val)
{
    state_machine->target_feed_mode = val;
}

void RecoverStateController::set_target_tool(int val)
{
    state_machine->target_tool = val;
}

void RecoverStateController::set_target_spindle_tool(int val)
{
    state_machine->target_spindle_tool = val;
}

// Zero or a negative value counts as no plunge feed when the descent feed is chosen.
void RecoverStateController::set_plunge_feedrate(double feedrate)
{
    state_machine->target_plunge_feedrate = feedrate;
}
