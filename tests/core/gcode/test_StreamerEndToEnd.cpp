// Programs streamed through the real streamer process and serial link to qmx-board-sim.
#include "StreamRig.h"
#include "core/gcode/StreamerMachine.h"

#include <QElapsedTimer>
#include <functional>

using boardsim::waitUntil;
using namespace streamtest;

namespace {
QByteArray straightMoves(int moves, bool programEnd = true)
{
    QByteArray text = "G21 G90\nG1 F1500\n";
    for (int i = 0; i < moves; ++i)
        text += "G1 X" + QByteArray::number(i % 500) + " Y" + QByteArray::number(i % 300) + "\n";
    if (programEnd)
        text += "M30\n";
    return text;
}

// A status report of the board, as the simulator frames it, saying `state`.
QByteArray statusReportHex(int state)
{
    QByteArray payload(27, '\0');
    payload[0] = char(state);
    payload[1] = 1;
    return (QByteArray::fromHex("011fb0") + payload + QByteArray::fromHex("ff")).toHex();
}

// Frames of `type` the simulator logged after the first entry that `from` matches.
int framesAfter(const QList<QJsonObject> &log, const std::function<bool(const QJsonObject &)> &from, int type)
{
    int n = -1;
    for (const QJsonObject &e : log) {
        if (n < 0 && from(e))
            n = 0;
        else if (n >= 0 && e.contains("type") && e.value("type").toInt() == type)
            ++n;
    }
    return n;
}

bool isControl(const QJsonObject &e, const QString &text)
{
    return e.value("control").toString() == text;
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
    // (The units the board takes from a program's lines are logged too; they are not the
    // flow's.)
    QList<QJsonObject> events = simEvents();
    events.removeIf([](const QJsonObject &e) { return e.value("event") == "units"; });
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
    // The board runs slower than lines arrive: it still holds the last lines once all are sent.
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "8", "--drain-ms", "200"}));
    statusTimer->stop();
    bool macroRunning = false;
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->setStarvedGate([&] { return macroRunning; });
    auto cycleStarts = [&] { return framesOfType(6); };

    // Finished stream, program not yet ended: a STARVED board needs only its cycle start.
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return logged("Streamer: all"); }, 300000)) << lastSent;
    ASSERT_TRUE(waitUntil([&] { return cycleStarts() >= 1; }));
    const int afterRun = cycleStarts();
    emit bus->state_report(MachState::CYCLE);
    emit bus->state_report(MachState::STARVED);
    ASSERT_TRUE(waitUntil([&] { return cycleStarts() == afterRun + 1; }));

    // A board that stays STARVED after that last cycle start gets no more of them, nor
    // while a macro runs.
    emit bus->state_report(MachState::STARVED);
    macroRunning = true;
    emit bus->state_report(MachState::CYCLE);
    emit bus->state_report(MachState::STARVED);
    macroRunning = false;
    // Once the program has ended, nothing starts the cycle again.
    ASSERT_TRUE(waitUntil([&] { return progEnds == 1; }));
    emit bus->state_report(MachState::IDLE);
    emit bus->state_report(MachState::STARVED);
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
    emit bus->state_report(MachState::IDLE);
    emit bus->state_report(MachState::STARVED);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(cycleStarts(), afterAbort);
    EXPECT_EQ(framesOfType(0x41), linesAfterAbort);
}

