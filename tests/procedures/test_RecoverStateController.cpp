/*
 * Drives RecoverStateController tick by tick against a fake board and checks the commands sent,
 * the pages shown and the outcome told. Board and controller share one manual clock; a test sets
 * the targets, calls start() and then steps the state machine itself, with the board answering
 * after each step. Switches on the board hold back an answer (work offsets, units, the end of a
 * move), so that a wait or a deadline becomes visible. Targets are in work coordinates and the
 * jogs in machine coordinates, so expected numbers include the work offset from SetUp.
 */
#include "FakeBoard.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Targets {
    // With the offset from SetUp this is machine X 10 + 100 = 110, Y 20 + 50 = 70 and Z -5 - 30 =
    // -35, before any tool offset.
    AxisVector position{10, 20, -5, 0};
    double feed = 1000;
    // 1 leads to spindleForward, 0 to spindleOff; with 0 the restore waits for a standstill
    // whatever the speed below says.
    int direction = 1;
    double speed = 12000;
    // The defaults from here on come out as G21, G91, G17 and G3; units 1 gives G20.
    int units = 0;
    int distance = 1;
    int plane = 0;
    int motion = 3;
};

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() refuses a machine that is not homed.
        board.homed();
        board.wcs = {100, 50, -30, 0};
        // Z -12 is below machine zero, so a restore from here begins with a raise. Tests that want
        // to skip it overwrite both positions.
        board.pos = {5, 6, -12, 0};
        board.state()->mach_pos = board.pos;
        // Without a parent the unique_ptr is the sole owner. rc is declared after board and is
        // therefore destroyed before the board whose clock it was given.
        rc = std::make_unique<RecoverStateController>(nullptr, board.ctl(), &board.clock);
        QObject::connect(rc.get(), &RecoverStateController::recover_success, [this] { outcomes << "success"; });
        QObject::connect(rc.get(), &RecoverStateController::recover_fail,
                         [this](const QString &t) { outcomes << "fail: " + t; });
    }

    // Sets every target except the coordinate system, which start() does not require; the
    // transcripts here therefore have no G54 line.
    void setTargets(const Targets &t)
    {
        rc->set_target_position(t.position);
        rc->set_target_feedrate(t.feed);
        rc->set_spindle_direction(t.direction);
        rc->set_spindle_speed(t.speed);
        rc->set_target_units(t.units);
        rc->set_target_distance_mode(t.distance);
        rc->set_target_plane(t.plane);
        rc->set_target_motion_mode(t.motion);
    }

    RecoverState state() const { return rc->state_machine->current(); }

    // One timer tick 100 ms after the last, then the board answers.
    void tick()
    {
        // The clock moves before the step, so a delay is judged at the new time. The board answers
        // after it, so a step sees the replies to earlier ticks.
        board.clock.advance(100);
        rc->state_machine->step();
        board.respond();
    }
    // Ticks until `s` is reached (false after `limit` ticks).
    bool runUntil(RecoverState s, int limit = 400)
    {
        // The state is tested before each tick, so a state already reached costs no time; 400
        // ticks are 40 s on the board's clock.
        for (int i = 0; i < limit && state() != s; ++i)
            tick();
        return state() == s;
    }
    // With a spindle drive that is not ignored and a spindle that only turns when the test
    // says so: starts with `t` and runs to the spindle step.
    bool runToSpindleCheck(const Targets &t)
    {
        // Both are set before start(): the default mode would pass the spindle step without
        // looking at the speed, and a following spindle would reach the target by itself.
        board.state()->set_value(QStringLiteral("spindle_mode"), 0);
        board.spindleFollows = false;
        setTargets(t);
        rc->start();
        return runUntil(RecoverState::spindle_direction_restore);
    }

    FakeBoard board;
    std::unique_ptr<RecoverStateController> rc;
    QStringList outcomes;
};

