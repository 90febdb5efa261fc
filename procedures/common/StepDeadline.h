#pragma once
#include "core/Clock.h"

#include <QString>
#include <cmath>
#include <limits>

// The time limit of one procedure step and the failure text that goes with it. Time is
// read through a Clock so tests can move it by hand.
class StepDeadline {
public:
    explicit StepDeadline(const Clock *clock = nullptr) : m_clock(&Clock::or_system(clock)) {}

    void setClock(const Clock *clock) { m_clock = &Clock::or_system(clock); }
    const Clock &clock() const { return *m_clock; }

    // Fractions of a second count to the millisecond. A limit that can't be computed
    // (a speed of zero gives an endless one) never passes.
    void arm(double seconds, const QString &text)
    {
        const double ms = seconds * 1000.0;
        m_at = std::isfinite(ms) && ms < 1e15 ? m_clock->now() + std::llround(ms) : kNever;
        m_text = text;
        m_armed = true;
    }
    void disarm() { m_armed = false; }

    bool armed() const { return m_armed; }
    // Strictly later than the limit.
    bool passed() const { return m_armed && m_clock->now() > m_at; }
    const QString &text() const { return m_text; }
    // Milliseconds left (negative once passed); meaningless when not armed.
    qint64 remainingMs() const { return m_at == kNever ? kNever : m_at - m_clock->now(); }

private:
    static constexpr qint64 kNever = std::numeric_limits<qint64>::max();

    const Clock *m_clock;
    qint64 m_at = 0;
    QString m_text;
    bool m_armed = false;
};
