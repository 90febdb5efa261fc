/*
 * Builds the spindle settings page and carries values between the operator, the store and the
 * board. Button texts and the ticked mode follow the board's reports, which arrive as
 * HardwareEvents signals. A click runs a setter that sends a numbered setting through the gate,
 * stores the value and emits setting_sent, but does not write the new value on the page itself.
 * The numeric entries share one path: ask gets and checks a number, then store_and_send passes it
 * on.
 */
#include "ui/settings/Settings_Spindle.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "ui/kit/EntryCheck.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableRadioButton.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Read only while the page is being constructed, so the font cap and the arrangement stay as they
// were chosen then, even if the orientation value changes later.
bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

} // namespace

Settings_Spindle::Settings_Spindle(QWidget *parent, ControllerModel *controller)
    : QWidget(parent), m_controller(controller)
{
    // The slots write to value buttons that are created further down, so nothing before that point
    // may emit these signals directly.
    HardwareEvents *bus = controller->hwEvents;
    connect(bus, &HardwareEvents::settings_spindle_mode, this, &Settings_Spindle::update_spindle_mode);
    connect(bus, &HardwareEvents::settings_spindle_delay, this, &Settings_Spindle::update_spindle_delay);
    connect(bus, &HardwareEvents::settings_pwm_freq, this, &Settings_Spindle::update_pwm_freq);
    connect(bus, &HardwareEvents::settings_pwm_max, this, &Settings_Spindle::update_pwm_max);

    const int cap = portrait() ? 26 : 18;
    const QString name = QStringLiteral("Settings");
    // Adds the button and its mode to two lists in the same step. update_spindle_mode pairs them
    // by index, so a button added to one list alone would shift every later match.
    auto radio = [&](const QString &text, SpindleModes mode) {
        auto *button = new ResizableRadioButton(text);
        button->setObjectName(name);
        button->setMaxFontSize(cap);
        button->setMinimumHeight(50);
        mode_buttons << button;
        button_modes << mode;
        // Qt emits clicked for a user's click and not for setChecked, so a board report that ticks
        // a button does not send the mode back. The mode is captured by value because this lambda
        // outlives the constructor.
        connect(button, &ResizableRadioButton::clicked, this, [this, mode] { set_spindle_mode(mode); });
        return button;
    };
    // The text stays "?" until the board first reports the value, so an unknown setting is not
    // mistaken for a real one.
    auto valueButton = [&] {
        auto *button = new ResizablePushButton(QStringLiteral("?"));
        button->setObjectName(name);
        button->setMaxFontSize(cap);
        button->setMinimumHeight(60);
        return button;
    };

    auto *spindle = new QGroupBox(QStringLiteral("Spindle"));
    spindle->setObjectName(name);
    auto *modes = new QVBoxLayout(spindle);
    modes->addWidget(radio(QStringLiteral("None (ignore spindle commands in gcode)"), SpindleModes::ignore));
    modes->addWidget(radio(QStringLiteral("Manual (user on/off with prompt)"), SpindleModes::manual));
    modes->addWidget(radio(QStringLiteral("On/Off (Output 0)"), SpindleModes::output));
    auto *delayRow = new QHBoxLayout;
    auto *delayLabel = new ResizableLabel(QStringLiteral("Delay:"));
    delayLabel->setObjectName(name);
    delayLabel->setMaxFontSize(cap);
    delay_button = valueButton();
    delayRow->addWidget(delayLabel, 1);
    delayRow->addWidget(delay_button, 3);
    modes->addLayout(delayRow);
    modes->addWidget(radio(QStringLiteral("Calvera VFD (RS-485)"), SpindleModes::calvera));
    modes->addWidget(radio(QStringLiteral("Huanyang VFD (RS-485)"), SpindleModes::huanyang));
    modes->addWidget(radio(QStringLiteral("PWM (Laser/Spindle)"), SpindleModes::laser_pwm));
    // The fixed vertical policy keeps the group at the height its rows ask for; spare height goes
    // to the stretches around it.
    spindle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *pwm = new QGroupBox(QStringLiteral("PWM (Laser/Spindle)"));
    pwm->setObjectName(name);
    auto *form = new QFormLayout(pwm);
    form->setVerticalSpacing(20);
    frequency_button = valueButton();
    max_button = valueButton();
    // Both rows get the same label and button sizes, so the two value buttons line up.
    for (auto [text, button] : {std::pair{QStringLiteral("Frequency"), frequency_button},
                                std::pair{QStringLiteral("Max Value"), max_button}}) {
        auto *label = new ResizableLabel(text);
        label->setObjectName(name);
        label->setMaxFontSize(cap);
        label->setMinimumWidth(140);
        button->setMinimumWidth(200);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        form->addRow(label, button);
    }
    pwm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(delay_button, &QPushButton::clicked, this, &Settings_Spindle::set_spindle_delay);
    connect(frequency_button, &QPushButton::clicked, this, &Settings_Spindle::set_pwm_frequency);
    connect(max_button, &QPushButton::clicked, this, &Settings_Spindle::set_pwm_max);

    if (portrait()) {
        // Side margins that give way before the groups do: the mode texts need the width.
        auto margin = [] { return new QSpacerItem(60, 0, QSizePolicy::Preferred, QSizePolicy::Minimum); };
        // The rows take stretch 1 each and the last gap takes 3, which pushes both groups towards
        // the top of a tall screen.
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        auto *top = new QHBoxLayout;
        top->addSpacerItem(margin());
        top->addWidget(spindle, 1);
        top->addSpacerItem(margin());
        layout->addLayout(top, 1);
        layout->addStretch(1);
        auto *bottom = new QHBoxLayout;
        bottom->addSpacerItem(margin());
        bottom->addWidget(pwm, 1);
        bottom->addSpacerItem(margin());
        layout->addLayout(bottom, 1);
        layout->addStretch(3);
    } else {
        // Stretches of 1, 3, 1, 3 and 1 give each group about three ninths of the width, as far as
        // minimum sizes allow.
        auto *layout = new QHBoxLayout(this);
        layout->addStretch(1);
        layout->addWidget(spindle, 3);
        layout->addStretch(1);
        layout->addWidget(pwm, 3);
        layout->addStretch(1);
    }
}

