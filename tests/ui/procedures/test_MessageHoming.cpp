// The homing page and its stall graphs, fed as the event bus and the page host feed them.
#include "ui/home/HomeBench.h"
#include "ui/kit/SvgButton.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/StallGraphWidget.h"

#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using hometest::Bench;

namespace {

// In the torque pairs below, the first number lands on the master curve and the second on the
// slave curve, which takes it only in dual mode.
IntPair pair(int a, int b) { return IntPair{a, b}; }

// The page gets no parent, so the returned pointer owns it. The mode picks the layout: 1 builds
// stall graphs, while 2 and 0 build the end-stop rows.
std::unique_ptr<MessageHoming> page(Bench &b, const QString &target, int mode)
{
    return std::make_unique<MessageHoming>(nullptr, b.ctl(), target, mode);
}

// Joins each row's text with its object name, which carries the colour style, so a row with the
// right words in the wrong colour also fails. The slave motor's label is held apart from
// status_readout and comes last: four axis rows give five entries.
QStringList rowTexts(const MessageHoming &p)
{
    QStringList out;
    for (QLabel *l : p.status_readout)
        out << l->text() + QLatin1Char('/') + l->objectName();
    out << p.slave_status->text() + QLatin1Char('/') + p.slave_status->objectName();
    return out;
}

} // namespace

// Calls the graph's update methods directly to pin down how its ranges are derived. The top of the
// Y range is the largest of 10, twice the threshold and the highest plotted sample. The X range
// ends at the newest sample number and, once more than 200 samples have come in, keeps a window of
// the last 200.
TEST(StallGraph, RangesFollowTheSamples)
{
    Bench b;
    StallGraphWidget g(b.ctl(), QStringLiteral("X Axis Motor Telemetry"));
    EXPECT_EQ(g.message(), "Status: NORMAL");
    EXPECT_EQ(g.messageColor(), "green");

    // Readings below 10 and no threshold: the Y range is 0 to 10.
    g.updateTorque(pair(3, 99));
    EXPECT_DOUBLE_EQ(g.yMax(), 10);
    EXPECT_TRUE(g.slaveSamples().isEmpty()) << "no slave reading while not dual";
    g.updateThreshold(pair(30, 500));
    EXPECT_DOUBLE_EQ(g.yMax(), 60) << "twice the threshold; the second threshold is not plotted";
    EXPECT_EQ(g.thresholdNumbers(), QList<double>{1});
    EXPECT_DOUBLE_EQ(g.xMax(), 1) << "thresholds leave the X range alone";

    // The first sample above was number 1, so from here on each sample's value equals its number,
    // which lets the checks below tell which samples were kept.
    for (int i = 2; i <= 250; ++i)
        g.updateTorque(pair(i, 0));
    // The axis starts at 250 - 200 = 50, while the oldest of the 200 samples kept is number 51.
    EXPECT_DOUBLE_EQ(g.xMin(), 50);
    EXPECT_DOUBLE_EQ(g.xMax(), 250);
    ASSERT_EQ(g.sampleNumbers().size(), 200);
    EXPECT_DOUBLE_EQ(g.sampleNumbers().first(), 51);
    EXPECT_DOUBLE_EQ(g.sampleNumbers().last(), 250);
    EXPECT_DOUBLE_EQ(g.masterSamples().first(), 51);
    // The threshold of 30 would give only 60, so the highest sample decides the range.
    EXPECT_DOUBLE_EQ(g.yMax(), 250);
}

