/*
 * Takes one tool change from request to outcome. The constructor takes the machine hold and builds
 * the state machine; `start` then checks the request, settles whether it is a load, an unload or a
 * swap, copies changer and pocket numbers into the state machine and starts the timer that drives
 * it. A request that fails a check or needs no movement ends here, through `refuse` or
 * `nothingToDo`, which both leave the bus, close the page and tell the outcome by `endWith`. The
 * return preference must be set before `start`.
 */
#include "procedures/atc/RapidChangeAtcController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcStateMachine.h"
#include "procedures/common/ProcedureHold.h"
#include "core/MessageArgs.h"

#include <QTimer>

RapidChangeAtcController::RapidChangeAtcController(ControllerModel *controller_, QObject *parent, const Clock *clock,
                                                   Holder under)
    : QObject(parent)
    , controller(controller_)
    , state_machine(nullptr)
{
    // Taken before the steps begin: building them enters the tool-change mode.
    HoldAttempt attempt = takeHold(controller->gate, Holder::AtcChange, under);
    // A refused hold leaves `m_hold` null. The reason waits in `m_refusal` until `start`, because
    // nobody can be connected to `change_fail` while the constructor still runs.
    m_hold = std::move(attempt.hold);
    m_refusal = attempt.refusal;
    // Connected ahead of the state machine, so that a status text sent while it is being built
    // already reaches the page.
    connect(this, &RapidChangeAtcController::status_msg, this, [this](const QString &text) {
        controller->display_message(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{text});
    });
    state_machine = new RapidChangeAtcStateMachine(this, controller, clock);
}

RapidChangeAtcController::~RapidChangeAtcController() = default;

void RapidChangeAtcController::set_return_to_location(bool flag)
{
    state_machine->return_to_location = flag;
}

// The three values are stored as one, so the steps find either a complete work position or none.
void RapidChangeAtcController::set_work_position(const AxisVector &machine_position, double tool_offset,
                                                 double spindle_speed)
{
    state_machine->given_work_position = RapidChangeAtcStateMachine::WorkPosition{machine_position, tool_offset,
                                                                                  spindle_speed};
}

// A value set before `start` does not last: `start` writes the action itself once its checks have
// passed.
void RapidChangeAtcController::set_action(RapidChangeAtcAction action)
{
    state_machine->atc_action = action;
}

void RapidChangeAtcController::set_unload_slot(int slot)
{
    state_machine->unload_slot = slot;
}

void RapidChangeAtcController::set_load_slot(int slot)
{
    state_machine->load_slot = slot;
}

void RapidChangeAtcController::set_target_atc(int number)
{
    state_machine->target_atc = number;
}

// The steps are stopped and the bus is left before the hold goes, so no timer step runs on a
// machine already given back. The flag makes a second call do nothing.
void RapidChangeAtcController::cleanup()
{
    if (m_cleaned)
        return;
    m_cleaned = true;
    state_machine->timer->stop();
    state_machine->disconnectBus();
    m_hold.reset();
}

void RapidChangeAtcController::refuse(const QString &text)
{
    LOG_WARNING() << "ATC tool change refused: " << text;
    // The change is over: a later abort must not report it a second time.
    state_machine->disconnectBus();
    controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
    endWith([&] { emit change_fail(text); });
}

// The outcome comes as a callable so that `tellOutcome` can order it against the release of the
// hold. `m_hold` may be null here, as when `start` refuses for want of it.
void RapidChangeAtcController::endWith(const std::function<void()> &emitOutcome)
{
    tellOutcome(this, m_hold, emitOutcome);
}

// Ends as a success without movement: an unload with an empty spindle, or a load of the tool
// already there, such as tool 3 requested while tool 3 is in.
void RapidChangeAtcController::nothingToDo()
{
    LOG_INFO() << "ATC tool change: nothing to do";
    state_machine->disconnectBus();
    controller->dismiss_message(MessageTypes::EASY_ATC_TOOL_CHANGE);
    endWith([this] { emit change_success(); });
}

// Gives the first problem found, going from the assignment to the number ranges to the changer's
// record. Changer 5, for example, is reported as out of range before any record is read.
QString RapidChangeAtcController::pocketProblem(const ToolSlot &slot, const QString &whose) const
{
    if (!slot.in_slot)
        return QStringLiteral("%1 tool is not assigned to an ATC slot.").arg(whose);
    if (!isAtcChanger(slot.atc_assignment))
        return QStringLiteral("%1 tool is assigned to ATC %2; changers are numbered 1 to %3.")
            .arg(whose)
            .arg(slot.atc_assignment)
            .arg(kAtcChangers);
    if (!isAtcSlot(slot.atc_slot))
        return QStringLiteral("%1 tool is assigned to slot %2; slots are numbered 1 to %3.")
            .arg(whose)
            .arg(slot.atc_slot)
            .arg(kAtcSlots);
    return AtcRecord::read(*controller->settings, slot.atc_assignment).problem(atcChangeKeys());
}

