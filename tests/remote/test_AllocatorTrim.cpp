// When the remote server gives freed memory back: only once the resident size has grown
// by a step over what the last trim left and the growth has settled, never sooner than its
// gap after the last, never while the program holds it back, and on a thread of its own,
// one trim at a time.
#include "core/events/HardwareEvents.h"
#include "remote/AllocatorTrim.h"
#include "remote/WebSocketServer.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace {

// Until the trim under way has ended and set its mark.
void waitForTrimEnd(const AllocatorTrim &trim)
{
    while (trim.trimming())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

TEST(AllocatorTrim, TrimsOnceHeldMemoryGrowsByAStepOverWhatTheLastTrimLeft)
{
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 step = AllocatorTrim::kStepBytes;
    std::atomic<qint64> held = 20 * MiB;
    std::atomic<qint64> left = 6 * MiB; // what a trim leaves held
    std::atomic<int> trims = 0;
    AllocatorTrim trim(nullptr, [&] { return held.load(); }, [&] {
        ++trims;
        held = left.load();
    });
    struct Look {
        qint64 held;
        int trimsAfter;
    };
    const Look looks[] = {
        {20 * MiB, 0},            // the first look only notes where it stands
        {20 * MiB + step - 1, 0}, // less than a step more
        {20 * MiB + step, 1},     // a step more: trimmed, down to 6 MiB
        {6 * MiB + step - 1, 1},  // measured from what the trim left
        {6 * MiB + step, 2},
        {2 * MiB, 2},             // less held than the trim left (freed by itself)
        {2 * MiB + step, 3},      // measured from there
    };
    // Each size is looked at twice: a trim waits for a growth to settle.
    const auto lookTwice = [&] {
        for (int i = 0; i < 2; ++i) {
            trim.check(AllocatorTrim::kMinGapMs);
            waitForTrimEnd(trim);
        }
    };
    for (const Look &look : looks) {
        held = look.held;
        lookTwice();
        EXPECT_EQ(trims, look.trimsAfter) << "held " << look.held / MiB << " MiB";
    }
    EXPECT_EQ(trim.trims(), 3);

    // A trim that gives nothing back sets the mark where it stands.
    left = 40 * MiB;
    held = 2 * MiB + 2 * step;
    lookTwice();
    EXPECT_EQ(trims, 4);
    held = 40 * MiB + step - 1;
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trims, 4);

    // Grown enough, but too soon after the last: it waits for the gap.
    held = 40 * MiB + step;
    trim.check(AllocatorTrim::kMinGapMs - 1);
    EXPECT_EQ(trims, 4);
    trim.check(AllocatorTrim::kMinGapMs);
    waitForTrimEnd(trim);
    EXPECT_EQ(trims, 5);
}

// A trim locks every arena in turn, the GUI thread's too: it never runs on the thread
// that looks (the remote server's), and looks while it runs start no other.
TEST(AllocatorTrim, TrimsOnAThreadOfItsOwnOneAtATime)
{
    constexpr qint64 step = AllocatorTrim::kStepBytes;
    std::atomic<qint64> held = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<QThread *> ranOn;
    std::atomic<int> trims = 0;
    AllocatorTrim trim(nullptr, [&] { return held.load(); }, [&] {
        if (trims++ == 0)
            ranOn.set_value(QThread::currentThread());
        released.wait();
    });
    trim.check(AllocatorTrim::kMinGapMs); // the mark
    held = step;
    trim.check(AllocatorTrim::kMinGapMs); // still growing
    EXPECT_EQ(trim.trims(), 0);
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trim.trims(), 1);
    // The look came back while the trim is still held up.
    EXPECT_TRUE(trim.trimming());
    EXPECT_NE(ranOn.get_future().get(), QThread::currentThread());

    held = 3 * step;
    trim.check(AllocatorTrim::kMinGapMs);
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trim.trims(), 1);

    release.set_value();
    waitForTrimEnd(trim);
    EXPECT_EQ(trims, 1);
    // The mark is what the trim left: 3 steps, so one step more trims again, once it
    // has settled.
    held = 4 * step;
    trim.check(AllocatorTrim::kMinGapMs);
    trim.check(AllocatorTrim::kMinGapMs);
    waitForTrimEnd(trim);
    EXPECT_EQ(trims, 2);
}

// Held back while the program says no (the machine moves): the growth waits, and the trim
// comes at the first look allowed.
TEST(AllocatorTrim, WaitsWhileHeldBack)
{
    constexpr qint64 step = AllocatorTrim::kStepBytes;
    std::atomic<qint64> held = step;
    std::atomic<int> trims = 0;
    bool may = false;
    AllocatorTrim trim(nullptr, [&] { return held.load(); }, [&] { ++trims; });
    trim.setMayTrim([&] { return may; });
    trim.check(AllocatorTrim::kMinGapMs); // the mark
    held = 3 * step;
    for (int look = 0; look < 3; ++look) // settled from the second on
        trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trims, 0);
    may = true;
    trim.check(AllocatorTrim::kMinGapMs);
    waitForTrimEnd(trim);
    EXPECT_EQ(trims, 1);
}

// The remote server lets its trims run only once the machine has stood a while: a trim
// holds the GUI thread's arena, and while anything moves that thread serves the stops.
TEST(AllocatorTrim, TheServerTrimsOnlyWhileTheMachineStands)
{
    HardwareEvents bus;
    WebSocketServer server;
    server.connectHardware(&bus);
    ASSERT_TRUE(server.startServer(0));
    auto *trim = server.findChild<AllocatorTrim *>();
    ASSERT_NE(trim, nullptr);
    // Nothing connected yet: standing, but not for long enough.
    EXPECT_FALSE(trim->mayTrim());
    struct Step {
        MachState state;
        int waitMs;
        bool may;
    } steps[] = {
        {MachState::IDLE, WebSocketServer::kStandBeforeTrimMs + 100, true},
        {MachState::CYCLE, 0, false},
        {MachState::HOLD, WebSocketServer::kStandBeforeTrimMs + 100, false}, // a held job still needs ABORT
        {MachState::IDLE, 0, false},                                        // stood only just
        {MachState::IDLE, WebSocketServer::kStandBeforeTrimMs + 100, true},
        {MachState::STARVED, 0, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(int(s.state));
        emit bus.mach_state(s.state);
        QTest::qWait(s.waitMs);
        EXPECT_EQ(trim->mayTrim(), s.may);
    }
    server.shutdown();
}
