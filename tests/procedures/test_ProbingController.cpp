/*
 * Runs the probing procedure against a simulated touch plate and checks its moves, the work
 * positions it sets, its messages and its deadlines. make() builds a controller with its signals
 * recorded in `run`; drive() starts it, gives the operator's go-ahead and then alternates a
 * controller step with a board answer. The board turns sent frames into moves and reports each
 * result on the bus, which moves the controller on to its next step. Tests that loop over cases do
 * the same by hand on one shared bench, so they restore the idle state before each case. The clock
 * moves only in the tests that advance it.
 */
#include "ProcedureBench.h"
#include "procedures/probing/ProbingController.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// A board with a touch plate, played from the commands the probing sends. Moves end at
// once; a probe search stops where the tool touches the plate on the searched axis
// (`contact`) and reports a hit, or runs to its end and reports a miss when that axis
// has no contact. Position requests are answered, and every move reports where it ended.
class FakeProbeBoard {
public:
    // `start` is where the tool stands when probing begins; the expected return height comes from
    // its Z.
    explicit FakeProbeBoard(ProcedureBench &bench, AxisVector start) : pos(start), b(bench) {}

    // Touch position per axis in machine coordinates, indexed X, Y, Z. An empty entry makes a
    // search on that axis miss.
    std::array<std::optional<double>, 3> contact{};
    bool silent = false;
    QStringList frames;

    // Takes the waiting frames, records them and answers in order. Frames sent in reaction to an
    // answer are picked up on the next call. Recording comes before the silent check, so a silent
    // board still shows what it was asked.
    void respond()
    {
        const QStringList sent = b.takeFrames();
        frames << sent;
        if (silent)
            return;
        for (const QString &f : sent) {
            const QStringList w = f.split(QLatin1Char(' '));
            if (f == QLatin1String("sysMode 2")) {
                b.machState(MachState::SYSTEM_CTRL);
            } else if (f == QLatin1String("requestMpos")) {
                b.pos(pos[0], pos[1], pos[2], pos[3]);
            } else if (f == QLatin1String("probeStart")) {
                // Only arms the next move; the search itself is the jog that follows.
                probing = true;
            } else if (w[0] == QLatin1String("jogMpos") || w[0] == QLatin1String("jogDistance")) {
                AxisVector to = pos;
                // jogMpos gives absolute targets and jogDistance steps from the current position,
                // so a fine search "0 0 -2.5" from Z -58 aims at -60.5. The feed after the four
                // axes has no effect, since moves end at once.
                for (int i = 0; i < 4; ++i)
                    to[size_t(i)] = w[0] == QLatin1String("jogMpos") ? w[i + 1].toDouble() : pos[i] + w[i + 1].toDouble();
                move(to);
            }
        }
    }

    AxisVector pos;

private:
    // Carries out one jog and, if a probe was armed, decides between hit and miss.
    void move(AxisVector to)
    {
        b.started();
        std::optional<bool> hit;
        if (probing) {
            // Cleared before the outcome is known, so each search needs its own "probeStart" and
            // the back-off between two searches is a plain move.
            probing = false;
            int axis = 0;
            // The searched axis is the first of X, Y and Z whose target differs from the current
            // position. If none differs the index ends at 3, which counts as a miss and keeps
            // `contact` from being read out of range.
            while (axis < 3 && to[size_t(axis)] == pos[size_t(axis)])
                ++axis;
            if (axis < 3 && contact[size_t(axis)]) {
                // The tool stops at the contact, whatever the commanded end: a coarse search from
                // Z -20 toward -100 ends at -60. The other axes keep their targets.
                to[size_t(axis)] = *contact[size_t(axis)];
                hit = true;
            } else {
                hit = false;
            }
        }
        pos = to;
        b.stopped();
        b.pos(pos[0], pos[1], pos[2], pos[3]);
        // The verdict comes last, after the stop and the final position, and only for an armed
        // move; plain jogs leave `hit` empty.
        if (hit)
            *hit ? emit b.bus()->probe_success() : emit b.bus()->probe_fail();
    }

