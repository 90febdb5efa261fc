// qmx-bench-stream FILE [--planner K] [--drain-ms D] [--baseline N] [--sim-log FILE]
//                  [--drop-in-refill K | --drop-after-ms T]
//
// Analyses FILE, starts qmx-board-sim on a temporary link, streams the whole program
// through the real serial link process and streamer process, and prints one JSON line:
// prepared lines, lines the simulator accepted, refusals (and per line), cycle starts,
// seconds, accepted lines per second, the CPU time our three processes (this one as the GUI
// side, the serial child and the streamer) spent per line, the streamer process's peak
// memory, and whether the simulator's accepted lines equal the prepared lines in order (with
// the feed sent again after each tool change). Before that it times N bare round
// trips to a simulator of its own, so the time our side adds per line can be told apart
// from the simulator's reply.
//
// With --drop-in-refill K the board drops its job (planner emptied, IDLE) once it has accepted
// K lines of the refill after its first STARVED, racing the refill's cycle start; with
// --drop-after-ms T it has a short e-stop T ms after the start. The line then says whether the
// job was stopped, what the operator read, and whether the board ran a line past the gap.
// A run with neither must end with the board's program end and "run_complete".
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/gcode/StreamLineRules.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString besideMe(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// One simulator for the length of a scope.
class Sim {
public:
    ~Sim() { stop(); }
    bool start(const QString &link, const QStringList &args)
    {
        m_proc.setProgram(besideMe(QStringLiteral("qmx-board-sim")));
        m_proc.setArguments(QStringList{QStringLiteral("--link"), link} + args);
        m_proc.start();
        if (!m_proc.waitForStarted(10000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (m_proc.waitForReadyRead(50))
                m_out += m_proc.readAll();
            if (m_out.contains("READY "))
                return true;
            if (m_proc.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    // What it printed so far, waiting up to `waitMs` for more.
    QByteArray output(int waitMs = 0)
    {
        if (waitMs > 0)
            m_proc.waitForReadyRead(waitMs);
        m_out += m_proc.readAll();
        return m_out;
    }
    // A control line on the simulator's standard input.
    void control(const QByteArray &line) { m_proc.write(line + '\n'); }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000))
            m_proc.kill();
        m_proc.waitForFinished(3000);
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

QByteArray lineFrame(const QByteArray &text)
{
    return CommandSet::buildFrame(char(0x41) + text);
}

// Mean microseconds of one program line and its acknowledgement, written straight to
// the simulator's pty: what the board side costs without any of our processes.
struct RoundTrips {
    double meanUs = -1;
    double maxUs = -1;
    int over5ms = 0; // round trips that alone would eat a 5-line planner at 1 ms per line
};

// Round trips straight over the pseudo-terminal, no program of ours in between: what the
// machine itself costs, hiccups included.
RoundTrips bareRoundTrips(const QString &dir, int count)
{
    RoundTrips out;
    const QString link = dir + QStringLiteral("/baseline");
    Sim sim;
    if (!sim.start(link, {QStringLiteral("--planner"), QString::number(count + 1), QStringLiteral("--drain-ms"),
                          QStringLiteral("0")}))
        return out;
    const int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return out;
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const QByteArray frame = lineFrame("N1G1X10Y20");
    QElapsedTimer timer;
    timer.start();
    qint64 maxNs = 0;
    for (int i = 0; i < count; ++i) {
        const qint64 t0 = timer.nsecsElapsed();
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            return out;
        int got = 0;
        char buf[64];
        while (got < 5) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 2000) <= 0)
                return out;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return out;
            got += int(n);
        }
        const qint64 took = timer.nsecsElapsed() - t0;
        maxNs = std::max(maxNs, took);
        out.over5ms += took > 5'000'000 ? 1 : 0;
    }
    out.meanUs = double(timer.nsecsElapsed()) / 1000.0 / count;
    out.maxUs = double(maxNs) / 1000.0;
    ::close(fd);
    return out;
}

qint64 peakMemoryKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// User plus system CPU time of a process, in milliseconds; -1 when it cannot be read.
double processCpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 13)
        return -1;
    const double ticks = double(rest[11].toLongLong() + rest[12].toLongLong());
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

