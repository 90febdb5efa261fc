/*
 * Builds the operator's status group and keeps it in step with the machine. Reports arrive as
 * signals on the hardware event bus; each slot stores its value and redraws, and the position
 * slots share redraw_positions(), which works out the text from the stored machine position,
 * offsets, homing flags and units. Presses go the other way: zeroing, setting and motor resets are
 * sent through the machine gate, and homing runs in a HomingController that reports back to
 * homing_ended(). The enabling of the buttons is decided afresh at each status report from the
 * board's state and the gate, so a job that starts while the board still says IDLE also locks
 * them.
 */
#include "ui/home/StatusWidget.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/AxisMapper.h"
#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/homing/HomingController.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/FitFont.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QAbstractButton>
#include <QtMath>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>

namespace {

// Indexed by row, which is also the axis index in AxisVector and AxisFlags.
const char *const kLetters[4] = {"X", "Y", "Z", "A"};
// Indexed by motor as in MotorFlags, not by axis: Y has two motors, so Z is motor 3 but row 2.
const char *const kMotors[5] = {"X", "Y1", "Y2", "Z", "A"};
// A position read-out while no board reports.
const QString kNotLive = QStringLiteral("--");

// Three decimals; anything that rounds to zero reads "0.000", never "-0.000".
QString position_text(double value)
{
    // The rounding is done first and the sign looked at afterwards: -0.0004 becomes "-0.000" and
    // is shown as "0.000", while -0.0006 stays "-0.001".
    QString text = QString::number(value, 'f', 3);
    if (text == QLatin1String("-0.000"))
        text = QStringLiteral("0.000");
    return text;
}

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

QString units_text(bool metric)
{
    // In portrait the caption breaks before the unit, which keeps the narrow first column from
    // growing.
    if (metric)
        return portrait() ? QStringLiteral("Metric\n[mm]") : QStringLiteral("Metric [mm]");
    return portrait() ? QStringLiteral("Imperial\n[in]") : QStringLiteral("Imperial [in]");
}

ResizableLabel *centred(const QString &text, const QString &name)
{
    // Made without a parent: the layout it is added to hands it to the group, which then owns it.
    auto *label = new ResizableLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(name);
    return label;
}

ResizablePushButton *picture_button(const QString &picture, const QString &tip)
{
    auto *button = new ResizablePushButton(QIcon(resource_path(picture)), QString());
    // The button carries a picture and no text, so the tooltip is the one place where its action
    // is put in words.
    button->setToolTip(tip);
    button->setObjectName(QStringLiteral("StatusButtonWarning"));
    return button;
}

// Restyles only on a change of name: a re-polish costs a style-sheet match per widget.
void restyle(QWidget *widget, const QString &name)
{
    if (widget->objectName() != name)
        set_widget_style(widget, name);
}

} // namespace

