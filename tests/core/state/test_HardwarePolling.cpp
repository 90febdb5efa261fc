#include "core/state/HardwarePolling.h"

#include "StateTestSupport.h"
#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/events/HardwareEvents.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The poller driven by hand: its tick functions are called directly and time is a
// manual clock, so no test waits for a real timer.
class PollingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AppLog::instance()->setup_logging(logDir.filePath("app.log")));
        QObject::connect(AppLog::instance(), &AppLog::record,
                         [this](const QString &, const QString &level, const QString &msg) {
                             if (level == QLatin1String("WARNING"))
                                 warnings.append(msg);
                         });
    }
    void TearDown() override { QObject::disconnect(AppLog::instance(), &AppLog::record, nullptr, nullptr); }

    // One 100 ms status tick.
    void tick()
    {
        clock.advance(100);
        poller.status_lite_handler();
    }

    QTemporaryDir logDir;
    ManualClock clock{50'000};
    CommandSet comm;
    FrameLog frames{comm};
    HardwareEvents bus;
    HardwarePolling poller{&comm, &bus, &clock};
    QStringList warnings;
};

} // namespace

TEST_F(PollingTest, BoardAnsweringAtOnceGetsOneRequestPerTick)
{
    for (int i = 0; i < 10; ++i) {
        tick();
        EXPECT_TRUE(poller.statusLiteRequested);
        poller.status_lite_received(); // the report frees the next request
        EXPECT_FALSE(poller.statusLiteRequested);
    }
    EXPECT_EQ(frames.tags(), QStringList(10, QStringLiteral("176")));
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(PollingTest, NeverTwoRequestsOutstandingAndSilentBoardTimesOutEveryTwoSeconds)
{
    QList<qint64> requestTimes;
    QList<qint64> timeoutTimes;
    const qint64 start = clock.now();
    for (int i = 0; i < 70; ++i) { // 7 s of ticks, no answer ever
        const int before = frames.count("176");
        const int warned = int(warnings.size());
        tick();
        if (frames.count("176") > before)
            requestTimes.append(clock.now() - start);
        if (warnings.size() > warned)
            timeoutTimes.append(clock.now() - start);
    }
    // A request at the first tick, freed only once more than 2 s passed, a new one at
    // the next tick.
    EXPECT_EQ(requestTimes, (QList<qint64>{100, 2300, 4500, 6700}));
    EXPECT_EQ(timeoutTimes, (QList<qint64>{2200, 4400, 6600}));
    EXPECT_EQ(warnings, QStringList(3, QStringLiteral("Status request timeout")));
}

TEST_F(PollingTest, ReportWhileNothingOutstandingSendsAtOnce)
{
    poller.status_lite_received();
    EXPECT_EQ(frames.tags(), QStringList{"176"});
    EXPECT_TRUE(poller.statusLiteRequested);
    // A second unasked report only frees it.
    poller.status_lite_received();
    EXPECT_FALSE(poller.statusLiteRequested);
    EXPECT_EQ(frames.tags().size(), 1);
}

TEST_F(PollingTest, SwitchedOffSendsNothingWhateverArrives)
{
    tick(); // outstanding
    poller.status_lite_set_enabled(false);
    frames.take();
    for (int i = 0; i < 30; ++i) {
        tick();
        poller.status_lite_received();
    }
    EXPECT_TRUE(frames.tags().isEmpty());

    // A report came since the request, so the first tick frees it and the next asks.
    poller.status_lite_set_enabled(true);
    tick();
    EXPECT_TRUE(frames.tags().isEmpty());
    tick();
    EXPECT_EQ(frames.tags(), QStringList{"176"});
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(PollingTest, SwitchedBackOnAfterAnUnansweredRequestWaitsForTheTimeout)
{
    tick(); // outstanding, never answered
    poller.status_lite_set_enabled(false);
    clock.advance(500);
    poller.status_lite_set_enabled(true);
    frames.take();
    for (int i = 0; i < 15; ++i)
        tick(); // up to 2.1 s after the request
    EXPECT_TRUE(frames.tags().isEmpty());
    tick();
    EXPECT_EQ(warnings, QStringList{"Status request timeout"});
    tick();
    EXPECT_EQ(frames.tags(), QStringList{"176"});
}

TEST_F(PollingTest, DiagnosticsOnlyWhileEnabledWithHomeSwitchesOnQmx2)
{
    QSignalSpy times(&bus, &HardwareEvents::current_time);
    poller.diag_lite_handler();
    EXPECT_TRUE(frames.tags().isEmpty());
    EXPECT_EQ(times.count(), 0);

    poller.diag_set_enabled(true);
    bus.hardwareMode = 1;
    poller.diag_lite_handler();
    EXPECT_EQ(frames.take(), (QStringList{"182", "183", "184", "185"}));
    bus.hardwareMode = 2;
    poller.diag_lite_handler();
    EXPECT_EQ(frames.take(), (QStringList{"182", "183", "184", "185", "191"}));
    ASSERT_EQ(times.count(), 2);
    const QString text = times.at(1).at(0).toString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (AM|PM)$").match(text).hasMatch())
        << text.toStdString();

    poller.diag_set_enabled(false);
    poller.diag_lite_handler();
    EXPECT_TRUE(frames.tags().isEmpty());
    EXPECT_EQ(times.count(), 2);
}

TEST_F(PollingTest, BufferRequestsOnlyWhileStreamingAtTheFasterRate)
{
    poller.buffers_handler();
    EXPECT_TRUE(frames.tags().isEmpty());
    EXPECT_EQ(poller.buffers_interval(), 500);

    poller.buffers_set_enabled(true);
    poller.buffers_handler();
    EXPECT_EQ(frames.take(), (QStringList{"213", "214", "215"}));
    EXPECT_EQ(poller.buffers_interval(), 100);
    poller.buffers_handler();
    EXPECT_EQ(frames.take().size(), 3);

    poller.buffers_set_enabled(false);
    poller.buffers_handler();
    EXPECT_TRUE(frames.tags().isEmpty());
    EXPECT_EQ(poller.buffers_interval(), 500);
}

// The real thread and timers: a link error stops every request, the next connection's
// start brings them back, and the shutdown stop returns.
TEST(HardwarePollingThread, LinkErrorStopsPollingAndTheNextConnectionRestartsIt)
{
    CommandSet comm;
    FrameLog frames(comm);
    HardwareEvents bus;
    QThread thread;
    thread.setObjectName(QStringLiteral("HwPollThread"));
    auto *poller = new HardwarePolling(&comm, &bus);
    QObject linkError; // stands in for the link's error signal
    QObject::connect(&thread, &QThread::started, poller, &HardwarePolling::run);
    poller->moveToThread(&thread);
    poller->buffers_set_enabled(true);

    poller->start_polling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count("176") >= 1 && frames.count("213") >= 1; }, 60000));
    EXPECT_TRUE(poller->is_polling());
    EXPECT_EQ(frames.count("176"), 1); // nobody answers: one request outstanding

    QMetaObject::invokeMethod(poller, &HardwarePolling::comm_error_handler, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !poller->is_polling(); }, 60000));
    const int sent = int(frames.tags().size());
    QTest::qWait(700); // longer than the slowest timer
    EXPECT_EQ(int(frames.tags().size()), sent);
    EXPECT_TRUE(thread.isRunning());

    frames.take();
    poller->start_polling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count("176") >= 1 && frames.count("213") >= 1; }, 60000));
    poller->start_polling(); // already running: changes nothing
    EXPECT_EQ(frames.count("176"), 1);

    EXPECT_TRUE(poller->stop_and_wait(2000));
    EXPECT_FALSE(poller->is_polling());
    thread.quit();
    ASSERT_TRUE(thread.wait(2000));
    delete poller;
}

