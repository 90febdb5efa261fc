/*
 * Shows a compact grid of read-outs: machine and work position per axis, and optionally the
 * machine state, the rotary axis and the spindle. The constructor copies starting values from the
 * state model, connects slots to the hardware event bus and builds the rows its flags ask for.
 * From then on most slots store the reported value and call one of two redraw methods, one for all
 * positions and one for the spindle text. Positions are held unconverted and turned into display
 * units at each redraw. Read-outs left out by the flags stay null, so the slots that touch
 * optional ones test them first.
 */
#include "ui/home/StatusMini.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/NumberFormat.h"
#include "core/settings/Settings.h"
#include "core/settings/MachSettings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/WidgetStyle.h"

#include <QGridLayout>

namespace {
// These are widget object names that the style sheet selects on, so changing a read-out's look
// means giving it another of these names through set_widget_style.
const QString kLabel = QStringLiteral("StatusMiniLabel");
const QString kReadout = QStringLiteral("StatusMiniReadout");
const QString kNumeric = QStringLiteral("StatusMiniNumericReadout");
const QString kWarning = QStringLiteral("StatusMiniNumericReadoutWarning");
const QString kError = QStringLiteral("StatusError");
// The home page's position read-outs in landscape: readable at arm's length.
constexpr int kMaxFont = 18;
// On the portrait panel the run page's share left rows of ~20 px and numbers of ~10 px:
// a row keeps room for text read from a step away.
constexpr int kPortraitRowMin = 26;

ResizableLabel *label(const QString &text, const QString &name)
{
    // Created without a parent: adding the label to a layout installed on the widget gives it one,
    // and with it an owner.
    auto *l = new ResizableLabel(text);
    l->setAlignment(Qt::AlignCenter);
    l->setObjectName(name);
    return l;
}

// A read-out alone in a one-cell grid whose column stretches.
QGridLayout *cell(QWidget *w)
{
    // The layout has no parent until the caller passes it to addLayout, which takes ownership and
    // reparents the read-out inside it.
    auto *g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    g->addWidget(w, 0, 0);
    g->setColumnStretch(0, 10);
    return g;
}
} // namespace

QString StatusMini::position_text(double value)
{
    // Rounding comes first, so a tiny negative value can turn into a negative zero: -0.0004
    // becomes "-0.000" and is shown as "0.000", while -0.0006 becomes "-0.001" and keeps its sign.
    // Testing the text rather than the number catches exactly the values that round to zero.
    QString text = QString::number(value, 'f', 3);
    if (text == QLatin1String("-0.000"))
        text = QStringLiteral("0.000");
    return text;
}

