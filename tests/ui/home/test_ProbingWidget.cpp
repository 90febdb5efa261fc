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
        EXPECT_TRUE(w.button(ProbeModes::PROBE_ROTARY_XYZ)->isEnabled());
        const int before = counter->count;
        for (int i = 0; i < 20; ++i)
            b.machState(MachState::HOLD);
        EXPECT_EQ(counter->count, before);
        b.machState(MachState::IDLE);
        EXPECT_TRUE(z->isEnabled());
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

TEST(ProbingWidget, RefusedInHoldStillLeavesSystemMode)
{
    Bench b;
    ProbingWidget w(nullptr, b.ctl());
    b.machState(MachState::HOLD);
    b.takeFrames();
    w.button(ProbeModes::PROBE_ROTARY_Z)->click();
    // The run's own position request, then the tab's exit.
    EXPECT_EQ(b.takeCommands().last(), "sysModeExit");
    EXPECT_EQ(w.probeController(), nullptr);
    EXPECT_TRUE(b.pages.isEmpty());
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
    w.button(ProbeModes::PROBE_ROTARY_Z)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(run);
}
