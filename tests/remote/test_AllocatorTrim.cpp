// When the remote server gives freed memory back: only once what the allocator holds
// without use has grown by a step over what the last trim left, never for memory in use,
// and never sooner than its gap after the last.
#include "remote/AllocatorTrim.h"

#include <gtest/gtest.h>

TEST(AllocatorTrim, TrimsOnceHeldMemoryGrowsByAStepOverWhatTheLastTrimLeft)
{
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 step = AllocatorTrim::kStepBytes;
    qint64 held = 20 * MiB;
    qint64 left = 6 * MiB; // what a trim leaves held
    int trims = 0;
    AllocatorTrim trim(nullptr, [&] { return held; }, [&] {
        ++trims;
        held = left;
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
    for (const Look &look : looks) {
        held = look.held;
        trim.check(AllocatorTrim::kMinGapMs);
        EXPECT_EQ(trims, look.trimsAfter) << "held " << look.held / MiB << " MiB";
    }
    EXPECT_EQ(trim.trims(), 3);

    // A trim that gives nothing back sets the mark where it stands.
    left = 40 * MiB;
    held = 2 * MiB + 2 * step;
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trims, 4);
    held = 40 * MiB + step - 1;
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trims, 4);

    // Grown enough, but too soon after the last: it waits for the gap.
    held = 40 * MiB + step;
    trim.check(AllocatorTrim::kMinGapMs - 1);
    EXPECT_EQ(trims, 4);
    trim.check(AllocatorTrim::kMinGapMs);
    EXPECT_EQ(trims, 5);
}
