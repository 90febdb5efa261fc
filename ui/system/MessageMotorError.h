#pragma once
#include "core/events/EventTypes.h"

#include <QList>
#include <QWidget>

class QLabel;
class CommPort;
class MachineGate;
class ControllerModel;
class ResizablePushButton;

// Which closed-loop motor drivers report an error (X, Y1, Y2, Z; the rotary axis has no
// button), one reset button per driver; follows every motor-error report while shown.
class MessageMotorError : public QWidget {
    Q_OBJECT
public:
    MessageMotorError(QWidget *parent, ControllerModel *controller, const QList<bool> &motorErrors);

    QList<bool> motor_errors;
    CommPort *comm;
    MachineGate *gate;
    QLabel *header = nullptr;
    QLabel *instructions = nullptr;
    ResizablePushButton *x_button = nullptr;
    ResizablePushButton *y1_button = nullptr;
    ResizablePushButton *y2_button = nullptr;
    ResizablePushButton *z_button = nullptr;

public slots:
    void updateMotorErrors(const QList<bool> &motor_errors);
    void updateMotorFlags(const MotorFlags &flags);
    // "X", "Y1", "Y2" or "Z".
    void motor_reset(const QString &axis);

signals:
    void dismiss();
};
