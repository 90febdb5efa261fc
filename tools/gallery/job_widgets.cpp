// qmx-gallery-job <out-dir>: screenshots of the run page's text viewer, file information
// panel and compact status read-out, laid out as the streaming panel places them, in
// portrait (800x1280) and landscape (1280x800), plus the read-out's reduced variants.
// Runs with a private settings folder, so the user's settings are neither read nor changed.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/ChildRoles.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/home/StatusMini.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/FileLinesModel.h"
#include "ui/job/FileViewerWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/Style.h"
#include "ShotRunner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// Filled in by main before the first shoot(); save() reads it for each picture, so nothing may be
// saved earlier.
QString g_out;

using gallery::pump;

void save(QWidget *w, const QString &name) { gallery::saveWidget(w, g_out, name); }

// Five opening lines, 4000 moves and two closing lines give the 4007 that shoot() announces by
// hand, so a change here has to be repeated there. The opening lines end in CR LF and the rest in
// LF, which puts both endings in front of the viewer.
QString writeProgram(const QString &dir)
{
    const QString path = dir + QStringLiteral("/facing_pass_with_a_long_descriptive_name_v12.nc");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("(Facing pass)\r\nG21 G90 G17\r\nT1 M6\r\nM3 S12000\r\nG0 Z5\r\n");
    // The remainder steps X within a row of 200 points and the integer division picks the row. For
    // i = 1203 that gives 3 * 0.5 = X1.500 and 6 * 2.0 = Y12.000; the whole run spans X 0 to 99.5
    // and Y 0 to 38.
    for (int i = 0; i < 4000; ++i)
        f.write(QStringLiteral("G1 X%1 Y%2 Z-0.5 F1500\n").arg(i % 200 * 0.5, 0, 'f', 3).arg(i / 200 * 2.0, 0, 'f', 3).toUtf8());
    f.write("M5\nM30\n");
    return path;
}

// The machine as it might stand mid-job.
void feed(ControllerModel &c)
{
    // Signals reach only the widgets already connected, so this runs after the panels are built.
    // Units and machine state are written to the model before the first emit, so a slot that looks
    // them up meanwhile finds the new values.
    HardwareEvents *bus = c.hwEvents;
    c.state->units = QStringLiteral("metric");
    c.settings->set_parameter(MachSettings::rotary_enable, true);
    c.state->mach_state = MachState::CYCLE;
    emit bus->settings_rotary_enabled(true);
    emit bus->home_state(AxisFlags{true, true, true, false});
    emit bus->wcs_current(QStringLiteral("G55"));
    emit bus->wcs_offset(AxisVector{120.5, 80.25, -42.0, 0});
    emit bus->tool_offset(-12.5);
    emit bus->mach_pos(AxisVector{245.125, 160.0, -44.375, 90.0});
    emit bus->motor_error(MotorFlags{false, false, true, false, false});
    emit bus->settings_spindle_mode(2);
    emit bus->spindle_onoff(true);
    emit bus->spindle_current(12000);
    emit bus->mach_state(MachState::CYCLE);
}

// Both orientations share one controller, and a call ends by announcing ESTOP. The feed() of the
// next call announces CYCLE again before its first picture, so the order of the two calls leaves
// no trace there.
void shoot(ControllerModel &c, ScreenOrientation orientation, const QString &program)
{
    const bool portrait = orientation == ScreenOrientation::PORTRAIT;
    const QString tag = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    qApp->setStyleSheet(getStyle(orientation));

    QMainWindow window;
    window.resize(portrait ? QSize(800, 1280) : QSize(1280, 800));
    auto *page = new QWidget;
    // As the streaming panel: the viewer on the left, file facts and read-out on the right.
    auto *row = new QHBoxLayout(page);
    auto *viewer = new FileViewerWidget;
    row->addWidget(viewer, 3);
    auto *right = new QVBoxLayout;
    auto *info = new FileInfoWidget(nullptr, &c, portrait);
    right->addWidget(info, 4);
    auto *mini = new StatusMini(nullptr, &c, true, true, true, true, 250);
    right->addWidget(mini, 4);
    row->addLayout(right, 4);
    if (portrait) {
        // The toolpath view takes the lower part of the portrait page.
        auto *column = new QVBoxLayout;
        auto *top = new QWidget;
        // Moves the row, with the viewer and panels in it, from page to top, so that it can be
        // stacked above the 3D view.
        top->setLayout(row);
        column->addWidget(top, 6);
        auto *view = new ResizableLabel(QStringLiteral("3D view"));
        view->setAlignment(Qt::AlignCenter);
        view->setObjectName(QStringLiteral("StatusMiniLabel"));
        view->setMaxFontSize(24);
        column->addWidget(view, 4);
        auto *outer = new QWidget;
        outer->setLayout(column);
        window.setCentralWidget(outer);
    } else {
        window.setCentralWidget(page);
    }
    window.show();
    viewer->open_file(program);
    QElapsedTimer t;
    t.start();
    // The file may still be loading when open_file() returns, and a line can only be highlighted
    // sensibly once the model is ready. The loop keeps events running meanwhile and gives up after
    // 10 seconds, taking the pictures anyway.
    while (!viewer->model->is_ready() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    viewer->highlight_line(1203);
    emit c.hwEvents->file_name(QFileInfo(program).fileName());
    emit c.hwEvents->file_info(QStringLiteral("4007 lines [103.6 kB]"));
    emit c.hwEvents->file_total_lines(4007);
    // Sent runs 37 lines ahead of executed, and the executed line is the one highlighted in the
    // viewer.
    info->gcode_executed(1203);
    info->gcode_sent(1240);
    info->etaReadout->setText(QStringLiteral("00:01:12 / 00:24:30"));
    info->handle_speed(DoublePair{1480, 1500});
    feed(c);
    pump(700);
    save(&window, tag + QStringLiteral("-run-panels"));

    // The read-out's reduced forms, as the tool-change and set-up pages place them.
    QWidget sheet;
    auto *grid = new QVBoxLayout(&sheet);
    auto group = [&](const QString &title, StatusMini *w) {
        auto *box = new QGroupBox(title);
        auto *l = new QVBoxLayout(box);
        l->addWidget(w);
        grid->addWidget(box);
    };
    // These read-outs are created after feed() has emitted, so of the signals this function sends,
    // the ESTOP below is the only one they receive.
    group(QStringLiteral("positions and spindle"), new StatusMini(nullptr, &c, false, false, false, true, 250));
    group(QStringLiteral("positions with A only"), new StatusMini(nullptr, &c, false, false, true, false, 250));
    group(QStringLiteral("all sections"), new StatusMini(nullptr, &c));
    sheet.resize(portrait ? QSize(800, 1280) : QSize(1280, 800));
    sheet.show();
    emit c.hwEvents->mach_state(MachState::ESTOP);
    pump(300);
    save(&sheet, tag + QStringLiteral("-statusmini-variants"));
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::inProcessMain(argc, argv, "qmx-gallery-job", [](const QString &outDir, const QString &home) {
        // The folder must be set before shoot() saves anything, while the sample program goes to
        // the private home and stays out of the results.
        g_out = outDir;
        const QString program = writeProgram(home);
        ControllerModel controller(qApp);
        shoot(controller, ScreenOrientation::PORTRAIT, program);
        shoot(controller, ScreenOrientation::LANDSCAPE, program);
        controller.shutdown();
    });
}
