/*
 * Builds the tabbed tool panel and runs measurements and tool changes from its buttons. A click
 * handler checks the machine, asks the operator, checks again because the dialog let events run,
 * then connects to a controller's outcome signals and starts it. The outcome slots send what is
 * left through the run's own hold, leave the system mode and, for a tool change, update the stored
 * tool numbers and let go of the controller. For manual changes and automatic loads, next_tool in
 * HardwareState carries the requested number from the click to the success slot. Offset resets
 * belong to no run and go through the MachineGate instead. Signals from HardwareState and
 * HardwareEvents keep the read-outs current.
 */
#include "ui/home/ToolWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/WidgetStyle.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {

// A picture that keeps its shape inside whatever space it is given.
class FittedPicture : public QWidget {
public:
    // The path is handed straight to the SVG renderer. The expanding policy with a tiny minimum
    // lets the picture take spare room and be the first to shrink when the pane is short.
    FittedPicture(const QString &path, QWidget *parent = nullptr) : QWidget(parent), m_renderer(path)
    {
        setMinimumSize(10, 10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A picture that could not be loaded leaves the area blank; there is no default size to
        // scale from.
        if (!m_renderer.isValid())
            return;
        QSizeF size = m_renderer.defaultSize();
        // Scales to the largest size that fits, then centres it. A 200 x 100 picture in a 100 x
        // 100 widget becomes 100 x 50 and is drawn from y = 25.
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        QPainter painter(this);
        m_renderer.render(&painter, target);
    }

private:
    QSvgRenderer m_renderer;
};

// Tall enough for a label's text to be read at arm's length.
constexpr int kReadableRowPx = 30;

// Created without a parent: the page whose layout takes the label in becomes its owner. A maxFont
// of 0 or less leaves the label's own font limit alone, which the manual change caption uses.
ResizableLabel *label(const QString &text, const QString &name, int maxFont)
{
    auto *l = new ResizableLabel(text);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    if (maxFont > 0)
        l->setMaxFontSize(maxFont);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return l;
}

ResizablePushButton *button(const QString &text, const QString &name, int maxFont)
{
    auto *b = new ResizablePushButton(text);
    b->setObjectName(name);
    b->setMaxFontSize(maxFont);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The pictures beside them give up room first: a button stays a finger high.
    b->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
    return b;
}

// An icon has no text to give it a size, so the touch minimum is set in both directions here,
// while button() sets the height alone.
ResizablePushButton *pictureButton(const QString &picture, const QString &name)
{
    auto *b = new ResizablePushButton(QIcon(resource_path(picture)), QString());
    b->setObjectName(name);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setMinimumSize(touch_floor(ControllerModel::screen_orientation), touch_floor(ControllerModel::screen_orientation));
    return b;
}

// A stored value that does not convert to a number reads as 0, so callers cannot tell it from a
// real offset of 0.
double storedNumber(HardwareState *state, const QString &key)
{
    return state->get_value(key).toDouble();
}

} // namespace

ToolWidget::ToolWidget(QWidget *parent, ControllerModel *controller, bool portraitOrientation)
    : QWidget(parent), controller(controller), comm(controller->comm), gate(controller->gate), hwEvents(controller->hwEvents),
      state(controller->state), settings(controller->settings), m_maxFont(portraitOrientation ? 28 : 16)
{
    connect(hwEvents, &HardwareEvents::tool_num, this, &ToolWidget::update_toolnum);
    connect(hwEvents, &HardwareEvents::tool_offset, this, &ToolWidget::update_tool_offset);
    connect(hwEvents, &HardwareEvents::spindle_offset, this, &ToolWidget::update_spindle_offset);
    // What the program sent is the value at once: the board may never report it.
    connect(state, &HardwareState::value_changed, this, [this](const QString &key, const QVariant &value) {
        // The two offsets arrive as the new value itself. tool_unknown is a flag, so the stored
        // tool number is fetched again and toolText decides what to show. A change of current_tool
        // is not handled here: code that stores it calls set_current_tool afterwards.
        if (key == QLatin1String("spindle_offset"))
            update_spindle_offset(value.toDouble());
        else if (key == QLatin1String("tool_offset"))
            update_tool_offset(value.toDouble());
        else if (key == QLatin1String("tool_unknown"))
            update_toolnum(state->get_value(QStringLiteral("current_tool")).toInt());
    });
    connect(hwEvents, &HardwareEvents::current_units, this, &ToolWidget::update_units);
    connect(hwEvents, &HardwareEvents::settings_toolset_enabled, this, &ToolWidget::handle_toolset_enabled);

    auto *layout = new QVBoxLayout(this);
    layout->addSpacing(20);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("HomeTabs"));
    layout->addWidget(tabs);
    tabs->addTab(buildToolsetPage(), QStringLiteral("Tool Setter"));
    tabs->addTab(buildChangePage(), QStringLiteral("Tool Change"));

    // The starting values must follow both build calls, because these methods write to the stack
    // and the read-outs through pointers that the build methods fill in.
    handle_toolset_enabled(settings->get_parameter(MachSettings::toolset_enable).toBool());
    update_spindle_offset(storedNumber(state, QStringLiteral("spindle_offset")));
    set_current_tool(state->get_value(QStringLiteral("current_tool")).toInt());

    toolTable = new ToolTableWidget(this, portraitOrientation);
    tabs->addTab(toolTable, QStringLiteral("Tool Table"));
    // The two connections form a loop through hwEvents: an edit made in this table is announced to
    // all listeners, this table included, and a change announced from elsewhere reaches the table
    // by the same signal.
    connect(toolTable, &ToolTableWidget::table_updated, hwEvents, &HardwareEvents::tool_table_changed);
    connect(hwEvents, &HardwareEvents::tool_table_changed, toolTable, &ToolTableWidget::table_changed);

    set_enable(true);
}

