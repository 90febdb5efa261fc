// The spindle tab against qmx-board-sim: what the board reports about its PWM output
// never sends a power of its own (a firing laser, mid-job too, keeps its power).
#include "procedures/SimBench.h"

#include "core/link/CommPort.h"
#include "core/state/MachineGate.h"
#include "ui/home/SpindleWidget.h"
#include "ui/kit/NoWrapDialWidget.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

bool boardReports(SimBench &b, MachState state)
{
    return b.sim.control("state 1") &&
           b.sim.control(QByteArrayLiteral("pin-state ") + QByteArray::number(int(state))) &&
           b.waitUntil([&] { return b.ctl()->gate->machState() == state; });
}

TEST(SpindleOnBoardSim, APwmRangeReportLeavesTheLaserPowerAlone)
{
    SimBench b;
    ASSERT_TRUE(b.start(1));
    SpindleWidget w(nullptr, b.ctl());
    // The board in laser mode; its report shows the laser page. (Written here as the
    // spindle settings page does; the simulator reports each written spindle setting.)
    b.ctl()->comm->modifySetting(14, 0, SettingValue(qint32(3)));
    ASSERT_TRUE(b.waitUntil([&] { return w.spindle_mode == 3; }));
    w.laserDial()->setValue(40);
    ASSERT_TRUE(b.received());
    EXPECT_TRUE(b.sim.loggedCommands().contains(QStringLiteral("spindleFrequency 40")));

    struct Case {
        const char *what;
        bool jobStreams;
        MachState state;
        int max;
    };
    for (const Case &c : {Case{"idle, laser on by hand", false, MachState::IDLE, 500},
                          Case{"mid-job", true, MachState::CYCLE, 200}}) {
        SCOPED_TRACE(c.what);
        b.state()->job_streaming = c.jobStreams;
        ASSERT_TRUE(boardReports(b, c.state));
        QSignalSpy refused(b.ctl()->gate, &MachineGate::refused);
        b.mark();
        b.ctl()->comm->modifySetting(21, 0, SettingValue(qint32(c.max)));
        ASSERT_TRUE(b.waitUntil([&] { return w.laserDial()->maximum() == c.max; }));
        ASSERT_TRUE(b.received());
        EXPECT_EQ(b.commands(), QStringList{QStringLiteral("modifySetting 21 0 %1").arg(c.max)})
            << "no power sent for a range report";
        EXPECT_EQ(refused.count(), 0) << "nothing tried, nothing refused";
    }
}

} // namespace
