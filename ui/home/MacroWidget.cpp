#include "ui/home/MacroWidget.h"

#include "core/AppLog.h"
#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/MacroEditDialog.h"
#include "ui/home/MacroSlots.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QColor>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {
constexpr int kColumns = 3;
constexpr int kRows = 4;
const QString kTag = QStringLiteral("macro");
} // namespace

MacroWidget::MacroWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), controller(controller), settings(controller->settings)
{
    runEditor = [this] {
        MacroEditDialog dialog(this);
        dialog.exec();
    };

    auto *layout = new QVBoxLayout(this);
    table = new QTableWidget(0, kColumns, this);
    table->setObjectName(QStringLiteral("Macro"));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setMinimumSectionSize(10);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    edit_button = new ResizablePushButton(QStringLiteral("Edit"));
    edit_button->setObjectName(QStringLiteral("Settings"));
    edit_button->setMaximumHeight(80);
    layout->addStretch();
    layout->addWidget(table);
    layout->addStretch();
    layout->addWidget(edit_button);

    connect(table, &QTableWidget::cellClicked, this, &MacroWidget::handle_cell_click);
    connect(edit_button, &QPushButton::clicked, this, &MacroWidget::edit_macros);
    populate_table();
}

MacroWidget::~MacroWidget()
{
    if (runInProgress())
        macro_cleanup();
}

void MacroWidget::populate_table()
{
    table->setRowCount(0);
    table->setRowCount(kRows);
    const QList<MacroSlots::Slot> entries = MacroSlots::read(*settings);
    for (int i = 0; i < MacroSlots::kCount; ++i) {
        const MacroSlots::Slot &slot = entries[i];
        const int row = i / kColumns;
        const int column = i % kColumns;
        auto *item = new QTableWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        QColor colour(128, 128, 128);
        if (slot.hasFile)
            colour = !slot.file.isEmpty() && QFileInfo::exists(slot.file) ? QColor(52, 84, 117) : QColor(128, 0, 0);
        item->setBackground(colour);
        table->setItem(row, column, item);
        auto *label = new ResizableLabel(slot.name);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("background: transparent; color: white;"));
        table->setCellWidget(row, column, label);
    }
}

void MacroWidget::handle_cell_click(int row, int column)
{
    if (controller->state->mach_state != MachState::IDLE) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Execute macro failed.\nMachine not ready."));
        return;
    }
    // The job's streamer and a macro's share the planner's answers: never both at once.
    if (controller->state->job_streaming) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Execute macro failed.\nA program is running."));
        return;
    }
    // One run at a time: a working analyser thread or streamer must not be torn down.
    if (runInProgress()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Execute macro failed.\nA macro is already running."));
        return;
    }
    // A procedure holding the machine refuses a macro as it refuses every other command.
    if (const GateVerdict v = controller->gate->verdict(CommandClass::StreamStart); !v.allowed) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Execute macro failed.\n") + v.why);
        return;
    }
    const int index = row * kColumns + column;
    if (index < 0 || index >= MacroSlots::kCount)
        return;
    const MacroSlots::Slot slot = MacroSlots::read(*settings)[index];
    if (!slot.hasFile) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Macro not assigned."));
        return;
    }
    if (slot.file.isEmpty() || !QFileInfo::exists(slot.file)) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Unabled to find macro file."));
        return;
    }

    LOG_INFO() << "Macro " << slot.name << ": " << slot.file;
    parserThread = new QThread;
    parserThread->setObjectName(GcodeParser::threadNameFor(kTag));
    parser = new GcodeParser(nullptr, kTag);
    connect(parser, &GcodeParser::parsingComplete, this, &MacroWidget::parseComplete);
    connect(parser, &GcodeParser::parsingFailed, this, &MacroWidget::parseFailed);
    parser->moveToThread(parserThread);
    connect(parserThread, &QThread::started, parser, &GcodeParser::parserThread);
    // A stop pressed while the macro is analysed cancels it before it can start.
    m_runLinks << connect(controller->hwEvents, &HardwareEvents::abort, this, &MacroWidget::abort);
    controller->state->macro_pending = true;
    parserThread->start();
    parser->setFileName(slot.file);
    parser->startParsing();
}