// Many program ends with the board reporting its state unasked every 5 ms: a late STARVED
// report must never start the cycle of a program that has ended.
TEST_F(StreamRig, NoCycleStartAfterAProgramEnds)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(200)), QStringLiteral("gcode")), QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "16", "--drain-ms", "0.3", "--async-ms", "5"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    int reports = 0;
    QObject::connect(bus.get(), &HardwareEvents::state_report, bus.get(), [&] { ++reports; });
    sender->reloadGcodeData();

    constexpr int kRuns = 8;
    for (int run = 1; run <= kRuns; ++run) {
        comm->cp->transmit(boardsim::markerFrame(quint32(run)));
        ASSERT_TRUE(sim.waitForMarker(quint32(run)));
        sender->start_streaming(1);
        ASSERT_TRUE(waitUntil([&] { return progEnds == run; })) << "run " << run << ": the job did not end";
        // The reports that follow the end are what a late cycle start would answer.
        const int seen = reports;
        ASSERT_TRUE(waitUntil([&] { return reports >= seen + 20; }));
    }

    // Between each program end and the next job's marker, no cycle start went out.
    const QList<QJsonObject> log = sim.loggedFrames();
    int ends = 0;
    bool ended = false;
    for (const QJsonObject &e : log) {
        if (e.value("event") == "program_end") {
            ended = true;
            ++ends;
        } else if (e.contains("type") && e.value("type").toInt() == boardsim::kMarkerType) {
            ended = false;
        } else if (ended && e.contains("type") && e.value("type").toInt() == 6) {
            ADD_FAILURE() << "cycle start after program end " << ends;
        }
    }
    EXPECT_EQ(ends, kRuns);
}

// A report that the board can no longer run the job ends the stream at once: nothing more
// is sent, and the operator is told why.
struct BoardFault {
    const char *name;
    QByteArray control; // what happens to the board
};

class BoardFaultMidJob : public StreamRig, public ::testing::WithParamInterface<BoardFault> {};

TEST_P(BoardFaultMidJob, StopsTheStream)
{
    const BoardFault fault = GetParam();
    // The acknowledgements are held below: on a loaded machine the fault's report may reach
    // the program later than the 3 s the streamer waits for an answer, and the stream would
    // stop for the missing answer instead.
    GcodeSender::setAckTimeoutMs(10 * 60 * 1000);
    ASSERT_EQ(analyse(writeProgram(straightMoves(3000)), QStringLiteral("gcode")), QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "16", "--drain-ms", "1"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return acceptedLines().size() > 100; }));

    // The line in flight waits for its answer while the fault is reported.
    ASSERT_TRUE(sim.control("hold-acks"));
    ASSERT_TRUE(sim.control(fault.control));
    // A board whose planner empties at once (an e-stop, a restart) may be seen to drop the lines
    // it accepted before its state says why: the stream is stopped by that check then.
    ASSERT_TRUE(waitUntil([&] {
        return logged("Streamer: aborted at prepared line") || logged("Streamer: stopped at prepared line");
    })) << fault.name;
    // Behind what the program sent before it knew: whatever follows this was sent after.
    constexpr quint32 kKnown = 4242;
    comm->cp->transmit(boardsim::markerFrame(kKnown));
    ASSERT_TRUE(sim.waitForMarker(kKnown));
    EXPECT_FALSE(sender->streaming());
    EXPECT_FALSE(polling->buffersEnabled.load());
    ASSERT_TRUE(sim.control("release-acks"));
    // Answers and reports go on; none of them sends a line.
    const int statusRequests = framesOfType(176);
    ASSERT_TRUE(sim.waitForFrames(176, statusRequests + 5));
    const auto fromFault = [&](const QJsonObject &e) { return isControl(e, QString::fromLatin1(fault.control)); };
    const auto fromKnown = [&](const QJsonObject &e) { return e.value("type").toInt() == boardsim::kMarkerType; };
    // On a loaded machine a line and a cycle start may be on their way when the board reports.
    EXPECT_LE(framesAfter(sim.loggedFrames(), fromFault, 0x41), 1) << fault.name;
    EXPECT_LE(framesAfter(sim.loggedFrames(), fromFault, 6), 1) << fault.name;
    EXPECT_EQ(framesAfter(sim.loggedFrames(), fromKnown, 0x41), 0) << fault.name;
    EXPECT_EQ(framesAfter(sim.loggedFrames(), fromKnown, 6), 0) << fault.name;
    // An e-stop too: its word outlasts the e-stop itself.
    EXPECT_EQ(boardFaults.size(), 1) << fault.name;
}

