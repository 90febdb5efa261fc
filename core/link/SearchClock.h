#pragma once
#include <QElapsedTimer>

// Time as the board search sees it: a monotonic clock, a sleep that processes no events,
// and a round of event processing. Tests drive their own.
class SearchClock {
public:
    SearchClock();
    virtual ~SearchClock() = default;

    virtual qint64 elapsedMs() const;
    virtual void sleepMs(int ms);
    // Delivers what is pending for this thread (received chunks, timers, clicks).
    virtual void processEvents();

private:
    QElapsedTimer m_timer;
};
