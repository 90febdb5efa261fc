// qmx-bench-tooltable [--seconds N] [--side PX] [--edit-ms MS] [--tools N]
//
// The tool table with five large tool pictures (default 2000 x 2000 photos), shown on this
// (the GUI) thread as on the panel and repainted every 50 ms, while a LAN client in a
// process of its own (qmx-ws-client) edits descriptions every --edit-ms and gives a tool a
// new picture every two seconds; the remote server works in its own thread as in the
// program. Prints one JSON line: the GUI thread's longest gap between two ticks of a 5 ms
// timer, for the first showing (the pictures decoded the first time) and for the editing
// phase (and, first, with nothing to do: the machine's own floor); how many edits the client made and how many tables the panel read; and, for
// comparison, what one decode and smooth scale of one picture costs on this thread (what
// painting a row cost when every paint decoded it). With --tools the table holds that many
// tools in all (the five with pictures first, the rest without), as a shop's full table.
#include "core/events/HardwareEvents.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/tools/ToolLibrary.h"
#include "remote/WebSocketServer.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/kit/PictureCache.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Times every event the GUI thread delivers, so a stall can be named: with
// QMX_BENCH_TRACE=1 the slowest deliveries (outermost only) go to stderr.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    struct Slow {
        double ms;
        double cpuMs;
        QByteArray what;
    };
    std::vector<Slow> slow;
    bool trace = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Every thread's events come here: only the GUI thread's are timed.
        if (m_depth > 0 || !trace || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuMs();
        const QByteArray what = QByteArray(receiver->metaObject()->className()) + "/" + receiver->objectName().toUtf8()
                                + " event " + QByteArray::number(int(event->type()));
        const bool r = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        --m_depth;
        if (ms > 10)
            slow.push_back({ms, threadCpuMs() - cpu0, what});
        return r;
    }

private:
    int m_depth = 0;
};