ToolWidget::~ToolWidget() = default;

// The order in which the pages enter the stack matters: the disabled page is index 0 and the
// working page index 1, which is what handle_toolset_enabled selects by number.
QWidget *ToolWidget::buildToolsetPage()
{
    toolsetStack = new QStackedWidget;

    auto *off = new QWidget;
    auto *offLayout = new QVBoxLayout(off);
    offLayout->addStretch();
    offLayout->addWidget(new FittedPicture(resource_path(QStringLiteral("res/toolset_disabled.svg"))));
    offLayout->addSpacing(40);
    auto *offRow = new QHBoxLayout;
    offRow->addStretch();
    offRow->addWidget(label(QStringLiteral("Tool Setter Disabled"), QStringLiteral("AccessoryTitle"), m_maxFont));
    offRow->addStretch();
    offLayout->addLayout(offRow);
    offLayout->addStretch();
    toolsetStack->addWidget(off);

    auto *on = new QWidget;
    auto *onLayout = new QVBoxLayout(on);
    auto *row = new QHBoxLayout;
    const QString statusName = QStringLiteral("AccessoryStatusLabel");
    const QString buttonName = QStringLiteral("JogButton");

    auto *spindle = new QVBoxLayout;
    spindle->addWidget(label(QStringLiteral("Spindle Length Offset:"), statusName, m_maxFont), 1);
    spindle->addWidget(new FittedPicture(resource_path(QStringLiteral("res/spindle_length.svg"))), 10);
    spindleOffsetReadout = label(QStringLiteral("0.0"), statusName, m_maxFont);
    spindleOffsetReadout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    spindle->addWidget(spindleOffsetReadout, 1);
    spindleMeasureButton = button(QStringLiteral("MEASURE"), buttonName, m_maxFont);
    spindleResetButton = button(QStringLiteral("RESET"), buttonName, m_maxFont);
    helpButton = button(QStringLiteral("HELP"), buttonName, m_maxFont);
    spindle->addWidget(spindleMeasureButton, 1);
    spindle->addWidget(spindleResetButton, 1);
    spindle->addWidget(helpButton, 1);

    auto *tool = new QVBoxLayout;
    tool->addWidget(label(QStringLiteral("Tool Length Offset:"), statusName, m_maxFont), 1);
    tool->addWidget(new FittedPicture(resource_path(QStringLiteral("res/tool_length.svg"))), 10);
    toolOffsetReadout = label(QStringLiteral("0.0"), statusName, m_maxFont);
    toolOffsetReadout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    tool->addWidget(toolOffsetReadout, 1);
    toolMeasureButton = button(QStringLiteral("MEASURE"), buttonName, m_maxFont);
    toolResetButton = button(QStringLiteral("RESET"), buttonName, m_maxFont);
    tool->addWidget(toolMeasureButton, 1);
    tool->addWidget(toolResetButton, 1);
    // Stands in for the HELP button, which only the spindle column has. Both columns then add up
    // to 15 stretch units (1 + 10 + 1 + 1 + 1 + 1), so pictures, read-outs and buttons line up
    // across them.
    tool->addStretch(1);

    // The names and read-outs take their height from the picture's share otherwise, which
    // leaves a tall portrait pane with text too small to read.
    for (QWidget *w : {static_cast<QWidget *>(spindle->itemAt(0)->widget()), static_cast<QWidget *>(spindleOffsetReadout),
                       static_cast<QWidget *>(tool->itemAt(0)->widget()), static_cast<QWidget *>(toolOffsetReadout)})
        w->setMinimumHeight(kReadableRowPx);
    row->addStretch(1);
    row->addLayout(spindle, 4);
    row->addStretch(1);
    row->addLayout(tool, 4);
    row->addStretch(1);
    onLayout->addStretch(1);
    onLayout->addLayout(row, 12);
    onLayout->addStretch(1);
    toolsetStack->addWidget(on);

    connect(spindleMeasureButton, &QPushButton::clicked, this, &ToolWidget::handle_set_reference);
    connect(spindleResetButton, &QPushButton::clicked, this, &ToolWidget::handle_reset_reference);
    connect(helpButton, &QPushButton::clicked, this, &ToolWidget::handle_spindle_help);
    connect(toolMeasureButton, &QPushButton::clicked, this, &ToolWidget::handle_offset_measure);
    connect(toolResetButton, &QPushButton::clicked, this, &ToolWidget::handle_offset_reset);
    return toolsetStack;
}

