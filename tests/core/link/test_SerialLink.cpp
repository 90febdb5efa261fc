// The serial link end to end: a real serial child process talking over a pty to
// qmx-board-sim.
#include "support/BoardSimFixture.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/link/CommandSet.h"
#include "core/link/SenderLink.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using boardsim::BoardSimProcess;
using boardsim::StdoutToFile;
using boardsim::waitUntil;

namespace {
QByteArray programLine(const QByteArray &text)
{
    return CommandSet::buildFrame(char(0x41) + text);
}

bool catchesSigterm(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1));
    return false;
}

const QByteArray kStatusRequest = QByteArray::fromHex("010500b0ff");

// Collects data_received in the test's thread.
struct Received {
    explicit Received(CommProcess &cp)
    {
        QObject::connect(&cp, &CommProcess::data_received, &ctx, [this](const QByteArray &d) { bytes += d; });
    }
    QObject ctx;
    QByteArray bytes;
};

// Counts a signal emitted from the link's forwarding threads, delivered queued into
// the test's thread (QSignalSpy would record it unguarded in the emitting thread).
struct Counter {
    template<typename Signal>
    Counter(CommProcess &cp, Signal signal)
    {
        QObject::connect(&cp, signal, &ctx, [this] { ++count; });
    }
    QObject ctx;
    int count = 0;
};

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override { CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x")); }

    // Starts the simulator and opens its port on `cp`.
    void connect(CommProcess &cp, const QStringList &simArgs = {})
    {
        ASSERT_TRUE(sim.start(simArgs));
        ASSERT_TRUE(cp.openSerialPort(sim.link()));
    }

    BoardSimProcess sim;
};
} // namespace

TEST_F(SerialLink, AllByteValuesPassUnchangedBothWays)
{
    CommProcess cp;
    Received rx(cp);
    connect(cp, {QStringLiteral("--echo")});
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
    connect(cp, {QStringLiteral("--echo")});
    QByteArray block;
    for (int i = 0; i < 64 * 1024; ++i)
        block.append(char((i * 7 + i / 256) & 0xFF));
    cp.transmit(block.left(16 * 1024)); // a firmware block
    cp.transmit(block);
    const QByteArray expected = block.left(16 * 1024) + block;
    ASSERT_TRUE(waitUntil([&] { return rx.bytes.size() >= expected.size(); }, 20000));
    EXPECT_TRUE(rx.bytes == expected);
}

TEST_F(SerialLink, FramedCommandReachesTheBoardExactly)
{
    CommProcess cp;
    Received rx(cp);
    connect(cp);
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
    connect(cp, QStringList{"--planner", "3", "--drain-ms", "0"} + GetParam());
    SenderLink sender;
    ASSERT_TRUE(sender.connect(cp.streamerSocketPath()));
    QStringList acks;
    for (int i = 0; i < 5; ++i) {
        cp.transmit(kStatusRequest); // other board frames between the acknowledgements
        ASSERT_TRUE(sender.putLine(programLine("N" + QByteArray::number(i) + " G1 X1\n")));
        const auto ack = sender.takeAck(5000);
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
    connect(cp, {"--planner", "10", "--drain-ms", "0"});
    SenderLink job, macro;
    ASSERT_TRUE(job.connect(cp.streamerSocketPath()));
    ASSERT_TRUE(macro.connect(cp.streamerSocketPath()));
    ASSERT_TRUE(job.putLine(programLine("G0 X1\n")));
    EXPECT_EQ(job.takeAck(5000), QString("ACK"));
    ASSERT_TRUE(macro.putLine(programLine("G0 X2\n")));
    EXPECT_EQ(macro.takeAck(5000), QString("ACK"));
    EXPECT_FALSE(job.takeAck(200).has_value());
    // A streamer that has gone away costs nobody an acknowledgement.
    macro.close();
    ASSERT_TRUE(job.putLine(programLine("G0 X3\n")));
    EXPECT_EQ(job.takeAck(5000), QString("ACK"));
}

TEST_F(SerialLink, UnplugGivesExactlyOneCommError)
{
    CommPort port;
    Counter errors(*port.cp, &CommProcess::comm_error);
    QSignalSpy states(&port, &CommPort::connect_state);
    connect(*port.cp);
    port.serialConnectState = true;
    sim.unplug();
    ASSERT_TRUE(waitUntil([&] { return errors.count >= 1 && states.count() >= 1; }));
    // A full round trip through the child afterwards: any second report would be in by now.
    EXPECT_FALSE(port.cp->openSerialPort(sim.link()));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(errors.count, 1);
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states[0][0].value<CommResult>(), CommResult::ERROR);
    EXPECT_FALSE(port.serialConnectState);
    EXPECT_FALSE(port.cp->portOpen);
}

TEST_F(SerialLink, WriteToAVanishedPortIsALinkFailure)
{
    CommProcess cp;
    Counter errors(cp, &CommProcess::comm_error);
    connect(cp);
    // Hold the child still so the next thing it does is the write, not a read.
    ASSERT_EQ(::kill(pid_t(cp.childPid()), SIGSTOP), 0);
    sim.unplug();
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(sim.link()); }));
    cp.transmit(kStatusRequest);
    // Give the item time to reach the stopped child, so its next pass starts with the
    // write (the outcome must be the same if the read notices first).
    waitUntil([] { return false; }, 200);
    ::kill(pid_t(cp.childPid()), SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return errors.count >= 1; }));
    EXPECT_FALSE(cp.openSerialPort(sim.link()));
    EXPECT_EQ(errors.count, 1);
}

