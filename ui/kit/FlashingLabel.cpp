/*
 * Turns a status into an inline style sheet; setState picks the background, and the timer runs
 * only in the error state.
 */
#include "ui/kit/FlashingLabel.h"

FlashingLabel::FlashingLabel(QWidget *parent) : QLabel(parent)
{
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase = !m_phase;
        applyBackground(m_phase ? "#ecff44" : "#dd2909");
    });
    setState(State::Busy);
}

void FlashingLabel::setState(State state)
{
    m_state = state;
    // Stopped for every state, so no tick left from an error repaints Busy or Ready.
    m_timer.stop();
    switch (state) {
    case State::Busy:
        applyBackground("#ADB5BD");
        break;
    case State::Ready:
        applyBackground("#008966");
        break;
    case State::Error:
        // Matches the red applied next, so the first tick turns yellow.
        m_phase = false;
        applyBackground("#dd2909");
        m_timer.start();
        break;
    }
}

void FlashingLabel::applyBackground(const char *colour)
{
    setStyleSheet(QStringLiteral("QLabel { font-size: 24px; color: #000000; background: %1; padding: 2px 8px; }")
                      .arg(QLatin1String(colour)));
}