// Pins the whole order: Z goes up before X and Y move, the spindle turns before Z comes down, and
// the system mode is left before units and feed go out as MDI lines.
TEST_F(RestoreTest, FullRestoreSendsTheModalLinesMovesAndSpindleInOrder)
{
    // Shifts only the Z numbers: work zero lies at -30 + 2.5 = -27.5, so the fast descent ends at
    // -27.5 + 5 = -22.5 and the slow one at -27.5 - 5 = -32.5.
    board.state()->set_value(QStringLiteral("tool_offset"), 2.5);
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::complete));
    EXPECT_EQ(outcomes, QStringList{"success"});
    EXPECT_FALSE(rc->state_machine->timer->isActive());

    // Target plus work offset; Z also plus the tool offset. The arc mode stays the
    // program's; Z comes down fast to 5 mm above the work and the rest at the feed.
    const QStringList expected{"sendMdi G91",
                               "sendMdi G17",
                               "sendMdi G3",
                               "sysMode 7",
                               "jogMpos 5 6 0 0 0",
                               "jogMpos 110 70 0 0 0",
                               "spindleFrequency 12000",
                               "spindleForward",
                               "jogMpos 110 70 -22.5 0 0",
                               "jogMpos 110 70 -32.5 0 1000",
                               "sysModeExit",
                               "sendMdi >G21",
                               "sendMdi F1000.0",
                               "sysModeExit"};
    EXPECT_EQ(board.actions(), expected);

    // A number follows the texts of its step, as "3" follows "Raising tool". A skipped step leaves
    // its number out, which other tests use as evidence.
    const QStringList pages{"Ready",
                            "Ready",
                            "Restoring distance mode",
                            "0",
                            "Restoring plane select",
                            "1",
                            "Restoring motion mode",
                            "2",
                            "Entering system restore mode",
                            "Raising tool",
                            "3",
                            "Moving to position",
                            "4",
                            "Restoring spindle speed",
                            "Restoring spindle state",
                            "5",
                            "Move to Z height",
                            "Move to Z height",
                            "6",
                            "Restoring units",
                            "7",
                            "Restoring feedrate",
                            "8",
                            "dismiss"};
    EXPECT_EQ(board.pages(), pages);
}

TEST_F(RestoreTest, DwellsEndOnTheFirstTickAfterTheirDelay)
{
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::complete));
    const qint64 g91 = board.sentAt("sendMdi G91");
    // Ticks come every 100 ms and a delay must be exceeded, so a dwell of 1500 ms is not over at
    // 1500 but at 1600. Three MDI lines in a row add up to 4800.
    EXPECT_EQ(board.sentAt("sendMdi G17") - g91, 1600);
    EXPECT_EQ(board.sentAt("sendMdi G3") - g91, 3200);
    EXPECT_EQ(board.sentAt("sysMode 7") - g91, 4800);
    EXPECT_EQ(board.sentAt("spindleForward") - board.sentAt("spindleFrequency 12000"), 1600);
    // The feed dwell: 2 s, then the exit on the next tick.
    EXPECT_EQ(board.frameTimesOf("sysModeExit").last() - board.sentAt("sendMdi F1000.0"), 2100);
}

TEST_F(RestoreTest, ImperialFeedIsSentInInchesOnceTheBoardReportsImperial)
{
    Targets t;
    t.units = 1;
    // The target feed is in mm/min even for an imperial program: 254 / 25.4 gives the F10.0
    // expected below.
    t.feed = 254;
    setTargets(t);
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::complete));
    const QStringList actions = board.actions();
    EXPECT_TRUE(actions.contains("sendMdi >G20"));
    EXPECT_TRUE(actions.contains("sendMdi F10.0"));
}

TEST_F(RestoreTest, UnitsStepWaitsForTheReportedUnits)
{
    Targets t;
    t.units = 1;
    setTargets(t);
    // Keeps the board from reporting the new units, so the step has nothing to go on.
    board.takesUnits = false;
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::units_restore));
    // Fifty ticks are 5 s, well beyond the dwells of the other MDI lines: time alone does not end
    // this step.
    for (int i = 0; i < 50; ++i)
        tick();
    EXPECT_EQ(state(), RecoverState::units_restore);
    // The report goes straight to the tracker and the next tick sees it. An F line sent earlier
    // could be read in the old units, 10 inches as 10 mm.
    board.state()->handle_current_units(QStringLiteral("imperial"));
    tick();
    EXPECT_EQ(state(), RecoverState::feed_restore);
}

