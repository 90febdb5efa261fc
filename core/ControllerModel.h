#pragma once
#include "core/MessageTypes.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <optional>

class AccessoryController;
class Settings;
class ToolsetController;
class CommPort;
class HardwareEvents;
class HardwareState;
class HardwarePolling;
class MachineGate;
class GcodeSender;
class RecoveryState;

inline const char *const kDeviceTreeModelPath = "/proc/device-tree/model";
inline const char *const kCalveraMarkerDir = "/home/korvl/korvl";

// True when the device-tree model names a Raspberry Pi (any case); false when unreadable.
bool is_raspberry_pi(const QString &modelPath = QString::fromLatin1(kDeviceTreeModelPath));

// The composition root: built once at start-up and handed to every page, dialog and
// procedure. It owns the back end and is the only way to ask for a message page.
class ControllerModel : public QObject {
    Q_OBJECT
public:
    explicit ControllerModel(QObject *parent = nullptr);
    ~ControllerModel() override;

    QString current_os;
    bool desktop_os = false;
    bool calvera_hmi = false;

    Settings *settings = nullptr;
    CommPort *comm = nullptr;
    QObject *game_controller = nullptr;
    HardwareEvents *hwEvents = nullptr;
    QThread *hardwareThread = nullptr;
    HardwareState *state = nullptr;
    // The one door to the board for every page, pad, procedure and the remote.
    MachineGate *gate = nullptr;
    QThread *hwPollingThread = nullptr;
    HardwarePolling *hwPolling = nullptr;
    GcodeSender *gcodeSender = nullptr;
    RecoveryState *recovery_module = nullptr;
    AccessoryController *accessory_controller = nullptr;
    QThread *accessoryThread = nullptr;

    // The one tool-length measurement routine. It is a procedure, a layer above this
    // model, so whoever composes the program builds it (a child of this model).
    ToolsetController *toolset_controller = nullptr;

    static ScreenOrientation screen_orientation;

    void display_message(MessageTypes msg, const QVariant &args = QVariant());
    // Closes the page shown; with `only`, only while a page of that type is shown: a
    // procedure closing its own page leaves a fault's page up for the operator to read.
    void dismiss_message(std::optional<MessageTypes> only = std::nullopt);
    void error_log(const QString &error_msg);
    void clear_error_log();

    // Display text of a length in millimetres, in the machine's current units.
    QString unit_format(double num) const;
    QString unit_format(int num) const;
    // "metric" or "imperial"; metric until the machine state says otherwise.
    QString units() const;

    // A quit nobody could refuse while the machine runs: feed hold and spindle off go out
    // now, before anything ends (`shutdown` does it too), and from then on nothing but a
    // stop reaches the board.
    void stopForQuit();

public slots:
    void shutdown();

signals:
    void message_request(const QVariantList &request);
    void message_dismiss(std::optional<MessageTypes> only = std::nullopt);
    void message_error(const QString &text);
    void message_clear_error_log();

private:
    bool m_shutDown = false;
    bool m_stoppedForQuit = false;
    // The quit's stop was handed to the link; whether it reached the port is known once
    // the link has closed.
    bool m_quitStopQueued = false;
    // A store's error page waits while something holds the machine (set and read in the
    // GUI thread; the bus's reports only ask for a look).
    std::atomic<bool> m_storeErrorWaiting{false};
};
