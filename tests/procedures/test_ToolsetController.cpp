/*
 * Steps a tool-length measurement through its states and compares what it sends and reports. The
 * bench supplies machine state, positions, bus events and a clock that the tests advance, while
 * service() makes the controller act on them. A full run raises to Z 0, travels over the setter,
 * lowers, probes coarsely, backs off, probes finely and returns to Z 0 before telling its outcome.
 * Other tests leave that path through a passed limit, a missing trigger, a zero speed or an abort.
 * The end of a run drops the signal receivers, so a second run needs its own connections.
 */
#include "ProcedureBench.h"
#include "procedures/toolset/ToolsetController.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Keeps one controller with the setter at X 100, Y 200, Z -40 and collects its signals in three
// lists. Since receivers are dropped when a run ends, these lists record the first run only.
class ToolsetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts = bench.ctl()->toolset_controller;
        // A fatal failure in SetUp() keeps gtest from running the test body, so the helpers and
        // tests may use ts without a null check.
        ASSERT_NE(ts, nullptr);
        ts->setClock(&bench.clock);
        bench.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        QObject::connect(ts, &ToolsetController::toolset_msg, &ctx, [this](const QString &m) { msgs << m; });
        QObject::connect(ts, &ToolsetController::toolset_success, &ctx, [this](double v) { successes << v; });
        QObject::connect(ts, &ToolsetController::toolset_fail, &ctx, [this](const QString &t) { failures << t; });
        bench.takeFrames();
    }

    // From start to the coarse probe sent, machine at (10, 20, -30, 5).
    void runToCoarseProbe()
    {
        // Its own measurement starts on an idle board; the board then runs in system control.
        bench.machState(MachState::IDLE);
        bench.pos(10, 20, -30, 5);
        ts->start();
        bench.machState(MachState::SYSTEM_CTRL);
        ts->service(); // IDLE
        ts->service(); // RAISE_Z
        // Each moved() plays the arrival at the target of the jog before it, and the next
        // service() reacts to it. The fourth axis stays at 5 throughout, as it does in the
        // expected frames.
        bench.moved(10, 20, 0, 5);
        ts->service(); // WAIT_RAISE
        bench.moved(100, 200, 0, 5);
        ts->service(); // WAIT_POS
        bench.moved(100, 200, -40, 5);
        ts->service(); // WAIT_LOWER
    }

    // On to the return to Z 0 after both probes hit at -52: sent, with 5 s to reach it.
    void runToSafeReturn()
    {
        runToCoarseProbe();
        emit bench.bus()->toolset_result(-52);
        emit bench.bus()->toolset_success();
        ts->service();
        bench.moved(100, 200, -50, 5);
        ts->service();
        // No new toolset_result comes with this second success, so tests built on this helper
        // count successes and leave the measured value alone.
        emit bench.bus()->toolset_success();
        ts->service();
    }

    ProcedureBench bench;
    ToolsetController *ts = nullptr;
    // Context object of the connections. It is declared after bench and so destroyed before it,
    // which disconnects the lambdas before bench is torn down.
    QObject ctx;
    QStringList msgs;
    QList<double> successes;
    QStringList failures;
};

TEST_F(ToolsetTest, FullMeasurementRetractsTwoMillimetresAboveTheCoarseTrigger)
{
    runToCoarseProbe();
    // The last number of a jog frame is 0 for positioning moves and the probe speed for probing
    // moves, here 500 and later 100.
    EXPECT_EQ(bench.takeFrames(), QStringList({"jogMpos 10 20 0 5 0", "jogMpos 100 200 0 5 0",
                                               "jogMpos 100 200 -40 5 0", "sysMode 3", "toolsetStart",
                                               "jogMpos 100 200 -100 5 500"}));
    ASSERT_EQ(ts->state(), ToolsetState::WAIT_PROBE);

    // The trigger height -52.3 plus 2 mm gives the retract target -50.3. The run must later report
    // the fine height -52.41 instead of this one.
    emit bench.bus()->toolset_result(-52.3);
    emit bench.bus()->toolset_success();
    ts->service();
    EXPECT_EQ(bench.takeFrames(), QStringList({"jogMpos 100 200 -50.3 5 0"}));

    bench.moved(100, 200, -50.3, 5);
    ts->service();
    EXPECT_EQ(bench.takeFrames(), QStringList({"sysMode 3", "toolsetStart", "jogMpos 100 200 -100 5 100"}));
    // 49.7 mm at 100 mm/min, plus 2 s.
    EXPECT_EQ(ts->deadline().remainingMs(), 31820);

    emit bench.bus()->toolset_result(-52.41);
    emit bench.bus()->toolset_success();
    ts->service();
    EXPECT_EQ(bench.takeFrames(), QStringList({"jogMpos 100 200 0 5 0"}));
    bench.moved(100, 200, 0, 5);
    ts->service();
    ASSERT_EQ(successes.size(), 1);
    EXPECT_DOUBLE_EQ(successes[0], -52.41);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(msgs, QStringList({"Moving to tool setter position.", "Probing tool setter.",
                                 "Coarse probe success, retracting for fine probe.",
                                 "Probing tool setter (fine speed).", "Success"}));

    ts->service(); // TOOLSET_DONE
    EXPECT_EQ(ts->state(), ToolsetState::IDLE);
    EXPECT_FALSE(ts->running());
    // Receivers are dropped at the end of every run.
    emit ts->toolset_success(1.0);
    EXPECT_EQ(successes.size(), 1);
}

