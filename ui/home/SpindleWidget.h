#pragma once
#include "core/events/EventTypes.h"

#include <QColor>
#include <QWidget>

class CommPort;
class MachineGate;
class ControllerModel;
class HardwareState;
class Keypad;
class NoWrapDialWidget;
class QProgressBar;
class QStackedWidget;
class ResizableLabel;
class SvgButton;

// Whether the spindle may start now: only while the machine is idle and no job or macro
// streams. When not, a message box over `parent` says why.
bool spindleStartAllowed(QWidget *parent, const HardwareState &state);
// Whether output `n` may be switched to `on` now. In the output spindle mode output 0
// runs the spindle, so switching it on is a spindle start; switching off always goes out.
bool outputSwitchAllowed(QWidget *parent, const HardwareState &state, int n, bool on);

// The spindle tab: one page per spindle mode the board reports (disabled, manual,
// output 0, drive, PWM laser). Commands go straight to the board; read-outs and
// switches show only what the board reports.
class SpindleWidget : public QWidget {
    Q_OBJECT
public:
    enum Page { DISABLED, MANUAL, OUTPUT, DRIVE, LASER };
    static constexpr int kDriveMax = 24000;
    static constexpr double kTorqueThreshold = 75.0;

    SpindleWidget(QWidget *parent, ControllerModel *controller);

    // The load bar's colour for a load `t`: green to yellow up to the threshold, then to red.
    static QColor torque_colour(double t);

    int spindle_mode = 255;
    bool spindle_state = false;
    OutputFlags output_state{false, false, false, false};

    QStackedWidget *pages() const { return spindle_widget; }
    NoWrapDialWidget *driveDial() const { return vfd_dial; }
    NoWrapDialWidget *laserDial() const { return laser_dial; }
    Keypad *keypad() const { return m_keypad; }
    QProgressBar *torqueBar() const { return torque_readout; }
    ResizableLabel *targetReadout() const { return vfd_target_readout; }
    ResizableLabel *actualReadout() const { return vfd_actual_readout; }
    ResizableLabel *laserTargetReadout() const { return laser_target_readout; }
    SvgButton *outputButton() const { return onoff_button; }
    SvgButton *forwardButton() const { return m_fwd; }
    SvgButton *reverseButton() const { return m_rev; }
    SvgButton *offButton() const { return m_off; }
    SvgButton *warmupButton() const { return m_warmup; }
    SvgButton *laserOnButton() const { return laser_on_button; }
    SvgButton *laserOffButton() const { return m_laserOff; }

public slots:
    void update_spindle_controls(int mode);
    void update_pwm_max(int max);
    void update_spindle_state(bool connected);
    void update_spindle_current(int speed);
    void update_torque(double t);
    void update_spindle_target(int speed);
    void update_outputs(const OutputFlags &states);
    void update_pwm_output(bool on);

    void updateFrequency();
    void updatePower();
    void setSpindleFrequency(double value);
    // +1 forward, -1 reverse, 0 off.
    void setSpindleDirection(int direction);
    void toggle_output();
    void handle_warmup();
    // A start of the spindle goes out only while the machine is idle and no job or macro
    // streams; otherwise the operator is told why. Stopping always goes out.
    bool start_allowed();

private:
    QWidget *build_notice(const QString &title, const QString &subtitle, bool stretched);
    QWidget *build_output_page();
    QWidget *build_drive_page();
    QWidget *build_laser_page();
    ResizableLabel *title_label(const QString &text, const QString &name);
    bool laser_mode() const;
    // The laser read-out for the dial's place in its range.
    void showPower();

    ControllerModel *controller;
    CommPort *comm;
    MachineGate *gate;
    QStackedWidget *spindle_widget = nullptr;
    NoWrapDialWidget *vfd_dial = nullptr;
    NoWrapDialWidget *laser_dial = nullptr;
    Keypad *m_keypad = nullptr;
    QProgressBar *torque_readout = nullptr;
    ResizableLabel *vfd_target_readout = nullptr;
    ResizableLabel *vfd_actual_readout = nullptr;
    ResizableLabel *laser_target_readout = nullptr;
    SvgButton *onoff_button = nullptr;
    SvgButton *m_fwd = nullptr;
    SvgButton *m_rev = nullptr;
    SvgButton *m_off = nullptr;
    SvgButton *m_warmup = nullptr;
    SvgButton *laser_on_button = nullptr;
    SvgButton *m_laserOff = nullptr;
};
