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
#include "core/state/HardwareState.h"
#include "procedures/homing/HomingController.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/StallGraphWidget.h"
#include "ui/settings/Settings_Motor.h"
#include "ui/shell/GuiManager.h"
#include "tools/standins/StandinPages.h"
#include "ui/shell/PageFactory.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <cstdio>

namespace {

using gallery::pump;
using gallery::waitFor;

const QList<gallery::Shot> kShots =
    gallery::bothOrientations({"homing-qmx1", "homing-qmx2", "homing-x", "motor", "motor-qmx2"});

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();
    const bool motor = view.startsWith(QLatin1String("motor"));
    const int model = view.endsWith(QLatin1String("qmx2")) ? 2 : 1;

    // The settings container is not in the window yet: its place shows the motor page.
    PageFactory::setApplicationPageMaker([](ApplicationPages page, QWidget *parent, ControllerModel *controller) {
        if (page == ApplicationPages::SettingsPage)
            return static_cast<QWidget *>(new Settings_Motor(parent, controller));
        return standins::applicationPage(page, parent, controller);
    });

    gallery::SimBoard board;
    if (!board.start({QStringLiteral("--model"), QString::number(model), QStringLiteral("--start-pos"),
                      QStringLiteral("150,120,-40,0"), QStringLiteral("--home-move-ms"), QStringLiteral("2500"),
                      QStringLiteral("--report-settings")}))
        return 1;

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-homing")});
        gallery::showOnScreen(window);
        if (!gallery::connectBoard(controller, board.link(), model,
                                   [&] { emit controller.comm->hardware_type(model); }))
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
        if (!gallery::savePicture(window.grab(), file))
            status = 1;
        controller.shutdown();
    }
    PageFactory::setApplicationPageMaker({});
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::galleryMain(argc, argv, "qmx-gallery-homing", render, kShots);
}
