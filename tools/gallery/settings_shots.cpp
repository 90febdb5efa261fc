// qmx-gallery-settings: screenshots of the Settings page's tabs and of the welcome wizard,
// taken from the real main window connected to qmx-board-sim.
//
//   qmx-gallery-settings <out-dir>   renders every view in portrait (800x1280) and
//                                    landscape (1280x800), each in a child process under
//                                    Xvfb (xvfb-run) with a private HOME
//
// Each child runs "qmx-gallery-settings --render <orientation> <view> <file.png>".
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/SerialChild.h"
#include "core/settings/Settings.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/Gamepad.h"
#include "ui/kit/Style.h"
#include "ui/settings/GamepadWidget.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/Settings_Gamepad.h"
#include "ui/shell/GuiManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

namespace {

// Tab views by their tab title; "general-probe" and "general-jogging" are the portrait
// General page's inner tabs; "wizard" is the welcome wizard.
const char *const kViews[] = {"general", "general-probe", "general-jogging", "io", "tool", "spindle",
                              "motor", "joystick", "defaults", "wizard"};

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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

int tabIndex(QTabWidget *tabs, const QString &title)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == title)
            return i;
    return -1;
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    install_application_font();

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("board"));
    QProcess sim;
    sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qmx-board-sim"));
    sim.setArguments({QStringLiteral("--link"), link, QStringLiteral("--model"), QStringLiteral("1")});
    sim.start();
    if (!waitFor([&] { return QFile::exists(link); }, 30000)) {
        std::fprintf(stderr, "qmx-board-sim did not start\n");
        return 1;
    }

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        Gamepad pad(&controller);
        controller.game_controller = &pad;
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-settings")});
        window.setWindowTitle(QStringLiteral("QMX-X"));
        window.show_mainwindow();
        window.setGeometry(window.screen()->geometry());

        // Connected as after a search: the stored settings sent, the board reporting.
        CommResult opened = CommResult::FAIL;
        for (int attempt = 0; attempt < 3 && opened != CommResult::SUCCESS; ++attempt)
            opened = controller.comm->openSerialPort(link);
        if (opened != CommResult::SUCCESS) {
            std::fprintf(stderr, "the simulator's port did not open as a board\n");
            status = 1;
        }
        controller.hwEvents->hardwareMode = 1;
        controller.settings->sync_settings(controller.comm, 1);
        controller.comm->enableAsync();
        controller.hwPolling->start_polling();
        waitFor([&] { return controller.state->mach_state == MachState::IDLE; }, 30000);

        if (view == QLatin1String("wizard")) {
            controller.display_message(MessageTypes::WELCOME_WIZARD);
        } else {
            window.change_page_handler(NavigationRequest{ApplicationPages::SettingsPage, std::nullopt});
            auto *settings = qobject_cast<SettingsView *>(window.settingsPage);
            static const QMap<QString, QString> titles{
                {"general", "General"}, {"general-probe", "General"}, {"general-jogging", "General"},
                {"io", "I/O"}, {"tool", "Tool"}, {"spindle", "Spindle"}, {"motor", "Motor Drivers"},
                {"joystick", "Joystick"}, {"defaults", "Load Defaults"}};
            const int index = settings ? tabIndex(settings->tabs, titles.value(view)) : -1;
            if (index < 0) {
                std::fprintf(stderr, "no tab for %s\n", qPrintable(view));
                status = 1;
            } else {
                settings->tabs->setCurrentIndex(index);
            }
            if (view.startsWith(QLatin1String("general-"))) {
                // The portrait General page's own tabs.
                const auto inner = settings->tabs->widget(index)->findChildren<QTabWidget *>();
                if (!inner.isEmpty())
                    inner.first()->setCurrentIndex(view.endsWith(QLatin1String("probe")) ? 1 : 2);
            }
            if (view == QLatin1String("joystick")) {
                // A controller attached with its A button held.
                emit pad.gamepad_list({QStringLiteral("Xbox 360 Controller")});
                emit pad.gamepad_connect_state(true);
                emit pad.gamepad_button_down(QStringLiteral("A"));
            }
        }
        pump(1200);
        // Beside the picture: the window's size and what each tab asks as its minimum, so
        // a page that widens the panel's window shows at once.
        if (auto *settings = qobject_cast<SettingsView *>(window.settingsPage)) {
            QFile out(QString(file).replace(QStringLiteral(".png"), QStringLiteral(".txt")));
            if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
                out.write(QStringLiteral("window %1x%2\n").arg(window.width()).arg(window.height()).toUtf8());
                for (int i = 0; i < settings->tabs->count(); ++i) {
                    const QSize min = settings->tabs->widget(i)->minimumSizeHint();
                    out.write(QStringLiteral("tab \"%1\" minimum %2x%3\n")
                                  .arg(settings->tabs->tabText(i))
                                  .arg(min.width())
                                  .arg(min.height())
                                  .toUtf8());
                }
            }
        }
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
            status = 1;
        }
        controller.shutdown();
    }
    sim.terminate();
    sim.waitForFinished(3000);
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
    if (xvfb.isEmpty()) {
        std::fprintf(stderr, "xvfb-run is needed\n");
        return 1;
    }
    int failures = 0;
    for (auto [orientation, width, height] : {std::tuple{"portrait", 800, 1280}, std::tuple{"landscape", 1280, 800}}) {
        for (const char *view : kViews) {
            if (QByteArray(view).startsWith("general-") && QByteArray(orientation) != "portrait")
                continue;
            QTemporaryDir home;
            const QString file = QDir(outDir).absoluteFilePath(
                QStringLiteral("settings-%1-%2.png").arg(QString::fromLatin1(orientation), QString::fromLatin1(view)));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            QProcess child;
            child.setProgram(xvfb);
            child.setArguments({QStringLiteral("-a"), QStringLiteral("-s"),
                                QStringLiteral("-screen 0 %1x%2x24").arg(width).arg(height), self,
                                QStringLiteral("--render"), QString::fromLatin1(orientation),
                                QString::fromLatin1(view), file});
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
        std::fprintf(stderr, "usage: qmx-gallery-settings <out-dir>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]));
}