TEST(HardwarePollingThread, LinkErrorBeforeTheFirstConnectionDoesNotStopIt)
{
    CommandSet comm;
    FrameLog frames(comm);
    HardwareEvents bus;
    QThread thread;
    auto *poller = new HardwarePolling(&comm, &bus);
    QObject::connect(&thread, &QThread::started, poller, &HardwarePolling::run);
    poller->moveToThread(&thread);
    // A failed port before any connection: the error waits in the unstarted thread's queue.
    QMetaObject::invokeMethod(poller, &HardwarePolling::comm_error_handler, Qt::QueuedConnection);

    poller->start_polling();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count("176") >= 1; }, 60000));
    EXPECT_TRUE(poller->is_polling());
    EXPECT_TRUE(poller->stop_and_wait(2000));
    thread.quit();
    ASSERT_TRUE(thread.wait(2000));
    delete poller;
}

TEST(HardwarePollingThread, ShutdownStopCannotHangOnABusyOrStoppedThread)
{
    CommandSet comm;
    HardwareEvents bus;
    QThread thread;
    auto *poller = new HardwarePolling(&comm, &bus);
    poller->moveToThread(&thread);

    // Never started: nothing to wait for.
    EXPECT_TRUE(poller->stop_and_wait(2000));

    thread.start();
    QSemaphore entered, release;
    QMetaObject::invokeMethod(poller, [&] {
        entered.release();
        release.acquire();
    }, Qt::QueuedConnection);
    entered.acquire();
    // The thread is busy until released below: a stop that did not give up would never return.
    EXPECT_FALSE(poller->stop_and_wait(200));
    release.release();
    thread.quit();
    ASSERT_TRUE(thread.wait(2000));
    delete poller;
}
