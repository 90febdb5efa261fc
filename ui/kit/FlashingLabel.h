#pragma once
#include <QLabel>
#include <QTimer>

// A status label that styles itself inline: grey while busy, green when ready, and for
// an error alternating red and yellow every 500 ms.
class FlashingLabel : public QLabel {
    Q_OBJECT
public:
    enum class State { Busy, Ready, Error };

    explicit FlashingLabel(QWidget *parent = nullptr);

    void setState(State state);
    State state() const { return m_state; }

private:
    void applyBackground(const char *colour);

    State m_state = State::Busy;
    bool m_phase = false;
    QTimer m_timer;
};
