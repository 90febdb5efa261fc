/*
 * Checks that a manual clock goes only where it is put, backwards included, and that or_system
 * falls back to one shared system clock.
 */
#include "core/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock(1000);
    EXPECT_EQ(clock.now(), 1000);
    clock.advance(250);
    EXPECT_EQ(clock.now(), 1250);
    clock.set(5);
    EXPECT_EQ(clock.now(), 5);
}

TEST(Clock, SystemClockIsMonotonicAndDefault)
{
    const Clock &clock = Clock::or_system(nullptr);
    EXPECT_EQ(&clock, &Clock::system());
    const qint64 a = clock.now();
    const qint64 b = clock.now();
    // Two quick readings may be equal.
    EXPECT_LE(a, b);
    ManualClock manual;
    EXPECT_EQ(&Clock::or_system(&manual), &manual);
}