StatusWidget::StatusWidget(QWidget *parent, ControllerModel *controller)
    : QGroupBox(QStringLiteral("Status"), parent), controller(controller)
{
    // Taken from the shared state, so that homing already known before this widget existed shows
    // without waiting for a signal.
    home_states = controller->state->axis_homed;
    error_states = controller->state->motor_errors;
    build();
    // The stored name and the caption are set together: update_units() returns early on an equal
    // name, so a first report of "metric" would never write the caption.
    current_units = QStringLiteral("metric");
    m_units->setText(units_text(true));

    HardwareEvents *bus = controller->hwEvents;
    // Each connection names this widget as receiver or context, so Qt drops it when the widget is
    // destroyed and no lambda runs on a dead object.
    connect(bus, &HardwareEvents::mach_state, this, &StatusWidget::update_state);
    // A job or a macro may start or end with no change of state: looked at again each report.
    connect(bus, &HardwareEvents::status_frame, this, [this] { update_state(last_state); });
    connect(bus, &HardwareEvents::dwell_timer, this, &StatusWidget::update_dwell);
    connect(bus, &HardwareEvents::current_units, this, &StatusWidget::update_units);
    connect(bus, &HardwareEvents::mach_pos, this, &StatusWidget::update_mach_pos);
    connect(bus, &HardwareEvents::wcs_offset, this, &StatusWidget::update_wcs_offsets);
    connect(bus, &HardwareEvents::home_state, this, &StatusWidget::update_home_state);
    connect(bus, &HardwareEvents::motor_error, this, &StatusWidget::update_motor_error);
    connect(bus, &HardwareEvents::settings_rotary_enabled, this, &StatusWidget::update_rotary_enabled);
    connect(bus, &HardwareEvents::tool_offset, this, &StatusWidget::update_tool_offset);
    connect(bus, &HardwareEvents::wcs_current, this, &StatusWidget::update_current_wcs);

    connect(m_units, &QPushButton::clicked, this, &StatusWidget::toggle_units);
    connect(m_zeroAll, &QPushButton::clicked, this, [this] { zero_axis(QStringLiteral("all")); });
    connect(m_homeAll, &QPushButton::clicked, this, [this] { home(QStringLiteral("all")); });
    for (int i = 0; i < 4; ++i) {
        // A fresh string for each turn of the loop, captured by value: each button keeps its own
        // letter after the loop has ended.
        const QString letter = QString::fromLatin1(kLetters[i]);
        connect(m_rows[i].axis, &QPushButton::clicked, this, [this, letter] { motor_reset(letter); });
        connect(m_rows[i].zero, &QPushButton::clicked, this, [this, letter] { zero_axis(letter); });
        connect(m_rows[i].set, &QPushButton::clicked, this, [this, letter] { set_axis(letter); });
        connect(m_rows[i].home, &QPushButton::clicked, this, [this, letter] { home(letter); });
    }

    // This order matters: the homing colours go on first and the disabled look then covers them.
    // The buttons stay off until update_state() finds the machine free, and set_controls_enabled()
    // brings the homing colours back at that point.
    update_home_state(home_states);
    set_controls_enabled(false);
}

StatusWidget::~StatusWidget() = default;

HomingController *StatusWidget::homingController() const
{
    // Null before the first homing and again once a run has ended, since homing_ended() clears it;
    // a finished run may still exist as a child of this widget.
    return homing_controller;
}

