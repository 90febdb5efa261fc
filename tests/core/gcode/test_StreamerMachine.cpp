// The streamer process's state machine against fake queues and an in-memory program.
#include "StreamerFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace streamrules;

// --- reading prepared lines ---

TEST(StreamLineRules, ToolChangeIsAnMWordValuedSix)
{
    const struct {
        const char *line;
        bool toolChange;
    } cases[] = {
        {"N120M6T2", true},
        {"N7M06T3", true},
        {"N7T3M6", true},
        {"n7 m6 t3", true},
        {"N5M64P1", false},          // another M word starting with 6
        {"N9G1X6061(ALUM6061)", false},
        {"N9(M6)G1X1", false},       // only inside a comment
        {"N9G1X1;M6", false},        // after the ";" comment
        {"N9M3S6000", false},
        {"N9G1X1M16", false},
        {"(M6)", false},
        {";M6", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isToolChange(c.line), c.toolChange) << c.line;
}

TEST(StreamLineRules, FeedWordIsTheFirstFNumberOutsideComments)
{
    const struct {
        const char *line;
        const char *feed;
    } cases[] = {
        {"N1G1X1F1500", "F1500"},
        {"N1G1X1F.5", "F.5"},
        {"N1G1X1f 12.25Y2", "F12.25"},
        {"N1G1X1F1500.", "F1500"},
        {"N1G1(F999)X1F20", "F20"},
        {"N1G1X1;F999", ""},
        {"N1G1FX1F30", "F30"},       // an F without a number is passed over
        {"N1G1X1", ""},
        {"N1G1X1F-5", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feedWord(c.line), QByteArray(c.feed)) << c.line;
}

TEST(StreamLineRules, CoordinateChangesAreTheGWordsThatMoveTheBoardsOffsets)
{
    const struct {
        const char *line;
        bool changes;
    } cases[] = {
        {"N3G55", true},
        {"N3G0G59X1", true},
        {"N3G59.1", true},
        {"N4G92Z5", true},
        {"N4G92.1", true},
        {"N5G10L20P1Z0", true},
        {"N5G10L2P2X-200", true},
        {"N6G20", true},
        {"N6G21G90", true},
        {"N7G43H1", true},
        {"N7G49", true},
        {"N8G054", true},
        {"N9G1X92Y55", false},       // numbers of other words
        {"N10G1X1", false},
        {"N11G90G17", false},
        {"N12G540", false},
        {"N13G5", false},
        {"N14(G92)G1X1", false},     // only inside a comment
        {"N14[G55]G1X1", false},
        {"N15G1X1;G92", false},      // after the ";" comment
        {"N15M0;(M0_MSG:G55 next)", false},
        {"N16(G1X1G55", true},       // an opener without its closer is code
        {"N17G", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(changesCoordinates(c.line), c.changes) << c.line;
}

TEST(StreamLineRules, LineNumberAndFrame)
{
    EXPECT_EQ(lineNumberWord("N120M6T2"), "N120");
    EXPECT_EQ(lineNumberWord("G1X1"), "");
    // 0x01, length L + 5 little-endian, 0x41, the text, 0xFF.
    EXPECT_EQ(programLineFrame("N1G0X0").toHex(), "010b0041" + QByteArray("N1G0X0").toHex() + "ff");
    EXPECT_TRUE(programLineFrame(QByteArray(70000, 'X')).isEmpty());
}

// --- pre-buffering and flow control ---

TEST(StreamerMachine, PreBuffersAndAsksForOneCycleStartAtTheFirstRefusal)
{
    StreamerRig rig;
    rig.link.capacity = 3;
    rig.link.freeAfterRefusals = 2;
    rig.loadAndStart(numberedProgram(12));
    rig.runToIdle();

    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "cycle_start"}));
    // Right after the first refusal (of line 4), before the line went out again.
    EXPECT_EQ(rig.channel.framesAt("cycle_start"), 4);
    EXPECT_EQ(rig.link.sentTexts()[4], "N4G1X4");
    // Every line accepted exactly once, in order.
    EXPECT_EQ(rig.link.accepted, rig.program);
    EXPECT_TRUE(rig.machine.finished());
    EXPECT_EQ(rig.channel.progress().last(), "11"); // index of the last line sent
}

TEST(StreamerMachine, RefusalResendsTheIdenticalFrame)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(3));
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.state() == SenderStates::WAIT; }));
    rig.link.pushAck("NACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
    rig.link.pushAck("NACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
    rig.link.pushAck("ACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 4; }));
    EXPECT_EQ(rig.link.frames[0], programLineFrame("N1G1X1"));
    EXPECT_EQ(rig.link.frames[1], rig.link.frames[0]);
    EXPECT_EQ(rig.link.frames[2], rig.link.frames[0]);
    EXPECT_EQ(rig.link.frames[3], programLineFrame("N2G1X2"));
    EXPECT_EQ(rig.channel.count("cycle_start"), 1);
}

// A refused line rests until the board reports room, or its back-off (doubled for each
// refusal in a row) runs out, so a full planner is not hammered with the same line.
TEST(StreamerMachine, RefusedLineRestsUntilTheBoardReportsRoom)
{
    struct Case {
        const char *name;
        int refusals;         // in a row before the wake
        QByteArray command;   // from the GUI side, if any
        qint64 advanceMs;     // the clock moves on by this much
        bool resent;
    };
    const qint64 first = StreamerMachine::kFirstBackoffMs;
    const Case cases[] = {
        {"buffer still full", 1, "room 16 16", 0, false},
        {"room reported", 1, "room 15 16", 0, true},
        {"back-off not over", 1, {}, first - 1, false},
        {"back-off over", 1, {}, first, true},
        {"second back-off is longer", 2, {}, first, false},
        {"second back-off over", 2, {}, 2 * first, true},
    };
    for (const Case &c : cases) {
        StreamerRig rig;
        rig.link.autoAnswer = false;
        rig.channel.answerProbes = false;
        rig.loadAndStart(numberedProgram(3));
        for (int i = 0; i < c.refusals; ++i) {
            ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == i + 1; })) << c.name;
            rig.link.pushAck("NACK");
            ASSERT_TRUE(rig.runUntil([&] { return rig.machine.waitingForRoom() && rig.machine.refusals() == i + 1; }));
            if (i + 1 < c.refusals)
                rig.clock.advance(first << i);
        }
        // The first refusal started the cycle: its question about room waits behind the start.
        const qint64 probeDelay = StreamerMachine::kProbeAfterStartMs;
        rig.clock.advance(probeDelay);
        rig.machine.step(0);
        EXPECT_EQ(rig.channel.count("probe"), c.refusals) << c.name;
        if (!c.command.isEmpty())
            rig.command(c.command);
        rig.clock.advance(std::max<qint64>(0, c.advanceMs - probeDelay));
        for (int i = 0; i < 50; ++i)
            rig.machine.step(0);
        EXPECT_EQ(rig.link.frames.size(), c.refusals + (c.resent ? 1 : 0)) << c.name;
        EXPECT_EQ(rig.channel.count("cycle_start"), 1) << c.name; // the first refusal's
    }
}

