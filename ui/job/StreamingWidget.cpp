#include "ui/job/StreamingWidget.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeModalState.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "core/state/RecoveryState.h"
#include "core/store/SafeFile.h"
#include "procedures/restore/RecoverStateController.h"
#include "ui/home/StatusMini.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/FileViewerWidget.h"
#include "ui/job/LoadFileDialog.h"
#include "ui/job/OverrideWidget.h"
#include "ui/job/Plot3D.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/kit/StopControls.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>
#include <climits>
#include <cmath>
#include <limits>

namespace {
constexpr int kProgramEndDelayMs = 100;
constexpr int kExecutedLineDelayMs = 500;
constexpr int kBarsResetDelayMs = 1000;
constexpr int kParserWaitMs = 2000;
const QString kTag = QStringLiteral("gcode");
// "Never saved": a second has always passed since then.
constexpr double kLongAgo = -1e18;

const char *lookName(StreamingWidget::Look look)
{
    switch (look) {
    case StreamingWidget::Look::Enabled: return "StreamingButton";
    case StreamingWidget::Look::Disabled: return "StreamingButtonDisabled";
    case StreamingWidget::Look::Active: return "StreamingButtonActive";
    }
    return "StreamingButton";
}

ResizableToolButton *toolButton(const QString &text, const char *picture)
{
    auto *button = new ResizableToolButton();
    button->setText(text);
    button->setIcon(QIcon(resource_path(QString::fromLatin1(picture))));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

ResizablePushButton *runButton(const QString &text, const char *picture)
{
    auto *button = new ResizablePushButton(QIcon(resource_path(QString::fromLatin1(picture))), text);
    button->setMarginPercentage(0.05);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

QString baseName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
} // namespace

StreamingWidget::StreamingWidget(QWidget *parent, ControllerModel *controller, Plot3D *plot, bool isPortrait,
                                 const Clock *clock)
    : QWidget(parent)
    , controller(controller)
    , plot(plot)
    , isPortrait(isPortrait)
    , m_clock(Clock::or_system(clock))
{
    startTime = now();
    lastUpdate = startTime;
    last_recovery_save = kLongAgo;

    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::prog_end, this, &StreamingWidget::handle_prog_end);
    // Only a run that went through its end reads "Program Complete.": never one an e-stop,
    // an abort, a fault or a lost link stopped, even when the board reports an end after it.
    connect(bus, &HardwareEvents::run_complete, this, [this] {
        if (std::exchange(m_endHandled, false))
            tellComplete();
        else
            m_runComplete = true;
    });
    connect(bus, &HardwareEvents::abort, this, &StreamingWidget::handle_abort);
    connect(bus, &HardwareEvents::hardware_error, this, &StreamingWidget::handle_hardware_error);
    connect(bus, &HardwareEvents::error_buffer, this, &StreamingWidget::handle_error_buffer);
    connect(bus, &HardwareEvents::mach_state, this, &StreamingWidget::handle_mach_state);
    connect(bus, &HardwareEvents::current_line, this, &StreamingWidget::handle_current_line);
    connect(bus, &HardwareEvents::pause_started, this, &StreamingWidget::handle_m0_pause);
    // A streamer stopped by a missing answer holds the board; the job no longer streams.
    connect(controller->gcodeSender, &GcodeSender::stream_error, this, [this] { streamEnded(); });
    // A start the streamer sent nothing of: nothing holds the machine, and the operator hears why.
    connect(controller->gcodeSender, &GcodeSender::start_refused, this, &StreamingWidget::start_refused,
            Qt::QueuedConnection);

    // The analyser runs its own blocking loop in "ParserThread".
    parser = new GcodeParser(nullptr, kTag);
    parser->setClock(clock);
    parserThread = new QThread(this);
    parserThread->setObjectName(GcodeParser::threadNameFor(kTag));
    parser->moveToThread(parserThread);
    connect(parserThread, &QThread::started, parser, &GcodeParser::parserThread);
    connect(bus, &HardwareEvents::settings_max_v, this, [this](const QVariantList &values) {
        QList<double> rates;
        for (const QVariant &v : values)
            rates << v.toDouble();
        parser->updateFeedRates(rates);
    });
    connect(parser, &GcodeParser::fileSize, this, &StreamingWidget::handle_file_size);
    connect(parser, &GcodeParser::fileBytesRead, this, &StreamingWidget::handle_bytes_read);
    connect(parser, &GcodeParser::totalLines, this, &StreamingWidget::handle_total_lines);
    connect(parser, &GcodeParser::cuttingArea, this, [this](const QList<double> &volume) {
        if (this->plot)
            this->plot->setCuttingArea(volume);
    });
    connect(parser, &GcodeParser::parsingComplete, this, &StreamingWidget::parse_complete);
    connect(parser, &GcodeParser::parsingFailed, this, &StreamingWidget::parse_failed);
    connect(parser, &GcodeParser::m0Messages, this, &StreamingWidget::update_m0_messages);
    connect(parser, &GcodeParser::workEnvelopes, this, [this](const EnvelopeSpans &spans) {
        m_envelopeSpans = spans;
        if (this->plot) {
            this->plot->setWorkEnvelopes(wholeEnvelopes(spans));
            // The check needs the offsets of every system the program runs in.
            if (this->plot->lacksWorkOffsets() && this->controller->comm)
                this->controller->comm->requestOffsets();
        }
    });
    parserThread->start();

    progress_dialog = new LoadFileDialog(this);

    // Left column: line tools, the program text, the two buffer levels.
    auto *row = new QHBoxLayout(this);
    auto *left = new QVBoxLayout();
    auto *tools = new QHBoxLayout();
    rewind_button = toolButton(QStringLiteral("Reset"), "res/rewind.png");
    jump_button = toolButton(QStringLiteral("Jump to Line"), "res/jumptoline.png");
    tools->addWidget(rewind_button);
    tools->addWidget(jump_button);
    if (!isPortrait) {
        open_button = toolButton(QStringLiteral("Open"), "res/open.png");
        tools->addWidget(open_button);
    }
    restore_button = toolButton(QStringLiteral("Restore"), "res/resurrect.png");
    tools->addWidget(restore_button);
    left->addLayout(tools, 1);
    viewer = new FileViewerWidget(this);
    left->addWidget(viewer, 8);
    auto *bars = new QVBoxLayout();
    auto barRow = [&](const QString &caption) {
        auto *line = new QHBoxLayout();
        auto *label = new ResizableLabel(caption);
        label->setObjectName(QStringLiteral("StreamingLabel"));
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto *bar = new QProgressBar();
        bar->setObjectName(QStringLiteral("StreamingProgress"));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        line->addWidget(label, 4);
        line->addWidget(bar, 6);
        bars->addLayout(line);
        return bar;
    };
    streamBar = barRow(QStringLiteral("Toolpath Buffer:"));
    motorBar = barRow(QStringLiteral("Hardware Buffer:"));
    left->addLayout(bars, 1);
    row->addLayout(left, 3);

    // Right column: run buttons, file facts, compact status, overrides.
    auto *right = new QVBoxLayout();
    right->setSpacing(0);
    auto *run = new QVBoxLayout();
    run->setSpacing(5);
    stream_start_button = runButton(QStringLiteral("START"), "res/play.png");
    stream_hold_button = runButton(QStringLiteral("PAUSE"), "res/pause.png");
    stream_stop_button = runButton(QStringLiteral("CANCEL"), "res/cancel.png");
    for (QWidget *control : {stream_start_button, stream_hold_button, stream_stop_button})
        StopControls::mark(control);
    run->addWidget(stream_start_button);
    run->addWidget(stream_hold_button);
    run->addWidget(stream_stop_button);
    right->addLayout(run, 3);
    fileinfo_widget = new FileInfoWidget(this, controller, isPortrait, clock);
    right->addWidget(fileinfo_widget, 4);
    status_mini = new StatusMini(this, controller);
    right->addWidget(status_mini, 4);
    override_widget = new OverrideWidget(this, controller);
    right->addWidget(override_widget, 2);
    row->addLayout(right, 4);

    connect(rewind_button, &QToolButton::clicked, this, &StreamingWidget::handle_rewind);
    connect(jump_button, &QToolButton::clicked, this, &StreamingWidget::handle_jump_to_line);
    if (open_button)
        connect(open_button, &QToolButton::clicked, this, &StreamingWidget::open_file);
    connect(restore_button, &QToolButton::clicked, this, &StreamingWidget::handle_restore);
    connect(stream_start_button, &QPushButton::clicked, this, &StreamingWidget::prep_streaming);
    connect(stream_hold_button, &QPushButton::clicked, this, &StreamingWidget::hold_streaming);
    connect(stream_stop_button, &QPushButton::clicked, this, &StreamingWidget::program_abort);
    connect(bus, &HardwareEvents::stream_level, streamBar, &QProgressBar::setValue);
    connect(bus, &HardwareEvents::motor_level, motorBar, &QProgressBar::setValue);

    for (QAbstractButton *b : {static_cast<QAbstractButton *>(rewind_button), static_cast<QAbstractButton *>(jump_button),
                               static_cast<QAbstractButton *>(stream_start_button),
                               static_cast<QAbstractButton *>(stream_hold_button),
                               static_cast<QAbstractButton *>(stream_stop_button)})
        setEnabledLook(b, false);
    if (open_button)
        setEnabledLook(open_button, true);
    check_restore_state();
}

StreamingWidget::~StreamingWidget()
{
    releaseRecovery();
    shutdown();
    // An analyser whose loop did not end in time is left to the process's end rather
    // than deleted under its running loop.
    if (!parserThread->isRunning())
        delete parser;
}

double StreamingWidget::now() const
{
    return double(m_clock.now()) / 1000.0;
}

StreamingWidget::Look StreamingWidget::lookOf(const QAbstractButton *button)
{
    const QString name = button->objectName();
    if (name == QLatin1String("StreamingButtonActive"))
        return Look::Active;
    if (name == QLatin1String("StreamingButtonDisabled"))
        return Look::Disabled;
    return Look::Enabled;
}

void StreamingWidget::setLook(QAbstractButton *button, Look look)
{
    if (!button)
        return;
    if (look != Look::Active)
        button->setEnabled(look == Look::Enabled);
    if (button->objectName() != QLatin1String(lookName(look)))
        set_widget_style(button, QString::fromLatin1(lookName(look)));
}

void StreamingWidget::setEnabledLook(QAbstractButton *button, bool enabled)
{
    setLook(button, enabled ? Look::Enabled : Look::Disabled);
}

// ---- opening and analysis -------------------------------------------------------------

QString StreamingWidget::openRefusal(const ControllerModel *controller)
{
    const HardwareState *state = controller->state;
    if (state->job_streaming)
        return QStringLiteral("Unable to open file.\nA program is running.");
    if (state->macro_running || state->macro_pending)
        return QStringLiteral("Unable to open file.\nA macro is running.");
    if (state->mach_state != MachState::IDLE && !state->mach_offline())
        return QStringLiteral("Unable to open file.\nMachine not ready.");
    return {};
}

bool StreamingWidget::refuseOpen()
{
    const QString why = openRefusal(controller);
    if (why.isEmpty())
        return false;
    LOG_WARNING() << QStringLiteral("File open refused: %1").arg(QString(why).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    MessageBox(this, QStringLiteral("Error"), why);
    return true;
}

void StreamingWidget::streamEnded()
{
    controller->state->job_streaming = false;
}

void StreamingWidget::stream_openFile(int start_line, const QString &file_name)
{
    // Opening reloads the job's streamer and rewrites its analysis: never under a stream.
    if (!file_name.isEmpty() && refuseOpen())
        return;
    // A copy still under way, or one cut short, is half a program: its last line is cut.
    if (!file_name.isEmpty() && SafeFile::isTemporaryName(QFileInfo(file_name).fileName())) {
        LOG_WARNING() << QStringLiteral("File open refused: %1 is an unfinished copy").arg(file_name);
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Unable to open file.\nThe file is an unfinished copy."));
        return;
    }
    if (!file_name.isEmpty() && loading()) {
        // The analyser and the view serve one file at a time: this one follows the load in
        // progress (a newer request replaces an older waiting one).
        LOG_INFO() << QStringLiteral("Open of %1 waits for the load in progress").arg(file_name);
        m_pendingOpen = std::make_pair(start_line, file_name);
        return;
    }
    gcodeFileName = file_name;
    etaTime = 0;
    expectedTime = 0;
    timingInfo.clear();
    ++m_timingGeneration;
    if (file_name.isEmpty())
        return;
    // The new program's moves come with its analysis.
    m_envelopeSpans.clear();
    plot->setWorkEnvelopes(std::nullopt);

    controller->hwPolling->status_lite_set_enabled(false);
    setEnabledLook(stream_start_button, false);
    setEnabledLook(stream_hold_button, false);
    setEnabledLook(stream_stop_button, false);
    stream_ready = false;
    m_lineIndex.reset();
    viewer->open_file(file_name);
    current_line = start_line;
    emit controller->hwEvents->file_name(baseName(file_name));

    progress_dialog->setLabelText(QStringLiteral("Analyzing File..."));
    progress_dialog->show();
    progress_dialog->setMinimum(0);
    progress_dialog->setMaximum(1);
    progress_dialog->setValue(0);
    m_progressScale = 1;
    QCoreApplication::processEvents();

    m_analysing = true;
    parser->setFileName(file_name);
    parser->startParsing();
}

void StreamingWidget::handle_file_size(qint64 bytes)
{
    // The bar counts in int: sizes beyond its range are shown in larger steps.
    m_progressScale = bytes > INT_MAX ? bytes / INT_MAX + 1 : 1;
    progress_dialog->setMaximum(int(bytes / m_progressScale));
    filesizeString = sizeText(bytes);
}

void StreamingWidget::handle_bytes_read(qint64 bytes)
{
    progress_dialog->setValue(int(std::min<qint64>(bytes / m_progressScale, INT_MAX)));
}

void StreamingWidget::handle_total_lines(qint64 lines)
{
    if (controller->state->macro_running)
        return;
    const int n = int(std::clamp<qint64>(lines, 0, INT_MAX));
    m_progressScale = 1;
    progress_dialog->setMaximum(n);
    total_lines = n;
    emit controller->hwEvents->file_info(QStringLiteral("%1 lines [%2]").arg(n).arg(filesizeString));
    emit controller->hwEvents->file_total_lines(n);
    QCoreApplication::processEvents();
}

void StreamingWidget::parse_complete(double totalTime)
{
    m_analysing = false;
    if (m_pendingOpen) {
        startPending();
        return;
    }
    controller->gcodeSender->reloadGcodeData();
    loadTimingInfo();
    m_lineIndex = std::make_unique<GcodeLineBuffer>(kTag);
    // START waits for the drawing: until then status polling is off and the buttons would
    // not follow the machine.
    fileinfo_widget->progressBar->setValue(0);
    emit controller->hwEvents->file_progress(0);
    fileinfo_widget->currentLineLabel->setText(QString());
    etaTime = totalTime;

    progress_dialog->setLabelText(QStringLiteral("Rendering 3D Plot..."));
    const qint64 blocks = GcodeBlockIterator(kTag).count();
    if (blocks > 0) {
        progress_dialog->setMaximum(int(std::min<qint64>(blocks, INT_MAX)));
        progress_dialog->setValue(0);
    }
    ++m_plotsPending;
    plot->clearToolpath();
    plot->plotGcode();

    update_time_estimate(true);
    fileinfo_widget->reset_stats();
    jump_to_line(current_line);

    // A new file: the record of the one before goes.
    RecoveryState *record = controller->recovery_module;
    record->set_file_name(gcodeFileName);
    record->set_state(QStringLiteral("Ready"));
    saveRecoveryLine(current_line);
    last_recovery_save = kLongAgo;
}

void StreamingWidget::loadTimingInfo()
{
    // Millions of times decoded in the GUI thread stalled the page for a fifth of a second;
    // the estimate has none until they arrive.
    const quint64 generation = ++m_timingGeneration;
    auto *watcher = new QFutureWatcher<QList<double>>(this);
    connect(watcher, &QFutureWatcher<QList<double>>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_timingGeneration)
            timingInfo = watcher->result();
    });
    watcher->setFuture(QtConcurrent::run([] { return getTimingInfo(kTag).value_or(QList<double>()); }));
}

