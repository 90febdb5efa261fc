// Faults of the link and the stream, end to end: the composition root with its real
// serial child and streamer processes, connected through a board search to
// qmx-board-sim, which the test unplugs, re-plugs, e-stops and makes lose answers.
#include "core/AppLog.h"
#include "core/ConnectionService.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "support/BoardSimFixture.h"

#include <QFile>
#include <algorithm>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {

constexpr int kProgramLine = 0x41;
constexpr int kCycleStart = 6;
constexpr int kFeedHold = 4;
constexpr int kMdi = 64;
constexpr int kAbort = 3;
// Machine states by their wire index.
constexpr const char *kIdle = "state 1";
constexpr const char *kStarved = "state 5";
constexpr const char *kEstop = "state 10";

// 23 prepared lines: a short program that a 64-line planner takes whole.
QByteArray shortProgram()
{
    QByteArray text = "G21 G90\nG1 F1500\n";
    for (int i = 1; i <= 20; ++i)
        text += "G1 X" + QByteArray::number(i) + "\n";
    return text + "M30\n";
}

class LinkFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        ASSERT_TRUE(AppLog::instance()->setup_logging(m_logDir.filePath(QStringLiteral("app.log"))));
        QObject::connect(AppLog::instance(), &AppLog::record, &m_ctx,
                         [this](const QString &, const QString &level, const QString &message) {
                             logLines << level + QLatin1Char(' ') + message;
                         });
    }

    void TearDown() override
    {
        if (model)
            model->shutdown();
        service.reset();
        model.reset();
        sim.stop();
        GcodeSender::setAckTimeoutMs(0);
        qunsetenv("QMX_TEST_PORTS");
    }

    // The board (streaming, `args` added), the whole back end, one search, and the
    // first IDLE's recovery lines received.
    void connectBoard(const QStringList &args = {})
    {
        ASSERT_TRUE(sim.start(QStringList{QStringLiteral("--stream")} + args));
        qputenv("QMX_TEST_PORTS", (sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
        model = std::make_unique<ControllerModel>();
        service = std::make_unique<ConnectionService>(model.get());
        QObject::connect(model->comm, &CommPort::connect_state, service.get(),
                         &ConnectionService::connect_state_service);
        QObject::connect(model.get(), &ControllerModel::message_request, &m_ctx, [this](const QVariantList &r) {
            pages << r.value(0).value<MessageTypes>();
        });
        QObject::connect(model.get(), &ControllerModel::message_error, &m_ctx,
                         [this](const QString &text) { errorLog += text; });
        ASSERT_EQ(search(), CommResult::SUCCESS);
        ASSERT_TRUE(sim.waitForPayload(kMdi, ">G21"));
        ASSERT_TRUE(waitUntil([&] { return model->state->mach_state == MachState::IDLE; }));
    }

    CommResult search()
    {
        CommResult result = CommResult::ERROR;
        QMetaObject::Connection c = QObject::connect(model->comm, &CommPort::connect_state, &m_ctx,
                                                     [&](CommResult r) { result = r; });
        model->comm->detectController();
        QObject::disconnect(c);
        return result;
    }

    // Analyses the program for the job and starts it at its first line.
    void streamProgram(const QByteArray &text)
    {
        const QString path = m_logDir.filePath(QStringLiteral("prog.nc"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        bool done = false;
        GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
        QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double) { done = true; });
        parser.setFileName(path);
        parser.startParsing();
        parser.parserThread();
        ASSERT_TRUE(done);
        QByteArray line;
        GcodeLineBuffer buffer(QStringLiteral("gcode"));
        while (buffer.readLine(line))
            prepared << line;
        model->gcodeSender->reloadGcodeData();
        model->gcodeSender->start_streaming(1);
    }

    bool waitForState(MachState state)
    {
        return waitUntil([&] { return model->state->mach_state == state; });
    }

    bool logged(const QString &text) const
    {
        return std::any_of(logLines.cbegin(), logLines.cend(), [&](const QString &l) { return l.contains(text); });
    }

    // Waits until every command given to the job's streamer so far has been handled,
    // everything it asked of the board has been sent, and the board has received it:
    // a start beyond the program only logs, and a marker frame follows on the link.
    void settle()
    {
        const int n = ++m_settles;
        const qint64 line = 1000000 + n;
        model->gcodeSender->start_streaming(line);
        ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("start line %1 is beyond the program").arg(line)); }));
        model->comm->cp->transmit(boardsim::markerFrame(quint32(n)));
        ASSERT_TRUE(sim.waitForMarker(quint32(n)));
    }

    qsizetype received(int type) const { return sim.loggedOfType(type).size(); }

    BoardSimProcess sim;
    std::unique_ptr<ControllerModel> model;
    std::unique_ptr<ConnectionService> service;
    QList<MessageTypes> pages;
    QString errorLog;
    QStringList logLines;
    QByteArrayList prepared;

