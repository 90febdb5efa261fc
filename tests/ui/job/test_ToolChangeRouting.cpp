// Mid-program tool changes routed to the real procedures on qmx-board-sim: the cases
// that need no magazine moves (the others are in test_ToolChangeRoutingAtc).
#include "RoutingRig.h"

TEST(ToolChangeRouting, WithoutMagazineMoves)
{
    // The cases that move nothing share one board; each change gets a board of its own.
    routing::Rig still;
    for (const routing::Case &c : routing::cases()) {
        if (c.atcMoves)
            continue;
        if (c.route.isEmpty()) {
            still.check(c);
        } else {
            routing::Rig rig;
            rig.check(c);
        }
    }
}

namespace {

const routing::Case &manualChange()
{
    for (const routing::Case &c : routing::cases())
        if (QLatin1String(c.name) == QLatin1String("manual change"))
            return c;
    throw std::logic_error("no manual change case");
}

// The board's machine position once it stands at `z` over the asked spot.
bool standsAt(routing::Rig &rig, double z)
{
    return rig.b.waitUntil([&] {
        const AxisVector at = rig.boardPosition();
        return std::abs(at[0] - routing::kAskedX) < 0.01 && std::abs(at[1] - routing::kAskedY) < 0.01 &&
               std::abs(at[2] - z) < 0.01;
    });
}

void forgetOutcomes(routing::Rig &rig)
{
    rig.boxes = {};
    rig.toolNums = {};
    rig.aborts = 0;
}

} // namespace

// Two changes in a row, the second asked after the program moved on: each comes back
// where the program asked, the second by the offset the first one sent (the board is
// never asked for it in between), not by the one read at connection.
TEST(ToolChangeRouting, TwoManualChangesInARowReturnWhereAsked)
{
    using namespace routing;
    Rig rig;
    const Case &c = manualChange();
    ASSERT_TRUE(rig.boot(c));
    rig.prepare(c);
    ASSERT_TRUE(rig.run());
    EXPECT_TRUE(rig.boxes.isEmpty());
    // Tool 4 measured at -50 against tool 3's offset 4.
    ASSERT_TRUE(standsAt(rig, kAskedZ - kOldOffset - 50));

    // The program goes on and asks for tool 3 back at machine Z -20.
    rig.b.ctl()->comm->jogMpos(float(kAskedX), float(kAskedY), float(kAskedZ), 0.0f, 0.0f);
    ASSERT_TRUE(standsAt(rig, kAskedZ));
    forgetOutcomes(rig);
    rig.b.state()->set_value("next_tool", 3);
    ASSERT_TRUE(rig.run());
    EXPECT_TRUE(rig.boxes.isEmpty());
    EXPECT_EQ(rig.aborts, 0);
    EXPECT_EQ(rig.b.state()->get_value("current_tool").toInt(), 3);
    // Tool 3 measures as long as tool 4: back at -20 exactly.
    EXPECT_TRUE(standsAt(rig, kAskedZ));
    EXPECT_NEAR(rig.b.state()->get_value("tool_offset").toDouble(), -50.0, 1e-9);
    EXPECT_NEAR(rig.boardToolOffset(), -50.0, 1e-4);
}

// No spindle reference was ever measured and the tool in the spindle has no measured
// offset: the new tool's offset says nothing about where its tip is against the work, so
// the change comes back over the spot at safe Z, never lower, and the program stops with
// the reason.
TEST(ToolChangeRouting, NoSpindleReferenceReturnsAtSafeZAndSaysWhy)
{
    using namespace routing;
    Rig rig;
    const Case &c = manualChange();
    ASSERT_TRUE(rig.boot(c));
    rig.prepare(c);
    rig.b.state()->set_value("spindle_offset", 0.0);
    rig.b.ctl()->comm->setToolOffset(0.0f);
    rig.b.state()->set_value("tool_offset", 0.0);
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(rig.boxes,
              QStringList({"Error|No spindle reference has been measured, so the height of the new tool against the "
                           "old one is unknown.\nThe spindle was left at safe Z height over the work.\nMeasure the "
                           "spindle reference on the tool panel.\n\nTool change failed.\n\nCycle will abort."}));
    EXPECT_EQ(rig.aborts, 1);
    EXPECT_TRUE(standsAt(rig, 0.0));
    QStringList moves = rig.b.commands().filter(QStringLiteral("jogMpos"));
    ASSERT_FALSE(moves.isEmpty());
    EXPECT_EQ(moves.last(), QStringLiteral("jogMpos 50 60 0 0 0"));
}

// A macro that asks for a tool change holds the machine as a program does: the change runs
// inside it, and the macro is neither refused its change nor aborted.
TEST(ToolChangeRouting, AChangeInsideAMacroRunsAsInsideAProgram)
{
    using namespace routing;
    Rig rig;
    const Case &c = manualChange();
    ASSERT_TRUE(rig.boot(c));
    rig.prepare(c);
    rig.b.settle();
    rig.b.mark();
    rig.b.state()->macro_running = true;
    emit rig.b.bus()->toolchange_request();
    ToolChangeRouting *r = rig.panel->routing;
    EXPECT_TRUE(rig.b.waitUntil(
        [&] { return !r->manual_controller && (!rig.toolNums.isEmpty() || rig.aborts > 0 || !rig.boxes.isEmpty()); },
        120000));
    rig.b.settle(500);
    rig.b.state()->macro_running = false;
    EXPECT_TRUE(rig.boxes.isEmpty()) << rig.boxes.join(" / ").toStdString();
    EXPECT_EQ(rig.aborts, 0);
    EXPECT_EQ(rig.b.state()->get_value("current_tool").toInt(), c.next);
    EXPECT_TRUE(rig.b.commands().contains("sysModeExit"));
}