void StreamingWidget::parse_failed(const QString &text)
{
    m_analysing = false;
    LOG_ERROR() << QStringLiteral("Parser: %1").arg(text);
    if (progress_dialog->isVisible())
        progress_dialog->reject();
    if (!m_pendingOpen) {
        MessageBox(this, QStringLiteral("Error"), text);
    } else {
        LOG_INFO() << QStringLiteral("Analysis of the file replaced by a newer open failed: %1").arg(text);
    }
    emit controller->hwEvents->file_name(QString());
    emit controller->hwEvents->file_info(QString());
    stream_ready = false;
    controller->hwPolling->status_lite_set_enabled(true);
    if (m_pendingOpen)
        startPending();
}

void StreamingWidget::plot_block(int blocks)
{
    progress_dialog->setValue(blocks);
}

void StreamingWidget::plot_complete()
{
    m_plotsPending = std::max(0, m_plotsPending - 1);
    // A drawing that a newer open has already overtaken.
    if (m_plotsPending > 0 || m_analysing)
        return;
    if (m_pendingOpen) {
        startPending();
        return;
    }
    if (progress_dialog->isVisible())
        progress_dialog->reject();
    stream_ready = true;
    // A file opened with no board: nothing to reset, and nothing to tell the operator.
    if (controller->gate->verdict(CommandClass::Overrides).allowed)
        controller->gate->resetOverrides();
    controller->hwPolling->status_lite_set_enabled(true);
    // The machine may have left IDLE while the file loaded.
    setEnabledLook(stream_start_button, mach_state == MachState::IDLE);
}

