// qmx-gallery-window: screenshots of the main window for review.
//
//   qmx-gallery-window <out-dir>  renders portrait and landscape, with and without a
//                              message page, each in a child process under Xvfb
//                              (xvfb-run), or on the offscreen platform without it
//
// Each child runs "qmx-gallery-window --render <portrait|landscape> <main|message> <file.png>"
// with a private HOME, so the user's settings are neither read nor changed.
#include "core/ControllerModel.h"
#include "core/link/SerialChild.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/shell/GuiManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

struct Shot {
    const char *orientation;
    int width;
    int height;
    const char *view;
};

const Shot kShots[] = {
    {"portrait", 800, 1280, "main"},
    {"landscape", 1280, 800, "main"},
    {"portrait", 800, 1280, "message"},
    {"landscape", 1280, 800, "message"},
};

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-window")});
        window.setWindowTitle(QStringLiteral("QMX-X"));
        window.show_mainwindow();
        // Without a window manager "maximised" is only a wish: fill the screen ourselves.
        window.setGeometry(window.screen()->geometry());
        if (view == QLatin1String("message"))
            controller.display_message(MessageTypes::CONNECT);
        pump(800);
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
            status = 1;
        }
        controller.shutdown();
    }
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
        QStringList args{QStringLiteral("--render"), QString::fromLatin1(shot.orientation), QString::fromLatin1(shot.view),
                         file};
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
        // The picture is the result: a sanitizer build's leak report at exit (from the
        // X libraries) does not spoil a picture already written.
        if (!child.waitForFinished(120000) || !QFile::exists(file)) {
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
        std::fprintf(stderr, "usage: qmx-gallery-window <out-dir>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]));
}
