/*
 * Shows a job's progress in a form of labels and a bar, fed by the controller's event bus and the
 * G-code sender. Line reports reach gcode_executed(), which moves the bar, publishes the fraction
 * done as file_progress and writes the current line. total_lines is the shared total behind the
 * line texts and, kept from going below zero, the bar's length. Machine states can open a spindle
 * prompt, whose closing releases the gate, and tool changes go on to the routing object.
 */
#include "ui/job/FileInfoWidget.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "ui/job/ElidedLabel.h"
#include "ui/job/ToolChangeRouting.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizableLabel.h"

#include <QFormLayout>
#include <QFrame>
#include <QProgressBar>
#include <QTimer>
#include <cmath>

namespace {
constexpr int kResetAfterAbortMs = 1000;

QString line_of(int n, int total)
{
    return QStringLiteral("%1 / %2").arg(n).arg(total);
}
} // namespace

FileInfoWidget::FileInfoWidget(QWidget *parent, ControllerModel *controller, bool isPortrait, const Clock *clock)
    : QWidget(parent)
    , m_controller(controller)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Label and field are created without a parent; addRow() gives them to this widget, which then
    // owns them.
    auto row = [&](const QString &caption, QWidget *field) {
        auto *label = new ResizableLabel(caption);
        label->setObjectName(QStringLiteral("StreamingLabel"));
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        form->addRow(label, field);
    };
    auto text_field = [](ResizableLabel *label) {
        label->setObjectName(QStringLiteral("StreamingLabel"));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    };
    // Assigned before styling because text_field() returns the base type, while the member has to
    // stay an ElidedLabel.
    filenameLabel = new ElidedLabel(isPortrait ? QStringLiteral("Select FILES from the toolbar to get started")
                                               : QStringLiteral("Select FILES from the sidebar to get started"));
    text_field(filenameLabel);
    fileInfoLabel = text_field(new ResizableLabel);
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("StreamingProgress"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    currentLineLabel = text_field(new ResizableLabel);
    linesSentLabel = text_field(new ResizableLabel);
    etaReadout = text_field(new ResizableLabel);
    speedReadout = text_field(new ResizableLabel);
    row(QStringLiteral("File:"), filenameLabel);
    row(QStringLiteral("Info:"), fileInfoLabel);
    row(QStringLiteral("Progress:"), progressBar);
    row(QStringLiteral("Current Line:"), currentLineLabel);
    row(QStringLiteral("Lines Sent:"), linesSentLabel);
    row(QStringLiteral("Elapsed/ETA:"), etaReadout);
    row(QStringLiteral("Current/Target:"), speedReadout);

    routing = new ToolChangeRouting(this, controller, clock);
    show_message = [this](const QString &title, const QString &text) { MessageBox(this, title, text); };
    // Goes through the member at each call instead of copying it, so replacing show_message later
    // redirects the routing's messages too.
    routing->show_message = [this](const QString &title, const QString &text) { show_message(title, text); };

    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::current_line, this, [this](int line) {
        // A macro's lines, also those reported after it ended, are not the file's.
        const HardwareState *state = m_controller->state;
        if (!state || (!state->macro_running && !state->macro_lines))
            gcode_executed(line);
    });
    connect(bus, &HardwareEvents::mach_state, this, &FileInfoWidget::monitor_state);
    connect(bus, &HardwareEvents::current_speeds, this, &FileInfoWidget::handle_speed);
    connect(bus, &HardwareEvents::toolchange_request, this, &FileInfoWidget::handle_toolchange_request);
    connect(bus, &HardwareEvents::abort, this, &FileInfoWidget::handle_abort);
    if (controller->gcodeSender)
        connect(controller->gcodeSender, &GcodeSender::gcode_sent, this, &FileInfoWidget::gcode_sent);
    connect(bus, &HardwareEvents::file_name, this, &FileInfoWidget::handle_filename);
    connect(bus, &HardwareEvents::file_info, this, &FileInfoWidget::handle_file_info);
    connect(bus, &HardwareEvents::file_total_lines, this, &FileInfoWidget::handle_total_lines);
}

void FileInfoWidget::setLabel(ResizableLabel *label, const QString &text)
{
    label->setText(text);
    label->scale();
}