void StreamingWidget::startPending()
{
    const auto [line, path] = *m_pendingOpen;
    m_pendingOpen.reset();
    stream_openFile(line, path);
}

// ---- run buttons ------------------------------------------------------------------------

void StreamingWidget::prep_streaming()
{
    // A start needs a free machine, a resume a held or paused program: the button keeps
    // its look through states it does not know.
    const bool resume =
        (mach_state == MachState::HOLD && heldRunResumable()) || pausedStarved() || pausedInChange() || pausedAtM0();
    if (mach_state != MachState::IDLE && !resume) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot start program."));
        return;
    }
    // The board may report IDLE between the lines of a running job (a tool change): a
    // start then would run it again from its start line.
    if (!resume && jobStreams()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Unable to start program.\nA program is running."));
        return;
    }
    if (!controller->hwEvents->is_machine_homed()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Home machine before starting program."));
        return;
    }
    if (resume) {
        m0_paused = false;
        // A paused macro goes on through its own streamer, a paused program through the job's.
        GcodeSender *held = controller->gcodeSender;
        if (!jobStreams() && controller->state->macro_running)
            if (GcodeSender *macro = controller->gate->macroStream())
                held = macro;
        controller->gate->resumeStream(held);
        return;
    }
    // A macro and the job never feed the planner at once.
    if (controller->state->macro_running || controller->state->macro_pending) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Unable to start program.\nA macro is running."));
        return;
    }
    if (current_line < 1)
        current_line = 1;
    const BoundsCheck bounds = boundsFrom(current_line);
    if (!bounds.fits) {
        MessageBox(this, QStringLiteral("Out of Bounds"),
                   QStringLiteral("Toolpath warning:\nThe current toolpath is trying to cut outside of the machine "
                                  "limits.\n%1 %2")
                       .arg(bounds.text, controller->unit_format(bounds.amount)));
        return;
    }
    if (current_line == 1)
        start_streaming();
    else
        startAtLine(current_line);
}

