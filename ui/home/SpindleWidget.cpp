/*
 * Shows the spindle page that fits the reported spindle mode and sends the operator's speed,
 * direction and output commands through the gate. Board reports arrive over the event bus: the
 * mode picks a page of the stack, the others refresh read-outs, buttons and the laser dial's
 * range. In the other direction, dials and keypad end in setSpindleFrequency, and the direction
 * buttons in setSpindleDirection. Every start made here first passes a check that no program
 * streams and the machine is idle, while switching off is not held back by it. Setting a dial from
 * code also sends a speed unless its signals are blocked.
 */
#include "ui/home/SpindleWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingModes.h"
#include "core/state/HardwareState.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/Keypad.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NoWrapDialWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QStackedWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kLaserMode = int(SpindleModes::laser_pwm);

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

ResizableLabel *caption(const QString &text, const QString &name)
{
    // Made without a parent: the layout it is placed in hands it to the page, which then owns and
    // deletes it.
    auto *label = new ResizableLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(name);
    return label;
}

// A caption beside its read-out, 1 : 9.
QHBoxLayout *readout_row(QWidget *label, QWidget *value)
{
    auto *row = new QHBoxLayout;
    row->addWidget(label, 1);
    row->addWidget(value, 9);
    return row;
}

SvgButton *picture_button(const QString &picture, const QString &text, const QString &name)
{
    auto *button = new SvgButton(nullptr, resource_path(picture), text);
    button->setObjectName(name);
    return button;
}

void setup_dial(NoWrapDialWidget *dial, int max)
{
    dial->setRange(0, max);
    dial->setSingleStep(1);
    dial->setNotchesVisible(true);
    // Without wrapping, the dial cannot pass from its maximum straight to 0 or back.
    dial->setWrapping(false);
}

// Maps a reported mode to its page in the stack. Both drive modes share one page, and an unknown
// mode gives -1, which update_spindle_controls takes as a reason to leave the page as it is.
int page_of_mode(int mode)
{
    switch (mode) {
    case int(SpindleModes::ignore):
        return SpindleWidget::DISABLED;
    case int(SpindleModes::manual):
        return SpindleWidget::MANUAL;
    case int(SpindleModes::output):
        return SpindleWidget::OUTPUT;
    case int(SpindleModes::calvera):
    case int(SpindleModes::huanyang):
        return SpindleWidget::DRIVE;
    case int(SpindleModes::laser_pwm):
        return SpindleWidget::LASER;
    default:
        return -1;
    }
}

} // namespace

SpindleWidget::SpindleWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), controller(controller), comm(controller->comm), gate(controller->gate)
{
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::settings_spindle_mode, this, &SpindleWidget::update_spindle_controls);
    connect(bus, &HardwareEvents::settings_pwm_max, this, &SpindleWidget::update_pwm_max);
    connect(bus, &HardwareEvents::spindle_connected, this, &SpindleWidget::update_spindle_state);
    connect(bus, &HardwareEvents::spindle_current, this, &SpindleWidget::update_spindle_current);
    connect(bus, &HardwareEvents::spindle_torque, this, &SpindleWidget::update_torque);
    connect(bus, &HardwareEvents::spindle_target, this, &SpindleWidget::update_spindle_target);
    connect(bus, &HardwareEvents::gpio_output, this, &SpindleWidget::update_outputs);
    connect(bus, &HardwareEvents::pwm_output, this, &SpindleWidget::update_pwm_output);

    // The pages are later chosen by the constants DISABLED, MANUAL, OUTPUT, DRIVE and LASER, so
    // they must be added in the order of those values.
    spindle_widget = new QStackedWidget;
    spindle_widget->addWidget(build_notice(QStringLiteral("Spindle Disabled"),
                                           QStringLiteral("Spindle commands in toolpaths will be ignored."), true));
    spindle_widget->addWidget(build_notice(QStringLiteral("Manual Spindle"),
                                           QStringLiteral("User will be prompted to turn on and off spindle."), false));
    spindle_widget->addWidget(build_output_page());
    spindle_widget->addWidget(build_drive_page());
    spindle_widget->addWidget(build_laser_page());
    // Until a mode is reported the panel shows the page that offers no controls.
    spindle_widget->setCurrentIndex(DISABLED);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spindle_widget);

    // Gives the bar a colour and a value before the first report. It has to come after
    // build_drive_page, which creates torque_readout.
    update_torque(85);
}