// STARVED means the planner ran dry: the resting line goes at once, and no cycle start is
// asked for an empty planner; the next refusal (now pre-buffering) asks for it.
TEST(StreamerMachine, StarvedWhileALineRestsSendsItAtOnce)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.channel.answerProbes = false;
    rig.loadAndStart(numberedProgram(3));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.link.pushAck("NACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.waitingForRoom(); }));
    ASSERT_EQ(rig.channel.count("cycle_start"), 1);
    rig.command("rebuffer"); // the clock stands: no back-off runs out
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
    EXPECT_EQ(rig.link.frames[1], rig.link.frames[0]);
    EXPECT_EQ(rig.channel.count("cycle_start"), 1);
    rig.link.pushAck("NACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.refusals() == 2; }));
    EXPECT_EQ(rig.channel.count("cycle_start"), 2);
}

// A refusal while the board runs (not pre-buffering) and then STARVED: the board holds a
// full planner it does not run, so it is started at once and the line waits for room.
TEST(StreamerMachine, StarvedWhileALineRestsUnstartedStartsTheCycleAtOnce)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.channel.answerProbes = false;
    rig.loadAndStart(numberedProgram(4));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.link.pushAck("NACK"); // the first refusal starts the cycle
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.waitingForRoom(); }));
    rig.command("room 0 16");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
    rig.link.pushAck("ACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
    rig.link.pushAck("NACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.refusals() == 2 && rig.machine.waitingForRoom(); }));
    ASSERT_EQ(rig.channel.count("cycle_start"), 1);
    rig.command("rebuffer");
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 2; }));
    for (int i = 0; i < 50; ++i)
        rig.machine.step(0);
    EXPECT_EQ(rig.link.frames.size(), 3); // the line still rests, for the room that start makes
    rig.command("room 0 16");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 4; }));
    EXPECT_EQ(rig.link.frames[3], rig.link.frames[2]);
}