private:
    QTemporaryDir m_logDir;
    QObject m_ctx;
    int m_settles = 0;
};

// The planner took the whole program; the board runs it alone. A lost link and a
// re-plugged board that reports STARVED must not restart it: the program ends it.
TEST_F(LinkFaults, FinishedStreamIsNotRestartedAfterTheBoardIsPluggedBackInStarved)
{
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "64", "--drain-ms", "1000"}));
    ASSERT_NO_FATAL_FAILURE(streamProgram(shortProgram()));
    ASSERT_EQ(prepared.size(), 23);
    ASSERT_TRUE(sim.waitForFrames(kProgramLine, 23));
    ASSERT_TRUE(sim.waitForFrames(kCycleStart, 1));
    ASSERT_TRUE(waitForState(MachState::CYCLE));
    ASSERT_TRUE(model->hwPolling->buffersEnabled.load());

    ASSERT_TRUE(sim.control("unplug"));
    ASSERT_TRUE(waitUntil([&] { return pages.contains(MessageTypes::DISCONNECT); }));
    ASSERT_TRUE(waitForState(MachState::NONE));
    // The stream switched the buffer polling on; its end switched it off again.
    ASSERT_TRUE(waitUntil([&] { return !model->hwPolling->buffersEnabled.load(); }));

    ASSERT_TRUE(sim.control(kStarved));
    ASSERT_TRUE(sim.control("plug"));
    const qsizetype aborts = received(kAbort);
    ASSERT_EQ(search(), CommResult::SUCCESS);
    // The board still holds the program: it is ended there, and the operator told.
    ASSERT_TRUE(sim.waitForFrames(kAbort, aborts + 1));
    ASSERT_TRUE(waitForState(MachState::IDLE));
    EXPECT_TRUE(errorLog.contains(QStringLiteral("The link to the controller was lost during the program")))
        << errorLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received(kCycleStart), 1);
    EXPECT_EQ(received(kProgramLine), 23);
    EXPECT_FALSE(model->hwPolling->buffersEnabled.load());
}

TEST_F(LinkFaults, FinishedStreamIsNotRestartedAfterAnEstop)
{
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "64", "--drain-ms", "1000"}));
    ASSERT_NO_FATAL_FAILURE(streamProgram(shortProgram()));
    ASSERT_TRUE(sim.waitForFrames(kProgramLine, 23));
    ASSERT_TRUE(sim.waitForFrames(kCycleStart, 1));
    ASSERT_TRUE(waitForState(MachState::CYCLE));

    ASSERT_TRUE(sim.control(kEstop));
    ASSERT_TRUE(waitForState(MachState::ESTOP));
    ASSERT_TRUE(sim.control(kIdle));
    ASSERT_TRUE(waitForState(MachState::IDLE));
    // The program answers the e-stop's end with a cycle stop: it must reach the board
    // before the board turns STARVED, or it ends that state at once.
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(sim.control(kStarved));
    ASSERT_TRUE(waitForState(MachState::STARVED));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received(kCycleStart), 1);
    EXPECT_EQ(received(kProgramLine), 23);
    EXPECT_FALSE(model->hwPolling->buffersEnabled.load());
}

// After a lost link the next board's first IDLE brings it and the program into
// agreement again, as at the first connection.
TEST_F(LinkFaults, LostLinkReturnsTheStateToNoneSoTheNextIdleSendsTheRecoveryLines)
{
    ASSERT_NO_FATAL_FAILURE(connectBoard());
    int aborts = 0;
    QObject::connect(model->hwEvents, &HardwareEvents::abort, model.get(), [&] { ++aborts; });
    ASSERT_EQ(sim.loggedOfType(kMdi).size(), 2); // ">G54", ">G21"

    ASSERT_TRUE(sim.control("unplug"));
    ASSERT_TRUE(waitForState(MachState::NONE));
    EXPECT_EQ(model->state->prev_mach_state, MachState::IDLE);
    ASSERT_TRUE(sim.control("plug"));
    ASSERT_EQ(search(), CommResult::SUCCESS);
    ASSERT_TRUE(sim.waitForFrames(kMdi, 4));
    const QList<QJsonObject> mdi = sim.loggedOfType(kMdi);
    EXPECT_EQ(QByteArray::fromHex(mdi[2].value("payload").toString().toLatin1()), ">G54");
    EXPECT_EQ(QByteArray::fromHex(mdi[3].value("payload").toString().toLatin1()), ">G21");
    // One when the link went (whatever ran ends with it), one at the next board's first IDLE.
    EXPECT_TRUE(waitUntil([&] { return aborts == 2; }));
}