TEST_F(RestoreTest, MotionModeLines)
{
    // Modes 0 to 3 map to their own line. 28 becomes G0, because a G28 line would itself send the
    // machine towards its home position.
    const std::pair<int, const char *> cases[] = {
        {0, "sendMdi G0"}, {1, "sendMdi G1"}, {2, "sendMdi G2"}, {3, "sendMdi G3"}, {28, "sendMdi G0"}};
    for (const auto &[mode, line] : cases) {
        FakeBoard b;
        b.homed();
        RecoverStateController c(nullptr, b.ctl(), &b.clock);
        c.set_target_position({0, 0, 0, 0});
        c.set_target_feedrate(100);
        c.set_spindle_direction(0);
        c.set_spindle_speed(0);
        c.set_target_units(0);
        c.set_target_distance_mode(0);
        c.set_target_plane(0);
        c.set_target_motion_mode(mode);
        c.start();
        // The fixture's tick written out, since tick() drives the fixture's own board. 100 ticks
        // are 10 s, against the 4.8 s that the three MDI dwells take.
        for (int i = 0; i < 100 && c.state_machine->current() != RecoverState::sys_mode_check; ++i) {
            b.clock.advance(100);
            c.state_machine->step();
            b.respond();
        }
        const QStringList actions = b.actions();
        // Distance, plane, motion and the system mode request make four, so index 2 is the motion
        // line. The ASSERT also protects the at() below.
        ASSERT_EQ(actions.size(), 4) << mode;
        EXPECT_EQ(actions.at(2), QString::fromLatin1(line)) << mode;
        EXPECT_FALSE(actions.contains("sendMdi G28")) << mode;
    }
}

// The spindle step with a spindle drive that is not ignored: within 5 % of the target.
TEST_F(RestoreTest, SpindleSpeedWindow)
{
    Targets t;
    t.speed = 800;
    ASSERT_TRUE(runToSpindleCheck(t));

    // 5 % of 800 is 40, so 760 to 840 passes and 759 and 841 are just outside. The passing speed
    // has to be last, because it ends the step.
    const std::pair<int, bool> cases[] = {{0, false}, {759, false}, {841, false}, {760, true}};
    for (const auto &[rpm, passes] : cases) {
        board.setSpindle(rpm);
        for (int i = 0; i < 3; ++i)
            tick();
        EXPECT_EQ(state() != RecoverState::spindle_direction_restore, passes) << rpm;
    }
}

TEST_F(RestoreTest, SpindleSpeedUpperEdgePasses)
{
    Targets t;
    t.speed = 800;
    ASSERT_TRUE(runToSpindleCheck(t));
    // Exactly 800 + 40. It needs its own run, as 760 has already left the step in the test before.
    board.setSpindle(840);
    tick();
    EXPECT_EQ(state(), RecoverState::approach_z);
}

TEST_F(RestoreTest, IgnoredSpindleDrivePassesAtOnce)
{
    // The tracker's default spindle mode is 255, "ignore".
    board.spindleFollows = false;
    // runToSpindleCheck would set mode 0, so the start is written out. The spindle does not follow
    // its command and the step still passes in one tick.
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::spindle_direction_restore));
    tick();
    EXPECT_EQ(state(), RecoverState::approach_z);
}

TEST_F(RestoreTest, SpindleOffWithASpeedWaitsForTheSpindleToStop)
{
    // Turning before the restore begins, so that the step has a standstill to wait for.
    board.setSpindle(9000);
    Targets t;
    t.direction = 0;
    t.speed = 12000;
    ASSERT_TRUE(runToSpindleCheck(t));
    EXPECT_TRUE(board.actions().contains("spindleOff"));
    board.setSpindle(12000); // at the block's S value, yet it should be stopped
    tick();
    tick();
    EXPECT_EQ(state(), RecoverState::spindle_direction_restore);
    board.setSpindle(0);
    tick();
    EXPECT_EQ(state(), RecoverState::approach_z);
}

TEST_F(RestoreTest, TargetSpeedZeroPassesWithTheSpindleStopped)
{
    board.state()->set_value(QStringLiteral("spindle_mode"), 0);
    Targets t;
    t.direction = 0;
    // 5 % of 0 is a window without width, so the comparison must accept equality; a strict one
    // would leave a stopped spindle waiting without end.
    t.speed = 0;
    setTargets(t);
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::spindle_direction_restore));
    tick();
    EXPECT_EQ(state(), RecoverState::approach_z);
}

