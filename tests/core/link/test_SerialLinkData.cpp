// Bytes, frames and acknowledgements through the serial link, end to end.
#include "support/LinkFixture.h"
#include "core/link/SenderLink.h"

#include <gtest/gtest.h>

using boardsim::waitUntil;
using namespace linktest;

TEST_F(SerialLink, AllByteValuesPassUnchangedBothWays)
{
    CommProcess cp;
    Received rx(cp);
    ASSERT_NO_FATAL_FAILURE(connect(cp, {QStringLiteral("--echo")}));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    cp.transmit(all);
    ASSERT_TRUE(waitUntil([&] { return rx.bytes.size() >= all.size(); }));
    EXPECT_EQ(rx.bytes.toHex(), all.toHex());
    EXPECT_EQ(sim.loggedRaw().toHex(), all.toHex()); // what reached the board
}

TEST_F(SerialLink, LargeBlocksCrossWhole)
{
    CommProcess cp;
    Received rx(cp);
    ASSERT_NO_FATAL_FAILURE(connect(cp, {QStringLiteral("--echo")}));
    QByteArray block;
    for (int i = 0; i < 64 * 1024; ++i)
        block.append(char((i * 7 + i / 256) & 0xFF));
    cp.transmit(block.left(16 * 1024)); // a firmware block
    cp.transmit(block);
    const QByteArray expected = block.left(16 * 1024) + block;
    ASSERT_TRUE(waitUntil([&] { return rx.bytes.size() >= expected.size(); }));
    EXPECT_TRUE(rx.bytes == expected);
}

TEST_F(SerialLink, FramedCommandReachesTheBoardExactly)
{
    CommProcess cp;
    Received rx(cp);
    ASSERT_NO_FATAL_FAILURE(connect(cp));
    QByteArray payload;
    for (int i = 0; i < 256; ++i)
        payload.append(char(i));
    cp.transmit(CommandSet::buildFrame(char(200) + payload));
    cp.transmit(kStatusRequest);
    // The status report comes back as one board frame of type 176.
    ASSERT_TRUE(waitUntil([&] { return rx.bytes.size() >= 31; }));
    EXPECT_EQ(rx.bytes.left(3).toHex(), "011fb0");
    EXPECT_EQ(uchar(rx.bytes.at(30)), 0xFF);
    const auto frames = sim.loggedOfType(200);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].value("payload").toString().toLatin1(), payload.toHex());
}

class SerialLinkAcks : public SerialLink, public ::testing::WithParamInterface<QStringList> {};

TEST_P(SerialLinkAcks, OneAckPerAcceptedLineAndNackWhenFull)
{
    CommProcess cp;
    Received rx(cp);
    ASSERT_NO_FATAL_FAILURE(connect(cp, QStringList{"--planner", "3", "--drain-ms", "0"} + GetParam()));
    SenderLink sender;
    ASSERT_TRUE(sender.connect(cp.streamerSocketPath()));
    QStringList acks;
    for (int i = 0; i < 5; ++i) {
        cp.transmit(kStatusRequest); // other board frames between the acknowledgements
        ASSERT_TRUE(sender.putLine(programLine("N" + QByteArray::number(i) + " G1 X1\n")));
        const auto ack = sender.takeAck(boardsim::kPatienceMs);
        ASSERT_TRUE(ack.has_value()) << "line " << i;
        acks << *ack;
    }
    EXPECT_EQ(acks, (QStringList{"ACK", "ACK", "ACK", "NACK", "NACK"}));
    // Nothing more than one acknowledgement per line, though every byte reached the GUI.
    ASSERT_TRUE(waitUntil([&] { return sim.loggedOfType(0x41).size() == 5; }));
    EXPECT_FALSE(sender.takeAck(300).has_value());
    EXPECT_EQ(sender.drainAcks(), 0);
}

INSTANTIATE_TEST_SUITE_P(BoardBehaviour, SerialLinkAcks,
                         ::testing::Values(QStringList{}, QStringList{"--split"}, QStringList{"--garbage"},
                                           QStringList{"--split", "--garbage"}));