// Once the board has told its planner's size, a planner refilled with that many lines
// since it ran dry starts its cycle without a refusal, and the next line waits for room.
// A program of five lines into a planner the board reported as empty and two lines large;
// its first two lines are accepted by hand, with no cycle start before them.
static void fillATwoLinePlanner(StreamerRig &rig)
{
    rig.link.autoAnswer = false;
    rig.channel.answerProbes = false;
    rig.command("room 0 2");
    rig.loadAndStart(numberedProgram(5));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == i + 1; }));
        EXPECT_EQ(rig.channel.count("cycle_start"), 0);
        rig.link.pushAck("ACK");
    }
}

TEST(StreamerMachine, PlannerOfKnownSizeStartsItsCycleWhenFullWithoutARefusal)
{
    StreamerRig rig;
    ASSERT_NO_FATAL_FAILURE(fillATwoLinePlanner(rig));
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 1; }));
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("probe") == 1; }));
    EXPECT_EQ(rig.link.frames.size(), 2); // the third line waits for room
    rig.command("room 1 2");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
    rig.link.pushAck("ACK");
    // The board ran one line and took one: full again, the fourth line waits for room.
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("probe") == 2; }));
    rig.command("room 0 2"); // it ran dry meanwhile
    rig.command("rebuffer");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 4; }));
    EXPECT_EQ(rig.channel.count("cycle_start"), 1);
    rig.link.pushAck("ACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 5; }));
    rig.link.pushAck("ACK");
    rig.runToIdle();
    // Lines 4 and 5 refilled the dry planner: the end of the lines asks for the cycle.
    EXPECT_EQ(rig.channel.count("cycle_start"), 2);
    EXPECT_EQ(rig.machine.refusals(), 0);
    EXPECT_EQ(rig.link.frames.size(), 5);
    // The start on the full planner says a probe follows it (its buffer request fences
    // the start on the GUI side); the one at the end of the lines has none behind it.
    QByteArrayList starts;
    for (const QByteArray &r : rig.channel.reports)
        if (r.startsWith("cycle_start"))
            starts.append(r);
    EXPECT_EQ(starts, (QByteArrayList{"cycle_start probe", "cycle_start"}));
}

// The probe behind a start on a full planner goes even when room is reported before it is
// due: the GUI side counts the reports made after that start from its buffer request.
TEST(StreamerMachine, TheProbeBehindAStartGoesEvenWhenRoomComesFirst)
{
    StreamerRig rig;
    ASSERT_NO_FATAL_FAILURE(fillATwoLinePlanner(rig));
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.reports.contains("cycle_start probe"); }));
    for (int i = 0; i < 10; ++i)
        rig.machine.step(0);
    EXPECT_EQ(rig.channel.count("probe"), 0);
    rig.command("room 0 2"); // an answer to a request made before the start
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
    EXPECT_EQ(rig.channel.count("probe"), 1);
    const qsizetype probe = rig.channel.reports.indexOf("probe");
    ASSERT_GE(probe, 0);
    EXPECT_GT(probe, rig.channel.reports.indexOf("cycle_start probe"));
    EXPECT_EQ(rig.channel.framesAtReport[probe], 2); // asked before the line went
}

// A planner the streamer knows to be full (its size and level reported, the lines accepted
// since counted) gets no line to refuse: the line waits for the board's report of room. The
// question about room goes only once a cycle start has had time to run the board; a board
// that still says it is full is asked again after the back-off, and one that holds a full
// planner without running it (STARVED) is started.
TEST(StreamerMachine, PlannerKnownToBeFullGetsNoLineToRefuse)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.channel.answerProbes = false;
    rig.command("room 0 2");
    rig.loadAndStart(numberedProgram(8));
    const auto settle = [&] {
        for (int i = 0; i < 50; ++i)
            rig.machine.step(0);
    };
    const auto accept = [&](qsizetype frames) {
        EXPECT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == frames; })) << frames;
        rig.link.pushAck("ACK");
    };
    accept(1);
    accept(2);
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 1; }));
    settle();
    EXPECT_EQ(rig.channel.count("probe"), 0); // asked now, the board would answer before it ran
    rig.clock.advance(StreamerMachine::kProbeAfterStartMs);
    settle();
    EXPECT_EQ(rig.channel.count("probe"), 1);

    rig.command("room 2 2"); // still full
    rig.clock.advance(StreamerMachine::kFirstBackoffMs);
    settle();
    EXPECT_EQ(rig.link.frames.size(), 2);
    EXPECT_EQ(rig.channel.count("probe"), 2); // asked again rather than refused
    rig.command("room 0 2");
    accept(3);
    accept(4); // full again, counted: the board runs, so no cycle start, only a question
    settle();
    EXPECT_EQ(rig.link.frames.size(), 4);
    EXPECT_EQ(rig.channel.count("probe"), 3);
    EXPECT_EQ(rig.channel.count("cycle_start"), 1);

    rig.command("room 2 2");
    rig.command("rebuffer"); // STARVED with a full planner: it holds its lines unstarted
    settle();
    EXPECT_EQ(rig.channel.count("cycle_start"), 2);
    EXPECT_EQ(rig.link.frames.size(), 4);
    rig.clock.advance(StreamerMachine::kProbeAfterStartMs);
    settle();
    EXPECT_EQ(rig.channel.count("probe"), 4);
    rig.command("room 0 2");
    rig.link.autoAnswer = true;
    rig.channel.answerProbes = true;
    rig.channel.probeAnswer = "room 0 2";
    rig.runToIdle();
    EXPECT_EQ(rig.machine.refusals(), 0);
    EXPECT_EQ(rig.link.sentTexts(), rig.program); // each line once, in order
}

