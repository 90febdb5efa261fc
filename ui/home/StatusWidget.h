#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <array>

enum class CommandClass : int;

class ControllerModel;
class HomingController;
class ResizableLabel;
class ResizablePushButton;
class SvgButton;

// The operator's main view of the machine: state, units, and work and machine positions
// of X, Y, Z and A, with zeroing, setting, homing and motor resets. Its buttons (but the
// axis letters) work only while the machine is free: IDLE with nothing running.
class StatusWidget : public QGroupBox {
    Q_OBJECT
public:
    StatusWidget(QWidget *parent, ControllerModel *controller);
    ~StatusWidget() override;

    // States whose read-out flashes.
    const QList<MachState> warning_states{MachState::ESTOP, MachState::SPINDLE_ERROR, MachState::MOTOR_ERROR,
                                          MachState::OFFLINE};

    ResizableLabel *stateReadout() const { return m_state; }
    ResizablePushButton *unitsButton() const { return m_units; }
    SvgButton *zeroAllButton() const { return m_zeroAll; }
    SvgButton *homeAllButton() const { return m_homeAll; }
    ResizableLabel *workHeading() const { return m_workHeading; }
    // Rows 0..3 are X, Y, Z, A.
    ResizablePushButton *axisButton(int row) const { return m_rows[row].axis; }
    ResizablePushButton *zeroButton(int row) const { return m_rows[row].zero; }
    ResizablePushButton *setButton(int row) const { return m_rows[row].set; }
    ResizablePushButton *homeButton(int row) const { return m_rows[row].home; }
    ResizableLabel *workReadout(int row) const { return m_rows[row].work; }
    ResizableLabel *machineReadout(int row) const { return m_rows[row].machine; }
    HomingController *homingController() const;
    MachState lastState() const { return last_state; }

public slots:
    void update_state(MachState new_state);
    void update_dwell(double timer);
    void update_units(const QString &new_units);
    void update_mach_pos(const AxisVector &new_pos);
    void update_wcs_offsets(const AxisVector &offsets);
    void update_home_state(const AxisFlags &new_states);
    void update_motor_error(const MotorFlags &motor_errors);
    void update_rotary_enabled(bool enabled);
    void update_tool_offset(double offset);
    void update_current_wcs(const QString &newWcs);

    void toggle_units();
    void zero_axis(const QString &ax);
    void set_axis(const QString &axis);
    void home(const QString &axis);
    void motor_reset(const QString &axis);
    void set_controls_enabled(bool enabled);

private:
    // Whether the gate would pass a command of `cls` now; tells the operator why not.
    bool gate_allows(CommandClass cls);
    struct Row {
        ResizablePushButton *axis = nullptr;
        ResizableLabel *work = nullptr;
        ResizablePushButton *zero = nullptr;
        ResizablePushButton *set = nullptr;
        ResizableLabel *machine = nullptr;
        ResizablePushButton *home = nullptr;
    };
    void build();
    void redraw_positions();
    void homing_ended(const QString &failure, bool failed);
    // The first motor in error that stops homing `axis` ("all" or a letter), else empty.
    QString blocking_motor(const QString &axis) const;

    ControllerModel *controller;
    AxisVector mach_pos{0.0, 0.0, 0.0, 0.0};
    AxisVector wcs_offsets{0.0, 0.0, 0.0, 0.0};
    double tool_offset = 0;
    AxisFlags home_states{false, false, false, false};
    MotorFlags error_states{false, false, false, false, false};
    MachState last_state = MachState::NONE;
    // The controls' enabling as last applied.
    bool controls_enabled = true;
    // False from a lost link until the next board reports: the read-outs show no number.
    bool positions_live = true;
    QString current_units;
    bool rotary_enabled = false;
    QPointer<HomingController> homing_controller;

    ResizableLabel *m_state = nullptr;
    ResizablePushButton *m_units = nullptr;
    SvgButton *m_zeroAll = nullptr;
    SvgButton *m_homeAll = nullptr;
    ResizableLabel *m_workHeading = nullptr;
    std::array<Row, 4> m_rows;
};
