// qmx-bench-statusflood [--seconds S] [--hz N] [--job LINES --taps T --aborts A --early E] [--gaps-over MS]
//                       [--trims]
//
// The whole program (offscreen) connected to qmx-board-sim through the real link. The board
// reports its status unasked N times a second (default 100), each report with a new position,
// for S seconds (default 10). Prints one JSON line: the reports received, the program's CPU
// time per report (this process with all its threads, the serial child and the job's
// streamer), the GUI thread's longest gap (between two ticks of a 5 ms timer) and how late
// the answer to a status request sent right after the flood came.
//
// With --job the run page opens a program of LINES lines and streams it meanwhile; the bench
// taps PAUSE (then START) T times and ABORT A times (starting the job again before each),
// by events queued to the GUI thread as a touch is, at the button's place on the run page
// the operator sees (a tap that meets something lying over it is counted): it prints the tap-to-frame latency of
// each (from the tap to the board's receipt of the feed hold or abort, on the simulator's
// clock), their 99th percentiles, and the board's longest wait between a STARVED and the
// next cycle start while lines were left. Run it beside `stress-ng --cpu 8` for the loaded
// figures.
//
// With --early, before those, the job is started E times with START and PAUSE tapped at
// 0.3-1.9 s after (then ABORT ends it), and E times more with ABORT tapped so: the first
// seconds of a large job. These taps are made by a thread of their own at their time, so
// a stalled GUI thread delays their handling, not the taps (a PAUSE that met a button not
// yet enabled is tapped again, its latency counted from the first; one that met a starved
// board holds the job's lines with no feed hold to send, and is counted apart). The GUI thread's
// longest gap is printed for each phase: open (the open's own call), analysis, drawing,
// ready, START (until the panel shows the job running), first 5 s (after START),
// streaming, idle (a job ended), with its split: the GUI thread's time on a CPU, waiting
// for one and blocked (its scheduler counters at the gap's two ends), to tell a stall by
// work from one by load; and per phase the gap with the most of the thread's own CPU time
// in it. Each gap over --gaps-over ms (default 100) is listed on standard
// error with its phase and split. The remote server runs on a free port, its allocator
// trims with it: their count and the longest is printed with the memory held, and the
// GUI thread's longest gap during a trim with the part of it the thread was off its CPU
// (what a trim's lock could have held it). With --trims each trim is listed (standard
// error and the JSON) with the phases it overlapped and the GUI thread's longest gap in it.
// QMX_BENCH_STACKS set: the GUI thread's stack on standard error every 50 ms while it has
// not ticked for 60 ms (addresses in this program resolve with
// addr2line -f -C -e qmx-bench-statusflood +OFFSET).
#include "app/QMX1.h"
#include "core/ChildRoles.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeSender.h"
#include "core/state/MachineGate.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/PortEnumerator.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/gcode/GcodeParser.h"
#include "core/state/HardwareState.h"
#include "remote/AllocatorTrim.h"
#include "remote/WebSocketServer.h"
#include "ui/job/Plot3D.h"
#include "ui/job/RunPage.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/GuiManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <cmath>
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double selfCpuMs()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3
        + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

double processCpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 13)
        return 0;
    return double(rest[11].toLongLong() + rest[12].toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The simulator with a control pipe of our own: a control line goes out at once, whatever
// the GUI thread is doing.
class Sim {
public:
    ~Sim() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool start(const QString &dir, const QStringList &args)
    {
        m_link = dir + QStringLiteral("/board");
        m_log = dir + QStringLiteral("/frames.jsonl");
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return false;
        QList<QByteArray> argv{QFile::encodeName(QDir(QCoreApplication::applicationDirPath()).filePath("qmx-board-sim")),
                               "--link", QFile::encodeName(m_link), "--log", QFile::encodeName(m_log)};
        for (const QString &a : args)
            argv << a.toUtf8();
        std::vector<char *> raw;
        for (QByteArray &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        const QByteArray out = QFile::encodeName(dir + QStringLiteral("/sim.out"));
        m_pid = ::fork();
        if (m_pid == 0) {
            // A bench that dies takes its simulator with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(in[0], STDIN_FILENO);
            const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(in[0]);
        m_control = in[1];
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(m_link) && t.elapsed() < 10000)
            ::usleep(10000);
        return QFile::exists(m_link);
    }
    void control(const QByteArray &line)
    {
        const QByteArray l = line + '\n';
        [[maybe_unused]] const ssize_t n = ::write(m_control, l.constData(), size_t(l.size()));
    }
    // A note, and whether the simulator has logged it (any thread may ask). A tap goes only
    // once its note is logged: the stop it sends can otherwise reach the simulator's log
    // before the note, and the tap was then measured from the next tap's stop.
    struct Note {
        QByteArray line;
        qint64 from = 0;
    };
    Note note(const QByteArray &mark)
    {
        Note n{"\"control\":\"" + mark + "\"", QFileInfo(m_log).size()};
        control(mark);
        return n;
    }
    bool logged(const Note &n) const
    {
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) && f.seek(n.from) && f.readAll().contains(n.line);
    }
    QString link() const { return m_link; }
    // The entries logged so far that the bench reads (notes, frames of a stop, the board's
    // events), read on from where the last call ended: the log grows by every program line
    // and status report, and reading it whole at each tap was the bench's own GUI gap.
    const QList<QJsonObject> &log()
    {
        QFile f(m_log);
        if (f.open(QIODevice::ReadOnly) && f.seek(m_read)) {
            const QByteArray more = m_partial + f.readAll();
            const qsizetype end = more.lastIndexOf('\n') + 1;
            m_read = f.pos();
            m_partial = more.mid(end);
            for (const QByteArray &line : QByteArrayView(more).first(end).toByteArray().split('\n'))
                if (line.contains("\"control\"") || line.contains("\"event\"") || line.contains("\"type\":3")
                    || line.contains("\"type\":4"))
                    m_entries << QJsonDocument::fromJson(line).object();
        }
        return m_entries;
    }

private:
    pid_t m_pid = -1;
    int m_control = -1;
    QString m_link;
    QString m_log;
    qint64 m_read = 0;
    QByteArray m_partial;
    QList<QJsonObject> m_entries;
};

class SimPort final : public PortEnumerator {
public:
    explicit SimPort(QString path)
        : m_path(std::move(path))
    {
    }
    QList<SerialPortEntry> ports() const override { return {{m_path, quint16(0x0483), quint16(0x5740)}}; }

private:
    QString m_path;
};

// With QMX_BENCH_TRACE set: the GUI thread's time per receiver class and event type
// (outermost deliveries only), to name what a report costs; the top entries go to stderr.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::map<QByteArray, std::pair<double, int>> spent;
    bool trace = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || !trace)
            return QApplication::notify(receiver, event);
        ++m_depth;
        // Named before the delivery: a deferred delete ends the receiver and the event with it.
        const QByteArray key = QByteArray(receiver->metaObject()->className()) + " event "
            + QByteArray::number(int(event->type()));
        const double cpu0 = threadCpuMs();
        const bool r = QApplication::notify(receiver, event);
        auto &slot = spent[key];
        slot.first += threadCpuMs() - cpu0;
        ++slot.second;
        --m_depth;
        return r;
    }

private:
    int m_depth = 0;
};

