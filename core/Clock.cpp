/*
 * Reads std::chrono's steady clock as whole milliseconds, through one shared, stateless
 * SystemClock.
 */
#include "core/Clock.h"

#include <chrono>

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}

qint64 SystemClock::now() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
