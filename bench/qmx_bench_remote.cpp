// A timed tool: the remote WebSocket server over loopback with clients in processes of
// their own (qmx-ws-client). Prints telemetry jitter with 8 clients, the GUI thread's
// cost per telemetry broadcast, upload and download rates, and this process's memory
// growth while a slow client downloads a large file. The hostile part streams a large job
// to qmx-board-sim through the real serial link, with the WebSocket server in its own
// thread as in the program, while hostile clients run, one kind after the other, at full
// speed: bursts of refreshes over a large folder, tool-table requests from a client that
// never reads, idle connections to both servers, endless HTTP headers, floods of messages
// with no answer (missing files, unknown commands, refused paths), of messages whose
// answers are read (previews, telemetry refreshes), of large tool descriptions, of POST
// bodies, and slot holders (eight idle clients, handshake drippers, HTTP connections that
// repeat a request and never read, a pipeline of 20,000 requests). It times a PAUSE tap to
// its frame at the board, the longest gap of this (the GUI) thread, the telemetry to an
// honest client, this process's memory and a phone's connection from another address.
// Further kinds: empty uploads into a folder of 3,000 files shown on the real FILES page
// (uploads), six-byte uploads each to a new path sixty levels deep or as deep as allowed
// with new folders beside them, past the folder cap (uploadpath), tool edits with a table
// of large pictures (tooledits), clients from eight
// addresses coming back again and again (addresses), empty pings and pieces of a text
// never finished (frames), eight clients from eight addresses sending messages just below
// the size cap as fast as TCP takes them (bigmessages), pieces of 4 KiB of texts that never
// end from four connections, back whenever closed (pieces), and the web page in headless
// Chromium moving a file up and down
// with its own Upload and Download, over and over, the G-code folder of 3,000 files shown
// (page). Each kind also prints the telemetry at a phone that only
// listens, its longest gap and how often it was closed; how often a late phone was closed
// and how long it was connected (it opens the page a few seconds into the kind, sending
// what the page sends, and comes back as the page does: after 0.5 s, doubling to 5 s);
// and how often a download in progress for the whole run (a slow reader) was closed.
//   qmx-bench-remote [--transfer-mb N] [--slow-mb N] [--slow-rate BYTES_PER_S] [--slow-seconds N]
//                    [--job-lines N] [--phase-seconds N] [--kinds a,b,...]
//                    [--only telemetry|transfer|download|slow|hostile|page] [--client PATH]
//                    [--page-rounds N] [--page-profile] [--page-files N]
// The page part moves a file up and down with the web page's own Upload and Download in
// headless Chromium, with a client's telemetry timed meanwhile, the browser's CPU by process
// and the page's own JavaScript profile. Each hostile kind prints the CPU time of this
// process's threads, of the two listening clients, the serial link's processes and the
// simulator, and how long each waited for a CPU.
// QMX_BENCH_GAPS set: each GUI-thread gap over 100 ms of the hostile part (how long this
// thread ran, waited for a CPU and started the bench's own clients in it), and each look
// of the page kind at the page that took over 200 ms. QMX_BENCH_STACKS set: the stacks
// of the GUI thread while it stalls.
#include "core/ChildRoles.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/ControllerModel.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "remote/AllocatorTrim.h"
#include "remote/WebServer.h"
#include "remote/WebSocketConnection.h"
#include "remote/WebSocketServer.h"
#include "ui/job/FileManagerWidget.h"
#include "tests/remote/CdpBrowser.h"

#include <QCommandLineParser>
#include <QApplication>
#include <QTreeView>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <unistd.h>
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

} // namespace

// The DevTools helper waits as the tests do, asleep between looks: spinning took a core
// from the browser it was waiting for.
namespace boardsim {
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return ::waitUntil(done, timeoutMs, Wait::Sleep);
}
} // namespace boardsim

namespace {

// Milliseconds on the monotonic clock every process of this computer shares.
qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Time this (the GUI) thread spent starting the bench's own client processes, µs: a
// start forks this process, which on a busy machine held the thread 150-250 ms in the
// kinds whose clients come back again and again. The program starts no process for a
// client; the GUI-thread gaps are also given without this time.
qint64 g_ownStartUs = 0;

void startClient(QProcess &proc, const QStringList &args)
{
    QElapsedTimer took;
    took.start();
    proc.start(g_clientPath, args);
    g_ownStartUs += took.nsecsElapsed() / 1000;
}

// CPU time of this process (the server's thread and the bench's bookkeeping), ms.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A thread's or process's CPU time and time spent runnable but waiting for a CPU, ms (its
// schedstat): a long wait on a busy machine is the scheduler's, not the thread's work.
struct SchedTimes {
    double runMs = 0;
    double waitMs = 0;
};
SchedTimes schedTimes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return {fields.value(0).toDouble() / 1e6, fields.value(1).toDouble() / 1e6};
}

// A process's threads added up.
SchedTimes processTimes(qint64 pid)
{
    SchedTimes sum;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const SchedTimes t = schedTimes(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        sum.runMs += t.runMs;
        sum.waitMs += t.waitMs;
    }
    return sum;
}

// This process's child processes of this name.
QList<qint64> childrenNamed(const QByteArray &name)
{
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open >= 0 && close >= 0 && s.mid(open + 1, close - open - 1) == name &&
            s.mid(close + 2).split(' ').value(1).toLongLong() == qint64(getpid()))
            out << entry.toLongLong();
    }
    return out;
}

// This process's threads by name (those of one name added up).
QHash<QString, SchedTimes> threadTimes()
{
    QHash<QString, SchedTimes> out;
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const SchedTimes t = schedTimes(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        SchedTimes &sum = out[QString::fromUtf8(comm.readAll().trimmed())];
        sum.runMs += t.runMs;
        sum.waitMs += t.waitMs;
    }
    return out;
}

struct Client {
    // On the heap: a process still running when its Client goes ends on its own, in the
    // event loop (see ~Client).
    QProcess &proc = *new QProcess;
    QByteArray buffer;
    QStringList lines; // kept only when `keepLines`: a hostile client's trees would fill this process
    bool keepLines = true;
    // When given, only lines starting with one of these are kept: the honest client gets
    // every tree the attackers ask for, and keeping them would be this process's memory.
    QList<QByteArray> keepOnly;
    const bool verbose = qEnvironmentVariableIsSet("QMX_BENCH_VERBOSE");
    QHash<QString, int> counts; // lines by their first word
    std::vector<qint64> telemetryReadAt; // when each telemetry line was read here, monotonic ms
    // When the client got each telemetry, by its own stamp, on this process's monotonic
    // clock: the line's time since its open plus when its "open" line was read here (a
    // constant offset, the pipe's delay, that no gap sees). The client's stamp leaves
    // out how late this thread reads the client's output.
    std::vector<qint64> telemetryAt;
    qint64 openReadAt = -1;

    void start(quint16 port, const QStringList &extra = {})
    {
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startClient(proc, QStringList{"--url", QStringLiteral("ws://127.0.0.1:%1").arg(port)} + extra);
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, &proc, [this] { drain(); });
    }
    void drain()
    {
        buffer += proc.readAllStandardOutput();
        // Lines are taken from an offset and the buffer cut once: cutting it line by line
        // moved the rest of a large backlog each time, on the server's thread.
        qsizetype from = 0;
        for (qsizetype nl; (nl = buffer.indexOf('\n', from)) >= 0; from = nl + 1) {
            const QByteArrayView raw(buffer.constData() + from, nl - from);
            const qsizetype space = raw.indexOf(' ');
            ++counts[QString::fromUtf8(space < 0 ? raw : raw.first(space))];
            if (raw.startsWith("open ") && openReadAt < 0)
                openReadAt = monotonicMs();
            if (raw.startsWith("telemetry ")) {
                telemetryReadAt.push_back(monotonicMs());
                const QByteArrayView rest = raw.sliced(10);
                const qsizetype end = rest.indexOf(' ');
                telemetryAt.push_back(openReadAt + rest.first(end < 0 ? rest.size() : end).toLongLong());
            }
            const bool wanted = keepLines && (keepOnly.isEmpty() || std::any_of(keepOnly.begin(), keepOnly.end(), [&](const QByteArray &p) {
                                                  return raw.startsWith(p);
                                              }));
            if (!wanted && !verbose)
                continue;
            const QString line = QString::fromUtf8(raw);
            if (verbose && !line.startsWith(QLatin1String("telemetry")))
                std::fprintf(stderr, "client: %s\n", qPrintable(line.left(200)));
            if (wanted)
                lines << line;
        }
        buffer.remove(0, from);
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
    // Neither its start nor its end is waited for: this thread stands for the GUI thread,
    // and on a busy machine a process takes a while to start or to go, which showed as
    // the GUI thread's gaps and late PAUSE taps of kinds that start clients again and again.
    ~Client()
    {
        proc.disconnect();
        if (proc.state() == QProcess::NotRunning) {
            delete &proc;
            return;
        }
        QObject::connect(&proc, &QProcess::finished, &proc, &QObject::deleteLater);
        proc.kill();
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

// QMX_BENCH_STACKS set: the stack of the thread that made it (the GUI thread), on standard
// error, every 100 ms while its gap timer has not ticked for 150 ms (addresses in this
// program resolve with addr2line -f -C -e qmx-bench-remote +OFFSET).
class StallSampler {
public:
    StallSampler()
    {
        if (!qEnvironmentVariableIsSet("QMX_BENCH_STACKS"))
            return;
        void *warm[4];
        backtrace(warm, 4); // loads the unwinder outside the handler
        std::signal(SIGUSR2, [](int) {
            void *frames[80];
            const int n = backtrace(frames, 80);
            char head[64];
            const qint64 now = monotonicMs();
            const int len = std::snprintf(head, sizeof head, "STACK at %lld stalled %lld\n", now, now - s_tick.load());
            (void)!write(2, head, size_t(len));
            backtrace_symbols_fd(frames, n, 2);
        });
        m_watch = std::thread([this, stalled = pthread_self()] {
            qint64 lastDump = 0;
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const qint64 now = monotonicMs();
                if (now - s_tick > 150 && now - lastDump >= 100) {
                    lastDump = now;
                    pthread_kill(stalled, SIGUSR2);
                }
            }
        });
    }
    ~StallSampler()
    {
        m_stop = true;
        if (m_watch.joinable())
            m_watch.join();
    }
    static void tick(qint64 now) { s_tick = now; }

private:
    static inline std::atomic<qint64> s_tick{0};
    std::atomic<bool> m_stop{false};
    std::thread m_watch;
};

// Resident memory in KiB: all of it (VmRSS), or one part ("RssAnon:" the heap, allocator
// arenas and stacks; "RssFile:" pages of mapped files).
qint64 rssKiB(const QByteArray &key = "VmRSS:")
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Resident KiB of each mapping of this process, by its address range and name (anonymous
// mappings have none; "[heap]", thread stacks and allocator arenas are anonymous too).
QHash<QString, qint64> residentByMapping()
{
    QHash<QString, qint64> out;
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString key;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.value(0).endsWith(':')) { // a mapping's head: range, modes, offset, device, inode, name
            key = QString::fromLatin1(fields.value(0)) + QLatin1Char(' ') +
                  (fields.size() > 5 ? QString::fromLocal8Bit(fields.mid(5).join(' ')) : QStringLiteral("(anonymous)"));
        } else if (line.startsWith("Rss:")) {
            out[key] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return out;
}

// The mappings that grew most between two snapshots, largest first, and the total of all.
void printGrowth(const char *what, const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    std::vector<std::pair<qint64, QString>> grown;
    qint64 anonymous = 0, named = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const qint64 d = it.value() - before.value(it.key());
        if (d == 0)
            continue;
        grown.emplace_back(d, it.key());
        (it.key().endsWith(QLatin1String("(anonymous)")) || it.key().endsWith(QLatin1String("[heap]")) ? anonymous
                                                                                                         : named) += d;
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key())) {
            grown.emplace_back(-it.value(), it.key() + QStringLiteral(" (gone)"));
            (it.key().endsWith(QLatin1String("(anonymous)")) || it.key().endsWith(QLatin1String("[heap]")) ? anonymous
                                                                                                             : named) -=
                it.value();
        }
    std::sort(grown.begin(), grown.end(), [](const auto &a, const auto &b) { return std::abs(a.first) > std::abs(b.first); });
    std::printf("    %s: anonymous and heap %+.1f MB, named %+.1f MB; largest changes:\n", what, double(anonymous) / 1024.0,
                double(named) / 1024.0);
    for (size_t i = 0; i < grown.size() && i < 8; ++i)
        std::printf("      %+8.1f MB  %s\n", double(grown[i].first) / 1024.0, qPrintable(grown[i].second));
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

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * p)];
}