    ProcedureBench &b;
    bool probing = false;
};

// What one probing run told its listeners. An aborted run leaves both outcome fields untouched,
// which is how the abort test recognises it.
struct Outcomes {
    QStringList msgs;
    QStringList failures;
    int successes = 0;
};

// Holds the bench, a context for the connections and the record of one run. `ctx` is declared
// after `bench` and so is destroyed before it.
class ProbingTest : public ::testing::Test {
protected:
    ProbingController *make(ProbeModes mode, double toolDiameter)
    {
        // The diameter is put in place before the controller exists, since it decides both the
        // side clearances and the X and Y positions.
        bench.state()->set_value(QStringLiteral("tool_diameter"), toolDiameter);
        bench.machState(MachState::IDLE);
        auto *p = new ProbingController(&ctx, bench.ctl(), mode, &bench.clock);
        QObject::connect(p, &ProbingController::probing_msg, &ctx, [this](const QString &m) { run.msgs << m; });
        QObject::connect(p, &ProbingController::probing_success, &ctx, [this] { ++run.successes; });
        QObject::connect(p, &ProbingController::probing_fail, &ctx, [this](const QString &t) { run.failures << t; });
        // The constructor's single position request is consumed here, so expected frame lists
        // begin with the run itself.
        EXPECT_EQ(bench.takeFrames(), QStringList({"requestMpos"}));
        bench.takePages();
        return p;
    }

    // Starts, waits on the page, confirms, and polls (answering) until `until` is
    // reached or the run ends. `stop` makes the board go silent once that step is entered.
    void drive(ProbingController *p, FakeProbeBoard &board, std::optional<ProbingState> stop = std::nullopt)
    {
        // The polls before the go-ahead give the controller the chance to run on by itself; it has
        // to stay on its page until the operator confirms.
        p->start();
        p->poll();
        p->poll();
        emit bench.bus()->probe_start();
        // The bound keeps a stuck run from looping for ever.
        for (int i = 0; i < 200 && !p->ended(); ++i) {
            p->poll();
            // The board falls silent before it can answer the frames sent on entering `stop`, so
            // the controller is still in that step when this returns.
            if (stop && p->state() == *stop)
                board.silent = true;
            board.respond();
            if (board.silent)
                return;
        }
    }

    ProcedureBench bench;
    QObject ctx;
    Outcomes run;
};