void StatusWidget::build()
{
    // Largest font size for the headings and the position read-outs, so that they do not outgrow
    // the rest of the grid.
    const int cap = portrait() ? 26 : 18;
    auto *grid = new QGridLayout(this);
    // Five rows of finger-sized buttons share the portrait page with the jog pad: the
    // group's own margins give way first.
    if (portrait()) {
        const QMargins margins = grid->contentsMargins();
        grid->setContentsMargins(margins.left(), 0, margins.right(), 0);
        grid->setVerticalSpacing(3);
    }
    // Column 0 has no stretch and takes just the width it needs; the work and machine columns
    // share the remainder equally.
    grid->setColumnStretch(1, 10);
    grid->setColumnStretch(2, 10);

    grid->addWidget(centred(QStringLiteral("Machine State:"), QStringLiteral("StatusLabel")), 0, 0);
    m_state = centred(QStringLiteral("-"), QStringLiteral("StatusReadout"));
    m_state->setNormalObjectName(QStringLiteral("StatusReadout"));
    // These are style-sheet names: update_state() changes the normal name with the state and turns
    // flashing on for the warning states.
    m_state->setFlashObjectNames(QStringLiteral("StatusFlashPrimary"), QStringLiteral("StatusFlashSecondary"));
    grid->addWidget(m_state, 0, 1, 1, 2);

    m_units = new ResizablePushButton;
    m_units->setObjectName(QStringLiteral("StatusButton"));
    grid->addWidget(m_units, 1, 0);
    m_zeroAll = new SvgButton(nullptr, resource_path(QStringLiteral("res/zero-all.svg")), QStringLiteral("ZERO ALL"));
    m_zeroAll->setObjectName(QStringLiteral("StatusButtonWarning"));
    grid->addWidget(m_zeroAll, 1, 1);
    m_homeAll = new SvgButton(nullptr, resource_path(QStringLiteral("res/home-all.svg")), QStringLiteral("HOME ALL"));
    m_homeAll->setObjectName(QStringLiteral("StatusButtonWarning"));
    grid->addWidget(m_homeAll, 1, 2);

    auto *axisHeading = centred(QStringLiteral("Axis"), QStringLiteral("StatusLabel"));
    m_workHeading = centred(QStringLiteral("Work Position"), QStringLiteral("StatusLabel"));
    auto *machHeading = centred(QStringLiteral("Machine Position"), QStringLiteral("StatusLabel"));
    for (ResizableLabel *heading : {axisHeading, m_workHeading, machHeading})
        heading->setMaxFontSize(cap);
    grid->addWidget(axisHeading, 2, 0);
    grid->addWidget(m_workHeading, 2, 1);
    grid->addWidget(machHeading, 2, 2);

    // Grid rows 0 to 2 hold the state, the buttons and the headings, so axis i sits in grid row 3
    // + i and A ends up in row 6.
    for (int i = 0; i < 4; ++i) {
        const QString letter = QString::fromLatin1(kLetters[i]);
        Row &row = m_rows[i];
        row.axis = new ResizablePushButton(letter);
        row.axis->setObjectName(QStringLiteral("StatusNumericReadout"));
        grid->addWidget(row.axis, 3 + i, 0);

        row.work = centred(QStringLiteral("-"), QStringLiteral("StatusNumericReadout"));
        row.work->setMaxFontSize(cap);
        row.zero = picture_button(QStringLiteral("res/zero.svg"),
                                  QStringLiteral("Zero the %1 Axis Work Position").arg(letter));
        row.set = picture_button(QStringLiteral("res/position.svg"),
                                 QStringLiteral("Set the %1 Axis Work Position").arg(letter));
        auto *work = new QHBoxLayout;
        // Stretch 3:1:1 gives the read-out about three fifths of the cell and each button one
        // fifth, as far as their minimum sizes allow.
        work->addWidget(row.work, 3);
        work->addWidget(row.zero, 1);
        work->addWidget(row.set, 1);
        grid->addLayout(work, 3 + i, 1);

        row.machine = centred(QStringLiteral("-"), QStringLiteral("StatusNumericReadout"));
        row.machine->setMaxFontSize(cap);
        row.home = picture_button(QStringLiteral("res/home.svg"), QStringLiteral("Home the %1 Axis").arg(letter));
        auto *machine = new QHBoxLayout;
        machine->addWidget(row.machine, 3);
        machine->addWidget(row.home, 1);
        grid->addLayout(machine, 3 + i, 2);
    }

    const int touch = touch_floor(ControllerModel::screen_orientation);
    // Has to come after the rows are built: findChildren() sees the buttons only once the layouts
    // have made them children of this group.
    for (QAbstractButton *button : findChildren<QAbstractButton *>())
        button->setMinimumSize(touch, touch);

    // The group's title reads as the style's small text at least (the application font
    // left it ~15 px on the portrait panel).
    const int small = small_text(ControllerModel::screen_orientation);
    // QFontInfo gives the size in pixels really used; QFont::pixelSize() would return -1 for a
    // font that was set in points.
    if (QFontInfo(font()).pixelSize() < small) {
        QFont title = font();
        title.setPixelSize(small);
        setFont(title);
    }

    // The caption, the state and the headings keep the height of the style's small text:
    // left to the rows' leftovers they read at ~12 px.
    const int line = text_line_height(this, small);
    // The object name picks out the caption and headings. The position read-outs have another name
    // and keep their own height; the state read-out is framed and gets its height separately
    // below.
    for (ResizableLabel *text : findChildren<ResizableLabel *>())
        if (text->objectName() == QLatin1String("StatusLabel"))
            text->setMinimumHeight(line);
    m_state->setMinimumHeight(line + 2 * frame_width(ControllerModel::screen_orientation));
}