INSTANTIATE_TEST_SUITE_P(Reports, BoardFaultMidJob,
                         ::testing::Values(BoardFault{"motor-error report", "motor-error 2"},
                                           BoardFault{"motor-error state", "state 9"},
                                           BoardFault{"spindle error", "state 20"},
                                           BoardFault{"board reset", "reset"},
                                           BoardFault{"e-stop", "state 10"}),
                         [](const auto &info) {
                             QByteArray name = info.param.name;
                             name.replace(' ', '_').replace('-', '_');
                             return std::string(name.constData());
                         });

// The operator's PAUSE holds the job until the operator's START: a STARVED report that
// comes late, and the held board's full planner, start nothing.
TEST_F(StreamRig, PauseIsHeldAcrossStarvedReportsUntilStart)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(300)), QStringLiteral("gcode")), QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "16", "--drain-ms", "10"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return acceptedLines().size() > 40; }));

    sender->hold_streaming();
    ASSERT_TRUE(sim.waitForFrames(4)); // the feed hold
    int fullReports = 0;
    QObject::connect(bus.get(), &HardwareEvents::planner_update, bus.get(), [&](IntPair levelAndSize) {
        if (levelAndSize[0] >= levelAndSize[1])
            ++fullReports;
    });
    const QByteArray late = "raw " + statusReportHex(5);
    ASSERT_TRUE(sim.control(late));
    // The planner fills up in the hold: the board refuses the next line, or the streamer,
    // counting it full, holds the line back. Either way the board reports it full.
    ASSERT_TRUE(waitUntil([&] { return fullReports > 0; }));
    ASSERT_TRUE(sim.control(late)); // and another late one, with the planner full
    EXPECT_TRUE(sender->held());
    const int statusRequests = framesOfType(176);
    ASSERT_TRUE(sim.waitForFrames(176, statusRequests + 5));
    EXPECT_EQ(framesAfter(sim.loggedFrames(), [](const QJsonObject &e) { return e.value("type").toInt() == 4; }, 6), 0)
        << "the program resumed the operator's hold";

    sender->resume_streaming(); // START
    ASSERT_TRUE(waitUntil([&] { return progEnds == 1; }));
    EXPECT_EQ(acceptedLines(), preparedLines(QStringLiteral("gcode")));
}

// A board slower than the link keeps its planner full: a refused line waits for the board's
// report of room (or a back-off) before it goes again, instead of being resent at once
// until it fits, and every line is still accepted once and in order.
TEST_F(StreamRig, AFullPlannerIsNotHammeredWithTheLineItRefused)
{
    ASSERT_EQ(analyse(writeProgram(straightMoves(597)), QStringLiteral("gcode")), QString());
    const QByteArrayList prepared = preparedLines(QStringLiteral("gcode"));
    ASSERT_EQ(prepared.size(), 600);
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "8", "--drain-ms", "1"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->reloadGcodeData();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return progEnds == 1; })) << "accepted " << acceptedLines().size();

    EXPECT_TRUE(acceptedLines() == prepared) << "the board's lines differ from the prepared lines";
    // The board saw each resent line only after a question about its room or its state (a
    // buffer or status request) or after the back-off, never straight behind its refusal.
    const QList<QJsonObject> frames = sim.loggedFrames();
    QString lastLine;
    qint64 lastLineAt = -1;
    bool askedSince = false;
    int resends = 0;
    int hammered = 0;
    for (const QJsonObject &f : frames) {
        const int type = f.value("type").toInt(-1);
        if (type == 213 || type == 176) {
            askedSince = true;
        } else if (type == 0x41) {
            const QString line = f.value("payload").toString();
            const qint64 t = f.value("t").toInteger();
            if (line == lastLine) {
                ++resends;
                if (!askedSince && t - lastLineAt < StreamerMachine::kFirstBackoffMs - 1)
                    ++hammered;
            }
            lastLine = line;
            lastLineAt = t;
            askedSince = false;
        }
    }
    RecordProperty("resends", resends);
    EXPECT_EQ(hammered, 0) << "of " << resends << " resent lines";
    EXPECT_LE(resends, prepared.size() / 2);
}
