#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"
#include "procedures/fsm/MachineHost.h"

#include <QObject>
#include <QString>
#include <optional>

class Clock;
class ControllerModel;
class QTimer;
class RecoverStateController;

enum class RecoverState {
    starting, distance_mode_restore, plane_restore, motion_mode_restore, sys_mode_check, raise_z, move_wpos,
    spindle_speed_restore, spindle_direction_restore, lower_z, units_restore, feed_restore,
    complete, timeout_state, aborted, approach_z
};
enum class RecoverEvent { next_step, abort_occurred, timeout_occurred };

// The steps of a restore of the modal state before a program starts at a later line:
// MDI lines for distance mode, plane, motion mode, work system, tool and coolant, the
// restore system mode, Z up, X/Y/A to the target, the spindle, Z down (at rapid only to a
// clearance above the work, the rest at the program's plunge feed), the units and the feed.
class RecoverStateControllerStateMachine
    : public QObject,
      public fsm::MachineHost<RecoverStateControllerStateMachine, RecoverState, RecoverEvent> {
    Q_OBJECT
public:
    static constexpr double EPSILON = 0.05;

    // Connects to the bus and enters `starting` at once.
    RecoverStateControllerStateMachine(RecoverStateController *owner, ControllerModel *controller,
                                       const Clock *clock = nullptr);
    ~RecoverStateControllerStateMachine() override;

    // The targets, from the analysed block before the start line.
    std::optional<AxisVector> target_position;
    std::optional<double> target_feedrate;
    std::optional<int> target_spindle_direction;
    std::optional<double> target_spindle_speed;
    std::optional<int> target_units;
    std::optional<int> target_distance_mode;
    std::optional<int> target_plane;
    std::optional<int> target_motion_mode;
    std::optional<int> target_coord; // 54 to 59
    std::optional<int> target_coolant; // bit 0 mist, bit 1 flood
    std::optional<int> target_feed_mode; // 93 inverse time, 94 units per minute
    std::optional<int> target_tool;    // the tool number the program selected last
    std::optional<int> target_spindle_tool; // the tool the program's last tool change loaded
    std::optional<double> target_plunge_feedrate; // mm/min

    AxisVector wcs{0, 0, 0, 0};
    bool wcs_ready = false;
    bool steppers_running = false;
    double delay = 0; // s
    QString timeout_message;
    QTimer *timer = nullptr; // child of the owner

private:
    fsm::Definition<RecoverState, RecoverEvent> define();

    bool delay_complete() const;
    bool is_wcs_ready();
    bool is_in_position() const;
    bool is_z_lowered() const;
    // Machine Z of the target, and of the clearance above the work the rapid stops at.
    double targetZ() const;
    double clearanceZ() const;
    // The feed of the last part of the descent: the program's own plunge, never faster than
    // the feed in force.
    double descentFeed() const;
    bool is_above_clearance() const;
    bool is_at_clearance() const;
    bool is_steppers_stopped() const { return !steppers_running; }
    bool is_spindle_at_speed() const;
    bool is_units_restored() const;

    void status(const QString &text);
    void tick(int step);
    void mdi(const QString &line);
    // Feed 0: at rapid.
    void moveTo(double x, double y, double z, double a, double feed = 0);
    double toolOffset() const;
    // The restore's hold, or the gate when there is none (only the stops pass there).
    GatedCommands &hold();

    RecoverStateController *owner;
};
