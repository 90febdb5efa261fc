#pragma once
#include "core/link/CommResult.h"

#include <QObject>
#include <functional>

class ControllerModel;

// Turns every outcome of a board search (`connect_state` of the link) into the next
// step: a message page, a new search, or the fixed sequence that brings a freshly
// connected board and the program into agreement. It keeps no state of its own:
// each result is handled alone, and every SUCCESS runs the whole sequence again.
class ConnectionService : public QObject {
    Q_OBJECT
public:
    // Runs `fn` once, `ms` milliseconds from now. Tests run the calls by hand.
    using Delay = std::function<void(int ms, std::function<void()> fn)>;

    static constexpr int kBootloaderCloseMs = 1000;
    static constexpr int kBootloaderSearchMs = 2000;
    static constexpr int kMotorErrorsMs = 1000;
    // Numbered settings read back at each connection.
    static constexpr quint8 kQmx1Settings[] = {79, 80, 91};
    static constexpr quint8 kSerialNumberSetting = 88;

    explicit ConnectionService(ControllerModel *controller, QObject *parent = nullptr);

    void setDelay(Delay delay) { m_delay = std::move(delay); }

public slots:
    void connect_state_service(CommResult connect_result);

private:
    void connected();

    ControllerModel *m_controller;
    Delay m_delay;
};