TEST_F(ProbingTest, FlatXyzWithSixMillimetreTool)
{
    ProbingController *p = make(ProbeModes::PROBE_XYZ, 6.0);
    FakeProbeBoard board(bench, {50, 50, -20, 0});
    // Plate touches at X 40, Y 30 and Z -60, all reached from the start position in the negative
    // direction.
    board.contact = {40.0, 30.0, -60.0};
    drive(p, board);

    // Each axis is searched twice. For Z the coarse search stops at -60, the tool lifts 2 to -58,
    // and the fine search may travel 2.5, so it reaches 0.5 past the first touch. For X the tool
    // goes to 50 + 20 + 3 = 73 at a raised Z before it is lowered, touches at 40, and the position
    // set is 54 + 3 = 57, because the tool's centre stands one radius away from the face it
    // touches.
    EXPECT_EQ(board.frames, QStringList({
        // Z: system mode, position, coarse search, raise 2, fine search.
        "sysMode 2", "requestMpos", "setToolDiameter 6", "sysMode 2", "probeStart", "jogMpos 50 50 -100 0 1000",
        "requestMpos", "jogMpos 50 50 -58 0 0", "sysMode 2", "probeStart", "jogDistance 0 0 -2.5 0 100",
        "requestMpos", "setAxisPosition 2 15",
        // X: raise 5, beside the plate (20 + d/2), lower 10, search toward X min.
        "jogMpos 50 50 -55 0 0", "jogMpos 73 50 -55 0 0", "jogMpos 73 50 -65 0 0",
        "sysMode 2", "probeStart", "jogMpos 0 50 -65 0 1000",
        "requestMpos", "jogMpos 42 50 -65 0 0", "sysMode 2", "probeStart", "jogDistance -2.5 0 0 0 100",
        "requestMpos", "setAxisPosition 0 57", "jogMpos 45 50 -65 0 0",
        // Y: raise 10, over to the Y side, lower 10, search toward Y min.
        "jogMpos 45 50 -55 0 0", "jogMpos 24 73 -55 0 0", "jogMpos 24 73 -65 0 0",
        "sysMode 2", "probeStart", "jogMpos 24 0 -65 0 1000",
        "requestMpos", "jogMpos 24 32 -65 0 0", "sysMode 2", "probeStart", "jogDistance 0 -2.5 0 0 100",
        "requestMpos", "setAxisPosition 1 57", "jogMpos 24 35 -65 0 0",
        // Back to the start height.
        "jogMpos 24 35 -20 0 0"}));
    EXPECT_EQ(bench.takePages(), QStringList({"PROBING [false, false]", "PROBING [PROBE_Z]", "PROBING [PROBE_X]",
                                              "PROBING [PROBE_Y]", "dismiss"}));
    // "Probe block detected" comes twice per axis, once for the coarse touch and once for the fine
    // one.
    EXPECT_EQ(run.msgs, QStringList({"Probe search on Z axis", "Probe block detected", "Probe block detected",
                                     "Probing X axis", "Probe block detected", "Probe block detected",
                                     "Probing Y axis", "Probe block detected", "Probe block detected",
                                     "Returning to start height"}));
    EXPECT_EQ(run.successes, 1);
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_TRUE(p->ended());
}

