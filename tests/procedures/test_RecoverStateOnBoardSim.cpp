// The restore before a start at a line against qmx-board-sim: MDI lines, the restore
// system mode, the moves, the spindle and the units the board reports back.
#include "SimBench.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"

#include <QPointer>
#include <optional>

#include <gtest/gtest.h>

namespace {

struct Restore {
    QStringList outcomes;
};

// What the analysed block before the start line gives the restore.
struct Targets {
    AxisVector position{10, 20, -5, 0};
    double feed = 1000;
    std::optional<int> direction = 1;
    std::optional<double> speed = 12000;
    int units = 0;
    int motion = 3;
    std::optional<int> coord = 54;
};

// As the run page: every setter, then start; cleanup on the outcome. The restore runs on
// the bench's clock.
RecoverStateController *runRestore(SimBench &b, QObject &ctx, Restore &r, const Targets &t)
{
    auto *rc = new RecoverStateController(&ctx, b.ctl(), &b.clock);
    auto done = [&r, rc](const QString &text) {
        r.outcomes << text;
        rc->cleanup();
        rc->deleteLater();
    };
    QObject::connect(rc, &RecoverStateController::recover_success, &ctx, [done] { done("success"); });
    QObject::connect(rc, &RecoverStateController::recover_fail, &ctx, [done](const QString &t) { done(t); });
    rc->set_target_position(t.position);
    rc->set_target_feedrate(t.feed);
    if (t.direction)
        rc->set_spindle_direction(*t.direction);
    if (t.speed)
        rc->set_spindle_speed(*t.speed);
    rc->set_target_units(t.units);
    rc->set_target_distance_mode(1);
    rc->set_target_plane(0);
    rc->set_target_motion_mode(t.motion);
    rc->set_target_coord(t.coord);
    rc->start();
    return rc;
}

// Runs one restore from machine position 50, 60, -20 and gives what the board received.
QStringList restoreTranscript(SimBench &b, const Targets &t, Restore &r)
{
    QObject ctx;
    b.mark();
    const QPointer<RecoverStateController> rc = runRestore(b, ctx, r, t);
    const bool ended = b.waitUntil([&] {
        if (rc)
            b.passDwells(*rc->state_machine);
        return !r.outcomes.isEmpty();
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(b.received());
    return b.commands({"requestMpos", "requestWcsOffsets", "requestSpindleCurrent"});
}

bool startHomed(SimBench &b)
{
    if (!b.start(1, {"--homed", "--start-pos", "50,60,-20,0"}))
        return false;
    if (!b.waitUntil([&] { return b.bus()->is_machine_homed(); }))
        return false;
    // A spindle drive the restore waits for.
    b.state()->set_value("spindle_mode", 0);
    return true;
}

TEST(RecoverStateOnBoardSim, RestoreTranscript)
{
    struct Case {
        int units;
        double feed;
        const char *unitsLine;
        const char *descent;
        const char *feedLine;
    };
    const Case cases[] = {{0, 1000, "sendMdi >G21", "jogMpos 10 20 -5 0 1000", "sendMdi F1000.0"},
                          {1, 254, "sendMdi >G20", "jogMpos 10 20 -5 0 254", "sendMdi F10.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unitsLine);
        SimBench b;
        ASSERT_TRUE(startHomed(b));
        Targets t;
        t.units = c.units;
        t.feed = c.feed;
        Restore r;
        // The work's Z 0 is the machine's: the clearance above the work is machine Z 0 and
        // the whole descent goes at the program's feed.
        EXPECT_EQ(restoreTranscript(b, t, r),
                  (QStringList{"sendMdi G91", "sendMdi G17", "sendMdi G3", "sendMdi G54", "sysMode 7",
                               "jogMpos 50 60 0 0 0", "jogMpos 10 20 0 0 0", "spindleFrequency 12000",
                               "spindleForward", c.descent, "sysModeExit", c.unitsLine, c.feedLine,
                               "sysModeExit"}));
        EXPECT_EQ(r.outcomes, QStringList{"success"});
        EXPECT_EQ(b.state()->spindle_current, 12000);
        EXPECT_EQ(b.pages().last(), "dismiss");
    }
}

// A start inside a run of arcs in a program that works in G55, with its work Z 0 30 mm
// below the machine's: the arc mode and the program's system come back before the offset
// is read, and the tool goes down at rapid only to 5 mm above the work, the rest at the
// program's feed.
TEST(RecoverStateOnBoardSim, ArcsInTheProgramsOwnSystemAndAFedDescent)
{
    SimBench b;
    ASSERT_TRUE(startHomed(b));
    const float g55[3] = {100, 50, -30};
    for (quint8 axis = 0; axis < 3; ++axis)
        b.ctl()->comm->setWorkOffset(1, axis, g55[axis]);
    Targets t;
    t.motion = 2;
    t.coord = 55;
    t.feed = 600;
    Restore r;
    EXPECT_EQ(restoreTranscript(b, t, r),
              (QStringList{"sendMdi G91", "sendMdi G17", "sendMdi G2", "sendMdi G55", "sysMode 7",
                           "jogMpos 50 60 0 0 0", "jogMpos 110 70 0 0 0", "spindleFrequency 12000", "spindleForward",
                           "jogMpos 110 70 -25 0 0", "jogMpos 110 70 -35 0 600", "sysModeExit", "sendMdi >G21",
                           "sendMdi F600.0", "sysModeExit"}));
    EXPECT_EQ(r.outcomes, QStringList{"success"});
}

// A program that never names a spindle direction before the line (a spindle switched by
// hand, a laser) starts there with the spindle left as it is.
TEST(RecoverStateOnBoardSim, NoSpindleWordLeavesTheSpindleAlone)
{
    SimBench b;
    ASSERT_TRUE(startHomed(b));
    Targets t;
    t.direction.reset();
    t.speed.reset();
    Restore r;
    EXPECT_EQ(restoreTranscript(b, t, r),
              (QStringList{"sendMdi G91", "sendMdi G17", "sendMdi G3", "sendMdi G54", "sysMode 7",
                           "jogMpos 50 60 0 0 0", "jogMpos 10 20 0 0 0", "jogMpos 10 20 -5 0 1000", "sysModeExit",
                           "sendMdi >G21", "sendMdi F1000.0", "sysModeExit"}));
    EXPECT_EQ(r.outcomes, QStringList{"success"});
    EXPECT_EQ(b.state()->spindle_current, 0);
}

} // namespace
