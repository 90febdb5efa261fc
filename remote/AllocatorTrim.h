#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QTimer;

// Gives memory the program freed back to the system. The C allocator keeps what bursts
// of remote clients freed (their queues, tables, trees, each thread's in its own arena)
// and returns little of it by itself, so the resident size stayed up after every burst.
// Once a second it weighs what the allocator holds without use (the resident size less
// the bytes allocated); grown by kStepBytes over what the last trim left, it trims every
// arena (free pages anywhere in them, not only at their tops). Memory in use, however
// much, sets off nothing. A trim locks each arena in turn, the GUI thread's too, for a few
// ms (up to ~50 ms with much to give back): at most one every kMinGapMs.
// It runs in the thread that owns it (the remote server's), never the GUI thread's.
class AllocatorTrim : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckMs = 1000;
    static constexpr qint64 kStepBytes = 8 * 1024 * 1024;
    static constexpr int kMinGapMs = 10000;

    // Bytes held without use now; the trim itself. Tests give their own; by default
    // heldBytes() and malloc_trim.
    using Held = std::function<qint64()>;
    using Trim = std::function<void()>;
    explicit AllocatorTrim(QObject *parent = nullptr, Held held = {}, Trim trim = {});

    void start();
    // One look (the timer's; tests call it). `sinceTrimMs`: ms since the last trim (tests
    // give it; by default measured).
    void check();
    void check(qint64 sinceTrimMs);
    int trims() const { return m_trims; }

    // This process's resident bytes less those the allocator has handed out.
    static qint64 heldBytes();

private:
    Held m_held;
    Trim m_trim;
    QTimer *m_timer = nullptr;
    qint64 m_floor = -1; // what the last trim left held, or less since
    int m_trims = 0;
    QElapsedTimer m_lastTrim; // invalid until the first
};
