#pragma once
// A streamer end to end: analysis files in a private temporary folder, qmx-board-sim on
// a pty in streaming mode, a real serial link process, the event bus in the test's
// thread with status polled every 50 ms, and GcodeSenders with their own processes.
#include "core/AppLog.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"
#include "support/BoardSimFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace streamtest {

// Children of this process that are still alive (zombies are not counted).
inline int childProcessCount()
{
    int n = 0;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: the name may hold blanks, so split after the ")".
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] != "Z" && rest[1] == self.toLatin1())
            ++n;
    }
    return n;
}

inline bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// Analyses `path` under `tag` in the calling thread; the failure text, empty on success.
inline QString analyse(const QString &path, const QString &tag)
{
    QString failure = QStringLiteral("no result");
    GcodeParser parser(nullptr, tag, true);
    QObject::connect(&parser, &GcodeParser::parsingFailed, [&](const QString &t) { failure = t; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double) { failure.clear(); });
    parser.setFileName(path);
    parser.startParsing();
    parser.parserThread();
    return failure;
}

inline QByteArrayList preparedLines(const QString &tag)
{
    QByteArrayList lines;
    GcodeLineBuffer buffer(tag);
    QByteArray line;
    while (buffer.readLine(line))
        lines.append(line);
    return lines;
}

class StreamRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        m_savedTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(m_tmp.isValid());
        // Analysis files of this test only; the streamer processes inherit the folder.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        ASSERT_TRUE(AppLog::instance()->setup_logging(m_tmp.filePath(QStringLiteral("app.log"))));
        QObject::connect(AppLog::instance(), &AppLog::record, &m_logContext,
                         [this](const QString &, const QString &, const QString &message) { logLines << message; });
    }

    bool logged(const QString &text) const
    {
        return std::any_of(logLines.cbegin(), logLines.cend(), [&](const QString &l) { return l.contains(text); });
    }

    void TearDown() override
    {
        senders.clear();
        statusTimer.reset();
        polling.reset();
        bus.reset();
        comm.reset();
        sim.stop();
        GcodeSender::setAckTimeoutMs(0);
        if (m_savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    QString acceptedPath() const { return m_tmp.filePath(QStringLiteral("accepted.txt")); }

    QString writeProgram(const QByteArray &text, const QString &name = QStringLiteral("prog.nc"))
    {
        const QString path = m_tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }

    // The board (streaming mode, `simArgs` added) and the link to it.
    void connectBoard(const QStringList &simArgs)
    {
        ASSERT_TRUE(sim.start(QStringList{QStringLiteral("--stream"), QStringLiteral("--accepted"), acceptedPath()}
                              + simArgs));
        comm = std::make_unique<CommPort>();
        ASSERT_TRUE(comm->cp->openSerialPort(sim.link()));
        comm->serialConnectState = true; // as after a successful search
        bus = std::make_unique<HardwareEvents>();
        QObject::connect(comm->cp, &CommProcess::data_received, bus.get(), &HardwareEvents::receiveData);
        QObject::connect(bus.get(), &HardwareEvents::prog_end, bus.get(), [this] { ++progEnds; });
        QObject::connect(comm.get(), &CommPort::connect_state, bus.get(), [this](CommResult r) {
            if (r == CommResult::ERROR)
                ++linkErrors;
        });
        polling = std::make_unique<HardwarePolling>(comm.get(), bus.get());
        statusTimer = std::make_unique<QTimer>();
        QObject::connect(statusTimer.get(), &QTimer::timeout, comm.get(), [this] { comm->requestStatusLite(); });
        statusTimer->start(50);
    }

    // The link without a board: commands go nowhere, lines are dropped.
    void linkOnly()
    {
        comm = std::make_unique<CommPort>();
        bus = std::make_unique<HardwareEvents>();
        polling = std::make_unique<HardwarePolling>(comm.get(), bus.get());
    }

    // A sender joined to the bus as the composition root joins the job's.
    GcodeSender *makeSender(const QString &tag)
    {
        auto sender = std::make_unique<GcodeSender>(nullptr, comm.get(), polling.get(), tag);
        GcodeSender *s = sender.get();
        senders.push_back(std::move(sender));
        s->connectBus(bus.get());
        QObject::connect(s, &GcodeSender::board_fault, s, [this](const QString &text) { boardFaults << text; });
        QObject::connect(s, &GcodeSender::gcode_sent, s, [this](int n) { lastSent = n; });
        return s;
    }

    QByteArrayList acceptedLines() const
    {
        QFile f(acceptedPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // The simulator's streaming events (cycle starts, starvation, program end) in order.
    QList<QJsonObject> simEvents() const
    {
        QList<QJsonObject> events;
        QFile f(sim.logPath());
        if (!f.open(QIODevice::ReadOnly))
            return events;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.contains("\"event\""))
                events << QJsonDocument::fromJson(line).object();
        return events;
    }

    int framesOfType(int type) const { return int(sim.loggedOfType(type).size()); }

    boardsim::BoardSimProcess sim;
    std::unique_ptr<CommPort> comm;
    std::unique_ptr<HardwareEvents> bus;
    std::unique_ptr<HardwarePolling> polling;
    std::unique_ptr<QTimer> statusTimer;
    std::vector<std::unique_ptr<GcodeSender>> senders;
    QStringList boardFaults;
    int progEnds = 0;
    int linkErrors = 0;
    int lastSent = -1;
    QStringList logLines;

private:
    QTemporaryDir m_tmp;
    QObject m_logContext;
    QByteArray m_savedTmp;
};

} // namespace streamtest