// A board found dry mid-job stands still while its planner refills: a slow refill starts
// its cycle on the lines it has once the refill has taken its time, with or without an
// answer coming in, and never for the last line (its own cycle start follows it).
TEST(StreamerMachine, SlowRefillOfADryBoardStartsItsCycleInTime)
{
    for (const bool answered : {true, false}) {
        StreamerRig rig;
        rig.link.autoAnswer = false;
        rig.channel.answerProbes = false;
        rig.command("room 0 64");
        rig.loadAndStart(numberedProgram(10));
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
        rig.link.pushAck("NACK"); // the start's first refusal starts the board
        ASSERT_TRUE(rig.runUntil([&] { return rig.machine.waitingForRoom(); }));
        ASSERT_EQ(rig.channel.count("cycle_start"), 1);
        rig.command("rebuffer"); // it ran dry: the resting line goes at once
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
        rig.link.pushAck("ACK");
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
        for (int i = 0; i < 50; ++i)
            rig.machine.step(0);
        EXPECT_EQ(rig.channel.count("cycle_start"), 1) << answered; // within its time it refills
        rig.clock.advance(StreamerMachine::kRefillMs);
        if (answered)
            rig.link.pushAck("ACK");
        ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 2; })) << answered;
        // The board runs: the rest go without another cycle start until it runs dry again.
        rig.link.autoAnswer = true;
        if (!answered)
            rig.link.pushAck("ACK");
        rig.runToIdle();
        EXPECT_EQ(rig.channel.count("cycle_start"), 2) << answered;
        EXPECT_EQ(rig.link.frames.size(), 11) << answered; // ten lines, the first one twice
    }
}

TEST(StreamerMachine, ProgramEndedByTheBoardEndsTheStreamForGood)
{
    StreamerRig rig;
    rig.link.capacity = 100;
    rig.loadAndStart(numberedProgram(5));
    rig.runToIdle();
    ASSERT_TRUE(rig.machine.finished());
    rig.command("end");
    rig.command("rebuffer");
    rig.runToIdle();
    EXPECT_FALSE(rig.machine.finished());
    EXPECT_EQ(rig.channel.count("cycle_start"), 1);
    EXPECT_EQ(rig.channel.count("cycle_start final"), 0);
}

TEST(StreamerMachine, ShortProgramGetsItsCycleStartAfterTheLastAcceptance)
{
    StreamerRig rig;
    rig.loadAndStart(numberedProgram(5));
    rig.link.autoAnswer = false;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == i + 1; }));
        EXPECT_EQ(rig.channel.count("cycle_start"), 0) << "line " << i;
        rig.link.pushAck("ACK");
    }
    rig.runToIdle();
    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "cycle_start"}));
    EXPECT_EQ(rig.link.frames.size(), 5);
}

TEST(StreamerMachine, StarvedWhileSendingAsksAgainAtTheNextRefusal)
{
    StreamerRig rig;
    rig.link.capacity = 2;
    rig.link.freeAfterRefusals = 1;
    rig.loadAndStart(numberedProgram(20));
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 1; }));
    rig.command("rebuffer");
    ASSERT_TRUE(rig.runUntil([&] { return rig.channel.count("cycle_start") == 2; }));
    rig.runToIdle();
    EXPECT_EQ(rig.channel.count("cycle_start"), 2);
    EXPECT_EQ(rig.link.accepted, rig.program);

    // Everything sent: a starved board only needs its cycle start, marked as the last one.
    const qsizetype sent = rig.link.frames.size();
    rig.command("rebuffer");
    rig.runToIdle();
    EXPECT_EQ(rig.channel.count("cycle_start"), 2);
    EXPECT_EQ(rig.channel.count("cycle_start final"), 1);
    EXPECT_EQ(rig.link.frames.size(), sent);
}

