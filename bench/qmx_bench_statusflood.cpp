// qmx-bench-statusflood [--seconds S] [--hz N] [--job LINES --taps T --aborts A]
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
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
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
    QString link() const { return m_link; }
    // Every entry logged so far.
    QList<QJsonObject> log() const
    {
        QList<QJsonObject> out;
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

private:
    pid_t m_pid = -1;
    int m_control = -1;
    QString m_link;
    QString m_log;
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

} // namespace

int main(int argc, char **argv)
{
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("HOME", QFile::encodeName(tmp.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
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
    parser.addOptions({secondsOpt, hzOpt, jobOpt, tapsOpt, abortsOpt});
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

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 gap = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gap = std::max(gap, now - last);
        last = now;
    });

    QJsonObject out{{"hz", hz}, {"seconds", seconds}};
    RunPage *runPage = qobject_cast<RunPage *>(program.mainWindow->runPage);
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
        panel->stream_openFile(1, path);
        // As the file page's OPEN does: the run page is the one on the screen.
        program.mainWindow->file_opened();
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
    last = clock.elapsed();
    tick.start();

    std::vector<double> pauseMs;
    std::vector<double> abortMs;
    int covered = 0; // taps that met something lying over their button
    if (jobLines > 0 && runPage) {
        StreamingWidget *panel = runPage->stream_panel;
        controller->gate->startStream(controller->gcodeSender, 1);
        const int taps = parser.value(tapsOpt).toInt();
        for (int i = 0; i < taps; ++i) {
            pump([&] { return panel->stream_hold_button->isEnabled(); }, 30000);
            pump([] { return false; }, 300);
            const QByteArray mark = "note pause " + QByteArray::number(i);
            sim.control(mark);
            covered += !tap(panel->stream_hold_button, "PAUSE");
            pump([&] { return panel->stream_start_button->isEnabled(); }, 30000);
            pauseMs.push_back(noteToFrame(sim.log(), QString::fromLatin1(mark), 4));
            pump([] { return false; }, 200);
            covered += !tap(panel->stream_start_button, "START");
        }
        // The navigation bar's ABORT is an SvgButton: its caption is its own label, not the
        // button's text. The stop column's ABORT beside a page is hidden while no page is up.
        QAbstractButton *abortButton = nullptr;
        for (SvgButton *b : program.mainWindow->findChildren<SvgButton *>())
            if (b->text() == QStringLiteral("ABORT") && b->isVisible())
                abortButton = b;
        if (!abortButton)
            std::fprintf(stderr, "qmx-bench-statusflood: no ABORT button\n");
        // Each ABORT ends the job; it is started again from its first line for the next.
        const int aborts = abortButton ? parser.value(abortsOpt).toInt() : 0;
        for (int i = 0; i < aborts; ++i) {
            if (i > 0) {
                pump([&] { return !controller->gcodeSender->streaming(); }, 30000);
                pump([] { return false; }, 500);
                controller->gate->startStream(controller->gcodeSender, 1);
            }
            pump([&] { return panel->stream_hold_button->isEnabled(); }, 30000);
            pump([] { return false; }, 300);
            const QByteArray mark = "note abort " + QByteArray::number(i);
            sim.control(mark);
            covered += !tap(abortButton, "ABORT");
            pump([] { return false; }, 1000);
            abortMs.push_back(noteToFrame(sim.log(), QString::fromLatin1(mark), 3));
        }
    } else {
        pump([] { return false; }, seconds * 1000);
    }
    tick.stop();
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
    out.insert("gui_longest_gap_ms", gap);
    out.insert("status_answer_after_flood_ms", answer.elapsed());
    if (jobLines > 0) {
        QJsonArray p;
        for (double v : pauseMs)
            p.append(v);
        out.insert("job_lines", jobLines);
        out.insert("taps_on_a_covered_button", covered);
        out.insert("pause_tap_to_frame_ms", p);
        out.insert("pause_p99_ms", percentile(pauseMs, 0.99));
        QJsonArray a;
        for (double v : abortMs)
            a.append(v);
        out.insert("abort_tap_to_frame_ms", a);
        out.insert("abort_p99_ms", percentile(abortMs, 0.99));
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
