// The whole program against the board simulator, where the board's word comes first after
// a connection: a board that still holds a job when a program starts is ended before any
// setting or offset reaches it, and a board that restarted while the link was lost gets
// the operator's tool offset back instead of giving the program its power-up value.
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <cstring>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// A guard against a hang, not a bound: start-up shows the splash for several seconds, and
// the sanitizer build on a loaded machine is slow at every step.
constexpr int kStartMs = 600000;

constexpr int kIdentity = 1;
constexpr int kAbort = 3;
constexpr int kToolOffset = 82;
constexpr int kSpindleOffset = 119;
constexpr int kSetting = 130;
constexpr int kStatusRequest = 176;
constexpr int kToolOffsetRequest = 209;

int typeOf(const QJsonObject &f)
{
    return f.value("type").toInt(-1);
}

// Entries logged from `from` on, and the first of `type` among them (-1: none).
qsizetype firstOf(const QList<QJsonObject> &frames, qsizetype from, int type)
{
    for (qsizetype i = from; i < frames.size(); ++i)
        if (typeOf(frames[i]) == type)
            return i;
    return -1;
}

qsizetype countOf(const QList<QJsonObject> &frames, qsizetype from, int type)
{
    qsizetype n = 0;
    for (qsizetype i = from; i < frames.size(); ++i)
        n += typeOf(frames[i]) == type ? 1 : 0;
    return n;
}

float toolOffsetOf(const QJsonObject &f)
{
    const QByteArray p = QByteArray::fromHex(f.value("payload").toString().toLatin1());
    float v = 0;
    if (p.size() >= 4)
        std::memcpy(&v, p.constData(), 4);
    return v;
}

class BoardsFirstWord : public ::testing::Test {
protected:
    // The board's reports say `state` from now on, and the program has read one of them:
    // one status request is outstanding at a time and the next goes out as an answer is
    // taken up, so the third one after the change follows a report it read whole.
    void boardReports(ProgramProcess &program, int state)
    {
        ASSERT_TRUE(sim.control("state " + QByteArray::number(state) + "\npin-state " + QByteArray::number(state)));
        const qsizetype from = sim.loggedFrames().size();
        ASSERT_TRUE(waitUntil([&] { return countOf(sim.loggedFrames(), from, kStatusRequest) >= 3; }, kStartMs))
            << program.output().toStdString();
    }
    // Entry index of the latest identity request (the search of the latest connection).
    qsizetype latestIdentity() const
    {
        const QList<QJsonObject> frames = sim.loggedFrames();
        for (qsizetype i = frames.size() - 1; i >= 0; --i)
            if (typeOf(frames[i]) == kIdentity)
                return i;
        return -1;
    }

    BoardSimProcess sim;
};

} // namespace

// A program is killed while the board holds a job; the next program's first word to the
// board is the abort, and its settings and offsets follow only once the board is IDLE.
TEST_F(BoardsFirstWord, AProgramStartedWhileTheBoardHoldsAJobEndsItBeforeItsSync)
{
    ASSERT_TRUE(sim.start({QStringLiteral("--homed"), QStringLiteral("--stream")}));
    {
        ProgramProcess first;
        ASSERT_TRUE(first.start({ProgramProcess::boardPort(sim.link())}));
        ASSERT_TRUE(sim.waitForFrames(kToolOffsetRequest, 1, kStartMs)) << first.output().toStdString();
        // The board runs a job, held; the program dies without a word.
        ASSERT_NO_FATAL_FAILURE(boardReports(first, 3));
        first.kill();
    }
    const qsizetype before = sim.loggedFrames().size();
    ProgramProcess second;
    ASSERT_TRUE(second.start({ProgramProcess::boardPort(sim.link())}));
    ASSERT_TRUE(waitUntil([&] { return firstOf(sim.loggedFrames(), before, kAbort) >= 0; }, kStartMs))
        << second.output().toStdString();
    // Still holding: nothing of the program's own has gone, however long it waits for it.
    ASSERT_TRUE(waitUntil([&] { return countOf(sim.loggedFrames(), firstOf(sim.loggedFrames(), before, kAbort), kStatusRequest) >= 3; }, kStartMs));
    for (int type : {kSetting, kToolOffset, kSpindleOffset})
        EXPECT_EQ(countOf(sim.loggedFrames(), before, type), 0) << type;

    ASSERT_TRUE(sim.control("unpin"));
    const qsizetype idleFrom = sim.loggedFrames().size();
    ASSERT_TRUE(waitUntil([&] { return firstOf(sim.loggedFrames(), idleFrom, kToolOffsetRequest) >= 0; }, kStartMs))
        << second.output().toStdString();
    const QList<QJsonObject> frames = sim.loggedFrames();
    EXPECT_EQ(countOf(frames, idleFrom, kSetting), 39);
    EXPECT_EQ(countOf(frames, idleFrom, kToolOffset), 1);
    EXPECT_EQ(countOf(frames, idleFrom, kSpindleOffset), 1);
    EXPECT_EQ(countOf(frames, before, kAbort), 1) << "ended once";
}

