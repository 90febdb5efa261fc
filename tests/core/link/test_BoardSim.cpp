// qmx-board-sim as the link sees it: identity, status reports, the planner, silence.
#include "core/link/CommProcess.h"
#include "core/link/CommandSet.h"
#include "core/link/SenderLink.h"
#include "support/BoardSimFixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {
// Start byte 01, total length 5, 00, command 1, end byte FF: a request without payload.
const QByteArray kIdentRequest = QByteArray::fromHex("01050001ff");

// Members go in reverse order of declaration: ctx first, which cuts the connection to rx, then cp,
// and sim last, so the board outlives the port opened on it.
class BoardSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        QObject::connect(&cp, &CommProcess::data_received, &ctx, [this](const QByteArray &d) { rx += d; });
    }
    // The simulator starts first because its link() names the port to open. An ASSERT leaves only
    // this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void open(const QStringList &args)
    {
        ASSERT_TRUE(sim.start(args));
        ASSERT_TRUE(cp.openSerialPort(sim.link()));
    }

    BoardSimProcess sim;
    CommProcess cp;
    QObject ctx;
    QByteArray rx;
};

struct IdentCase {
    QStringList args;
    const char *frame;
};

// BoardSim already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in Test a second time.
class BoardSimIdent : public BoardSim, public ::testing::WithParamInterface<IdentCase> {};
} // namespace

TEST_P(BoardSimIdent, AnswersTheFramedIdentityRequest)
{
    ASSERT_NO_FATAL_FAILURE(open(GetParam().args));
    cp.transmit(kIdentRequest);
    ASSERT_TRUE(waitUntil([&] { return rx.size() >= 8; }));
    EXPECT_EQ(rx.toHex(), GetParam().frame);
    // The log is polled too, since the answer can reach rx before the request shows up in it.
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(1).size() == 1; }));
    EXPECT_EQ(sim.loggedOfType(1)[0].value("payload").toString(), QString());
}

INSTANTIATE_TEST_SUITE_P(Models, BoardSimIdent,
                         ::testing::Values(IdentCase{{}, "01080100010603ff"},
                                           IdentCase{{"--model", "2"}, "01080101010603ff"},
                                           IdentCase{{"--version", "1.6.4"}, "01080100010604ff"}));

TEST_F(BoardSim, StatusReportHasTheStatusLiteShape)
{
    ASSERT_NO_FATAL_FAILURE(open({}));
    cp.transmit(QByteArray::fromHex("010500b0ff"));
    ASSERT_TRUE(waitUntil([&] { return rx.size() >= 31; }));
    // The wait accepts 31 bytes or more, so this catches a reply that is longer than its own
    // length byte, 1f, says.
    ASSERT_EQ(rx.size(), 31);
    EXPECT_EQ(rx.left(5).toHex(), "011fb00101"); // length 31, type 176, IDLE, IDLE
    EXPECT_EQ(uchar(rx.at(30)), 0xFF);
}

TEST_F(BoardSim, PlannerDrainsAndAcceptsAgain)
{
    ASSERT_NO_FATAL_FAILURE(open({"--planner", "1", "--drain-ms", "1000"}));
    // G-code lines take a second way in: the sender connects to the socket of cp, which holds the
    // port to the board.
    SenderLink sender;
    ASSERT_TRUE(sender.connect(cp.streamerSocketPath()));
    const QByteArray line = CommandSet::buildFrame("AG1 X1\n");
    ASSERT_TRUE(sender.putLine(line));
    EXPECT_EQ(sender.takeAck(boardsim::kPatienceMs), QString("ACK"));
    // Resend while refused, as the streamer does; the planner frees its slot in time.
    QStringList seen;
    QElapsedTimer timer;
    timer.start();
    // With one slot and a drain time of 1000 ms, the answers should run NACK, NACK and so on, then
    // ACK. Each answer is taken before the next line goes out, so the two stay paired.
    while (!seen.contains("ACK") && timer.elapsed() < boardsim::kPatienceMs) {
        ASSERT_TRUE(sender.putLine(line));
        const auto ack = sender.takeAck(boardsim::kPatienceMs);
        ASSERT_TRUE(ack.has_value());
        seen << *ack;
    }
    EXPECT_EQ(seen.first().toStdString(), "NACK"); // full until a line completes
    EXPECT_EQ(seen.last().toStdString(), "ACK");
}

TEST_F(BoardSim, SilentBoardLogsButNeverAnswers)
{
    ASSERT_NO_FATAL_FAILURE(open({"--silent"}));
    cp.transmit(kIdentRequest);
    cp.transmit(QByteArray("$I\n"));
    // Seeing both requests in the log proves that they arrived, so an empty rx means silence and
    // not a lost request.
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(1).size() == 1 && sim.loggedRaw() == "$I\n"; }));
    // The condition is never true, so this waits out its full limit to give a late answer time to
    // show up; the result is of no interest.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(rx.isEmpty());
}
