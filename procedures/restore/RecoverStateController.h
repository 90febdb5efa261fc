#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"

#include <QObject>
#include <QString>
#include <optional>

class Clock;
class ControllerModel;
class RecoverStateControllerStateMachine;

// Puts the board back into the modal state in force at a chosen start line (distance
// mode, plane, motion mode, work system, tool, coolant, position, spindle, units, feed) before the
// program streams from there. Built anew for every start attempt by the run page, which
// calls every setter, then `start`, and `cleanup` once it has the outcome.
class RecoverStateController : public QObject {
    Q_OBJECT
public:
    RecoverStateController(QObject *parent, ControllerModel *controller, const Clock *clock = nullptr);
    ~RecoverStateController() override;

    ControllerModel *controller;
    RecoverStateControllerStateMachine *state_machine;

    // Stops the timer, leaves the bus and releases the machine; once.
    void cleanup();
    // Checks that the machine is homed and every target is set, takes the machine, then
    // opens the restore page and starts stepping. A failed check or a refused hold emits
    // recover_fail from here. The machine is released before the outcome is told, so the
    // program can start from the success handler.
    void start();

    // The restore's door to the machine; null before the start and once released.
    MachineHold *machineHold() const { return m_hold.get(); }
    void releaseHold() { m_hold.reset(); }

    // X, Y, Z (mm) and A (degrees) in work coordinates.
    void set_target_position(const AxisVector &pos);
    void set_target_feedrate(double feedrate);
    // 1 forward, -1 reverse, 0 off. Never set (no spindle word before the line): the
    // spindle is left as it is.
    void set_spindle_direction(int direction);
    void set_spindle_speed(double speed);
    // 0 metric, 1 imperial.
    void set_target_units(int val);
    // 0 absolute, 1 incremental.
    void set_target_distance_mode(int val);
    // 0 G17, 1 G18, 2 G19.
    void set_target_plane(int val);
    // 0, 1, 2, 3 or 28: arcs stay arcs (the lines after may carry only their end point
    // and radius), and 28 is restored as G0 (a G28 line would send the machine to its
    // reference position).
    void set_target_motion_mode(int val);
    // 54 to 59: the work coordinate system the program selected; restored before the
    // work offset is read, so the moves land in the program's own coordinates.
    void set_target_coord(std::optional<int> val);
    // Bit 0 mist, bit 1 flood; never set (no coolant word before the line): left as it is.
    void set_target_coolant(int val);
    // 93 or 94: the feed mode the program wrote last; never set: left as it is.
    void set_target_feed_mode(int val);
    // The tool the program selected last (its T word), sent again for a later change.
    void set_target_tool(int val);
    // The tool the program's last change before the line loaded: the restore refuses to
    // cut with another one.
    void set_target_spindle_tool(int val);
    // The feed of the program's last move down into the work (mm/min): the descent goes no
    // faster, nor faster than the feed in force.
    void set_plunge_feedrate(double feedrate);

signals:
    void status_msg(const QString &text);
    void recover_success();
    void recover_fail(const QString &text);

private:
    bool m_cleaned = false;
    std::unique_ptr<MachineHold> m_hold;
};
