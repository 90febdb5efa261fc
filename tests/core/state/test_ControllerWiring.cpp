// The controller model's wiring of the state model, the poller and the recovery store.
#include "core/ControllerModel.h"

#include "StateTestSupport.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"
#include "core/state/HardwareState.h"
#include "core/state/RecoveryState.h"

#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

TEST(ControllerWiring, StatePollerAndRecoveryAreJoinedToBusAndLink)
{
    ControllerModel cm;
    ASSERT_NE(cm.state, nullptr);
    ASSERT_NE(cm.hwPolling, nullptr);
    ASSERT_NE(cm.recovery_module, nullptr);
    EXPECT_EQ(cm.state->hwEvents, cm.hwEvents);
    EXPECT_EQ(cm.hwPolling->thread(), cm.hwPollingThread);
    EXPECT_FALSE(cm.hwPollingThread->isRunning());

    // Units follow the board's report, read by the controller's formatting.
    EXPECT_EQ(cm.units(), "metric");
    emit cm.hwEvents->current_units(QStringLiteral("imperial"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cm.units() == QLatin1String("imperial"); }, 60000));
    EXPECT_EQ(cm.unit_format(25.4), "1.0 in");

    FrameLog frames(*cm.comm);
    cm.hwPolling->start_polling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count("176") == 1; }, 60000));
    // A status report frees the outstanding request and the next goes out.
    emit cm.hwEvents->status_received();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count("176") >= 2; }, 60000));

    // A link error stops polling; the thread stays for the next connection.
    emit cm.comm->cp->comm_error(cm.comm->cp->openTag());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cm.hwPolling->is_polling(); }, 60000));
    EXPECT_TRUE(cm.hwPollingThread->isRunning());
    cm.hwPolling->start_polling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cm.hwPolling->is_polling(); }, 60000));

    // Shutdown gives each thread a bounded wait: stopped threads are what shows it ended them.
    cm.shutdown();
    EXPECT_FALSE(cm.hwPollingThread->isRunning());
    EXPECT_FALSE(cm.hardwareThread->isRunning());
}

// The bus's thread may still be handing the sender reports (a program end switches the
// poller's buffer polling) while the program quits: the poller must outlive that thread.
TEST(ControllerWiring, ShutdownWhileTheBusIsStillBusyUsesNoStoppedPart)
{
    ControllerModel cm;
    cm.hwPolling->start_polling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cm.hwPolling->is_polling(); }, 60000));
    HardwareEvents *bus = cm.hwEvents;
    // Each report takes the bus's thread a moment, so the queue outlasts the quit.
    for (int i = 0; i < 300; ++i)
        QMetaObject::invokeMethod(bus, [bus] {
            emit bus->prog_end();
            QThread::usleep(1000);
        }, Qt::QueuedConnection);
    cm.shutdown();
    EXPECT_FALSE(cm.hwPollingThread->isRunning());
    EXPECT_FALSE(cm.hardwareThread->isRunning());
}