TEST(StallGraph, DualModeLinesUpTheSlaveCurve)
{
    Bench b;
    StallGraphWidget g(b.ctl());
    // These samples arrive before dual mode is on, so the slave curve has no readings of its own
    // to match them.
    for (int i = 0; i < 120; ++i)
        g.updateTorque(pair(5, 0));
    g.setDualAxis(true);
    // Switching to dual mode fills the slave ring with one zero for each sample the master already
    // has. The next pair then becomes number 121 on both curves; without the filling, the slave's
    // first reading would be drawn at the start of the graph.
    EXPECT_EQ(g.slaveSamples(), QList<double>(120, 0.0));
    g.updateTorque(pair(5, 400));
    EXPECT_EQ(g.slaveSamples().size(), 121);
    EXPECT_TRUE(g.slaveCurveShown());
    // The master curve never rises above 5 here, so the 400 can only come from the slave reading.
    EXPECT_DOUBLE_EQ(g.yMax(), 400);

    // Leaving dual mode refits the range at once: the master's 5 lies below the floor, so the top
    // falls back to 10.
    g.setDualAxis(false);
    EXPECT_FALSE(g.slaveCurveShown());
    EXPECT_DOUBLE_EQ(g.yMax(), 10) << "the slave ring no longer widens the range";
    g.setDualAxis(false);
    EXPECT_EQ(g.slaveSamples().size(), 121) << "the ring keeps its samples";
}

TEST(StallGraph, InactiveGraphTakesNothingAndRefitsOnSwitch)
{
    Bench b;
    StallGraphWidget g(b.ctl());
    // The flag gates what comes in over the bus, for torque readings and thresholds alike. The
    // page below relies on it to let one graph draw while the others rest.
    g.active = false;
    emit b.bus()->torque(pair(50, 50));
    emit b.bus()->stall_threshold(pair(80, 80));
    // Gives a queued delivery the chance to arrive, so that the zero counts below mean refused and
    // not merely late.
    QCoreApplication::processEvents();
    EXPECT_EQ(g.samplesTaken(), 0);
    EXPECT_TRUE(g.thresholdSamples().isEmpty());

    g.active = true;
    emit b.bus()->torque(pair(50, 50)); // from the bus, as the board's report raises it
    EXPECT_EQ(g.samplesTaken(), 1);
    g.switchAxis(2);
    EXPECT_EQ(g.axis(), 2);
    EXPECT_DOUBLE_EQ(g.xMax(), 1);
    g.setMessage(QStringLiteral("Homing: Coarse"), QStringLiteral("yellow"));
    EXPECT_EQ(g.message(), "Homing: Coarse");
    EXPECT_EQ(g.messageColor(), "yellow");
}