TEST(StreamerMachine, ProgressIsReportedAtMostEveryTenthOfASecond)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(50));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == i + 1; }));
        if (i == 20 || i == 40)
            rig.clock.advance(101);
        rig.machine.step(0); // a pass in WAIT
        rig.link.pushAck("ACK");
    }
    rig.runToIdle();
    // The skip report at the start, one per 0.1 s, and the last line at the end.
    EXPECT_EQ(rig.channel.progress(), (QByteArrayList{"0", "20", "40", "49"}));
}

// --- tool changes ---

TEST(StreamerMachine, AcceptedToolChangeStartsTheCycleAndIsFollowedByTheFeed)
{
    StreamerRig rig;
    rig.loadAndStart({"N5G1X1F800", "N6G1X2", "N7M6T3", "N8G1X3"});
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(),
              (QByteArrayList{"N5G1X1F800", "N6G1X2", "N7M6T3", "N7F800", "N8G1X3"}));
    // Right after the tool change was accepted, and never again at the end.
    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "cycle_start"}));
    EXPECT_EQ(rig.channel.framesAt("cycle_start"), 3);
}

TEST(StreamerMachine, FeedLineIsRetriedAndNotSentForOtherMWords)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart({"N1G1X1F.5", "N2M64P1", "N3M6T1(ALUM 6061)", "N4G1X2"});
    const char *answers[] = {"ACK", "ACK", "ACK", "NACK", "ACK", "ACK"};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == i + 1; }));
        rig.link.pushAck(answers[i]);
    }
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(), (QByteArrayList{"N1G1X1F.5", "N2M64P1", "N3M6T1(ALUM 6061)", "N3F.5",
                                                    "N3F.5", "N4G1X2"}));
}

TEST(StreamerMachine, NoFeedLineWithoutAFeedOfThisStart)
{
    StreamerRig rig;
    rig.loadAndStart({"N1G1X1F900", "N2G0X0"});
    rig.runToIdle();
    ASSERT_EQ(rig.machine.savedFeed(), "F900");

    // Another program: its tool change must not carry the earlier program's feed.
    rig.link.frames.clear();
    rig.loadAndStart({"N1G0X0", "N2M6T2", "N3G0X1"});
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(), (QByteArrayList{"N1G0X0", "N2M6T2", "N3G0X1"}));
}

// --- start at a line ---

TEST(StreamerMachine, StartAtLineBeginsAtTheFirstPreparedLineAtOrAfterIt)
{
    const QByteArrayList program = {"N3G0X0", "N5G1X1", "N8G1X2", "N9G1X3", "N12G1X4"};
    const struct {
        const char *command;
        const char *first;
        int skipped;
    } cases[] = {
        {"start_1", "N3G0X0", 0},
        {"start_0", "N3G0X0", 0},
        {"start_-4", "N3G0X0", 0},
        {"start_3", "N3G0X0", 0},
        {"start_4", "N5G1X1", 1},
        {"start_9", "N9G1X3", 3},   // never the line before it
        {"start_10", "N12G1X4", 4}, // line 10 is no prepared line: the next one
        {"start_12", "N12G1X4", 4},
    };
    for (const auto &c : cases) {
        StreamerRig rig;
        rig.loadAndStart(program, c.command);
        rig.runToIdle();
        ASSERT_FALSE(rig.link.frames.isEmpty()) << c.command;
        EXPECT_EQ(rig.link.sentTexts().first(), c.first) << c.command;
        EXPECT_EQ(rig.channel.progress().first(), QByteArray::number(c.skipped)) << c.command;
        EXPECT_EQ(rig.link.accepted, program.mid(c.skipped)) << c.command;
    }
}

TEST(StreamerMachine, StartAtLineTakesTheFeedFromTheSkippedLines)
{
    StreamerRig rig;
    rig.loadAndStart({"N1G1X1F300", "N2G1X2F450(F999)", "N3G1X3", "N4M6T2", "N5G1X4"}, "start_4");
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(), (QByteArrayList{"N4M6T2", "N4F450", "N5G1X4"}));
}

