#pragma once
#include "core/events/EventTypes.h"

#include <QObject>
#include <QString>
#include <optional>

class Clock;
class ControllerModel;
class RecoverStateControllerStateMachine;

// Puts the board back into the modal state of the block before a chosen start line
// (distance mode, plane, motion mode, position, spindle, units, feed) before the
// program streams from there. Built anew for every start attempt by the run page, which
// calls every setter, then `start`, and `cleanup` once it has the outcome.
class RecoverStateController : public QObject {
    Q_OBJECT
public:
    RecoverStateController(QObject *parent, ControllerModel *controller, const Clock *clock = nullptr);
    ~RecoverStateController() override;

    ControllerModel *controller;
    RecoverStateControllerStateMachine *state_machine;

    // Stops the timer and leaves the bus; once.
    void cleanup();
    // Checks that the machine is homed and every target is set, then opens the restore
    // page and starts stepping. A failed check emits recover_fail from here.
    void start();

    // X, Y, Z (mm) and A (degrees) in work coordinates.
    void set_target_position(const AxisVector &pos);
    void set_target_feedrate(double feedrate);
    // 1 forward, -1 reverse, 0 off.
    void set_spindle_direction(int direction);
    void set_spindle_speed(double speed);
    // 0 metric, 1 imperial.
    void set_target_units(int val);
    // 0 absolute, 1 incremental.
    void set_target_distance_mode(int val);
    // 0 G17, 1 G18, 2 G19.
    void set_target_plane(int val);
    // 0, 1, 2, 3 or 28: arcs are restored as G1, and 28 as G0 (a G28 line would send the
    // machine to its reference position).
    void set_target_motion_mode(int val);
    void set_target_coord(std::optional<int> val);

signals:
    void status_msg(const QString &text);
    void recover_success();
    void recover_fail(const QString &text);

private:
    bool m_cleaned = false;
};
