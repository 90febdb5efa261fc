#pragma once
#include "core/Clock.h"
#include "core/events/MachState.h"
#include "core/link/CommandSet.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ControllerModel;
class JogSpeedChoice;
struct _SDL_Joystick;

// Button numbers of the known controllers and their face labels, for the button picture.
inline const QMap<int, QString> XBOX_MAPPING{{0, QStringLiteral("A")},  {1, QStringLiteral("B")},
                                             {2, QStringLiteral("X")},  {3, QStringLiteral("Y")},
                                             {4, QStringLiteral("L1")}, {5, QStringLiteral("R1")}};

// Reads a USB game controller through SDL2 in a poll thread of its own and jogs with it:
// the left stick drives X and Y, the right stick's vertical axis Z (speed jogs); L1 and
// R1 step the jog pad's speed; holding X or Y locks the left stick to that axis.
//
// Every SDL call happens in the poll thread. The GUI thread reaches SDL only by posting
// work to that thread (enum_joysticks, update_target_joystick); the machine state and
// system mode are mirrored into atomics, which the poll reads.
class Gamepad : public QObject {
    Q_OBJECT
public:
    static constexpr double dead_zone = 0.4;
    static constexpr int kOpenPollMs = 10;
    static constexpr int kClosedPollMs = 1000;
    static constexpr int kDebouncePolls = 10;
    // A name that is never opened, whatever the preference says.
    static inline const QString kIgnoredJoystick = QStringLiteral("3Dconnexion KMJ Emulator");

    static const QStringList valid_joysticks;

    enum Button { BTN_X, BTN_Y, BTN_Z, BTN_A, BTN_L1, BTN_R1 };
    static constexpr std::array<int, 6> button_assignments{2, 3, 1, 0, 4, 5};
    static const std::array<int, 3> axis_assignments;
    static constexpr std::array<int, 3> axis_inverted{1, -1, -1};

    // `clock` paces the polls (the system clock when null).
    explicit Gamepad(ControllerModel *controller, bool debug = false, const Clock *clock = nullptr);
    ~Gamepad() override;

    // Starts polling: the poll thread initialises SDL2 and handles the devices attached now
    // as if they had just been plugged in.
    void start();
    // Ends the poll thread (waits for it); called at the latest when the program quits.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Reads the preferred controller's name from the settings; used at the next detection.
    void update_target_joystick();
    QString target_joystick() const { return m_targetGui; }
    // Lists the attached devices again (in the poll thread) and emits gamepad_list.
    void enum_joysticks();

    // Runs `work` in the poll thread before its next poll (at once when called from it).
    void post(std::function<void()> work);
    // Wakes the poll thread to look at an injected clock that moved.
    void clock_moved();

    // Poll thread (or a test standing in for it).
    bool detect_joystick();
    bool joystick_check_added();
    bool joystick_check_removed();
    void update_joystick();
    void joystick_thread();

    // Polls done so far and when the next one is due (the clock's ms).
    quint64 poll_count() const { return m_polls.load(); }
    qint64 next_poll_due() const { return m_nextPollDue.load(); }
    bool is_open() const { return m_open.load(); }
    AxisFloats last_sent() const;

public slots:
    // Copies the machine state and system mode from the state model for the poll thread.
    void mirror_state();

signals:
    void gamepad_connect_state(bool connected);
    void gamepad_list(const QStringList &names);
    void gamepad_button_down(const QString &button);
    void gamepad_button_up(const QString &button);

private:
    struct Device {
        int index = 0;
        _SDL_Joystick *joystick = nullptr;
        QString name;
    };

    bool sdl_init();
    void sdl_quit();
    void do_enum_joysticks();
    void close_controller();
    // The controller is gone (removed or unreadable): closed, announced, and a running
    // speed jog stopped.
    void lose_controller();
    bool jogging_allowed() const;
    void send_if_changed(const AxisFloats &vector);
    bool read_button(int button, bool &pressed, QString &error) const;
    bool read_axis(int axis, double &value, QString &error) const;
    void debounce(Button button, bool held, void (Gamepad::*step)());
    void report(Button button, bool state);
    void emit_decrease();
    void emit_increase();
    void run_posted();
    // Sleeps until the clock reaches `deadline`, running posted work meanwhile; false when
    // asked to stop.
    bool wait_until(qint64 deadline);

    ControllerModel *m_controller;
    const bool m_debug;
    const Clock &m_clock;

    QString m_targetGui;       // GUI thread's copy
    QString m_target;          // poll thread's copy
    std::vector<Device> m_devices;
    _SDL_Joystick *m_joystick = nullptr;
    QString m_joystickName;
    bool m_sdlReady = false;

    std::array<bool, 6> m_buttonStates{};
    std::array<int, 2> m_speedFilter{};
    std::array<bool, 2> m_speedState{};
    AxisFloats m_currentSpeed{0, 0, 0, 0};
    AxisFloats m_jogSpeeds{0, 0, 0, 0};
    JogSpeedChoice *m_speedChoice;
    mutable std::mutex m_sentMutex;
    AxisFloats m_lastSentCopy{0, 0, 0, 0};

    std::atomic<MachState> m_machState{MachState::NONE};
    std::atomic<SysMode> m_sysMode{SysMode::UNDEFINED};
    std::atomic<bool> m_open{false};
    std::atomic<quint64> m_polls{0};
    std::atomic<qint64> m_nextPollDue{0};

    std::thread m_thread;
    std::atomic<std::thread::id> m_pollThreadId{};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_posted;
    bool m_stop = false;
    QTimer *m_macTimer = nullptr;
};