TEST_F(SerialLink, AckGoesToTheStreamerWhoseLineWasWrittenLast)
{
    CommProcess cp;
    ASSERT_NO_FATAL_FAILURE(connect(cp, {"--planner", "10", "--drain-ms", "0"}));
    SenderLink job, macro;
    ASSERT_TRUE(job.connect(cp.streamerSocketPath()));
    ASSERT_TRUE(macro.connect(cp.streamerSocketPath()));
    ASSERT_TRUE(job.putLine(programLine("G0 X1\n")));
    EXPECT_EQ(job.takeAck(boardsim::kPatienceMs), QString("ACK"));
    ASSERT_TRUE(macro.putLine(programLine("G0 X2\n")));
    EXPECT_EQ(macro.takeAck(boardsim::kPatienceMs), QString("ACK"));
    EXPECT_FALSE(job.takeAck(200).has_value());
    // A streamer that has gone away costs nobody an acknowledgement.
    macro.close();
    ASSERT_TRUE(job.putLine(programLine("G0 X3\n")));
    EXPECT_EQ(job.takeAck(boardsim::kPatienceMs), QString("ACK"));
}

// An abort overtakes what waits for the port. What waited to start something (a mode, a
// jog, an operator's MDI line, a cycle start) is superseded by it: sent after the abort it
// would set the machine going again. The program's modal lines, reads and whatever comes
// after the abort still go, in order.
TEST_F(SerialLink, AnAbortSupersedesTheMovesAndModesWaitingBehindIt)
{
    CommProcess cp;
    ASSERT_NO_FATAL_FAILURE(connect(cp));
    const auto frame = [](int type, const QByteArray &payload = {}) {
        return CommandSet::buildFrame(char(type) + payload);
    };
    // With the board not reading, the pty fills and the queue stays behind it.
    ASSERT_TRUE(sim.control("pause-reading"));
    const QByteArray filler = frame(200, QByteArray(250, 'f'));
    constexpr int kFillers = 1100;
    for (int i = 0; i < kFillers; ++i)
        cp.transmit(filler);
    cp.transmit(frame(10, QByteArray(1, char(3))));                       // a system mode
    cp.transmit(frame(32, QByteArray(20, char(0))));                      // a jog
    cp.transmit(frame(64, "G0 X5"));                                      // an operator's MDI line
    cp.transmit(frame(6));                                                // a cycle start
    cp.transmit(frame(64, ">G21"));                                       // the program's modal line
    cp.transmit(frame(23));                                               // a read of the offsets
    cp.transmitUrgent(frame(3));                                          // the abort
    cp.transmit(frame(11));                                               // leaving a mode, after it
    ASSERT_TRUE(sim.control("resume-reading"));
    ASSERT_TRUE(sim.waitForFrames(11, 1));

    const QList<QJsonObject> logged = sim.loggedFrames();
    qsizetype abortAt = -1, lastFiller = -1, fillers = 0;
    QList<int> after;
    for (qsizetype i = 0; i < logged.size(); ++i) {
        if (!logged[i].contains("type"))
            continue;
        const int type = logged[i].value("type").toInt();
        if (type == 200) {
            lastFiller = i;
            ++fillers;
        } else if (type == 3) {
            abortAt = i;
        } else if (type != 176 && abortAt >= 0) {
            after << type;
        }
    }
    ASSERT_GE(abortAt, 0);
    // Only if the abort overtook waiting frames does this show anything.
    ASSERT_LT(abortAt, lastFiller) << "the queue never backed up behind the board";
    EXPECT_EQ(fillers, kFillers);
    EXPECT_EQ(after, (QList<int>{64, 23, 11}));
    const QList<QJsonObject> mdi = sim.loggedOfType(64);
    ASSERT_EQ(mdi.size(), 1);
    EXPECT_EQ(QByteArray::fromHex(mdi[0].value("payload").toString().toLatin1()), ">G21");
}
