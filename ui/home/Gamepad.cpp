/*
 * Polls a game controller through SDL and turns its sticks and buttons into jog commands and
 * signals. SDL work runs on one poll thread, or on a GUI timer on macOS; other threads hand it
 * work through post(), and mirror_state() passes it copies of the machine state. While no
 * controller is open, a poll looks for one to open; otherwise it reads axes and buttons and ends
 * in send_if_changed(), which forwards only new vectors. stop() has to finish before the objects
 * the polls use go away.
 */
#include "ui/home/Gamepad.h"
#include "ui/home/JogSpeedChoice.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"

#include <QCoreApplication>
#include <SDL.h>
#include <chrono>
#include <cmath>
#include <cstdio>

// Compared whole and case-sensitively with the names SDL gives. The list filters what gamepad_list
// reports and supplies the fallback when the configured controller is not found.
const QStringList Gamepad::valid_joysticks{
    QStringLiteral("Logitech Dual"),
    QStringLiteral("Xbox 360 Controller"),
    QStringLiteral("PS4 Controller"),
    QStringLiteral("Sony Interactive Entertainment Wireless Controller"),
    QStringLiteral("Controller (Gamepad F310)"),
    QStringLiteral("Logitech Gamepad F310"),
};

#if defined(Q_OS_LINUX)
// Axis numbers for x, y and z in that order; only the z axis differs between Linux and the other
// platforms.
const std::array<int, 3> Gamepad::axis_assignments{0, 1, 4};
#else
const std::array<int, 3> Gamepad::axis_assignments{0, 1, 3};
#endif

namespace {
// Indexed by Button, so the order must follow that enum's values.
const char *const kButtonNames[] = {"X", "Y", "Z", "A", "L1", "R1"};

// Rounds to three decimals, 0.70711 to 0.707, so stick jitter that leaves the third decimal alone
// does not count as a new vector.
double round3(double v)
{
    // + 0.0: a rounded -0 is sent as 0.
    return std::round(v * 1000.0) / 1000.0 + 0.0;
}

QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

Gamepad::Gamepad(ControllerModel *controller, bool debug, const Clock *clock)
    : QObject(controller)
    , m_controller(controller)
    , m_debug(debug)
    , m_clock(Clock::or_system(clock))
    , m_speedChoice(JogSpeedChoice::of(controller))
{
    // The signals cover later changes only; the direct call after them fills the copies before the
    // first poll.
    if (controller->state) {
        connect(controller->hwEvents, &HardwareEvents::mach_state, this, &Gamepad::mirror_state);
        connect(controller->hwEvents, &HardwareEvents::system_mode, this, &Gamepad::mirror_state);
        mirror_state();
    }
    // The poll thread sends commands and raises bus signals: it ends before the back end
    // shuts down (connected before the start-up connects the back end's shutdown).
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Gamepad::stop);
    // The controller is this object's parent and emits destroyed before deleting its children. The
    // direct connection makes stop() finish inside that signal.
    connect(controller, &QObject::destroyed, this, &Gamepad::stop, Qt::DirectConnection);
}

Gamepad::~Gamepad()
{
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // first. A second stop() finds nothing left to do.
    stop();
}

void Gamepad::mirror_state()
{
    m_machState.store(m_controller->state->mach_state);
    m_sysMode.store(m_controller->state->sys_mode);
}

void Gamepad::start()
{
    if (running() || m_macTimer)
        return;
    update_target_joystick();
    // Set directly as well, because the thread polls once before it runs posted work and would
    // otherwise choose a controller without the configured name. No poll thread exists yet, so the
    // write needs no lock.
    m_target = m_targetGui;
#ifdef Q_OS_MACOS
    // SDL wants the main thread on macOS: the polls run on a GUI-thread timer there.
    m_pollThreadId = std::this_thread::get_id();
    if (!sdl_init())
        return;
    m_macTimer = new QTimer(this);
    m_macTimer->setInterval(kOpenPollMs);
    connect(m_macTimer, &QTimer::timeout, this, [this] {
        run_posted();
        update_joystick();
        ++m_polls;
    });
    m_macTimer->start();
#else
    {
        std::lock_guard lock(m_mutex);
        // An earlier stop() leaves the flag set; without this reset a restarted thread would end
        // after its first poll.
        m_stop = false;
    }
    m_thread = std::thread([this] { joystick_thread(); });
#endif
}

void Gamepad::stop()
{
    // The timer polls on the GUI thread, so there is no thread to join and the SDL handles are
    // closed right here.
    if (m_macTimer) {
        m_macTimer->stop();
        delete m_macTimer;
        m_macTimer = nullptr;
        close_controller();
        sdl_quit();
        return;
    }
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Returns once the thread has closed its SDL handles. stop() must therefore not be called from
    // the poll thread, which cannot join itself.
    m_thread.join();
}