BoundsCheck StreamingWidget::boundsFrom(int line) const
{
    // A program that selects its own work systems: each move at the offsets of the system it
    // runs in, and from a later line only the moves that are run.
    const WorkEnvelopes whole = wholeEnvelopes(m_envelopeSpans);
    bool ownSystems = false;
    for (int slot = 1; slot < kWorkSlots; ++slot)
        ownSystems = ownSystems || whole.systems[size_t(slot)].used;
    if (!ownSystems || line <= 1)
        return plot->check_out_of_bounds();
    QString why;
    const std::optional<WorkEnvelopes> from = envelopesFromLine(m_envelopeSpans, kTag, line, &why);
    if (!from) {
        LOG_WARNING() << QStringLiteral("Moves from line %1 unread (%2): the whole program is checked").arg(line).arg(why);
        return plot->check_out_of_bounds();
    }
    return plot->check_out_of_bounds(*from);
}

void StreamingWidget::start_streaming()
{
    // The board runs the lines in the units they were analysed, drawn and checked in, not
    // in whatever units the panel left it in.
    std::optional<int> units;
    QString why;
    if (const std::optional<GcodeModalState> modal = modalStateAt(kTag, std::max(current_line, 1), &why))
        units = modal->units;
    else
        LOG_WARNING() << QStringLiteral("Units of the program at line %1 unknown: %2").arg(current_line).arg(why);
    if (!controller->gate->startStream(controller->gcodeSender, current_line, units))
        return;
    m_stoppedAt.reset();
    if (mach_state == MachState::IDLE)
        startTime = now();
    setEnabledLook(rewind_button, false);
    setEnabledLook(jump_button, false);
    setEnabledLook(open_button, false);
    setEnabledLook(restore_button, false);
    setEnabledLook(stream_start_button, false);
    setEnabledLook(stream_hold_button, false);
    setEnabledLook(stream_stop_button, true);
}

