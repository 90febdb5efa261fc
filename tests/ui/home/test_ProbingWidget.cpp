// The probing tab: plate-button enabling, rotary buttons, and the end of every run.
#include "HomeBench.h"
#include "core/Clock.h"
#include "procedures/probing/ProbingController.h"
#include "ui/home/ProbingWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <gtest/gtest.h>

using namespace hometest;

TEST(ProbingWidget, PlateButtonsFollowTheStateAndRestyleOnlyOnChange)
{
    Bench b;
    auto *counter = new PolishCounter;
    QApplication::setStyle(counter);
    {
        ProbingWidget w(nullptr, b.ctl());
        ResizablePushButton *z = w.button(ProbeModes::PROBE_Z);
        ResizablePushButton *xyz = w.button(ProbeModes::PROBE_XYZ);
        EXPECT_TRUE(z->isEnabled());
        EXPECT_EQ(z->objectName(), "JogButtonOrigin");
        EXPECT_EQ(w.button(ProbeModes::PROBE_ROTARY_Z)->objectName(), "JogButton");
        b.machState(MachState::HOLD);
        EXPECT_FALSE(xyz->isEnabled());
        EXPECT_EQ(xyz->objectName(), "JogButtonOriginDisabled");
        // The rotary operations follow the machine as the plate ones do, and keep their look.
        EXPECT_FALSE(w.button(ProbeModes::PROBE_ROTARY_XYZ)->isEnabled());
        EXPECT_EQ(w.button(ProbeModes::PROBE_ROTARY_XYZ)->objectName(), "JogButton");
        const int before = counter->count;
        for (int i = 0; i < 20; ++i)
            b.machState(MachState::HOLD);
        EXPECT_EQ(counter->count, before);
        b.machState(MachState::IDLE);
        EXPECT_TRUE(z->isEnabled());
        EXPECT_TRUE(w.button(ProbeModes::PROBE_ROTARY_Z)->isEnabled());
        EXPECT_EQ(z->objectName(), "JogButtonOrigin");
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
}

TEST(ProbingWidget, RotaryButtonsShowWithTheRotaryAxis)
{
    Bench b;
    ProbingWidget w(nullptr, b.ctl());
    w.show();
    emit b.bus()->settings_rotary_enabled(false);
    for (ProbeModes m : {ProbeModes::PROBE_ROTARY_Z, ProbeModes::PROBE_ROTARY_XYZ}) {
        EXPECT_FALSE(w.button(m)->isVisible());
        EXPECT_FALSE(w.label(m)->isVisible());
    }
    EXPECT_TRUE(w.button(ProbeModes::PROBE_Z)->isVisible());
    emit b.bus()->settings_rotary_enabled(true);
    for (ProbeModes m : {ProbeModes::PROBE_ROTARY_Z, ProbeModes::PROBE_ROTARY_XYZ}) {
        EXPECT_TRUE(w.button(m)->isVisible());
        EXPECT_TRUE(w.label(m)->isVisible());
    }
}

// A tap that reaches the tab while a job runs (the button's state a report behind) starts a
// run the gate refuses: it entered no mode, so nothing is sent, least of all the mode exit,
// which would take the board out of the program.
TEST(ProbingWidget, ARefusedStartSendsNothing)
{
    for (MachState state : {MachState::CYCLE, MachState::HOLD}) {
        SCOPED_TRACE(machStateName(state).toStdString());
        Bench b;
        ProbingWidget w(nullptr, b.ctl());
        b.state()->job_streaming = true;
        b.machState(state);
        b.takeFrames();
        w.probe_rotary_z();
        w.probe_rotary_xyz();
        const QStringList sent = b.takeCommands();
        EXPECT_FALSE(sent.contains(QStringLiteral("sysModeExit"))) << sent.join(", ").toStdString();
        EXPECT_EQ(w.probeController(), nullptr);
        EXPECT_TRUE(b.pages.isEmpty());
        b.state()->job_streaming = false;
    }
}

TEST(ProbingWidget, CancelOnThePageEndsTheRunAndLeavesSystemMode)
{
    Bench b;
    ManualClock clock(1000);
    ProbingWidget w(nullptr, b.ctl(), &clock);
    b.machState(MachState::IDLE);
    w.button(ProbeModes::PROBE_XYZ)->click();
    QPointer<ProbingController> run = w.probeController();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->mode(), ProbeModes::PROBE_XYZ);
    ASSERT_FALSE(b.pages.isEmpty());
    EXPECT_EQ(b.pages[0][0].value<MessageTypes>(), MessageTypes::PROBING);
    b.takeFrames();

    emit b.bus()->abort();
    EXPECT_EQ(b.takeCommands(), QStringList({"sysModeExit"}));
    EXPECT_EQ(w.probeController(), nullptr);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->ended());

    // A later abort reaches no run of this tab.
    emit b.bus()->abort();
    EXPECT_TRUE(b.takeCommands().isEmpty());

    // The next press builds a new run and lets the ended one go.
    b.machState(MachState::HOLD);
    w.probe_rotary_z();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(run);
}