// CPU seconds of the browser's processes by kind (its --type, "browser" for the first),
// all processes below `root`.
QHash<QString, double> browserCpu(qint64 root)
{
    QHash<qint64, qint64> parent;
    QHash<qint64, QString> kind;
    QHash<qint64, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmd.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 13)
            continue;
        parent.insert(pid, f[1].toLongLong());
        cpu.insert(pid, (f[11].toDouble() + f[12].toDouble()) / tick);
        QString k = QStringLiteral("browser");
        // The browser rewrites its children's command lines into one text.
        for (const QByteArray &a : cmd.readAll().replace('\0', ' ').split(' ')) {
            if (a.startsWith("--type="))
                k = QString::fromLatin1(a.mid(7));
            if (a.startsWith("--utility-sub-type="))
                k = QString::fromLatin1(a.mid(19));
        }
        kind.insert(pid, k);
    }
    QHash<QString, double> out;
    for (auto it = cpu.cbegin(); it != cpu.cend(); ++it) {
        qint64 p = it.key();
        while (p > 1 && p != root)
            p = parent.value(p, 0);
        if (p == root)
            out[kind.value(it.key())] += it.value();
    }
    return out;
}

void printBrowserCpu(const char *what, const QHash<QString, double> &from, const QHash<QString, double> &to)
{
    std::printf("%s: browser CPU", what);
    for (auto it = to.cbegin(); it != to.cend(); ++it)
        if (it.value() - from.value(it.key()) >= 0.05)
            std::printf(" %s %.1f s", qPrintable(it.key()), it.value() - from.value(it.key()));
    std::printf("\n");
}

// The page's JavaScript functions by their own sampled time, the most first.
void printProfile(const char *what, const QJsonObject &profile)
{
    const QJsonArray nodes = profile.value("nodes").toArray();
    const QJsonArray samples = profile.value("samples").toArray();
    const QJsonArray deltas = profile.value("timeDeltas").toArray();
    QHash<int, QString> name;
    for (const QJsonValue &v : nodes) {
        const QJsonObject n = v.toObject();
        const QJsonObject f = n.value("callFrame").toObject();
        name.insert(n.value("id").toInt(), QStringLiteral("%1:%2").arg(f.value("functionName").toString(),
                                                                       QString::number(f.value("lineNumber").toInt() + 1)));
    }
    QHash<QString, double> self;
    double total = 0;
    for (int i = 0; i < samples.size() && i < deltas.size(); ++i) {
        const double ms = deltas[i].toDouble() / 1000.0;
        self[name.value(samples[i].toInt())] += ms;
        total += ms;
    }
    QList<QPair<double, QString>> top;
    for (auto it = self.cbegin(); it != self.cend(); ++it)
        top.append({it.value(), it.key()});
    std::sort(top.begin(), top.end(), [](auto &a, auto &b) { return a.first > b.first; });
    std::printf("%s: page's JavaScript thread over %.0f ms:", what, total);
    for (int i = 0; i < top.size() && i < 12; ++i)
        std::printf(" %s %.0f ms;", qPrintable(top[i].second), top[i].first);
    std::printf("\n");
}

