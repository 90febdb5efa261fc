// qmx-gallery-plot: screenshots of the run page's 3D toolpath view with its panel, drawing a
// real program over the machine, in portrait (800x1280) and landscape (1280x800). Needs an X
// server with OpenGL:
//   xvfb-run -a -s "-screen 0 1920x1920x24" qmx-gallery-plot [out-dir] [program.nc]
#include "core/gcode/GcodeParser.h"
#include "ui/job/Plot3D.h"
#include "ui/job/PlotCanvas.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// Set once in main, before the first save(), which puts every picture in this directory.
QString g_out;

// Tests done() before each round of events, so a condition that already holds costs nothing. On
// timeout it returns just the same, and the caller goes on with whatever state there is.
template <class Pred>
void pumpUntil(Pred done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(const QPixmap &pixmap, const QString &name)
{
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    pixmap.save(path);
    std::printf("%s\n", qPrintable(path));
}

// Parses the program once to get the cutting volume that run() hands to the view. The list stays
// empty if the parser never emits cuttingArea. volume is declared before parser, so the reference
// held by the lambda outlives the connection.
QList<double> analyse(const QString &program)
{
    QList<double> volume;
    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    QObject::connect(&parser, &GcodeParser::cuttingArea, [&](const QList<double> &v) { volume = v; });
    parser.setFileName(program);
    parser.startParsing();
    // Called here directly rather than on a thread of its own; volume is returned right after, so
    // the signal has to arrive during these calls.
    parser.parserThread();
    return volume;
}

// The window with `menu` dropped below `button`, as the operator sees it.
QPixmap withMenu(QWidget *window, QWidget *button, QMenu *menu)
{
    // On the panel the screen's edge keeps the menu inside; here the window's edge does.
    const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
    const int right = window->mapToGlobal(QPoint(window->width(), 0)).x();
    // Shifts the menu left when it would cross the window's right edge: with the edge at 800, a
    // button at 700 and a menu 200 wide, min(700, 600) puts it at 600.
    menu->popup(QPoint(std::min(below.x(), right - menu->sizeHint().width()), below.y()));
    pumpUntil([&] { return menu->isVisible(); }, 2000);
    QCoreApplication::processEvents();
    // A popup menu is a window of its own and is missing from the grab, so its picture is painted
    // on at the same place, in window coordinates.
    QPixmap shot = window->grab();
    QPainter p(&shot);
    p.drawPixmap(window->mapFromGlobal(menu->pos()), menu->grab());
    menu->close();
    return shot;
}

void run(ScreenOrientation orientation, const QList<double> &volume)
{
    const bool portrait = orientation == ScreenOrientation::PORTRAIT;
    const QString tag = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    qApp->setStyleSheet(getStyle(orientation));

    QWidget window;
    window.setObjectName(QStringLiteral("MainWindow"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(8, 8, 8, 8);
    window.resize(portrait ? QSize(800, 1280) : QSize(1280, 800));

    Plot3D view(&window, portrait);
    layout->addWidget(view.plotWidget);
    QThread thread;
    thread.setObjectName(QStringLiteral("PlotThread"));
    view.moveToThread(&thread);
    // started is emitted from the new thread, so the direct connection runs Plot3D::run there, not
    // in the GUI thread.
    QObject::connect(&thread, &QThread::started, &view, &Plot3D::run, Qt::DirectConnection);
    thread.start();
    window.show();

    // The reports a connected board sends, then the program as the run page loads it.
    view.update_max_travel({800.0, 600.0, -150.0, 360.0});
    view.set_units(QStringLiteral("metric"));
    view.update_wcs_offsets({250, 200, -130, 0});
    view.update_tool_offset(0);
    view.update_mcs({310, 270, -40, 0});
    view.setCuttingArea(volume);
    view.clearToolpath();
    view.plotGcode();
    // Two waits before each picture: first for the view to be idle, then, with GUI events running,
    // for the canvas to catch up. Without them the grab could show the state before the change.
    view.waitIdle(60000);
    pumpUntil([&] { return view.canvas->upToDate(); }, 20000);
    save(window.grab(), tag + QStringLiteral("-plot3d"));

    view.zoom_to_extents(ZoomTarget::toolpath);
    view.waitIdle(60000);
    pumpUntil([&] { return view.canvas->upToDate(); }, 20000);
    save(window.grab(), tag + QStringLiteral("-plot3d-fit-toolpath"));

    view.set_camera_view(CameraView::top);
    view.set_plot_mode(PlotCamera::Mode::pan);
    view.waitIdle(60000);
    pumpUntil([&] { return view.canvas->upToDate(); }, 20000);
    save(window.grab(), tag + QStringLiteral("-plot3d-top"));

    save(withMenu(&window, view.show_button, view.show_menu), tag + QStringLiteral("-plot3d-show-menu"));
    save(withMenu(&window, view.fit_view_button, view.fit_menu), tag + QStringLiteral("-plot3d-fit-menu"));

    // The thread's event loop, which quit() ends, begins only after Plot3D::run has returned, so
    // stop() comes first. The thread must have finished before its destructor runs at the end of
    // this function.
    view.stop();
    thread.quit();
    thread.wait(2000);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(QMX_PLOT_FIXTURE);
    // QPixmap::save does not create directories, so the path has to exist before the first
    // picture.
    QDir().mkpath(g_out);
    if (const auto family = load_fonts())
        QApplication::setFont(QFont(*family));
    QTemporaryDir tmp;
    // Set before the parser and the views run, so that whatever asks Qt for the temporary
    // directory gets this one, which is deleted when main returns.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QList<double> volume = analyse(program);
    run(ScreenOrientation::PORTRAIT, volume);
    run(ScreenOrientation::LANDSCAPE, volume);
    return 0;
}
