#pragma once
#include <QObject>

class QApplication;
class ConnectionService;
class ControllerModel;
class Gamepad;
class GuiManager;
class SplashScreen;
class WebServer;
class WebSocketServer;

// The program's entry: child roles first (before any Qt application object), then
// the operator program.
int QMX1_main(int argc, char **argv);

// The operator program's start-up: builds the back end, the game-controller reader and
// the main window behind the splash, sets up the log, joins the connection service and
// the quit paths, and looks for the board 100 ms after the event loop starts.
class QMX1 : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstSearchMs = 100;

    explicit QMX1(QApplication *app);
    ~QMX1() override;

    // Runs the event loop; the program ends when it returns.
    int exec();

    SplashScreen *splash = nullptr;
    ControllerModel *controller = nullptr;
    Gamepad *game_controller = nullptr;
    GuiManager *mainWindow = nullptr;
    ConnectionService *connection = nullptr;
    WebServer *webServer = nullptr;
    WebSocketServer *webSocketServer = nullptr;

private:
    // What a write killed with the program left beside the stores, the tool table and
    // the update file: removed before anything writes them again.
    static void remove_stale_temporaries();
    // The remote servers: built, joined to the bus, started, and shut down last on
    // quitting.
    void start_remote_servers();
    void shutdown_remote_servers();
    void install_test_hooks();
    void install_signal_hooks();
    void install_signal_notifier();
    // A termination signal: the machine is stopped and the program quits.
    void quit_on_signal();

    QApplication *m_app;
};
