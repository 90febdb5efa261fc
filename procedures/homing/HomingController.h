#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <array>

class CommPort;
class ControllerModel;
class QTimer;

enum class HomingState {
    IDLE, INITIAL_SENSOR_CHECK, SENSOR_BACKOFF, COARSE_START, COARSE_HOMING, COARSE_BACKOFF, FINE_WAIT,
    FINE_START, FINE_HOMING, HOMING_DONE
};

// Homes one axis or all of them: a fast coarse search, a back-off and a slow fine
// search per axis, shown on the HOMING page. A QMX-1 finds X, Y and Z by motor stall
// (judged by the board's homed flags), a QMX-2 on home switches; A always homes on its
// switch. Built anew for every run by its starter, which leaves the system mode on
// either outcome. There is no time limit: the run waits until it ends or is aborted.
class HomingController : public QObject {
    Q_OBJECT
public:
    explicit HomingController(ControllerModel *controller);

    // "all", "X", "Y", "Z" or "A". Runs the first step before it returns. Holds the machine
    // until the run ends; a refused hold fails the run with the gate's reason.
    Q_INVOKABLE void start(const QString &target_axis);
    void reset();

    HomingState state() const { return m_state; }
    QString targetAxis() const { return target_axis; }

public slots:
    // One step; the next follows 100 ms later. Public so tests can step by hand.
    void poll();

signals:
    void homing_success();
    void homing_fail(const QString &text);

private:
    void abortHandler();
    void page(const QVariant &payload);
    void pageText(const QString &text);
    void axisRow(int row, const QString &text, const QString &colour);
    void fail(const QString &text);
    bool mechanicalAxis() const; // X, Y or Z
    bool qmx1Rows() const;       // threshold and row steps: QMX-1, X/Y/Z
    int axisIndex() const;
    bool searchFound() const;
    QString coarseMissText() const;
    QString fineMissText() const;
    // The axis's switch after the back-off: empty when open, else the failure text.
    QString backoffText() const;
    void jogAxis(double distance, double speed);
    bool machInSystemControl() const;
    // The jog has stopped and the switches were read since; asks for them when not.
    bool moveSettled();
    void nextAxisOrSucceed();
    void requestSwitches();

    ControllerModel *controller;
    CommPort *comm;
    QTimer *timer;
    HomingState m_state = HomingState::IDLE;
    QString target_axis = QStringLiteral("Z");
    bool home_all = false;
    int hardwareMode = 0;
    std::array<bool, 5> limit_switch{};
    bool limit_valid = false;
    // Switch requests not yet answered, and how many of those answers were made before the
    // last move began: those still show the switches as they were.
    int m_switchRequests = 0;
    int m_staleSwitchAnswers = 0;
    AxisFlags homing_state{false, false, false, false};
    bool steppers_running = false;
    bool abort_pending = false;
    QList<QMetaObject::Connection> m_busLinks;
    std::unique_ptr<MachineHold> m_hold;
};