// Of the captions, only the one over the load button is kept in a member, because update_toolnum
// switches its text between LOAD and SWAP.
QWidget *ToolWidget::buildChangePage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(10);
    const QString statusName = QStringLiteral("AccessoryStatusLabel");

    auto *current = new QHBoxLayout;
    current->addWidget(label(QStringLiteral("Current Tool:"), statusName, m_maxFont), 2);
    currentToolReadout = label(QString(), statusName, m_maxFont);
    currentToolReadout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    current->addWidget(currentToolReadout, 5);
    overrideButton = button(QStringLiteral("OVERRIDE"), QStringLiteral("JogButton"), m_maxFont);
    overrideButton->setMinimumHeight(40);
    current->addWidget(overrideButton, 3);
    layout->addLayout(current, 1);

    changeTabs = new QTabWidget;
    changeTabs->setObjectName(QStringLiteral("HomeTabs"));
    auto *manual = new QWidget;
    auto *manualLayout = new QVBoxLayout(manual);
    manualLayout->addStretch(1);
    auto *pictureRow = new QHBoxLayout;
    manualButton = pictureButton(QStringLiteral("res/manual_tool_change.png"), QStringLiteral("JogButtonOrigin"));
    pictureRow->addStretch(1);
    pictureRow->addWidget(manualButton, 1);
    pictureRow->addStretch(1);
    manualLayout->addLayout(pictureRow, 2);
    auto *captionRow = new QHBoxLayout;
    captionRow->addStretch(1);
    captionRow->addWidget(label(QStringLiteral("Manual Tool Change"), statusName, 0), 2);
    captionRow->addStretch(1);
    manualLayout->addLayout(captionRow, 1);
    manualLayout->addStretch(1);
    changeTabs->addTab(manual, QStringLiteral("Manual"));

    auto *atc = new QWidget;
    auto *atcLayout = new QVBoxLayout(atc);
    auto *group = new QGroupBox(QStringLiteral("ATC"));
    auto *groupLayout = new QVBoxLayout(group);
    auto *columns = new QHBoxLayout;
    auto *unload = new QVBoxLayout;
    unload->addWidget(label(QStringLiteral("UNLOAD"), QStringLiteral("JogText"), m_maxFont), 1);
    unloadButton = pictureButton(QStringLiteral("res/tool_unload.svg"), QStringLiteral("JogButton"));
    unload->addWidget(unloadButton, 2);
    auto *load = new QVBoxLayout;
    loadLabel = label(QStringLiteral("LOAD"), QStringLiteral("JogText"), m_maxFont);
    load->addWidget(loadLabel, 1);
    loadButton = pictureButton(QStringLiteral("res/tool_load.svg"), QStringLiteral("JogButton"));
    load->addWidget(loadButton, 2);
    columns->addLayout(unload);
    columns->addLayout(load);
    groupLayout->addLayout(columns);
    groupLayout->addStretch();
    atcLayout->addWidget(group);
    changeTabs->addTab(atc, QStringLiteral("ATC"));
    layout->addWidget(changeTabs, 20);
    layout->addStretch();

    connect(overrideButton, &QPushButton::clicked, this, &ToolWidget::handle_override);
    connect(manualButton, &QPushButton::clicked, this, &ToolWidget::manual_toolchange);
    connect(unloadButton, &QPushButton::clicked, this, &ToolWidget::atc_unload);
    connect(loadButton, &QPushButton::clicked, this, &ToolWidget::atc_load);
    return page;
}

void ToolWidget::message(const QString &title, const QString &text)
{
    MessageBox(this, title, text);
}

// The style name changes together with the enabled state so that the manual button also looks
// disabled. The other buttons are not touched; their handlers check the machine when clicked.
void ToolWidget::set_enable(bool enable)
{
    enabled = enable;
    manualButton->setEnabled(enable);
    set_widget_style(manualButton, enable ? QStringLiteral("JogButtonOrigin") : QStringLiteral("JogButtonOriginDisabled"));
}

