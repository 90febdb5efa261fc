#pragma once
#include "core/ProcessRunner.h"
#include "core/link/CommResult.h"
#include "core/settings/SettingModes.h"

#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class ControllerModel;
class ResizablePushButton;

// The bar along the bottom of the main window: distance mode, units, the tool, the state
// pictures, (landscape) logo and version, the connection button that pulses with the
// board's status reports, and on a Raspberry Pi the network picture and the power menu.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    // `net` is the settings page's network tab, or none. `raspberry_pi` decides the
    // network picture and the power menu.
    StatusBar(QWidget *parent, ControllerModel *controller, QObject *net, bool raspberry_pi);
    StatusBar(QWidget *parent, ControllerModel *controller, QObject *net = nullptr);

    int tool_num = 0;
    double tool_diameter = 0.0;
    double tool_offset = 0.0;
    int current_probe_state = 0;
    int current_toolsetter_state = 0;
    SpindleModes spindle_mode = SpindleModes::ignore;
    CommResult lastConnectState = CommResult::FAIL;
    int okState = 0;

    // The shown texts and pictures (picture paths relative to the resource folder).
    QString distText() const;
    QString unitsText() const;
    QString toolText() const;
    QString spindlePicture() const;
    QString probePicture() const;
    QString toolsetPicture() const;
    QString toolchangePicture() const;
    QString gamepadPicture() const;
    QString pendantPicture() const;
    QString networkPicture() const;
    QString connectPicture() const;
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *unitsButton() const { return m_units; }
    QPushButton *powerButton() const { return m_power; }
    QMenu *powerMenu() const { return m_powerMenu; }
    QWidget *brandingView() const { return m_branding; }
    QWidget *versionWidget() const { return m_version; }

    // Runs the power menu's system commands (tests replace it).
    void setProcessRunner(ProcessRunner runner) { m_run = std::move(runner); }
    // Starts the program again and quits (tests replace it).
    void setRestarter(std::function<void()> restarter) { m_restart = std::move(restarter); }

    void setStateColor(int step);

public slots:
    void update_dist_mode(const QString &text);
    void update_current_units(const QString &units);
    void update_tool_num(int n);
    void update_tool_diameter(double d);
    void update_tool_offset(double o);
    void update_probe_state(int s);
    void update_toolsetter_state(int s);
    void comm_traffic_handler();
    void update_spindle_onoff(bool on);
    void update_toolchange_mode();
    void update_spindle_mode();
    void update_pendant(bool on);
    void update_gamepad(bool on);
    void set_connect_state(CommResult result);
    void toggle_units();
    void connect_pressed();
    void restart();
    void reboot();
    void shutdown();

private slots:
    void network_wifi_connected();
    void network_wifi_disconnected();
    void network_ethernet_connected();
    void network_ethernet_disconnected();

private:
    void build(QObject *net, bool raspberry_pi);
    QWidget *readoutPair(const QString &title, QWidget *readout);
    QLabel *addPicture(const QString &path);
    void setPicture(QLabel *label, const QString &path);
    void setConnectPicture(const QString &path);
    void redrawTool();
    void redrawTool(const QString &units);
    bool isLaser() const;
    void runPowerCommand(const QString &verb);
    // Nothing holds the machine and it stands still (or there is none): else told, false.
    bool mayLeave(const QString &what);
    void pulseTimeout();

    static constexpr int kPulseMs = 100;
    QTimer m_pulseTimer;
    bool m_pulseDue = false;

    ControllerModel *m_controller;
    QPointer<QObject> m_net;
    ProcessRunner m_run;
    std::function<void()> m_restart;
    QLabel *m_dist = nullptr;
    QPushButton *m_units = nullptr;
    QLabel *m_tool = nullptr;
    QLabel *m_spindle = nullptr;
    QLabel *m_probe = nullptr;
    QLabel *m_toolset = nullptr;
    QLabel *m_toolchange = nullptr;
    QLabel *m_gamepad = nullptr;
    QLabel *m_pendant = nullptr;
    QLabel *m_network = nullptr;
    QWidget *m_branding = nullptr;
    QWidget *m_version = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_power = nullptr;
    QMenu *m_powerMenu = nullptr;
};
