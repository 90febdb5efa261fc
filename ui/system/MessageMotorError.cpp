/*
 * Shows which closed-loop motor drivers report an error and sends a reset to the driver whose
 * button is pressed. The constructor builds the widgets once; the starting list and each later
 * motor_error report then go through updateMotorErrors, which rewrites the header, the captions
 * and the styles. A click travels the other way, through motor_reset to the machine gate. The
 * order of kAxes ties everything together: an index there is the driver number, the position of
 * the flag in a report and the place of the button in the local arrays.
 */
#include "ui/system/MessageMotorError.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"
#include "ui/system/TestTrace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>

namespace {
// Driver numbers of the reset command.
constexpr std::array<const char *, 4> kAxes{"X", "Y1", "Y2", "Z"};
} // namespace

// The controller is dereferenced at once, so it must not be null. The buttons are made without
// text and get their first captions from the updateMotorErrors call at the end.
MessageMotorError::MessageMotorError(QWidget *parent, ControllerModel *controller, const QList<bool> &motorErrors)
    : QWidget(parent)
    , comm(controller->comm)
    , gate(controller->gate)
{
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(portrait ? 50 : 20);

    auto *fitted = new ResizableLabel(this);
    fitted->setMaxFontSize(portrait ? 48 : 28);
    header = fitted;
    header->setAlignment(Qt::AlignCenter);
    header->setMinimumHeight(portrait ? 400 : 80);
    layout->addWidget(header);
    layout->addStretch();

    instructions = new QLabel(QStringLiteral("Click to Reset Motor:"), this);
    instructions->setObjectName(QStringLiteral("MotorError"));
    instructions->setAlignment(Qt::AlignCenter);
    layout->addWidget(instructions);

    auto *column = new QVBoxLayout();
    // Addresses of the member pointers, so that one loop can fill the four named fields; their
    // order must match kAxes.
    std::array<ResizablePushButton **, 4> places{&x_button, &y1_button, &y2_button, &z_button};
    for (size_t i = 0; i < kAxes.size(); ++i) {
        auto *button = new ResizablePushButton(this);
        button->setMinimumHeight(80);
        button->setMaxFontSize(portrait ? 30 : 22);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const QString axis = QString::fromLatin1(kAxes[i]);
        // The axis name is captured by value because the click comes long after the loop variable
        // is gone.
        connect(button, &QPushButton::clicked, this, [this, axis] { motor_reset(axis); });
        column->addWidget(button);
        *places[i] = button;
    }
    auto *row = new QHBoxLayout();
    row->addStretch(2);
    row->addLayout(column, 8);
    row->addStretch(2);
    layout->addLayout(row);
    layout->addStretch();

    auto *dismissButton = new ResizablePushButton(QStringLiteral("Dismiss"), this);
    dismissButton->setMinimumHeight(100);
    dismissButton->setMaxFontSize(portrait ? 30 : 22);
    dismissButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    set_widget_style(dismissButton, QStringLiteral("JogButton"));
    layout->addWidget(dismissButton);
    layout->addSpacing(10);
    connect(dismissButton, &QPushButton::clicked, this, &MessageMotorError::dismiss);

    connect(controller->hwEvents, &HardwareEvents::motor_error, this, &MessageMotorError::updateMotorFlags);
    updateMotorErrors(motorErrors);
}

void MessageMotorError::updateMotorFlags(const MotorFlags &flags)
{
    updateMotorErrors(QList<bool>(flags.begin(), flags.end()));
}

// Flags missing from a short or empty list count as no error, and entries past the fourth are
// ignored. With {false, true}, Y1 shows Error, the other three show Ready and the header reports
// an error.
void MessageMotorError::updateMotorErrors(const QList<bool> &errors)
{
    motor_errors = errors;
    const auto flag = [&](int i) { return i < errors.size() && errors[i]; };
    const bool any = flag(0) || flag(1) || flag(2) || flag(3);
    // QLabel::setText is not virtual, so a call through the QLabel pointer would bypass a setText
    // of the derived class. The cast holds because the constructor stores a ResizableLabel here.
    static_cast<ResizableLabel *>(header)->setText(any ? QStringLiteral("Closed-Loop Motor Error Detected")
                                                       : QStringLiteral("Closed-Loop Motor Errors Cleared"));
    set_widget_style(header, any ? QStringLiteral("MotorErrorHeader") : QStringLiteral("MotorErrorHeaderOK"));

    const std::array<ResizablePushButton *, 4> buttons{x_button, y1_button, y2_button, z_button};
    QStringList shown{header->text()};
    for (size_t i = 0; i < buttons.size(); ++i) {
        const bool error = flag(int(i));
        buttons[i]->setText(QStringLiteral("%1 Axis - %2")
                                .arg(QString::fromLatin1(kAxes[i]), error ? QStringLiteral("Error") : QStringLiteral("Ready")));
        set_widget_style(buttons[i], error ? QStringLiteral("StatusNumericReadoutWarning")
                                           : QStringLiteral("StatusNumericReadoutOK"));
        shown << buttons[i]->text();
    }
    for (ResizablePushButton *button : buttons)
        button->scale();
    traceText("MOTOR_ERROR", "shows", shown.join(QStringLiteral(" | ")));
}

// The index of the matching name is the driver number, so "Y2" resets driver 2. A name not in
// kAxes, or in other letter case, sends nothing.
void MessageMotorError::motor_reset(const QString &axis)
{
    for (size_t i = 0; i < kAxes.size(); ++i) {
        if (axis == QLatin1String(kAxes[i])) {
            gate->motorReset(quint8(i));
            return;
        }
    }
}