// Takes millimetres and converts for display only; any unit name other than "metric" shows inches.
// 25.4 gives "25.4 mm" or "1.0 in".
QString ToolWidget::offsetText(double mm) const
{
    const bool metric = state->units == QLatin1String("metric");
    // Rounds to three decimals, then drops trailing zeros but keeps one digit after the point:
    // 12.5 becomes "12.500" and ends as "12.5", while 3 ends as "3.0".
    const double value = std::round((metric ? mm : mm / 25.4) * 1000.0) / 1000.0;
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
        text.chop(1);
    // A tiny negative value such as -0.0001 rounds to zero but can keep its sign, so the sign is
    // removed here.
    if (text == QLatin1String("-0.0"))
        text = QStringLiteral("0.0");
    return text + (metric ? QStringLiteral(" mm") : QStringLiteral(" in"));
}

void ToolWidget::update_spindle_offset(double value)
{
    spindleOffsetReadout->setText(offsetText(value));
}

void ToolWidget::update_tool_offset(double value)
{
    toolOffsetReadout->setText(offsetText(value));
}

// The argument is ignored: offsetText reads state->units, which must already hold the new unit
// when this runs. The stored millimetre values are formatted afresh instead of converting the
// shown text, so rounding does not build up over repeated switches.
void ToolWidget::update_units(const QString &)
{
    update_spindle_offset(storedNumber(state, QStringLiteral("spindle_offset")));
    update_tool_offset(storedNumber(state, QStringLiteral("tool_offset")));
}

// The unknown flag wins over the number, so a stored tool 5 is shown as "Tool unknown" while the
// flag is set.
QString ToolWidget::toolText(int number) const
{
    if (state->spindle_tool_unknown())
        return QStringLiteral("Tool unknown");
    return number == 0 ? QStringLiteral("No tool loaded") : QStringLiteral("T%1").arg(number);
}

// The caption goes by the number alone: with a tool on the books, a load has to put that one away
// first, hence SWAP.
void ToolWidget::update_toolnum(int number)
{
    currentToolReadout->setText(toolText(number));
    if (loadLabel)
        loadLabel->setText(number == 0 ? QStringLiteral("LOAD") : QStringLiteral("SWAP"));
}

// Shows and announces a number but does not store it; callers write current_tool first, so
// listeners that look it up find the same value. The emitted signal also comes back to
// update_toolnum, which is how the LOAD or SWAP caption follows.
void ToolWidget::set_current_tool(int number)
{
    currentToolReadout->setText(toolText(number));
    emit hwEvents->tool_num(number);
    currentToolReadout->scale();
}

// The argument selects the wording of the message and has no effect on the decision.
bool ToolWidget::spindleKnown(bool unloading)
{
    if (!state->spindle_tool_unknown())
        return true;
    message(QStringLiteral("Error"), (unloading ? QStringLiteral("Cannot unload tool.\n") : QStringLiteral("Cannot load tool.\n"))
                                         + RapidChangeAtcController::unknownSpindleText());
    return false;
}

void ToolWidget::handle_toolset_enabled(bool on)
{
    toolsetStack->setCurrentIndex(on ? 1 : 0);
}

// Drops the fraction toward zero, so 3.9 becomes 3. The check comes before the cast because
// converting NaN, infinity or a value beyond int's range to int is undefined in C++. Zero passes,
// which handle_override needs for an empty spindle.
std::optional<int> ToolWidget::toolNumber(double value)
{
    if (!std::isfinite(value) || std::trunc(value) < double(std::numeric_limits<int>::min())
        || std::trunc(value) > double(std::numeric_limits<int>::max())) {
        message(QStringLiteral("Error"), QStringLiteral("Invalid tool number. Tool number must be between 1 and 255"));
        return std::nullopt;
    }
    return int(std::trunc(value));
}

