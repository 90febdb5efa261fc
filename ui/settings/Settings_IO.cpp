/*
 * Lets the operator invert inputs and rename outputs, filling both groups from the settings store
 * when the page is built. An invert click updates one bit of the stored mask and passes the whole
 * mask to the gate. A rename goes through a keyboard dialog, is shortened if need be, stored,
 * shown on its button and then announced on the hardware event bus. The two paths share only the
 * store: the mask is read afresh for each click, while the names are kept in m_names, which must
 * hold at least four entries before the buttons are made.
 */
#include "ui/settings/Settings_IO.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

} // namespace

Settings_IO::Settings_IO(QWidget *parent, ControllerModel *controller) : QWidget(parent), m_controller(controller)
{
    const int mask = controller->settings->getInt(MachSettings::input_inverted);
    m_names = controller->settings->getStringList(MachSettings::output_labels);
    // Pads a short or empty list so that indexes 0 to 3 exist, as the button loop and
    // set_output_name rely on. Two stored names, for example, gain OUT2 and OUT3. The defaults
    // reach the store only with the first rename, which writes the whole list.
    for (int n = int(m_names.size()); n < 4; ++n)
        m_names << QStringLiteral("OUT%1").arg(n);

    const int cap = portrait() ? 22 : 18;
    const QString name = QStringLiteral("Settings");
    auto label = [&](const QString &text) {
        auto *l = new ResizableLabel(text);
        l->setObjectName(name);
        l->setMaxFontSize(cap);
        l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return l;
    };

    auto *inputs = new QGroupBox(QStringLiteral("Inputs"));
    inputs->setObjectName(name);
    inputs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *inputForm = new QFormLayout(inputs);
    inputForm->setHorizontalSpacing(20);
    for (int i = 0; i < 8; ++i) {
        auto *check = new ResizableCheckButton(QStringLiteral("Invert"));
        check->setObjectName(name);
        check->setMaxFontSize(cap);
        check->setMinimumWidth(200);
        check->setMinimumHeight(44);
        check->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Bit i stands for input i, so a mask of 5 ticks inputs 0 and 2. The state is set before
        // the click is connected, so filling the page cannot call invert_input.
        check->setChecked(mask & (1 << i));
        connect(check, &ResizableCheckButton::clicked, this, [this, i](bool state) { invert_input(i, state); });
        invert_buttons << check;
        inputForm->addRow(label(QStringLiteral("Input %1").arg(i)), check);
    }

    auto *outputs = new QGroupBox(QStringLiteral("Output Labels"));
    outputs->setObjectName(name);
    outputs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *outputForm = new QFormLayout(outputs);
    outputForm->setHorizontalSpacing(20);
    const QStringList rows{QStringLiteral("Output 0 [M3/M4/M5]"), QStringLiteral("Output 1 [M8/M9]"),
                           QStringLiteral("Output 2"), QStringLiteral("Output 3")};
    for (int n = 0; n < 4; ++n) {
        auto *button = new ResizablePushButton(m_names[n]);
        button->setObjectName(name);
        button->setMaxFontSize(cap);
        button->setMinimumWidth(200);
        button->setMinimumHeight(60);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(button, &QPushButton::clicked, this, [this, n] { set_output_name(n); });
        output_buttons << button;
        outputForm->addRow(label(rows[n]), button);
    }

    if (portrait()) {
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        layout->addWidget(inputs, 6);
        layout->addStretch(1);
        layout->addWidget(outputs, 4);
        layout->addStretch(1);
    } else {
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        // Made without a parent; addLayout below hands it to the page's layout.
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(inputs, 3);
        row->addStretch(1);
        row->addWidget(outputs, 3);
        row->addStretch(1);
        layout->addLayout(row, 8);
        layout->addStretch(1);
    }
}

// Feeding a shortened name back in changes nothing: its first 12 characters are kept and the same
// three dots added. A stored name can therefore be 15 characters long, and an empty one passes
// through as it is.
QString Settings_IO::fitted_name(const QString &typed)
{
    if (typed.size() <= kMaxNameLength)
        return typed;
    return typed.left(kMaxNameLength) + QStringLiteral("...");
}

void Settings_IO::invert_input(int input, bool state)
{
    // Keeps the shift below within the eight bits that the page shows.
    if (input < 0 || input > 7)
        return;
    // The store, not the check buttons, holds the mask.
    int mask = m_controller->settings->getInt(MachSettings::input_inverted);
    // Touches one bit and leaves the others as stored: with mask 5, inverting input 1 gives 7, and
    // then clearing input 0 gives 6.
    if (state)
        mask |= 1 << input;
    else
        mask &= ~(1 << input);
    m_controller->settings->set_parameter(MachSettings::input_inverted, mask);
    m_controller->gate->modifySetting(28, 0, SettingValue(qint32(mask)));
    emit setting_sent();
}

void Settings_IO::set_output_name(int output)
{
    if (output < 0 || output > 3)
        return;
    const auto [typed, accepted] = KeyboardDialog::getString(
        this, QStringLiteral("Rename"), QStringLiteral("Enter new name for Output %1:").arg(output), m_names[output]);
    // A cancelled dialog leaves the list, the store and the button as they were.
    if (!accepted)
        return;
    m_names[output] = fitted_name(typed);
    m_controller->settings->set_parameter(MachSettings::output_labels, QList<QString>(m_names));
    output_buttons[output]->setText(m_names[output]);
    // Sent last, so a listener that reads the labels from the store finds the new name there.
    emit m_controller->hwEvents->settings_new_output_labels();
}