// Runs on a reported state and, with last_state passed in again, on each status frame. The
// enabling is therefore settled before the early return for an unchanged state: a job that takes
// the gate while the board stays IDLE changes nothing else here.
void StatusWidget::update_state(MachState new_state)
{
    // A job or a procedure holds the machine also while the board reports IDLE between
    // its steps: the controls follow whether the machine is free, asked at every report.
    const bool free = new_state == MachState::IDLE && !controller->gate->held();
    if (free != controls_enabled)
        set_controls_enabled(free);
    // The board reports its state ten times a second: only a change is drawn.
    if (new_state == last_state)
        return;
    // A lost link leaves the last position behind: it is no longer the machine's.
    const bool live = new_state != MachState::NONE;
    // Only NONE counts as not live. Positions that come in meanwhile are still stored, so the
    // first real state draws the latest ones at once.
    if (live != positions_live) {
        positions_live = live;
        redraw_positions();
    }
    // The text first: the sheet colours a hold by its text, read when the name is applied.
    // A dwell that goes on keeps its countdown.
    if (!(new_state == MachState::DWELL && last_state == MachState::DWELL))
        m_state->setText(GetMachStateDescription(new_state));
    // Three looks: IDLE is steady and ready, the states in warning_states flash, and the others
    // are steady and busy.
    if (new_state == MachState::IDLE) {
        m_state->setFlashing(false);
        m_state->setNormalObjectName(QStringLiteral("StatusReady"));
    } else if (warning_states.contains(new_state)) {
        m_state->setFlashing(true);
    } else {
        m_state->setFlashing(false);
        m_state->setNormalObjectName(QStringLiteral("StatusBusy"));
    }
    // Written last, because the dwell test above needs the state from before this report.
    last_state = new_state;
}

void StatusWidget::update_dwell(double timer)
{
    // A timer value that arrives after the dwell has ended is dropped; otherwise it would write
    // the dwell text over the new state's. During a dwell, 2.34 adds "[2.3]" to the description.
    if (controller->state->mach_state != MachState::DWELL)
        return;
    m_state->setText(QStringLiteral("%1 [%2]")
                         .arg(GetMachStateDescription(MachState::DWELL), QString::number(round_decimals(timer, 1), 'f', 1)));
}

void StatusWidget::update_units(const QString &new_units)
{
    if (new_units == current_units)
        return;
    // A name other than "metric" is shown as imperial, the same test that redraw_positions() and
    // set_axis() apply to the units.
    m_units->setText(units_text(new_units == QLatin1String("metric")));
    current_units = new_units;
}

void StatusWidget::update_mach_pos(const AxisVector &new_pos)
{
    // Stored even while the read-outs are not live: redraw_positions() decides what may be shown.
    mach_pos = new_pos;
    redraw_positions();
}

// Draws all eight read-outs from the stored values. Its callers store their value first and then
// call it, so a change of one offset or flag also corrects the figures that depend on it.
void StatusWidget::redraw_positions()
{
    if (!positions_live) {
        for (const auto &row : m_rows) {
            row.machine->setText(kNotLive);
            row.work->setText(kNotLive);
        }
        return;
    }
    // Positions and offsets are held in millimetres, and the division happens only for display.
    const double s = controller->state->units != QLatin1String("metric") ? 25.4 : 1.0;
    for (int i = 0; i < 3; ++i) {
        m_rows[i].machine->setText(position_text(mach_pos[i] / s));
        // Work position is the machine position less the work offset, and for Z also less the tool
        // offset. With Z at -50, an offset of -80 and a tool offset of 10, work Z is -50 + 80 - 10
        // = 20, shown as "20.000", or as "0.787" in inches.
        double work = mach_pos[i] - wcs_offsets[i];
        if (i == 2)
            work -= tool_offset;
        // An axis that is not homed has no known work position and shows "?", while its machine
        // position is still given as reported.
        m_rows[i].work->setText(home_states[i] ? position_text(work / s) : QStringLiteral("?"));
    }
    // The rotary axis is in degrees in both unit modes.
    if (rotary_enabled) {
        m_rows[3].machine->setText(position_text(mach_pos[3]));
        m_rows[3].work->setText(home_states[3] ? position_text(mach_pos[3] - wcs_offsets[3]) : QStringLiteral("?"));
    } else {
        // A single dash marks an axis that is not in use, unlike the double dash of a lost link.
        m_rows[3].machine->setText(QStringLiteral("-"));
        m_rows[3].work->setText(QStringLiteral("-"));
    }
}