// Homing is asked first so that the operator gets the more useful message. A missing toolset
// controller is reported as busy, the same as one that is already running.
bool ToolWidget::measurementAllowed()
{
    if (!hwEvents->is_machine_homed()) {
        message(QStringLiteral("Error"), QStringLiteral("Home machine before using tool setter."));
        return false;
    }
    ToolsetController *routine = controller->toolset_controller;
    if (!state->mach_isready() || state->stream_running() || !routine || routine->running()) {
        message(QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot execute tool setter measurement."));
        return false;
    }
    return true;
}

// Starts a measurement of the bare spindle. Unlike a tool length measurement it asks for
// confirmation first, because its result replaces the reference on which tool lengths are based
// and sets a new work Z position.
void ToolWidget::handle_set_reference()
{
    if (!measurementAllowed())
        return;
    ConfirmationBox confirm(this, QStringLiteral("Confirm New Reference"),
                            QStringLiteral("Are you sure you want to change the spindle reference?\n\n"
                                           "Tool offset will be reset.\n\n"
                                           "Ensure there is no tool in the spindle.\n\nContinue?"));
    if (confirm.getAnswer() != QMessageBox::Yes)
        return;
    message(QStringLiteral("Warning"), QStringLiteral("Click OK when clear of machine to begin tool setter measurement."));
    // The machine may have changed while the boxes were open.
    if (!state->mach_isready() || state->stream_running() || controller->toolset_controller->running())
        return;
    // The measurement holds the machine, not this panel: whatever ends it lets go of it.
    ToolsetController *routine = controller->toolset_controller;
    // The same controller serves both kinds of measurement; the slots connected here are what make
    // its reading a spindle reference and not a tool length. They are connected before start() so
    // that a refusal raised during the start is heard as well.
    connect(routine, &ToolsetController::toolset_msg, this, &ToolWidget::handle_spindle_offset_message);
    connect(routine, &ToolsetController::toolset_success, this, &ToolWidget::handle_spindle_offset_success);
    connect(routine, &ToolsetController::toolset_fail, this, &ToolWidget::handle_spindle_offset_fail);
    routine->start();
}

// Progress texts are accepted and dropped; the panel reacts to the outcome signals alone.
void ToolWidget::handle_spindle_offset_message(const QString &) {}
void ToolWidget::handle_toolset_msg(const QString &) {}

// Turns the reading into a new spindle reference. The position is sent first, then the offset, and
// the mode is left last, since the commands go through the hold. Without a hold nothing is sent
// and the old reference stays.
void ToolWidget::handle_spindle_offset_success(double value)
{
    const double old = storedNumber(state, QStringLiteral("spindle_offset"));
    const QVariantList wcs = state->get_value(QStringLiteral("wcs_offsets")).toList();
    // A list with fewer than three entries counts as a work offset of 0 on Z.
    const double wcsZ = wcs.size() > 2 ? wcs[2].toDouble() : 0.0;
    // The new offset is the negated reading, so this is machine Z minus work offset plus old
    // offset minus new offset. With machine Z -20, work offset -50, old offset 10 and a reading of
    // -60, the new offset is 60 and Z is set to -20 + 50 + 10 - 60 = -20. handle_reset_reference
    // uses the same sum with a new offset of 0.
    const double z = state->mach_pos[2] - wcsZ + old + value;
    // Sent through the measurement's own hold, before it lets go.
    if (GatedCommands *hold = measurementHold()) {
        hold->setAxisPosition(2, float(z));
        hold->setSpindleOffset(float(-value));
        hold->sysModeExit();
    }
}

void ToolWidget::handle_spindle_offset_fail(const QString &text)
{
    // A measurement refused at its start entered no mode.
    if (GatedCommands *hold = measurementHold())
        hold->sysModeExit();
    // Shown after the mode has been left, because the box waits for the operator and would
    // otherwise keep the machine in that mode until it is closed.
    message(QStringLiteral("Error"), text);
}

// Null when there is no controller or the controller has no hold to offer. Callers test for it and
// then send nothing, so the result of a run that has lost its hold is dropped.
GatedCommands *ToolWidget::measurementHold() const
{
    ToolsetController *routine = controller->toolset_controller;
    return routine ? routine->runHold() : nullptr;
}

bool ToolWidget::resetAllowed()
{
    // Mid-job a new work Z or tool length would shift every later move: only a free
    // machine, and the gate's own words when not.
    const GateVerdict verdict = gate->verdict(CommandClass::Coordinates);
    // A refusal is announced through the gate's own signal with the gate's reason; no box is
    // opened from here.
    if (!verdict.allowed)
        emit gate->refused(verdict.why);
    return verdict.allowed;
}

bool ToolWidget::confirmReset(const QString &what, double shift)
{
    if (shift == 0)
        return true;
    ConfirmationBox confirm(this, QStringLiteral("Confirm Reset"),
                            QStringLiteral("Reset the %1 to 0?\n\nThe work Z origin moves by %2.\n\nContinue?")
                                .arg(what, controller->unit_format(std::abs(shift))));
    // The machine may have changed while the question was open.
    return confirm.getAnswer() == QMessageBox::Yes && resetAllowed();
}

// Clears the spindle reference while adjusting work Z for the offset that goes away. The gate is
// used directly because no run is active whose hold could carry the commands.
void ToolWidget::handle_reset_reference()
{
    if (!resetAllowed())
        return;
    const double offset = storedNumber(state, QStringLiteral("spindle_offset"));
    if (!confirmReset(QStringLiteral("spindle length offset"), offset))
        return;
    const QVariantList wcs = state->get_value(QStringLiteral("wcs_offsets")).toList();
    const double wcsZ = wcs.size() > 2 ? wcs[2].toDouble() : 0.0;
    // With machine Z -20, work offset -50 and a spindle offset of 10, Z is set to -20 + 50 + 10 =
    // 40.
    const double z = state->mach_pos[2] - wcsZ + offset;
    // The two commands belong together: if the gate turns down the position, the offset is left as
    // it was, so that the two do not end up out of step.
    if (gate->setAxisPosition(2, float(z)))
        gate->setSpindleOffset(0.0f);
}

void ToolWidget::handle_spindle_help()
{
    message(QStringLiteral("Info"),
            QStringLiteral("The spindle reference is the offset from the Z-axis home to the bottom of the spindle.\n\n"
                           "This value is used to calculate tool length offset when using the tool setter.\n\n"
                           "Remove all tools and collets and click MEASURE to use the tool setter to automatically "
                           "measure this value.\n\n"
                           "You only need to measure when you first set up your spindle.\n\n"
                           "Remember to re-measure if the spindle changes position in the holder or the tool setter "
                           "changes position."));
}

void ToolWidget::handle_offset_measure()
{
    if (!measurementAllowed())
        return;
    message(QStringLiteral("Warning"), QStringLiteral("Click OK when clear of machine to begin tool setter measurement."));
    // The warning box let events run, so the state checked above may be stale. This second check
    // gives up silently, as in handle_set_reference.
    if (!state->mach_isready() || state->stream_running() || controller->toolset_controller->running())
        return;
    ToolsetController *routine = controller->toolset_controller;
    connect(routine, &ToolsetController::toolset_msg, this, &ToolWidget::handle_toolset_msg);
    connect(routine, &ToolsetController::toolset_success, this, &ToolWidget::set_offset_success);
    connect(routine, &ToolsetController::toolset_fail, this, &ToolWidget::handle_toolset_fail);
    routine->start();
}

// The reference was sent as the negated reading of the bare spindle, so adding a new reading
// leaves the length beyond the spindle: a reference of 60 and a reading of -60 give 0. With a
// reading of -42.1234567 the sum is 17.8765433, rounded to five decimals as 17.87654.
void ToolWidget::set_offset_success(double value)
{
    const double offset = std::round((storedNumber(state, QStringLiteral("spindle_offset")) + value) * 1e5) / 1e5;
    if (GatedCommands *hold = measurementHold()) {
        hold->setToolOffset(float(offset));
        hold->sysModeExit();
    }
}

void ToolWidget::handle_toolset_fail()
{
    if (GatedCommands *hold = measurementHold())
        hold->sysModeExit();
}

// Sends the tool offset alone, without an axis position. The stored offset is passed as the shift,
// so an offset that is already 0 is reset without a question.
void ToolWidget::handle_offset_reset()
{
    if (!resetAllowed())
        return;
    if (!confirmReset(QStringLiteral("tool length offset"), storedNumber(state, QStringLiteral("tool_offset"))))
        return;
    gate->setToolOffset(0.0f);
}

// Corrects the books without starting a tool change, for when the operator knows better than the
// stored number. It asks for neither homing nor an idle machine.
void ToolWidget::handle_override()
{
    const auto [value, accepted] = NumericEntry::getNumber(
        this, QStringLiteral("Tool"), QStringLiteral("Enter the tool number currently in the spindle.\nEnter 0 for no tool."));
    if (!accepted)
        return;
    const std::optional<int> number = toolNumber(value);
    if (!number)
        return;
    state->set_value(QStringLiteral("current_tool"), *number);
    set_current_tool(*number);
}

// A change started from the panel moves the machine at once: only a homed machine that is
// idle and runs no job or macro (a job's own changes come from its routing, not from here).
bool ToolWidget::toolChangeAllowed()
{
    // Homing is checked at this first stage only; the second check, after the warning box, repeats
    // just the busy test through machineFreeForChange.
    if (!hwEvents->is_machine_homed()) {
        message(QStringLiteral("Error"), QStringLiteral("Home machine before tool changes."));
        return false;
    }
    return machineFreeForChange();
}

bool ToolWidget::machineFreeForChange()
{
    if (state->mach_isready() && !state->stream_running())
        return true;
    message(QStringLiteral("Error"), QStringLiteral("Machine is busy, cannot execute tool change."));
    return false;
}

// Checks the machine, asks for a number, stores it as next_tool, warns, checks again and then
// starts the controller. manual_success later reads next_tool to learn which tool went in, so it
// has to be stored before the start.
void ToolWidget::manual_toolchange()
{
    if (!toolChangeAllowed())
        return;
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QStringLiteral("Tool"), QStringLiteral("Enter the tool number being loaded:"));
    if (!accepted)
        return;
    // The range is checked on the typed value, before it becomes a whole number.
    if (!std::isfinite(value) || std::trunc(value) < 1 || std::trunc(value) > 255) {
        message(QStringLiteral("Error"), QStringLiteral("Invalid tool number. Tool number must be between 1 and 255"));
        return;
    }
    // The fraction is dropped: 255.7 counts as 255, while 0.9 was refused above because it becomes
    // 0.
    const int number = int(std::trunc(value));
    if (number == state->get_value(QStringLiteral("current_tool")).toInt()) {
        message(QStringLiteral("Error"), QStringLiteral("Tool %1 is already loaded.").arg(number));
        return;
    }
    // The pointer is a QPointer and turns null by itself once the controller is deleted. A
    // controller still present is either running, in which case the click does nothing, or has
    // ended and makes way for the new one.
    if (manual_controller && !manual_controller->ended())
        return; // a change is already under way
    if (manual_controller)
        manual_controller->deleteLater(); // ended without an outcome (an abort)
    manual_controller = nullptr;
    // Kept so that backing out after the warning box puts the old value back and leaves no request
    // behind for a change that never started.
    const QVariant before = state->get_value(QStringLiteral("next_tool"));
    state->set_value(QStringLiteral("next_tool"), number);
    message(QStringLiteral("Warning"),
            QStringLiteral("WARNING: Machine will move rapidly during tool change.\nClick OK when clear of machine."));
    // The machine may have changed while the boxes were open.
    if (!machineFreeForChange()) {
        state->set_value(QStringLiteral("next_tool"), before);
        return;
    }
    manual_controller = new ManualToolchangeController(this, controller, m_clock);
    // Connected before start() so that a refusal during the start also reaches manual_failure.
    connect(manual_controller, &ManualToolchangeController::change_success, this, &ToolWidget::manual_success);
    connect(manual_controller, &ManualToolchangeController::change_fail, this, &ToolWidget::manual_failure);
    manual_controller->start();
}

