// The program as run.sh builds it (no test seams), against the board simulator: a
// termination signal sent as the system or a terminal sends it, to the program and its
// children together, while the board runs, stops the machine before the link closes.
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// Start-up shows the splash for several seconds.
constexpr int kStartMs = 120000;

constexpr int kStatusRequest = 176;
constexpr int kFeedHold = 4;
constexpr int kSpindleOff = 115;

// Frames of `type` logged after entry `from` of the simulator's log.
qsizetype framesAfter(const BoardSimProcess &sim, qsizetype from, int type)
{
    const QList<QJsonObject> frames = sim.loggedFrames();
    qsizetype n = 0;
    for (qsizetype i = from; i < frames.size(); ++i)
        if (frames[i].value("type").toInt(-1) == type)
            ++n;
    return n;
}

TEST(ProductBuildSignals, ATerminationSignalToTheProgramAndItsChildrenStopsARunningMachine)
{
    BoardSimProcess sim;
    ASSERT_TRUE(sim.start({QStringLiteral("--homed")}));
    ProgramProcess program;
    ASSERT_TRUE(program.startProduct({ProgramProcess::boardPort(sim.link())}));
    // Connected: the program polls the board's status.
    ASSERT_TRUE(sim.waitForFrames(kStatusRequest, 1, kStartMs)) << program.errors().toStdString();

    // The board runs from now on.
    ASSERT_TRUE(sim.control("state 2\npin-state 2"));
    const qsizetype busyFrom = sim.loggedFrames().size();
    // Every request after it is answered CYCLE. One request is outstanding at a time, and
    // the next goes out as an answer is taken up: once the third is here, the program has
    // read the first answer whole.
    ASSERT_TRUE(waitUntil([&] { return framesAfter(sim, busyFrom, kStatusRequest) >= 3; }));
    const qint64 serialChild = program.serialChildPid();
    ASSERT_GT(serialChild, 0);

    program.signalGroup(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return framesAfter(sim, busyFrom, kFeedHold) >= 1; })) << "feed hold";
    EXPECT_TRUE(waitUntil([&] { return framesAfter(sim, busyFrom, kSpindleOff) >= 1; })) << "spindle off";
    ASSERT_TRUE(program.waitForFinished(boardsim::kPatienceMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !qmxprogram::processAlive(serialChild); })) << "serial child left behind";
}

} // namespace
