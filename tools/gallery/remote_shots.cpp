// qmx-gallery-remote: screenshots of the remote-access dialog opened from the navigation
// bar of the real main window (portrait tool bar menu "REMOTE", landscape side bar "WEB"),
// on the portrait and landscape screens and on the panel's 1024 x 600 screen.
//
//   qmx-gallery-remote <out-dir>
//
// Each shot runs in a child process under xvfb-run with a private HOME; "hostname" is a
// stub script on PATH with a made-up address.
#include "ShotRunner.h"

#include "core/ControllerModel.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/Blur.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/Toolbar.h"
#include "ui/system/RemoteDialog.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QList<gallery::Shot> kShots{{QStringLiteral("portrait"), 800, 1280, QStringLiteral("remote-dialog")},
                                  {QStringLiteral("landscape"), 1280, 800, QStringLiteral("remote-dialog")},
                                  {QStringLiteral("panel"), 1024, 600, QStringLiteral("remote-dialog")}};

int render(int argc, char **argv, const QString &, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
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
        gallery::showOnScreen(window);
        init_blur(&window);
        gallery::pump(800);
        // The way an operator opens it.
        if (window.toolbar)
            window.toolbar->remoteEntry()->click();
        else if (window.sidebar)
            window.sidebar->button(QStringLiteral("WEB"))->click();
        gallery::pump(1500);
        RemoteDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            dialog = dialog ? dialog : qobject_cast<RemoteDialog *>(w);
        if (!dialog || !dialog->isVisible()) {
            std::fprintf(stderr, "The navigation bar opened no remote-access dialog\n");
            status = 1;
        }
        // The screen, so the dialog over the blurred window is in the picture.
        if (!gallery::savePicture(window.screen()->grabWindow(0), file))
            status = 1;
        if (dialog)
            dialog->accept();
        controller.shutdown();
    }
    Blur::reset();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    gallery::RunOptions options;
    options.needsX = QStringLiteral("the dialog over the blurred main window is a picture of the X screen");
    return gallery::galleryMain(argc, argv, "qmx-gallery-remote", render, kShots, options);
}
