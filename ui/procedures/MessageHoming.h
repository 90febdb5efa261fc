#pragma once
#include "core/MessageArgs.h"
#include "core/events/EventTypes.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class ControllerModel;
class QLabel;
class SvgButton;
class StallGraphWidget;

// The HOMING page: shows a homing run while the homing procedure moves the machine. On a
// QMX-1 (stall homing) live motor telemetry per axis, otherwise the end-stop state per
// axis. Its one button aborts the run, or closes the page once the run has ended. It
// sends no command to the board.
class MessageHoming : public QWidget {
    Q_OBJECT
public:
    // `homing_axis`: "all" or one axis letter; `hardware_mode`: 1 QMX-1, 2 QMX-2, 0 unknown.
    MessageHoming(QWidget *parent, ControllerModel *controller, const QString &homing_axis, int hardware_mode);

    QString target_axis;
    int hardware_mode = 0;
    std::optional<int> homing_axis;
    AxisFlags homing_state{false, false, false, false};

    // Board mode 1, "all": X, Y, Z by index. Board mode 1, one axis: stall_graph.
    QList<StallGraphWidget *> stall_graphs;
    StallGraphWidget *stall_graph = nullptr;
    // Other modes, one axis.
    QLabel *status_label = nullptr;
    // Other modes, "all": rows X, Y1, Z and (rotary enabled) A by axis index; Y2 apart.
    QList<QLabel *> status_readout;
    QLabel *slave_status = nullptr;

    QLabel *message_label = nullptr;
    SvgButton *action_button = nullptr;

public slots:
    void set_action(int state);
    void set_message(const QString &msg);
    void set_axis_status(const AxisStatus &args);
    void update_homing_axis(int axis);
    void update_home_state(const AxisFlags &flags);
    void action_clicked();

signals:
    void dismiss();

private:
    void buildGraphs(QWidget *body, bool portrait);
    void buildStatusForm(QWidget *body);
    void setRow(QLabel *row, const QString &text, const QString &style);
    bool homeAll() const { return target_axis == QLatin1String("all"); }

    ControllerModel *m_controller;
};