StatusMini::StatusMini(QWidget *parent, ControllerModel *controller, bool state_, bool wcs_, bool rotary_,
                       bool spindle_, int width_)
    : QWidget(parent)
    , show_state(state_)
    , show_wcs(wcs_)
    , show_rotary(rotary_)
    , show_spindle(spindle_)
    , readout_width(width_)
    , m_controller(controller)
{
    // The connections below deliver only later signals, so the current values are read here first.
    // The machine state is not among them: its read-out shows "-" until the first mach_state
    // signal.
    HardwareState *st = controller->state;
    home_states = st->axis_homed;
    mach_pos = st->mach_pos;
    const QVariantList offsets = st->get_value(QStringLiteral("wcs_offsets")).toList();
    // Bounded by both the array and the list, so a missing or short list leaves the remaining
    // offsets at their initial values.
    for (int i = 0; i < 4 && i < offsets.size(); ++i)
        wcs_offsets[i] = offsets[i].toDouble();
    tool_offset = st->get_value(QStringLiteral("tool_offset")).toDouble();
    rotary_enabled = controller->settings->getBool(MachSettings::rotary_enable);
    const QVariant mode = st->get_value(QStringLiteral("spindle_mode"));
    // An unreported mode must not fall through as 0, which means a manual spindle; 255 makes the
    // label read "Disabled".
    spindle_mode = mode.isValid() ? mode.toInt() : 255;
    spindle_current = st->spindle_current;

    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::mach_state, this, &StatusMini::update_state);
    connect(bus, &HardwareEvents::dwell_timer, this, &StatusMini::update_dwell);
    connect(bus, &HardwareEvents::mach_pos, this, &StatusMini::update_mach_pos);
    connect(bus, &HardwareEvents::wcs_offset, this, &StatusMini::update_wcs_offsets);
    connect(bus, &HardwareEvents::motor_error, this, &StatusMini::update_motor_error);
    connect(bus, &HardwareEvents::settings_rotary_enabled, this, &StatusMini::update_rotary_enabled);
    connect(bus, &HardwareEvents::settings_spindle_mode, this, &StatusMini::update_spindle_mode);
    connect(bus, &HardwareEvents::spindle_current, this, &StatusMini::update_spindle_current);
    connect(bus, &HardwareEvents::spindle_onoff, this, &StatusMini::update_spindle_onoff);
    connect(bus, &HardwareEvents::tool_offset, this, &StatusMini::update_tool_offset);
    // The state model re-emits the homed flags itself (e-stop, motor error) in this thread.
    connect(bus, &HardwareEvents::home_state, this, &StatusMini::update_home_state);
    connect(bus, &HardwareEvents::wcs_current, this, &StatusMini::update_current_wcs);

    // Each read-out's font fills its box: the layout's default margins and spacing left the
    // boxes on the run page a dozen pixels high, with text too small to read from a step away.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    // Without work positions the machine column moves left into column 1, and the grid has two
    // columns instead of three.
    const int machCol = show_wcs ? 2 : 1;
    const int columns = show_wcs ? 3 : 2;
    grid->setColumnStretch(1, 10);
    if (show_wcs)
        grid->setColumnStretch(2, 10);
    int row = 0;
    if (show_state) {
        grid->addWidget(label(QStringLiteral("Machine State:"), kLabel), row, 0);
        stateReadout = label(QStringLiteral("-"), kReadout);
        grid->addWidget(stateReadout, row, 1, 1, 2);
        ++row;
    }
    grid->addWidget(label(QStringLiteral("Axis"), kLabel), row, 0);
    if (show_wcs) {
        wcsHeading = label(QStringLiteral("Work Position"), kLabel);
        grid->addWidget(wcsHeading, row, 1);
    }
    grid->addWidget(label(QStringLiteral("Machine Position"), kLabel), row, machCol);
    ++row;
    static const char *const letters[] = {"X", "Y", "Z", "A"};
    for (int axis = 0; axis < 4; ++axis) {
        // Leaves the fourth label and read-outs unset, which is why later code tests them before
        // use.
        if (axis == 3 && !show_rotary)
            break;
        axisLabels[axis] = label(QString::fromLatin1(letters[axis]), kNumeric);
        grid->addWidget(axisLabels[axis], row, 0);
        if (show_wcs) {
            wcsReadouts[axis] = label(QStringLiteral("-"), kNumeric);
            grid->addLayout(cell(wcsReadouts[axis]), row, 1);
        }
        machReadouts[axis] = label(QStringLiteral("-"), kNumeric);
        grid->addLayout(cell(machReadouts[axis]), row, machCol);
        ++row;
    }
    if (show_spindle) {
        // Beside its caption where there is a position column to share, as the machine state.
        spindleReadout = label(QStringLiteral("-"), kReadout);
        // With only two columns the caption and the read-out each take a full-width row of their
        // own. Both branches advance the row counter, which the stretch loop below relies on.
        if (columns == 3) {
            grid->addWidget(label(QStringLiteral("Spindle"), kLabel), row, 0);
            grid->addWidget(spindleReadout, row++, 1, 1, 2);
        } else {
            grid->addWidget(label(QStringLiteral("Spindle"), kLabel), row++, 0, 1, columns);
            grid->addWidget(spindleReadout, row++, 0, 1, columns);
        }
    }
    for (int r = 0; r < row; ++r)
        grid->setRowStretch(r, 1);
    // Captions and read-outs at one size: a caption alone in a tall box would outgrow the numbers.
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    // Finds the labels already placed in the grid, so a read-out added after this loop would miss
    // the font limit and the portrait minimum height.
    for (ResizableLabel *l : findChildren<ResizableLabel *>()) {
        l->setMaxFontSize(kMaxFont);
        if (portrait)
            l->setMinimumHeight(kPortraitRowMin);
    }

    // The first redraw has to wait until the rows exist, since it writes to the X, Y and Z machine
    // read-outs without a null test.
    update_mach_pos(mach_pos);
    update_spindle_label();
}