void StatusWidget::update_wcs_offsets(const AxisVector &offsets)
{
    wcs_offsets = offsets;
    redraw_positions();
}

void StatusWidget::update_tool_offset(double offset)
{
    tool_offset = offset;
    redraw_positions();
}

void StatusWidget::update_home_state(const AxisFlags &new_states)
{
    home_states = new_states;
    // Without the rotary the home button of A is left alone, so it keeps the disabled look from
    // set_controls_enabled().
    const int axes = rotary_enabled ? 4 : 3;
    for (int i = 0; i < axes; ++i)
        restyle(m_rows[i].home, home_states[i] ? QStringLiteral("StatusButtonOK") : QStringLiteral("StatusButtonWarning"));
    redraw_positions();
}

// Applies the enabling without comparing it with the last one, so it can also be called when just
// the rotary setting has changed. The axis letters are left out on purpose of the lists below: a
// motor reset has to be reachable while the machine is not idle.
void StatusWidget::set_controls_enabled(bool enabled)
{
    controls_enabled = enabled;
    m_units->setEnabled(enabled);
    const QString look = enabled ? QStringLiteral("StatusButtonWarning") : QStringLiteral("StatusButtonDisabled");
    QList<QWidget *> buttons{m_zeroAll, m_homeAll};
    for (int i = 0; i < 3; ++i)
        buttons << m_rows[i].zero << m_rows[i].set << m_rows[i].home;
    for (QWidget *button : buttons) {
        button->setEnabled(enabled);
        restyle(button, look);
    }
    // The A buttons need both a free machine and an enabled rotary.
    const bool rotary = enabled && rotary_enabled;
    for (QWidget *button : {static_cast<QWidget *>(m_rows[3].zero), static_cast<QWidget *>(m_rows[3].set),
                            static_cast<QWidget *>(m_rows[3].home)}) {
        button->setEnabled(rotary);
        restyle(button, rotary ? QStringLiteral("StatusButtonWarning") : QStringLiteral("StatusButtonDisabled"));
    }
    // The loops above gave the home buttons the warning look, homed or not. This puts the OK look
    // back on the homed axes, so it has to come last.
    if (enabled)
        update_home_state(home_states);
}

void StatusWidget::update_rotary_enabled(bool enabled)
{
    // Set first, because the three calls below all read it.
    rotary_enabled = enabled;
    if (!enabled) {
        error_states[4] = false;
        // The flags passed are the stored ones, so motors 0 to 3 show no change; with the rotary
        // off, the last branch there puts the A letter back to its normal look.
        update_motor_error(error_states);
    }
    // Called directly and not through update_state(), which skips the work when the overall
    // enabling is unchanged; the A buttons must follow the rotary setting even then.
    set_controls_enabled(controller->state->mach_state == MachState::IDLE && !controller->gate->held());
    redraw_positions();
}