void Gamepad::update_target_joystick()
{
    // The setting is read on the calling thread and passed by value; m_target itself changes on
    // the poll thread, so detect_joystick() needs no lock for it.
    m_targetGui = m_controller->settings->getString(QStringLiteral("gamepad"));
    const QString name = m_targetGui;
    post([this, name] { m_target = name; });
}

void Gamepad::enum_joysticks()
{
    post([this] { do_enum_joysticks(); });
}

// Work runs at once when the caller is already the polling thread; otherwise it is queued in order
// and the thread is woken. Work queued while no thread runs stays there until the next start.
void Gamepad::post(std::function<void()> work)
{
    if (std::this_thread::get_id() == m_pollThreadId.load()) {
        work();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(work));
    }
    m_wake.notify_all();
}

void Gamepad::clock_moved()
{
    // Taking the lock orders this wake after the poll thread's check of the clock.
    { std::lock_guard lock(m_mutex); }
    m_wake.notify_all();
}

void Gamepad::run_posted()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty())
                return;
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        // Run after the lock is released, so other threads can keep posting while it works.
        work();
    }
}

// Runs posted work until the deadline, returning true when it is reached and false on stop. The
// lock is held from the checks into the wait, so a post or stop cannot slip in between unnoticed.
// Each wake reads the clock again, since m_clock need not advance with the real time that wait_for
// measures.
bool Gamepad::wait_until(qint64 deadline)
{
    for (;;) {
        run_posted();
        std::unique_lock lock(m_mutex);
        if (m_stop)
            return false;
        if (!m_posted.empty())
            continue;
        const qint64 left = deadline - m_clock.now();
        if (left <= 0)
            return true;
        m_wake.wait_for(lock, std::chrono::milliseconds(left));
    }
}

bool Gamepad::sdl_init()
{
    if (m_sdlReady)
        return true;
    // SDL would take SIGINT and SIGTERM for itself; the program handles its own quitting.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // There is no SDL window whose focus could matter.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        LOG_ERROR() << QStringLiteral("Game controllers unavailable: %1").arg(QString::fromUtf8(SDL_GetError()));
        return false;
    }
    m_sdlReady = true;
    // Devices attached before the start are handled like ones plugged in later.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        SDL_Event event{};
        event.type = SDL_JOYDEVICEADDED;
        event.jdevice.which = i;
        SDL_PushEvent(&event);
    }
    return true;
}

void Gamepad::sdl_quit()
{
    // Handles are closed before the subsystem goes. The open controller has a handle of its own,
    // which callers release through close_controller() beforehand.
    if (!m_sdlReady)
        return;
    for (Device &device : m_devices)
        SDL_JoystickClose(device.joystick);
    m_devices.clear();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    m_sdlReady = false;
}

void Gamepad::joystick_thread()
{
    m_pollThreadId = std::this_thread::get_id();
    const bool ready = sdl_init();
    for (;;) {
        // If SDL failed to start, the loop still runs so that posted work is carried out and
        // stop() is obeyed.
        if (ready)
            update_joystick();
        const int pause = m_open.load() ? kOpenPollMs : kClosedPollMs;
        const qint64 due = m_clock.now() + pause;
        m_nextPollDue.store(due);
        ++m_polls;
        if (!wait_until(due))
            break;
    }
    close_controller();
    sdl_quit();
    // The system may give an ended thread's id to a new one; clearing it keeps post() from taking
    // that thread for the poll thread.
    m_pollThreadId = std::thread::id();
}

// Empties the whole event queue, so several devices added together lead to one enumeration.
bool Gamepad::joystick_check_added()
{
    bool added = false;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        added = added || event.type == SDL_JOYDEVICEADDED;
    return added;
}

bool Gamepad::joystick_check_removed()
{
    bool removed = false;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        removed = removed || event.type == SDL_JOYDEVICEREMOVED;
    return removed;
}

