// Link failures, closes and open requests, end to end.
#include "support/LinkFixture.h"
#include "core/link/CommPort.h"
#include "core/link/SenderLink.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using boardsim::StdoutToFile;
using boardsim::waitUntil;
using namespace linktest;

TEST_F(SerialLink, UnplugGivesExactlyOneCommError)
{
    CommPort port;
    Counter errors(*port.cp, &CommProcess::comm_error);
    QSignalSpy states(&port, &CommPort::connect_state);
    ASSERT_NO_FATAL_FAILURE(connect(*port.cp));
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
    ASSERT_NO_FATAL_FAILURE(connect(cp));
    // Hold the child still so the next thing it does is the write, not a read.
    ASSERT_GT(cp.childPid(), 0);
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
    ASSERT_NO_FATAL_FAILURE(connect(cp));
    ASSERT_GT(cp.childPid(), 0);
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
    cp.setOpenPaced(false); // the window itself is what is checked
    ASSERT_TRUE(cp.waitUntilReady(boardsim::kPatienceMs));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(cp.openSerialPort(QStringLiteral("/nonexistent/ttyQMX")));
    EXPECT_GE(timer.elapsed(), 1000);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(SerialLink, CloseReallyClosesAndReportsIt)
{
    StdoutToFile out;
    CommPort port;
    out.restore();
    Counter closed(*port.cp, &CommProcess::port_closed);
    ASSERT_NO_FATAL_FAILURE(connect(*port.cp));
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
    cp.setOpenPaced(false); // the stopped child must miss the real window
    out.restore();
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(cp.waitUntilReady(boardsim::kPatienceMs));
    // A child too slow to answer within the second: the open counts as failed...
    ASSERT_GT(cp.childPid(), 0);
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

TEST_F(SerialLink, APacedOpenWaitsForAChildStarvedPastTheWindow)
{
    CommProcess cp;
    cp.setOpenPaced(true);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(cp.waitUntilReady(boardsim::kPatienceMs));
    ASSERT_GT(cp.childPid(), 0);
    // Held past the real window, as a loaded machine may hold it.
    ASSERT_EQ(::kill(pid_t(cp.childPid()), SIGSTOP), 0);
    std::thread resume([pid = pid_t(cp.childPid())] {
        std::this_thread::sleep_for(std::chrono::milliseconds(CommProcess::kOpenWindowMs + 500));
        ::kill(pid, SIGCONT);
    });
    EXPECT_TRUE(cp.openSerialPort(sim.link()));
    resume.join();
    EXPECT_FALSE(cp.openSerialPort(QStringLiteral("/nonexistent/ttyQMX")));
}

TEST(CommPortLink, CommErrorReportsErrorOnceWhileConnected)
{
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    CommPort port;
    QSignalSpy states(&port, &CommPort::connect_state);
    port.serialConnectState = true;
    // A late error about an earlier open leaves the port a search opened since alone.
    emit port.cp->comm_error(port.cp->openTag() - 1);
    QCoreApplication::sendPostedEvents(&port);
    EXPECT_TRUE(port.serialConnectState);
    EXPECT_EQ(states.count(), 0);
    emit port.cp->comm_error(port.cp->openTag());
    ASSERT_TRUE(waitUntil([&] { return states.count() == 1; }));
    EXPECT_EQ(states[0][0].value<CommResult>(), CommResult::ERROR);
    EXPECT_FALSE(port.serialConnectState);
    emit port.cp->comm_error(port.cp->openTag());
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(states.count(), 1);
}

TEST(CommPortLink, FrameTooLongForItsLengthIsRefusedNotWrapped)
{
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    StdoutToFile out;
    CommPort port;
    out.restore();
    const QByteArray longest(65535 - 4, 'a');  // type byte + payload: a frame of exactly 65,535 bytes
    port._transmit(QByteArray(65535 - 3, 'b')); // one byte more: its length would wrap to 0
    port._transmit(longest);
    ASSERT_TRUE(waitUntil([&] { return out.contents().contains("FAILED TO TRANSMIT01ffff61"); }));
    EXPECT_FALSE(out.contents().contains("FAILED TO TRANSMIT010000"));
    EXPECT_EQ(out.contents().count("FAILED TO TRANSMIT"), 1);
}
