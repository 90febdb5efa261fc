#include "ui/job/ToolChangeRouting.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingModes.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/kit/MessageBox.h"

#include <QWidget>

ToolChangeRouting::ToolChangeRouting(QWidget *panel, ControllerModel *controller, const Clock *clock)
    : QObject(panel)
    , m_panel(panel)
    , m_controller(controller)
    , m_clock(clock)
{
    show_message = [this](const QString &title, const QString &text) { MessageBox(m_panel, title, text); };
    connect(controller->hwEvents, &HardwareEvents::mach_state, this, [this](MachState state) {
        if (m_zeroPending && state == MachState::IDLE)
            zeroToolOffset();
    });
}

ToolChangeRouting::~ToolChangeRouting() = default;

int ToolChangeRouting::tool(const char *key) const
{
    return m_controller->state->get_value(QString::fromLatin1(key)).toInt();
}

void ToolChangeRouting::set_tool(const char *key, int number)
{
    m_controller->state->set_value(QString::fromLatin1(key), number);
}

void ToolChangeRouting::announce_tool(int number)
{
    emit m_controller->hwEvents->tool_num(number);
}

void ToolChangeRouting::abort_program()
{
    emit m_controller->hwEvents->abort();
}

Holder ToolChangeRouting::underHolder() const
{
    // A change nests under the program or the macro that asked for it.
    const Holder now = m_controller->gate->holder();
    return now == Holder::Job || now == Holder::Macro ? now : Holder::None;
}

void ToolChangeRouting::end_change()
{
    m_controller->gate->sysModeExit();
    // Behind the exit: the program that asked for the change goes on (a board that waits for
    // a cycle start after its tool change gets one from the program's streamer).
    emit m_controller->hwEvents->toolchange_complete();
}

void ToolChangeRouting::zeroToolOffset()
{
    MachineGate *gate = m_controller->gate;
    const Holder under = underHolder();
    // After an abort nothing holds the machine and the board may still stand in the change's
    // mode: the zero waits until it is idle, rather than being refused as a change would be.
    if (under == Holder::None && (gate->holder() != Holder::None || gate->machState() != MachState::IDLE)) {
        m_zeroPending = true;
        return;
    }
    m_zeroPending = false;
    // The failed procedure has let go of the machine; the program may still hold it.
    if (auto hold = gate->holdUnder(Holder::ToolChange, under))
        hold->setToolOffset(0.0f);
}

void ToolChangeRouting::handle_toolchange_request()
{
    HardwareState *state = m_controller->state;
    toolchange_start_location = state->mach_pos;
    // A spindle still running down after an abort is no speed the program asked for.
    spindle_toolpath_speed = m_controller->gate->spindleStoppedByAbort() ? 0 : state->spindle_current;
    toolchange_tool_offset = state->get_value(QStringLiteral("tool_offset")).toDouble();

    const int next = tool("next_tool");
    if (next == 0) {
        show_message(QStringLiteral("Error"), QStringLiteral("Program requested tool change without specifying tool "
                                                             "number first.\nProgram will terminate."));
        abort_program();
        return;
    }
    // The number comes from the board; nothing is looked up or booked with one that
    // cannot be a tool.
    if (next < 0) {
        LOG_WARNING() << "Tool change refused: the program asked for tool" << next;
        show_message(QStringLiteral("Error"),
                     QStringLiteral("Program requested tool T%1, which is not a valid tool number.\nProgram will "
                                    "terminate.")
                         .arg(next));
        abort_program();
        return;
    }
    if (manual_controller || atc_controller) {
        LOG_WARNING() << "Tool change request ignored: a tool change is already running";
        return;
    }
    int current = tool("current_tool");
    switch (m_controller->settings->getToolChangeMode()) {
    case ToolChangeModes::disabled:
        set_tool("current_tool", next);
        announce_tool(next);
        return;
    case ToolChangeModes::manual:
        if (next == current) {
            end_change();
            return;
        }
        start_manual_change();
        return;
    case ToolChangeModes::rapid_change: {
        const bool nextSlotted = m_controller->settings->get_tool_slot(next).in_slot;
        if (next == current) {
            end_change();
            return;
        }
        // A stored number below 0 is no tool: the spindle counts as holding none.
        const bool currentSlotted = current > 0 && m_controller->settings->get_tool_slot(current).in_slot;
        const bool currentUnslotted = current > 0 && !currentSlotted;
        LOG_INFO() << "Tool change T" << current << "-> T" << next << "(slots:" << currentSlotted << nextSlotted << ")";
        if (nextSlotted) {
            if (currentUnslotted)
                start_manual_unload();
            else
                start_atc_load();
        } else {
            if (currentSlotted)
                start_atc_unload();
            else
                start_manual_change();
        }
        return;
    }
    }
}