TEST_F(ProbingTest, WorkPositionsSetByMode)
{
    // One probing mode with a tool diameter, and the settings and pages it must produce.
    struct Case {
        ProbeModes mode;
        double d;
        QStringList positions;
        QString diameter;
        QStringList pages;
    };
    // The two flags on the first page are Z-only and rotary, as the four modes show between them.
    // A diameter of 0 is replaced by 6.35 in PROBE_Z, while PROBE_ROTARY_Z sends the 0 as it is.
    // The diameter goes out unrounded (3.333); only the axis positions are rounded.
    const Case cases[] = {
        {ProbeModes::PROBE_ROTARY_XYZ, 6.0,
         {"setAxisPosition 2 35", "setAxisPosition 0 -122", "setAxisPosition 1 58"}, "setToolDiameter 6",
         {"PROBING [false, true]", "PROBING [PROBE_ROTARY_Z]", "PROBING [PROBE_ROTARY_X]",
          "PROBING [PROBE_ROTARY_Y]", "dismiss"}},
        // 54 + 1.6665 is set to two decimals.
        {ProbeModes::PROBE_XYZ, 3.333,
         {"setAxisPosition 2 15", "setAxisPosition 0 55.67", "setAxisPosition 1 55.67"}, "setToolDiameter 3.333",
         {"PROBING [false, false]", "PROBING [PROBE_Z]", "PROBING [PROBE_X]", "PROBING [PROBE_Y]", "dismiss"}},
        {ProbeModes::PROBE_Z, 0.0, {"setAxisPosition 2 15"}, "setToolDiameter 6.35",
         {"PROBING [true, false]", "PROBING [PROBE_Z]", "dismiss"}},
        {ProbeModes::PROBE_ROTARY_Z, 0.0, {"setAxisPosition 2 35"}, "setToolDiameter 0",
         {"PROBING [true, true]", "PROBING [PROBE_ROTARY_Z]", "dismiss"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        // One board for every case: a new controller model per case costs a child process.
        ProcedureBench &b = bench;
        b.takeFrames();
        b.takePages();
        b.state()->set_value(QStringLiteral("tool_diameter"), c.d);
        // The previous run left the machine in system control, and probing is refused unless it is
        // idle.
        b.machState(MachState::IDLE);
        // Lives for one case only. Its destruction cuts its bus connections, so a finished
        // controller cannot react to the next case's events.
        ProbingController p(&ctx, b.ctl(), c.mode, &b.clock);
        int successes = 0;
        QObject::connect(&p, &ProbingController::probing_success, &ctx, [&] { ++successes; });
        FakeProbeBoard board(b, {50, 50, -20, 0});
        board.contact = {40.0, 30.0, -60.0};
        // Drops the constructor's request, so the board first answers what the run itself asks
        // for.
        b.takeFrames();
        p.start();
        p.poll();
        emit b.bus()->probe_start();
        for (int i = 0; i < 200 && !p.ended(); ++i) {
            p.poll();
            board.respond();
        }
        EXPECT_EQ(successes, 1);
        EXPECT_EQ(board.frames.filter("setAxisPosition"), c.positions);
        EXPECT_EQ(board.frames.filter("setToolDiameter"), QStringList({c.diameter}));
        EXPECT_EQ(b.pages(), c.pages);
    }
}

TEST_F(ProbingTest, ZOnlyReturnsWithThePositionReadForTheSetting)
{
    ProbingController *p = make(ProbeModes::PROBE_Z, 0.0);
    FakeProbeBoard board(bench, {50, 50, -20, 0});
    // With no X or Y contact, a sideways search would miss and fail the run, so success also shows
    // that none was made.
    board.contact = {std::nullopt, std::nullopt, -60.0};
    drive(p, board);
    // Exactly one position request precedes the Z setting and none follows it: the return jog
    // relies on the same reading for its X and Y.
    const QStringList tail = board.frames.mid(board.frames.size() - 3);
    EXPECT_EQ(tail, QStringList({"requestMpos", "setAxisPosition 2 15", "jogMpos 50 50 -20 0 0"}));
    EXPECT_EQ(run.successes, 1);
}

TEST_F(ProbingTest, EveryStepDeadline)
{
    // A step to get stuck in, its time limit in milliseconds and the failure text expected once
    // that has passed.
    struct Case {
        ProbingState stop;
        qint64 ms;
        const char *text;
    };
    // Search limits follow from distance and feed, with 2 s added; the other steps have fixed
    // limits. The positions behind the sums come from the board set up below, so changing its
    // start or contacts changes these numbers too.
    const Case cases[] = {
        {ProbingState::START_COARSE_Z, 2000, "Failed to read machine position"},
        // From Z -20 to -100 at 1000 mm/min: 4.8 s, plus 2.
        {ProbingState::WAIT_COARSE_Z, 6800, "Failed to detect probe block"},
        {ProbingState::WAIT_RAISE_FINE_Z, 5000, "Failed to back off Z probe"},
        // 2.5 mm at 100 mm/min: 1.5 s, plus 2.
        {ProbingState::WAIT_FINE_Z, 3500, "Failed to detect probe block"},
        {ProbingState::SET_POS_Z, 2000, "Failed to set Z position"},
        // RAISE_X finds the position read for the Z setting still fresh and never waits.
        {ProbingState::POSITION_COARSE_X, 5000, "Failed to raise Z axis"},
        {ProbingState::LOWER_X, 5000, "Failed to position X axis"},
        {ProbingState::START_COARSE_X, 5000, "Failed to probe X axis"},
        // From X 73 to 0: 4.38 s, plus 2.
        {ProbingState::WAIT_COARSE_X, 6380, "Failed to detect probe block"},
        {ProbingState::WAIT_POSITION_FINE_X, 5000, "Failed to back off X probe"},
        {ProbingState::SET_POS_X, 2000, "Failed to set X position"},
        {ProbingState::RAISE_Y, 2000, "Failed to back off X axis"},
        {ProbingState::POSITION_COARSE_Y, 5000, "Failed to raise Z axis"},
        {ProbingState::LOWER_Y, 5000, "Failed to position for Y axis probe"},
        {ProbingState::START_COARSE_Y, 5000, "Failed to probe Y axis"},
        {ProbingState::WAIT_POSITION_FINE_Y, 5000, "Failed to back off Y probe"},
        {ProbingState::SET_POS_Y, 2000, "Failed to set Y position"},
        {ProbingState::START_COMPLETE, 2000, "Failed to back off Y axis"},
        {ProbingState::WAIT_COMPLETE, 5000, "Failed to return to start Z height"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(int(c.stop));
        // One board for every case: a new controller model per case costs a child process.
        ProcedureBench &b = bench;
        b.takeFrames();
        b.takePages();
        b.state()->set_value(QStringLiteral("tool_diameter"), 6.0);
        b.machState(MachState::IDLE);
        ProbingController p(&ctx, b.ctl(), ProbeModes::PROBE_XYZ, &b.clock);
        QStringList failures;
        QObject::connect(&p, &ProbingController::probing_fail, &ctx, [&](const QString &t) { failures << t; });
        FakeProbeBoard board(b, {50, 50, -20, 0});
        board.contact = {40.0, 30.0, -60.0};
        p.start();
        p.poll();
        emit b.bus()->probe_start();
        for (int i = 0; i < 200 && p.state() != c.stop; ++i) {
            p.poll();
            // The step may be entered by the poll just made. Answering then would carry the
            // controller on, so the board keeps quiet and the frames stay unanswered.
            if (p.state() != c.stop)
                board.respond();
        }
        ASSERT_EQ(p.state(), c.stop);
        // Removes the pages shown on the way here; what remains after the failure is the closing
        // of the page alone.
        b.takePages();
        // At exactly the limit the step is still in time, and one millisecond later it fails: for
        // START_COARSE_Z, 2000 passes and 2001 does not.
        b.clock.advance(c.ms);
        p.poll();
        EXPECT_TRUE(failures.isEmpty());
        b.clock.advance(1);
        p.poll();
        EXPECT_EQ(failures, QStringList({c.text}));
        EXPECT_EQ(b.takePages(), QStringList({"dismiss"}));
        EXPECT_TRUE(p.ended());
    }
}

TEST_F(ProbingTest, CoarseSearchStartingAtItsTargetGetsTwoSeconds)
{
    ProbingController *p = make(ProbeModes::PROBE_Z, 6.0);
    // Starts at Z -100, the end of the coarse search, so the travel is 0 and only the fixed 2 s
    // remain. A limit without that share would expire at once.
    FakeProbeBoard board(bench, {50, 50, -100, 0});
    drive(p, board, ProbingState::WAIT_COARSE_Z);
    // Can be compared exactly because nothing has advanced the clock since the step was entered.
    EXPECT_EQ(p->deadline().remainingMs(), 2000);
}

TEST_F(ProbingTest, MissedPlateFails)
{
    ProbingController *p = make(ProbeModes::PROBE_XYZ, 6.0);
    FakeProbeBoard board(bench, {50, 50, -20, 0});
    // Z is found and set as usual; the X search then runs to its end without a touch.
    board.contact = {std::nullopt, 30.0, -60.0};
    drive(p, board);
    EXPECT_EQ(run.failures, QStringList({"Failed to detect probe block"}));
    EXPECT_EQ(run.msgs.last(), QStringLiteral("Failed to detect probe block"));
    EXPECT_EQ(bench.pages().last(), QStringLiteral("dismiss"));
    // A missed axis must not get a work position. The trailing 0 in the filter is the axis number
    // for X.
    EXPECT_TRUE(board.frames.filter("setAxisPosition 0").isEmpty());
}

TEST_F(ProbingTest, RefusedWhenMachineNotIdle)
{
    ProbingController *p = make(ProbeModes::PROBE_ROTARY_Z, 0.0);
    // make() left the machine idle, so the state is changed between construction and start(): it
    // is the state at the start that counts.
    bench.machState(MachState::CYCLE);
    p->start();
    // The gate's reason is the run's.
    EXPECT_EQ(run.failures,
              QStringList({"Machine is busy (Running).\nStarting a machine procedure needs an idle machine."}));
    EXPECT_TRUE(p->ended());
    // No page, nothing sent, and the bus is no longer heard.
    emit bench.bus()->probe_start();
    emit bench.bus()->abort();
    p->poll();
    EXPECT_TRUE(bench.takePages().isEmpty());
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_EQ(run.failures.size(), 1);
}

TEST_F(ProbingTest, RefusedOnAnIdleBoardWhileAMacroStreams)
{
    ProbingController *p = make(ProbeModes::PROBE_Z, 0.0);
    bench.machState(MachState::IDLE);
    // The board can report idle between the lines of a macro, so the machine state alone does not
    // clear probing to start; this flag is checked as well.
    bench.state()->macro_running = true;
    p->start();
    // Cleared straight after start(), so the refusal has to rest on the flag as it stood at that
    // moment.
    bench.state()->macro_running = false;
    EXPECT_EQ(run.failures, QStringList({"A macro is running.\nProbing cannot start until it ends."}));
    EXPECT_TRUE(bench.takePages().isEmpty());
    EXPECT_TRUE(bench.takeFrames().isEmpty());
}

TEST_F(ProbingTest, ProbeStartHeardOnlyWhileWaitingForTheOperator)
{
    ProbingController *p = make(ProbeModes::PROBE_Z, 6.0);
    emit bench.bus()->probe_start(); // not started: no page, nothing to confirm
    EXPECT_EQ(p->state(), ProbingState::IDLE);
    p->start();
    // A go-ahead tapped as the page opens, before the run's first step, is taken.
    emit bench.bus()->probe_start();
    EXPECT_EQ(p->state(), ProbingState::START_COARSE_Z);
    p->poll();
    bench.takePages();
    // A second go-ahead during the run has to be ignored: it opens no page, and the only message
    // is still the one for the Z search.
    emit bench.bus()->probe_start();
    EXPECT_TRUE(bench.takePages().isEmpty());
    EXPECT_EQ(run.msgs.size(), 1);
}

TEST_F(ProbingTest, AbortMidRunEndsWithoutOutcome)
{
    ProbingController *p = make(ProbeModes::PROBE_XYZ, 6.0);
    FakeProbeBoard board(bench, {50, 50, -20, 0});
    board.contact = {40.0, 30.0, -60.0};
    // Leaves an X search unfinished, so the controller is waiting for a probe result when the
    // abort comes.
    drive(p, board, ProbingState::WAIT_COARSE_X);
    bench.takePages();
    bench.takeFrames();
    emit bench.bus()->abort();
    EXPECT_EQ(bench.takePages(), QStringList({"dismiss"}));
    // The result and the stop of the interrupted move may still arrive after the abort, and
    // neither may move the run on.
    emit bench.bus()->probe_success();
    emit bench.bus()->steppers_stopped();
    // Longer than any limit in the deadline table, so a deadline left armed by the abort would
    // show up as a failure.
    bench.clock.advance(60000);
    p->poll();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_TRUE(bench.takePages().isEmpty());
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_EQ(run.successes, 0);
}

TEST_F(ProbingTest, DeadlinePassingAfterSuccessIsNoFailure)
{
    ProbingController *p = make(ProbeModes::PROBE_Z, 6.0);
    FakeProbeBoard board(bench, {50, 50, -20, 0});
    board.contact = {std::nullopt, std::nullopt, -60.0};
    p->start();
    p->poll();
    emit bench.bus()->probe_start();
    // Stops as soon as success has been reported, possibly before the controller counts as ended,
    // to catch the moment between the two.
    for (int i = 0; i < 200 && p->state() != ProbingState::PROBE_DONE && !p->ended(); ++i) {
        p->poll();
        board.respond();
    }
    ASSERT_EQ(run.successes, 1);
    // Outlasts the 5000 ms limit of the return move. The next poll has to finish the run rather
    // than report that limit as missed.
    bench.clock.advance(10000);
    p->poll();
    EXPECT_TRUE(run.failures.isEmpty());
    EXPECT_TRUE(p->ended());
}

} // namespace
