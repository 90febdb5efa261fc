#pragma once
#include <QElapsedTimer>
#include <QString>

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

    // The port being tried and the bytes sent to it and received from it since it opened,
    // for a clock that paces itself by the traffic; real time ignores them.
    virtual void opened(const QString &port) { (void)port; }
    virtual void sent(qsizetype bytes) { (void)bytes; }
    virtual void received(qsizetype bytes) { (void)bytes; }

private:
    QElapsedTimer m_timer;
};
