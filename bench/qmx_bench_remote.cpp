// A timed tool: the remote WebSocket server over loopback with clients in processes of
// their own (qmx-ws-client). Prints telemetry jitter with 8 clients, the GUI thread's
// cost per telemetry broadcast, upload and download rates, and this process's memory
// growth while a slow client downloads a large file.
//   qmx-bench-remote [--transfer-mb N] [--slow-mb N] [--slow-rate BYTES_PER_S]
#include "core/events/HardwareEvents.h"
#include "remote/WebSocketServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString g_clientPath;

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Client {
    QProcess proc;
    QByteArray buffer;
    QStringList lines;

    void start(quint16 port, const QStringList &extra = {})
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(g_clientPath, QStringList{"--url", QStringLiteral("ws://127.0.0.1:%1").arg(port)} + extra);
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, &proc, [this] { drain(); });
        proc.waitForStarted();
    }
    void drain()
    {
        buffer += proc.readAllStandardOutput();
        for (qsizetype nl; (nl = buffer.indexOf('\n')) >= 0;) {
            lines << QString::fromUtf8(buffer.left(nl));
            if (qEnvironmentVariableIsSet("QMX_BENCH_VERBOSE") && !lines.last().startsWith(QLatin1String("telemetry")))
                std::fprintf(stderr, "client: %s\n", qPrintable(lines.last().left(200)));
            buffer.remove(0, nl + 1);
        }
    }
    QStringList with(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    void send(const QString &line) { proc.write(line.toUtf8() + '\n'); }
    ~Client()
    {
        proc.kill();
        proc.waitForFinished(3000);
    }
};

qint64 rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

bool writePattern(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, 0);
    quint32 x = 12345;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        for (char &c : block) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        f.write(block.left(int(std::min<qint64>(block.size(), bytes - done))));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Korvel-Bench");
    QCommandLineParser parser;
    parser.addOptions({{"transfer-mb", "Upload and download size in MiB.", "n", "100"},
                       {"slow-mb", "Size of the slow client's download in MiB.", "n", "200"},
                       {"slow-rate", "Slow client's reading rate in bytes a second.", "n", "4000000"},
                       {"slow-seconds", "How long to watch the slow download.", "n", "20"}});
    parser.process(app);
    g_clientPath = QCoreApplication::applicationDirPath() + "/qmx-ws-client";
    const QString base = home.path() + "/gcode";
    QDir().mkpath(base);

    HardwareEvents bus;
    WebSocketServer server;
    server.setBaseFolder(base);
    server.connectHardware(&bus);
    if (!server.startServer(0))
        return 1;
    const quint16 port = server.serverPort();

    // ---- telemetry jitter and broadcast cost with 8 clients ----
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->start(port);
        }
        waitUntil([&] { return server.clientCount() == 8; }, 30000);
        emit bus.mach_pos(AxisVector{123.456, -45.678, -12.5, 90});
        emit bus.file_name(QStringLiteral("bench.nc"));
        waitUntil([] { return false; }, 10000);
        double worst = 0;
        std::vector<double> deviations;
        for (auto &c : clients) {
            c->drain();
            qint64 prev = -1;
            for (const QString &l : c->with("telemetry ")) {
                const qint64 at = l.section(' ', 1, 1).toLongLong();
                if (prev >= 0) {
                    const double dev = std::fabs(double(at - prev) - WebSocketServer::kStatusMs);
                    deviations.push_back(dev);
                    worst = std::max(worst, dev);
                }
                prev = at;
            }
        }
        std::sort(deviations.begin(), deviations.end());
        const double p99 = deviations.empty() ? 0 : deviations[size_t(double(deviations.size() - 1) * 0.99)];
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("telemetry jitter, 8 clients, 10 s: %zu intervals, p99 %.1f ms, worst %.1f ms (target <= 50 ms)\n",
                    deviations.size(), p99, worst);

        QElapsedTimer t;
        const int rounds = 400;
        qint64 total = 0;
        for (int i = 0; i < rounds; ++i) {
            t.start();
            server.broadcastStatus();
            total += t.nsecsElapsed();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        std::printf("GUI thread per telemetry broadcast to 8 clients: %.3f ms (target < 1 ms)\n",
                    double(total) / rounds / 1e6);
    }
    waitUntil([&] { return server.clientCount() == 0; }, 10000);

    // ---- upload and download ----
    const qint64 transfer = parser.value("transfer-mb").toLongLong() * 1024 * 1024;
    const QString local = home.path() + "/local.bin";
    writePattern(local, transfer);
    {
        Client c;
        c.start(port);
        waitUntil([&] { return !c.with("open ").isEmpty(); }, 30000);
        int uploads = 0;
        QObject::connect(&server, &WebSocketServer::file_uploaded, &app, [&] { ++uploads; });
        QElapsedTimer t;
        t.start();
        c.send(QStringLiteral("upload %1 up.bin auto").arg(local));
        waitUntil([&] { return uploads == 1 || !c.with("message ").isEmpty(); }, 600000);
        const double upSecs = t.elapsed() / 1000.0;
        std::printf("upload %lld MiB: %.1f s, %.1f MB/s (target >= 5 MB/s)%s\n", transfer >> 20, upSecs,
                    transfer / 1e6 / upSecs, uploads == 1 ? "" : " FAILED");

        t.start();
        c.send(QStringLiteral("download up.bin %1").arg(home.path() + "/down.bin"));
        waitUntil([&] { c.drain(); return !c.with("download-done ").isEmpty(); }, 600000);
        const double downSecs = t.elapsed() / 1000.0;
        std::printf("download %lld MiB: %.1f s, %.1f MB/s (target >= 20 MB/s)\n", transfer >> 20, downSecs,
                    transfer / 1e6 / downSecs);
    }
    waitUntil([&] { return server.clientCount() == 0; }, 10000);

    // ---- memory with a slow client ----
    {
        const qint64 slowBytes = parser.value("slow-mb").toLongLong() * 1024 * 1024;
        writePattern(base + "/slow.bin", slowBytes);
        Client c;
        c.start(port, {"--raw", "--pong", "--read-rate", parser.value("slow-rate")});
        waitUntil([&] { return !c.with("open ").isEmpty(); }, 30000);
        waitUntil([] { return false; }, 500);
        const qint64 before = rssKiB();
        qint64 peak = before;
        c.send(QStringLiteral("download slow.bin %1").arg(home.path() + "/slow-down.bin"));
        QElapsedTimer t;
        t.start();
        const int seconds = parser.value("slow-seconds").toInt();
        while (t.elapsed() < seconds * 1000) {
            waitUntil([] { return false; }, 200);
            peak = std::max(peak, rssKiB());
        }
        c.drain();
        const qint64 got = c.with("chunk ").size() * WebSocketServer::kChunkBytes;
        std::printf("slow client (%s B/s) downloading %lld MiB: %.1f MiB read in %d s, memory growth %.1f MiB "
                    "(target < 10 MB)\n",
                    qPrintable(parser.value("slow-rate")), slowBytes >> 20, got / 1048576.0, seconds,
                    (peak - before) / 1024.0);
    }
    return 0;
}