TEST(StreamerMachine, StartsThatAreRefusedSendNothingAndSaySo)
{
    const struct {
        const char *name;
        bool valid;
        bool stillCurrent;
        bool reload;
        const char *command;
    } cases[] = {
        {"no reload", true, true, false, "start_1"},
        {"analysis not valid", false, true, true, "start_1"},
        {"files changed after reload", true, false, true, "start_1"},
        {"beyond the program", true, true, true, "start_4"},
        {"not a number", true, true, true, "start_x"},
    };
    for (const auto &c : cases) {
        StreamerRig rig;
        rig.program = numberedProgram(3);
        rig.valid = c.valid;
        if (c.reload)
            rig.command("reload");
        rig.stillCurrent = c.stillCurrent;
        rig.command(c.command);
        rig.runToIdle();
        EXPECT_TRUE(rig.link.frames.isEmpty()) << c.name;
        // Told back, with the reason: the program that asked holds the machine until it hears.
        const QByteArrayList events = rig.channel.events();
        ASSERT_EQ(events.size(), 1) << c.name;
        EXPECT_TRUE(events[0].startsWith("start_refused ") && events[0].size() > 20) << c.name << ": " << events[0].toStdString();
    }
}

TEST(StreamerMachine, StartWhileStreamingIsDiscarded)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(4));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.command("start_3");
    rig.machine.step(0);
    rig.link.autoAnswer = true;
    rig.link.pushAck("ACK");
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(), numberedProgram(4));
    EXPECT_EQ(rig.channel.count("enable_buffers"), 1);
}

// --- abort, reload, link loss ---

TEST(StreamerMachine, AbortMidLineEndsTheStreamAndDrainsTheAcknowledgements)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(6));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.link.pushAck("ACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
    ASSERT_EQ(rig.machine.state(), SenderStates::WAIT);
    rig.command("abort");
    rig.link.pushAck("ACK"); // the answer for the abandoned line, already waiting
    rig.machine.step(0);
    EXPECT_EQ(rig.machine.state(), SenderStates::IDLE);
    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "disable_buffers"}));
    EXPECT_TRUE(rig.link.acks.empty());

    // A STARVED board after the abort resumes nothing.
    rig.command("rebuffer");
    rig.runToIdle();
    EXPECT_EQ(rig.link.frames.size(), 2);
    EXPECT_EQ(rig.channel.count("cycle_start"), 0);
    EXPECT_EQ(rig.channel.count("cycle_start final"), 0);

    // A late answer that arrives after the abort is dropped before the next start's
    // first line, so it is never taken for that line's.
    rig.link.pushAck("ACK");
    rig.command("start_1");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 3; }));
    EXPECT_TRUE(rig.link.acks.empty());
    rig.link.autoAnswer = true;
    rig.link.pushAck("ACK");
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts().mid(2), numberedProgram(6));
}

TEST(StreamerMachine, AbortEndsEvenAFinishedStreamForGood)
{
    StreamerRig rig;
    // Nothing started: the abort only switches the buffer polling off.
    rig.program = numberedProgram(2);
    rig.command("reload");
    rig.command("abort");
    rig.runToIdle();
    EXPECT_EQ(rig.channel.events(), QByteArrayList{"disable_buffers"});

    // Every line sent and the cycle started; then a lost link or an e-stop aborts, and
    // the board reports STARVED afterwards: no cycle start and no line follows.
    rig.channel.reports.clear();
    rig.command("start_1");
    rig.runToIdle();
    ASSERT_TRUE(rig.machine.finished());
    ASSERT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "cycle_start"}));
    rig.command("abort");
    rig.command("rebuffer");
    rig.command("rebuffer");
    rig.runToIdle();
    EXPECT_FALSE(rig.machine.finished());
    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "cycle_start", "disable_buffers"}));
    EXPECT_EQ(rig.link.frames.size(), 2);
}

// The board's answer to a line can be lost (a damaged frame swallows it): the wait ends
// after the time-out, counted only while the board answers at once.
TEST(StreamerMachine, UnansweredLineStopsTheStreamAfterTheTimeoutAndIsNotSentAgain)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.command("ack_clock_run");
    rig.loadAndStart(numberedProgram(5));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.link.pushAck("ACK");
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 2; }));
    ASSERT_EQ(rig.machine.state(), SenderStates::WAIT);

    // A hold (or a tool change) stops the count: the operator may take minutes.
    rig.clock.advance(StreamerMachine::kAckTimeoutMs - 1000);
    rig.machine.step(0);
    rig.command("ack_clock_hold");
    rig.machine.step(0);
    rig.clock.advance(10 * StreamerMachine::kAckTimeoutMs);
    rig.machine.step(0);
    EXPECT_EQ(rig.machine.state(), SenderStates::WAIT);
    EXPECT_EQ(rig.machine.ackWaited(), StreamerMachine::kAckTimeoutMs - 1000);

    rig.command("ack_clock_run");
    rig.machine.step(0);
    rig.clock.advance(999);
    rig.machine.step(0);
    EXPECT_EQ(rig.machine.state(), SenderStates::WAIT);
    rig.clock.advance(1);
    rig.machine.step(0);
    EXPECT_EQ(rig.machine.state(), SenderStates::IDLE);
    EXPECT_EQ(rig.channel.events(),
              (QByteArrayList{"enable_buffers",
                              "ack_timeout The controller did not acknowledge program line 2 within 30 seconds. "
                              "The program was stopped.",
                              "disable_buffers"}));
    EXPECT_TRUE(rig.channel.reports.contains(
        "log Streamer: no acknowledgement of line 2 (prepared line 2 of 5, \"N2G1X2\") within 30 s; stream stopped, "
        "the line is not sent again"));

    // The late answer, a STARVED board: nothing is resent and no cycle starts.
    rig.link.pushAck("ACK");
    rig.command("rebuffer");
    rig.runToIdle();
    EXPECT_EQ(rig.link.frames.size(), 2);
    EXPECT_EQ(rig.channel.count("cycle_start"), 0);
}