double selfCpuMs()
{
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return (double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3)
        + (double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3);
}

qint64 summaryValue(const QByteArray &out, const QByteArray &key)
{
    const qsizetype at = out.lastIndexOf(key + '=');
    if (at < 0)
        return -1;
    qsizetype end = at + key.size() + 1;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9')
        ++end;
    return out.mid(at + key.size() + 1, end - at - key.size() - 1).toLongLong();
}

int fail(const char *why)
{
    std::fprintf(stderr, "qmx-bench-stream: %s\n", why);
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Streams a G-code file to qmx-board-sim and times it."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The G-code program."));
    const QCommandLineOption planner(QStringLiteral("planner"), QStringLiteral("Planner capacity (default: never full)."),
                                     QStringLiteral("K"));
    const QCommandLineOption drain(QStringLiteral("drain-ms"), QStringLiteral("The board runs one line every D ms."),
                                   QStringLiteral("D"), QStringLiteral("0.01"));
    const QCommandLineOption baseline(QStringLiteral("baseline"), QStringLiteral("Bare round trips to time first."),
                                      QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption simLog(QStringLiteral("sim-log"),
                                    QStringLiteral("Keep the simulator's frame and event log in FILE."), QStringLiteral("FILE"));
    const QCommandLineOption dropInRefill(QStringLiteral("drop-in-refill"),
                                          QStringLiteral("The board drops its job K lines into its first refill."),
                                          QStringLiteral("K"));
    const QCommandLineOption dropAfter(QStringLiteral("drop-after-ms"),
                                       QStringLiteral("A short e-stop T ms after the start."), QStringLiteral("T"));
    parser.addOptions({planner, drain, baseline, simLog, dropInRefill, dropAfter});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString file = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();

    // Analysis files, link and logs in a folder of our own; the child processes inherit it.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return fail("no temporary folder");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString tag = QStringLiteral("gcode");

    QString failure = QStringLiteral("no result");
    {
        GcodeParser analyser(nullptr, tag, true);
        QObject::connect(&analyser, &GcodeParser::parsingFailed, [&](const QString &t) { failure = t; });
        QObject::connect(&analyser, &GcodeParser::parsingComplete, [&](double) { failure.clear(); });
        analyser.setFileName(file);
        analyser.startParsing();
        analyser.parserThread();
    }
    if (!failure.isEmpty())
        return fail(qPrintable(QStringLiteral("analysis failed: ") + failure));
    QByteArrayList prepared;
    {
        GcodeLineBuffer buffer(tag);
        QByteArray line;
        while (buffer.readLine(line))
            prepared.append(line);
    }
    const qint64 lines = prepared.size();
    if (lines == 0)
        return fail("no prepared lines");
    // What the board must accept: the prepared lines, and after each tool change the feed
    // the streamer sends again (the board forgets it across the change).
    QByteArrayList expected;
    {
        QByteArray feed;
        for (const QByteArray &line : std::as_const(prepared)) {
            expected.append(line);
            if (const QByteArray f = streamrules::feedWord(line); !f.isEmpty())
                feed = f;
            if (!feed.isEmpty() && streamrules::isToolChange(line))
                expected.append(streamrules::lineNumberWord(line) + feed);
        }
    }

    const RoundTrips bare = bareRoundTrips(tmp.path(), parser.value(baseline).toInt());

    const qint64 capacity = parser.isSet(planner) ? parser.value(planner).toLongLong() : lines + 1;
    const QString accepted = tmp.filePath(QStringLiteral("accepted.txt"));
    QStringList simArgs{QStringLiteral("--stream"), QStringLiteral("--planner"), QString::number(capacity),
                        QStringLiteral("--drain-ms"), parser.value(drain), QStringLiteral("--accepted"), accepted};
    const QString simLogPath = parser.isSet(simLog) ? parser.value(simLog) : tmp.filePath(QStringLiteral("sim.log"));
    simArgs << QStringLiteral("--log") << simLogPath;
    const bool dropping = parser.isSet(dropInRefill) || parser.isSet(dropAfter);
    Sim sim;
    if (!sim.start(tmp.filePath(QStringLiteral("board")), simArgs))
        return fail("simulator did not start");

    CommPort comm;
    if (!comm.cp->openSerialPort(tmp.filePath(QStringLiteral("board"))))
        return fail("link did not open");
    comm.serialConnectState = true;
    HardwareEvents bus;
    QObject::connect(comm.cp, &CommProcess::data_received, &bus, &HardwareEvents::receiveData);
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, &comm, [&] { comm.requestStatusLite(); });
    status.start(100);
    // As the program polls while a job streams: buffer levels and the current line.
    QTimer buffers;
    QObject::connect(&buffers, &QTimer::timeout, &comm, [&] {
        comm.requestStreamBuffer();
        comm.requestMotorBuffer();
        comm.requestCurrentLine();
    });
    buffers.start(100);

    bool ended = false;
    qint64 firstReport = -1;
    qint64 allSent = -1;
    qint64 endTime = -1;
    QElapsedTimer clock;
    clock.start();
    auto sender = std::make_unique<GcodeSender>(nullptr, &comm, nullptr, tag);
    sender->connectBus(&bus);
    double cpuAtEnd = -1;
    // This process (the GUI side), the serial child and the streamer.
    std::array<double, 3> partsAtStart{};
    std::array<double, 3> partsAtEnd{};
    const auto cpuParts = [&] {
        return std::array<double, 3>{selfCpuMs(), processCpuMs(comm.cp->childPid()), processCpuMs(sender->processId())};
    };
    bool complete = false;
    bool stopped = false;
    QString told;
    QObject::connect(&bus, &HardwareEvents::run_complete, sender.get(), [&] { complete = true; });
    const auto stoppedBy = [&](const QString &text) {
        stopped = true;
        told = text;
        endTime = clock.nsecsElapsed();
    };
    QObject::connect(sender.get(), &GcodeSender::board_fault, sender.get(), stoppedBy, Qt::QueuedConnection);
    QObject::connect(sender.get(), &GcodeSender::stream_error, sender.get(), stoppedBy, Qt::QueuedConnection);
    QObject::connect(&bus, &HardwareEvents::prog_end, sender.get(), [&] {
        ended = true;
        endTime = clock.nsecsElapsed();
        partsAtEnd = cpuParts();
        cpuAtEnd = partsAtEnd[0] + partsAtEnd[1] + partsAtEnd[2];
    });
    QObject::connect(sender.get(), &GcodeSender::gcode_sent, sender.get(), [&](int n) {
        if (firstReport < 0)
            firstReport = clock.nsecsElapsed(); // the skip report, just before the first line
        if (n == lines - 1 && allSent < 0)
            allSent = clock.nsecsElapsed();
    });
    partsAtStart = cpuParts();
    const double cpuAtStart = partsAtStart[0] + partsAtStart[1] + partsAtStart[2];
    sender->reloadGcodeData();
    sender->start_streaming(1);
    if (parser.isSet(dropInRefill))
        sim.control("drop-in-refill " + parser.value(dropInRefill).toLatin1());
    if (parser.isSet(dropAfter))
        QTimer::singleShot(parser.value(dropAfter).toInt(), &comm, [&] { sim.control("state 10\nstate 1"); });
    // Sleeps between events: a polling loop here would be counted as the program's CPU.
    QTimer wake;
    wake.start(5);
    while (!ended && !stopped && clock.elapsed() < 3600 * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!ended && !stopped)
        return fail("no program end within an hour");
    // What else the program does once it knows (the board's answers, the stop) lands first.
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 500;) {
        if (!settle.isValid())
            settle.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const qint64 peakKb = peakMemoryKb(sender->processId());
    sender.reset();
    status.stop();
    buffers.stop();
    // The simulator's own account of the run: the drop, and any line it ran past the gap.
    int drops = 0;
    int ranPastDrop = 0;
    QJsonObject dropEvent;
    {
        QFile f(simLogPath);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (!line.contains("\"event\""))
                    continue;
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                const QString event = o.value(QStringLiteral("event")).toString();
                if (event == QLatin1String("job_dropped")) {
                    ++drops;
                    dropEvent = o;
                }
                ranPastDrop += event == QLatin1String("ran_past_drop");
            }
    }
    // The summary line comes right after the program-end report.
    QByteArray simOut;
    for (int i = 0; i < 100 && !(simOut = sim.output(20)).contains("PROGRAM_END"); ++i) {
    }

    QByteArrayList acceptedLines;
    {
        QFile f(accepted);
        if (f.open(QIODevice::ReadOnly))
            acceptedLines = f.readAll().split('\n');
        if (!acceptedLines.isEmpty() && acceptedLines.last().isEmpty())
            acceptedLines.removeLast();
    }
    const double seconds = double(allSent - firstReport) / 1e9;
    const double acceptedCount = double(acceptedLines.size());
    const qint64 refusals = summaryValue(simOut, "refused");
    QJsonObject out{
        {"file", file},
        {"planner", parser.isSet(planner) ? QJsonValue(capacity) : QJsonValue(QStringLiteral("never full"))},
        {"drain_ms", parser.value(drain).toDouble()},
        {"prepared_lines", lines},
        {"accepted_lines", summaryValue(simOut, "accepted")},
        {"refusals", refusals},
        {"refusals_per_line", double(refusals) / double(lines)},
        {"program_cpu_ms_per_line", (cpuAtEnd - cpuAtStart) / double(lines)},
        {"gui_side_cpu_ms_per_line", (partsAtEnd[0] - partsAtStart[0]) / double(lines)},
        {"serial_child_cpu_ms_per_line", (partsAtEnd[1] - partsAtStart[1]) / double(lines)},
        {"streamer_cpu_ms_per_line", (partsAtEnd[2] - partsAtStart[2]) / double(lines)},
        {"cycle_starts", summaryValue(simOut, "cycle_starts")},
        {"starved", summaryValue(simOut, "starved")},
        {"seconds", seconds},
        {"seconds_to_program_end", double(endTime - firstReport) / 1e9},
        {"accepted_lines_per_second", seconds > 0 ? acceptedCount / seconds : 0.0},
        {"us_per_line", seconds * 1e6 / double(lines)},
        {"bare_round_trip_us", bare.meanUs},
        {"bare_round_trip_max_us", bare.maxUs},
        {"bare_round_trips_over_5ms", bare.over5ms},
        {"streamer_peak_kb", peakKb},
        {"accepted_equal_prepared", acceptedLines == expected},
        {"program_end", ended},
        {"run_complete", complete},
        {"stopped", stopped},
        {"told", told},
        {"board_drops", drops},
        {"drop", dropEvent},
        {"ran_past_drop", ranPastDrop},
    };
    // A drop must stop the job, name the lines that never ran and run none past the gap;
    // a run with no drop must end complete with every line run.
    const bool namedUnrun = told.contains(QStringLiteral("never ran"));
    bool sound = false;
    if (dropping)
        sound = (ranPastDrop == 0 || (stopped && namedUnrun)) && (drops == 0 || (stopped && namedUnrun && !complete));
    else
        sound = complete && !stopped && acceptedLines == expected;
    out.insert(QStringLiteral("sound"), sound);
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return sound ? 0 : 3;
}