void Gamepad::do_enum_joysticks()
{
    if (!m_sdlReady)
        return;
    std::vector<Device> devices;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        Device device;
        device.index = i;
        device.joystick = SDL_JoystickOpen(i);
        // A device that cannot be opened is still listed by its index name, but with a null
        // handle, which detect_joystick() passes over.
        if (const char *name = device.joystick ? SDL_JoystickName(device.joystick) : SDL_JoystickNameForIndex(i))
            device.name = QString::fromUtf8(name);
        devices.push_back(device);
    }
    QStringList names;
    for (const Device &device : devices)
        names << device.name;
    QStringList previous;
    for (const Device &device : m_devices)
        previous << device.name;
    // The new handles are open before the old ones close, so the open controller stays open.
    for (Device &device : m_devices)
        SDL_JoystickClose(device.joystick);
    m_devices = std::move(devices);
    if (names != previous) {
        LOG_INFO() << QStringLiteral("Detected joysticks: %1").arg(quotedList(names));
        if (m_debug) {
            std::printf("Detected joysticks: %s\n", qPrintable(quotedList(names)));
            std::fflush(stdout);
        }
    }
    QStringList known;
    for (const QString &name : names)
        if (valid_joysticks.contains(name))
            known << name;
    // Emitted even when the names are unchanged, so a call to enum_joysticks() gets its list; the
    // log above is written on changes alone.
    emit gamepad_list(known);
}

// Prefers the configured name, which need not be in valid_joysticks, then takes the first
// recognised device. The indexes are those of the last enumeration, which is why update_joystick()
// enumerates just before calling this.
bool Gamepad::detect_joystick()
{
    if (m_target == kIgnoredJoystick)
        return false;
    const Device *chosen = nullptr;
    for (const Device &device : m_devices) {
        if (device.joystick && device.name == m_target) {
            chosen = &device;
            break;
        }
    }
    if (!chosen) {
        for (const Device &device : m_devices) {
            if (device.joystick && valid_joysticks.contains(device.name)) {
                chosen = &device;
                break;
            }
        }
    }
    if (!chosen)
        return false;
    // A handle of its own: the device list's handles are closed at the next enumeration.
    m_joystick = SDL_JoystickOpen(chosen->index);
    if (!m_joystick)
        return false;
    m_joystickName = chosen->name;
    if (m_debug) {
        std::printf("Opened %s with %d buttons\n", qPrintable(m_joystickName), SDL_JoystickNumButtons(m_joystick));
        std::fflush(stdout);
    }
    return true;
}

void Gamepad::close_controller()
{
    if (m_joystick)
        SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
    m_open = false;
}

void Gamepad::lose_controller()
{
    close_controller();
    emit gamepad_connect_state(false);
    // The board keeps the last speed it was given: a controller lost mid-jog must not
    // leave the machine moving.
    send_if_changed({0, 0, 0, 0});
}

bool Gamepad::jogging_allowed() const
{
    const MachState state = m_machState.load();
    // A job or macro owns the machine while it streams, whatever the board reports between its lines.
    if (m_controller->state && m_controller->state->stream_running())
        return false;
    // SYSTEM_CTRL passes only together with JOG_DISTANCE. Whenever this returns false,
    // update_joystick() sends a zero vector instead of the sticks.
    return state == MachState::IDLE || (state == MachState::SYSTEM_CTRL && m_sysMode.load() == SysMode::JOG_DISTANCE);
}

// Compares with the last vector sent, so repeated polls send nothing. Going from zero to 0.5 on x
// sends the speed choice and then the vector; going on to 0.7 sends the vector alone.
void Gamepad::send_if_changed(const AxisFloats &vector)
{
    m_currentSpeed = vector;
    if (vector == m_jogSpeeds)
        return;
    // A jog starts at the speed the pads show, whatever the board was last given.
    if (m_jogSpeeds == AxisFloats{0, 0, 0, 0})
        m_speedChoice->send();
    m_jogSpeeds = vector;
    {
        // A separate copy under its own lock, so last_sent() can be read from another thread while
        // the poll thread uses m_jogSpeeds freely.
        std::lock_guard lock(m_sentMutex);
        m_lastSentCopy = vector;
    }
    m_controller->gate->jogSpeed(vector);
}

AxisFloats Gamepad::last_sent() const
{
    std::lock_guard lock(m_sentMutex);
    return m_lastSentCopy;
}

bool Gamepad::read_button(int button, bool &pressed, QString &error) const
{
    // SDL reports a button that does not exist as not pressed; checking the count turns that into
    // an error. A failed count is negative and is caught as well.
    if (button >= SDL_JoystickNumButtons(m_joystick)) {
        error = QStringLiteral("Invalid joystick button");
        return false;
    }
    pressed = SDL_JoystickGetButton(m_joystick, button) != 0;
    return true;
}

bool Gamepad::read_axis(int axis, double &value, QString &error) const
{
    if (axis >= SDL_JoystickNumAxes(m_joystick)) {
        error = QStringLiteral("Invalid joystick axis");
        return false;
    }
    const Sint16 raw = SDL_JoystickGetAxis(m_joystick, axis);
    // Full deflection reads -1 or 1 on either side.
    value = raw < 0 ? raw / 32768.0 : raw / 32767.0;
    return true;
}