// A cutter photographed on a plain background: smooth shading, a few edges.
QImage photo(int side, int seed)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient background(0, 0, side, side);
    background.setColorAt(0, QColor(220, 222, 225));
    background.setColorAt(1, QColor(150 + seed * 10, 155, 160));
    p.fillRect(image.rect(), background);
    QLinearGradient steel(side * 0.4, 0, side * 0.6, 0);
    steel.setColorAt(0, QColor(90, 90, 95));
    steel.setColorAt(0.5, QColor(235, 235, 240));
    steel.setColorAt(1, QColor(80, 80, 85));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(steel);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(side * 0.4, side * 0.1, side * 0.2, side * 0.8), side * 0.02, side * 0.02);
    p.setPen(QPen(QColor(40, 40, 40), side / 200.0));
    for (int i = 0; i < 6 + seed; ++i)
        p.drawLine(QPointF(side * 0.4, side * (0.5 + i * 0.05)), QPointF(side * 0.6, side * (0.45 + i * 0.05)));
    p.end();
    return image;
}

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    app.trace = qEnvironmentVariableIsSet("QMX_BENCH_TRACE");
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel-Bench"));
    QCommandLineParser parser;
    parser.addOptions({{"seconds", "How long the client edits.", "n", "20"},
                       {"side", "The pictures' side in pixels.", "px", "2000"},
                       {"edit-ms", "The client's pace between two description edits.", "ms", "250"},
                       {"tools", "Tools in the table, the five with pictures among them.", "n", "5"},
                       {"client", "The test client (default: the one beside this program).", "path"}});
    parser.process(app);
    const int side = parser.value("side").toInt();
    const int seconds = parser.value("seconds").toInt();
    const int editMs = std::max(10, parser.value("edit-ms").toInt());
    const int toolCount = std::max(5, parser.value("tools").toInt());
    const QString clientPath = parser.isSet("client") ? parser.value("client")
                                                      : QCoreApplication::applicationDirPath() + "/qmx-ws-client";

    const QString base = home.path() + "/gcode";
    Settings().set_parameter(MachSettings::root_file_path, base);
    const QString tools = ToolLibrary().get_images_dir();
    QDir().mkpath(tools);
    {
        ToolLibrary library;
        for (int n = 1; n <= 5; ++n) {
            const QString path = tools + QStringLiteral("/cutter%1.jpg").arg(n);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(jpeg(photo(side, n))) <= 0)
                return 1;
            library.tools.insert({n, QStringLiteral("Cutter %1").arg(n), 0, 0, 0, 6, path});
        }
        for (int n = 6; n <= toolCount; ++n)
            library.tools.insert({n, QStringLiteral("End mill %1 mm").arg(n % 20 + 1), 0, 0, 0, 6, QString()});
        if (!library.save_library())
            return 1;
    }
    // The pictures a client sends, written as the browser page sends them.
    QStringList pictureMessages;
    for (int i = 0; i < 4; ++i) {
        const QString path = home.path() + QStringLiteral("/picture%1.json").arg(i);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QJsonDocument(QJsonObject{{"command", "updateToolImage"},
                                          {"tool_number", i % 5 + 1},
                                          {"image_data", QString::fromLatin1(jpeg(photo(side, 6 + i)).toBase64())}})
                    .toJson(QJsonDocument::Compact));
        pictureMessages << path;
    }

    // What painting one row cost when each paint decoded and scaled its picture here.
    QElapsedTimer once;
    once.start();
    const QPixmap direct = QPixmap(tools + "/cutter1.jpg").scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const double decodeMs = double(once.nsecsElapsed()) / 1e6;
    if (direct.isNull())
        return 1;

    HardwareEvents bus;
    WebSocketServer server;
    server.setBaseFolder(base);
    server.connectHardware(&bus);
    if (!server.startInOwnThread(0))
        return 1;

    // The tool table tab as the tool panel wires it.
    // In a tab of a window shown beside another tab, as on the panel: the window, its fonts
    // and its style are ready before the table is first shown (the first painting of a
    // window of its own took 30-40 ms of a loaded CPU at times, which the panel never does).
    QTabWidget tabs;
    tabs.addTab(new QLabel(QStringLiteral("Tool Setter Disabled")), QStringLiteral("Tool Setter"));
    auto &table = *new ToolTableWidget(nullptr, true);
    tabs.addTab(&table, QStringLiteral("Tool Table"));
    QObject::connect(&table, &ToolTableWidget::table_updated, &bus, &HardwareEvents::tool_table_changed);
    QObject::connect(&bus, &HardwareEvents::tool_table_changed, &table, &ToolTableWidget::table_changed);
    int readings = 0;
    QObject::connect(&table, &ToolTableWidget::table_read, &table, [&] { ++readings; });

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    // The same gaps in the GUI thread's own CPU time: a loaded machine stretches the
    // wall-clock gaps, this shows the work itself.
    double lastCpu = threadCpuMs();
    double busiest = 0;
    QTimer gap;
    gap.setTimerType(Qt::PreciseTimer);
    gap.setInterval(5);
    QObject::connect(&gap, &QTimer::timeout, &gap, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
        const double cpu = threadCpuMs();
        busiest = std::max(busiest, cpu - lastCpu);
        lastCpu = cpu;
    });
    QTimer repaint;
    repaint.setInterval(50);
    QObject::connect(&repaint, &QTimer::timeout, &table, [&] { table.view->viewport()->repaint(); });
    // The loops sleep until the next event, as the program's own does (the 5 ms timer wakes
    // them): a loop spinning on a loaded machine spends the GUI thread's share of a CPU and
    // shows gaps of its own.
    const auto runFor = [&](qint64 ms, const std::function<bool()> &done = {}) {
        const qint64 end = clock.elapsed() + ms;
        while (clock.elapsed() < end && !(done && done()))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };

    tabs.resize(800, 760);
    tabs.show();
    gap.start();
    runFor(300);

    // The machine's own gaps: the same timer with nothing to do (a loaded machine keeps
    // a ready thread waiting for a CPU; this is the floor of every gap below).
    longest = 0;
    lastTick = clock.elapsed();
    lastCpu = threadCpuMs();
    runFor(5000);
    const qint64 idleGap = longest;
    longest = 0;
    busiest = 0;
    lastTick = clock.elapsed();
    lastCpu = threadCpuMs();

    // First showing: every picture decoded once.
    repaint.start();
    const qint64 shownAt = clock.elapsed();
    tabs.setCurrentWidget(&table);
    runFor(30000, [&] { return clock.elapsed() - shownAt > 500 && !PictureCache::instance()->decoding(); });
    const qint64 firstShowMs = clock.elapsed() - shownAt;
    const qint64 firstShowGap = longest;
    const double firstShowBusy = busiest;

    // The client edits.
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Brief: the tables it receives (pictures in base64) would otherwise fill this process.
    client.start(clientPath, {QStringLiteral("--brief"), QStringLiteral("--url"),
                              QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())});
    if (!client.waitForStarted(30000))
        return 1;
    QByteArray clientOut;
    QObject::connect(&client, &QProcess::readyReadStandardOutput, &client, [&] { clientOut += client.readAllStandardOutput(); });
    runFor(30000, [&] { return clientOut.contains("open "); });
    if (!clientOut.contains("open "))
        return 1;
    longest = 0;
    busiest = 0;
    lastTick = clock.elapsed();
    lastCpu = threadCpuMs();
    int edits = 0;
    int pictures = 0;
    const qint64 editEnd = clock.elapsed() + qint64(seconds) * 1000;
    qint64 nextEdit = clock.elapsed();
    qint64 nextPicture = clock.elapsed() + 1000;
    while (clock.elapsed() < editEnd) {
        const qint64 now = clock.elapsed();
        if (now >= nextEdit) {
            client.write(QStringLiteral(R"(send {"command":"updateTool","tool_number":%1,"field":"description","value":"Edit %2"})" "\n")
                             .arg(edits % 5 + 1)
                             .arg(edits)
                             .toUtf8());
            ++edits;
            nextEdit += editMs;
        }
        if (now >= nextPicture) {
            client.write("send-file " + QFile::encodeName(pictureMessages[pictures % pictureMessages.size()]) + "\n");
            ++pictures;
            nextPicture += 2000;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The last edits land.
    runFor(5000, [&] { return !PictureCache::instance()->decoding() && !table.editing(); });
    const qint64 editingGap = longest;
    gap.stop();
    repaint.stop();
    client.write("close\n");
    client.waitForFinished(10000);
    server.shutdown();

    QJsonObject out{{"idle_longest_gui_gap_ms", idleGap},
                    {"pictures", 5},
                    {"tools", toolCount},
                    {"side_px", side},
                    {"first_show_ms", firstShowMs},
                    {"first_show_longest_gui_gap_ms", firstShowGap},
                    {"first_show_longest_gui_busy_cpu_ms", std::round(firstShowBusy * 10) / 10},
                    {"editing_s", seconds},
                    {"client_description_edits", edits},
                    {"client_pictures_set", pictures},
                    {"tables_read", readings},
                    {"editing_longest_gui_gap_ms", editingGap},
                    {"editing_longest_gui_busy_cpu_ms", std::round(busiest * 10) / 10},
                    {"one_decode_and_scale_on_gui_ms", std::round(decodeMs * 10) / 10}};
    std::sort(app.slow.begin(), app.slow.end(), [](const auto &a, const auto &b) { return a.ms > b.ms; });
    for (size_t i = 0; i < std::min<size_t>(app.slow.size(), 15); ++i)
        std::fprintf(stderr, "slow %.1f ms (cpu %.1f ms) %s\n", app.slow[i].ms, app.slow[i].cpuMs, app.slow[i].what.constData());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
