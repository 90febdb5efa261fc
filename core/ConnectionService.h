#pragma once
#include "core/events/MachState.h"
#include "core/link/CommResult.h"

#include <QObject>
#include <functional>

class ControllerModel;

// Turns every outcome of a board search (`connect_state` of the link) into the next
// step: a message page, a new search, or the fixed sequence that brings a freshly
// connected board and the program into agreement. Every SUCCESS runs the whole sequence
// again. The board's first state report after it is its word on what it still holds: a
// program it holds (across a lost link, or started before this program) is ended, never
// resumed, and the settings and offsets go only once the board reports IDLE.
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

    // States in which the board holds a program it runs, has paused or will resume.
    static bool holdsProgram(MachState state);

public slots:
    void connect_state_service(CommResult connect_result);

private:
    void connected();
    void sendSettings();
    void boardState(MachState state);

    ControllerModel *m_controller;
    Delay m_delay;
    // Waiting for the board's first state report since the last SUCCESS.
    bool m_awaitingState = false;
    // The settings and offsets wait for the board's IDLE.
    bool m_settingsPending = false;
};