ManualToolchangeController *ToolChangeRouting::new_manual()
{
    auto *m = new ManualToolchangeController(m_panel, m_controller, m_clock);
    m->set_hold_under(underHolder());
    if (manual_warning)
        m->show_warning = manual_warning;
    // An abort (ABORT, the page's Abort, an e-stop, a drive fault, a lost link) ends the
    // run without an outcome: the change is over for the routing too, and the program's
    // next request starts a new one. The books stay as they were until the operator was
    // asked to change the tool; from then on the spindle may hold the old tool or the new
    // one (or none), which is not guessed: it is booked unknown, with no offset.
    connect(m, &ManualToolchangeController::run_ended, this, [this, m] {
        if (manual_controller != m)
            return;
        LOG_INFO() << "Manual tool change ended without an outcome";
        if (m->operatorAsked()) {
            LOG_WARNING() << "Manual tool change ended with the spindle's tool unknown";
            m_controller->state->set_spindle_tool_unknown();
            zeroToolOffset();
            announce_tool(tool("current_tool"));
        }
        drop_manual();
    });
    manual_controller = m;
    return m;
}

RapidChangeAtcController *ToolChangeRouting::new_atc(bool return_to_location)
{
    auto *a = new RapidChangeAtcController(m_controller, this, m_clock, underHolder());
    a->set_return_to_location(return_to_location);
    atc_controller = a;
    return a;
}

void ToolChangeRouting::start_manual_change()
{
    ManualToolchangeController *m = new_manual();
    connect(m, &ManualToolchangeController::change_success, this, &ToolChangeRouting::manual_success);
    connect(m, &ManualToolchangeController::change_fail, this, &ToolChangeRouting::manual_failure);
    m->start(true, toolchange_start_location, spindle_toolpath_speed);
}

void ToolChangeRouting::start_atc_load()
{
    RapidChangeAtcController *a = new_atc(true);
    // Back to where the program asked for the change, also when a hand unload came first
    // and left the machine at the manual change position with the spindle stopped.
    a->set_work_position(toolchange_start_location, toolchange_tool_offset, spindle_toolpath_speed);
    connect(a, &RapidChangeAtcController::change_success, this, &ToolChangeRouting::atc_success);
    connect(a, &RapidChangeAtcController::change_fail, this, &ToolChangeRouting::atc_failure);
    a->start(RapidChangeAtcAction::LOAD, tool("next_tool"));
}

void ToolChangeRouting::start_manual_unload()
{
    ManualToolchangeController *m = new_manual();
    connect(m, &ManualToolchangeController::change_success, this, &ToolChangeRouting::manual_unload_done);
    connect(m, &ManualToolchangeController::change_fail, this, &ToolChangeRouting::manual_failure);
    m->start(false, toolchange_start_location, spindle_toolpath_speed, true);
}

void ToolChangeRouting::start_atc_unload()
{
    RapidChangeAtcController *a = new_atc(false);
    connect(a, &RapidChangeAtcController::change_success, this, &ToolChangeRouting::atc_unload_done);
    connect(a, &RapidChangeAtcController::change_fail, this, &ToolChangeRouting::atc_failure);
    a->start(RapidChangeAtcAction::UNLOAD, 0);
}

void ToolChangeRouting::drop_manual()
{
    if (manual_controller) {
        manual_controller->disconnect(this);
        manual_controller->deleteLater();
    }
    manual_controller = nullptr;
}

void ToolChangeRouting::drop_atc()
{
    if (atc_controller) {
        atc_controller->disconnect(this);
        atc_controller->deleteLater();
    }
    atc_controller = nullptr;
}

void ToolChangeRouting::manual_success()
{
    const int loaded = tool("next_tool");
    set_tool("current_tool", loaded);
    set_tool("next_tool", 0);
    announce_tool(loaded);
    end_change();
    drop_manual();
}

void ToolChangeRouting::atc_success()
{
    const int loaded = tool("next_tool");
    set_tool("current_tool", loaded);
    announce_tool(loaded);
    end_change();
    if (atc_controller)
        atc_controller->cleanup();
    drop_atc();
}

void ToolChangeRouting::manual_unload_done()
{
    // The board stays in its tool-change mode between the two parts.
    drop_manual();
    start_atc_load();
}

void ToolChangeRouting::atc_unload_done()
{
    if (atc_controller)
        atc_controller->cleanup();
    drop_atc();
    start_manual_change();
}

void ToolChangeRouting::manual_failure(const QString &text)
{
    set_tool("next_tool", 0);
    // Whatever the operator did at the spindle before the change failed is not known; a
    // change refused at its start moved nothing.
    if (manual_controller && manual_controller->started()) {
        m_controller->state->set_spindle_tool_unknown();
        zeroToolOffset();
    }
    announce_tool(tool("current_tool"));
    drop_manual();
    show_message(QStringLiteral("Error"), text + QStringLiteral("\n\nTool change failed.\n\nCycle will abort."));
    abort_program();
}

void ToolChangeRouting::atc_failure(const QString &text)
{
    // The change's ending booked what the spindle holds (unknown when it may hold a tool);
    // one refused at its start moved nothing.
    if (atc_controller && atc_controller->ran())
        zeroToolOffset();
    announce_tool(tool("current_tool"));
    // Off the bus before the box: an abort raised meanwhile must not reach it again.
    if (atc_controller)
        atc_controller->cleanup();
    drop_atc();
    show_message(QStringLiteral("Error"), QStringLiteral("Tool change failed.\n") + text +
                                              QStringLiteral("\nProgram will terminate."));
    abort_program();
}
