#pragma once
#include <QtGlobal>
#include <atomic>

// A source of time for deadlines and periodic work, so tests can drive time by hand
// instead of sleeping. Only differences between two readings mean anything.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds on a monotonic timeline.
    virtual qint64 now() const = 0;

    // The process-wide steady clock; what production code uses by default.
    static const Clock &system();
    // `clock` when given, else the system clock.
    static const Clock &or_system(const Clock *clock) { return clock ? *clock : system(); }
};

// Steady (monotonic) time: never jumps with the wall clock.
class SystemClock final : public Clock {
public:
    qint64 now() const override;
};

// Time that moves only when told to. Safe to read from one thread while another
// advances it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0) : m_now(startMs) {}

    qint64 now() const override { return m_now.load(); }
    void set(qint64 ms) { m_now.store(ms); }
    void advance(qint64 ms) { m_now.fetch_add(ms); }

private:
    std::atomic<qint64> m_now;
};
