// The read-outs and the probing tab against qmx-board-sim: HOME ALL homes the simulated
// machine and the read-outs follow its reports; a probing press probes its touch plate.
#include "procedures/SimBench.h"
#include "procedures/probing/ProbingController.h"
#include "ui/home/OffsetWidget.h"
#include "ui/home/ProbingWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

QString three(double v)
{
    const QString t = QString::number(v, 'f', 3);
    return t == QLatin1String("-0.000") ? QStringLiteral("0.000") : t;
}

} // namespace

TEST(ReadoutsOnBoardSim, HomeAllHomesTheMachineAndTheReadoutsFollow)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0"}));
    StatusWidget w(nullptr, b.ctl());
    // Built after the first reports: the next status report (a change from its NONE) enables it.
    ASSERT_TRUE(b.waitUntil([&] { return w.homeAllButton()->isEnabled(); }));
    EXPECT_EQ(w.workReadout(0)->text(), "?");
    b.mark();

    w.homeAllButton()->click();
    ASSERT_NE(w.homingController(), nullptr);
    // The run is over when the widget lets it go; success shows no box.
    ASSERT_TRUE(b.waitUntil([&] { return w.homingController() == nullptr; }, 120000));
    ASSERT_TRUE(b.waitUntil([&] { return b.commands().contains(QStringLiteral("sysModeExit")); }));
    EXPECT_TRUE(b.pages().contains(QStringLiteral("HOMING [1]")));
    EXPECT_EQ(b.commands().first(), QStringLiteral("sysMode 1"));

    // Back in IDLE the read-outs show the homed machine where the board says it is.
    ASSERT_TRUE(b.waitUntil([&] {
        const AxisVector p = b.state()->mach_pos;
        return w.homeButton(0)->isEnabled() && w.workReadout(0)->text() != QLatin1String("?") &&
               w.machineReadout(0)->text() == three(p[0]) && w.machineReadout(1)->text() == three(p[1]) &&
               w.machineReadout(2)->text() == three(p[2]);
    }));
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(w.homeButton(axis)->objectName(), "StatusButtonOK") << axis;
        EXPECT_NE(w.workReadout(axis)->text(), "?") << axis;
    }
    EXPECT_EQ(w.stateReadout()->text(), "Ready");

    // Zeroing X: the board makes the current X its work zero and the read-out follows.
    b.set(MachSettings::wcs_zero_prompt, false);
    w.zeroButton(0)->click();
    ASSERT_TRUE(b.waitUntil([&] { return w.workReadout(0)->text() == QLatin1String("0.000"); }));
}

// The offsets tab shows what the board stores now: whole numbers as the board writes
// them, and the active system again after an axis is zeroed.
TEST(ReadoutsOnBoardSim, OffsetsTabShowsTheBoardsCurrentOffsets)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,40,-20,0"}));
    OffsetWidget tab(nullptr, b.ctl());
    CommPort *comm = b.ctl()->comm;
    comm->setWorkOffset(1, 0, 10.0f);
    comm->setWorkOffset(1, 1, 2.5f);
    comm->requestOffsets();
    ASSERT_TRUE(b.waitUntil([&] { return tab.cellText(1, 3) == QLatin1String("2.5"); }));
    EXPECT_EQ(tab.cellText(1, 2), "10");
    EXPECT_EQ(tab.cellText(1, 4), "0");

    // G54 is active: zeroing X makes the current X its offset, and the tab follows.
    comm->manualZero(0);
    ASSERT_TRUE(b.waitUntil([&] { return tab.cellText(0, 2) == QLatin1String("50"); }));
    EXPECT_EQ(tab.cellText(0, 3), "0");
}

TEST(ReadoutsOnBoardSim, ProbingPressProbesTheTouchPlate)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-20,0", "--plate", "40,30,-60"}));
    b.state()->set_value(QStringLiteral("tool_diameter"), 6.0);
    ProbingWidget tab(nullptr, b.ctl(), &b.clock);
    ASSERT_TRUE(b.waitUntil([&] { return tab.enabled && b.state()->mach_state == MachState::IDLE; }));
    b.mark();

    tab.button(ProbeModes::PROBE_Z)->click();
    QPointer<ProbingController> run = tab.probeController();
    ASSERT_TRUE(run);
    // The operator goes through the PROBING page and starts the measuring moves.
    ASSERT_TRUE(b.waitUntil([&] { return !run || run->state() == ProbingState::USER_WAIT; }));
    emit b.bus()->probe_start();
    ASSERT_TRUE(b.waitUntil([&] { return tab.probeController() == nullptr; }));
    ASSERT_TRUE(b.waitUntil([&] { return b.commands({"requestMpos"}).contains(QStringLiteral("sysModeExit")); }));
    b.settle();

    const QStringList sent = b.commands({"requestMpos"});
    EXPECT_EQ(sent.first(), QStringLiteral("sysMode 2"));
    EXPECT_TRUE(sent.contains(QStringLiteral("probeStart")));
    // Work Z is set from where the probe met the plate.
    EXPECT_TRUE(sent.contains(QStringLiteral("setAxisPosition 2 15")));
    EXPECT_EQ(sent.last(), QStringLiteral("sysModeExit"));
    EXPECT_EQ(b.pages().first(), QStringLiteral("PROBING [true, false]"));
    EXPECT_EQ(b.pages().last(), QStringLiteral("dismiss"));
}