void StreamingWidget::start_refused(const QString &why)
{
    // A stream that runs now is a later start's, not the refused one's.
    if (!controller->state->job_streaming || controller->gcodeSender->streaming())
        return;
    streamEnded();
    LOG_WARNING() << QStringLiteral("Program not started: %1").arg(why);
    applyRunButtons(mach_state);
    if (mach_state == MachState::IDLE) {
        setEnabledLook(rewind_button, true);
        setEnabledLook(jump_button, true);
        setEnabledLook(open_button, true);
        check_restore_state();
    }
    MessageBox(this, QStringLiteral("Error"), QStringLiteral("Unable to start: ") + why);
}

void StreamingWidget::hold_streaming()
{
    setLook(stream_hold_button, Look::Active);
    // Through the sender, so nothing but START resumes the held job (or macro).
    GcodeSender *running = controller->gcodeSender;
    if (!jobStreams() && controller->state->macro_running)
        if (GcodeSender *macro = controller->gate->macroStream())
            running = macro;
    running->hold_streaming();
    // The board may stand still without a hold (a starved planner, a tool change): the
    // record follows the pause itself, not the board's HOLD.
    if (controller->state->job_streaming)
        saveRecoveryLine(current_line);
    // A pause that meets a starved planner, or a board standing in a tool change, holds the
    // job with no new state to tell so: START is what resumes it.
    if (mach_state == MachState::STARVED || mach_state == MachState::IDLE)
        applyRunButtons(mach_state);
}

bool StreamingWidget::heldRunResumable() const
{
    return controller->state->job_streaming || controller->state->macro_running || controller->state->macro_pending;
}

bool StreamingWidget::pausedStarved() const
{
    // A pause that met a starved planner finds no cycle to hold, yet the job stays paused
    // (nothing restarts it but START).
    return mach_state == MachState::STARVED && (m0_paused || controller->gcodeSender->held());
}

bool StreamingWidget::pausedInChange() const
{
    // An IDLE board under a streaming job stands in the program's tool change (any other
    // IDLE mid-job ends the job): paused there, it goes on only at START.
    return mach_state == MachState::IDLE && jobStreams() && jobPaused();
}

bool StreamingWidget::pausedAtM0() const
{
    // The board tells its M0 pause at once and its HOLD at the next status report: START,
    // lit by the pause, resumes in between too.
    return m0_paused && mach_state == MachState::CYCLE && heldRunResumable();
}

bool StreamingWidget::jobPaused() const
{
    const GcodeSender *sender = controller->gcodeSender;
    return sender->streaming() && sender->held();
}

bool StreamingWidget::jobStreams() const
{
    return controller->state->job_streaming;
}

bool StreamingWidget::applyRunButtons(MachState state)
{
    auto buttons = [this](bool start, bool pause, bool cancel) {
        setEnabledLook(stream_start_button, start);
        setEnabledLook(stream_hold_button, pause);
        setEnabledLook(stream_stop_button, cancel);
    };
    switch (state) {
    case MachState::IDLE:
        // An idle board under a streaming job is between its lines, not done: the job
        // may be paused or cancelled, not started again.
        if (jobStreams())
            buttons(pausedInChange(), !pausedInChange(), true);
        else
            buttons(stream_ready, false, false);
        return true;
    case MachState::CYCLE:
        // A report made before the board's M0 pause may come after it: the pause's
        // buttons stay until START.
        if (pausedAtM0())
            buttons(true, false, true);
        else
            buttons(false, true, false);
        return true;
    case MachState::HOLD:
        // START resumes only a hold of this program's own job (or a macro's).
        buttons(heldRunResumable(), false, true);
        return true;
    case MachState::STARVED: {
        // Mid-job a starved planner only waits for the next refill: PAUSE stays.
        const bool paused = pausedStarved();
        buttons(paused, jobStreams() && !paused, true);
        return true;
    }
    case MachState::STOPPING:
        buttons(false, false, false);
        return true;
    default:
        return false;
    }
}

void StreamingWidget::program_abort()
{
    emit controller->hwEvents->abort();
}

// ---- board reports ----------------------------------------------------------------------

