// The restore before a start at a line against qmx-board-sim: MDI lines, the restore
// system mode, the moves, the spindle and the units the board reports back.
#include "SimBench.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace {

struct Restore {
    QStringList outcomes;
};

// As the run page: every setter, then start; cleanup on the outcome. The restore runs on
// the bench's clock.
RecoverStateController *runRestore(SimBench &b, QObject &ctx, Restore &r, int units, double feed)
{
    auto *rc = new RecoverStateController(&ctx, b.ctl(), &b.clock);
    auto done = [&r, rc](const QString &text) {
        r.outcomes << text;
        rc->cleanup();
        rc->deleteLater();
    };
    QObject::connect(rc, &RecoverStateController::recover_success, &ctx, [done] { done("success"); });
    QObject::connect(rc, &RecoverStateController::recover_fail, &ctx, [done](const QString &t) { done(t); });
    rc->set_target_position({10, 20, -5, 0});
    rc->set_target_feedrate(feed);
    rc->set_spindle_direction(1);
    rc->set_spindle_speed(12000);
    rc->set_target_units(units);
    rc->set_target_distance_mode(1);
    rc->set_target_plane(0);
    rc->set_target_motion_mode(3);
    rc->set_target_coord(54);
    rc->start();
    return rc;
}

TEST(RecoverStateOnBoardSim, RestoreTranscript)
{
    struct Case {
        int units;
        double feed;
        const char *unitsLine;
        const char *feedLine;
    };
    const Case cases[] = {{0, 1000, "sendMdi >G21", "sendMdi F1000.0"}, {1, 254, "sendMdi >G20", "sendMdi F10.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unitsLine);
        SimBench b;
        ASSERT_TRUE(b.start(1, {"--homed", "--start-pos", "50,60,-20,0"}));
        ASSERT_TRUE(b.waitUntil([&] { return b.bus()->is_machine_homed(); }));
        // A spindle drive the restore waits for.
        b.state()->set_value("spindle_mode", 0);
        QObject ctx;
        Restore r;
        b.mark();
        const QPointer<RecoverStateController> rc = runRestore(b, ctx, r, c.units, c.feed);
        ASSERT_TRUE(b.waitUntil([&] {
            if (rc)
                b.passDwells(*rc->state_machine);
            return !r.outcomes.isEmpty();
        }));
        EXPECT_EQ(r.outcomes, QStringList{"success"});
        ASSERT_TRUE(b.received());
        EXPECT_EQ(b.commands({"requestMpos", "requestWcsOffsets", "requestSpindleCurrent"}),
                  (QStringList{"sendMdi G91", "sendMdi G17", "sendMdi G1", "sysMode 7", "jogMpos 50 60 0 0 0",
                               "jogMpos 10 20 0 0 0", "spindleFrequency 12000", "spindleForward",
                               "jogMpos 10 20 -5 0 0", "sysModeExit", c.unitsLine, c.feedLine, "sysModeExit"}));
        EXPECT_EQ(b.state()->spindle_current, 12000);
        EXPECT_EQ(b.pages().last(), "dismiss");
    }
}

} // namespace
