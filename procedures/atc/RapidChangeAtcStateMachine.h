#pragma once
#include "core/events/EventTypes.h"
#include "procedures/atc/RapidChangeAtcAction.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "core/state/MachineGate.h"
#include "procedures/fsm/MachineHost.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <optional>

class Clock;
class ControllerModel;
class QTimer;
class RapidChangeAtcController;

// Declared in this order; the names are also the ids of the page's checklist.
enum class AtcState {
    starting, safe_z, spindle_safe, goto_tool_pos, goto_ref_pos, spindle_speed, engage_atc, engage_raise,
    engage_set, engage_raise_2, engage_third_strike, engage_raise_3, detect_zone1, zone2_raise, detect_zone2,
    toolset_spindle, toolset, offset, swap_check, return_raise, return_position, spindle_restore, return_lower,
    change_complete, timeout_state, aborted, fault_raise, fault_fail,
    // Before a load plunges: down to the lower check height, where the sensor must see no nut.
    collet_check_lower, collet_check
};
enum class AtcEvent { next_step, timeout_occurred, abort_occured };

// "starting", "safe_z", ...
QString atcStateName(AtcState state);

// The steps of one automatic tool change on a RapidChange magazine: put the tool in the
// spindle away into its pocket (spindle in reverse), fetch the new one (spindle forward,
// two or three plunges), check the collet nut at two heights with the collet sensor,
// measure the new tool and come back. Built by RapidChangeAtcController, whose signals
// it emits.
class RapidChangeAtcStateMachine : public QObject,
                                   public fsm::MachineHost<RapidChangeAtcStateMachine, AtcState, AtcEvent> {
    Q_OBJECT
public:
    static constexpr double EPSILON = 0.05;

    // Joins the bus and enters `starting` at once (tool-change system mode, 5 s deadline,
    // the page's first tick).
    RapidChangeAtcStateMachine(RapidChangeAtcController *owner, ControllerModel *controller,
                               const Clock *clock = nullptr);
    ~RapidChangeAtcStateMachine() override;

    std::optional<RapidChangeAtcAction> atc_action;
    std::optional<bool> return_to_location;
    bool atc_unloaded = false;
    std::optional<int> unload_atc, unload_slot;
    std::optional<int> load_atc, load_slot;
    std::optional<int> target_atc; // kept for the starters; no step reads it
    std::optional<AxisVector> last_position;
    double last_spindle_speed = 0;
    // Where the change was asked for, when the starter knows it better than the machine
    // position at the start (set_work_position).
    struct WorkPosition {
        AxisVector machine_position;
        double tool_offset;
        double spindle_speed;
    };
    std::optional<WorkPosition> given_work_position;
    std::optional<AxisVector> target_position;
    std::optional<double> target_spindle_speed;
    InputFlags input_states{false, false, false, false, false, false, false, false};
    bool input_ready = false;
    bool wcs_ready = false;
    std::optional<bool> toolset_result;
    std::optional<double> toolset_measurement;
    QString timeout_message = QStringLiteral("Unknown timeout error");
    QTimer *timer = nullptr;

    // Leaves the bus and the tool-length routine; a second call does nothing.
    void disconnectBus();
    // `start` accepted the change (the steps run); `emptyAtStart`: the spindle is booked
    // empty, so a plain load begins with nothing on it.
    void accept(bool emptyAtStart);
    bool accepted() const { return m_accepted; }

    // Unloading: an UNLOAD, or a SWAP before its unload half is done.
    bool is_unload() const;
    bool is_load() const;
    std::optional<int> changerInUse() const;
    std::optional<int> slotInUse() const;
    // The record of the changer in use, as stored now.
    AtcRecord record() const;

private:
    fsm::Definition<AtcState, AtcEvent> define();

    bool is_wcs_ready();
    bool is_spindle_off() const;
    bool is_spindle_at_speed() const;
    bool is_third_strike() const;
    bool is_collet_detected();
    bool is_collet_not_detected();
    // The sensor's reading of the latest report; none (after asking for one, or after
    // failing the change for a record without a usable input) when there is nothing to judge.
    std::optional<bool> nutSeen();

    QString sensorText() const;
    void status(const QString &text);
    void page(const QVariant &payload);
    void moveTo(double x, double y, double z, double a, double feed = 0);
    void moveFromHere(double z);
    // A move over the pocket in use at the height of `heightKey` (Z 0 without one).
    void moveOverSlot(std::optional<RapidChangeAtcParameters> heightKey, bool atFeed = false);
    void saveWorkPosition();
    void applyOffset();
    void joinToolsetter();
    void leaveToolsetter();
    // The change's hold, or the gate once it is released (only the stops pass there).
    GatedCommands &hold();

    RapidChangeAtcController *owner;
    // What an ending leaves booked: a failed change that may have left something on the
    // spindle leaves it unknown; nothing is booked for a change that never ran.
    void bookSpindleAfterFailure();
    void plunging();

    std::optional<double> m_sentToolOffset; // set on leaving `offset`
    bool m_accepted = false;
    bool m_spindleEmpty = false;            // known to hold no nut (booked empty, or checked)
    std::optional<QString> m_faultText;     // a fault's own text instead of the sensor's
    bool m_heightUnknown = false;           // the saved tool's offset tells nothing (no spindle reference)
    QList<QMetaObject::Connection> m_toolsetLinks;
};
