// Status polling end to end: the real serial child, the event bus and qmx-board-sim.
// The poller's time-out clock is a manual clock, so only the test moves it past 2 s.
#include "core/Clock.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"
#include "support/BoardSimFixture.h"

#include <QThread>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {

class PollingWithBoardSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        port = std::make_unique<CommPort>();
        QObject::connect(port->cp, &CommProcess::data_received, &bus, &HardwareEvents::receiveData,
                         Qt::QueuedConnection);
        QObject::connect(&bus, &HardwareEvents::status_received, &ctx, [this] { ++reports; });
        poller = new HardwarePolling(port.get(), &bus, &clock);
        QObject::connect(&bus, &HardwareEvents::status_received, poller, &HardwarePolling::status_lite_received,
                         Qt::QueuedConnection);
        QObject::connect(port->cp, &CommProcess::comm_error, poller, &HardwarePolling::comm_error_handler,
                         Qt::QueuedConnection);
        QObject::connect(&thread, &QThread::started, poller, &HardwarePolling::run);
        poller->moveToThread(&thread);
    }
    void TearDown() override
    {
        poller->stop_and_wait(2000);
        thread.quit();
        thread.wait(2000);
        delete poller;
        port.reset();
    }

    void connectTo(BoardSimProcess &sim, const QStringList &args)
    {
        ASSERT_TRUE(sim.start(args));
        ASSERT_TRUE(port->cp->openSerialPort(sim.link()));
        port->serialConnectState = true;
        poller->start_polling();
    }

    static int requests(const BoardSimProcess &sim) { return int(sim.loggedOfType(176).size()); }

    ManualClock clock{1'000'000};
    HardwareEvents bus;
    std::unique_ptr<CommPort> port;
    QThread thread;
    HardwarePolling *poller = nullptr;
    QObject ctx;
    int reports = 0;
};

} // namespace

TEST_F(PollingWithBoardSim, AnsweringBoardIsPolledOnePerReport)
{
    BoardSimProcess sim;
    ASSERT_NO_FATAL_FAILURE(connectTo(sim, {}));
    ASSERT_TRUE(waitUntil([&] { return reports >= 5; }));
    // Each request waits for the report of the one before it.
    const int asked = requests(sim);
    EXPECT_GE(asked, reports);
    EXPECT_LE(asked, reports + 1);
}

TEST_F(PollingWithBoardSim, SilentBoardThenUnplugThenNextConnection)
{
    BoardSimProcess silent;
    ASSERT_NO_FATAL_FAILURE(connectTo(silent, {"--silent"}));
    ASSERT_TRUE(waitUntil([&] { return requests(silent) >= 1; }));
    waitUntil([] { return false; }, 1000); // ten ticks: still the one request outstanding
    EXPECT_EQ(requests(silent), 1);

    clock.advance(2001); // past the time-out: the next tick frees it, the one after asks
    ASSERT_TRUE(waitUntil([&] { return requests(silent) >= 2; }));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(requests(silent), 2);

    silent.unplug();
    // The link closes its side too before the next search may open a port.
    ASSERT_TRUE(waitUntil([&] { return !poller->is_polling() && !port->serialConnectState; }));
    EXPECT_TRUE(thread.isRunning());

    BoardSimProcess board;
    ASSERT_NO_FATAL_FAILURE(connectTo(board, {}));
    ASSERT_TRUE(waitUntil([&] { return reports >= 3; }));
    EXPECT_TRUE(poller->is_polling());
}

// A stray header on a quiet link swallows the one report the poller waits for; the poller's
// own time-out never fires here (its clock stands still), so only the bus can recover.
TEST_F(PollingWithBoardSim, StrayHeaderDoesNotHoldBackTheReportsBehindIt)
{
    BoardSimProcess sim;
    ASSERT_NO_FATAL_FAILURE(connectTo(sim, {}));
    ASSERT_TRUE(waitUntil([&] { return reports >= 3; }));
    // A length no status report can have, then a type whose length can't be judged.
    for (const QByteArray &header : {QByteArray("01ffb0"), QByteArray("014000")}) {
        SCOPED_TRACE(header.constData());
        ASSERT_TRUE(sim.control("raw " + header));
        const int before = reports;
        ASSERT_TRUE(waitUntil([&] { return reports >= before + 3; }));
    }
}