// Common ending of the failed changes. The order matters: the books are settled first, then the
// last commands go out through the hold, then the change is released, and the message comes last.
// The hold comes from the run, so it must not be used once release() has been called.
void ToolWidget::bookFailure(const QString &text, GatedCommands *hold, bool ran, const std::function<void()> &release)
{
    state->set_value(QStringLiteral("next_tool"), 0);
    // What the spindle holds was booked by the change's ending; one refused at its start
    // moved nothing and leaves the books as they were.
    set_current_tool(state->get_value(QStringLiteral("current_tool")).toInt());
    // Through the change's own hold; a change refused at its start sent nothing.
    if (hold) {
        // After a run that moved, the active tool length may no longer match what is in the
        // spindle, so it is cleared. A change refused at its start leaves the length alone.
        if (ran)
            hold->setToolOffset(0.0f);
        hold->sysModeExit();
    }
    release();
    // The change has let go before the message's nested loop.
    message(QStringLiteral("Error"), text);
}

// The hold is fetched before anything else and the controller is let go last, because the hold is
// obtained from it. Both current_tool and next_tool are settled before the mode is left.
void ToolWidget::manual_success()
{
    GatedCommands *hold = manual_controller ? manual_controller->runHold() : nullptr;
    const int next = state->get_value(QStringLiteral("next_tool")).toInt();
    // Ending with no tool in the spindle clears the tool length; for any other tool this method
    // sends no offset.
    if (hold && next == 0)
        hold->setToolOffset(0.0f);
    state->set_value(QStringLiteral("current_tool"), next);
    state->set_value(QStringLiteral("next_tool"), 0);
    set_current_tool(next);
    if (hold)
        hold->sysModeExit();
    if (manual_controller)
        manual_controller->deleteLater();
    manual_controller = nullptr;
}

