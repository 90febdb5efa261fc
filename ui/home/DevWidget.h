#pragma once
#include "core/ProcessRunner.h"

#include <QWidget>
#include <functional>

class CommPort;
class MachineGate;
class ControllerModel;
class ResizableCheckButton;
class ResizablePushButton;
class Settings;

// The hidden service tab: beta update channel, forced software and firmware updates,
// the panel's runner-kill script and Quit.
class DevWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kKillRunnerTimeoutMs = 10000;
    static inline const QString kKillRunnerScript = QStringLiteral("/home/korvl/korvl/kill-runner.sh");

    DevWidget(QWidget *parent, ControllerModel *controller);

    ResizableCheckButton *betaButton = nullptr;
    ResizablePushButton *updateButton = nullptr;
    ResizablePushButton *killButton = nullptr;
    ResizablePushButton *quitButton = nullptr;
    ResizablePushButton *firmwareButton = nullptr;

    // Seams for tests: how the runner script is run, how the program quits and restarts.
    ProcessRunner run;
    std::function<void()> quit;
    std::function<void()> restart;

    // "1.2.3": three groups of digits and nothing else.
    static bool isVersionText(const QString &text);

public slots:
    void toggle_beta_updates();
    void handle_force_update();
    void kill_runner();
    void quit_application();
    void firmware_update();
    void app_restart();
    void handle_serial_num(const QString &serial);

private:
    // Quit and the firmware restart end the program: only while nothing runs.
    bool machineAtRest(const QString &action);

    ControllerModel *controller;
    CommPort *comm;
    MachineGate *gate;
    Settings *settings;
};