void StreamingWidget::handle_mach_state(MachState state)
{
    if (state == mach_state)
        return;
    mach_state = state;
    applyRunButtons(state);
    switch (state) {
    case MachState::IDLE: {
        // The line tools and the read-outs of a finished run wait until the job has ended.
        if (jobStreams())
            break;
        setEnabledLook(rewind_button, true);
        setEnabledLook(jump_button, true);
        setEnabledLook(open_button, true);
        check_restore_state();
        QTimer::singleShot(kExecutedLineDelayMs, this, [this] { fileinfo_widget->gcode_executed(current_line); });
        fileinfo_widget->gcode_sent(0);
        update_time_estimate();
        break;
    }
    case MachState::HOLD:
        // The board stands: the record follows it now, not a second later.
        if (controller->state->job_streaming)
            saveRecoveryLine(current_line);
        break;
    case MachState::ESTOP:
        // The job's stop is shown as the e-stop's, and stays so once it is released.
        if (m_stoppedAt || controller->state->job_streaming) {
            jobStopped(QStringLiteral("E-Stop at "));
            streamEnded();
        }
        break;
    case MachState::NONE:
        // The link is lost: the streamer has stopped, and nothing can start until the board is back.
        if (controller->state->job_streaming)
            jobStopped();
        streamEnded();
        setEnabledLook(stream_start_button, false);
        break;
    default:
        break;
    }
}

void StreamingWidget::handle_current_line(int line)
{
    // A macro's lines, also those reported after it ended, are not the job's.
    if (controller->state->macro_running || controller->state->macro_lines || line == current_line)
        return;
    current_line = line;
    const double t = now();
    // Only the job's own run moves the recovery point; a held job, and one that stopped short
    // and reports its last line late, write the line the board stands at at once.
    if (controller->state->job_streaming && (mach_state == MachState::HOLD || jobPaused())) {
        saveRecoveryLine(line);
    } else if (controller->state->job_streaming && t - last_recovery_save >= 1.0) {
        controller->recovery_module->set_line_number(line);
        controller->recovery_module->save_state();
        last_recovery_save = t;
    } else if (!controller->state->job_streaming && m_stoppedAt && *m_stoppedAt != line) {
        m_stoppedAt = line;
        saveRecoveryLine(line);
    }
    if (mach_state != MachState::IDLE) {
        viewer->highlight_line(line);
        if (t - lastUpdate >= 1.0 && !timingInfo.isEmpty()) {
            expectedTime = expectedAt(line);
            update_time_estimate();
            lastUpdate = t;
        }
    } else {
        lastUpdate = t;
    }
}

double StreamingWidget::expectedAt(int line)
{
    if (timingInfo.isEmpty())
        return 0;
    // The estimate runs per prepared line: take the last one at or before the source line.
    qsizetype index = timingInfo.size() - 1;
    if (m_lineIndex && m_lineIndex->ready()) {
        const qint64 next = m_lineIndex->indexOfSourceLine(qint64(line) + 1);
        index = qsizetype(std::clamp<qint64>(next - 1, -1, timingInfo.size() - 1));
        if (index < 0)
            return 0;
    }
    return timingInfo.at(index);
}

void StreamingWidget::handle_prog_end()
{
    // A later STARVED report must not find a pause to resume.
    m0_paused = false;
    // Only the job's own end rewinds the panel and moves its recovery point: a macro's
    // leaves the job's chosen line and the record of an unfinished job as they were.
    const bool jobEnded = controller->state->job_streaming;
    streamEnded();
    QTimer::singleShot(kProgramEndDelayMs, this, [this, jobEnded] {
        QCoreApplication::processEvents();
        m0_paused = false;
        if (std::exchange(m_runComplete, false))
            tellComplete();
        else
            m_endHandled = true;
        // Only a free machine can start again; its IDLE report enables START otherwise.
        setEnabledLook(stream_start_button, stream_ready && mach_state == MachState::IDLE);
        setEnabledLook(stream_hold_button, false);
        setEnabledLook(stream_stop_button, false);
        // The board's IDLE may have come while the job still held it.
        if (mach_state == MachState::IDLE) {
            setEnabledLook(rewind_button, true);
            setEnabledLook(jump_button, true);
            setEnabledLook(open_button, true);
            check_restore_state();
        }
        fileinfo_widget->reset_stats();
        if (jobEnded) {
            handle_rewind();
            saveRecoveryLine(current_line);
        } else {
            // A macro's end leaves the job at the line the operator chose.
            jump_to_line(std::max(current_line, 1));
        }
    });
}

void StreamingWidget::tellComplete()
{
    MessageBox(this, QStringLiteral("Info"), QStringLiteral("Program Complete."));
}

void StreamingWidget::handle_abort()
{
    m0_paused = false;
    m_runComplete = false;
    m_endHandled = false;
    // A job cut short is never dropped without a word: the operator reads where it stopped.
    if (controller->state->job_streaming)
        jobStopped();
    streamEnded();
    // An abort on a lost link or a stopping board leaves nothing to start yet.
    setEnabledLook(stream_start_button, stream_ready && mach_state == MachState::IDLE);
    setEnabledLook(stream_hold_button, false);
    setEnabledLook(stream_stop_button, false);
    setEnabledLook(rewind_button, true);
    setEnabledLook(jump_button, true);
    setEnabledLook(open_button, true);
    check_restore_state();
    QTimer::singleShot(kBarsResetDelayMs, this, [this] {
        streamBar->setValue(0);
        motorBar->setValue(0);
    });
}

void StreamingWidget::jobStopped(const QString &how)
{
    if (current_line <= 0)
        return;
    LOG_INFO() << QStringLiteral("Program stopped at line %1").arg(current_line);
    m_stoppedAt = current_line;
    fileinfo_widget->gcode_stopped(current_line, how);
    // Not left to the once-a-second write: Restore must not cut again what the board already cut.
    saveRecoveryLine(current_line);
}