// Sleeps between events: a polling loop here would be counted as the program's CPU.
void pump(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A touch where `button` shows on the screen, on whatever the operator sees there: press
// and release queued behind whatever the GUI thread has waiting. False (and said) when
// something else lies over the button.
bool tap(QAbstractButton *button, const char *name)
{
    QWidget *window = button->window();
    const QPoint centre = button->mapTo(window, button->rect().center());
    QWidget *seen = window->childAt(centre);
    if (!seen)
        seen = window;
    const bool onButton = button->isVisible() && (seen == button || button->isAncestorOf(seen));
    if (!onButton)
        std::fprintf(stderr, "qmx-bench-statusflood: %s is covered by %s\n", name, seen->metaObject()->className());
    const QPointF at = seen->mapFrom(window, centre);
    const QPointF global = window->mapToGlobal(centre);
    QCoreApplication::postEvent(seen, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                      Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(seen, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                      Qt::NoButton, Qt::NoModifier));
    return onButton;
}

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The GUI thread's stack while it stalls (QMX_BENCH_STACKS): what holds it, running or
// waiting on a lock.
class StallSampler {
public:
    StallSampler()
    {
        if (!qEnvironmentVariableIsSet("QMX_BENCH_STACKS"))
            return;
        void *warm[4];
        backtrace(warm, 4); // loads the unwinder outside the handler
        std::signal(SIGUSR2, [](int) {
            void *frames[64];
            const int n = backtrace(frames, 64);
            char head[64];
            const qint64 now = monotonicMs();
            const int len = std::snprintf(head, sizeof head, "STACK stalled %lld\n", now - s_tick.load());
            (void)!write(2, head, size_t(len));
            backtrace_symbols_fd(frames, n, 2);
        });
        m_watch = std::thread([this, stalled = pthread_self()] {
            qint64 lastDump = 0;
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const qint64 now = monotonicMs();
                const qint64 last = s_tick;
                if (last > 0 && now - last > 60 && now - lastDump >= 50) {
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
    static void tick() { s_tick = monotonicMs(); }
    static void off() { s_tick = 0; }

private:
    static inline std::atomic<qint64> s_tick{0};
    std::atomic<bool> m_stop{false};
    std::thread m_watch;
};

// Where a tap on `button` lands, worked out on the GUI thread; posted later from any thread.
struct Aim {
    QPointer<QWidget> seen;
    QPointF at;
    QPointF global;
};

Aim aim(QAbstractButton *button, const char *name, int &covered)
{
    QWidget *window = button->window();
    const QPoint centre = button->mapTo(window, button->rect().center());
    QWidget *seen = window->childAt(centre);
    if (!seen)
        seen = window;
    if (!button->isVisible() || (seen != button && !button->isAncestorOf(seen))) {
        ++covered;
        std::fprintf(stderr, "qmx-bench-statusflood: %s is covered by %s\n", name, seen->metaObject()->className());
    }
    return {seen, seen->mapFrom(window, centre), window->mapToGlobal(centre)};
}

void post(const Aim &a)
{
    if (!a.seen)
        return;
    QCoreApplication::postEvent(a.seen, new QMouseEvent(QEvent::MouseButtonPress, a.at, a.global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(a.seen, new QMouseEvent(QEvent::MouseButtonRelease, a.at, a.global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

// The calling thread's scheduler counters (/proc/thread-self/schedstat): time on a CPU,
// time runnable but waiting for one, and the slices it ran. Opened on the thread they are
// for; read with one pread, cheap enough for every tick.
class SchedStat {
public:
    struct Sample {
        qint64 cpuNs = 0;
        qint64 waitNs = 0;
        qint64 slices = 0;
    };
    SchedStat() { m_fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC); }
    ~SchedStat()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SchedStat(const SchedStat &) = delete;
    SchedStat &operator=(const SchedStat &) = delete;
    bool ok() const { return m_fd >= 0; }
    Sample read() const
    {
        Sample s;
        char text[128];
        const ssize_t n = m_fd >= 0 ? ::pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (n <= 0)
            return s;
        text[n] = 0;
        long long cpu = 0, wait = 0, slices = 0;
        if (std::sscanf(text, "%lld %lld %lld", &cpu, &wait, &slices) == 3)
            s = {cpu, wait, slices};
        return s;
    }

private:
    int m_fd = -1;
};

// A gap between two ticks split by what the GUI thread did in it: ran, waited for a CPU
// (load), or neither (blocked: on a lock, a read, or asleep in the event loop; the timer's
// own 5 ms fall here too).
struct GapSplit {
    qint64 gapMs = 0;
    double cpuMs = 0;
    double waitMs = 0;
    double blockedMs = 0;
    qint64 slices = 0;

    QJsonObject json() const
    {
        const auto r = [](double v) { return std::round(v * 10) / 10; };
        return {{"gap_ms", gapMs}, {"cpu_ms", r(cpuMs)}, {"wait_ms", r(waitMs)}, {"blocked_ms", r(blockedMs)},
                {"slices", slices}};
    }
    QByteArray text() const
    {
        return QByteArray::number(gapMs) + " ms (on CPU " + QByteArray::number(cpuMs, 'f', 1) + " ms, waiting for a CPU "
            + QByteArray::number(waitMs, 'f', 1) + " ms, blocked " + QByteArray::number(blockedMs, 'f', 1) + " ms, "
            + QByteArray::number(slices) + " slices)";
    }
};

// One allocator trim as the ticks saw it: from the first tick that found it begun to the
// first that found it over (so the window can be a tick longer than the trim, and holds
// the whole of any gap it caused).
struct TrimSeen {
    int number = 0;
    double fromS = 0;
    double toS = 0;
    QStringList phases;
    GapSplit longestGap;
};

// The GUI thread's longest gap between two ticks, by the phase it fell in, each with its
// split; and the allocator trims that overlapped the phases.
struct PhaseGaps {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 listOver = 100;
    QString phase = QStringLiteral("connect");
    std::vector<std::pair<QString, GapSplit>> longest; // in the order first entered
    // The gap with the most of the GUI thread's own work in it, by phase: under load the
    // longest gap is mostly the wait for a CPU and can hide the stall by work.
    std::map<QString, GapSplit> busiest;

    AllocatorTrim *trimmer = nullptr;
    bool listTrims = false;
    std::vector<TrimSeen> trims;

    PhaseGaps() { m_lastSample = m_sched.read(); }

    // The ticks start (again) now: the time since the last is no gap.
    void restart()
    {
        last = clock.elapsed();
        m_lastNs = clock.nsecsElapsed();
        m_lastSample = m_sched.read();
    }

    void tick()
    {
        StallSampler::tick();
        const qint64 nowNs = clock.nsecsElapsed();
        const qint64 now = nowNs / 1000000;
        const qint64 gap = now - last;
        const SchedStat::Sample sample = m_sched.read();
        GapSplit split;
        split.gapMs = gap;
        split.cpuMs = double(sample.cpuNs - m_lastSample.cpuNs) / 1e6;
        split.waitMs = double(sample.waitNs - m_lastSample.waitNs) / 1e6;
        split.blockedMs = std::max(0.0, double(nowNs - m_lastNs) / 1e6 - split.cpuMs - split.waitMs);
        split.slices = sample.slices - m_lastSample.slices;
        m_lastSample = sample;
        m_lastNs = nowNs;
        last = now;
        auto it = std::find_if(longest.begin(), longest.end(), [&](const auto &p) { return p.first == phase; });
        if (it == longest.end())
            it = longest.insert(longest.end(), {phase, GapSplit{}});
        if (gap >= it->second.gapMs)
            it->second = split;
        if (GapSplit &b = busiest[phase]; split.cpuMs >= b.cpuMs)
            b = split;
        if (gap > listOver) {
            // The monotonic time lines a gap up with a profile taken with perf record -k CLOCK_MONOTONIC.
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            std::fprintf(stderr, "gap %s in %s, ending at %.3f s (monotonic %ld.%06ld)\n", split.text().constData(),
                         qPrintable(phase), double(now) / 1000, long(mono.tv_sec), long(mono.tv_nsec / 1000));
        }
        seeTrims(split, now);
    }
    void enter(const QString &next)
    {
        tick();
        phase = next;
        if (m_trimOpen && !trims.back().phases.contains(next))
            trims.back().phases << next;
    }

private:
    // A gap in which a trim ran, began or ended is the trim's.
    void seeTrims(const GapSplit &split, qint64 now)
    {
        if (!trimmer)
            return;
        const int begun = trimmer->trims();
        const bool running = trimmer->trimming();
        if (begun != m_trimsSeen) {
            TrimSeen t;
            t.number = begun;
            t.fromS = double(now - split.gapMs) / 1000;
            trims.push_back(t);
            m_trimOpen = true;
            m_trimsSeen = begun;
        }
        if (!m_trimOpen)
            return;
        TrimSeen &t = trims.back();
        if (!t.phases.contains(phase))
            t.phases << phase;
        if (split.gapMs >= t.longestGap.gapMs)
            t.longestGap = split;
        t.toS = double(now) / 1000;
        if (!running) {
            m_trimOpen = false;
            if (listTrims)
                std::fprintf(stderr, "trim %d from %.3f s to %.3f s in %s: longest GUI gap %s\n", t.number, t.fromS,
                             t.toS, qPrintable(t.phases.join(QStringLiteral(", "))), t.longestGap.text().constData());
        }
    }

    SchedStat m_sched;
    SchedStat::Sample m_lastSample;
    qint64 m_lastNs = 0;
    int m_trimsSeen = 0;
    bool m_trimOpen = false;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Milliseconds on the simulator's clock from the note `mark` to the first frame of `type`
// after it; -1 when none came.
double noteToFrame(const QList<QJsonObject> &log, const QString &mark, int type)
{
    qint64 from = -1;
    for (const QJsonObject &e : log) {
        if (from < 0 && e.value("control").toString() == mark)
            from = e.value("t").toInteger();
        else if (from >= 0 && e.contains("type") && e.value("type").toInt() == type)
            return double(e.value("t").toInteger() - from);
    }
    return -1;
}

RunPage *runPage(QMX1 &program)
{
    return qobject_cast<RunPage *>(program.mainWindow->runPage);
}

} // namespace

int main(int argc, char **argv)
{
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("HOME", QFile::encodeName(tmp.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    // The remote server runs as in the program, on ports no other run holds.
    qputenv("QMX_TEST_REMOTE_PORT", "0");
    qputenv("QMX_TEST_WEB_PORT", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The landscape panel's screen: the taps land where the operator's would.
        const QString screens = QDir(tmp.path()).filePath(QStringLiteral("screens.json"));
        QFile json(screens);
        if (json.open(QIODevice::WriteOnly))
            json.write(R"({"screens": [{"name": "Panel", "x": 0, "y": 0, "width": 1280, "height": 800}]})");
        json.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
    }
    // The bench's options are its own: the program under test sees a bare command line (its
    // first argument would be the screen to open on).
    QStringList benchArgs;
    for (int i = 0; i < argc; ++i)
        benchArgs << QString::fromLocal8Bit(argv[i]);
    static int appArgc = 1;
    TimedApplication app(appArgc, argv);
    app.trace = qEnvironmentVariableIsSet("QMX_BENCH_TRACE");
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X-bench"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Flood length."), QStringLiteral("S"),
                                        QStringLiteral("10"));
    const QCommandLineOption hzOpt(QStringLiteral("hz"), QStringLiteral("Reports a second."), QStringLiteral("N"),
                                   QStringLiteral("100"));
    const QCommandLineOption jobOpt(QStringLiteral("job"), QStringLiteral("Stream a program of LINES lines."),
                                    QStringLiteral("LINES"));
    const QCommandLineOption tapsOpt(QStringLiteral("taps"), QStringLiteral("PAUSE taps during the job."),
                                     QStringLiteral("T"), QStringLiteral("20"));
    const QCommandLineOption abortsOpt(QStringLiteral("aborts"), QStringLiteral("ABORT taps, each on a fresh start."),
                                       QStringLiteral("A"), QStringLiteral("10"));
    const QCommandLineOption earlyOpt(QStringLiteral("early"),
                                      QStringLiteral("PAUSE and ABORT taps each in the first 2 s after START."),
                                      QStringLiteral("E"), QStringLiteral("0"));
    const QCommandLineOption gapsOverOpt(QStringLiteral("gaps-over"), QStringLiteral("List GUI gaps over MS."),
                                         QStringLiteral("MS"), QStringLiteral("100"));
    const QCommandLineOption trimsOpt(QStringLiteral("trims"),
                                      QStringLiteral("List each allocator trim with the phases it overlapped."));
    parser.addOptions({secondsOpt, hzOpt, jobOpt, tapsOpt, abortsOpt, earlyOpt, gapsOverOpt, trimsOpt});
    parser.process(benchArgs);
    const int seconds = parser.value(secondsOpt).toInt();
    const int hz = parser.value(hzOpt).toInt();
    const qint64 jobLines = parser.value(jobOpt).toLongLong();

    Sim sim;
    if (!sim.start(tmp.path(), {QStringLiteral("--stream"), QStringLiteral("--homed"), QStringLiteral("--planner"),
                                QStringLiteral("64"), QStringLiteral("--drain-ms"), QStringLiteral("1")})) {
        std::fprintf(stderr, "qmx-bench-statusflood: simulator did not start\n");
        return 1;
    }

    QMX1 program(&app);
    ControllerModel *controller = program.controller;
    // A machine set up before: the first-run wizard is not what its operator sees.
    controller->settings->set_parameter(MachSettings::wizard_completed, true);
    controller->comm->setPortEnumerator(std::make_unique<SimPort>(sim.link()));
    std::atomic<qint64> reports{0};
    QObject::connect(controller->hwEvents, &HardwareEvents::status_received, controller->hwEvents,
                     [&] { ++reports; }, Qt::DirectConnection);
    pump([&] { return controller->comm->serialConnectState.load() && reports.load() > 5; }, 30000);
    if (!controller->comm->serialConnectState.load()) {
        std::fprintf(stderr, "qmx-bench-statusflood: no connection\n");
        return 1;
    }
    pump([] { return false; }, 1000); // the connection's requests answered

    // The GUI thread's gaps from the open on, by phase; the job's phases follow the panel.
    PhaseGaps gaps;
    gaps.listOver = parser.value(gapsOverOpt).toLongLong();
    gaps.clock.start();
    qint64 startedAt = -1; // the last START, on gaps.clock
    StreamingWidget *watched = runPage(program) ? runPage(program)->stream_panel : nullptr;
    QTimer tick;
    tick.setInterval(5);
    StallSampler sampler; // from the first tick on
    // The remote server's allocator trims: a gap in which one ran (or began or ended) is
    // counted as the trim's.
    AllocatorTrim *trimmer = program.webSocketServer ? program.webSocketServer->findChild<AllocatorTrim *>() : nullptr;
    gaps.trimmer = trimmer;
    gaps.listTrims = parser.isSet(trimsOpt);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        gaps.tick();
        const qint64 now = gaps.clock.elapsed();
        if (gaps.phase == QLatin1String("START") && watched && watched->stream_hold_button->isEnabled())
            gaps.enter(QStringLiteral("first 5 s"));
        if (gaps.phase == QLatin1String("first 5 s") && now - startedAt > 5000)
            gaps.enter(QStringLiteral("streaming"));
    });
    const auto started = [&] {
        gaps.enter(QStringLiteral("START"));
        startedAt = gaps.clock.elapsed();
    };

    QJsonObject out{{"hz", hz}, {"seconds", seconds}};
    RunPage *runPage = ::runPage(program);
    if (jobLines > 0 && runPage) {
        const QString path = QDir(tmp.path()).filePath(QStringLiteral("job.nc"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk = "G21 G90 G17\nG1 Z-1 F2000\n";
        for (qint64 i = 2; i < jobLines - 1; ++i) {
            chunk += "G1 X" + QByteArray::number(double(i % 3000) / 10.0) + " Y"
                     + QByteArray::number(double((i * 7) % 2000) / 10.0) + "\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk + "M30\n");
        f.close();
        StreamingWidget *panel = runPage->stream_panel;
        QObject::connect(panel->parser, &GcodeParser::parsingComplete, &tick,
                         [&] { gaps.enter(QStringLiteral("drawing")); });
        QObject::connect(panel->plot, &Plot3D::plotComplete, &tick, [&] { gaps.enter(QStringLiteral("ready")); },
                         Qt::QueuedConnection);
        gaps.restart();
        tick.start();
        gaps.enter(QStringLiteral("open"));
        panel->stream_openFile(1, path);
        // As the file page's OPEN does: the run page is the one on the screen.
        program.mainWindow->file_opened();
        gaps.enter(QStringLiteral("analysis"));
        pump([&] { return panel->stream_ready; }, 600000);
        if (!panel->stream_ready) {
            std::fprintf(stderr, "qmx-bench-statusflood: the job did not load\n");
            return 1;
        }
    }

    const double cpu0 = selfCpuMs() + processCpuMs(controller->comm->cp->childPid())
        + processCpuMs(controller->gcodeSender->processId());
    const qint64 reports0 = reports.load();
    if (hz > 0)
        sim.control("async-ms " + QByteArray::number(std::max(1, 1000 / hz)));
    sim.control("wander 0.01");
    if (!tick.isActive()) {
        gaps.restart();
        tick.start();
    }

    std::vector<double> pauseMs;
    std::vector<double> abortMs;
    std::vector<double> earlyPauseMs;
    std::vector<double> earlyAbortMs;
    int retaps = 0;
    int heldStarved = 0; // early PAUSEs that met a starved board
    int heldStarvedLater = 0; // the same among the PAUSEs of the running job
    int covered = 0; // taps that met something lying over their button
    if (jobLines > 0 && runPage) {
        StreamingWidget *panel = runPage->stream_panel;
        // The navigation bar's ABORT is an SvgButton: its caption is its own label, not the
        // button's text. The stop column's ABORT beside a page is hidden while no page is up.
        QAbstractButton *abortButton = nullptr;
        for (SvgButton *b : program.mainWindow->findChildren<SvgButton *>())
            if (b->text() == QStringLiteral("ABORT") && b->isVisible())
                abortButton = b;
        if (!abortButton)
            std::fprintf(stderr, "qmx-bench-statusflood: no ABORT button\n");

        // The first seconds of the job: START tapped, then PAUSE or ABORT 0.3-1.9 s after.
        const int early = abortButton ? parser.value(earlyOpt).toInt() : 0;
        const auto jobOver = [&] {
            return !controller->gcodeSender->streaming() && panel->stream_start_button->isEnabled()
                && controller->state->mach_state == MachState::IDLE;
        };
        for (int i = 0; i < 2 * early; ++i) {
            const bool abort = i % 2 == 1;
            const int k = i / 2;
            const int delayMs = 300 + (early > 1 ? k * 1600 / (early - 1) : 0);
            pump(jobOver, 60000);
            pump([] { return false; }, 500);
            if (!jobOver()) {
                std::fprintf(stderr, "qmx-bench-statusflood: the job did not end before round %d\n", i);
                break;
            }
            const Aim target = abort ? aim(abortButton, "ABORT", covered) : aim(panel->stream_hold_button, "PAUSE", covered);
            const QByteArray mark = (abort ? "note early abort " : "note early pause ") + QByteArray::number(k);
            started();
            const auto startTap = std::chrono::steady_clock::now();
            // START as tapped; a toolpath out of the machine's travel would stop it at a
            // message box, so the panel's start is called then.
            if (panel->plot->check_out_of_bounds().fits)
                covered += !tap(panel->stream_start_button, "START");
            else
                panel->start_streaming();
            std::thread finger([&sim, target, mark, when = startTap + std::chrono::milliseconds(delayMs)] {
                std::this_thread::sleep_until(when);
                const Sim::Note n = sim.note(mark);
                while (!sim.logged(n))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                post(target);
            });
            const QString note = QString::fromLatin1(mark);
            const int frame = abort ? 3 : 4;
            // Until the board has the stop; a PAUSE that met a button not yet enabled is
            // tapped again, as the operator would.
            QElapsedTimer waited;
            waited.start();
            double ms = -1;
            // A PAUSE that meets a starved board (its planner ran dry) holds the job's lines
            // and sends no feed hold: nothing stands to be held. Counted apart, with the
            // time from the tap to the job seen held (an upper bound: seen from here).
            qint64 heldSeen = -1;
            while (ms < 0 && waited.elapsed() < 30000) {
                pump([&] { return !abort && heldSeen < 0 && controller->gcodeSender->held(); }, 300);
                ms = noteToFrame(sim.log(), note, frame);
                if (ms < 0 && !abort && heldSeen < 0 && controller->gcodeSender->held())
                    heldSeen = waited.elapsed();
                if (ms < 0 && heldSeen >= 0) {
                    if (waited.elapsed() - heldSeen < 500)
                        continue;
                    ms = double(std::max<qint64>(0, heldSeen - delayMs));
                    ++heldStarved;
                    break;
                }
                if (ms < 0 && waited.elapsed() > delayMs + 300) {
                    ++retaps;
                    covered += !tap(abort ? abortButton : panel->stream_hold_button, abort ? "ABORT" : "PAUSE");
                }
            }
            finger.join();
            (abort ? earlyAbortMs : earlyPauseMs).push_back(ms);
            if (!abort) {
                pump([&] { return panel->stream_start_button->isEnabled(); }, 30000);
                covered += !tap(abortButton, "ABORT");
            }
            pump(jobOver, 60000);
            gaps.enter(QStringLiteral("idle"));
        }
        if (early > 0) {
            pump(jobOver, 60000);
            pump([] { return false; }, 500);
        }

        started();
        controller->gate->startStream(controller->gcodeSender, 1);
        const int taps = parser.value(tapsOpt).toInt();
        for (int i = 0; i < taps; ++i) {
            pump([&] { return panel->stream_hold_button->isEnabled(); }, 30000);
            pump([] { return false; }, 300);
            const QByteArray mark = "note pause " + QByteArray::number(i);
            const Sim::Note n = sim.note(mark);
            pump([&] { return sim.logged(n); }, 30000);
            QElapsedTimer sinceTap;
            sinceTap.start();
            covered += !tap(panel->stream_hold_button, "PAUSE");
            // As in the first seconds: a PAUSE that met a starved board sends no feed hold;
            // it is counted apart, with the time until the job was seen held.
            qint64 heldAt = -1;
            pump([&] {
                if (heldAt < 0 && controller->gcodeSender->held())
                    heldAt = sinceTap.elapsed();
                return panel->stream_start_button->isEnabled();
            }, 30000);
            double ms = noteToFrame(sim.log(), QString::fromLatin1(mark), 4);
            if (ms < 0 && heldAt >= 0) {
                ms = double(heldAt);
                ++heldStarvedLater;
            }
            pauseMs.push_back(ms);
            pump([] { return false; }, 200);
            covered += !tap(panel->stream_start_button, "START");
        }
        // Each ABORT ends the job; it is started again from its first line for the next.
        const int aborts = abortButton ? parser.value(abortsOpt).toInt() : 0;
        for (int i = 0; i < aborts; ++i) {
            if (i > 0) {
                pump([&] { return !controller->gcodeSender->streaming(); }, 30000);
                pump([] { return false; }, 500);
                started();
                controller->gate->startStream(controller->gcodeSender, 1);
            }
            pump([&] { return panel->stream_hold_button->isEnabled(); }, 30000);
            pump([] { return false; }, 300);
            const QByteArray mark = "note abort " + QByteArray::number(i);
            const Sim::Note n = sim.note(mark);
            pump([&] { return sim.logged(n); }, 30000);
            covered += !tap(abortButton, "ABORT");
            pump([] { return false; }, 1000);
            abortMs.push_back(noteToFrame(sim.log(), QString::fromLatin1(mark), 3));
        }
    } else {
        pump([] { return false; }, seconds * 1000);
    }
    tick.stop();
    StallSampler::off();
    sim.control("async-ms 0");
    const double cpu = selfCpuMs() + processCpuMs(controller->comm->cp->childPid())
        + processCpuMs(controller->gcodeSender->processId()) - cpu0;
    const qint64 flooded = reports.load() - reports0;

    // How late the next answer comes once the flood is over.
    const qint64 before = reports.load();
    QElapsedTimer answer;
    answer.start();
    controller->comm->requestStatusLite();
    pump([&] { return reports.load() > before; }, 30000);

    out.insert("reports", flooded);
    out.insert("program_cpu_ms_per_report", flooded > 0 ? cpu / double(flooded) : -1);
    qint64 gap = 0; // from the job's load on
    QJsonObject byPhase;
    QJsonObject splitByPhase;
    for (const auto &[phase, longest] : gaps.longest) {
        byPhase.insert(phase, longest.gapMs);
        splitByPhase.insert(phase, longest.json());
        if (phase != QLatin1String("connect") && phase != QLatin1String("open") && phase != QLatin1String("analysis")
            && phase != QLatin1String("drawing"))
            gap = std::max(gap, longest.gapMs);
    }
    out.insert("gui_longest_gap_ms", gap);
    out.insert("gui_longest_gap_by_phase_ms", byPhase);
    out.insert("gui_longest_gap_split_by_phase", splitByPhase);
    QJsonObject busiestByPhase;
    for (const auto &[phase, split] : gaps.busiest)
        busiestByPhase.insert(phase, split.json());
    out.insert("gui_busiest_gap_split_by_phase", busiestByPhase);
    if (trimmer) {
        out.insert("remote_trims", trimmer->trims());
        out.insert("longest_trim_ms", trimmer->longestTrimMs());
        GapSplit worst;
        double offCpu = 0;
        for (const TrimSeen &t : gaps.trims) {
            if (t.longestGap.gapMs >= worst.gapMs)
                worst = t.longestGap;
            offCpu = std::max(offCpu, t.longestGap.waitMs + t.longestGap.blockedMs);
        }
        out.insert("gui_longest_gap_in_a_trim_ms", worst.gapMs);
        out.insert("gui_longest_off_cpu_in_a_trim_ms", std::round(offCpu * 10) / 10);
        if (gaps.listTrims) {
            QJsonArray list;
            QJsonObject byPhaseTrims;
            for (const TrimSeen &t : gaps.trims) {
                list.append(QJsonObject{{"from_s", t.fromS},
                                        {"to_s", t.toS},
                                        {"phases", QJsonArray::fromStringList(t.phases)},
                                        {"gui_longest_gap", t.longestGap.json()}});
                for (const QString &p : t.phases)
                    byPhaseTrims.insert(p, byPhaseTrims.value(p).toInt() + 1);
            }
            out.insert("trims", list);
            out.insert("trims_by_phase", byPhaseTrims);
        }
    }
    out.insert("resident_mb", double(AllocatorTrim::heldBytes()) / 1048576.0);
#if defined(__GLIBC__)
    {
        // What the allocator holds resident without use, now the run is over: anonymous
        // resident memory (arenas, mapped blocks, stacks) less the bytes handed out.
        const struct mallinfo2 info = mallinfo2();
        const double inUse = double(info.uordblks + info.hblkhd);
        qint64 anonKiB = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("RssAnon:"))
                    anonKiB = line.mid(8).trimmed().split(' ').value(0).toLongLong();
        out.insert("resident_anon_mb", double(anonKiB) / 1024.0);
        out.insert("allocator_free_resident_mb", (double(anonKiB) * 1024.0 - inUse) / 1048576.0);
    }
#endif
    out.insert("status_answer_after_flood_ms", answer.elapsed());
    if (jobLines > 0) {
        QJsonArray p;
        for (double v : pauseMs)
            p.append(v);
        out.insert("job_lines", jobLines);
        out.insert("taps_on_a_covered_button", covered);
        out.insert("pause_tap_to_frame_ms", p);
        // A stop the board never had counts as the worst.
        const auto worst = [](std::vector<double> v) {
            for (double &x : v)
                if (x < 0)
                    x = 1e9;
            return v;
        };
        out.insert("pause_p99_ms", percentile(worst(pauseMs), 0.99));
        out.insert("pauses_on_a_starved_board", heldStarvedLater);
        QJsonArray a;
        for (double v : abortMs)
            a.append(v);
        out.insert("abort_tap_to_frame_ms", a);
        out.insert("abort_p99_ms", percentile(worst(abortMs), 0.99));
        if (!earlyPauseMs.empty() || !earlyAbortMs.empty()) {
            QJsonArray ep, ea;
            for (double v : earlyPauseMs)
                ep.append(v);
            for (double v : earlyAbortMs)
                ea.append(v);
            out.insert("early_pause_tap_to_frame_ms", ep);
            out.insert("early_pause_p99_ms", percentile(worst(earlyPauseMs), 0.99));
            out.insert("early_abort_tap_to_frame_ms", ea);
            out.insert("early_abort_p99_ms", percentile(worst(earlyAbortMs), 0.99));
            out.insert("early_taps_again", retaps);
            out.insert("early_pauses_on_a_starved_board", heldStarved);
        }
        // The board's waits between starving and the next cycle start.
        qint64 starvedAt = -1;
        qint64 longest = 0;
        for (const QJsonObject &e : sim.log()) {
            if (e.value("event") == "starved" && starvedAt < 0)
                starvedAt = e.value("t").toInteger();
            else if (e.value("event") == "cycle_start" && starvedAt >= 0) {
                longest = std::max(longest, e.value("t").toInteger() - starvedAt);
                starvedAt = -1;
            } else if (e.value("event") == "hold" || e.value("event") == "cycle_stop") {
                starvedAt = -1; // the operator's pause or stop is no starving
            }
        }
        out.insert("longest_starved_to_cycle_start_ms", longest);
    }
    std::vector<std::pair<double, QByteArray>> top;
    for (const auto &[what, v] : app.spent)
        top.push_back({v.first, what + " x" + QByteArray::number(v.second)});
    std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t i = 0; i < std::min<size_t>(top.size(), 20); ++i)
        std::fprintf(stderr, "gui %.1f ms %s\n", top[i].first, top[i].second.constData());
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    sim.stop(); // _exit runs no destructor
    ::_exit(0); // the program's own shutdown is not what is measured
}