void StatusMini::update_state(MachState new_state)
{
    // A lost link leaves the last position behind: it is no longer the machine's.
    const bool live = new_state != MachState::NONE;
    // Redraws only when the link's status flips. A NONE report that follows another NONE does not
    // blank the positions, so the values drawn at construction survive until a real state has been
    // seen and then lost.
    if (live != positions_live && (live || last_state != MachState::NONE)) {
        positions_live = live;
        redraw_positions();
    }
    // The state is remembered even without a state read-out, because the link test above depends
    // on it.
    if (!stateReadout) {
        last_state = new_state;
        return;
    }
    const bool error = new_state == MachState::ESTOP || new_state == MachState::SPINDLE_ERROR ||
                       new_state == MachState::MOTOR_ERROR || new_state == MachState::OFFLINE;
    const QString &name = error ? kError : kReadout;
    // A repeated dwell report leaves the text alone; otherwise it would wipe the remaining time
    // that update_dwell has appended.
    if (!(new_state == MachState::DWELL && last_state == MachState::DWELL))
        stateReadout->setText(GetMachStateDescription(new_state));
    // Reports come ten times a second; a re-polish only when the look changes. The sheet
    // colours a hold by its text, which it reads only when polishing.
    const bool holdChanged = (new_state == MachState::HOLD) != (last_state == MachState::HOLD);
    // Must follow setText, since polishing picks the hold colour from the text already in place.
    if (stateReadout->objectName() != name || holdChanged)
        set_widget_style(stateReadout, name);
    // Stored last: the link, dwell and hold tests above all compare against the previous state.
    last_state = new_state;
}

void StatusMini::update_dwell(double timer)
{
    // Checks the state model rather than last_state, so a late timer value cannot overwrite the
    // text of another state.
    if (!stateReadout || m_controller->state->mach_state != MachState::DWELL)
        return;
    // The time is shown with one decimal after the state's description, for example a suffix of
    // "[2.5]".
    stateReadout->setText(QStringLiteral("%1 [%2]").arg(GetMachStateDescription(MachState::DWELL),
                                                        QString::number(round_decimals(timer, 1), 'f', 1)));
}

void StatusMini::update_mach_pos(const AxisVector &new_pos)
{
    mach_pos = new_pos;
    redraw_positions();
}

void StatusMini::redraw_positions()
{
    // Positions are in millimetres, and any unit other than "metric" is shown in inches: 50.8 /
    // 25.4 gives "2.000".
    const double s = m_controller->state->units == QLatin1String("metric") ? 1.0 : 25.4;
    const QString unknown = QStringLiteral("?");
    const QString off = QStringLiteral("-");
    // Three placeholders are kept apart: "--" for no live link, "?" for a work position on an axis
    // that is not homed, and "-" for a rotary axis that is switched off.
    if (!positions_live) {
        const QString notLive = QStringLiteral("--");
        for (ResizableLabel *readout : machReadouts)
            if (readout)
                readout->setText(notLive);
        for (ResizableLabel *readout : wcsReadouts)
            if (readout)
                readout->setText(notLive);
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        machReadouts[axis]->setText(position_text(mach_pos[axis] / s));
        if (!show_wcs)
            continue;
        // Work position is machine position less the work offset, and on Z also less the tool
        // offset. With Z at -20, an offset of -50 and a tool offset of 10, the result is -20 + 50
        // - 10 = 20. The subtraction is done before the unit conversion, as all three values share
        // the same unit.
        double work = mach_pos[axis] - wcs_offsets[axis];
        if (axis == 2)
            work -= tool_offset;
        // Only the work position is hidden on an unhomed axis; the machine position beside it
        // still shows the reported number.
        wcsReadouts[axis]->setText(home_states[axis] ? position_text(work / s) : unknown);
    }
    if (!machReadouts[3])
        return;
    // The rotary value is not divided by the unit factor, so it reads the same in metric and
    // inches.
    machReadouts[3]->setText(rotary_enabled ? position_text(mach_pos[3]) : off);
    if (show_wcs) {
        if (!rotary_enabled)
            wcsReadouts[3]->setText(off);
        else
            wcsReadouts[3]->setText(home_states[3] ? position_text(mach_pos[3] - wcs_offsets[3]) : unknown);
    }
}