void StreamingWidget::handle_hardware_error(const QString &text)
{
    // Errors that arrive while this one is handled are not handled again.
    if (m_inHardwareError)
        return;
    m_inHardwareError = true;
    emit controller->hwEvents->abort();
    QCoreApplication::processEvents();
    controller->display_message(MessageTypes::ERROR);
    controller->error_log(text + QLatin1Char('\n'));
    m_inHardwareError = false;
}

void StreamingWidget::handle_error_buffer(const QString &text)
{
    controller->display_message(MessageTypes::ERROR);
    controller->error_log(text + QLatin1Char('\n'));
}

// ---- time estimate ----------------------------------------------------------------------

QString StreamingWidget::formatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Beyond any real program; keeps the conversion defined.
    seconds = std::min(seconds, 1e12);
    const auto whole = qint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString StreamingWidget::sizeText(qint64 bytes)
{
    // One decimal, halves to even, as the size is written everywhere else.
    auto oneDecimal = [](double v) {
        const double tenths = std::nearbyint(v * 10.0); // default rounding mode: to even
        return QString::number(tenths / 10.0, 'f', 1);
    };
    if (bytes < 1024)
        return QStringLiteral("%1 Bytes").arg(bytes);
    if (bytes < 1048576)
        return oneDecimal(double(bytes) / 1024.0) + QStringLiteral(" kB");
    return oneDecimal(double(bytes) / 1048576.0) + QStringLiteral(" MB");
}

void StreamingWidget::update_time_estimate(bool forced)
{
    QString text;
    if (forced || mach_state == MachState::IDLE) {
        text = formatDuration(etaTime);
    } else if (mach_state == MachState::CYCLE) {
        const double elapsed = now() - startTime;
        text = formatDuration(elapsed) + QStringLiteral(" / ")
               + (expectedTime > 0 ? formatDuration(etaTime * elapsed / expectedTime) : QStringLiteral("Calculating"));
    } else {
        return;
    }
    fileinfo_widget->etaReadout->setText(text);
}

// ---- jump, reset, restore ---------------------------------------------------------------

void StreamingWidget::saveRecoveryLine(int line)
{
    RecoveryState *record = controller->recovery_module;
    record->set_line_number(line);
    record->save_state();
    record->save_state();
}

void StreamingWidget::jump_to_line(int line)
{
    // The recovery record is left alone: it keeps the point of a job that did not end until
    // a new file is opened.
    viewer->jump_to_line(line);
    m_stoppedAt.reset();
    fileinfo_widget->clear_stopped();
    fileinfo_widget->gcode_executed(line);
    current_line = line;
}

void StreamingWidget::handle_rewind()
{
    current_line = 1;
    jump_to_line(1);
}

void StreamingWidget::check_restore_state()
{
    setEnabledLook(restore_button, controller->recovery_module->get_state().last_time != 0);
}

std::optional<int> StreamingWidget::typedLine(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    if (whole < double(INT_MIN) || whole > double(INT_MAX))
        return std::nullopt;
    return int(whole);
}

void StreamingWidget::handle_jump_to_line()
{
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QStringLiteral("Jump to Line"), QStringLiteral("Enter line number:"), 1);
    if (!accepted)
        return;
    const std::optional<int> line = typedLine(value);
    if (!line) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Line number must be an integer."));
        return;
    }
    if (*line < 1) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Line number must be positive."));
        return;
    }
    jump_to_line(*line);
}

void StreamingWidget::handle_restore()
{
    if (refuseOpen())
        return;
    const RecoveryInfo info = controller->recovery_module->get_state();
    if (info.last_time == 0) {
        MessageBox(this, QStringLiteral("Restore Error"), QStringLiteral("Unable to restore previous state."));
        return;
    }
    if (info.last_file.isEmpty()) {
        MessageBox(this, QStringLiteral("Restore Error"), QStringLiteral("Unable to restore previous state, file missing."));
        return;
    }
    if (!QFileInfo(info.last_file).isFile()) {
        MessageBox(this, QStringLiteral("Restore Error"),
                   QStringLiteral("Unable to restore previous state, file not found:\n%1").arg(info.last_file));
        return;
    }
    const int line = info.last_line > 0 ? info.last_line : 1;
    ConfirmationBox box(this, QStringLiteral("Confirm Restore"),
                        QStringLiteral("File: %1\nLine: %2\nLoad this toolpath?").arg(baseName(info.last_file)).arg(line));
    if (box.getAnswer() != QMessageBox::Yes)
        return;
    setEnabledLook(restore_button, false);
    stream_openFile(line, info.last_file);
}

// ---- start at a line --------------------------------------------------------------------

