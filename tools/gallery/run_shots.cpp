// qmx-gallery-run: screenshots of the run page and the file page in the real main window,
// connected to qmx-board-sim, with a program loaded and drawn.
//
//   qmx-gallery-run <out-dir>   renders run-idle, run-running, run-held, run-cancelled,
//                               home-held, files, a notice, a store error and a tool
//                               change page over a running job and more in portrait
//                               (800x1280) and landscape (1280x800), each in a child
//                               process under Xvfb (xvfb-run) with a private HOME
//
// Each child runs "qmx-gallery-run --render <portrait|landscape> <view> <file.png>".
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/FileManagerWidget.h"
#include "ui/job/LoadFileDialog.h"
#include "ui/job/RunPage.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ResizablePushButton.h"
#include "core/store/StoreErrors.h"
#include "ui/shell/GateNotice.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/StopBar.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/Toolbar.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeView>
#include <cmath>
#include <cstdio>

namespace {

using gallery::pump;
using gallery::waitFor;

const QList<gallery::Shot> kShots = gallery::bothOrientations({"run-idle", "run-running", "files", "run-loading", "run-linklost", "home-linklost", "run-held", "home-held", "run-cancelled", "run-notice", "home-notice", "run-storeerror", "run-toolchange"});

// A bracket: a pocket of rectangles stepping down, then four holes cut as full arcs.
QByteArray bracketProgram()
{
    QByteArray t = "(bracket, 6 mm end mill)\nG21 G90 G17\nG54\nM3 S18000\nG0 Z0\n";
    for (int pass = 1; pass <= 6; ++pass) {
        const QByteArray z = QByteArray::number(-pass * 1.5);
        t += "G0 X20 Y20\nG1 Z" + z + " F600\n";
        for (int ring = 0; ring < 8; ++ring) {
            const double a = 20 + ring * 6, b = 180 - ring * 6, c = 20 + ring * 4, d = 120 - ring * 4;
            t += "G1 X" + QByteArray::number(a) + " Y" + QByteArray::number(c) + " F2400\n";
            t += "G1 X" + QByteArray::number(b) + "\nG1 Y" + QByteArray::number(d) + "\nG1 X" + QByteArray::number(a)
                 + "\nG1 Y" + QByteArray::number(c) + "\n";
        }
        t += "G0 Z0\n";
    }
    const double holes[4][2] = {{8, 8}, {192, 8}, {192, 132}, {8, 132}};
    for (const auto &h : holes) {
        t += "G0 X" + QByteArray::number(h[0] + 4) + " Y" + QByteArray::number(h[1]) + "\n";
        for (int pass = 1; pass <= 4; ++pass)
            t += "G1 Z" + QByteArray::number(-pass * 3) + " F400\nG2 X" + QByteArray::number(h[0] + 4) + " Y"
                 + QByteArray::number(h[1]) + " I-4 J0 F1200\n";
        t += "G0 Z0\n";
    }
    t += "M5\nG0 X0 Y0\nM30\n";
    return t;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

int render(int argc, char **argv, const QString &view, const QString &file)
{
    QApplication app(argc, argv);
    gallery::setUpApplication();

    const QString root = QDir::homePath() + QStringLiteral("/gcode");
    const QString program = root + QStringLiteral("/bracket.nc");
    writeFile(program, bracketProgram());
    writeFile(root + QStringLiteral("/facing.nc"), "G21 G90\nG0 X0 Y0\nG1 X100 F1000\nM30\n");
    writeFile(root + QStringLiteral("/sign_engrave.nc"), "G21 G90\nG0 X0 Y0\nG1 X50 F800\nM30\n");
    writeFile(root + QStringLiteral("/customer_jobs/lid.nc"), "G21\nM30\n");
    QDir().mkpath(root + QStringLiteral("/fixtures"));

    // The board: the simulator beside this program, homed, running programs slowly.
    gallery::SimBoard board;
    if (!board.start({QStringLiteral("--stream"), QStringLiteral("--homed"), QStringLiteral("--planner"),
                      QStringLiteral("64"), QStringLiteral("--drain-ms"), QStringLiteral("150"),
                      QStringLiteral("--start-pos"), QStringLiteral("10,10,-5,0")}))
        return 1;

    int status = 0;
    {
        ControllerModel controller(&app);
        controller.toolset_controller = new ToolsetController(&controller);
        controller.settings->set_parameter(MachSettings::axis_max_travel, QVariantList{400.0, 300.0, -120.0, 720.0});
        GuiManager window(&app, &controller, nullptr, QStringList{QStringLiteral("qmx-gallery-run")});
        gallery::showOnScreen(window);

        if (!gallery::connectBoard(controller, board.link(), 1, [&] { controller.comm->requestWcsOffsets(); }))
            std::fprintf(stderr, "shooting offline\n");

        // A box that would wait for an operator (a program's end) is closed: nobody answers here.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                std::fprintf(stderr, "closed box: %s\n", qPrintable(box->text()));
                box->done(QMessageBox::Ok);
            }
        });
        closer.start(2000);
        init_blur(&window);
        // As a tap on the navigation bar: the page and the bar's choice.
        auto navigate = [&window](ApplicationPages page) {
            window.change_page_handler(NavigationRequest{page, std::nullopt});
            if (window.toolbar)
                window.toolbar->page_clicked(page);
            if (window.sidebar)
                window.sidebar->page_clicked(page);
        };
        auto *runPage = qobject_cast<RunPage *>(window.runPage);
        auto *filePage = qobject_cast<FileManagerWidget *>(window.filePage);
        StreamingWidget *panel = runPage->stream_panel;
        bool wholeScreen = false;
        if (view == QLatin1String("run-loading")) {
            // A long program, so the progress dialog is caught while the analysis runs.
            QByteArray big = "G21 G90\nG1 Z-1 F2000\n";
            for (int i = 0; i < 400000; ++i)
                big += "G1 X" + QByteArray::number(i % 200) + " Y" + QByteArray::number((i * 3) % 140) + "\n";
            const QString path = root + QStringLiteral("/long_job.nc");
            writeFile(path, big + "M30\n");
            navigate(ApplicationPages::RunPage);
            pump(300); // the run page on the screen, as the operator has it when a file opens
            panel->stream_openFile(1, path);
            pump(700);
            wholeScreen = true;
        } else if (view == QLatin1String("files")) {
            navigate(ApplicationPages::FilePage);
            waitFor([&] { return filePage->fileModel->rowCount(filePage->fileView->rootIndex()) >= 3; }, 10000);
            filePage->dirView->expandAll();
            filePage->downButton->click();
        } else {
            // As the operator: the file page's OPEN brings the run page with the file.
            navigate(ApplicationPages::FilePage);
            waitFor([&] { return filePage->fileModel->rowCount(filePage->fileView->rootIndex()) >= 3; }, 10000);
            filePage->selectedFile = program;
            filePage->openButton->click();
            waitFor([&] { return panel->stream_ready && !panel->loading(); }, 60000);
            waitFor([&] { return panel->stream_start_button->isEnabled(); }, 10000);
            const bool held = view.endsWith(QLatin1String("-held")) || view == QLatin1String("run-cancelled");
            // Raised while the job runs: a refusal, a store error, a tool change page.
            const bool notice = view.endsWith(QLatin1String("-notice"));
            const bool raised = notice || view == QLatin1String("run-storeerror") || view == QLatin1String("run-toolchange");
            if (view == QLatin1String("run-running") || held || raised) {
                panel->stream_start_button->click();
                waitFor([&] { return panel->mach_state == MachState::CYCLE && panel->current_line > 20; }, 30000);
            }
            // The units button follows the machine (disabled while the job runs): a line the
            // operator sends meanwhile is what the gate refuses.
            if (view == QLatin1String("home-notice"))
                navigate(ApplicationPages::MainPage);
            if (notice)
                controller.gate->sendMdi(QStringLiteral("G20"));
            if (view == QLatin1String("run-storeerror"))
                StoreErrors::instance().failed(QDir::homePath() + QStringLiteral("/.local/share/qmx/recovery.json"),
                                               QStringLiteral("the job recovery record"),
                                               QStringLiteral("No space left on device"));
            if (notice || view == QLatin1String("run-storeerror"))
                waitFor([&] { return window.notice->isVisible(); }, 10000);
            if (view == QLatin1String("run-toolchange")) {
                controller.display_message(MessageTypes::MANUAL_TOOL_CHANGE);
                waitFor([&] { return window.stopBar->abortButton()->isVisible(); }, 10000);
            }
            if (held) {
                panel->stream_hold_button->click();
                waitFor([&] { return panel->mach_state == MachState::HOLD; }, 30000);
                if (view == QLatin1String("run-cancelled")) {
                    panel->stream_stop_button->click();
                    waitFor([&] { return panel->mach_state == MachState::IDLE; }, 30000);
                    pump(1200);
                }
                if (view.startsWith(QLatin1String("home")))
                    navigate(ApplicationPages::MainPage);
            }
            if (view.endsWith(QLatin1String("-linklost"))) {
                // The board goes away: the positions last heard are no longer the machine's.
                board.stop();
                if (view.startsWith(QLatin1String("home")))
                    navigate(ApplicationPages::MainPage);
                const auto notLive = [&] {
                    for (QLabel *label : window.mainWidget->currentWidget()->findChildren<QLabel *>())
                        if (label->isVisible() && label->text() == QLatin1String("--"))
                            return true;
                    return false;
                };
                if (!waitFor(notLive, 30000))
                    std::fprintf(stderr, "the positions still read as live\n");
            }
        }
        if (!wholeScreen)
            pump(800);
        const QPixmap picture = wholeScreen ? window.screen()->grabWindow(0) : window.grab();
        if (!gallery::savePicture(picture, file))
            status = 1;
        if (view == QLatin1String("run-running") || view.endsWith(QLatin1String("-held")) ||
            view.endsWith(QLatin1String("-notice")) || view == QLatin1String("run-storeerror") ||
            view == QLatin1String("run-toolchange"))
            emit controller.hwEvents->abort();
        pump(200);
        QMetaObject::invokeMethod(runPage, "shutdown", Qt::DirectConnection);
        controller.shutdown();
        Blur::reset();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    gallery::RunOptions options;
    options.timeoutMs = 300000;
    options.needsX = QStringLiteral("qmx-gallery-run needs xvfb-run (the 3D view needs OpenGL)");
    options.privateTmp = true;
    return gallery::galleryMain(argc, argv, "qmx-gallery-run", render, kShots, options);
}
