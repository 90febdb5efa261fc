// The pendant adapter's link: dormant in the program, working when started.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/AccessoryController.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "support/BoardSimFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {
class Accessory : public ::testing::Test {
protected:
    void SetUp() override { CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x")); }
    // The second test points this variable at its simulated ports. The environment belongs to the
    // whole process, so without the reset the value would still be set for later tests.
    void TearDown() override { qunsetenv("QMX_TEST_PORTS"); }
};
} // namespace

TEST_F(Accessory, BuiltByTheModelAndNeverStarted)
{
    ControllerModel model;
    ASSERT_NE(model.accessory_controller, nullptr);
    EXPECT_EQ(model.accessory_controller->thread(), model.accessoryThread);
    EXPECT_EQ(model.accessoryThread->objectName(), "AccessoryThread");
    // The condition never holds, so this uses up the full wait and gives a thread started by
    // mistake time to show itself.
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(model.accessoryThread->isRunning());
    EXPECT_EQ(model.accessory_controller->comm(), nullptr); // no link, no search
    EXPECT_FALSE(model.accessory_controller->jdq4_attached);
    model.shutdown();
}

TEST_F(Accessory, FindsTheAdapterBehindTheBoardAndPassesItsSwitchesOn)
{
#ifndef QMX_TEST_HOOKS
    GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
    BoardSimProcess board;
    BoardSimProcess adapter;
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(adapter.start({"--mode", "adapter", "--switches", "5"}));
    // Both ports carry the same ids, so these can't tell the adapter from the board. The board
    // comes first in the list, and the adapter has to be found behind it.
    qputenv("QMX_TEST_PORTS", (board.link() + ":0483:5740," + adapter.link() + ":0483:5740").toLocal8Bit());

    ControllerModel model;
    // Separate from the controller the model builds for itself. It stays in the test's thread, so
    // the checks can follow start() directly.
    AccessoryController accessory;
    accessory.set_controller(&model);
    QSignalSpy connected(model.hwEvents, &HardwareEvents::jdq4_connected);
    QObject ctx;
    QList<int> switches;
    QObject::connect(model.hwEvents, &HardwareEvents::jdq4_switches, &ctx, [&](int s) { switches << s; });

    accessory.start();
    EXPECT_TRUE(accessory.jdq4_attached);
    ASSERT_EQ(connected.size(), 1);
    EXPECT_TRUE(connected.at(0).at(0).toBool());
    // The board was tried and let go; the adapter is polled for its status.
    EXPECT_EQ(board.loggedOfType(1).size(), 1);
    // Two reports are needed because one alone would not show that polling repeats. The 5 is the
    // value given to --switches.
    ASSERT_TRUE(waitUntil([&] { return switches.size() >= 2; }));
    EXPECT_EQ(switches.first(), 5);
    EXPECT_GE(adapter.loggedOfType(2).size(), 2);

    // Unplugged: reported gone, polling stops, the search starts over.
    adapter.unplug();
    ASSERT_TRUE(waitUntil([&] { return connected.size() == 2; }));
    EXPECT_FALSE(connected.at(1).at(0).toBool());
    EXPECT_FALSE(accessory.jdq4_attached);
    // A second type 1 message at the board proves a new search, since the first search left
    // exactly one there.
    ASSERT_TRUE(waitUntil([&] { return board.loggedOfType(1).size() == 2; }));
    model.shutdown();
}
