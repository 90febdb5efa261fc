// qmx-gallery-settings: screenshots of the Settings page's tabs and of the welcome wizard,
// taken from the real main window connected to qmx-board-sim.
//
//   qmx-gallery-settings <out-dir>   renders every view in portrait (800x1280) and
//                                    landscape (1280x800), each in a child process under
//                                    Xvfb (xvfb-run) with a private HOME
//
// Each child runs "qmx-gallery-settings --render <orientation> <view> <file.png>".
#include "core/ControllerModel.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/MachineGate.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/Gamepad.h"
#include "ui/settings/GamepadWidget.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/Settings_Gamepad.h"
#include "ui/shell/GuiManager.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <cstdio>

namespace {

// Tab views by their tab title; "general-probe" and "general-jogging" are the portrait
// General page's inner tabs; "wizard" is the welcome wizard.
const QStringList kViews{"general", "general-probe", "general-jogging", "io", "tool", "spindle",
                         "motor", "joystick", "defaults", "wizard"};

// Portrait first; the General page's inner tabs are only in portrait.
QList<gallery::Shot> shots()
{
    QList<gallery::Shot> list = gallery::bothOrientations(kViews, true);
    list.removeIf([](const gallery::Shot &shot) {
        return shot.view.startsWith(QLatin1String("general-")) && shot.orientation != QLatin1String("portrait");
    });
    return list;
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
    gallery::setUpApplication();

    gallery::SimBoard board;
    if (!board.start({QStringLiteral("--model"), QStringLiteral("1")}))
        return 1;

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        Gamepad pad(&controller);
        controller.game_controller = &pad;
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-settings")});
        gallery::showOnScreen(window);

        // Connected as after a search: the stored settings sent, the board reporting.
        if (!gallery::connectBoard(controller, board.link(), 1,
                                   [&] { controller.settings->sync_settings(&controller.gate->system(), 1); }))
            status = 1;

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
                const auto inner = settings->page(index)->findChildren<QTabWidget *>();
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
        gallery::pump(1200);
        // Beside the picture: the window's size and what each tab asks as its minimum, so
        // a page that widens the panel's window shows at once.
        if (auto *settings = qobject_cast<SettingsView *>(window.settingsPage)) {
            QFile out(QString(file).replace(QStringLiteral(".png"), QStringLiteral(".txt")));
            if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
                out.write(QStringLiteral("window %1x%2\n").arg(window.width()).arg(window.height()).toUtf8());
                for (int i = 0; i < settings->tabs->count(); ++i) {
                    const QSize min = settings->page(i)->minimumSizeHint();
                    out.write(QStringLiteral("tab \"%1\" minimum %2x%3\n")
                                  .arg(settings->tabs->tabText(i))
                                  .arg(min.width())
                                  .arg(min.height())
                                  .toUtf8());
                }
            }
        }
        if (!gallery::savePicture(window.grab(), file))
            status = 1;
        controller.shutdown();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    gallery::RunOptions options;
    options.filePrefix = QStringLiteral("settings-");
    options.needsX = QStringLiteral("xvfb-run is needed");
    return gallery::galleryMain(argc, argv, "qmx-gallery-settings", render, shots(), options);
}
