// Touch-plate probing against qmx-board-sim, in all four modes.
#include "SimBench.h"
#include "procedures/probing/ProbingController.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

// The outcome of one run, filled in through the reference that startProbing's handlers hold.
// Successes are counted and failure texts collected, so a second outcome would show as well as the
// first.
struct Result {
    int successes = 0;
    QStringList failures;
    bool ended() const { return successes + failures.size() > 0; }
};

// As the probing tab: a new object per run, released on the outcome, system mode left.
QPointer<ProbingController> startProbing(SimBench &b, ProbeModes mode, Result &r, QObject &ctx)
{
    // The controller is a child of ctx, so a run that ends without an outcome is still deleted
    // with ctx. After an outcome, deleteLater frees it once the emitting call has returned. The
    // returned QPointer then turns null, which is why callers test it before use.
    auto *p = new ProbingController(&ctx, b.ctl(), mode, &b.clock);
    ControllerModel *ctl = b.ctl();
    QObject::connect(p, &ProbingController::probing_success, &ctx, [&r, p, ctl] {
        ++r.successes;
        ctl->comm->sysModeExit();
        p->deleteLater();
    });
    QObject::connect(p, &ProbingController::probing_fail, &ctx, [&r, p, ctl](const QString &text) {
        r.failures << text;
        ctl->comm->sysModeExit();
        p->deleteLater();
    });
    // Both handlers are connected first because start() can fail before it returns: the
    // busy-machine test reads its failure right after this call, without waiting.
    p->start();
    return p;
}

// The operator goes through the page and presses start.
void confirmOnPage(SimBench &b, const QPointer<ProbingController> &p)
{
    // A null pointer ends the wait too, for a run that fails before its page. A failed ASSERT
    // leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(b.waitUntil([&] { return !p || p->state() == ProbingState::USER_WAIT; }));
    emit b.bus()->probe_start();
}

const QStringList kBoard{"--start-pos", "50,50,-20,0", "--plate", "40,30,-60"};