ResizableLabel *SpindleWidget::title_label(const QString &text, const QString &name)
{
    auto *label = caption(text, name);
    label->setMaxFontSize(portrait() ? 32 : 18);
    return label;
}

// With `stretched` the texts and the gaps share the height in the ratio 3:3:1:3:3; otherwise the
// texts keep their natural height with a fixed gap and are centred between two equal stretches.
QWidget *SpindleWidget::build_notice(const QString &title, const QString &subtitle, bool stretched)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    if (stretched) {
        column->addStretch(3);
        column->addWidget(title_label(title, QStringLiteral("SpindleTitle")), 3);
        column->addStretch(1);
        column->addWidget(title_label(subtitle, QStringLiteral("SpindleSubtitle")), 3);
        column->addStretch(3);
    } else {
        column->addStretch(1);
        column->addWidget(title_label(title, QStringLiteral("SpindleTitle")));
        column->addSpacing(30);
        column->addWidget(title_label(subtitle, QStringLiteral("SpindleSubtitle")));
        column->addStretch(1);
    }
    return page;
}

QWidget *SpindleWidget::build_output_page()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(title_label(QStringLiteral("Output ON/OFF Spindle"), QStringLiteral("SpindleTitle")));
    column->addSpacing(30);
    column->addWidget(title_label(QStringLiteral("Spindle is controlled by OUTPUT0"), QStringLiteral("SpindleSubtitle")));
    column->addSpacing(30);
    // The icon and style set here are only the starting look; update_outputs replaces both at each
    // report of the outputs.
    onoff_button = picture_button(QStringLiteral("res/toggle_off.svg"), QStringLiteral("OUTPUT0"),
                                  QStringLiteral("ToolbarMenuButton"));
    onoff_button->setMinimumHeight(80);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(onoff_button, 3);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    connect(onoff_button, &QPushButton::clicked, this, &SpindleWidget::toggle_output);
    return page;
}