void ToolWidget::manual_failure(const QString &text)
{
    // The member is cleared before the message box opens. A new change started while the box is
    // open gets the member to itself, and this ending keeps working on its own local pointer.
    QPointer<ManualToolchangeController> run = manual_controller;
    manual_controller = nullptr;
    // Read before the release resets the controller. The unknown flag is set ahead of bookFailure
    // so that the read-out it refreshes already says "Tool unknown".
    const bool ran = run && run->started();
    // Whatever the operator did at the spindle before the change failed is not known.
    if (ran)
        state->set_spindle_tool_unknown();
    bookFailure(text, run ? run->runHold() : nullptr, ran, [run] {
        if (run) {
            run->reset();
            run->deleteLater();
        }
    });
}

// Accepts an empty slot. Deletion is deferred because this is reached from slots of the
// controller's own signals, where deleting it at once would destroy an object whose code is still
// running. The slot is a reference, so the caller's pointer is cleared too.
void ToolWidget::releaseAtc(QPointer<RapidChangeAtcController> &slot)
{
    if (slot) {
        slot->cleanup();
        slot->deleteLater();
    }
    slot = nullptr;
}

// Needs a known tool, since the number tells the run which tool it is putting away. next_tool is
// not set beforehand: the success slot always books an empty spindle.
void ToolWidget::atc_unload()
{
    if (!toolChangeAllowed() || !spindleKnown(true))
        return;
    const int current = state->get_value(QStringLiteral("current_tool")).toInt();
    if (current == 0) {
        message(QStringLiteral("Error"), QStringLiteral("Cannot unload tool.\nNo tool currently loaded."));
        return;
    }
    // One automatic change at a time, whether load or unload; a second click is ignored without a
    // message.
    if (unload_controller || load_controller)
        return;
    message(QStringLiteral("Warning"),
            QStringLiteral("WARNING: Machine will move rapidly during tool unload.\nClick OK when clear of machine."));
    if (!machineFreeForChange())
        return;
    unload_controller = new RapidChangeAtcController(controller, this, m_clock);
    unload_controller->set_return_to_location(false);
    connect(unload_controller, &RapidChangeAtcController::change_success, this, &ToolWidget::atc_unload_success);
    connect(unload_controller, &RapidChangeAtcController::change_fail, this, &ToolWidget::atc_unload_failure);
    unload_controller->start(RapidChangeAtcAction::UNLOAD, current);
}