void StreamingWidget::startAtLine(int line)
{
    GcodeBlockIterator blocks(kTag);
    const qint64 found = blocks.isValid() ? blocks.findLine(line) : -1;
    bool valid = found > 0 && found < blocks.count() && blocks.seek(found) && blocks.next()
                 && blocks.record().linenum == line;
    // Where the moves before the line leave the tool, and in what motion.
    GcodeBlockRecord before{};
    if (valid)
        valid = blocks.seek(found - 1) && blocks.next();
    if (valid)
        before = blocks.record();
    // The modal state an interpreter holds after every line before this one, including the
    // lines that do not move (a work system, a feed, a coolant word of their own).
    QString why;
    const std::optional<GcodeModalState> modal = valid ? modalStateAt(kTag, line, &why) : std::nullopt;
    {
        // No spindle word before the line: the restore leaves the spindle as it is.
        const QString spindle = modal && !modal->spindleDirection
                                    ? QStringLiteral("\n\nNo spindle command comes before this line: the spindle "
                                                     "stays as it is.")
                                    : QString();
        ConfirmationBox box(this, QStringLiteral("Start Line"),
                            QStringLiteral("Current line %1 is not the start of the file.\n\n** THIS FEATURE IS "
                                           "EXPERIMENTAL**%2\n\nAre you sure you want to start at this line?")
                                .arg(line)
                                .arg(spindle));
        if (box.getAnswer() != QMessageBox::Yes)
            return;
    }
    if (!valid) {
        MessageBox(this, QStringLiteral("Invalid Line"),
                   QStringLiteral("Line %1 is not a valid start line.\nPlease select a line with a movement command.")
                       .arg(line));
        return;
    }
    if (!modal) {
        recovery_fail(line, why);
        return;
    }

    releaseRecovery();
    auto *restore = new RecoverStateController(this, controller, restoreClock ? restoreClock : &m_clock);
    recovery_controller = restore;
    connect(restore, &RecoverStateController::recover_success, this, [this, line] { recovery_success(line); });
    connect(restore, &RecoverStateController::recover_fail, this,
            [this, line](const QString &reason) { recovery_fail(line, reason); });
    // The origin block has no motion, so a start at the first move is refused by the
    // procedure with its own text.
    restore->set_target_position({before.axis[0], before.axis[1], before.axis[2], before.axis[3]});
    if (before.motionMode >= 0)
        restore->set_target_feedrate(modal->feedRate);
    if (modal->spindleDirection)
        restore->set_spindle_direction(*modal->spindleDirection);
    restore->set_spindle_speed(modal->spindleSpeed);
    restore->set_target_units(modal->units);
    restore->set_target_distance_mode(modal->distanceMode);
    restore->set_target_plane(modal->plane);
    if (before.motionMode >= 0)
        restore->set_target_motion_mode(before.motionMode);
    restore->set_target_coord(modal->coordSystem);
    if (modal->coolant)
        restore->set_target_coolant(*modal->coolant);
    if (modal->feedMode)
        restore->set_target_feed_mode(*modal->feedMode);
    if (modal->tool)
        restore->set_target_tool(*modal->tool);
    if (modal->spindleTool)
        restore->set_target_spindle_tool(*modal->spindleTool);
    if (modal->plungeFeed)
        restore->set_plunge_feedrate(*modal->plungeFeed);
    restore->start();
}

void StreamingWidget::recovery_success(int line)
{
    ConfirmationBox box(this, QStringLiteral("Ready"),
                        QStringLiteral("Machine state restored to line %1.\nStart toolpath?").arg(line));
    const bool start = box.getAnswer() == QMessageBox::Yes;
    releaseRecovery();
    if (start) {
        current_line = line;
        start_streaming();
    }
}

void StreamingWidget::recovery_fail(int line, const QString &reason)
{
    releaseRecovery();
    MessageBox(this, QStringLiteral("Restore Error"),
               QStringLiteral("Unable to restore machine state to start from line %1.\n%2").arg(line).arg(reason));
}

void StreamingWidget::releaseRecovery()
{
    if (!recovery_controller)
        return;
    RecoverStateController *restore = recovery_controller;
    recovery_controller = nullptr;
    restore->cleanup();
    disconnect(restore, nullptr, this, nullptr);
    // It may be inside its own signal now.
    restore->deleteLater();
}

// ---- M0 pauses and the landscape Open -------------------------------------------------

void StreamingWidget::update_m0_messages(const QMap<qint64, QString> &messages)
{
    m0_messages = messages;
}

void StreamingWidget::handle_m0_pause()
{
    m0_paused = true;
    setEnabledLook(stream_start_button, true);
    setEnabledLook(stream_hold_button, false);
    setEnabledLook(stream_stop_button, true);
    QString text = QStringLiteral("M0 Program Pause\n\n");
    if (m0_messages.contains(current_line))
        text += m0_messages.value(current_line) + QStringLiteral("\n\n");
    text += QStringLiteral("Click 'START' to resume the program.");
    MessageBox(this, QStringLiteral("M0 Pause"), text);
}

void StreamingWidget::open_file()
{
    if (refuseOpen())
        return;
#ifdef Q_OS_LINUX
    // The panel is touched, not clicked: the touch picker, as for every other file.
    FilePickerDialog picker(this, false, QStringLiteral("OPEN"));
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        picker.setSize(int(area.width() * 0.9), int(area.height() * 0.8));
    }
    // The picker cannot leave its root, so it is rooted where the programs are: the working
    // folder of the program is seldom above them.
    const auto [path, chosen] = picker.getFile(QStringLiteral("Open Gcode File"), QStringLiteral("Select file to open"),
                                               controller->settings->get_gcode_root());
    if (chosen)
        stream_openFile(1, path);
#else
    QFileDialog dialog(this, QStringLiteral("Open Gcode File"), QDir::currentPath());
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    _enableBlur();
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    _disableBlur();
    if (chosen)
        stream_openFile(1, dialog.selectedFiles().constFirst());
#endif
}

void StreamingWidget::shutdown()
{
    if (parserThread && parserThread->isRunning()) {
        parser->quit_parser();
        parserThread->quit();
        parserThread->wait(kParserWaitMs);
    }
}