void MacroWidget::parseComplete(double)
{
    if (!parser)
        return;
    controller->state->macro_pending = false;
    // The machine may have left IDLE, or a job started, while the file was analysed.
    const HardwareState *state = controller->state;
    if (state->mach_state != MachState::IDLE || state->job_streaming) {
        LOG_WARNING() << "Macro not started: the machine is no longer ready";
        destroyParser();
        disconnectRun();
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Execute macro failed.\nMachine not ready."));
        return;
    }
    cleanup_gcode_sender();
    gcodeSender = new GcodeSender(this, controller->comm, controller->hwPolling, kTag);
    HardwareEvents *bus = controller->hwEvents;
    m_runLinks << connect(bus, &HardwareEvents::prog_end, this, &MacroWidget::macro_end);
    m_runLinks << connect(bus, &HardwareEvents::hardware_error, this, &MacroWidget::hardware_error);
    // Every state report, in the bus's thread: the macro's flow never waits for this one.
    gcodeSender->followStates(bus);
    // A tool change the board ran past is still the macro's: its end waits for the change.
    gcodeSender->setChangeUnderway([this] {
        const Holder h = controller->gate->holder();
        return h == Holder::ToolChange || h == Holder::AtcChange;
    });
    gcodeSender->setBoardStop([this] {
        controller->gate->requestFeedHold();
        controller->gate->requestAbort();
    });
    // A fault that stops the macro says why and ends the run, as the job's does.
    const auto fault = [this](const QString &text) {
        controller->display_message(MessageTypes::ERROR);
        controller->error_log(text + QLatin1Char('\n'));
        emit controller->hwEvents->abort();
    };
    m_senderLinks << connect(gcodeSender, &GcodeSender::board_fault, this, fault, Qt::QueuedConnection)
                  << connect(gcodeSender, &GcodeSender::stream_error, this, fault, Qt::QueuedConnection);
    m_senderLinks << connect(bus, &HardwareEvents::dev_gcode_delay, gcodeSender, &GcodeSender::gcode_delay_handler);
    gcodeSender->reloadGcodeData();
    // The gate marks the macro as holding the machine, or refuses it (and says why).
    if (!controller->gate->startStream(gcodeSender, 1))
        macro_cleanup();
}

void MacroWidget::parseFailed(const QString &failure)
{
    if (!parser)
        return;
    controller->state->macro_pending = false;
    MessageBox(this, QStringLiteral("Error"), QStringLiteral("Error executing macro:\n") + failure);
    destroyParser();
    disconnectRun();
}

void MacroWidget::abort()
{
    if (!runInProgress())
        return;
    if (gcodeSender)
        gcodeSender->stop_streaming();
    macro_cleanup();
}

void MacroWidget::macro_end()
{
    if (!gcodeSender)
        return;
    gcodeSender->prog_end();
    // The board ran past a tool change still being made: the macro ends with the change (its
    // success, or the abort that stops it).
    if (gcodeSender->endAwaitsChange()) {
        m_runLinks << connect(controller->hwEvents, &HardwareEvents::run_complete, this, &MacroWidget::macro_cleanup);
        return;
    }
    macro_cleanup();
}

void MacroWidget::hardware_error(const QString &)
{
    if (!gcodeSender)
        return;
    gcodeSender->hardware_error_handler();
    macro_cleanup();
}

void MacroWidget::macro_cleanup()
{
    controller->state->macro_running = false;
    controller->state->macro_pending = false;
    cleanup_gcode_sender();
    destroyParser();
    disconnectRun();
}

void MacroWidget::cleanup_gcode_sender()
{
    for (const QMetaObject::Connection &link : std::as_const(m_senderLinks))
        disconnect(link);
    m_senderLinks.clear();
    if (!gcodeSender)
        return;
    gcodeSender->shutdown();
    // Destroying the streamer ends its process and waits for it.
    delete gcodeSender;
    gcodeSender = nullptr;
}

void MacroWidget::destroyParser()
{
    if (!parser)
        return;
    parser->quit_parser();
    parserThread->quit();
    if (parserThread->wait(2000)) {
        delete parser;
        delete parserThread;
    } else {
        // Still working: let it go when its loop ends rather than destroy a running thread.
        LOG_WARNING() << "Macro analysis did not end in time";
        GcodeParser *orphan = parser;
        QThread *thread = parserThread;
        connect(thread, &QThread::finished, thread, [orphan, thread] {
            delete orphan;
            thread->deleteLater();
        });
    }
    parser = nullptr;
    parserThread = nullptr;
}

void MacroWidget::disconnectRun()
{
    for (const QMetaObject::Connection &link : std::as_const(m_runLinks))
        disconnect(link);
    m_runLinks.clear();
}

void MacroWidget::edit_macros()
{
    runEditor();
    populate_table();
}