QWidget *SpindleWidget::build_drive_page()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);

    vfd_target_readout = caption(QString(), QStringLiteral("StatusReadout"));
    vfd_actual_readout = caption(QString(), QStringLiteral("StatusReadout"));
    torque_readout = new QProgressBar;
    // The style sheet in update_torque selects the bar by this name; with another name the load
    // colour would no longer apply.
    torque_readout->setObjectName(QStringLiteral("Torque"));
    torque_readout->setRange(0, 100);
    auto *readouts = new QVBoxLayout;
    readouts->addLayout(readout_row(caption(QStringLiteral("TARGET:"), QStringLiteral("StatusLabel")), vfd_target_readout), 1);
    readouts->addLayout(readout_row(caption(QStringLiteral("ACTUAL:"), QStringLiteral("StatusLabel")), vfd_actual_readout), 1);
    readouts->addLayout(readout_row(caption(QStringLiteral("TORQUE:"), QStringLiteral("StatusLabel")), torque_readout), 2);
    m_warmup = picture_button(QStringLiteral("res/heat.svg"), QString(), QStringLiteral("SpindleButton"));
    m_warmup->setToolTip(QStringLiteral("Spindle warm-up"));
    auto *top = new QHBoxLayout;
    top->addLayout(readouts, 7);
    top->addWidget(m_warmup, 1);

    m_keypad = new Keypad;
    auto *keypadColumn = new QVBoxLayout;
    keypadColumn->addStretch(2);
    keypadColumn->addWidget(caption(QStringLiteral("SET TARGET RPM:"), QStringLiteral("StatusLabel")), 1);
    keypadColumn->addWidget(m_keypad, 20);
    keypadColumn->addStretch(1);
    vfd_dial = new NoWrapDialWidget;
    setup_dial(vfd_dial, kDriveMax);
    auto *middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addLayout(keypadColumn, 20);
    middle->addStretch(1);
    middle->addWidget(vfd_dial, 20);
    middle->addStretch(1);

    m_rev = picture_button(QStringLiteral("res/spindle_counterclockwise.svg"), QStringLiteral("REV"),
                           QStringLiteral("SpindleButton"));
    m_off = picture_button(QStringLiteral("res/dangerous.svg"), QStringLiteral("OFF"), QStringLiteral("SpindleButton"));
    m_fwd = picture_button(QStringLiteral("res/spindle_clockwise.svg"), QStringLiteral("FWD"),
                           QStringLiteral("SpindleButton"));
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(20);
    bottom->addWidget(m_rev);
    bottom->addWidget(m_off);
    bottom->addWidget(m_fwd);

    column->addLayout(top, 2);
    column->addLayout(middle, 4);
    column->addSpacing(10);
    column->addLayout(bottom, 1);
    column->addSpacing(10);

    // Any change of the dial's value sends a speed, whether a finger or setValue caused it.
    connect(vfd_dial, &QDial::valueChanged, this, &SpindleWidget::updateFrequency);
    // A typed speed does not move the dial, so the two can differ; the next change of the dial
    // sends the dial's own value again.
    connect(m_keypad, &Keypad::value, this, [this](double value) {
        // Sent as typed, beyond the dial's range too, when it is a speed at all.
        if (entry_fits(this, NumberFields::kSpindleSpeed, value))
            setSpindleFrequency(value);
    });
    // The sign carries the direction: negative is reverse, zero is off, positive is forward.
    connect(m_rev, &QPushButton::clicked, this, [this] { setSpindleDirection(-1); });
    connect(m_off, &QPushButton::clicked, this, [this] { setSpindleDirection(0); });
    connect(m_fwd, &QPushButton::clicked, this, [this] { setSpindleDirection(1); });
    connect(m_warmup, &QPushButton::clicked, this, &SpindleWidget::handle_warmup);
    return page;
}

