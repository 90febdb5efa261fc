// qmx-bench-runpage [LINES]
//
// The run page's own road on one large program (default 2,000,000 lines): the page opens it
// as the file page's OPEN does, the analyser runs in "ParserThread", the streamer reloads,
// the 3D view draws in "PlotThread" and the text viewer builds its line index. Prints one
// JSON line: lines, seconds from the open to START enabled, seconds to the viewer's index,
// and the GUI thread's longest stall meanwhile (the gap between two ticks of a 5 ms timer).
#include "core/ChildRoles.h"
#include "core/ControllerModel.h"
#include "ui/job/FileLinesModel.h"
#include "ui/job/FileViewerWidget.h"
#include "ui/job/RunPage.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/ResizablePushButton.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Times every event the GUI thread delivers, so a stall can be named: the receiver's class and
// the event type of the slowest deliveries (outermost only) go to stderr with QMX_BENCH_TRACE=1.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    struct Slow {
        double ms;
        double cpuMs;
        QByteArray what;
    };
    std::vector<Slow> slow;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || !m_trace)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuMs();
        const QByteArray what = QByteArray(receiver->metaObject()->className()) + "/"
                                + receiver->objectName().toUtf8() + " event " + QByteArray::number(int(event->type()));
        const bool r = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        --m_depth;
        if (ms > 10)
            slow.push_back({ms, threadCpuMs() - cpu0, what});
        return r;
    }
    void setTrace(bool on) { m_trace = on; }

private:
    int m_depth = 0;
    bool m_trace = false;
};

} // namespace

int main(int argc, char **argv)
{
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The recovery record is the operator's own: the bench keeps its record apart.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    app.setTrace(qEnvironmentVariableIsSet("QMX_BENCH_TRACE"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X-bench"));
    const qint64 lines = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2'000'000;

    const QString path = QDir(tmp.path()).filePath(QStringLiteral("big.nc"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk;
        f.write("G21 G90 G17\nM3 S12000\nG1 Z-1 F2000\n");
        for (qint64 i = 3; i < lines - 1; ++i) {
            chunk += "G1 X" + QByteArray::number(double(i % 3000) / 10.0) + " Y"
                     + QByteArray::number(double((i * 7) % 2000) / 10.0) + "\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk + "M30\n");
    }

    ControllerModel controller(&app);
    ControllerModel::screen_orientation = ScreenOrientation::LANDSCAPE;
    RunPage page(nullptr, &controller);
    page.resize(1280, 740);
    // Not shown: the offscreen platform has no OpenGL for the canvas; the work is the same.
    StreamingWidget *panel = page.stream_panel;

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 stall = 0;
    // The same gaps counted in the GUI thread's own CPU time: a loaded machine stretches the
    // wall-clock gaps, this one shows the work itself.
    double lastCpu = 0, busiest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        stall = std::max(stall, now - last);
        last = now;
        const double cpu = threadCpuMs();
        busiest = std::max(busiest, cpu - lastCpu);
        lastCpu = cpu;
    });
    QCoreApplication::processEvents();

    // As on an idle machine, where START follows the drawing.
    panel->handle_mach_state(MachState::IDLE);
    clock.start();
    lastCpu = threadCpuMs();
    tick.start();
    panel->stream_openFile(1, path);
    // The open itself runs in the GUI thread: it counts as a stall too.
    stall = std::max(stall, clock.elapsed());
    busiest = std::max(busiest, threadCpuMs() - lastCpu);
    lastCpu = threadCpuMs();
    last = clock.elapsed();
    double startEnabled = -1, indexed = -1;
    while (startEnabled < 0 || indexed < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (startEnabled < 0 && panel->stream_ready && panel->stream_start_button->isEnabled())
            startEnabled = double(clock.elapsed()) / 1000.0;
        if (indexed < 0 && panel->viewer->model && panel->viewer->model->is_ready())
            indexed = double(clock.elapsed()) / 1000.0;
        if (clock.elapsed() > 600'000)
            break;
    }
    tick.stop();
    QJsonObject out{{QStringLiteral("lines"), lines},
                    {QStringLiteral("open_to_start_enabled_s"), startEnabled},
                    {QStringLiteral("viewer_index_s"), indexed},
                    {QStringLiteral("gui_longest_stall_ms"), stall},
                    {QStringLiteral("gui_longest_busy_cpu_ms"), std::round(busiest * 10) / 10}};
    std::sort(app.slow.begin(), app.slow.end(), [](const auto &a, const auto &b) { return a.ms > b.ms; });
    for (size_t i = 0; i < std::min<size_t>(app.slow.size(), 15); ++i)
        std::fprintf(stderr, "slow %.1f ms (cpu %.1f ms) %s\n", app.slow[i].ms, app.slow[i].cpuMs,
                     app.slow[i].what.constData());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    page.shutdown();
    controller.shutdown();
    return startEnabled < 0 ? 1 : 0;
}