TEST_F(RestoreTest, ZAlreadyUpSkipsTheRaiseAndItsTick)
{
    // 0.03 mm off machine zero still counts as up.
    board.pos = {5, 6, 0.03, 0};
    board.state()->mach_pos = board.pos;
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::complete));
    // Entry 4 follows three MDI lines and the mode request, where the raise would otherwise stand.
    // The move names Z 0, not 0.03.
    EXPECT_EQ(board.actions().at(4), "jogMpos 110 70 0 0 0");
    EXPECT_FALSE(board.pages().contains("3"));
    EXPECT_TRUE(board.pages().contains("4"));
}

TEST_F(RestoreTest, AlreadyInPlaceGoesStraightToTheSpindle)
{
    // The target's machine X and Y at Z 0, so neither the raise nor the move has anything left to
    // do.
    board.pos = {110, 70, 0, 0};
    board.state()->mach_pos = board.pos;
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::spindle_speed_restore));
    EXPECT_FALSE(board.pages().contains("3"));
    EXPECT_FALSE(board.pages().contains("4"));
}

TEST_F(RestoreTest, NoWorkOffsetFailsFiveSecondsAfterTheRestoreRequest)
{
    // Without the work offset the target cannot be turned into machine coordinates, so the restore
    // must not move.
    board.answersWcs = false;
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::sys_mode_check));
    const qint64 entered = board.sentAt("sysMode 7");
    tick(); // asks for the position
    // Emptied so that the count below covers a single tick.
    board.takeFrames();
    tick();
    // System control and a fresh position, no offset: every candidate asks again.
    EXPECT_EQ(board.frames().count("requestWcsOffsets"), 3);
    // The clock moves in hundreds, so the loop ends at exactly 5000 ms, where the step still
    // waits. The next tick, at 5100, is the first one past the deadline.
    while (board.clock.now() - entered < 5000)
        tick();
    EXPECT_EQ(state(), RecoverState::sys_mode_check);
    board.takeFrames();
    board.takePages();
    tick();
    EXPECT_EQ(state(), RecoverState::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Failed to enter system restore mode"});
    // Frames and pages were emptied just before, so these are the work of the timeout tick alone:
    // it gives up the system mode and closes the page.
    EXPECT_EQ(board.actions(), QStringList{"sysModeExit"});
    EXPECT_EQ(board.pages(), QStringList{"dismiss"});
}

TEST_F(RestoreTest, MovesAndSpindleHaveNoDeadline)
{
    board.movesEnd = false;
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::raise_z));
    // 60 s on the board's clock, twelve times the deadline for the mode, and the raise is still
    // awaited.
    for (int i = 0; i < 600; ++i)
        tick();
    EXPECT_EQ(state(), RecoverState::raise_z);
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(RestoreTest, AbortDuringTheMoveEndsWithoutAnotherCommand)
{
    board.movesEnd = false;
    // Z 0 leaves out the raise, so the XY move is the first one and, with movesEnd off, stays
    // unfinished.
    board.pos = {5, 6, 0, 0};
    board.state()->mach_pos = board.pos;
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::move_wpos));
    board.takeFrames();
    board.takePages();
    // The slots have run when the emit returns, so the result is checked without a tick. The
    // interrupted step still shows its number before the page is dismissed.
    emit board.bus()->abort();
    EXPECT_EQ(state(), RecoverState::aborted);
    EXPECT_EQ(outcomes, QStringList{"fail: User aborted."});
    EXPECT_TRUE(board.frames().isEmpty());
    EXPECT_EQ(board.pages(), (QStringList{"4", "dismiss"}));
    EXPECT_FALSE(rc->state_machine->timer->isActive());

    // A second abort and a late tick find the run ended and must not tell another outcome.
    emit board.bus()->abort();
    tick();
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(RestoreTest, AbortAfterCompletionChangesNothing)
{
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::complete));
    // Separates the commands of the run from anything the abort might add.
    board.takeFrames();
    emit board.bus()->abort();
    EXPECT_EQ(state(), RecoverState::complete);
    EXPECT_EQ(outcomes, QStringList{"success"});
    EXPECT_TRUE(board.frames().isEmpty());
}

