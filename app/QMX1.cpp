#include "app/QMX1.h"

#include "core/AppLog.h"
#include "core/ChildRoles.h"
#include "core/ConnectionService.h"
#include "core/ControllerModel.h"
#include "core/TouchScreen.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/store/SafeFile.h"
#include "core/store/StoreWriter.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/toolset/ToolsetController.h"
#include "remote/WebServer.h"
#include "remote/WebSocketServer.h"
#include "ui/home/Gamepad.h"
#include "ui/kit/Blur.h"
#include "ui/kit/SplashScreen.h"
#include "ui/kit/Style.h"
#include "ui/shell/GuiManager.h"
#include "ui/system/UpdateArchive.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#ifdef QMX_TEST_HOOKS
#include "core/MessageArgs.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/Settings_General.h"
#include "ui/shell/MessageView.h"
#include "ui/system/TestTrace.h"
#endif

int QMX1_main(int argc, char **argv)
{
    // Child roles: the program's own executable started again by the parent.
    if (int status = 0; run_child_role(argc, argv, status))
        return status;

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setOrganizationDomain(QStringLiteral("korvel.com"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    // Before the first widget: every widget starts from the application font.
    install_application_font();

    QMX1 program(&app);
    return program.exec();
}

QMX1::QMX1(QApplication *app)
    : m_app(app)
{
#ifdef QMX_TEST_HOOKS
    // Test builds: a device-tree model file of the test's own makes the pages take the
    // computer for a Raspberry Pi panel.
    if (const QString model = qEnvironmentVariable("QMX_TEST_DEVICE_TREE_MODEL"); !model.isEmpty()) {
        SettingsView::device_tree_model_path = model;
        Settings_General::device_tree_model_path = model;
    }
#endif
    splash = new SplashScreen();
    splash->show();
    QCoreApplication::processEvents();
    splash->setMessage(QStringLiteral("Initializing hardware interface..."));

    remove_stale_temporaries();
    controller = new ControllerModel(app);
    controller->toolset_controller = new ToolsetController(controller);
    install_signal_hooks();

    splash->setMessage(QStringLiteral("Initializing game controller..."));
    splash->setMessage(QStringLiteral("Detecting game controllers..."));
    game_controller = new Gamepad(controller);
    controller->game_controller = game_controller;

    splash->setMessage(QStringLiteral("Initializing graphic interface..."));
    mainWindow = new GuiManager(app, controller, splash);

    splash->setMessage(QStringLiteral("Initializing logging..."));
    if (!AppLog::instance()->setup_logging()) {
        std::fprintf(stderr, "Cannot write the log file %s\n", qPrintable(AppLog::instance()->log_path()));
        std::fflush(stderr);
    }
    LOG_INFO() << QStringLiteral("Application started.");

    if (is_raspberry_pi() && controller->calvera_hmi) {
        splash->setMessage(QStringLiteral("Initializing touch screen..."));
        rotate_touchscreen();
    }

    splash->setMessage(QStringLiteral("Initializing remote server..."));
    start_remote_servers();

    splash->setMessage(QStringLiteral("Building graphic interface..."));
    mainWindow->show_mainwindow();

    game_controller->start();

    connection = new ConnectionService(controller, this);
    connect(controller->comm, &CommPort::connect_state, connection, &ConnectionService::connect_state_service);
    // The bus lives in its own thread; quitting is always the GUI thread's business.
    // The quit runs in the main loop.
    connect(
        controller->hwEvents, &HardwareEvents::shutdown_req, app,
        [app] { QTimer::singleShot(0, app, &QCoreApplication::quit); }, Qt::QueuedConnection);
    connect(app, &QCoreApplication::aboutToQuit, controller, &ControllerModel::shutdown);
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
        if (mainWindow->runPage)
            QMetaObject::invokeMethod(mainWindow->runPage, "shutdown", Qt::DirectConnection);
    });
    connect(app, &QCoreApplication::aboutToQuit, this, &QMX1::shutdown_remote_servers);

#ifdef QMX_TEST_HOOKS
    install_test_hooks();
#endif

    splash->finish(mainWindow);
    init_blur(mainWindow);

    CommPort *comm = controller->comm;
    QTimer::singleShot(kFirstSearchMs, comm, [comm] { comm->detectController(); });
}

QMX1::~QMX1()
{
    // The pages hold the composition root; they go first.
    delete mainWindow;
    delete splash;
    Blur::reset();
}

int QMX1::exec()
{
    // Read only from the event loop itself: a quit taken up by an earlier nested round of
    // events, before the loop ran, would be lost.
    install_signal_notifier();
    return m_app->exec();
}

