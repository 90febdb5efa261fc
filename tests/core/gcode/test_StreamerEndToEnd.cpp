// Programs streamed through the real streamer process and serial link to qmx-board-sim.
#include "StreamRig.h"

#include <QElapsedTimer>

using boardsim::waitUntil;
using namespace streamtest;

namespace {
QByteArray straightMoves(int moves)
{
    QByteArray text = "G21 G90\nG1 F1500\n";
    for (int i = 0; i < moves; ++i)
        text += "G1 X" + QByteArray::number(i % 500) + " Y" + QByteArray::number(i % 300) + "\n";
    text += "M30\n";
    return text;
}
} // namespace

// The flow of a whole program; volume (100,000 lines and more) is qmx-bench-stream's.
TEST_F(StreamRig, ThousandsOfLinesAreAcceptedOnceAndInOrder)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(2997)), QStringLiteral("gcode")), QString());
    const QByteArrayList prepared = preparedLines(QStringLiteral("gcode"));
    ASSERT_EQ(prepared.size(), 3000);

    constexpr int kPlanner = 400;
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", QString::number(kPlanner), "--drain-ms", "0.5"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return polling->buffersEnabled.load(); }));
    ASSERT_TRUE(waitUntil([&] { return progEnds == 1; })) << "accepted " << acceptedLines().size();

    const QByteArrayList accepted = acceptedLines();
    EXPECT_EQ(accepted.size(), prepared.size());
    EXPECT_TRUE(accepted == prepared) << "the board's lines differ from the prepared lines";
    EXPECT_FALSE(polling->buffersEnabled.load()); // program end switched it off
    EXPECT_TRUE(waitUntil([&] { return lastSent == 2999; }));

    // One cycle start while pre-buffering: at the first refusal, with the planner full.
    const QList<QJsonObject> events = simEvents();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().value("event").toString(), "cycle_start");
    EXPECT_EQ(events.first().value("accepted").toInt(), kPlanner);
    EXPECT_EQ(events.first().value("from").toInt(), 1); // IDLE
    int startsBeforeStarving = 0;
    int starved = 0;
    for (const QJsonObject &e : events) {
        if (e.value("event") == "starved")
            ++starved;
        else if (e.value("event") == "cycle_start" && starved == 0)
            ++startsBeforeStarving;
    }
    EXPECT_EQ(startsBeforeStarving, 1);
    EXPECT_EQ(events.last().value("event").toString(), "program_end");
    RecordProperty("starved", starved);
}

TEST_F(StreamRig, UnpluggedBoardStopsTheStreamAndReportsTheError)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(5000)), QStringLiteral("gcode")), QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "32", "--drain-ms", "1"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    const qint64 pid = sender->processId();
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return acceptedLines().size() > 300; }));
    ASSERT_TRUE(polling->buffersEnabled.load());

    sim.unplug();
    ASSERT_TRUE(waitUntil([&] { return linkErrors == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !polling->buffersEnabled.load(); }));
    // The streamer left its wait for an answer that can never come.
    ASSERT_TRUE(waitUntil([&] { return logged("Streamer: aborted at prepared line"); }));
    EXPECT_LT(acceptedLines().size(), 5003);
    EXPECT_TRUE(processAlive(pid));

    senders.clear();
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(StreamRig, MacroRunLeavesNoProcessBehind)
{
    ASSERT_EQ(analyse(writeProgram("G0 X1\nG0 X2\nG0 X3\nM30\n"), QStringLiteral("macro")), QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "16", "--drain-ms", "2"}));
    makeSender(QStringLiteral("gcode")); // the job's sender lives on
    const int before = childProcessCount();
    qint64 pid = 0;
    {
        GcodeSender macro(nullptr, comm.get(), polling.get(), QStringLiteral("macro"));
        QObject::connect(bus.get(), &HardwareEvents::prog_end, &macro, &GcodeSender::prog_end);
        pid = macro.processId();
        ASSERT_TRUE(processAlive(pid));
        EXPECT_EQ(childProcessCount(), before + 1);
        macro.reloadGcodeData();
        macro.start_streaming(1);
        ASSERT_TRUE(waitUntil([&] { return progEnds == 1; }));
        EXPECT_TRUE(macro.statusThreadRunning());
    }
    EXPECT_EQ(childProcessCount(), before);
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(acceptedLines(), (QByteArrayList{"N1G0X1", "N2G0X2", "N3G0X3", "N4M30"}));
    EXPECT_EQ(framesOfType(6), 1); // one cycle start, at the end of the short program
}

// The machine-state rules, with the bus driven by hand (no status polling).
TEST_F(StreamRig, StarvedResumesOnlyAFinishedStreamAndNeverDuringAMacro)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(40)), QStringLiteral("gcode")), QString());
    // The board runs slower than lines arrive, so it never starves unseen.
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "8", "--drain-ms", "20"}));
    statusTimer->stop();
    bool macroRunning = false;
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->setStarvedGate([&] { return macroRunning; });
    auto cycleStarts = [&] { return framesOfType(6); };

    // Finished stream: the program has ended, the board reports STARVED again.
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return lastSent == 42; }, 300000)) << lastSent;
    ASSERT_TRUE(waitUntil([&] { return cycleStarts() >= 1; }));
    const int afterRun = cycleStarts();

    macroRunning = true;
    emit bus->mach_state(MachState::STARVED);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(cycleStarts(), afterRun) << "the job's sender resumed during a macro";

    macroRunning = false;
    emit bus->mach_state(MachState::IDLE);
    emit bus->mach_state(MachState::STARVED);
    ASSERT_TRUE(waitUntil([&] { return cycleStarts() == afterRun + 1; }));

    // A board that stays STARVED after that last cycle start gets no more of them.
    emit bus->mach_state(MachState::STARVED);
    emit bus->mach_state(MachState::STARVED);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(cycleStarts(), afterRun + 1);

    // Aborted stream: nothing is resumed.
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return polling->buffersEnabled.load(); }));
    sender->stop_streaming();
    ASSERT_TRUE(waitUntil([&] { return framesOfType(5) == 1; })); // the cycle stop
    EXPECT_FALSE(polling->buffersEnabled.load());
    waitUntil([] { return false; }, 300);
    const int afterAbort = cycleStarts();
    const int linesAfterAbort = framesOfType(0x41);
    emit bus->mach_state(MachState::IDLE);
    emit bus->mach_state(MachState::STARVED);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(cycleStarts(), afterAbort);
    EXPECT_EQ(framesOfType(0x41), linesAfterAbort);
}