// Follows a run through its axis reports. Each report names an axis by number (0 is X, 1 is Y, 2
// is Z, 3 is A), and the page makes that axis's graph the active one, so that the same torque
// signal lands on a different graph after each report.
TEST(MessageHoming, AllAxesOnQmx1FollowTheAxisReports)
{
    Bench b;
    auto p = page(b, QStringLiteral("all"), 1);
    ASSERT_EQ(p->stall_graphs.size(), 3);
    EXPECT_EQ(p->stall_graphs[0]->title(), "X Axis Motor Telemetry");
    EXPECT_EQ(p->stall_graphs[1]->title(), "Y Axis Motor Telemetry");
    EXPECT_EQ(p->stall_graphs[2]->title(), "Z Axis Motor Telemetry");
    EXPECT_EQ(p->action_button->text(), "ABORT");
    EXPECT_EQ(p->action_button->objectName(), "HomingAbortButtonRed");

    // Before the first axis report no graph takes samples.
    emit b.bus()->torque(pair(40, 40));
    for (StallGraphWidget *g : p->stall_graphs)
        EXPECT_EQ(g->samplesTaken(), 0);

    emit b.bus()->homing_axis(2);
    emit b.bus()->torque(pair(40, 40));
    EXPECT_EQ(p->stall_graphs[2]->samplesTaken(), 1);
    EXPECT_FALSE(p->stall_graphs[2]->dualAxis());

    emit b.bus()->homing_axis(1);
    // The report for Y has already switched its graph to dual mode, before the first sample. The
    // slave ring therefore holds just the 41, with no zeros in front.
    emit b.bus()->torque(pair(40, 41));
    EXPECT_EQ(p->stall_graphs[2]->samplesTaken(), 1) << "Z stopped drawing";
    EXPECT_TRUE(p->stall_graphs[1]->dualAxis());
    EXPECT_EQ(p->stall_graphs[1]->slaveSamples(), QList<double>{41});

    // A has no graph: its samples land on the Y graph, which stays active.
    emit b.bus()->homing_axis(3);
    emit b.bus()->torque(pair(42, 0));
    EXPECT_EQ(p->stall_graphs[1]->samplesTaken(), 2);
    // The page records the reported axis even though it has no graph for it, so the recorded axis
    // and the graph that draws can differ.
    EXPECT_EQ(*p->homing_axis, 3);

    // The triple's first field selects the graph: 0 writes to X, although A is the axis last
    // reported.
    p->set_axis_status(AxisStatus{0, QStringLiteral("Complete: Stall Detected"), QStringLiteral("green")});
    EXPECT_EQ(p->stall_graphs[0]->message(), "Complete: Stall Detected");
    p->set_message(QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(p->message_label->text(), "IN PROGRESS");
}

// The page acts on an axis report only when the axis changes. The first report turns dual mode on
// and the test turns it off by hand as a marker: if the second, equal report were handled again,
// dual mode would come back on.
TEST(MessageHoming, RepeatedAxisReportChangesNothing)
{
    Bench b;
    auto p = page(b, QStringLiteral("Y"), 1);
    ASSERT_NE(p->stall_graph, nullptr);
    emit b.bus()->homing_axis(1);
    emit b.bus()->torque(pair(5, 6));
    p->stall_graph->setDualAxis(false); // the operator can't, but the report must not undo it
    emit b.bus()->homing_axis(1);
    EXPECT_FALSE(p->stall_graph->dualAxis());
}

// With a single graph the triple's axis number is not used for routing: the 0, which means X on
// the page for all axes, still lands on the A graph. That graph is active from construction,
// without waiting for an axis report.
TEST(MessageHoming, OneAxisPageTakesEveryStatusTriple)
{
    Bench b;
    auto p = page(b, QStringLiteral("A"), 1);
    ASSERT_NE(p->stall_graph, nullptr);
    EXPECT_TRUE(p->stall_graphs.isEmpty());
    EXPECT_EQ(p->stall_graph->title(), "A Axis Motor Telemetry");
    EXPECT_TRUE(p->stall_graph->active);
    p->set_axis_status(AxisStatus{0, QStringLiteral("WAITING"), QStringLiteral("grey")});
    EXPECT_EQ(p->stall_graph->message(), "WAITING");
    EXPECT_EQ(p->stall_graph->messageColor(), "grey");
}

TEST(MessageHoming, EndStopRowsOnQmx2)
{
    Bench b;
    // Has to be set before the page is built, because the rotary row is created at construction or
    // not at all.
    b.state()->rotary_enabled = true;
    auto p = page(b, QStringLiteral("all"), 2);
    EXPECT_TRUE(p->stall_graphs.isEmpty());
    ASSERT_EQ(p->status_readout.size(), 4);
    const QString queued = QStringLiteral("QUEUED/HomingStatusYellow");
    EXPECT_EQ(rowTexts(*p), QStringList({queued, queued, queued, queued, queued}));

    const QString moving = QStringLiteral("MOVING TO HOME/HomingStatusRed");
    const QString found = QStringLiteral("END STOP DETECTED/HomingStatusGreen");
    emit b.bus()->homing_axis(2);
    EXPECT_EQ(rowTexts(*p), QStringList({queued, queued, moving, queued, queued}));
    emit b.bus()->home_state(AxisFlags{false, false, true, false});
    // The row of a homed axis must not fall back to MOVING TO HOME when its axis is reported
    // again.
    emit b.bus()->homing_axis(2); // a later report of a homed axis
    emit b.bus()->homing_axis(1);
    // One report for Y moves two rows, its own and the slave motor's, because both motors drive
    // that axis.
    EXPECT_EQ(rowTexts(*p), QStringList({queued, moving, found, queued, moving}));
    emit b.bus()->home_state(AxisFlags{true, true, true, false});
    // There are four flags for five rows: the slave row follows the flag of Y. The rotary flag is
    // still false, so that row stays queued.
    EXPECT_EQ(rowTexts(*p), QStringList({found, found, found, queued, found}));
}

TEST(MessageHoming, RotaryRowOnlyWhenEnabledAtConstruction)
{
    Bench b;
    b.state()->rotary_enabled = false;
    auto p = page(b, QStringLiteral("all"), 2);
    EXPECT_EQ(p->status_readout.size(), 3);
    emit b.bus()->homing_axis(3); // no row to change, nothing breaks
    // Four flags meet three rows here, so the page must not use the fourth as a row index.
    emit b.bus()->home_state(AxisFlags{true, true, true, true});
    EXPECT_EQ(p->status_readout[0]->text(), "END STOP DETECTED");
}

// A page for one axis starts at MOVING TO HOME, without the QUEUED step, and watches only its own
// flag: index 2 for Z.
TEST(MessageHoming, OneAxisOnQmx2)
{
    Bench b;
    auto p = page(b, QStringLiteral("Z"), 2);
    ASSERT_NE(p->status_label, nullptr);
    EXPECT_EQ(p->status_label->text(), "MOVING TO HOME");
    EXPECT_EQ(p->status_label->objectName(), "HomingStatusRed");
    emit b.bus()->home_state(AxisFlags{true, false, false, false});
    EXPECT_EQ(p->status_label->text(), "MOVING TO HOME") << "another axis's flag";
    emit b.bus()->home_state(AxisFlags{false, false, true, false});
    EXPECT_EQ(p->status_label->text(), "END STOP DETECTED");
    EXPECT_EQ(p->status_label->objectName(), "HomingStatusGreen");
}

// In mode 2 set_action closes the page whatever the value is. In the other modes the page stays
// open, and the value decides the button: 1 turns ABORT into CLOSE with another style, 0 leaves it
// as it was.
TEST(MessageHoming, EndOfRunByBoardMode)
{
    Bench b;
    struct Case {
        int mode;
        int value;
        bool dismissed;
        const char *button;
        const char *style;
    };
    const Case cases[] = {
        {2, 0, true, "ABORT", "HomingAbortButtonRed"},
        {2, 1, true, "ABORT", "HomingAbortButtonRed"},
        {1, 0, false, "ABORT", "HomingAbortButtonRed"},
        {1, 1, false, "CLOSE", "JogButton"},
        {0, 1, false, "CLOSE", "JogButton"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value);
        // A new page for each case, since a button already turned into CLOSE would carry over into
        // the next one.
        auto p = page(b, QStringLiteral("all"), c.mode);
        QSignalSpy dismissed(p.get(), &MessageHoming::dismiss);
        p->set_action(c.value);
        EXPECT_EQ(dismissed.count(), c.dismissed ? 1 : 0);
        EXPECT_EQ(p->action_button->text(), c.button);
        EXPECT_EQ(p->action_button->objectName(), c.style);
        if (c.mode == 0) {
            // Board not identified: the end-stop layout, whose texts never change.
            ASSERT_EQ(p->status_readout.size(), 3);
            emit b.bus()->homing_axis(0);
            EXPECT_EQ(p->status_readout[0]->text(), "QUEUED");
        }
    }
}

// Both signals write into one list, because two separate spies would give counts but not the order
// between them. The abort has to come first, so that the run hears of it before the page is asked
// to go.
TEST(MessageHoming, ButtonRaisesAbortBeforeDismiss)
{
    Bench b;
    auto p = page(b, QStringLiteral("all"), 1);
    QStringList order;
    QObject ctx;
    QObject::connect(b.bus(), &HardwareEvents::abort, &ctx, [&] { order << "abort"; });
    QObject::connect(p.get(), &MessageHoming::dismiss, &ctx, [&] { order << "dismiss"; });
    p->action_button->click();
    p->set_action(1);
    p->action_button->click(); // CLOSE raises abort as well
    EXPECT_EQ(order, QStringList({"abort", "dismiss", "abort", "dismiss"}));
}