TEST_F(RestoreTest, StartRefusals)
{
    {
        // No target is set either, yet the text names homing: that check comes first.
        FakeBoard b; // not homed
        RecoverStateController c(nullptr, b.ctl(), &b.clock);
        QSignalSpy fail(&c, &RecoverStateController::recover_fail);
        c.start();
        ASSERT_EQ(fail.count(), 1);
        EXPECT_EQ(fail.at(0).at(0).toString(), "Machine not homed.");
        // A later abort (the failure box still open) reports no second outcome.
        emit b.bus()->abort();
        EXPECT_EQ(fail.count(), 1);
        EXPECT_TRUE(b.frames().isEmpty());
        EXPECT_TRUE(b.pages().isEmpty());
    }
    using Setter = std::function<void(RecoverStateController &)>;
    // Each text is what start() gives when the entries before it are set. With position and feed
    // it asks for the units; adding a direction makes it ask for the spindle speed first.
    const std::vector<std::pair<Setter, QString>> order{
        {[](RecoverStateController &c) { c.set_target_position({0, 0, 0, 0}); }, "No target position supplied."},
        {[](RecoverStateController &c) { c.set_target_feedrate(1); }, "No target feedrate supplied."},
        // No spindle word before the line leaves the spindle as it is: the units are named
        // next; a direction needs its speed.
        {[](RecoverStateController &c) { c.set_spindle_direction(1); }, "No target units supplied."},
        {[](RecoverStateController &c) { c.set_spindle_speed(0); }, "No target spindle speed supplied."},
        {[](RecoverStateController &c) { c.set_target_units(0); }, "No target units supplied."},
        {[](RecoverStateController &c) { c.set_target_distance_mode(0); }, "No target distance mode supplied."},
        {[](RecoverStateController &c) { c.set_target_plane(0); }, "No target plane supplied."},
        {[](RecoverStateController &c) { c.set_target_motion_mode(0); }, "No target motion mode supplied."},
    };
    // With the first k targets set, the start fails with the k-th text; the coordinate system
    // is never needed.
    for (size_t k = 0; k <= order.size(); ++k) {
        FakeBoard b;
        b.homed();
        RecoverStateController c(nullptr, b.ctl(), &b.clock);
        for (size_t i = 0; i < k; ++i)
            order[i].first(c);
        QSignalSpy fail(&c, &RecoverStateController::recover_fail);
        c.start();
        if (k < order.size()) {
            ASSERT_EQ(fail.count(), 1) << k;
            EXPECT_EQ(fail.at(0).at(0).toString(), order[k].second);
            emit b.bus()->abort();
            EXPECT_EQ(fail.count(), 1) << k;
            EXPECT_TRUE(b.pages().isEmpty());
            EXPECT_FALSE(c.state_machine->timer->isActive());
        } else {
            EXPECT_EQ(fail.count(), 0);
            EXPECT_EQ(b.pages(), QStringList{"Ready"});
            EXPECT_TRUE(c.state_machine->timer->isActive());
        }
        // Holds for a run that begins as well: start() shows its page and starts the timer, and
        // the first command waits for a tick.
        EXPECT_TRUE(b.frames().isEmpty());
    }
}

TEST_F(RestoreTest, CleanupLeavesTheBus)
{
    setTargets({});
    rc->start();
    ASSERT_TRUE(runUntil(RecoverState::raise_z));
    rc->cleanup();
    // A repeated call must do no harm. Afterwards the state stays at raise_z, and the abort brings
    // no outcome because it is no longer heard.
    rc->cleanup();
    EXPECT_FALSE(rc->state_machine->timer->isActive());
    emit board.bus()->abort();
    EXPECT_EQ(state(), RecoverState::raise_z);
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(RestoreTest, OutcomeHandlerMayDeleteTheController)
{
    board.answersWcs = false;
    setTargets({});
    // Qt runs slots in the order of their connection, so the handler from SetUp records the text
    // before this one deletes the sender.
    QObject::connect(rc.get(), &RecoverStateController::recover_fail, [this] { rc.reset(); });
    rc->start();
    // Taken as a plain pointer because rc becomes null inside m->step(). The loop tests rc before
    // each round, so m is not used after that.
    RecoverStateControllerStateMachine *m = rc->state_machine;
    // 200 ticks are 20 s, enough for 4.8 s of dwells and the 5 s deadline.
    for (int i = 0; i < 200 && rc; ++i) {
        board.clock.advance(100);
        m->step();
        board.respond();
    }
    EXPECT_FALSE(rc);
    EXPECT_EQ(outcomes, QStringList{"fail: Failed to enter system restore mode"});
}

} // namespace
