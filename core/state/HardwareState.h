#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>

class ControllerModel;
class Settings;
class CommandSet;
class HardwareEvents;
class MachineGate;

// The live picture of the machine, kept from the event bus so any part can read it at
// any time, and the small persisted memory of the "QMX-StateTracker" store.
// Lives in the GUI thread; the bus reaches it through queued connections.
class HardwareState : public QObject {
    Q_OBJECT
public:
    // `comm` defaults to the controller's link; tests pass a frame-capturing one.
    HardwareState(ControllerModel *controller, Settings *settings, CommandSet *comm = nullptr);
    ~HardwareState() override;

    ControllerModel *controller = nullptr;
    CommandSet *comm = nullptr;
    Settings *settings = nullptr;
    HardwareEvents *hwEvents = nullptr;
    // The door the units toggle and the modal restore after a lost link go through; set by
    // whoever builds the gate (the state is one of the gate's inputs, so it comes first).
    MachineGate *gate = nullptr;

    // Live fields, read directly by pages and procedures.
    MachState mach_state = MachState::NONE;
    MachState prev_mach_state = MachState::NONE;
    SysMode sys_mode = SysMode::UNDEFINED;
    AxisVector mach_pos{0.0, 0.0, 0.0, 0.0};
    bool mach_pos_fresh = false;
    QString units = QStringLiteral("metric");
    // Atomic: the job's sender reads it in the bus's thread.
    std::atomic<bool> macro_running{false};
    // A macro's file is being analysed; it streams when the analysis ends.
    std::atomic<bool> macro_pending{false};
    // The run page's job streamer was started and its program has not ended, been
    // cancelled or lost its link. Atomic: the game controller's poll thread reads it.
    std::atomic<bool> job_streaming{false};
    // The board's line reports are a macro's: one started after the last job start. Its
    // reports may still come after it ended, and they are no line of the job's.
    std::atomic<bool> macro_lines{false};
    AxisFlags axis_homed{false, false, false, false};
    MotorFlags motor_errors{false, false, false, false, false};
    bool rotary_enabled = false;
    int spindle_target = 0;
    int spindle_current = 0;
    int spindle_override = 100;

    // The state tracker store. A key outside the eleven, or a stored null, gives an
    // invalid QVariant; otherwise the value in the key's type (lists as doubles),
    // or the key's default when nothing usable is stored.
    QVariant get_value(const QString &parameter) const;
    // Writing "current_tool" books a known tool: it ends an unknown spindle.
    void set_value(const QString &parameter, const QVariant &value);
    // A tool change ended where it may have left a tool on the spindle, or one it cannot
    // name: nothing may be plunged into a pocket until the operator says what is there.
    void set_spindle_tool_unknown();
    bool spindle_tool_unknown() const;
    // A spindle reference was measured (the stored spindle offset is not 0).
    bool spindle_reference_measured() const;
    // With no spindle reference, a new tool's measured offset is the setter's trigger
    // height: it says where the new tip is against the old one only when the old tool's
    // offset was measured the same way. An old offset of 0 then says nothing.
    bool tool_height_unknown(double oldToolOffset) const;

    // Connects the bus's signals to the handlers (queued). Called once.
    void set_event_module(HardwareEvents *events);

    bool mach_isready() const;
    // A job or a macro feeds the board's planner, or is about to.
    bool stream_running() const { return job_streaming || macro_running || macro_pending; }
    // No board reports: never connected, worked offline, or the link is lost.
    bool mach_offline() const { return mach_state == MachState::OFFLINE || mach_state == MachState::NONE; }
    void toggle_units();
    // False also asks the board for the position, so a caller polling it gets one soon.
    bool is_mach_pos_fresh();
    void clear_mach_pos_fresh();
    // False also asks for a status report.
    bool is_sysctrl_mode();
    bool steppers_running() const { return m_steppersRunning; }
    bool steppers_stopped() const { return !m_steppersRunning; }
    // A procedure commanded a move; set before the board reports it.
    void set_steppers_running() { m_steppersRunning = true; }

    // The MDI line that selects `wcs` again: only a known system is ever sent.
    static QString wcs_select_line(const QString &wcs);

signals:
    // A stored value changed in this run (a report, or what the program sent).
    void value_changed(const QString &parameter, const QVariant &value);

public slots:
    void handle_mach_state(MachState newState);
    void handle_system_mode(SysMode newMode);
    void handle_mach_pos(const AxisVector &newPos);
    void handle_current_units(const QString &newUnits);
    void handle_tool_select(int toolNum);
    void handle_tool_offset(double offset);
    void handle_tool_diameter(double diameter);
    void handle_spindle_offset(double offset);
    void handle_probe_speed(double speed);
    void handle_wcs_offset(const AxisVector &offsets);
    void handle_spindle_mode(int mode);
    void handle_max_travel(const QVariantList &new_max);
    void handle_current_wcs(const QString &newWcs);
    void handle_axis_homed(const AxisFlags &home_list);
    void handle_motor_error(const MotorFlags &error_list);
    void handle_rotary_enabled(bool enabled);
    void handle_spindle_target(int new_target);
    void handle_spindle_current(int new_rpm);
    void handle_spindle_override(int new_override);
    void handle_steppers_started();
    void handle_steppers_stopped();

private:
    void store_value(const QString &parameter, const QVariant &value);
    // The store already holds `value` for `parameter`, as its file gives it back.
    bool storeHolds(const QString &parameter, const QVariant &value) const;
    void emit_abort();
    // The rotary switch as the program now knows it (its setting, what it sent).
    void take_rotary_switch(bool enabled);
    void emit_home_state();

    std::unique_ptr<QSettings> m_store;
    // The values set in this run; the store holds their copy.
    QHash<QString, QVariant> m_memory;
    bool m_steppersRunning = false;
};