// The hostile part: see the head of this file.
int hostile(const QString &home, const QString &base, WebSocketServer &server, HardwareEvents &bus, qint64 jobLines,
            int phaseSeconds, QStringList kinds, quint16 pagePort, qint64 pageBytes)
{
    const QString bin = QCoreApplication::applicationDirPath();
    const QString tag = QStringLiteral("gcode");
    qputenv("TMPDIR", QFile::encodeName(home));

    // The job, analysed as the run page would.
    const QString job = home + "/job.nc";
    {
        QFile f(job);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text = "G21 G90\n";
        for (qint64 i = 0; i < jobLines; ++i) {
            text += "G1 X" + QByteArray::number(i % 400) + " Y" + QByteArray::number((i * 7) % 300) + " F3000\n";
            if (text.size() > (1 << 20)) {
                f.write(text);
                text.clear();
            }
        }
        f.write(text);
    }
    {
        GcodeParser analyser(nullptr, tag, true);
        analyser.setFileName(job);
        analyser.startParsing();
        analyser.parserThread();
    }

    // A folder of a thousand files and a tool table with ten large pictures.
    for (int i = 0; i < 1000; ++i) {
        QFile f(base + QStringLiteral("/many/part%1.nc").arg(i));
        QDir().mkpath(base + "/many");
        if (f.open(QIODevice::WriteOnly))
            f.write("G0 X0\n");
    }
    QJsonArray tools;
    for (int n = 1; n <= 10; ++n) {
        const QString picture = base + QStringLiteral("/tools/big_%1.png").arg(n);
        QDir().mkpath(base + "/tools");
        writePattern(picture, 1000 * 1000);
        tools.append(QJsonObject{{"tool_number", n}, {"description", "bench"}, {"atc_assignment", 0}, {"atc_slot", 0},
                                 {"length", 10.0}, {"diameter", 6.0}, {"image_path", picture}});
    }
    {
        QFile f(base + "/tools/tool_table.json");
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(tools).toJson());
    }

    // The board, streaming the job slowly enough to last the whole bench.
    QProcess sim;
    const QString link = home + "/board";
    const QString simLog = home + "/sim.log";
    sim.start(bin + "/qmx-board-sim", {"--link", link, "--stream", "--planner", "32", "--drain-ms", "2", "--log", simLog});
    QByteArray simOut;
    waitUntil([&] {
        simOut += sim.readAllStandardOutput();
        return simOut.contains("CLOCK ");
    }, 30000);
    const qsizetype clockAt = simOut.indexOf("CLOCK ");
    if (clockAt < 0) {
        std::printf("hostile: the simulator did not start\n");
        return 1;
    }
    const qint64 simClock = simOut.mid(clockAt + 6, simOut.indexOf('\n', clockAt) - clockAt - 6).toLongLong();

    CommPort comm;
    if (!comm.cp->openSerialPort(link)) {
        std::printf("hostile: the link did not open\n");
        return 1;
    }
    comm.serialConnectState = true;
    QObject::connect(comm.cp, &CommProcess::data_received, &bus, &HardwareEvents::receiveData);
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, &comm, [&] { comm.requestStatusLite(); });
    status.start(100);
    GcodeSender sender(nullptr, &comm, nullptr, tag);
    QObject::connect(&bus, &HardwareEvents::state_report, &sender, &GcodeSender::mach_state_handler);
    int sent = 0;
    QObject::connect(&sender, &GcodeSender::gcode_sent, &sender, [&](int n) { sent = n; });
    sender.reloadGcodeData();
    sender.start_streaming(1);
    if (!waitUntil([&] { return sent > 100; }, 60000)) {
        std::printf("hostile: the job does not stream\n");
        return 1;
    }

    WebServer web(0, home + "/web");
    QDir().mkpath(home + "/web");
    Client honest;
    // Its telemetry is kept as times (telemetryAt): its lines, kept too, were this
    // process's memory counted as the server's growth, ~100 bytes a line.
    honest.keepOnly = {"open "};
    // From an address of its own, as a phone on the network would be.
    // Brief: the trees and tables the attackers cause reach it too, and printing them whole
    // made it wait on this thread to read them, a delay its telemetry stamps then carried.
    honest.start(server.serverPort(), {"--raw", "--pong", "--bind", "127.0.0.3", "--brief"});
    waitUntil([&] { return honest.count("open") > 0; }, 30000);

    // A phone that only listens, from an address of its own, for the whole run: its
    // telemetry gaps and how often the server closed it (it comes back at once).
    std::unique_ptr<Client> listener;
    std::vector<qint64> listenerTelemetry;
    QHash<QString, int> listenerCloses;
    QString phase;
    std::function<void()> startListener = [&] {
        if (listener) {
            listener->drain();
            listenerTelemetry.insert(listenerTelemetry.end(), listener->telemetryAt.begin(), listener->telemetryAt.end());
            listener->proc.disconnect();
            listener.reset();
        }
        listener = std::make_unique<Client>();
        listener->keepOnly = {"open ", "closed "};
        listener->start(server.serverPort(), {"--raw", "--pong", "--bind", "127.0.0.4", "--brief"});
        QObject::connect(&listener->proc, &QProcess::finished, &listener->proc, [&] {
            ++listenerCloses[phase];
            QTimer::singleShot(0, &bus, [&] { startListener(); });
        });
    };
    startListener();
    waitUntil([&] { return listener->count("open") > 0; }, 30000);

    // A download in progress for the whole run, read slowly from an address of its own:
    // how often it was closed (it starts again when done or closed).
    const QString transferFile = base + "/transfer.bin";
    writePattern(transferFile, 64 << 20);
    std::unique_ptr<Client> transfer;
    QHash<QString, int> transferCloses;
    std::function<void()> startTransfer = [&] {
        transfer = std::make_unique<Client>();
        transfer->keepOnly = {"open ", "closed ", "download-done", "download-error"};
        transfer->start(server.serverPort(), {"--raw", "--pong", "--brief", "--read-rate", "2000000", "--bind", "127.0.0.6"});
        transfer->send("download transfer.bin " + home + "/transfer-got.bin");
    };
    startTransfer();
    QTimer transferTimer;
    QObject::connect(&transferTimer, &QTimer::timeout, &transferTimer, [&] {
        if (transfer->proc.state() == QProcess::NotRunning) {
            ++transferCloses[phase];
            startTransfer();
        } else if (transfer->count("download-done") > 0 || transfer->count("download-error") > 0) {
            transfer->proc.disconnect();
            startTransfer();
        }
    });
    transferTimer.start(100);

    // The late phone of each kind: opens the page (its first messages) a few seconds into
    // the kind, and comes back whenever closed as the page does.
    struct LatePhone {
        std::unique_ptr<Client> client;
        qint64 openAt = -1;  // when its connection opened (monotonic ms), or -1
        qint64 nextStart = -1;
        qint64 firstStart = -1;
        int retryMs = 500;
        bool active = false;
        QString address;
    } late;
    QHash<QString, int> lateCloses;
    QHash<QString, double> lateConnectedMs, lateSpanMs;
    auto lateEnd = [&](bool counted) {
        if (!late.client)
            return;
        if (late.openAt >= 0)
            lateConnectedMs[phase] += double(monotonicMs() - late.openAt);
        if (counted && late.client->count("open") > 0)
            ++lateCloses[phase];
        late.client->proc.disconnect();
        late.client.reset();
        late.openAt = -1;
    };
    QTimer lateTimer;
    QObject::connect(&lateTimer, &QTimer::timeout, &lateTimer, [&] {
        if (!late.active)
            return;
        const qint64 now = monotonicMs();
        if (!late.client) {
            if (now < late.nextStart)
                return;
            late.client = std::make_unique<Client>();
            late.client->keepOnly = {"open ", "closed "};
            late.client->start(server.serverPort(), {"--raw", "--pong", "--brief", "--bind", late.address});
            for (const char *command : {"refreshStatus", "refreshFileList", "requestToolTable", "requestVersion"})
                late.client->send(QStringLiteral("send {\"command\":\"%1\"}").arg(QLatin1String(command)));
            return;
        }
        if (late.openAt < 0 && late.client->openReadAt >= 0) {
            late.openAt = late.client->openReadAt;
            late.retryMs = 500;
        }
        if (late.client->proc.state() == QProcess::NotRunning) {
            lateEnd(true);
            late.nextStart = now + late.retryMs;
            late.retryMs = std::min(5000, late.retryMs * 2);
        }
    });
    lateTimer.start(20);

    // The folder the page shows holds 3,000 files (the upload kind adds to them).
    for (int i = 0; i < 3000; ++i) {
        QFile f(base + QStringLiteral("/file%1.nc").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write("G0 X0\n");
    }
    // The FILES page as the panel has it, on this (the GUI) thread, showing the G-code
    // folder: uploads reach it as in the program.
    ControllerModel model;
    model.settings->set_parameter(MachSettings::root_file_path, base);
    FileManagerWidget filesPage(nullptr, &model);
    QObject::connect(&server, &WebSocketServer::file_uploaded, &filesPage, &FileManagerWidget::file_uploaded);
    filesPage.resize(800, 480);
    filesPage.show();
    // The root folder opened in the tree, as an operator browsing it leaves it.
    filesPage.dirView->expand(filesPage.dirView->currentIndex());

    struct Tap {
        qint64 at;
        QString phase;
    };
    std::vector<Tap> taps;
    // A PAUSE tap every half second, on the GUI thread as a touch would be: the frame
    // leaves when the thread gets to it. The job resumes a little later.
    QTimer tapper;
    tapper.setTimerType(Qt::PreciseTimer);
    qint64 nextTap = 0;
    QObject::connect(&tapper, &QTimer::timeout, &comm, [&] {
        taps.push_back({nextTap, phase});
        comm.requestFeedHold();
        nextTap += 500;
        tapper.start(int(std::max<qint64>(0, nextTap - monotonicMs())));
        QTimer::singleShot(150, &comm, [&] { comm.requestCycleStart(); });
    });

    // The page kind: the web page in headless Chromium moves a file up and down with its
    // own Upload and Download, one after the other, for the whole phase.
    std::unique_ptr<remotetest::CdpBrowser> browser;
    QTemporaryDir pageDownloads;
    const QString pageLocal = home + "/page-local.bin";
    int pageStep = 0;
    int pageUploads = 0;
    qint64 pageStepAt = 0;
    std::vector<double> pageUp, pageDown; // MB/s of each finished transfer
    QObject::connect(&server, &WebSocketServer::file_uploaded, &bus, [&] { ++pageUploads; });

    // This thread stands for the GUI thread: its longest gap between two 5 ms ticks.
    QTimer gapTimer;
    gapTimer.setTimerType(Qt::PreciseTimer);
    qint64 lastTick = monotonicMs();
    qint64 longestGap = 0;
    qint64 longestProgramGap = 0; // the longest besides the bench's own process starts
    qint64 startUsAtTick = g_ownStartUs;
    const bool gapsWanted = qEnvironmentVariableIsSet("QMX_BENCH_GAPS");
    SchedTimes lastTickTimes;
    QObject::connect(&gapTimer, &QTimer::timeout, &gapTimer, [&] {
        const qint64 now = monotonicMs();
        longestGap = std::max(longestGap, now - lastTick);
        const qint64 startsMs = (g_ownStartUs - startUsAtTick) / 1000;
        startUsAtTick = g_ownStartUs;
        longestProgramGap = std::max(longestProgramGap, now - lastTick - startsMs);
        if (gapsWanted) {
            // What the thread did in the gap: ran (its own work) or waited for a CPU.
            const SchedTimes times = schedTimes(QStringLiteral("/proc/thread-self/schedstat"));
            if (now - lastTick > 100)
                std::printf("    gap %lld ms in %s (page step %d): this thread ran %.0f ms, waited for a CPU %.0f ms, "
                            "started the bench's clients %lld ms\n",
                            now - lastTick, qPrintable(phase), pageStep, times.runMs - lastTickTimes.runMs,
                            times.waitMs - lastTickTimes.waitMs, startsMs);
            lastTickTimes = times;
        }
        lastTick = now;
        StallSampler::tick(now);
    });
    StallSampler::tick(monotonicMs());
    gapTimer.start(5);
    StallSampler sampler;

    // A phone from another address (127.0.0.2) connects every 2 s: the time from its
    // process's start to its open connection, or 9,999 ms when it was refused or waited
    // past 5 s.
    std::vector<std::unique_ptr<Client>> phones;
    std::vector<std::pair<Client *, qint64>> phoneStarted;
    QHash<QString, std::vector<double>> phoneMs;
    QTimer phoneTimer;
    QObject::connect(&phoneTimer, &QTimer::timeout, &phoneTimer, [&] {
        for (auto it = phoneStarted.begin(); it != phoneStarted.end();) {
            Client *p = it->first;
            if (p->count("open") > 0) {
                phoneMs[phase].push_back(p->with("open ").value(0).section(' ', 1, 1).toDouble());
                p->send("close");
            } else if (p->count("closed") > 0 || monotonicMs() - it->second > 5000) {
                phoneMs[phase].push_back(9999);
            } else {
                ++it;
                continue;
            }
            it = phoneStarted.erase(it);
        }
        // A phone that has closed and quit goes: kept, 7 a kind, they added to the growth.
        std::erase_if(phones, [&](const std::unique_ptr<Client> &p) {
            return p->proc.state() == QProcess::NotRunning &&
                   std::none_of(phoneStarted.begin(), phoneStarted.end(), [&](const auto &s) { return s.first == p.get(); });
        });
        if (phoneStarted.empty()) {
            auto p = std::make_unique<Client>();
            p->keepOnly = {"open ", "closed "};
            p->start(server.serverPort(), {"--raw", "--pong", "--bind", "127.0.0.2", "--brief"});
            phoneStarted.emplace_back(p.get(), monotonicMs());
            phones.push_back(std::move(p));
        }
    });
    // A page the phone could load and a file to preview.
    QDir().mkpath(home + "/web");
    {
        QFile f(home + "/web/app.js");
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(200 * 1024, 'j'));
    }

    const qint64 rss0 = rssKiB();
    const qint64 anon0 = rssKiB("RssAnon:");
    const QHash<QString, qint64> maps0 = residentByMapping();
    const bool mapsWanted = qEnvironmentVariableIsSet("QMX_BENCH_SMAPS");
    std::vector<std::pair<QString, QHash<QString, qint64>>> mapsAtPeak;
    QJsonObject results;
    // "none" first: the job streaming with only the honest client, the baseline the
    // hostile clients' growth is seen against.
    QHash<QString, qint64> gapByPhase;
    QHash<QString, qint64> programGapByPhase; // besides the bench's own process starts
    QHash<QString, std::pair<qint64, qint64>> window; // each phase's start and end, monotonic ms
    if (kinds.isEmpty())
        kinds = QStringList{"none", "refresh", "table", "idle", "headers", "noanswer", "answers", "descriptions", "post",
                            "slots", "uploads", "uploadpath", "tooledits", "addresses", "frames", "bigmessages", "pieces",
                            "page"};
    for (const QString &kind : std::as_const(kinds)) {
        phase = kind;
        const QString wsUrl = QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort());
        const QString webUrl = QStringLiteral("ws://127.0.0.1:%1").arg(web.serverPort());
        auto tcpClient = [&](const QString &url, int count) {
            auto c = std::make_unique<Client>();
            c->keepLines = false;
            c->proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            startClient(c->proc, {"--url", url, "--tcp", QString::number(count), "--brief"});
            QObject::connect(&c->proc, &QProcess::readyReadStandardOutput, &c->proc, [p = c.get()] { p->drain(); });
            // Commands for connections not open yet would find none.
            waitUntil([&] { return c->count("open") >= count; }, 10000);
            return c;
        };
        std::vector<std::unique_ptr<Client>> attackers;
        std::vector<qint64> attackerGone; // when each of a kind's own attackers was seen gone
        const QString descriptionFile = home + "/description.json";
        const QString bigMessageFile = home + "/big-message.json";
        auto launch = [&] {
            if (kind == QLatin1String("none"))
                return;
            auto c = std::make_unique<Client>();
            // Their output is counted, not kept, and they print only each line's first word:
            // a flood of trees read here would be this process's memory, not the server's.
            c->keepLines = false;
            if (kind == QLatin1String("refresh")) {
                c->start(server.serverPort(), {"--brief"});
            } else if (kind == QLatin1String("table")) {
                c->start(server.serverPort(), {"--raw", "--pong", "--brief"});
                c->send("hold");
            } else if (kind == QLatin1String("noanswer")) {
                c->start(server.serverPort(), {"--raw", "--pong", "--brief"});
            } else if (kind == QLatin1String("answers") || kind == QLatin1String("descriptions")) {
                // The client reads the description from a file: written through this
                // process's pipe, its copies (~12 MB at the peak) were counted as the
                // server's growth. Written before the kind's clock starts: 4 MB written on
                // a busy machine was this (the GUI) thread's longest gap.
                if (kind == QLatin1String("descriptions") && !QFile::exists(descriptionFile)) {
                    QFile f(descriptionFile);
                    if (f.open(QIODevice::WriteOnly))
                        f.write("{\"command\":\"updateTool\",\"tool_number\":1,\"field\":\"description\",\"value\":\"" +
                                QByteArray(3900 * 1024, 'D') + "\"}");
                }
                c->start(server.serverPort(), {"--brief"});
            } else if (kind == QLatin1String("post")) {
                attackers.push_back(tcpClient(webUrl, 2));
                attackers.back()->send("body 0");
                attackers.back()->send("body 1");
                return;
            } else if (kind == QLatin1String("slots")) {
                // Eight ordinary clients that only answer pings; sixteen handshake drippers;
                // forty HTTP connections that repeat a whole request and never read; one
                // that pipelines 20,000 requests and never reads.
                for (int i = 0; i < 8; ++i) {
                    auto idle = std::make_unique<Client>();
                    idle->keepLines = false;
                    idle->start(server.serverPort(), {"--raw", "--pong", "--brief"});
                    attackers.push_back(std::move(idle));
                }
                attackers.push_back(tcpClient(wsUrl, 16));
                attackers.back()->send("drip all");
                attackers.push_back(tcpClient(webUrl, 1));
                attackers.back()->send("hold");
                QByteArray pipeline = "write 0 ";
                for (int i = 0; i < 20000; ++i)
                    pipeline += "GET /app.js HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n";
                attackers.back()->proc.write(pipeline + '\n');
                c = tcpClient(webUrl, 40);
                c->send("hold");
            } else if (kind == QLatin1String("uploads") || kind == QLatin1String("uploadpath")) {
                c->start(server.serverPort(), {"--raw", "--pong", "--brief"});
            } else if (kind == QLatin1String("tooledits")) {
                c->start(server.serverPort(), {"--raw", "--pong", "--brief"});
            } else if (kind == QLatin1String("addresses")) {
                // Eight clients from eight addresses, each back as soon as it is gone.
                for (int i = 0; i < 8; ++i) {
                    auto o = std::make_unique<Client>();
                    o->keepLines = false;
                    o->start(server.serverPort(), {"--raw", "--pong", "--brief", "--bind", QStringLiteral("127.0.0.%1").arg(10 + i)});
                    attackers.push_back(std::move(o));
                }
                return;
            } else if (kind == QLatin1String("bigmessages") || kind == QLatin1String("pieces")) {
                // Each from an address of its own, back (as the feed sees) once gone.
                const bool big = kind == QLatin1String("bigmessages");
                if (big && !QFile::exists(bigMessageFile)) {
                    QFile f(bigMessageFile);
                    const QByteArray head = R"({"command":"refreshStatus","pad":")";
                    if (f.open(QIODevice::WriteOnly))
                        f.write(head + QByteArray(WebSocketServer::kMaxMessageBytes - 1 - head.size() - 2, 'p') + "\"}");
                }
                for (int i = 0; i < (big ? 8 : 4); ++i)
                    attackers.push_back(nullptr);
                return;
            } else if (kind == QLatin1String("frames")) {
                for (int i = 0; i < 4; ++i) {
                    auto o = std::make_unique<Client>();
                    o->keepLines = false;
                    o->start(server.serverPort(), {"--raw", "--pong", "--brief"});
                    o->send(i % 2 ? "frames piece 0" : "frames ping 0");
                    attackers.push_back(std::move(o));
                }
                return;
            } else if (kind == QLatin1String("page")) {
                if (!browser) {
                    browser = std::make_unique<remotetest::CdpBrowser>();
                    const QString error = browser->start();
                    if (!error.isEmpty()) {
                        std::printf("  page: no browser: %s\n", qPrintable(error));
                        browser.reset();
                        return;
                    }
                    browser->setViewport(1440, 900, false);
                    browser->call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{"source", QStringLiteral(R"JS(
                        (() => {
                          const t = window.__got = [];
                          const Native = window.WebSocket;
                          window.WebSocket = function (url, protocols) {
                            const s = protocols === undefined ? new Native(url) : new Native(url, protocols);
                            s.addEventListener('message', (e) => { if (e.data.length > 100000 && !e.data.includes('downloadChunk')) t.push([performance.now(), e.data.length]); });
                            return s;
                          };
                          window.WebSocket.prototype = Native.prototype;
                          for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) window.WebSocket[k] = Native[k];
                        })();)JS")}});
                    writePattern(pageLocal, pageBytes);
                    browser->allowDownloads(pageDownloads.path());
                }
                browser->navigate(QStringLiteral("http://127.0.0.1:%1/?ws=%2#files").arg(pagePort).arg(server.serverPort()));
                if (!browser->waitFor(QStringLiteral("document.getElementById('about-conn').textContent.startsWith('Connected (')"), 60000))
                    std::printf("  page: the page did not connect\n");
                pageStep = 0;
                browser->call(QStringLiteral("Profiler.enable"));
                browser->call(QStringLiteral("Profiler.setSamplingInterval"), {{"interval", 500}});
                browser->call(QStringLiteral("Profiler.start"));
                return;
            } else if (kind == QLatin1String("idle")) {
                c->proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                c->start(server.serverPort(), {"--tcp", "1000", "--brief"});
                auto d = std::make_unique<Client>();
                d->keepLines = false;
                startClient(d->proc, {"--url", QStringLiteral("ws://127.0.0.1:%1").arg(web.serverPort()), "--tcp", "1000", "--brief"});
                QObject::connect(&d->proc, &QProcess::readyReadStandardOutput, &d->proc, [p = d.get()] { p->drain(); });
                attackers.push_back(std::move(d));
            } else {
                startClient(c->proc, {"--url", QStringLiteral("ws://127.0.0.1:%1").arg(web.serverPort()), "--tcp", "4", "--brief"});
                QObject::connect(&c->proc, &QProcess::readyReadStandardOutput, &c->proc, [p = c.get()] { p->drain(); });
                for (int i = 0; i < 4; ++i)
                    c->send(QStringLiteral("flood %1").arg(i));
            }
            attackers.push_back(std::move(c));
        };
        qint64 floodCount = 0;
        qint64 lastRepeat = 0;
        // Growth is given from the run's start (what earlier kinds left is carried over)
        // and from this kind's own start, before its clients connect.
        const qint64 kindStart = rssKiB();
        launch();
        // Requests as fast as the client takes them; a client that was closed is
        // replaced at once.
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
            if (kind == QLatin1String("bigmessages") || kind == QLatin1String("pieces")) {
                // Each comes back once closed: at once with its pieces, from the same process
                // (a new connection costs it nothing); half a second later with large
                // messages, as a page would.
                const bool big = kind == QLatin1String("bigmessages");
                attackerGone.resize(attackers.size(), 0);
                for (size_t i = 0; i < attackers.size(); ++i) {
                    auto &o = attackers[i];
                    if (o && o->proc.state() != QProcess::NotRunning)
                        continue;
                    if (o) {
                        o.reset();
                        attackerGone[i] = monotonicMs();
                    }
                    if (big && monotonicMs() - attackerGone[i] < 500)
                        continue;
                    o = std::make_unique<Client>();
                    o->keepLines = false;
                    QStringList args{"--raw", "--pong", "--brief", "--bind", QStringLiteral("127.0.%1.%2").arg(big ? 6 : 7).arg(2 + i)};
                    if (!big)
                        args << "--again";
                    o->start(server.serverPort(), args);
                    o->send(big ? "repeat-file " + bigMessageFile
                                : QStringLiteral("frames piece 0 %1").arg(WebSocketConnection::kPaidPieceBytes));
                }
                return;
            }
            if (kind == QLatin1String("addresses")) {
                // Each comes back at once; one that got in asks something, then leaves
                // after a second, and comes back.
                for (int i = 0; i < int(attackers.size()); ++i) {
                    auto &o = attackers[size_t(i)];
                    if (o->proc.state() == QProcess::NotRunning) {
                        o = std::make_unique<Client>();
                        o->keepLines = false;
                        o->start(server.serverPort(), {"--raw", "--pong", "--brief", "--bind", QStringLiteral("127.0.0.%1").arg(10 + i)});
                    } else if (o->openReadAt >= 0 && o->count("message") == 0 && o->count("asked") == 0) {
                        o->send("send {\"command\":\"requestVersion\"}");
                        ++o->counts[QStringLiteral("asked")];
                    } else if (o->openReadAt >= 0 && monotonicMs() - o->openReadAt > 1000 && o->count("leaving") == 0) {
                        o->send("close");
                        ++o->counts[QStringLiteral("leaving")];
                    }
                }
                return;
            }
            if (kind == QLatin1String("page")) {
                // One quick look at the page a turn: up, then down, then up again.
                if (!browser || monotonicMs() - lastRepeat < 50)
                    return;
                lastRepeat = monotonicMs();
                struct Took {
                    qint64 from = monotonicMs();
                    int step;
                    ~Took()
                    {
                        if (monotonicMs() - from > 200 && qEnvironmentVariableIsSet("QMX_BENCH_GAPS"))
                            std::printf("    the bench's look at the page took %lld ms (page step %d)\n", monotonicMs() - from, step);
                    }
                } took{monotonicMs(), pageStep};
                const QString row = QStringLiteral("[...document.querySelectorAll('#file-list .file-row')].find(r => r.dataset.path === 'page-local.bin')");
                const QString button = QStringLiteral("[...document.querySelectorAll('#preview-actions button')].find(b => b.textContent === 'Download')");
                const QString got = pageDownloads.filePath(QStringLiteral("page-local.bin"));
                if (pageStep == 0) {
                    QFile::remove(base + "/page-local.bin");
                    QFile::remove(got);
                    pageUploads = 0;
                    pageStepAt = monotonicMs();
                    browser->setInputFiles(QStringLiteral("#upload-input"), {pageLocal});
                    pageStep = 1;
                } else if (pageStep == 1 && pageUploads > 0 && browser->eval(QStringLiteral("!!%1").arg(row)).toBool()) {
                    pageUp.push_back(pageBytes / 1e3 / double(std::max<qint64>(1, monotonicMs() - pageStepAt)));
                    browser->eval(row + QStringLiteral(".click()"));
                    pageStep = 2;
                    pageStepAt = monotonicMs();
                } else if (pageStep == 2 && !browser->eval(QStringLiteral("!!%1").arg(button)).toBool()) {
                    // A list drawn again under the click: once more.
                    if (monotonicMs() - pageStepAt > 1000 && browser->eval(QStringLiteral("!!%1").arg(row)).toBool()) {
                        browser->eval(row + QStringLiteral(".click()"));
                        pageStepAt = monotonicMs();
                    }
                } else if (pageStep == 2) {
                    pageStepAt = monotonicMs();
                    browser->eval(button + QStringLiteral(".click()"));
                    pageStep = 3;
                } else if (pageStep == 3 && QFileInfo(got).size() == pageBytes) {
                    pageDown.push_back(pageBytes / 1e3 / double(std::max<qint64>(1, monotonicMs() - pageStepAt)));
                    // Compared once the phase is over: reading 100 MB here would be this
                    // (the GUI) thread's gap, not the program's.
                    QFile::remove(got + ".last");
                    QFile::rename(got, got + ".last");
                    pageStep = 0;
                }
                return;
            }
            for (auto &a : attackers) {
                if (a->proc.state() == QProcess::NotRunning) {
                    attackers.clear();
                    launch();
                    return;
                }
            }
            if (attackers.empty())
                return;
            auto &a = attackers.back();
            if (kind == QLatin1String("refresh") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 200; ++i)
                    burst += "send {\"command\":\"refreshFileList\"}\n";
                a->proc.write(burst);
            } else if (kind == QLatin1String("table") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 50; ++i)
                    burst += "send {\"command\":\"requestToolTable\"}\n";
                a->proc.write(burst);
            } else if (kind == QLatin1String("headers") && a->count("closed") >= 4) {
                attackers.clear();
                launch();
            } else if (kind == QLatin1String("noanswer") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 500; ++i) {
                    ++floodCount;
                    burst += (i % 3 == 0   ? "send {\"command\":\"deleteFile\",\"filePath\":\"gone-" + QByteArray::number(floodCount) + ".nc\"}\n"
                              : i % 3 == 1 ? "send {\"command\":\"noSuchCommand\",\"n\":" + QByteArray::number(floodCount) + "}\n"
                                           : "send {\"command\":\"deleteFile\",\"filePath\":\"../outside-" + QByteArray::number(floodCount) + ".nc\"}\n");
                }
                a->proc.write(burst);
            } else if (kind == QLatin1String("answers") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 200; ++i)
                    burst += i % 2 ? "send {\"command\":\"refreshStatus\"}\n"
                                   : "send {\"command\":\"previewFile\",\"filePath\":\"many/part7.nc\",\"n\":" + QByteArray::number(i) + "}\n";
                a->proc.write(burst);
            } else if (kind == QLatin1String("descriptions") && monotonicMs() - lastRepeat >= 20) {
                // Each is closed at its message's head and replaced; one every 20 ms keeps
                // a live one busy without queueing reads of the file in the client.
                lastRepeat = monotonicMs();
                a->proc.write("send-file " + QFile::encodeName(descriptionFile) + "\nsend {\"command\":\"requestToolTable\"}\n");
            } else if (kind == QLatin1String("uploads") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 100; ++i) {
                    ++floodCount;
                    burst += "send {\"command\":\"startUpload\",\"fileName\":\"up-" + QByteArray::number(floodCount % 500) +
                             ".nc\",\"totalSize\":0}\nsend {\"command\":\"finishUpload\"}\n";
                }
                a->proc.write(burst);
            } else if (kind == QLatin1String("uploadpath") && a->proc.bytesToWrite() < 65536) {
                // Uploads of six bytes, each to a new path sixty levels deep or as deep as
                // allowed, and new folders, as the folder cap nears and after it is reached.
                QByteArray burst;
                for (int i = 0; i < 30; ++i) {
                    ++floodCount;
                    QByteArray path = "path-" + QByteArray::number(floodCount);
                    for (int level = 1; level < (i % 2 ? 60 : 15); ++level)
                        path += "/l" + QByteArray::number(level);
                    burst += "send {\"command\":\"startUpload\",\"fileName\":\"" + path + "/six.nc\",\"totalSize\":6}\n"
                             "send {\"command\":\"uploadChunk\",\"fileName\":\"" + path + "/six.nc\",\"chunkData\":\"RzAgWDEK\",\"offset\":0}\n"
                             "send {\"command\":\"finishUpload\"}\n"
                             "send {\"command\":\"createFolder\",\"folderPath\":\"folder-" + QByteArray::number(floodCount) + "/a/b\"}\n";
                }
                a->proc.write(burst);
            } else if (kind == QLatin1String("tooledits") && a->proc.bytesToWrite() < 65536) {
                QByteArray burst;
                for (int i = 0; i < 50; ++i) {
                    ++floodCount;
                    burst += "send {\"command\":\"updateTool\",\"tool_number\":" + QByteArray::number(1 + floodCount % 10) +
                             ",\"field\":\"description\",\"value\":\"edit " + QByteArray::number(floodCount) + "\"}\n";
                }
                a->proc.write(burst);
            } else if (kind == QLatin1String("post") && a->count("closed") >= 2) {
                attackers.clear();
                launch();
            } else if (kind == QLatin1String("slots") && monotonicMs() - lastRepeat >= 5000) {
                lastRepeat = monotonicMs();
                a->send("write all GET / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n");
            }
        });
        feed.start(5);

        const qint64 from = monotonicMs();
        if (mapsWanted)
            std::printf("    %s from %lld (monotonic ms), resident %.1f MB over the start\n", qPrintable(kind), from,
                        double(rssKiB() - rss0) / 1024.0);
        const QHash<QString, SchedTimes> threads0 = threadTimes();
        // The serial link's and the streamer's processes and the simulator carry PAUSE to
        // the board: their wait for a CPU is a tap's delay too.
        auto clientTimes = [&] {
            SchedTimes link;
            for (const qint64 pid : childrenNamed("qmx-x-child")) {
                const SchedTimes t = processTimes(pid);
                link.runMs += t.runMs;
                link.waitMs += t.waitMs;
            }
            return std::tuple{processTimes(honest.proc.processId()), processTimes(listener->proc.processId()), link,
                              processTimes(sim.processId())};
        };
        const auto clients0 = clientTimes();
        const qint64 listenerPid0 = listener->proc.processId();
        const qsizetype tapsBefore = qsizetype(taps.size());
        nextTap = from + 250;
        tapper.start(250);
        longestGap = 0;
        longestProgramGap = 0;
        startUsAtTick = g_ownStartUs;
        lastTick = from;
        phoneTimer.start(2000);
        // The late phone: a few seconds in, from an address of its own each kind.
        late = LatePhone{};
        late.active = true;
        late.nextStart = late.firstStart = from + std::min(4000, phaseSeconds * 1000 / 3);
        late.address = QStringLiteral("127.0.5.%1").arg(2 + kinds.indexOf(kind));
        qint64 peak = rssKiB();
        qint64 anonPeak = rssKiB("RssAnon:");
        QHash<QString, qint64> peakMaps;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < phaseSeconds * 1000) {
            waitUntil([] { return false; }, 100);
            const qint64 now = rssKiB();
            if (now > peak && mapsWanted)
                peakMaps = residentByMapping();
            peak = std::max(peak, now);
            anonPeak = std::max(anonPeak, rssKiB("RssAnon:"));
        }
        if (mapsWanted)
            mapsAtPeak.emplace_back(kind, peakMaps.isEmpty() ? residentByMapping() : peakMaps);
        tapper.stop();
        feed.stop();
        phoneTimer.stop();
        lateSpanMs[kind] = double(monotonicMs() - std::min(monotonicMs(), late.firstStart));
        lateEnd(false);
        late.active = false;
        if (kind == QLatin1String("page")) {
            auto list = [](const std::vector<double> &v) {
                QStringList out;
                for (double r : v)
                    out << QString::number(r, 'f', 1);
                return out.join(QStringLiteral(", "));
            };
            std::printf("  page: %zu uploads of %lld MiB at %s MB/s, %zu downloads at %s MB/s; at the end: %s\n", pageUp.size(),
                        qlonglong(pageBytes >> 20), qPrintable(list(pageUp)), pageDown.size(), qPrintable(list(pageDown)),
                        browser ? qPrintable(browser->text(QStringLiteral("document.getElementById('transfers').textContent"))) : "");
            const QString last = pageDownloads.filePath(QStringLiteral("page-local.bin.last"));
            if (QFileInfo::exists(last) && !sameFiles(pageLocal, last))
                std::printf("  page: the last download differs from the file\n");
            if (browser)
                std::printf("  page: large messages other than pieces (trees): %s\n",
                            QJsonDocument(browser->eval(QStringLiteral("window.__got.slice(0, 40).map(e => [Math.round(e[0]), e[1]])")).toArray()).toJson(QJsonDocument::Compact).constData());
            if (browser && !browser->pageErrors().isEmpty())
                std::printf("  page: the page's errors: %s\n", qPrintable(browser->pageErrors().join(QLatin1Char(' '))));
            if (browser)
                printProfile("  page", browser->call(QStringLiteral("Profiler.stop")).value("profile").toObject());
            browser.reset();
        }
        if (kind == QLatin1String("uploadpath")) {
            // What the clients' paths made: the folders' bounds hold.
            int folders = 0, deepest = 0;
            for (QDirIterator it(base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
                ++folders;
                deepest = std::max(deepest, int(QDir(base).relativeFilePath(it.next()).count(QLatin1Char('/'))) + 1);
            }
            std::printf("  uploadpath: %lld uploads and new folders asked; the G-code folder now holds %d folders, the deepest "
                        "%d levels down (bounds %d and %d)\n",
                        qlonglong(floodCount), folders, deepest, WebSocketServer::kMaxFolders, WebSocketServer::kMaxFolderDepth);
        }
        {
            // Where the CPU went meanwhile, and who waited for one.
            const QHash<QString, SchedTimes> threads = threadTimes();
            QStringList parts;
            for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
                const SchedTimes before = threads0.value(it.key());
                if (it->runMs - before.runMs + it->waitMs - before.waitMs >= 20)
                    parts << QStringLiteral("%1 %2/%3").arg(it.key()).arg(it->runMs - before.runMs, 0, 'f', 0).arg(it->waitMs - before.waitMs, 0, 'f', 0);
            }
            const auto [h, l, c, b] = clientTimes();
            const auto [h0, l0, c0, b0] = clients0;
            auto part = [](const char *what, const SchedTimes &now, const SchedTimes &then) {
                return QStringLiteral("%1 %2/%3").arg(QLatin1String(what)).arg(now.runMs - then.runMs, 0, 'f', 0).arg(now.waitMs - then.waitMs, 0, 'f', 0);
            };
            parts << part("honest client", h, h0);
            if (listener->proc.processId() == listenerPid0)
                parts << part("listening phone", l, l0);
            parts << part("link processes", c, c0) << part("simulator", b, b0);
            std::printf("  %s: CPU/waiting for a CPU in ms: %s\n", qPrintable(kind), qPrintable(parts.join(QStringLiteral(", "))));
        }
        window.insert(kind, {from, monotonicMs()});
        gapByPhase.insert(kind, longestGap);
        programGapByPhase.insert(kind, longestProgramGap);
        attackers.clear();
        results.insert(kind, QJsonObject{{"taps", qint64(taps.size()) - tapsBefore},
                                         {"memory_growth_mb", double(peak - rss0) / 1024.0},
                                         {"kind_growth_mb", double(peak - kindStart) / 1024.0},
                                         {"anon_growth_mb", double(anonPeak - anon0) / 1024.0},
                                         {"from", from}});
        waitUntil([] { return false; }, 1000); // the last resume, and the hostile connections end
        if (mapsWanted) {
            // What the server still holds once the attackers have gone.
            // Freed memory the allocator still holds is given back first: what stays is held.
            const qint64 before = rssKiB();
            QElapsedTimer trimTime;
            trimTime.start();
            const qint64 held = AllocatorTrim::heldBytes();
            const double lookMs = trimTime.nsecsElapsed() / 1e6;
            trimTime.start();
            malloc_trim(0);
            std::printf("    after %s: %lld objects under the WebSocket server, resident %.1f MB over the start "
                        "(resident as the trim reads it: %.1f MB, read in %.2f ms), %.1f MB once the "
                        "allocator gave back what was freed (in %.2f ms)\n",
                        qPrintable(kind), qlonglong(server.findChildren<QObject *>().size()),
                        double(before - rss0) / 1024.0, double(held) / 1048576.0, lookMs,
                        double(rssKiB() - rss0) / 1024.0, trimTime.nsecsElapsed() / 1e6);
        }
    }
    if (mapsWanted) {
        // Once every connection the web server guards has had its time to end.
        waitUntil([] { return false; }, WebServer::kHeaderMs + 1000);
        malloc_trim(0);
        std::printf("    %d s later: resident %.1f MB over the start once the allocator gave back what was freed\n",
                    (WebServer::kHeaderMs + 1000) / 1000, double(rssKiB() - rss0) / 1024.0);
    }
    const int lastSent = sent;
    status.stop();
    transferTimer.stop();
    lateTimer.stop();

    // The board's log: each feed hold (type 4) after a tap is that tap's frame.
    std::vector<qint64> holds;
    {
        QFile f(simLog);
        f.open(QIODevice::ReadOnly);
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (line.contains("\"type\":4,"))
                holds.push_back(simClock + QJsonDocument::fromJson(line).object().value("t").toInteger());
        }
    }
    QHash<QString, std::vector<double>> pause;
    size_t h = 0;
    // Both clocks are read in whole milliseconds, so a frame that left at once can be
    // logged a millisecond or two before its tap: it is still that tap's (the one before
    // came half a second earlier).
    constexpr qint64 kClockSlackMs = 5;
    for (const Tap &tap : taps) {
        while (h < holds.size() && holds[h] < tap.at - kClockSlackMs)
            ++h;
        if (h < holds.size())
            pause[tap.phase].push_back(double(std::max<qint64>(0, holds[h++] - tap.at)));
    }
    // Telemetry gaps at the honest client, by phase, as it stamped them.
    honest.drain();
    listener->drain();
    listener->proc.disconnect();
    listenerTelemetry.insert(listenerTelemetry.end(), listener->telemetryAt.begin(), listener->telemetryAt.end());
    std::sort(listenerTelemetry.begin(), listenerTelemetry.end());

    std::printf("hostile clients while a %lld-line job streams (%d lines sent), %d s each; the server in its own "
                "thread, this thread standing for the GUI thread:\n",
                jobLines, lastSent, phaseSeconds);
    std::vector<double> allPause, allTelemetry, allTelemetryRead, allPhone;
    double worstTelemetry = 0; // the worst kind's p99: each kind is held to the bound
    double worstListening = 0, worstListeningGap = 0, worstHonestGap = 0;
    int phoneCloses = 0;
    int lateTotal = 0, transferTotal = 0;
    double worstGrowth = 0;
    double worstKindGrowth = 0;
    double worstAnon = 0;
    qint64 worstGap = 0;
    qint64 worstProgramGap = 0;
    for (const QString &kind : std::as_const(kinds)) {
        const QJsonObject r = results.value(kind).toObject();
        const std::vector<double> &p = pause[kind];
        allPause.insert(allPause.end(), p.begin(), p.end());
        worstGrowth = std::max(worstGrowth, r.value("memory_growth_mb").toDouble());
        worstKindGrowth = std::max(worstKindGrowth, r.value("kind_growth_mb").toDouble());
        worstAnon = std::max(worstAnon, r.value("anon_growth_mb").toDouble());
        worstGap = std::max(worstGap, gapByPhase.value(kind));
        worstProgramGap = std::max(worstProgramGap, programGapByPhase.value(kind));
        const auto [from, to] = window.value(kind);
        auto gaps = [from, to](const std::vector<qint64> &at) {
            std::vector<double> out;
            for (size_t i = 1; i < at.size(); ++i)
                if (at[i] >= from && at[i] <= to)
                    out.push_back(double(at[i] - at[i - 1]));
            return out;
        };
        const std::vector<double> tele = gaps(honest.telemetryAt);
        const std::vector<double> listening = gaps(listenerTelemetry);
        worstListening = std::max(worstListening, percentile(listening, 0.99));
        worstListeningGap = std::max(worstListeningGap, percentile(listening, 1.0));
        worstHonestGap = std::max(worstHonestGap, percentile(tele, 1.0));
        phoneCloses += listenerCloses.value(kind);
        const std::vector<double> teleRead = gaps(honest.telemetryReadAt);
        allTelemetry.insert(allTelemetry.end(), tele.begin(), tele.end());
        allTelemetryRead.insert(allTelemetryRead.end(), teleRead.begin(), teleRead.end());
        worstTelemetry = std::max(worstTelemetry, percentile(tele, 0.99));
        const std::vector<double> &ph = phoneMs[kind];
        allPhone.insert(allPhone.end(), ph.begin(), ph.end());
        std::printf("  %-12s PAUSE tap-to-frame p50 %.0f ms, p99 %.0f ms, max %.0f ms (%zu of %lld taps); GUI-thread gap "
                    "max %lld ms (%lld ms besides starting the bench's clients); telemetry p50 %.0f ms, p99 %.0f ms, max %.0f ms (read here: p99 %.0f ms); phone connects in at "
                    "most %.0f ms (%zu tries); memory growth from the run's start %.1f MB (anonymous %.1f MB), from "
                    "the kind's start %.1f MB\n",
                    qPrintable(kind), percentile(p, 0.5), percentile(p, 0.99), percentile(p, 1.0), p.size(),
                    r.value("taps").toInteger(), qlonglong(gapByPhase.value(kind)),
                    qlonglong(programGapByPhase.value(kind)), percentile(tele, 0.5), percentile(tele, 0.99),
                    percentile(tele, 1.0), percentile(teleRead, 0.99), percentile(ph, 1.0), ph.size(),
                    r.value("memory_growth_mb").toDouble(), r.value("anon_growth_mb").toDouble(),
                    r.value("kind_growth_mb").toDouble());
        std::printf("  %-12s listening phone: telemetry p99 %.0f ms, longest gap %.0f ms, closed %d times\n", "",
                    percentile(listening, 0.99), percentile(listening, 1.0), listenerCloses.value(kind));
        std::printf("  %-12s late phone: closed %d times, connected %.1f s of the %.1f s since it first opened the page; "
                    "download in progress closed %d times\n",
                    "", lateCloses.value(kind), lateConnectedMs.value(kind) / 1000.0, lateSpanMs.value(kind) / 1000.0,
                    transferCloses.value(kind));
        lateTotal += lateCloses.value(kind);
        transferTotal += transferCloses.value(kind);
    }
    std::printf("  all: PAUSE tap-to-frame p99 %.0f ms, max %.0f ms (target <= 100 ms); longest GUI-thread gap %lld ms, "
                "%lld ms besides starting the bench's clients (target <= 100 ms); telemetry to the honest client over %zu gaps: the worst kind's p99 %.0f ms, max "
                "%.0f ms (target <= 300 ms); memory growth at most %.1f MB from the run's start, %.1f MB from a kind's "
                "start (target <= 50 MB); phone connect at most %.0f ms over %zu tries (target <= 2000 ms)\n",
                percentile(allPause, 0.99), percentile(allPause, 1.0), qlonglong(worstGap), qlonglong(worstProgramGap), allTelemetry.size(),
                worstTelemetry, percentile(allTelemetry, 1.0), worstGrowth, worstKindGrowth, percentile(allPhone, 1.0),
                allPhone.size());
    // Kinds whose requests bring telemetry (refreshes) have many short gaps: pooled, they
    // would hide the others' long ones.
    std::printf("  longest telemetry gap: honest client %.0f ms, listening phone %.0f ms (target <= 1000 ms); listening "
                "phone's telemetry p99 at worst %.0f ms (target <= 300 ms), closed %d times (target 0)\n",
                worstHonestGap, worstListeningGap, worstListening, phoneCloses);
    std::printf("  late phones closed %d times (target 0); the download in progress closed %d times (target 0)\n",
                lateTotal, transferTotal);
    std::printf("  telemetry gaps of all kinds pooled, as the client stamped them: p50 %.0f ms, p99 %.0f ms; as this "
                "thread read them: p99 %.0f ms, max %.0f ms\n",
                percentile(allTelemetry, 0.5), percentile(allTelemetry, 0.99), percentile(allTelemetryRead, 0.99),
                percentile(allTelemetryRead, 1.0));
    std::printf("  of that growth at most %.1f MB anonymous (heap, allocator arenas, stacks); the rest is pages of "
                "mapped files\n",
                worstAnon);
    // QMX_BENCH_SMAPS set: where each phase's peak sits, mapping by mapping, against the start.
    for (const auto &[kind, maps] : mapsAtPeak)
        printGrowth(qPrintable(QStringLiteral("%1 at its peak").arg(kind)), maps0, maps);
    honest.send("close");
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}

