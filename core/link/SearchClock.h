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

    // The port about to be tried (called before it opens: nothing of ours has read from it
    // yet) and the bytes sent to it and received from it since, for a clock that paces
    // itself by the traffic; real time ignores them.
    virtual void opening(const QString &port) { (void)port; }
    // The port opened; `dropped` bytes that waited on it were dropped unread.
    virtual void opened(qint64 dropped) { (void)dropped; }
    virtual void sent(qsizetype bytes) { (void)bytes; }
    virtual void received(qsizetype bytes) { (void)bytes; }

private:
    QElapsedTimer m_timer;
};
