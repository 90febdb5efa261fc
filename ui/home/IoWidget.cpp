/*
 * Shows four outputs as toggle buttons and passes taps to the machine gate. A tap never changes
 * `output_state`; only a `gpio_output` report does, through `update_outputs`, so the buttons show
 * what the board said last. The labels come from the settings and are read again when they change.
 */
#include "ui/home/IoWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/SpindleWidget.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

IoWidget::IoWidget(QWidget *parent, ControllerModel *controller, bool /*portraitOrientation*/)
    : QWidget(parent), comm(controller->comm), gate(controller->gate), settings(controller->settings), state(controller->state)
{
    // Must come before the buttons are made, since each one takes its text from `output_names`.
    read_labels();
    connect(controller->hwEvents, &HardwareEvents::gpio_output, this, &IoWidget::update_outputs);
    connect(controller->hwEvents, &HardwareEvents::settings_new_output_labels, this, &IoWidget::update_output_labels);

    auto *row = new QHBoxLayout(this);
    // Outputs 0 and 2 on the left, 1 and 3 on the right.
    for (int column = 0; column < 2; ++column) {
        auto *stack = new QVBoxLayout;
        stack->addStretch(1);
        // Column 0 gets outputs 0 and 2, column 1 gets 1 and 3. The button is stored under its
        // output number, not in the order of creation.
        for (int n : {column, column + 2}) {
            auto *button = new SvgButton(nullptr, resource_path(QStringLiteral("res/toggle_off.svg")), output_names[n]);
            // Labels are the operator's own text, never markup.
            button->label()->setTextFormat(Qt::PlainText);
            button->setObjectName(QStringLiteral("ToolbarMenuButton"));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            // Tall buttons would fit their names far larger than the buttons beside them.
            button->setMaxFontSize(normal_text(ScreenOrientation::LANDSCAPE));
            button->setMaxIconSize(touch_floor(ScreenOrientation::LANDSCAPE) * 3 / 2);
            output_buttons[n] = button;
            connect(button, &QPushButton::clicked, this, [this, n] { toggle_output(n); });
            stack->addWidget(button, 4);
            stack->addStretch(1);
        }
        row->addLayout(stack);
    }
}

void IoWidget::read_labels()
{
    output_names = settings->getStringList(MachSettings::output_labels);
    // A short stored list leaves the missing outputs with their plain names.
    for (int n = int(output_names.size()); n < 4; ++n)
        output_names << QStringLiteral("OUT%1").arg(n);
}

void IoWidget::toggle_output(int n)
{
    // The check is given the state asked for, not the present one. Two quick taps before a report
    // both ask for the same state, because `output_state` has not moved yet.
    if (n < 0 || n > 3 || !outputSwitchAllowed(this, *state, n, !output_state[n]))
        return;
    gate->setOutput(quint8(n), !output_state[n]);
}

void IoWidget::update_outputs(const OutputFlags &states)
{
    output_state = states;
    for (int n = 0; n < 4; ++n) {
        const bool on = states[n];
        output_buttons[n]->setIcon(
            resource_path(on ? QStringLiteral("res/toggle_on.svg") : QStringLiteral("res/toggle_off.svg")));
        set_widget_style(output_buttons[n], on ? QStringLiteral("ToolbarButtonGreen") : QStringLiteral("ToolbarButton"));
    }
}

void IoWidget::update_output_labels()
{
    read_labels();
    for (int n = 0; n < 4; ++n)
        output_buttons[n]->setText(output_names[n]);
}
