// qmx-gallery-window: screenshots of the main window for review.
//
//   qmx-gallery-window <out-dir>  renders portrait and landscape, with and without a
//                              message page, each in a child process under Xvfb
//                              (xvfb-run), or on the offscreen platform without it
//
// Each child runs "qmx-gallery-window --render <portrait|landscape> <main|message> <file.png>"
// with a private HOME, so the user's settings are neither read nor changed.
#include "core/ControllerModel.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Toolbar.h"
#include "ShotRunner.h"
#include "SystemPages.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QSvgWidget>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QPixmap>

namespace {

const QList<gallery::Shot> kShots = gallery::bothOrientations(
    {"main", "message", "disconnect", "firmware", "errorlog", "motorerror"});

QString sizeText(const QWidget *w)
{
    return QStringLiteral("%1x%2").arg(w->width()).arg(w->height());
}

// The probe: sizes an operator's finger and eye meet, written beside the picture.
void writeMeasurements(GuiManager &window, const QString &file)
{
    QFile out(QString(file).replace(QStringLiteral(".png"), QStringLiteral(".txt")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream text(&out);
    text << "window " << sizeText(&window) << "\n";
    StatusBar *bar = window.statusBarWidget;
    text << "status bar " << sizeText(bar) << ", units toggle " << sizeText(bar->unitsButton()) << "\n";
    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        text << "status text \"" << label->text() << "\" " << QFontInfo(label->font()).pixelSize() << " px, "
             << QFontInfo(label->font()).family() << "\n";
    }
    text << "units text " << QFontInfo(bar->unitsButton()->font()).pixelSize() << " px\n";
    if (Toolbar *toolbar = window.toolbar) {
        for (SvgButton *button : toolbar->findChildren<SvgButton *>()) {
            if (button->text().isEmpty())
                continue;
            text << "toolbar \"" << button->text() << "\" " << sizeText(button) << ", text "
                 << button->label()->font().pixelSize() << " px, picture " << sizeText(button->picture()) << "\n";
        }
    }
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-window")});
        gallery::showOnScreen(window);
        SystemPageShot systemShot;
        if (view == QLatin1String("message"))
            controller.display_message(MessageTypes::CONNECT);
        else if (!systemShot.show(view, controller))
            status = 1;
        gallery::pump(800);
        if (!gallery::savePicture(window.grab(), file))
            status = 1;
        if (view == QLatin1String("main")) {
            window.statusBarWidget->grab().save(QString(file).replace(QStringLiteral(".png"), QStringLiteral("-statusbar.png")));
            writeMeasurements(window, file);
        }
        controller.shutdown();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    gallery::RunOptions options;
    options.timeoutMs = 120000;
    return gallery::galleryMain(argc, argv, "qmx-gallery-window", render, kShots, options);
}