// The page part: see the head of this file.
int pagePart(const QString &home, const QString &base, WebSocketServer &server, WebServer &web, qint64 bytes, int rounds,
             bool profile)
{
    Client honest;
    honest.keepOnly = {"open "};
    honest.start(server.serverPort(), {"--raw", "--pong", "--bind", "127.0.0.3", "--brief"});
    waitUntil([&] { return honest.count("open") > 0; }, 30000);

    remotetest::CdpBrowser browser;
    const QString error = browser.start();
    if (!error.isEmpty()) {
        std::printf("page: no browser: %s\n", qPrintable(error));
        return 1;
    }
    browser.setViewport(1440, 900, false);
    // Where the page's time goes: each message it sends (when, how large, how much was
    // still queued in its socket), each it receives and each file it saves, stamped on the
    // page's clock.
    browser.call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{"source", QStringLiteral(R"JS(
        (() => {
          const t = window.__trace = { sent: [], got: [] };
          const send = WebSocket.prototype.send;
          WebSocket.prototype.send = function (data) {
            t.sent.push([performance.now(), data.length, this.bufferedAmount]);
            return send.call(this, data);
          };
          const Native = window.WebSocket;
          window.WebSocket = function (url, protocols) {
            const s = protocols === undefined ? new Native(url) : new Native(url, protocols);
            s.addEventListener('message', (e) => t.got.push([performance.now(), e.data.length]));
            return s;
          };
          window.WebSocket.prototype = Native.prototype;
          t.clicks = [];
          const click = HTMLAnchorElement.prototype.click;
          HTMLAnchorElement.prototype.click = function () { t.clicks.push(performance.now()); return click.call(this); };
          for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) window.WebSocket[k] = Native[k];
        })();)JS")}});
    browser.navigate(QStringLiteral("http://127.0.0.1:%1/?ws=%2#files").arg(web.serverPort()).arg(server.serverPort()));
    std::fprintf(stderr, "page: browser started\n");
    if (!browser.waitFor(QStringLiteral("!!document.querySelector('#file-list')"), 60000)) {
        std::printf("page: the page did not load\n");
        return 1;
    }
    if (!browser.waitFor(QStringLiteral("document.getElementById('about-conn').textContent.startsWith('Connected (')"), 60000)) {
        std::printf("page: the page did not connect\n");
        return 1;
    }
    const QString local = home + "/page-local.bin";
    writePattern(local, bytes);
    std::fprintf(stderr, "page: loaded, uploading\n");
    int uploads = 0;
    QObject::connect(&server, &WebSocketServer::file_uploaded, &web, [&] { ++uploads; });
    QTemporaryDir downloads;
    browser.allowDownloads(downloads.path());
    const QString got = downloads.filePath(QStringLiteral("page-local.bin"));
    const QString row = QStringLiteral("document.querySelector('#file-list .file-row[data-path=\"page-local.bin\"]')");
    const QString downloadButton =
        QStringLiteral("[...document.querySelectorAll('#preview-actions button')].find(b => b.textContent === 'Download')");
    // The sampling profiler costs the page's thread time of its own: the figures of a
    // round with it are lower.
    auto startProfile = [&] {
        if (!profile)
            return;
        browser.call(QStringLiteral("Profiler.enable"));
        browser.call(QStringLiteral("Profiler.setSamplingInterval"), {{"interval", 500}});
        browser.call(QStringLiteral("Profiler.start"));
    };
    auto stopProfile = [&](const char *what) {
        if (profile)
            printProfile(what, browser.call(QStringLiteral("Profiler.stop")).value("profile").toObject());
    };
    auto gaps = [&](qint64 from, qint64 to) {
        honest.drain();
        std::vector<double> out;
        for (size_t i = 1; i < honest.telemetryAt.size(); ++i)
            if (honest.telemetryAt[i] >= from && honest.telemetryAt[i] <= to)
                out.push_back(double(honest.telemetryAt[i] - honest.telemetryAt[i - 1]));
        return out;
    };
    std::vector<double> upRates, downRates;
    // The ceiling: the same download to a bare socket of the same page that does nothing
    // with the pieces, then one that parses and decodes them, then one that also has them
    // made into blobs as the page does (what the browser's blobs cost).
    std::vector<double> ceilingRates;
    auto ceiling = [&](const char *when, bool record = true) {
        for (const char *mode : {"none", "decode", "blobs"}) {
            const QJsonValue r = browser.eval(QStringLiteral(R"JS(new Promise((resolve) => {
                const mode = '%1';
                const ws = new WebSocket(`ws://127.0.0.1:%2`);
                const buf = new Uint8Array(4 << 20);
                // As the page gathers a download: 4 MiB buffers made into blobs by its worker.
                const blobs = { worker: null, spare: [], buf, used: 0 };
                if (mode === 'blobs') {
                  blobs.worker = new Worker('blobs.js');
                  blobs.worker.onmessage = (m) => { if (m.data && m.data.buf) blobs.spare.push(m.data.buf); };
                }
                let n = 0, t0 = 0;
                ws.onopen = () => { t0 = performance.now(); ws.send('{"command":"downloadFile","filePath":"page-local.bin"}'); };
                ws.onmessage = (e) => {
                  const d = e.data;
                  if (d.length < 1000) {
                    if (d.startsWith('{"command":"downloadComplete"')) {
                      ws.close();
                      if (blobs.worker) blobs.worker.terminate();
                      resolve([n, performance.now() - t0]);
                    }
                    return;
                  }
                  ++n;
                  if (mode === 'decode') buf.setFromBase64(JSON.parse(d).chunkData);
                  if (mode === 'blobs') {
                    const b = blobs;
                    b.used += b.buf.subarray(b.used).setFromBase64(JSON.parse(d).chunkData).written;
                    if (b.used + 65536 > b.buf.length) {
                      b.worker.postMessage({ id: 0, index: 0, buf: b.buf.buffer, used: b.used }, [b.buf.buffer]);
                      b.buf = new Uint8Array(b.spare.pop() || new ArrayBuffer(4 << 20));
                      b.used = 0;
                    }
                  }
                };
              }))JS").arg(QLatin1String(mode)).arg(server.serverPort()));
            const QJsonArray a = r.toArray();
            if (a.size() == 2) {
                std::printf("page download ceiling (a bare socket in the page, %s, %s): %d pieces in %.0f ms, %.1f MB/s\n", mode, when,
                            a[0].toInt(), a[1].toDouble(), bytes / 1e3 / a[1].toDouble());
                if (QLatin1String(mode) == QLatin1String("none") && record)
                    ceilingRates.push_back(bytes / 1e3 / a[1].toDouble());
            } else {
                std::printf("page download ceiling (%s): %s\n", mode, qPrintable(r.toVariant().toString()));
            }
        }
    };
    // The same before the page moved anything: the browser's state after a transfer
    // costs the next one.
    QFile::copy(local, base + "/page-local.bin");
    ceiling("in a fresh page", false);
    for (int round = 1; round <= rounds; ++round) {
        QFile::remove(base + "/page-local.bin");
        QFile::remove(got);
        browser.eval(QStringLiteral("window.__trace.sent = []; window.__trace.got = []; 0"));
        uploads = 0;
        startProfile();
        const QHash<QString, double> upCpu0 = browserCpu(browser.processId());
        const double upOwn0 = cpuMs();
        const qint64 upFrom = monotonicMs();
        QElapsedTimer t;
        t.start();
        browser.setInputFiles(QStringLiteral("#upload-input"), {local});
        const bool upOk = waitUntil([&] { return uploads == 1; }, 600000);
        if (!upOk)
            std::printf("page: the upload did not end: %s\n",
                        qPrintable(browser.text(QStringLiteral("document.getElementById('transfers').textContent"))));
        const double upSecs = t.elapsed() / 1000.0;
        const qint64 upTo = monotonicMs();
        printBrowserCpu("page upload", upCpu0, browserCpu(browser.processId()));
        std::printf("page upload: this process (the server's thread and the bench) %.1f s CPU\n", (cpuMs() - upOwn0) / 1000);
        stopProfile("page upload");
        const bool upSame = upOk && sameFiles(local, base + "/page-local.bin");
        const double pageNow = browser.eval(QStringLiteral("performance.now()")).toDouble();
        const QJsonArray upTrace = browser.eval(QStringLiteral("(() => { const s = window.__trace.sent; window.__trace.sent = []; return s.filter(e => e[1] > 1000); })()")).toArray();
        if (!upTrace.isEmpty()) {
            // Pieces only (the large messages); the first is after the checksum pass.
            const double first = upTrace.first().toArray()[0].toDouble(), last = upTrace.last().toArray()[0].toDouble();
            double queued = 0;
            for (const QJsonValue &e : upTrace)
                queued += e.toArray()[2].toDouble();
            std::printf("page upload trace: %lld pieces of ~%.0f kB; first piece %.0f ms after the file was chosen, the "
                        "last %.0f ms after the first, the server's announcement %.0f ms after the last; %.0f kB queued "
                        "in the socket on average at a send\n",
                        qlonglong(upTrace.size()), upTrace.first().toArray()[1].toDouble() / 1000,
                        first - (pageNow - (monotonicMs() - upFrom)), last - first, (pageNow - (monotonicMs() - upTo)) - last,
                        queued / upTrace.size() / 1000);
        }
        browser.waitFor(QStringLiteral("!!") + row, 60000);
        browser.eval(row + QStringLiteral(".click()"));
        browser.waitFor(QStringLiteral("!!") + downloadButton, 60000);
        // As an operator would: Download once the preview is shown.
        browser.waitFor(QStringLiteral("document.getElementById('preview').textContent !== 'Loading…'"), 60000);
        browser.eval(QStringLiteral("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(0))))"));
        startProfile();
        const QHash<QString, double> downCpu0 = browserCpu(browser.processId());
        const double downOwn0 = cpuMs();
        const qint64 downFrom = monotonicMs();
        t.start();
        browser.eval(downloadButton + QStringLiteral(".click()"));
        const bool downOk = waitUntil([&] { return QFileInfo(got).size() == bytes; }, 600000);
        const double downSecs = t.elapsed() / 1000.0;
        if (!downOk)
            std::printf("page: the download did not end: %s %s\n",
                        qPrintable(browser.text(QStringLiteral("document.getElementById('transfers').textContent"))),
                        qPrintable(browser.pageErrors().join(QLatin1Char(' '))));
        const qint64 downTo = monotonicMs();
        printBrowserCpu("page download", downCpu0, browserCpu(browser.processId()));
        std::printf("page download: this process (the server's thread and the bench) %.1f s CPU\n", (cpuMs() - downOwn0) / 1000);
        stopProfile("page download");
        const bool downSame = downOk && sameFiles(local, got);
        {
            const double now = browser.eval(QStringLiteral("performance.now()")).toDouble();
            const QJsonArray trace = browser.eval(QStringLiteral("window.__trace.got.filter(e => e[1] > 1000)")).toArray();
            const double start = now - double(monotonicMs() - downFrom), end = now - double(monotonicMs() - downTo);
            double first = -1, last = -1;
            qint64 n = 0;
            for (const QJsonValue &e : trace) {
                const double at = e.toArray()[0].toDouble();
                if (at < start)
                    continue;
                first = first < 0 ? at : first;
                last = at;
                ++n;
            }
            // The page saves the file by clicking a link to its blob.
            const QJsonArray clicks = browser.eval(QStringLiteral("window.__trace.clicks.splice(0)")).toArray();
            const double saved = clicks.isEmpty() ? end : clicks.last().toDouble();
            std::printf("page download trace: %lld pieces; the first %.0f ms after the click, the last %.0f ms after the "
                        "first, the page's save %.0f ms after the last, the file on disk %.0f ms after the save\n",
                        n, first - start, last - first, saved - last, end - saved);
        }
        ceiling("after the page's transfers");
        const std::vector<double> upGaps = gaps(upFrom, upTo), downGaps = gaps(downFrom, downTo);
        std::printf("page upload %lld MiB in headless Chromium: %.1f s, %.1f MB/s (target >= 20 MB/s)%s; telemetry to another "
                    "client meanwhile p99 %.0f ms, max %.0f ms\n",
                    bytes >> 20, upSecs, bytes / 1e6 / upSecs, upSame ? "" : " FAILED", percentile(upGaps, 0.99),
                    percentile(upGaps, 1.0));
        std::printf("page download %lld MiB in headless Chromium: %.1f s, %.1f MB/s (target >= 50 MB/s)%s; telemetry to "
                    "another client meanwhile p99 %.0f ms, max %.0f ms\n",
                    bytes >> 20, downSecs, bytes / 1e6 / downSecs, downSame ? "" : " FAILED", percentile(downGaps, 0.99),
                    percentile(downGaps, 1.0));
        upRates.push_back(bytes / 1e6 / upSecs);
        downRates.push_back(bytes / 1e6 / downSecs);
    }
    if (rounds > 1) {
        auto list = [](const std::vector<double> &v) {
            QStringList out;
            for (double r : v)
                out << QString::number(r, 'f', 1);
            return out.join(QStringLiteral(", "));
        };
        std::printf("page, %d rounds: upload %s MB/s (median %.1f); download %s MB/s (median %.1f); the bare socket %s MB/s "
                    "(median %.1f)\n",
                    rounds, qPrintable(list(upRates)), percentile(upRates, 0.5), qPrintable(list(downRates)),
                    percentile(downRates, 0.5), qPrintable(list(ceilingRates)), percentile(ceilingRates, 0.5));
    }
    honest.send("close");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The serial link's child process is this program started again.
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    // The FILES page of the upload kind is a real widget, drawn offscreen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Korvel-Bench");
    QCommandLineParser parser;
    parser.addOptions({{"transfer-mb", "Upload and download size in MiB.", "n", "100"},
                       {"slow-mb", "Size of the slow client's download in MiB.", "n", "200"},
                       {"slow-rate", "Slow client's reading rate in bytes a second.", "n", "4000000"},
                       {"slow-seconds", "How long to watch the slow download.", "n", "20"},
                       {"job-lines", "Lines of the job streamed in the hostile part.", "n", "2000000"},
                       {"phase-seconds", "How long each hostile client runs.", "n", "15"},
                       {"kinds", "Hostile kinds to run, comma-separated (default: all).", "list"},
                       {"page-rounds", "Rounds of the page part (each an upload and a download).", "n", "1"},
                       {"page-profile", "Sample the page's JavaScript in the page part (slows the page)."},
                       {"page-files", "Files in the G-code folder the page shows in the page part.", "n", "5"},
                       {"only", "Run one part: telemetry, transfer, download, slow or hostile.", "part"},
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
    const QString only = parser.value("only");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (only == QLatin1String("hostile")) {
        // The web page's own server for the page kind, whose pages the WebSocket server
        // lets in.
        WebServer pageWeb(0, QString());
        RemoteAccessPolicy policy;
        policy.setClientPagePort(pageWeb.serverPort());
        server.setAccessPolicy(policy);
        // As in the program: the server works in a thread of its own.
        if (!server.startInOwnThread(0))
            return 1;
        const int status = hostile(home.path(), base, server, bus, parser.value("job-lines").toLongLong(),
                                   parser.value("phase-seconds").toInt(),
                                   parser.value("kinds").split(',', Qt::SkipEmptyParts), pageWeb.serverPort(),
                                   parser.value("transfer-mb").toLongLong() * 1024 * 1024);
        server.shutdown();
        return status;
    }
    if (only == QLatin1String("page")) {
        // The page's own server, whose pages the WebSocket server lets in.
        WebServer web(0, QString());
        RemoteAccessPolicy policy;
        policy.setClientPagePort(web.serverPort());
        server.setAccessPolicy(policy);
        if (!server.startInOwnThread(0))
            return 1;
        // The folder the page shows: its size must cost the transfers nothing.
        const int files = parser.value("page-files").toInt();
        for (int i = 0; i < files; ++i) {
            QFile f(base + QStringLiteral("/part%1.nc").arg(i));
            if (f.open(QIODevice::WriteOnly))
                f.write("G0 X0 Y0\nG1 X10 F500\n");
        }
        std::printf("page part: %d files in the folder the page shows\n", files);
        const int status = pagePart(home.path(), base, server, web, parser.value("transfer-mb").toLongLong() * 1024 * 1024,
                                    std::max(1, parser.value("page-rounds").toInt()), parser.isSet("page-profile"));
        server.shutdown();
        return status;
    }
    // The parts below time the server's own work on this thread.
    if (!server.startServer(0))
        return 1;
    const quint16 port = server.serverPort();

    // ---- telemetry jitter and broadcast cost with 8 clients ----
    if (only.isEmpty() || only == QLatin1String("telemetry")) {
        std::vector<std::unique_ptr<Client>> clients;
        // One after the other: the server takes only a few handshakes at once from one
        // address, and a ninth waiting would have been turned away (the part then ran
        // with seven after a 30 s wait).
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->start(port);
            waitUntil([&] { return clients.back()->count("open") > 0; }, 30000, Wait::Spin);
        }
        if (server.clientCount() != 8)
            std::printf("telemetry: only %d of 8 clients connected\n", server.clientCount());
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
            const double clientCpu0 = c.cpuMs();
            const double serverCpu0 = cpuMs();
            t.start();
            c.send(QStringLiteral("upload %1 up.bin auto").arg(local));
            waitUntil([&] { return uploads == 1 || c.count("message") > 0; }, 600000);
            const double upSecs = t.elapsed() / 1000.0;
            const double serverCpu = cpuMs() - serverCpu0;
            const double clientCpu = c.cpuMs() - clientCpu0;
            const double mib = double(transfer) / 1048576.0;
            std::printf("upload %lld MiB: %.1f s, %.1f MB/s (target >= 5 MB/s)%s; CPU per MiB: server %.2f ms, client "
                        "%.2f ms\n",
                        transfer >> 20, upSecs, transfer / 1e6 / upSecs, uploads == 1 ? "" : " FAILED", serverCpu / mib,
                        clientCpu / mib);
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