TEST_F(ToolsetTest, CoarseProbeDeadlineFollowsSpeedAndDistance)
{
    // 500 mm/min from Z -40 to the limit -100: 60 / (500 / 60) + 2 = 9.2 s.
    runToCoarseProbe();
    // At exactly 9200 ms the run still waits; at 9201 ms a single service() call reports the
    // timeout and goes idle.
    bench.clock.advance(9200);
    ts->service();
    EXPECT_TRUE(failures.isEmpty());
    bench.clock.advance(1);
    ts->service();
    EXPECT_EQ(failures, QStringList({"Failed to measure tool length. Timeout."}));
    EXPECT_EQ(ts->state(), ToolsetState::IDLE);
    EXPECT_FALSE(ts->running());
}

TEST_F(ToolsetTest, BoardThatNeverEntersSystemControl)
{
    // The board stays idle here, so each service() repeats the mode request instead of going on:
    // 20 calls at 0, 100 and so on up to 1900 ms give 20 frames.
    bench.machState(MachState::IDLE);
    ts->start();
    for (int i = 0; i < 20; ++i) {
        ts->service();
        bench.clock.advance(100);
    }
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(bench.takeFrames(), QStringList(20, QStringLiteral("sysMode 3")));
    // The loop's last advance left the clock at 2000 ms. The call at 2001 ms fails the run and
    // sends no further request.
    bench.clock.advance(1);
    ts->service();
    EXPECT_EQ(failures, QStringList({"Failed to enter toolset mode"}));
    EXPECT_TRUE(bench.takeFrames().isEmpty());
}

TEST_F(ToolsetTest, AlreadyAtZeroAndOverTheSetterMovesOnlyDown)
{
    // Its own measurement starts on an idle board; the board then runs in system control.
    bench.machState(MachState::IDLE);
    // X, Y and Z already match the first two targets, so raise and travel send nothing and the
    // only frame is the lowering to -40.
    bench.pos(100, 200, 0, 0);
    ts->start();
    bench.machState(MachState::SYSTEM_CTRL);
    ts->service();
    EXPECT_EQ(msgs, QStringList({"Moving to tool setter position."}));
    ts->service();
    ts->service();
    ts->service();
    EXPECT_EQ(bench.takeFrames(), QStringList({"jogMpos 100 200 -40 0 0"}));
}

