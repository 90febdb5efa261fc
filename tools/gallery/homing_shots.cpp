// qmx-gallery-homing: screenshots of the homing page (QMX-1 telemetry graphs, QMX-2
// end-stop rows) and the motor drivers page, each in the real main window connected to
// qmx-board-sim, portrait 800x1280 and landscape 1280x800.
//
//   qmx-gallery-homing <out-dir>   renders every shot in a child process under Xvfb
//                                  (xvfb-run), or on the offscreen platform without it
//
// Each child runs "qmx-gallery-homing --render <orientation> <view> <file.png>" with a
// private HOME, so the user's settings are neither read nor changed.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/SerialChild.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "procedures/homing/HomingController.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/Style.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/StallGraphWidget.h"
#include "ui/settings/Settings_Motor.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/PageFactory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

struct Shot {
    const char *orientation;
    int width;
    int height;
    const char *view;
};

const Shot kShots[] = {
    {"portrait", 800, 1280, "homing-qmx1"},  {"landscape", 1280, 800, "homing-qmx1"},
    {"portrait", 800, 1280, "homing-qmx2"},  {"landscape", 1280, 800, "homing-qmx2"},
    {"portrait", 800, 1280, "homing-x"},     {"landscape", 1280, 800, "homing-x"},
    {"portrait", 800, 1280, "motor"},        {"landscape", 1280, 800, "motor"},
    {"portrait", 800, 1280, "motor-qmx2"},   {"landscape", 1280, 800, "motor-qmx2"},
};

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void pump(int ms)
{
    waitFor([] { return false; }, ms);
}

// The simulated board behind a pty, started for one shot.
class Board {
public:
    ~Board()
    {
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.terminate();
            m_sim.waitForFinished(3000);
        }
    }
    bool start(int model, const QStringList &extra)
    {
        m_sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qmx-board-sim"));
        m_sim.setArguments(QStringList{QStringLiteral("--link"), link(), QStringLiteral("--model"),
                                       QString::number(model)} +
                           extra);
        m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sim.start();
        return waitFor([this] { return QFile::exists(link()); }, 30000);
    }
    QString link() const { return m_dir.filePath(QStringLiteral("board")); }

private:
    QTemporaryDir m_dir;
    QProcess m_sim;
};

// Connects as the connection service would, without its pages.
bool connectBoard(ControllerModel &controller, const Board &board, int model)
{
    CommResult opened = CommResult::FAIL;
    for (int attempt = 0; attempt < 3 && opened != CommResult::SUCCESS; ++attempt)
        opened = controller.comm->openSerialPort(board.link());
    if (opened != CommResult::SUCCESS) {
        std::fprintf(stderr, "the simulator's port did not open\n");
        return false;
    }
    controller.hwEvents->hardwareMode = model;
    emit controller.comm->hardware_type(model);
    controller.comm->enableAsync();
    controller.comm->requestHomed();
    controller.hwPolling->start_polling();
    if (!waitFor([&] { return controller.state->mach_state == MachState::IDLE; }, 30000)) {
        std::fprintf(stderr, "no status report from the simulator\n");
        return false;
    }
    pump(300);
    return true;
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    install_application_font();
    const bool motor = view.startsWith(QLatin1String("motor"));
    const int model = view.endsWith(QLatin1String("qmx2")) ? 2 : 1;

    // The settings container is not in the window yet: its place shows the motor page.
    PageFactory::setApplicationPageMaker([](ApplicationPages page, QWidget *parent, ControllerModel *controller) {
        if (page == ApplicationPages::SettingsPage)
            return static_cast<QWidget *>(new Settings_Motor(parent, controller));
        return PageFactory::standinApplicationPage(page, parent, controller);
    });

    Board board;
    QStringList simArgs{QStringLiteral("--start-pos"), QStringLiteral("150,120,-40,0")};
    simArgs << QStringLiteral("--home-move-ms") << QStringLiteral("2500") << QStringLiteral("--report-settings");
    if (!board.start(model, simArgs)) {
        std::fprintf(stderr, "qmx-board-sim did not start\n");
        return 1;
    }

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-homing")});
        window.setWindowTitle(QStringLiteral("QMX-X"));
        window.show_mainwindow();
        window.setGeometry(window.screen()->geometry());
        if (!connectBoard(controller, board, model))
            return 1;

        if (motor) {
            window.change_page_handler(NavigationRequest{ApplicationPages::SettingsPage, std::nullopt});
            controller.comm->requestAllSettings();
            auto *page = window.findChild<Settings_Motor *>();
            if (!page || !waitFor([&] { return page->max_v.has_value() && page->home_pos.has_value(); }, 20000)) {
                std::fprintf(stderr, "no settings reports\n");
                status = 1;
            }
            // Imperial units and per second on a tab with a dangerous step rate.
            if (page && view == QLatin1String("motor-qmx2")) {
                controller.state->units = QStringLiteral("imperial");
                emit controller.hwEvents->current_units(QStringLiteral("imperial"));
                page->toggle_units();
                page->tabs->setCurrentIndex(3);
            }
        } else {
            const QString target = view == QLatin1String("homing-x") ? QStringLiteral("X") : QStringLiteral("all");
            auto *run = new HomingController(&controller);
            QObject::connect(run, &HomingController::homing_success, &controller, [&controller] {
                controller.display_message(MessageTypes::HOMING, QVariantList{1});
            });
            run->start(target);
            // Part way: Z done, X searching (a QMX-2 shows its rows turning).
            pump(target == QLatin1String("all") ? 7000 : 1800);
        }
        pump(600);
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
            status = 1;
        }
        controller.shutdown();
    }
    PageFactory::setApplicationPageMaker({});
    return status;
}

int renderAll(const QString &outDir)
{
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "Could not create %s\n", qPrintable(outDir));
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    int failures = 0;
    for (const Shot &shot : kShots) {
        QTemporaryDir home;
        const QString file = QDir(outDir).absoluteFilePath(
            QStringLiteral("%1-%2.png").arg(QString::fromLatin1(shot.orientation), QString::fromLatin1(shot.view)));
        const QStringList args{QStringLiteral("--render"), QString::fromLatin1(shot.orientation),
                               QString::fromLatin1(shot.view), file};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        QProcess child;
        if (!xvfb.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            child.setProgram(xvfb);
            child.setArguments(QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                           QStringLiteral("-screen 0 %1x%2x24").arg(shot.width).arg(shot.height), self} +
                               args);
        } else {
            const QString config = home.filePath(QStringLiteral("screen.json"));
            QFile json(config);
            if (json.open(QIODevice::WriteOnly))
                json.write(QStringLiteral(R"({"screens": [{"name": "Panel", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                               .arg(shot.width)
                               .arg(shot.height)
                               .toUtf8());
            json.close();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
            child.setProgram(self);
            child.setArguments(args);
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QFile::remove(file);
        child.start();
        if (!child.waitForFinished(180000) || !QFile::exists(file)) {
            std::fprintf(stderr, "Failed: %s\n", qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The serial link starts this executable again as its child.
    if (argc >= 2 && std::strcmp(argv[1], kSerialChildRole) == 0)
        return comm_process_main(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--render") == 0)
        return render(argc, argv, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: qmx-gallery-homing <out-dir>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]));
}