// The offset is cleared and the mode left while the controller still exists; releasing it comes
// last because the hold is obtained from it.
void ToolWidget::atc_unload_success()
{
    if (GatedCommands *hold = unload_controller ? unload_controller->machineHold() : nullptr) {
        hold->setToolOffset(0.0f);
        hold->sysModeExit();
    }
    state->set_value(QStringLiteral("current_tool"), 0);
    state->set_value(QStringLiteral("next_tool"), 0);
    set_current_tool(0);
    releaseAtc(unload_controller);
}

void ToolWidget::atc_unload_failure(const QString &text)
{
    QPointer<RapidChangeAtcController> run = unload_controller;
    unload_controller = nullptr;
    // The lambda owns a copy of the pointer, and mutable lets releaseAtc clear that copy. The
    // member was already emptied above, so a later run stored there is not touched.
    bookFailure(text, run ? run->machineHold() : nullptr, run && run->ran(),
                [this, run]() mutable { releaseAtc(run); });
}

void ToolWidget::atc_load()
{
    if (!toolChangeAllowed() || !spindleKnown(false))
        return;
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QStringLiteral("Tool"), QStringLiteral("Enter the tool number to load."));
    if (!accepted)
        return;
    const std::optional<int> number = toolNumber(value);
    if (!number)
        return;
    // Tested after the number entry because that dialog lets events run, and another change could
    // have started meanwhile.
    if (unload_controller || load_controller)
        return;
    // Remembered so that a machine found busy after the warning box gets its earlier next_tool
    // back.
    const QVariant before = state->get_value(QStringLiteral("next_tool"));
    state->set_value(QStringLiteral("next_tool"), *number);
    message(QStringLiteral("Warning"),
            QStringLiteral("WARNING: Machine will move rapidly during tool load.\nClick OK when clear of machine."));
    if (!machineFreeForChange()) {
        state->set_value(QStringLiteral("next_tool"), before);
        return;
    }
    load_controller = new RapidChangeAtcController(controller, this, m_clock);
    load_controller->set_return_to_location(false);
    connect(load_controller, &RapidChangeAtcController::change_success, this, &ToolWidget::atc_load_success);
    connect(load_controller, &RapidChangeAtcController::change_fail, this, &ToolWidget::atc_load_failure);
    load_controller->start(RapidChangeAtcAction::LOAD, *number);
}

// Takes the loaded number from next_tool, where atc_load put it, so it must be read before that
// entry is cleared. No tool offset is sent from here; the hold serves only to leave the mode.
void ToolWidget::atc_load_success()
{
    const int next = state->get_value(QStringLiteral("next_tool")).toInt();
    state->set_value(QStringLiteral("current_tool"), next);
    state->set_value(QStringLiteral("next_tool"), 0);
    set_current_tool(next);
    if (GatedCommands *hold = load_controller ? load_controller->machineHold() : nullptr)
        hold->sysModeExit();
    releaseAtc(load_controller);
}

// Follows atc_unload_failure: the run moves to a local pointer first, so the load slot is already
// free while the message box is open.
void ToolWidget::atc_load_failure(const QString &text)
{
    QPointer<RapidChangeAtcController> run = load_controller;
    load_controller = nullptr;
    bookFailure(text, run ? run->machineHold() : nullptr, run && run->ran(),
                [this, run]() mutable { releaseAtc(run); });
}