TEST(StreamerMachine, EveryFrameSentGetsTheWholeTimeout)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.command("ack_clock_run");
    rig.loadAndStart(numberedProgram(3));
    // Each frame (a refused line sent again too) is answered just inside its time-out.
    for (const char *answer : {"ACK", "NACK", "ACK", "ACK"}) {
        const qsizetype sent = rig.link.frames.size();
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == sent + 1; })) << answer;
        rig.clock.advance(StreamerMachine::kAckTimeoutMs - 1);
        rig.machine.step(0);
        ASSERT_EQ(rig.machine.state(), SenderStates::WAIT);
        rig.link.pushAck(answer);
    }
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts(), (QByteArrayList{"N1G1X1", "N2G1X2", "N2G1X2", "N3G1X3"}));
    EXPECT_EQ(rig.channel.count("disable_buffers"), 0);
}

TEST(StreamerMachine, ReloadWhileRunningAbortsAndLoadsTheNewProgram)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(5));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
    rig.program = {"N1G0Z5", "N2G0X9"};
    rig.command("reload");
    rig.machine.step(0);
    EXPECT_EQ(rig.machine.state(), SenderStates::IDLE);
    EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "disable_buffers"}));
    EXPECT_EQ(rig.machine.lineCount(), 2);
    rig.link.autoAnswer = true;
    rig.command("start_1");
    rig.runToIdle();
    EXPECT_EQ(rig.link.sentTexts().mid(1), (QByteArrayList{"N1G0Z5", "N2G0X9"}));
}

TEST(StreamerMachine, LostLinkOrDamagedLinesStopTheStreamWithoutACycleStart)
{
    {
        StreamerRig rig;
        rig.link.autoAnswer = false;
        rig.loadAndStart(numberedProgram(4));
        ASSERT_TRUE(rig.runUntil([&] { return rig.link.frames.size() == 1; }));
        rig.link.open = false; // the serial link process went away
        rig.machine.step(0);
        EXPECT_EQ(rig.machine.state(), SenderStates::IDLE);
        EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "disable_buffers"}));
    }
    {
        StreamerRig rig;
        rig.failAt = 2;
        rig.loadAndStart(numberedProgram(4));
        rig.runToIdle();
        EXPECT_EQ(rig.link.frames.size(), 2);
        EXPECT_EQ(rig.channel.events(), (QByteArrayList{"enable_buffers", "disable_buffers"}));
        EXPECT_FALSE(rig.machine.finished());
    }
}

TEST(StreamerMachine, EndsWhenTheGuiSideGoesAway)
{
    StreamerRig rig;
    rig.link.autoAnswer = false;
    rig.loadAndStart(numberedProgram(4));
    ASSERT_TRUE(rig.runUntil([&] { return rig.machine.state() == SenderStates::WAIT; }));
    rig.channel.isClosed = true;
    EXPECT_FALSE(rig.machine.step(0));
}