void FileInfoWidget::emitProgress(double fraction)
{
    emit m_controller->hwEvents->file_progress(fraction);
}

void FileInfoWidget::gcode_executed(int line)
{
    // A repeated report of the same line ends here, so it neither publishes progress again nor
    // redraws the label.
    if (line == last_executed)
        return;
    last_executed = line;
    progressBar->setValue(line);
    // An empty file has a bar of no length: it reads as no progress.
    const int maximum = progressBar->maximum();
    emitProgress(maximum > 0 ? round_decimals(double(line) / maximum, 2) : 0.0);
    setLabel(currentLineLabel, (m_stopped ? m_stoppedWord : QString()) + line_of(line, total_lines));
}

// The word is set before gcode_executed() runs, so the label it writes already carries it, as in
// "Stopped at 120 / 400".
void FileInfoWidget::gcode_stopped(int line, const QString &how)
{
    m_stopped = true;
    m_stoppedWord = how.isEmpty() ? QStringLiteral("Stopped at ") : how;
    gcode_executed(line);
    // The same line as the last one shown is not drawn again there.
    setLabel(currentLineLabel, m_stoppedWord + line_of(line, total_lines));
}

void FileInfoWidget::gcode_sent(int count)
{
    // A count of 0 also comes from reset_stats() after an abort, and that must not take the stop
    // word away.
    if (count > 0)
        m_stopped = false;
    setLabel(linesSentLabel, line_of(count, total_lines));
}

// The speeds are divided by 25.4 unless the units are "metric", then rounded to a whole number and
// shown with one decimal: 1000 reads 1000.0 in metric and 39.0 in inches (39.37 before rounding).
void FileInfoWidget::handle_speed(const DoublePair &speeds)
{
    const bool metric = m_controller->state->units == QLatin1String("metric");
    const double scale = metric ? 1.0 : 25.4;
    auto whole = [scale](double v) { return QString::number(std::nearbyint(v / scale), 'f', 1); };
    setLabel(speedReadout, QStringLiteral("%1 / %2 %3")
                               .arg(whole(speeds[0]), whole(speeds[1]),
                                    metric ? QStringLiteral("[mm/min]") : QStringLiteral("[in/min]")));
}

void FileInfoWidget::handle_filename(const QString &text)
{
    filenameLabel->setText(text);
}

void FileInfoWidget::handle_file_info(const QString &text)
{
    setLabel(fileInfoLabel, text);
}

void FileInfoWidget::handle_total_lines(int lines)
{
    total_lines = lines;
    progressBar->setMaximum(std::max(0, lines));
}

void FileInfoWidget::handle_abort()
{
    // Lines reported during the delay still move the bar, and the reset then clears it. With this
    // widget as the context, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(kResetAfterAbortMs, this, &FileInfoWidget::reset_stats);
}

// Clears the bar, the published fraction and the sent count, but leaves the current line label, so
// the place where the job stopped stays readable.
void FileInfoWidget::reset_stats()
{
    progressBar->setValue(0);
    emitProgress(0.0);
    gcode_sent(0);
}

// The flag goes up before the box opens: the box is modal but events still arrive, and a repeated
// spindle state would otherwise open a second one. The gate is released after the box returns, so
// not before the operator has answered.
void FileInfoWidget::spindlePrompt(const QString &text)
{
    user_spindle_change = true;
    LOG_INFO() << "Spindle prompt: " << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    show_message(QStringLiteral("Spindle Change"), text);
    m_controller->gate->spindleRelease();
}

// The flag is shared by both prompts and cleared by any other state. While the board repeats a
// spindle state the operator is asked once, and the next prompt needs a different state in
// between.
void FileInfoWidget::monitor_state(MachState state)
{
    switch (state) {
    case MachState::SPINDLE_USER_ON:
        if (!user_spindle_change)
            spindlePrompt(QStringLiteral("Turn On Spindle\nSelect OK to Continue"));
        break;
    case MachState::SPINDLE_USER_OFF:
        if (!user_spindle_change)
            spindlePrompt(QStringLiteral("Turn Off Spindle\nSelect OK to Continue"));
        break;
    default:
        user_spindle_change = false;
        break;
    }
}

void FileInfoWidget::handle_toolchange_request()
{
    routing->handle_toolchange_request();
}