void StatusMini::update_wcs_offsets(const AxisVector &offsets)
{
    wcs_offsets = offsets;
    redraw_positions();
}

void StatusMini::mark_letter(int axis, bool error)
{
    // The label must exist: X, Y and Z always do, and the caller tests for A before passing 3.
    set_widget_style(axisLabels[axis], error ? kWarning : kNumeric);
}

void StatusMini::update_motor_error(const MotorFlags &motor_errors)
{
    // Motors X, Y1, Y2, Z act on the letters X, Y, Y, Z.
    static const int letterOf[] = {0, 1, 1, 2};
    // Acts only where a flag differs from the stored one, so repeated identical reports do not
    // restyle the letters.
    for (int motor = 0; motor < 4; ++motor) {
        if (motor_errors[motor] && !error_states[motor]) {
            error_states[motor] = true;
            mark_letter(letterOf[motor], true);
        } else if (!motor_errors[motor] && error_states[motor]) {
            error_states[motor] = false;
            mark_letter(letterOf[motor], false);
        }
    }
    if (axisLabels[3]) {
        if (rotary_enabled) {
            if (motor_errors[4] && !error_states[4]) {
                error_states[4] = true;
                mark_letter(3, true);
            } else if (!motor_errors[4] && error_states[4]) {
                error_states[4] = false;
                mark_letter(3, false);
            }
        } else {
            // With the rotary axis off its motor flag is ignored and forgotten. If the error is
            // still reported once the axis is enabled again, it counts as new and marks the
            // letter.
            error_states[4] = false;
            mark_letter(3, false);
        }
    }
    for (ResizableLabel *letter : axisLabels)
        if (letter)
            letter->scale();
}

void StatusMini::update_rotary_enabled(bool enabled)
{
    rotary_enabled = enabled;
    if (!enabled) {
        error_states[4] = false;
        // Passing the stored flags back in changes nothing for the first four motors, as each
        // equals itself. The call serves to reach the rotary branch, which resets the A letter;
        // rotary_enabled must already be false for that.
        update_motor_error(error_states);
    }
    redraw_positions();
}

void StatusMini::update_spindle_mode(int mode)
{
    spindle_mode = mode;
    update_spindle_label();
}

void StatusMini::update_spindle_current(int rpm)
{
    spindle_current = rpm;
    update_spindle_label();
}

void StatusMini::update_spindle_onoff(bool on)
{
    spindle_onoff = on;
    update_spindle_label();
}

void StatusMini::update_tool_offset(double offset)
{
    tool_offset = offset;
    redraw_positions();
}

void StatusMini::update_home_state(const AxisFlags &homed)
{
    home_states = homed;
    redraw_positions();
}

void StatusMini::update_current_wcs(const QString &newWcs)
{
    // The heading exists only when work positions are shown.
    if (!wcsHeading)
        return;
    wcsHeading->setText(newWcs.isEmpty() ? QStringLiteral("Work Position")
                                         : QStringLiteral("Work Position [%1]").arg(newWcs));
}

void StatusMini::update_spindle_label()
{
    if (!spindleReadout)
        return;
    const QString onoff = spindle_onoff ? QStringLiteral("ON") : QStringLiteral("OFF");
    QString text;
    // Modes 2 and 4 share one text and are the only ones that show the speed, for example "VFD ON
    // 12000 RPM". The speed is stored in every mode, so it is at hand when the mode changes to one
    // of these.
    switch (spindle_mode) {
    case 255:
        text = QStringLiteral("Disabled");
        break;
    case 0:
        text = QStringLiteral("Manual: ") + onoff;
        break;
    case 1:
        text = QStringLiteral("OUTPUT0: ") + onoff;
        break;
    case 2:
    case 4:
        text = QStringLiteral("VFD %1 %2 RPM").arg(onoff).arg(spindle_current);
        break;
    case 3:
        text = QStringLiteral("PWM ") + onoff;
        break;
    default:
        text = QStringLiteral("Unknown");
        break;
    }
    spindleReadout->setText(text);
}