bool RapidChangeAtcController::ran() const
{
    return state_machine->accepted();
}

QString RapidChangeAtcController::unknownSpindleText()
{
    return QStringLiteral("The tool in the spindle is unknown.\n"
                          "Check the spindle, then press OVERRIDE on the tool panel and enter the tool "
                          "in it (0 for none).");
}

void RapidChangeAtcController::start(RapidChangeAtcAction action, int tool_number)
{
    RapidChangeAtcStateMachine *m = state_machine;
    if (m->isFinished()) {
        // An abort came before the start and has already been reported.
        LOG_WARNING() << "ATC tool change not started: it has already ended in " << m->currentName();
        return;
    }
    if (!m_hold) {
        refuse(m_refusal);
        return;
    }
    // Pocket positions are machine coordinates, which mean nothing until homing has set the
    // machine's zero.
    if (!controller->hwEvents->is_machine_homed()) {
        refuse(QStringLiteral("Machine not homed."));
        return;
    }
    if (!m->return_to_location) {
        refuse(QStringLiteral("No return position preference specified"));
        return;
    }
    Settings *settings = controller->settings;
    // 0 stands for an empty spindle; the branches below rely on that.
    const int current = controller->state->get_value(QStringLiteral("current_tool")).toInt();
    const QString cannotUnload = QStringLiteral("Cannot unload tool.\n");
    const QString cannotLoad = QStringLiteral("Cannot load tool.\n");
    const QString currentTool = QStringLiteral("Current");
    const QString targetTool = QStringLiteral("Target");
    // Nothing goes into a pocket while nobody knows what the spindle holds: a nut on it would
    // be plunged into a full pocket, or put away into another tool's.
    if (controller->state->spindle_tool_unknown()) {
        refuse((action == RapidChangeAtcAction::UNLOAD ? cannotUnload : cannotLoad) + unknownSpindleText());
        return;
    }

    // `tool_number` plays no part in the choice of pocket here: the tool in the spindle goes back
    // to its own.
    if (action == RapidChangeAtcAction::UNLOAD) {
        if (current == 0) {
            nothingToDo();
            return;
        }
        const ToolSlot slot = settings->get_tool_slot(current);
        if (const QString why = pocketProblem(slot, currentTool); !why.isEmpty()) {
            refuse(cannotUnload + why);
            return;
        }
        m->unload_atc = slot.atc_assignment;
        m->unload_slot = slot.atc_slot;
    } else {
        if (current == tool_number) {
            nothingToDo();
            return;
        }
        // The spindle decides, not the caller: a SWAP asked for with an empty spindle becomes a
        // LOAD.
        action = current != 0 ? RapidChangeAtcAction::SWAP : RapidChangeAtcAction::LOAD;
        if (action == RapidChangeAtcAction::SWAP) {
            const ToolSlot slot = settings->get_tool_slot(current);
            if (const QString why = pocketProblem(slot, currentTool); !why.isEmpty()) {
                refuse(cannotLoad + why);
                return;
            }
            m->unload_atc = slot.atc_assignment;
            m->unload_slot = slot.atc_slot;
        }
        // For a swap both pockets are checked before any step runs, so a bad target pocket is
        // found while the current tool is still in the spindle. With tool 2 in ATC 1 slot 3 and
        // tool 5 in ATC 2 slot 1, a change from 2 to 5 sets unload 1/3 and load 2/1.
        const ToolSlot slot = settings->get_tool_slot(tool_number);
        if (const QString why = pocketProblem(slot, targetTool); !why.isEmpty()) {
            refuse(cannotLoad + why);
            return;
        }
        m->load_atc = slot.atc_assignment;
        m->load_slot = slot.atc_slot;
    }

    m->atc_action = action;
    m->atc_unloaded = false;
    m->accept(current == 0);
    LOG_INFO() << QStringLiteral("ATC tool change: %1, current tool %2, tool %3")
                      .arg(action == RapidChangeAtcAction::LOAD     ? QStringLiteral("load")
                           : action == RapidChangeAtcAction::UNLOAD ? QStringLiteral("unload")
                                                                    : QStringLiteral("swap"))
                      .arg(current)
                      .arg(tool_number);
    controller->display_message(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{QStringLiteral("Ready")});
    // A swap is shown as UNLOAD, since it begins by putting the current tool away.
    const TaggedValue pageAction{QStringLiteral("action"), action == RapidChangeAtcAction::LOAD
                                                               ? QStringLiteral("LOAD")
                                                               : QStringLiteral("UNLOAD")};
    controller->display_message(MessageTypes::EASY_ATC_TOOL_CHANGE, QVariantList{QVariant::fromValue(pageAction)});
    // Comes last: the timer drives the steps, and they need the action and pockets set above.
    m->timer->start();
}