QWidget *SpindleWidget::build_laser_page()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    laser_target_readout = caption(QString(), QStringLiteral("StatusReadout"));
    column->addLayout(readout_row(caption(QStringLiteral("TARGET:"), QStringLiteral("StatusLabel")), laser_target_readout), 1);
    laser_dial = new NoWrapDialWidget;
    // A starting range only: update_pwm_max replaces the maximum with the reported one.
    setup_dial(laser_dial, 100);
    column->addWidget(laser_dial, 10);
    m_laserOff = picture_button(QStringLiteral("res/laser_off.svg"), QStringLiteral("OFF"), QStringLiteral("KeypadButton"));
    laser_on_button = picture_button(QStringLiteral("res/laser_on.svg"), QStringLiteral("ON"), QStringLiteral("KeypadButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_laserOff);
    buttons->addWidget(laser_on_button);
    column->addLayout(buttons, 2);

    connect(laser_dial, &QDial::valueChanged, this, &SpindleWidget::updatePower);
    // The laser shares the spindle's commands: off is direction 0 and on is forward, so switching
    // on passes the same start check.
    connect(m_laserOff, &QPushButton::clicked, this, [this] { setSpindleDirection(0); });
    connect(laser_on_button, &QPushButton::clicked, this, [this] { setSpindleDirection(1); });
    return page;
}

// Fades from green at no load through yellow at kTorqueThreshold to red at 100. Below the
// threshold green stays full and red rises: at half the threshold red is 127. Above it red stays
// full and green falls to 0. The threshold must lie strictly between 0 and 100, since both it and
// its distance to 100 are divisors.
QColor SpindleWidget::torque_colour(double t)
{
    double red = 255;
    double green = 255;
    if (t <= kTorqueThreshold)
        red = std::trunc((t / kTorqueThreshold) * 255);
    else
        green = std::trunc((1 - (t - kTorqueThreshold) / (100 - kTorqueThreshold)) * 255);
    // Loads below 0 or above 100 push a channel out of range, so it is held to 0..255. NaN is
    // caught first because converting it to int is undefined; a NaN load fails the comparison
    // above and ends as full red.
    auto clamp = [](double v) { return std::isnan(v) ? 0 : int(std::clamp(v, 0.0, 255.0)); };
    return QColor(clamp(red), clamp(green), 0);
}

bool SpindleWidget::laser_mode() const
{
    return spindle_mode == kLaserMode;
}

void SpindleWidget::update_spindle_controls(int mode)
{
    // Only a change of mode resets a dial: the mode comes again with every settings
    // report, and a reset sends a speed of 0, also in the middle of a job.
    const bool changed = mode != spindle_mode;
    // Stored even when the mode has no page. Returning from such a mode to the earlier one
    // therefore counts as a change and resets that page's dial.
    spindle_mode = mode;
    const int page = page_of_mode(mode);
    if (page < 0 || !changed)
        return;
    // The reset below reaches the gate only if the dial stood elsewhere: a dial already at 0 emits
    // no valueChanged, so nothing is sent.
    spindle_widget->setCurrentIndex(page);
    if (page == DRIVE)
        vfd_dial->setValue(0);
    else if (page == LASER)
        laser_dial->setValue(0);
}

void SpindleWidget::update_pwm_max(int max)
{
    // A report of the PWM range only rescales the dial: a power sent now would cut (or
    // change) a firing laser's power, mid-job too. The dial keeps its place within the
    // new range and the read-out shows what that is of it.
    const QSignalBlocker quiet(laser_dial);
    // Lowering the maximum below the dial's value pulls the value down with it: 80 of 100 becomes
    // 50 of 50, shown as 100%. A negative maximum is taken as 0. With the signals blocked
    // updatePower does not run, which is why the read-out is refreshed by hand.
    laser_dial->setMaximum(std::max(max, 0));
    showPower();
}

void SpindleWidget::update_spindle_state(bool connected)
{
    // Only remembered here: the actual speed read-out turns to or from DISCONNECTED at the next
    // speed report.
    spindle_state = connected;
}

void SpindleWidget::update_spindle_current(int speed)
{
    const int page = spindle_widget->currentIndex();
    if (page == DRIVE)
        vfd_actual_readout->setText(spindle_state ? QStringLiteral("%1 RPM").arg(speed) : QStringLiteral("DISCONNECTED"));
    else if (page == LASER)
        vfd_actual_readout->setText(QStringLiteral("%1%").arg(speed));
}

void SpindleWidget::update_spindle_target(int speed)
{
    const int page = spindle_widget->currentIndex();
    if (page == DRIVE)
        vfd_target_readout->setText(QStringLiteral("%1 RPM").arg(speed));
    else if (page == LASER)
        vfd_target_readout->setText(QStringLiteral("%1%").arg(speed));
}

void SpindleWidget::update_torque(double t)
{
    const QColor c = torque_colour(t);
    // Only red and green are filled in, as torque_colour leaves blue at 0.
    torque_readout->setStyleSheet(QStringLiteral("QProgressBar#Torque { border: 2px solid grey; border-radius: 5px; "
                                                 "text-align: center; font-size: 22px; }"
                                                 "QProgressBar#Torque::chunk { background-color: rgb(%1, %2, 0); "
                                                 "border-radius: 5px; }")
                                      .arg(c.red())
                                      .arg(c.green()));
    // The bar holds whole percentages; a load beyond its ends shows the end.
    const double shown = std::isnan(t) ? 0 : std::clamp(t, 0.0, 100.0);
    torque_readout->setValue(int(std::lround(shown)));
}

void SpindleWidget::update_outputs(const OutputFlags &states)
{
    // Kept because toggle_output sends the opposite of the last reported state of output 0.
    output_state = states;
    const bool on = states[0];
    onoff_button->setIcon(resource_path(on ? QStringLiteral("res/toggle_on.svg") : QStringLiteral("res/toggle_off.svg")));
    set_widget_style(onoff_button, on ? QStringLiteral("ToolbarButtonGreen") : QStringLiteral("ToolbarButton"));
}

void SpindleWidget::update_pwm_output(bool on)
{
    // Runs for the board's reports and also for the signal setSpindleDirection emits in laser
    // mode.
    set_widget_style(laser_on_button, on ? QStringLiteral("KeypadButtonRed") : QStringLiteral("KeypadButton"));
}

void SpindleWidget::updateFrequency()
{
    setSpindleFrequency(vfd_dial->value());
}

void SpindleWidget::showPower()
{
    const int value = laser_dial->value();
    const int max = laser_dial->maximum();
    // The conversion to double avoids integer division, which would give 0 for anything below the
    // maximum: 30 of 120 is shown as 25%. A maximum of 0 shows 0% instead of dividing by it.
    const double percent = max == 0 ? 0.0 : double(value) / max * 100.0;
    laser_target_readout->setText(QStringLiteral("%1%").arg(QString::number(percent, 'f', 0)));
}

// The percentage is for the eye only; the raw dial value is sent. At 30 of 120 the read-out says
// 25% and the gate gets 30.
void SpindleWidget::updatePower()
{
    showPower();
    setSpindleFrequency(laser_dial->value());
}

// Drive speeds and laser power take the same path, so the meaning of the number depends on the
// mode: RPM for a drive, a step of the PWM range for the laser.
void SpindleWidget::setSpindleFrequency(double value)
{
    gate->spindleFrequency(float(value));
}

// Shows the reason for a refusal itself, so a caller only has to stop when this returns false.
bool spindleStartAllowed(QWidget *parent, const HardwareState &state)
{
    QString why;
    // Asked before the state, because the board can report IDLE between the lines of a running
    // program. When both reasons apply, the operator is told of the program.
    if (state.stream_running())
        why = QStringLiteral("A program is running.");
    else if (state.mach_state != MachState::IDLE)
        why = QStringLiteral("Machine is not ready.");
    if (why.isEmpty())
        return true;
    MessageBox(parent, QStringLiteral("Error"), QStringLiteral("Error starting spindle.\n") + why);
    return false;
}

// Only one case needs the start check: output 0 being switched on while the spindle mode is
// `output`, where it would start the spindle. Other outputs, other modes and switching off pass at
// once, without a message.
bool outputSwitchAllowed(QWidget *parent, const HardwareState &state, int n, bool on)
{
    if (n != 0 || !on || state.get_value(QStringLiteral("spindle_mode")).toInt() != int(SpindleModes::output))
        return true;
    return spindleStartAllowed(parent, state);
}

bool SpindleWidget::start_allowed()
{
    return spindleStartAllowed(this, *controller->state);
}

void SpindleWidget::setSpindleDirection(int direction)
{
    // Off skips the check, so the stop command goes to the gate also during a program or when the
    // machine is not idle.
    if (direction != 0 && !start_allowed())
        return;
    if (direction > 0)
        gate->spindleForward();
    else if (direction < 0)
        gate->spindleReverse();
    else
        gate->spindleOff();
    // Laser mode announces its new state on the bus itself; update_pwm_output listens there and
    // recolours the ON button. Reverse is left out, as it has no laser meaning.
    if (laser_mode() && direction >= 0)
        emit controller->hwEvents->pwm_output(direction > 0);
}

void SpindleWidget::toggle_output()
{
    // Output 0 drives the spindle: switching it on starts it.
    if (!output_state[0] && !start_allowed())
        return;
    // output_state is not changed here; the button's look and the next toggle follow the board's
    // report in update_outputs.
    gate->setOutput(0, !output_state[0]);
}

void SpindleWidget::handle_warmup()
{
    // The warm-up page starts the spindle at once: not while a job or macro streams either.
    const HardwareState *state = controller->state;
    // The same two conditions as spindleStartAllowed, kept separate because the message names the
    // warm-up.
    if (state->mach_state != MachState::IDLE || state->stream_running()) {
        MessageBox(this, QStringLiteral("Error"), QStringLiteral("Error starting spindle warm-up.\nMachine is not ready."));
        return;
    }
    controller->display_message(MessageTypes::SPINDLE_WARMUP);
}
