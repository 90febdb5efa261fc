// qmx-gallery-remote: screenshots of the remote-access dialog opened from the navigation
// bar of the real main window (portrait tool bar menu "REMOTE", landscape side bar "WEB"),
// on the portrait and landscape screens and on the panel's 1024 x 600 screen.
//
//   qmx-gallery-remote <out-dir>
//
// Each shot runs in a child process under xvfb-run with a private HOME; "hostname" is a
// stub script on PATH with a made-up address.
#include "core/ControllerModel.h"
#include "core/link/SerialChild.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/Blur.h"
#include "ui/kit/SvgButton.h"
#include "ui/kit/Style.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/Toolbar.h"
#include "ui/system/RemoteDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

struct Shot {
    const char *name;
    int width;
    int height;
};

const Shot kShots[] = {{"portrait", 800, 1280}, {"landscape", 1280, 800}, {"panel", 1024, 600}};

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int render(int argc, char **argv, const QString &file)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    install_application_font();
    QTemporaryDir tools;
    QFile stub(tools.filePath(QStringLiteral("hostname")));
    stub.open(QIODevice::WriteOnly);
    stub.write("#!/bin/sh\necho '192.168.1.20 fd00::20'\n");
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", tools.path().toLocal8Bit() + ':' + qgetenv("PATH"));

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-remote")});
        window.show_mainwindow();
        window.setGeometry(window.screen()->geometry());
        init_blur(&window);
        pump(800);
        // The way an operator opens it.
        if (window.toolbar)
            window.toolbar->remoteEntry()->click();
        else if (window.sidebar)
            window.sidebar->button(QStringLiteral("WEB"))->click();
        pump(1500);
        RemoteDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            dialog = dialog ? dialog : qobject_cast<RemoteDialog *>(w);
        if (!dialog || !dialog->isVisible()) {
            std::fprintf(stderr, "The navigation bar opened no remote-access dialog\n");
            status = 1;
        } else {
            std::printf("dialog %dx%d\n", dialog->width(), dialog->height());
        }
        if (!window.screen()->grabWindow(0).save(file)) {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
            status = 1;
        }
        if (dialog)
            dialog->accept();
        controller.shutdown();
    }
    Blur::reset();
    return status;
}

int renderAll(const QString &outDir)
{
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "Could not create %s\n", qPrintable(outDir));
        return 1;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        std::fprintf(stderr, "xvfb-run is needed\n");
        return 1;
    }
    int failures = 0;
    for (const Shot &shot : kShots) {
        QTemporaryDir home;
        const QString file = QDir(outDir).absoluteFilePath(QStringLiteral("%1-remote-dialog.png").arg(QString::fromLatin1(shot.name)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess child;
        child.setProgram(xvfb);
        child.setArguments({QStringLiteral("-a"), QStringLiteral("-s"),
                            QStringLiteral("-screen 0 %1x%2x24").arg(shot.width).arg(shot.height),
                            QCoreApplication::applicationFilePath(), QStringLiteral("--render"), file});
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QFile::remove(file);
        child.start();
        if (!child.waitForFinished(180000) || child.exitCode() != 0 || !QFile::exists(file)) {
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
    if (argc == 3 && std::strcmp(argv[1], "--render") == 0)
        return render(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: qmx-gallery-remote <out-dir>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]));
}