TEST(ProbingOnBoardSim, AllFourModesWithASixMillimetreTool)
{
    // Two searches in Z: a coarse one at feed 1000 towards -100, then back to -58, 2 above the
    // plate at -60, and a slow one of 2.5 down, enough to pass the touch height by 0.5. The mode
    // is requested again before either probeStart.
    const QStringList zSearch{"sysMode 2", "setToolDiameter 6", "sysMode 2", "probeStart", "jogMpos 50 50 -100 0 1000",
                              "jogMpos 50 50 -58 0 0", "sysMode 2", "probeStart", "jogDistance 0 0 -2.5 0 100"};
    // The sides are searched at -65, 5 below the plate's top. For X the tool lifts to -55, moves
    // out to 50 + 23 = 73, goes down, searches towards 0, backs off to 42 and repeats slowly. Y
    // does the same from 73 to 32. SETX and SETY mark where the mode's own axis value goes in.
    const QStringList xyTail{
        "jogMpos 50 50 -55 0 0", "jogMpos 73 50 -55 0 0", "jogMpos 73 50 -65 0 0", "sysMode 2", "probeStart",
        "jogMpos 0 50 -65 0 1000", "jogMpos 42 50 -65 0 0", "sysMode 2", "probeStart", "jogDistance -2.5 0 0 0 100",
        "SETX", "jogMpos 45 50 -65 0 0", "jogMpos 45 50 -55 0 0", "jogMpos 24 73 -55 0 0", "jogMpos 24 73 -65 0 0",
        "sysMode 2", "probeStart", "jogMpos 24 0 -65 0 1000", "jogMpos 24 32 -65 0 0", "sysMode 2", "probeStart",
        "jogDistance 0 -2.5 0 0 100", "SETY", "jogMpos 24 35 -65 0 0", "jogMpos 24 35 -20 0 0"};
    struct Case {
        ProbeModes mode;
        const char *z, *x, *y;
        QStringList pages;
    };
    // The Z search is the same in the four modes, and the side searches in both XYZ modes; the
    // axis values and pages differ. The opening page's first flag is true for the Z-only modes,
    // its second for the rotary ones.
    const Case cases[] = {
        {ProbeModes::PROBE_Z, "15", nullptr, nullptr, {"PROBING [true, false]", "PROBING [PROBE_Z]", "dismiss"}},
        {ProbeModes::PROBE_XYZ, "15", "57", "57",
         {"PROBING [false, false]", "PROBING [PROBE_Z]", "PROBING [PROBE_X]", "PROBING [PROBE_Y]", "dismiss"}},
        {ProbeModes::PROBE_ROTARY_XYZ, "35", "-122", "58",
         {"PROBING [false, true]", "PROBING [PROBE_ROTARY_Z]", "PROBING [PROBE_ROTARY_X]",
          "PROBING [PROBE_ROTARY_Y]", "dismiss"}},
        {ProbeModes::PROBE_ROTARY_Z, "35", nullptr, nullptr,
         {"PROBING [true, true]", "PROBING [PROBE_ROTARY_Z]", "dismiss"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        SimBench b;
        ASSERT_TRUE(b.start(1, kBoard));
        b.state()->set_value(QStringLiteral("tool_diameter"), 6.0);
        QObject ctx;
        Result r;
        b.mark();
        auto p = startProbing(b, c.mode, r, ctx);
        confirmOnPage(b, p);
        ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
        b.settle();

        QStringList expected = zSearch;
        expected << QStringLiteral("setAxisPosition 2 %1").arg(c.z);
        if (c.x) {
            for (const QString &s : xyTail)
                expected << (s == "SETX"   ? QStringLiteral("setAxisPosition 0 %1").arg(c.x)
                             : s == "SETY" ? QStringLiteral("setAxisPosition 1 %1").arg(c.y)
                                           : s);
        } else {
            expected << "jogMpos 50 50 -20 0 0";
        }
        expected << "sysModeExit";
        EXPECT_EQ(b.commands({"requestMpos"}), collapseRepeats(expected));
        EXPECT_EQ(b.pages(), c.pages);
        EXPECT_EQ(r.successes, 1);
        EXPECT_TRUE(r.failures.isEmpty());
    }
}

TEST(ProbingOnBoardSim, FaultSwitches)
{
    struct Case {
        const char *fault;
        ProbingState waitFor; // jump the clock once the run waits here (none: it fails by itself)
        // One millisecond past the deadline, on the bench's own clock. From Z -20 to -100 is 80 at
        // 1000 a minute, 4.8 s, and the run allows 2 s more, so 6801 is over it. Zero means no
        // jump, and waitFor is then not read.
        qint64 jumpMs;
        const char *text;
    };
    const Case cases[] = {
        {"no-probe-trigger", ProbingState::IDLE, 0, "Failed to detect probe block"},
        {"never-sysctrl", ProbingState::START_COARSE_Z, 2001, "Failed to read machine position"},
        // The coarse search from Z -20 to -100 never ends: 6.8 s.
        {"never-stop", ProbingState::WAIT_COARSE_Z, 6801, "Failed to detect probe block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBench b;
        ASSERT_TRUE(b.start(1, kBoard + QStringList{"--fault", c.fault}));
        QObject ctx;
        Result r;
        auto p = startProbing(b, ProbeModes::PROBE_Z, r, ctx);
        confirmOnPage(b, p);
        if (c.jumpMs) {
            ASSERT_TRUE(b.waitUntil([&] { return p && p->state() == c.waitFor; }));
            b.settle(300);
            EXPECT_FALSE(r.ended());
            b.clock.advance(c.jumpMs);
        }
        ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.failures, QStringList({c.text}));
        // The page goes on the run's next round after the failure, not with it.
        ASSERT_TRUE(b.waitUntil([&] { return b.pages().contains(QStringLiteral("dismiss")); }));
        EXPECT_EQ(b.pages().last(), QStringLiteral("dismiss"));
    }
}

TEST(ProbingOnBoardSim, EstopMidRunEndsWithoutOutcomeAndSendsNothingMore)
{
    SimBench b;
    // The fifth move is X's approach beside the plate.
    ASSERT_TRUE(b.start(1, kBoard + QStringList{"--estop-at-move", "5"}));
    b.state()->set_value(QStringLiteral("tool_diameter"), 6.0);
    QObject ctx;
    Result r;
    b.mark();
    auto p = startProbing(b, ProbeModes::PROBE_XYZ, r, ctx);
    confirmOnPage(b, p);
    // An emergency stop brings neither outcome, so the closing page is the sign to wait for, and
    // the starter's handlers send no sysModeExit. The settle after it leaves time for a late
    // command to show.
    ASSERT_TRUE(b.waitUntil([&] { return b.pages().contains("dismiss"); }));
    b.settle(800);
    EXPECT_FALSE(r.ended());
    const QStringList sent = b.commands({"requestMpos", "sendMdi"});
    // The moves counted: search to -100, back to -58, slow search, lift to -55, then this one
    // across to X 73. The descent to -65 that would follow must not appear.
    EXPECT_EQ(sent.last(), QStringLiteral("jogMpos 73 50 -55 0 0"));
    EXPECT_EQ(b.pages(), QStringList({"PROBING [false, false]", "PROBING [PROBE_Z]", "PROBING [PROBE_X]", "dismiss"}));
}

TEST(ProbingOnBoardSim, RefusedWhileTheMachineIsBusy)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, kBoard));
    b.ctl()->comm->sysModeHoming();
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::SYSTEM_CTRL; }));
    QObject ctx;
    Result r;
    b.mark();
    startProbing(b, ProbeModes::PROBE_ROTARY_Z, r, ctx);
    // The gate refuses the procedure's hold and says why.
    EXPECT_EQ(r.failures, QStringList({"Machine is busy (System Control).\n"
                                       "Starting a machine procedure needs an idle machine."}));
    ASSERT_TRUE(b.received()); // the refusal sends at once
    // Only the starter's exit (the position request is the constructor's).
    EXPECT_EQ(b.commands({"requestMpos"}), QStringList({"sysModeExit"}));
    EXPECT_TRUE(b.pages().isEmpty());
}

} // namespace