TEST_F(ToolsetTest, SetterNotTriggered)
{
    struct Case {
        const char *name;
        bool coarseHit;
        QStringList tail;
    };
    const Case cases[] = {
        {"coarse", false, {"Probing tool setter.", "Failed"}},
        {"fine", true,
         {"Probing tool setter.", "Coarse probe success, retracting for fine probe.",
          "Probing tool setter (fine speed).", "Failed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench per case gives a controller in its starting state with receivers of its
        // own; the fixture's controller and lists take no part.
        ProcedureBench b;
        ToolsetController *t = b.ctl()->toolset_controller;
        t->setClock(&b.clock);
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        QStringList m, f;
        QObject::connect(t, &ToolsetController::toolset_msg, &ctx, [&](const QString &s) { m << s; });
        QObject::connect(t, &ToolsetController::toolset_fail, &ctx, [&](const QString &s) { f << s; });
        // Its own measurement starts on an idle board; the board then runs in system control.
        b.machState(MachState::IDLE);
        b.pos(100, 200, 0, 0);
        t->start();
        b.machState(MachState::SYSTEM_CTRL);
        for (int i = 0; i < 4; ++i)
            t->service();
        b.moved(100, 200, -40, 0);
        t->service();
        if (c.coarseHit) {
            emit b.bus()->toolset_result(-50);
            emit b.bus()->toolset_success();
            t->service();
            b.moved(100, 200, -48, 0);
            t->service();
        }
        b.takeFrames();
        emit b.bus()->toolset_fail();
        t->service();
        // A missed trigger still sends the tool back to Z 0, whichever of the two probes missed.
        EXPECT_EQ(b.takeFrames(), QStringList({"jogMpos 100 200 0 0 0"}));
        b.moved(100, 200, 0, 0);
        t->service();
        EXPECT_EQ(m.mid(1), c.tail);
        EXPECT_EQ(f, QStringList({"Failed to probe tool setter."}));
    }
}

TEST_F(ToolsetTest, ZeroProbeSpeeds)
{
    struct Case {
        MachSettings key;
        bool fine;
        const char *text;
    };
    const Case cases[] = {{MachSettings::toolset_coarse, false, "Error: Tool setter probe speed is zero."},
                          {MachSettings::toolset_fine, true, "Error: Tool setter fine probe speed is zero."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ProcedureBench b;
        ToolsetController *t = b.ctl()->toolset_controller;
        t->setClock(&b.clock);
        // Only the speed under test is zero, so with toolset_fine the coarse probe has to run and
        // hit before the error can show.
        b.set(c.key, 0.0);
        QStringList f;
        QObject::connect(t, &ToolsetController::toolset_fail, &ctx, [&](const QString &s) { f << s; });
        // Its own measurement starts on an idle board; the board then runs in system control.
        b.machState(MachState::IDLE);
        b.pos(0, 0, 0, 0);
        t->start();
        b.machState(MachState::SYSTEM_CTRL);
        for (int i = 0; i < 4; ++i)
            t->service();
        b.moved(0, 0, 0, 0);
        t->service();
        if (c.fine) {
            emit b.bus()->toolset_result(-50);
            emit b.bus()->toolset_success();
            t->service();
            b.moved(0, 0, -48, 0);
            t->service();
        }
        EXPECT_EQ(f, QStringList({c.text}));
        const QStringList frames = b.takeFrames();
        // The probe cycle is asked for, but no probing move goes out.
        EXPECT_EQ(frames.mid(frames.size() - 2), QStringList({"sysMode 3", "toolsetStart"}));
        // Unlike a missed trigger, this failure sends no return to Z 0: after one more service()
        // the controller is idle and no frame has been added.
        t->service();
        EXPECT_EQ(t->state(), ToolsetState::IDLE);
        EXPECT_TRUE(b.takeFrames().isEmpty());
    }
}

TEST_F(ToolsetTest, SlowReturnAfterGoodProbeStillFails)
{
    runToSafeReturn();
    // One millisecond past the 5 s limit the good probe no longer counts, and only the failure is
    // told.
    bench.clock.advance(5001);
    ts->service();
    EXPECT_TRUE(successes.isEmpty());
    EXPECT_EQ(failures, QStringList({" Failed to reach safe Z height."}));
}

TEST_F(ToolsetTest, DeadlinePassingAfterSuccessAddsNoFailure)
{
    runToSafeReturn();
    // 4999 ms is just inside the 5 s limit, so the stop ends the run in success. The further 10 ms
    // pass that limit, and a deadline left armed would then add a failure.
    bench.clock.advance(4999);
    bench.stopped();
    ts->service();
    ASSERT_EQ(successes.size(), 1);
    bench.clock.advance(10);
    ts->service();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(ts->state(), ToolsetState::IDLE);
}

// A measurement tapped right after the last one came back starts: the run is over when it
// tells its outcome, not a step later.
TEST_F(ToolsetTest, RunEndsWhenItTellsItsOutcome)
{
    runToSafeReturn();
    bench.moved(100, 200, 0, 5);
    ts->service();
    ASSERT_EQ(successes.size(), 1);
    EXPECT_FALSE(ts->running());
    EXPECT_EQ(ts->state(), ToolsetState::IDLE);
    emit ts->toolset_success(1.0);
    EXPECT_EQ(successes.size(), 1);

    QStringList second;
    // Connected before start(), so the receiver has to survive the start to catch this run's
    // failure.
    QObject::connect(ts, &ToolsetController::toolset_fail, &ctx, [&](const QString &t) { second << t; });
    bench.machState(MachState::IDLE);
    bench.takeFrames();
    ts->start();
    EXPECT_TRUE(ts->running());
    ts->service();
    EXPECT_EQ(bench.takeFrames(), QStringList({"sysMode 3"}));
    bench.clock.advance(2001);
    ts->service();
    EXPECT_EQ(second, QStringList({"Failed to enter toolset mode"}));
    EXPECT_FALSE(ts->running());
}

TEST_F(ToolsetTest, AbortStopsSilentlyAndDropsReceivers)
{
    runToCoarseProbe();
    bench.takeFrames();
    emit bench.bus()->abort();
    // The abort takes effect inside the emit, with no service() call needed.
    EXPECT_EQ(ts->state(), ToolsetState::IDLE);
    EXPECT_FALSE(ts->running());
    emit bench.bus()->toolset_success();
    ts->service();
    // 60 s is well past the 9.2 s limit of the coarse probe, so a deadline that survived the abort
    // would show up as a failure.
    bench.clock.advance(60000);
    ts->service();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_TRUE(successes.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    emit ts->toolset_fail(QStringLiteral("late"));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ToolsetTest, SecondRunReachesOnlyItsOwnUser)
{
    runToCoarseProbe();
    emit bench.bus()->toolset_fail();
    ts->service();
    bench.moved(100, 200, 0, 5);
    ts->service();
    ts->service();
    ASSERT_EQ(failures.size(), 1);

    QStringList second;
    QObject::connect(ts, &ToolsetController::toolset_fail, &ctx, [&](const QString &t) { second << t; });
    bench.clock.advance(100000);
    bench.machState(MachState::IDLE);
    ts->start();
    // No service() runs between start() and this advance, so the failure shows that the entry
    // limit counts from start() itself.
    bench.clock.advance(2001);
    ts->service();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(second, QStringList({"Failed to enter toolset mode"}));
}

} // namespace