// Stored tool offset -50, the board runs, the link is lost and the board comes back from
// a restart (tool offset 0): the search's connection gives the board -50 again and the
// program keeps it.
TEST_F(BoardsFirstWord, AReconnectToARestartedBoardKeepsTheStoredToolOffset)
{
    ASSERT_TRUE(sim.start({QStringLiteral("--homed"), QStringLiteral("--stream")}));
    ProgramProcess program;
    const QString store = program.home() + QStringLiteral("/XDG_CONFIG_HOME/Korvel");
    ASSERT_TRUE(QDir().mkpath(store));
    QFile state(store + QStringLiteral("/QMX-StateTracker.conf"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("[General]\ntool_offset=-50\n");
    state.close();

    ASSERT_TRUE(program.start({ProgramProcess::boardPort(sim.link())}));
    ASSERT_TRUE(sim.waitForFrames(kToolOffsetRequest, 1, kStartMs)) << program.output().toStdString();
    ASSERT_FALSE(sim.loggedOfType(kToolOffset).isEmpty());
    EXPECT_EQ(toolOffsetOf(sim.loggedOfType(kToolOffset).last()), -50.0f);
    ASSERT_NO_FATAL_FAILURE(boardReports(program, 2));

    ASSERT_TRUE(sim.control("unplug"));
    ASSERT_TRUE(waitUntil([&] { return program.output().contains("TEST page shown: DISCONNECT"); }, kStartMs))
        << program.output().toStdString();
    ASSERT_TRUE(sim.control("unpin\npower-cycle"));
    ASSERT_TRUE(sim.control("plug"));
    const qsizetype plugged = sim.loggedFrames().size();
    program.requestSearch();
    ASSERT_TRUE(waitUntil([&] { return firstOf(sim.loggedFrames(), plugged, kToolOffsetRequest) >= 0; }, kStartMs))
        << program.output().toStdString();
    const QList<QJsonObject> frames = sim.loggedFrames();
    const qsizetype sent = firstOf(frames, plugged, kToolOffset);
    ASSERT_GE(sent, 0) << "the stored tool offset was not sent";
    EXPECT_EQ(toolOffsetOf(frames[sent]), -50.0f);
    EXPECT_EQ(countOf(frames, plugged, kToolOffset), 1);
    EXPECT_LT(sent, firstOf(frames, plugged, kToolOffsetRequest)) << "asked before it was given";

    // The board's answer (-50) is what the program keeps: a later connection sends it again.
    ASSERT_TRUE(sim.control("unplug"));
    ASSERT_TRUE(waitUntil([&] { return program.output().count("TEST page shown: DISCONNECT") >= 2; }, kStartMs));
    ASSERT_TRUE(sim.control("plug"));
    const qsizetype again = sim.loggedFrames().size();
    program.requestSearch();
    ASSERT_TRUE(waitUntil([&] { return firstOf(sim.loggedFrames(), again, kToolOffset) >= 0; }, kStartMs))
        << program.output().toStdString();
    EXPECT_EQ(toolOffsetOf(sim.loggedFrames()[firstOf(sim.loggedFrames(), again, kToolOffset)]), -50.0f);
}
