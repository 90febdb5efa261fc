#pragma once
#include <QObject>

class ControllerModel;

// Holds the game-controller reader's place in the start-up until the reader itself
// lands: the same construction and `start`, and the signal the status bar joins. It
// reads no controller, so the status bar shows none.
class GamepadStandIn : public QObject {
    Q_OBJECT
public:
    explicit GamepadStandIn(ControllerModel *controller, bool debug = false);

    void start();
    bool started() const { return m_started; }

signals:
    void gamepad_connect_state(bool connected);

private:
    bool m_started = false;
};