void StatusWidget::update_motor_error(const MotorFlags &motor_errors)
{
    // Motors X, Y1, Y2, Z act on the buttons X, Y, Y, Z.
    static const int button_of[4] = {0, 1, 1, 2};
    // Works on changes: a flag that equals the stored one touches no widget, so repeated reports
    // cost no restyling.
    for (int m = 0; m < 4; ++m) {
        if (motor_errors[m] && !error_states[m]) {
            error_states[m] = true;
            restyle(m_rows[button_of[m]].axis, QStringLiteral("StatusNumericReadoutWarning"));
        } else if (!motor_errors[m] && error_states[m]) {
            error_states[m] = false;
            restyle(m_rows[button_of[m]].axis, QStringLiteral("StatusNumericReadout"));
        }
    }
    if (rotary_enabled) {
        if (motor_errors[4] && !error_states[4]) {
            error_states[4] = true;
            restyle(m_rows[3].axis, QStringLiteral("StatusNumericReadoutWarning"));
        } else if (!motor_errors[4] && error_states[4]) {
            error_states[4] = false;
            restyle(m_rows[3].axis, QStringLiteral("StatusNumericReadout"));
        }
    } else {
        error_states[4] = false;
        restyle(m_rows[3].axis, QStringLiteral("StatusNumericReadout"));
    }
    for (const Row &row : m_rows)
        row.axis->scale();

    const MachState state = controller->state->mach_state;
    // In an emergency stop or without a link the letters are still updated, but no message is
    // raised.
    if (state == MachState::ESTOP || state == MachState::NONE)
        return;
    // Looks at the reported flags and not at the changes, so an error that persists raises the
    // message again with each report that reaches this point. The list keeps the motor order X,
    // Y1, Y2, Z, A.
    if (std::any_of(motor_errors.begin(), motor_errors.end(), [](bool e) { return e; })) {
        QVariantList flags;
        for (bool e : motor_errors)
            flags << e;
        controller->display_message(MessageTypes::MOTOR_ERROR, flags);
    }
}

bool StatusWidget::gate_allows(CommandClass cls)
{
    // Said before any question is asked, in the gate's own words.
    const GateVerdict verdict = controller->gate->verdict(cls);
    // The refusal goes out as the gate's own signal, so its listeners hear of it just as they
    // would for a refusal from the gate itself.
    if (!verdict.allowed)
        emit controller->gate->refused(verdict.why);
    return verdict.allowed;
}

void StatusWidget::toggle_units()
{
    // Nothing is redrawn here: the caption follows when the current_units signal reaches
    // update_units().
    controller->state->toggle_units();
}

void StatusWidget::zero_axis(const QString &ax)
{
    // Asked before the prompt, so that the operator is not made to confirm something that would
    // then be refused.
    if (!gate_allows(CommandClass::Coordinates))
        return;
    const bool all = ax == QLatin1String("all");
    // The question depends on a setting; with it off, the press zeroes at once. An answer other
    // than Yes, such as closing the box, sends nothing.
    if (controller->settings->getBool(MachSettings::wcs_zero_prompt)) {
        const QString question =
            all ? QStringLiteral("Zero all axes?") : QStringLiteral("Zero %1 Axis?").arg(ax.toUpper());
        ConfirmationBox box(this, QStringLiteral("Zero"), question);
        if (box.getAnswer() != QMessageBox::Yes)
            return;
    }
    if (all) {
        // One command goes out for each axis, 0 to 3 for X, Y, Z and A.
        for (quint8 axis = 0; axis < 4; ++axis)
            controller->gate->manualZero(axis);
    } else {
        controller->gate->manualZero(quint8(getAxisNum(ax)));
    }
}

void StatusWidget::set_axis(const QString &axis)
{
    if (!gate_allows(CommandClass::Coordinates))
        return;
    const auto [value, ok] = NumericEntry::getNumber(
        this, QStringLiteral("Set Axis Position"), QStringLiteral("Enter New Work Coordintate for %1:").arg(axis), 0);
    // Cancelled: the value is meaningless and nothing is sent.
    if (!ok)
        return;
    const int index = getAxisNum(axis);
    // Lengths typed in inches go to the board in millimetres; A is degrees either way.
    const double scale = index < 3 && controller->state->units != QLatin1String("metric") ? 25.4 : 1.0;
    // The check sees the converted value, the one that would be sent: 2 typed for X in inches is
    // tested and sent as 2 * 25.4 = 50.8, while 90 typed for A stays 90.
    if (!entry_fits(this, NumberFields::kAny, value * scale))
        return;
    controller->gate->setAxisPosition(quint8(index), float(round_decimals(value * scale, 3)));
}