// With the board's planner reports passed in order with the acknowledgements, a cycle start
// goes only once a level and a line reported after every accepted line show the planner
// whole; a planner short of the lines the board accepted and has not run is a dropped job:
// the streamer stops, says which lines the board dropped, and answers the abort with the
// lines it accepted that may not have run.
TEST(StreamerMachine, PlannerCheckStartsOnlyAWholePlannerAndStopsADroppedOne)
{
    const struct {
        const char *name;
        QStringList beforeStart; // the board's answers to the check before the first start
        QStringList afterStart;  // its reports once it runs
        QByteArray outcome;      // "dropped <line before> <first> <last>", or empty
    } cases[] = {
        {"whole planner, nothing run yet", {"LEVEL 4 4", "LINE 0"}, {}, ""},
        {"a line of an earlier run", {"LEVEL 4 4", "LINE 77"}, {}, ""},
        {"more than the stream's lines held", {"LEVEL 6 8", "LINE 0"}, {}, ""},
        {"short before the start", {"LEVEL 1 4", "LINE 0"}, {}, "dropped 0 1 3"},
        {"emptied before the start", {"LEVEL 0 4", "LINE 0"}, {}, "dropped 0 1 4"},
        {"runs on", {"LEVEL 4 4", "LINE 0"}, {"LEVEL 2 4", "LINE 2"}, ""},
        {"ran on between level and line", {"LEVEL 4 4", "LINE 0"}, {"LEVEL 2 4", "ACK", "LINE 3"}, ""},
        {"stopped after line 2, planner emptied", {"LEVEL 4 4", "LINE 0"}, {"LEVEL 0 4", "LINE 2"}, "dropped 2 3 4"},
        {"a line report with no level before it", {"LEVEL 4 4", "LINE 0"}, {"LINE 2", "LINE 2"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamerRig rig(true);
        rig.link.capacity = 4;
        rig.channel.answerProbes = false;
        rig.loadAndStart(numberedProgram(10));
        ASSERT_TRUE(rig.runUntil([&] { return rig.machine.startPending(); }));
        EXPECT_EQ(rig.channel.count("check"), 1);
        // Nothing goes while the start waits for its check, and no start without it.
        const qsizetype sent = rig.link.frames.size();
        for (int i = 0; i < 50; ++i)
            rig.pass();
        EXPECT_EQ(rig.link.frames.size(), sent);
        EXPECT_EQ(rig.channel.count("cycle_start"), 0);
        for (const QString &r : c.beforeStart)
            rig.link.acks.push_back(r);
        ASSERT_TRUE(rig.runUntil([&] { return !rig.machine.startPending(); }));
        for (const QString &r : c.afterStart)
            rig.link.acks.push_back(r);
        for (int i = 0; i < 50; ++i)
            rig.pass();
        const QByteArrayList events = rig.channel.events();
        const auto dropped = std::find_if(events.begin(), events.end(), [](const QByteArray &e) { return e.startsWith("dropped"); });
        if (c.outcome.isEmpty()) {
            EXPECT_EQ(dropped, events.end()) << events.join(',').constData();
            continue;
        }
        ASSERT_NE(dropped, events.end()) << events.join(',').constData();
        EXPECT_EQ(*dropped, c.outcome);
        EXPECT_EQ(rig.machine.state(), SenderStates::IDLE);
        // No start once the drop is known, and the lines the board accepted are named.
        EXPECT_EQ(rig.channel.count("cycle_start"), c.afterStart.isEmpty() ? 0 : 1);
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const QByteArray &e) { return e.startsWith("unrun "); }))
            << events.join(',').constData();
    }
}

// The board runs the line still waiting for its answer with its planner emptied: it ran
// every line before it, and nothing was dropped.
TEST(StreamerMachine, PlannerCheckCountsTheLineInFlightAsTaken)
{
    const struct {
        const char *name;
        QStringList reports;
        bool dropped;
    } cases[] = {
        {"runs the line in flight", {"LEVEL 0 4", "LINE 5"}, false},
        {"stands at the last line it acknowledged", {"LEVEL 0 4", "LINE 4"}, false},
        {"stopped before the end of its planner", {"LEVEL 0 4", "LINE 3"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamerRig rig(true);
        rig.link.capacity = 4;
        rig.channel.answerProbes = false;
        rig.loadAndStart(numberedProgram(10));
        ASSERT_TRUE(rig.runUntil([&] { return rig.machine.startPending(); }));
        rig.link.acks.push_back(QStringLiteral("LEVEL 4 4"));
        rig.link.acks.push_back(QStringLiteral("LINE 0"));
        ASSERT_TRUE(rig.runUntil([&] { return !rig.machine.startPending(); }));
        // The board ran its planner dry and takes line 5, whose answer has not come yet.
        rig.link.autoAnswer = false;
        rig.link.fill = 0;
        rig.command("room 0 4");
        ASSERT_TRUE(rig.runUntil([&] { return rig.machine.state() == SenderStates::WAIT
                                             && rig.link.frames.last().contains("N5G"); }))
            << rig.link.frames.last().constData();
        for (const QString &r : c.reports)
            rig.link.acks.push_back(r);
        for (int i = 0; i < 20; ++i)
            rig.pass();
        const QByteArrayList events = rig.channel.events();
        const bool dropped = std::any_of(events.begin(), events.end(), [](const QByteArray &e) { return e.startsWith("dropped"); });
        EXPECT_EQ(dropped, c.dropped) << events.join(',').constData();
    }
}
