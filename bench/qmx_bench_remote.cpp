// A timed tool: the remote WebSocket server over loopback with clients in processes of
// their own (qmx-ws-client). Prints telemetry jitter with 8 clients, the GUI thread's
// cost per telemetry broadcast, upload and download rates, and this process's memory
// growth while a slow client downloads a large file.
//   qmx-bench-remote [--transfer-mb N] [--slow-mb N] [--slow-rate BYTES_PER_S] [--slow-seconds N]
//                    [--only telemetry|transfer|download|slow] [--client PATH]
#include "core/events/HardwareEvents.h"
#include "remote/WebSocketServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString g_clientPath;

// How the bench's own thread (the server's) waits. Sleep: in the event loop as the real
// program does (a 5 ms tick wakes it to look at `done`), so waiting takes no CPU from the
// server's work or its clients; the transfer figures and their CPU split need it. Spin:
// as this bench always measured the telemetry jitter, so that figure stays comparable;
// a sleeping thread on the loaded test machine sometimes wakes ~100 ms late.
enum class Wait { Sleep, Spin };

bool waitUntil(const std::function<bool()> &done, int timeoutMs, Wait how = Wait::Sleep)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    if (how == Wait::Sleep)
        tick.start(5);
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        if (how == Wait::Sleep)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// CPU time of this process (the server's thread and the bench's bookkeeping), ms.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Client {
    QProcess proc;
    QByteArray buffer;
    QStringList lines;
    QHash<QString, int> counts; // lines by their first word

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
            ++counts[lines.last().section(QLatin1Char(' '), 0, 0)];
            if (qEnvironmentVariableIsSet("QMX_BENCH_VERBOSE") && !lines.last().startsWith(QLatin1String("telemetry")))
                std::fprintf(stderr, "client: %s\n", qPrintable(lines.last().left(200)));
            buffer.remove(0, nl + 1);
        }
    }
    int count(const QString &word) const { return counts.value(word); }
    QStringList with(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    void send(const QString &line) { proc.write(line.toUtf8() + '\n'); }
    // The client process's CPU time so far, ms.
    double cpuMs()
    {
        const int before = count(QStringLiteral("cpu"));
        send(QStringLiteral("cpu"));
        waitUntil([&] { return count(QStringLiteral("cpu")) > before; }, 30000);
        return with(QStringLiteral("cpu ")).value(before).section(QLatin1Char(' '), 1, 1).toDouble();
    }
    ~Client()
    {
        proc.kill();
        proc.waitForFinished(3000);
    }
};

bool sameFiles(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    return true;
}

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
                       {"slow-seconds", "How long to watch the slow download.", "n", "20"},
                       {"only", "Run one part: telemetry, transfer, download or slow (for profiling).", "part"},
                       {"client", "The test client to run (default: the one beside this program).", "path"}});
    parser.process(app);
    g_clientPath = parser.isSet("client") ? parser.value("client")
                                          : QCoreApplication::applicationDirPath() + "/qmx-ws-client";
    const QString base = home.path() + "/gcode";
    QDir().mkpath(base);

    HardwareEvents bus;
    WebSocketServer server;
    server.setBaseFolder(base);
    server.connectHardware(&bus);
    if (!server.startServer(0))
        return 1;
    const quint16 port = server.serverPort();

    const QString only = parser.value("only");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // ---- telemetry jitter and broadcast cost with 8 clients ----
    if (only.isEmpty() || only == QLatin1String("telemetry")) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->start(port);
        }
        waitUntil([&] { return server.clientCount() == 8; }, 30000, Wait::Spin);
        emit bus.mach_pos(AxisVector{123.456, -45.678, -12.5, 90});
        emit bus.file_name(QStringLiteral("bench.nc"));
        waitUntil([] { return false; }, 10000, Wait::Spin);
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
    const bool downloadOnly = only == QLatin1String("download");
    if (only.isEmpty() || only == QLatin1String("transfer") || downloadOnly) {
        const qint64 transfer = parser.value("transfer-mb").toLongLong() * 1024 * 1024;
        const QString local = home.path() + "/local.bin";
        writePattern(local, transfer);
        Client c;
        c.start(port);
        waitUntil([&] { return c.count("open") > 0; }, 30000);
        QElapsedTimer t;
        if (downloadOnly) {
            QFile::copy(local, base + "/up.bin");
        } else {
            int uploads = 0;
            QObject::connect(&server, &WebSocketServer::file_uploaded, &app, [&] { ++uploads; });
            t.start();
            c.send(QStringLiteral("upload %1 up.bin auto").arg(local));
            waitUntil([&] { return uploads == 1 || c.count("message") > 0; }, 600000);
            const double upSecs = t.elapsed() / 1000.0;
            std::printf("upload %lld MiB: %.1f s, %.1f MB/s (target >= 5 MB/s)%s\n", transfer >> 20, upSecs,
                        transfer / 1e6 / upSecs, uploads == 1 ? "" : " FAILED");
        }

        // The client decodes every piece, checks its offset and writes it to its own file;
        // the figure is the time until its last byte is on disk, and the file is compared
        // with the original afterwards. CPU time is split between the server's process
        // and the client's.
        const QString received = home.path() + "/down.bin";
        const double clientCpu0 = c.cpuMs();
        const double serverCpu0 = cpuMs();
        t.start();
        c.send(QStringLiteral("download up.bin %1").arg(received));
        waitUntil([&] { return c.count("download-done") > 0 || c.count("download-error") > 0; }, 600000);
        const double downSecs = t.elapsed() / 1000.0;
        const double serverCpu = cpuMs() - serverCpu0;
        const double clientCpu = c.cpuMs() - clientCpu0;
        const bool intact = c.count("download-done") == 1 && sameFiles(local, received);
        const double mib = double(transfer) / 1048576.0;
        std::printf("download %lld MiB: %.1f s, %.1f MB/s (target >= 20 MB/s)%s; CPU per MiB: server %.2f ms, "
                    "client %.2f ms\n",
                    transfer >> 20, downSecs, transfer / 1e6 / downSecs, intact ? "" : " FAILED (file differs)",
                    serverCpu / mib, clientCpu / mib);
    }
    waitUntil([&] { return server.clientCount() == 0; }, 10000);

    // ---- memory with a slow client ----
    if (only.isEmpty() || only == QLatin1String("slow")) {
        const qint64 slowBytes = parser.value("slow-mb").toLongLong() * 1024 * 1024;
        writePattern(base + "/slow.bin", slowBytes);
        Client c;
        c.start(port, {"--raw", "--pong", "--read-rate", parser.value("slow-rate")});
        waitUntil([&] { return c.count("open") > 0; }, 30000);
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
        const qint64 got = c.count("chunk") * WebSocketServer::kChunkBytes;
        std::printf("slow client (%s B/s) downloading %lld MiB: %.1f MiB read in %d s, memory growth %.1f MiB "
                    "(target < 10 MB)\n",
                    qPrintable(parser.value("slow-rate")), slowBytes >> 20, got / 1048576.0, seconds,
                    (peak - before) / 1024.0);
    }
    return 0;
}