void Settings_Spindle::update_spindle_mode(int mode)
{
    // Compares the mode's number, not the button's position, so the buttons may be reordered
    // freely. A number that no button carries matches none of them.
    for (int i = 0; i < mode_buttons.size(); ++i)
        mode_buttons[i]->setChecked(int(button_modes[i]) == mode);
}

void Settings_Spindle::set_spindle_mode(SpindleModes mode)
{
    // The board's report ticks the new mode.
    for (ResizableRadioButton *button : mode_buttons)
        button->setChecked(false);
    // The mode is sent as its enum number, so the values of SpindleModes must agree with what the
    // board expects for setting 14.
    m_controller->gate->modifySetting(14, 0, SettingValue(qint32(mode)));
    m_controller->settings->set_parameter(MachSettings::spindle_mode, mode);
    emit setting_sent();
    // These requests follow the send; placed above it, they would ask about the spindle under the
    // old mode.
    m_controller->comm->requestSpindleState();
    m_controller->comm->requestSpindleCurrent();
    m_controller->comm->requestSpindleTarget();
}

// Returns nullopt both when the operator cancels and when the number does not fit the field, so
// callers need one test only.
std::optional<int> Settings_Spindle::ask(const Entry &entry)
{
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QString::fromLatin1(entry.title), QString::fromLatin1(entry.prompt));
    if (!accepted || !entry_fits(this, entry.field, value))
        return std::nullopt;
    // The fraction is cut after the range check: 2.7 becomes 2, while 255.5 is held against a
    // maximum of 255 before it could be cut down to it.
    return int(std::trunc(value));
}

// Expects a value that ask has already checked, since it does no range check of its own. The
// second argument to the gate is 0 because these settings have no axis, and the setting number
// must fit in a quint8.
void Settings_Spindle::store_and_send(int number, MachSettings key, int value)
{
    m_controller->settings->set_parameter(key, value);
    m_controller->gate->modifySetting(quint8(number), 0, SettingValue(qint32(value)));
    emit setting_sent();
}

// Changes the text alone and sends nothing, so a report cannot start another round of settings.
void Settings_Spindle::update_spindle_delay(int seconds)
{
    delay_button->setText(QStringLiteral("%1 sec").arg(seconds));
}

void Settings_Spindle::set_spindle_delay()
{
    // An entry of 3 is stored as 3 and sent as setting 15; the button reads "3 sec" once the board
    // reports it. The limits of 0 and 255 are in whole seconds, the unit that is stored and sent.
    if (const auto v = ask({"Set Delay", "Enter new spindle delay in seconds:",
                            {0, 255, "Delay must be a positive number.", "Maximum delay is 255 seconds."}}))
        store_and_send(15, MachSettings::spindle_delay, *v);
}

void Settings_Spindle::update_pwm_freq(int frequency)
{
    frequency_button->setText(QStringLiteral("%1 Hz").arg(frequency));
}

void Settings_Spindle::set_pwm_frequency()
{
    // The value is in hertz throughout, so the 10 kHz limit in the message is the 10000 given
    // here. Change the two together.
    if (const auto v = ask({"Set Frequency", "Enter new PWM Frequency:",
                            {0, 10000, "Frequency must be a positive number.", "Maximum frequency is 10kHz.", false}}))
        store_and_send(20, MachSettings::pwm_frequency, *v);
}

void Settings_Spindle::update_pwm_max(int maximum)
{
    // Shown the way an S word is written in G-code, so a maximum of 1000 reads "S1000".
    max_button->setText(QStringLiteral("S%1").arg(maximum));
}

void Settings_Spindle::set_pwm_max()
{
    // The number entered is the S value that stands for full duty cycle, not a percentage. It goes
    // out as setting 21 and is stored unchanged.
    if (const auto v = ask({"Set Max", "Enter new S value for max duty cycle:",
                            {0, 65535, "Max must be a positive number.", "Maximum value is 65535", false}}))
        store_and_send(21, MachSettings::pwm_max, *v);
}
