#pragma once
#include <QElapsedTimer>

// Time as the board search sees it: a monotonic clock, a sleep that processes no events,
// and a round of event processing. Tests drive their own.
class SearchClock {
public:
    // `slowdown` above 1 stretches the answer windows that many times (test builds run
    // the whole program on loaded machines with it).
    explicit SearchClock(int slowdown = 1);
    virtual ~SearchClock() = default;

#ifdef QMX_TEST_HOOKS
    // The environment variable that gives the search of a test build its slowdown.
    static constexpr const char *kTestSlowdownVariable = "QMX_TEST_SEARCH_SLOWDOWN";
#endif

    virtual qint64 elapsedMs() const;
    virtual void sleepMs(int ms);
    // Delivers what is pending for this thread (received chunks, timers, clicks).
    virtual void processEvents();

private:
    QElapsedTimer m_timer;
    int m_slowdown;
};
