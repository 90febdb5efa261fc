#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QWidget>
#include <array>

class ControllerModel;
class ResizableLabel;

// A small display-only read-out of the machine state, the work and machine positions
// and the spindle, kept current from the event bus. Sections can be left out so the
// same read-out serves several pages.
class StatusMini : public QWidget {
    Q_OBJECT
public:
    StatusMini(QWidget *parent, ControllerModel *controller, bool show_state = true, bool show_wcs = true,
               bool show_rotary = true, bool show_spindle = true, int readout_width = 150);

    const bool show_state;
    const bool show_wcs;
    const bool show_rotary;
    const bool show_spindle;
    // Kept as callers give it; the read-outs fit the space their page gives them instead.
    const int readout_width;

    AxisFlags home_states{false, false, false, false};
    MotorFlags error_states{false, false, false, false, false};
    AxisVector mach_pos{0, 0, 0, 0};
    AxisVector wcs_offsets{0, 0, 0, 0};
    double tool_offset = 0;
    MachState last_state = MachState::NONE;
    // False from a lost link until the next board reports: the read-outs show no number.
    bool positions_live = true;
    bool rotary_enabled = false;
    int spindle_mode = 255;
    bool spindle_onoff = false;
    int spindle_current = 0;

    // Widgets; a section that is off has none (nullptr).
    ResizableLabel *stateReadout = nullptr;
    ResizableLabel *wcsHeading = nullptr;
    std::array<ResizableLabel *, 4> axisLabels{};
    std::array<ResizableLabel *, 4> wcsReadouts{};
    std::array<ResizableLabel *, 4> machReadouts{};
    ResizableLabel *spindleReadout = nullptr;

    // Three decimals; a value that rounds to zero reads "0.000", never "-0.000".
    static QString position_text(double value);

public slots:
    void update_state(MachState new_state);
    void update_dwell(double timer);
    void update_mach_pos(const AxisVector &new_pos);
    void update_wcs_offsets(const AxisVector &offsets);
    void update_motor_error(const MotorFlags &motor_errors);
    void update_rotary_enabled(bool enabled);
    void update_spindle_mode(int mode);
    void update_spindle_current(int rpm);
    void update_spindle_onoff(bool on);
    void update_tool_offset(double offset);
    void update_home_state(const AxisFlags &homed);
    void update_current_wcs(const QString &newWcs);
    void update_spindle_label();

private:
    void redraw_positions();
    void mark_letter(int axis, bool error);

    ControllerModel *m_controller;
};