QString StatusWidget::blocking_motor(const QString &axis) const
{
    // Read from the shared state at the moment of the press, not from the error_states kept for
    // drawing.
    const MotorFlags errors = controller->state->motor_errors;
    QList<int> motors;
    if (axis == QLatin1String("all")) {
        // Homing all axes is held up by a motor in error in any hardware mode, but motor 4 counts
        // only with the rotary enabled.
        motors = {0, 1, 2, 3};
        if (rotary_enabled)
            motors << 4;
    } else if (controller->hwEvents->hardwareMode == 2) {
        // Only a QMX-2 refuses to home a single axis with its driver in error.
        if (axis == QLatin1String("X"))
            motors = {0};
        else if (axis == QLatin1String("Y"))
            motors = {1, 2};
        else if (axis == QLatin1String("Z"))
            motors = {3};
        else if (axis == QLatin1String("A"))
            motors = {4};
    }
    // The first match in motor order is named. With Y2 alone in error, homing Y returns "Y2" in
    // hardware mode 2; in another mode the list is empty, and so is the answer.
    for (int m : motors) {
        if (errors[m])
            return QString::fromLatin1(kMotors[m]);
    }
    return {};
}

// Checks the motors, clears away finished runs, then starts a new run and returns without waiting
// for it; the outcome comes through homing_ended().
void StatusWidget::home(const QString &axis)
{
    LOG_INFO() << QStringLiteral("Homing ") + axis;
    const QString motor = blocking_motor(axis);
    if (!motor.isEmpty()) {
        MessageBox(this, QStringLiteral("Homing Error"),
                   QStringLiteral("Unable to home.\nAxis %1 is in error state.").arg(motor));
        return;
    }
    // Runs that ended took their last step long ago: they go now.
    for (HomingController *old : findChildren<HomingController *>(Qt::FindDirectChildrenOnly)) {
        // The run still referred to is spared, since it may be in progress. Ended runs are no
        // longer referred to, because homing_ended() cleared the pointer.
        if (old != homing_controller)
            old->deleteLater();
    }
    auto *run = new HomingController(controller);
    // The parent gives the run an owner and lets the search above find it at a later homing.
    run->setParent(this);
    homing_controller = run;
    // Connected before start(), so that a run which fails inside that very call is still heard.
    connect(run, &HomingController::homing_success, this, [this] { homing_ended(QString(), false); });
    connect(run, &HomingController::homing_fail, this, [this](const QString &text) { homing_ended(text, true); });
    run->start(axis);
}

// Common end of both outcomes. The reference is dropped and the mode left before the message box
// is shown, so neither has to wait for the operator to close it.
void StatusWidget::homing_ended(const QString &failure, bool failed)
{
    controller->display_message(MessageTypes::HOMING, QVariantList{1});
    // The run is still inside its signal and takes one more step; it is released at the
    // next homing (a deferred delete could run inside the message box below).
    if (homing_controller)
        disconnect(homing_controller, nullptr, this, nullptr);
    homing_controller = nullptr;
    // The run has let go: the mode it entered is left. A start refused while something
    // else holds the machine entered none, and sends nothing.
    if (!controller->gate->held())
        controller->gate->sysModeExit();
    if (failed)
        MessageBox(this, QStringLiteral("Homing Error"), failure);
}

// Takes an axis letter and resets its motors by number; Y needs two resets, for motors 1 and 2.
// Other text does nothing.
void StatusWidget::motor_reset(const QString &axis)
{
    MachineGate *gate = controller->gate;
    if (axis == QLatin1String("X")) {
        gate->motorReset(0);
    } else if (axis == QLatin1String("Y")) {
        gate->motorReset(1);
        gate->motorReset(2);
    } else if (axis == QLatin1String("Z")) {
        gate->motorReset(3);
    } else if (axis == QLatin1String("A")) {
        gate->motorReset(4);
    }
}

void StatusWidget::update_current_wcs(const QString &newWcs)
{
    // An empty name gives the plain heading without brackets; "G54" gives "Work Position [G54]".
    m_workHeading->setText(newWcs.isEmpty() ? QStringLiteral("Work Position")
                                            : QStringLiteral("Work Position [%1]").arg(newWcs));
    m_workHeading->scale();
}