// A damaged frame swallows the board's answer to line 10: the stream stops with an
// error for the operator, the board is held, and nothing more is sent.
TEST_F(LinkFaults, SwallowedAcknowledgementStopsTheStreamWithAnError)
{
    GcodeSender::setAckTimeoutMs(3000);
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "64", "--drain-ms", "1000", "--swallow-ack", "10"}));
    ASSERT_NO_FATAL_FAILURE(streamProgram(shortProgram()));
    ASSERT_TRUE(sim.waitForLogged([](const QJsonObject &f) { return f.value("event") == "ack_swallowed"; }));
    const QString line = QString::fromLatin1(prepared.value(9).mid(1, prepared.value(9).indexOf('G') - 1));
    ASSERT_FALSE(line.isEmpty());

    ASSERT_TRUE(waitUntil([&] { return pages.contains(MessageTypes::ERROR); }));
    EXPECT_EQ(errorLog, QStringLiteral("The controller did not acknowledge program line %1 within 3 seconds. "
                                       "The program was stopped.\n")
                            .arg(line));
    EXPECT_TRUE(logged(QStringLiteral("Streamer: no acknowledgement of line %1 ").arg(line)));
    ASSERT_TRUE(sim.waitForFrames(kFeedHold, 1));
    ASSERT_TRUE(waitUntil([&] { return !model->hwPolling->buffersEnabled.load(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received(kProgramLine), 10); // the unanswered line is not sent again
    EXPECT_EQ(received(kCycleStart), 0);
}

// The serial link process is killed: the link is lost, the process comes back, and the
// next search finds the board; a program streams through the new process.
TEST_F(LinkFaults, KilledLinkProcessIsRestartedAndTheBoardFoundAgain)
{
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "64", "--drain-ms", "5"}));
    CommProcess *cp = model->comm->cp;
    const qint64 first = cp->childPid();
    const QString socketPath = cp->streamerSocketPath();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return pages.contains(MessageTypes::DISCONNECT); }));
    ASSERT_TRUE(waitUntil([&] { return cp->childPid() != first && logged("Serial link process restarted"); }));
    // Streamers started before reach the new process where they reached the old one.
    EXPECT_EQ(cp->streamerSocketPath(), socketPath);
    EXPECT_TRUE(QFile::exists(socketPath));

    ASSERT_EQ(search(), CommResult::SUCCESS);
    // The new connection's first IDLE aborts whatever ran: start after it.
    ASSERT_TRUE(sim.waitForFrames(kMdi, 4));
    ASSERT_TRUE(waitForState(MachState::IDLE));
    ASSERT_NO_FATAL_FAILURE(streamProgram(shortProgram()));
    ASSERT_TRUE(sim.waitForLogged([](const QJsonObject &f) { return f.value("event") == "program_end"; }));
    EXPECT_EQ(received(kProgramLine), 23);
    EXPECT_EQ(cp->restarts(), 0); // a port was opened since
}

// A link process that dies at once is not started for ever.
TEST_F(LinkFaults, RestartsOfALinkProcessThatKeepsDyingAreBounded)
{
    CommProcess::setChildExecutable(QStringLiteral("/bin/false"));
    CommProcess cp;
    ASSERT_TRUE(waitUntil([&] { return logged("not restarted again"); }));
    EXPECT_EQ(cp.restarts(), CommProcess::kMaxRestarts);
    EXPECT_EQ(std::count_if(logLines.cbegin(), logLines.cend(),
                            [](const QString &l) { return l.contains("Serial link process restarted"); }),
              CommProcess::kMaxRestarts);
    EXPECT_FALSE(cp.openSerialPort(QStringLiteral("/dev/null")));
    EXPECT_EQ(cp.restarts(), CommProcess::kMaxRestarts);
}

} // namespace