void QMX1::start_remote_servers()
{
    quint16 port = WebSocketServer::kPort;
#ifdef QMX_TEST_HOOKS
    // Test builds: tests run side by side, each program on a port of its own (0: any
    // free port), announced on standard output.
    bool ok = false;
    const int testPort = qEnvironmentVariableIntValue("QMX_TEST_REMOTE_PORT", &ok);
    if (ok && testPort >= 0 && testPort <= 65535)
        port = quint16(testPort);
#endif
    // The HTTP server of the browser client first, then the WebSocket server it talks to.
    quint16 webPort = WebServer::kPort;
#ifdef QMX_TEST_HOOKS
    const int testWebPort = qEnvironmentVariableIntValue("QMX_TEST_WEB_PORT", &ok);
    if (ok && testWebPort >= 0 && testWebPort <= 65535)
        webPort = quint16(testWebPort);
#endif
    webServer = new WebServer(webPort, QString(), this);

    // It works in a thread of its own: no client's traffic holds the panel.
    webSocketServer = new WebSocketServer;
    if (webServer->isListening() && webServer->serverPort() != WebServer::kPort) {
        RemoteAccessPolicy policy;
        policy.setClientPagePort(webServer->serverPort());
        webSocketServer->setAccessPolicy(policy);
    }
    webSocketServer->connectHardware(controller->hwEvents);
    connect(webSocketServer, &WebSocketServer::file_uploaded, controller->hwEvents, &HardwareEvents::file_upload_relay);
    // Every change of the tool table, remote or on the panel, goes to every client: the
    // server listens to the bus itself (connectHardware).
    webSocketServer->startInOwnThread(port);
#ifdef QMX_TEST_HOOKS
    if (webSocketServer->isListening())
        std::printf("TEST remote listening: %u\n", unsigned(webSocketServer->serverPort()));
    if (webServer->isListening())
        std::printf("TEST web listening: %u\n", unsigned(webServer->serverPort()));
    connect(controller->hwEvents, &HardwareEvents::file_uploaded, this, [] {
        std::printf("TEST file page refresh: file_uploaded\n");
        std::fflush(stdout);
    });
    // What the home page's tool table shows after a change: the file it reads once it is
    // on view (hidden, it reads nothing until shown; shown, a burst is read a few times a
    // second, so its own rows may lag the file for a moment).
    connect(controller->hwEvents, &HardwareEvents::tool_table_changed, this, [this] {
        if (mainWindow->findChildren<ToolTableWidget *>().isEmpty())
            return;
        ToolLibrary shown;
        if (!shown.load_without_waiting())
            return;
        QStringList rows;
        for (const ToolEntry &tool : shown.get_all_tools())
            rows << QStringLiteral("%1=%2").arg(tool.tool_number).arg(tool.description);
        traceText("tool panel", "table", rows.join(QStringLiteral("; ")));
    });
    std::fflush(stdout);
#endif
}

void QMX1::shutdown_remote_servers()
{
    if (webSocketServer) {
        // Back in this thread once shut down; it ends with the application, as before.
        webSocketServer->shutdown();
        webSocketServer->setParent(m_app);
    }
    if (webServer)
        webServer->stop();
}

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = signal == SIGUSR1 ? 's' : 'q';
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

// A termination signal (the system stopping the program, a closed terminal, Ctrl-C) is a
// quit nobody can refuse: it is taken up in the event loop, never in the handler. The
// handlers are installed as soon as the controller exists, so that a signal taken during
// the start-up is carried out once the event loop runs instead of killing the program
// with the machine running.
void QMX1::install_signal_hooks()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &sa, nullptr);
#ifdef QMX_TEST_HOOKS
    // Test builds: SIGUSR1 starts a new board search, as the status bar's connection
    // button does.
    sigaction(SIGUSR1, &sa, nullptr);
#endif
}

void QMX1::install_signal_notifier()
{
    if (g_signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
#ifdef QMX_TEST_HOOKS
    // A test asks for its quit only from here on: a signal taken earlier waits in the pipe.
    std::printf("TEST signals ready\n");
    std::fflush(stdout);
#endif
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) == 1) {
            if (byte == 's') {
                controller->comm->detectController();
                continue;
            }
            quit_on_signal();
            return;
        }
    });
}

void QMX1::quit_on_signal()
{
    LOG_WARNING() << QStringLiteral("Termination signal: quitting.");
    // The machine is stopped before anything else ends; the about-to-quit work then runs
    // as for any quit, once the loop has ended (the pages' timers must not run on a torn
    // down controller). The event loops end without asking the windows: no page or check
    // of theirs can refuse this quit.
    controller->stopForQuit();
    QCoreApplication::exit(0);
}

#ifdef QMX_TEST_HOOKS
// Test builds only: every page the host shows is written to standard output.
void QMX1::install_test_hooks()
{
    MessageView *host = mainWindow->messageView;
    connect(host, &MessageView::show_event, this, [host] {
        if (host->current_message)
            std::printf("TEST page shown: %s\n", qPrintable(messageTypeName(*host->current_message)));
        std::fflush(stdout);
    });
    connect(host, &MessageView::dismiss_event, this, [] {
        std::printf("TEST page dismissed\n");
        std::fflush(stdout);
    });
}
#else
void QMX1::install_test_hooks()
{
}
#endif

void QMX1::remove_stale_temporaries()
{
    const QString stores =
        QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(Settings::kOrganization),
                            QLatin1String(Settings::kApplication))
                      .fileName())
            .absolutePath();
    int removed = StoreWriter::removeTemporaries(stores);
    removed += SafeFile::removeTemporaries(ToolLibrary().get_images_dir());
    removed += SafeFile::removeTemporaries(UpdateArchive::updateFolder());
    // Copies into the G-code folders cut short (an import or an upload killed mid-way) are
    // half programs: never left to be opened.
    const QString files = QDir::cleanPath(Settings().get_gcode_root());
    const QString remote = QDir::cleanPath(QDir::homePath() + QStringLiteral("/gcode"));
    removed += SafeFile::removeTemporariesBelow(files);
    if (remote != files)
        removed += SafeFile::removeTemporariesBelow(remote);
    if (removed > 0)
        LOG_INFO() << QStringLiteral("Removed %1 files left by writes cut short").arg(removed);
}