TEST_F(SerialLink, DeathOfTheChildWithAPortOpenIsALinkFailure)
{
    CommProcess cp;
    Counter errors(cp, &CommProcess::comm_error);
    connect(cp);
    ASSERT_EQ(::kill(pid_t(cp.childPid()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return errors.count == 1; }));
    EXPECT_FALSE(cp.portOpen);
}

TEST_F(SerialLink, TransmitWithoutPortPrintsTheFrameInHex)
{
    StdoutToFile out;
    CommProcess cp;
    out.restore();
    cp.transmit(QByteArray::fromHex("0105000bff"));
    ASSERT_TRUE(waitUntil([&] { return out.contents().contains("FAILED TO TRANSMIT0105000bff\n"); }))
        << out.contents().constData();
}

TEST_F(SerialLink, OpeningAMissingPortFailsAfterOneSecond)
{
    CommProcess cp;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(cp.openSerialPort(QStringLiteral("/nonexistent/ttyQMX")));
    EXPECT_GE(timer.elapsed(), 1000);
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(SerialLink, CloseReallyClosesAndReportsIt)
{
    StdoutToFile out;
    CommPort port;
    out.restore();
    Counter closed(*port.cp, &CommProcess::port_closed);
    connect(*port.cp);
    port.serialConnectState = true;
    // Closed directly on the link, as the firmware page does after a flash.
    port.cp->closeSerialPort();
    ASSERT_TRUE(waitUntil([&] { return closed.count == 1 && !port.serialConnectState; }));
    EXPECT_FALSE(port.cp->portOpen);
    port.cp->transmit(kStatusRequest);
    ASSERT_TRUE(waitUntil([&] { return out.contents().contains("FAILED TO TRANSMIT010500b0ff"); }));
    // The port can be opened again at once.
    EXPECT_TRUE(port.cp->openSerialPort(sim.link()));
}

TEST_F(SerialLink, LateAnswerToAnEarlierOpenCannotFlipTheLink)
{
    StdoutToFile out;
    CommProcess cp;
    out.restore();
    ASSERT_TRUE(sim.start());
    // A child too slow to answer within the second: the open counts as failed...
    ASSERT_EQ(::kill(pid_t(cp.childPid()), SIGSTOP), 0);
    EXPECT_FALSE(cp.openSerialPort(sim.link()));
    ::kill(pid_t(cp.childPid()), SIGCONT);
    // ...and its late success neither makes the next open succeed...
    EXPECT_FALSE(cp.openSerialPort(QStringLiteral("/nonexistent/ttyQMX")));
    EXPECT_FALSE(cp.portOpen);
    // ...nor leaves the port it opened held.
    cp.transmit(kStatusRequest);
    ASSERT_TRUE(waitUntil([&] { return out.contents().contains("FAILED TO TRANSMIT010500b0ff"); }));
}

TEST(CommPortLink, CommErrorReportsErrorOnceWhileConnected)
{
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    CommPort port;
    QSignalSpy states(&port, &CommPort::connect_state);
    port.serialConnectState = true;
    emit port.cp->comm_error();
    ASSERT_TRUE(waitUntil([&] { return states.count() == 1; }));
    EXPECT_EQ(states[0][0].value<CommResult>(), CommResult::ERROR);
    EXPECT_FALSE(port.serialConnectState);
    emit port.cp->comm_error();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(states.count(), 1);
}

TEST(SerialChildLifetime, KillingTheParentLeavesNoChildBehind)
{
    // Orphans are handed to this process, so it can see the child exit and reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess parent;
    parent.setProgram(QStringLiteral(QMX_BIN_DIR "/qmx-link-parent"));
    parent.start();
    ASSERT_TRUE(parent.waitForStarted(5000));
    QByteArray out;
    pid_t child = 0;
    ASSERT_TRUE(waitUntil([&] {
        parent.waitForReadyRead(50);
        out += parent.readAllStandardOutput();
        const qsizetype at = out.indexOf("Comm Process PID: ");
        const qsizetype end = out.indexOf(" started.", at);
        if (at < 0 || end < 0)
            return false;
        child = pid_t(out.mid(at + 18, end - at - 18).toInt());
        return true;
    }));
    ASSERT_GT(child, 0);
    // Kill only once the child has its termination handler, so it can close its port.
    ASSERT_TRUE(waitUntil([&] { return catchesSigterm(child); }));
    ASSERT_EQ(::kill(pid_t(parent.processId()), SIGKILL), 0);
    parent.waitForFinished(5000);
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    pid_t reaped = 0;
    while (timer.elapsed() < 2000 && reaped == 0) {
        reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == 0)
            QThread::msleep(10);
    }
    EXPECT_EQ(reaped, child) << "serial child still running 2 s after its parent was killed";
    if (reaped == child) {
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
}