void Gamepad::emit_decrease()
{
    emit m_controller->hwEvents->jog_decrease_speed();
}

void Gamepad::emit_increase()
{
    emit m_controller->hwEvents->jog_increase_speed();
}

// The count rises by one per held poll and falls by one per released poll, between 0 and
// kDebouncePolls. Reaching the top sets the state and runs the step, reaching 0 clears the state.
// A steady hold steps once, because the count stays at the top.
void Gamepad::debounce(Button button, bool held, void (Gamepad::*step)())
{
    const size_t i = button == BTN_L1 ? 0 : 1;
    int &count = m_speedFilter[i];
    if (held) {
        if (count < kDebouncePolls && ++count == kDebouncePolls) {
            m_speedState[i] = true;
            (this->*step)();
        }
    } else if (count > 0 && --count == 0) {
        m_speedState[i] = false;
    }
}

void Gamepad::report(Button button, bool state)
{
    // Signals go out on changes only, so a button held over many polls gives one down and, later,
    // one up.
    if (m_buttonStates[size_t(button)] == state)
        return;
    m_buttonStates[size_t(button)] = state;
    const QString name = QString::fromLatin1(kButtonNames[button]);
    if (state)
        emit gamepad_button_down(name);
    else
        emit gamepad_button_up(name);
    if (m_debug && state) {
        std::printf("Button %d pressed\n", button_assignments[size_t(button)]);
        std::fflush(stdout);
    }
}

void Gamepad::update_joystick()
{
    if (!m_sdlReady)
        return;
    if (!m_joystick) {
        if (!joystick_check_added())
            return;
        do_enum_joysticks();
        if (!detect_joystick())
            return;
        m_open = true;
        LOG_INFO() << QStringLiteral("Joystick connected: %1").arg(m_joystickName);
        emit gamepad_connect_state(true);
        // The sticks are first read on the next poll.
        return;
    }

    if (joystick_check_removed()) {
        lose_controller();
        return;
    }
    SDL_PumpEvents();

    QString error;
    if (!SDL_JoystickGetAttached(m_joystick))
        error = QStringLiteral("%1 is no longer attached").arg(m_joystickName);

    // A detached controller skips this test and goes on to the error path, so its loss is handled
    // even while jogging is blocked. The return comes before the buttons are read, so no button
    // signals are sent meanwhile.
    if (error.isEmpty() && !jogging_allowed()) {
        send_if_changed({0, 0, 0, 0});
        return;
    }

    std::array<bool, 6> held{};
    for (size_t b = 0; b < held.size() && error.isEmpty(); ++b)
        read_button(button_assignments[b], held[b], error);
    std::array<double, 3> axes{};
    for (size_t a = 0; a < axes.size() && error.isEmpty(); ++a)
        read_axis(axis_assignments[a], axes[a], error);
    // Reading stops at the first error, and this return keeps a partly read set of axes and
    // buttons from being used.
    if (!error.isEmpty()) {
        std::printf("Joystick error: %s\nJoystick disconnected\n", qPrintable(error));
        std::fflush(stdout);
        lose_controller();
        return;
    }

    debounce(BTN_L1, held[BTN_L1], &Gamepad::emit_decrease);
    debounce(BTN_R1, held[BTN_R1], &Gamepad::emit_increase);
    report(BTN_L1, m_speedState[0]);
    report(BTN_R1, m_speedState[1]);
    for (Button b : {BTN_X, BTN_Y, BTN_Z, BTN_A})
        report(b, held[b]);

    double x = axes[0];
    double y = axes[1];
    double z = axes[2];
    const double magnitude = std::sqrt(x * x + y * y + z * z);
    AxisFloats vector{0, 0, 0, 0};
    // The dead zone applies to the combined deflection, not to each axis, so a small z still
    // counts while x is pushed far. Below it the vector stays zero, which stops a running jog.
    if (magnitude >= dead_zone) {
        // Limits the length to 1 without changing direction: x and y both at 1 have length 1.414
        // and become 0.707 each.
        if (magnitude > 1) {
            x /= magnitude;
            y /= magnitude;
            z /= magnitude;
        }
        x = round3(x);
        y = round3(y);
        z = round3(z);
        // Holding X keeps only x of the pair and holding Y only y; X wins when both are held, and
        // z is left alone.
        if (held[BTN_X])
            y = 0;
        else if (held[BTN_Y])
            x = 0;
        vector = {float(x * axis_inverted[0] + 0.0), float(y * axis_inverted[1] + 0.0), float(z * axis_inverted[2] + 0.0), 0};
    }
    send_if_changed(vector);
}
