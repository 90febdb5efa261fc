// The game-controller reader against SDL's virtual joysticks: the reader's own poll
// thread, paced by a clock the test moves, reading a controller the test plugs in,
// deflects, presses and unplugs (all SDL calls made in the poll thread).
#include "HomeTestSupport.h"
#include "core/state/MachineGate.h"

#include "core/Clock.h"
#include "ui/home/Gamepad.h"

#include <QStringList>
#include <SDL.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

using boardsim::waitUntil;

constexpr int kWaitMs = 30000;

class GamepadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = &homeController();
        frames = std::make_unique<FrameLog>(*controller->comm);
        allow(MachState::IDLE);
    }
    void TearDown() override
    {
        if (pad)
            pad->stop();
        pad.reset();
        frames.reset();
        QCoreApplication::processEvents();
    }

    void build(const QString &preferred = {})
    {
        if (!preferred.isNull())
            controller->settings->set_parameter(QStringLiteral("gamepad"), preferred);
        pad = std::make_unique<Gamepad>(controller, false, &clock);
        QObject::connect(pad.get(), &Gamepad::gamepad_connect_state, &receiver,
                         [this](bool on) { events << (on ? QStringLiteral("connected") : QStringLiteral("disconnected")); });
        QObject::connect(pad.get(), &Gamepad::gamepad_button_down, &receiver,
                         [this](const QString &b) { events << QStringLiteral("down ") + b; });
        QObject::connect(pad.get(), &Gamepad::gamepad_button_up, &receiver,
                         [this](const QString &b) { events << QStringLiteral("up ") + b; });
        QObject::connect(pad.get(), &Gamepad::gamepad_list, &receiver,
                         [this](const QStringList &names) { lists << names; });
        QObject::connect(controller->hwEvents, &HardwareEvents::jog_decrease_speed, &receiver,
                         [this] { events << QStringLiteral("jog_decrease_speed"); });
        QObject::connect(controller->hwEvents, &HardwareEvents::jog_increase_speed, &receiver,
                         [this] { events << QStringLiteral("jog_increase_speed"); });
        pad->start();
        ASSERT_TRUE(waitUntil([this] { return pad->poll_count() >= 1; }, kWaitMs));
    }

    void allow(MachState state, SysMode mode = SysMode::IDLE)
    {
        controller->state->mach_state = state;
        controller->gate->noteMachState(state);
        controller->state->sys_mode = mode;
        if (pad)
            pad->mirror_state();
    }

    // Runs `work` in the poll thread and waits for it.
    void inPollThread(std::function<void()> work)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        pad->post([work, done] {
            work();
            *done = true;
        });
        ASSERT_TRUE(waitUntil([done] { return done->load(); }, kWaitMs));
    }

    // Moves the clock to the next poll and waits until that poll is done.
    void poll(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            const quint64 before = pad->poll_count();
            clock.set(pad->next_poll_due());
            pad->clock_moved();
            ASSERT_TRUE(waitUntil([&] { return pad->poll_count() > before; }, kWaitMs));
        }
        QCoreApplication::processEvents();
    }

    // Plugs in a virtual controller of that name; its index in the device list.
    int plug(const char *name)
    {
        int index = -1;
        inPollThread([&] {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = 6;
            desc.nbuttons = 11;
            desc.name = name;
            index = SDL_JoystickAttachVirtualEx(&desc);
            if (index < 0)
                return;
            SDL_Joystick *joystick = SDL_JoystickOpen(index);
            // Every axis at rest (SDL starts a game controller's triggers fully out).
            for (int axis = 0; axis < desc.naxes; ++axis)
                SDL_JoystickSetVirtualAxis(joystick, axis, 0);
            handles.push_back(joystick);
        });
        return index;
    }
    SDL_Joystick *handle(size_t i = 0) const { return handles.at(i); }

    void unplug(size_t i = 0)
    {
        inPollThread([&] {
            const SDL_JoystickID id = SDL_JoystickInstanceID(handles.at(i));
            SDL_JoystickClose(handles.at(i));
            for (int d = 0; d < SDL_NumJoysticks(); ++d)
                if (SDL_JoystickGetDeviceInstanceID(d) == id)
                    SDL_JoystickDetachVirtual(d);
        });
    }

    // Stick positions as fractions of full deflection.
    static Sint16 raw(double v) { return Sint16(v < 0 ? std::lround(v * 32768) : std::lround(v * 32767)); }
    void sticks(double x, double y, double z = 0, size_t i = 0)
    {
        inPollThread([&] {
            SDL_JoystickSetVirtualAxis(handle(i), 0, raw(x));
            SDL_JoystickSetVirtualAxis(handle(i), 1, raw(y));
            SDL_JoystickSetVirtualAxis(handle(i), Gamepad::axis_assignments[2], raw(z));
        });
    }
    void button(int number, bool down, size_t i = 0)
    {
        inPollThread([&] { SDL_JoystickSetVirtualButton(handle(i), number, down ? 1 : 0); });
    }

    // Plugs in an Xbox controller and waits until the reader has opened it.
    void connectPad()
    {
        ASSERT_GE(plug("Xbox 360 Controller"), 0);
        poll();
        ASSERT_TRUE(pad->is_open());
        ASSERT_TRUE(waitUntil([this] { return events.contains(QStringLiteral("connected")); }, kWaitMs));
        events.clear();
        frames->clear();
    }

    ControllerModel *controller = nullptr;
    ManualClock clock{1'000'000};
    std::unique_ptr<FrameLog> frames;
    std::unique_ptr<Gamepad> pad;
    std::vector<SDL_Joystick *> handles;
    QObject receiver;
    QStringList events;
    QList<QStringList> lists;
};

TEST_F(GamepadFixture, SticksBecomeSpeedJogsOutsideTheDeadZone)
{
    build();
    connectPad();

    struct Case {
        double x, y, z;
        QStringList sent;
    };
    // A jog from rest starts at the jog pads' speed (the board may hold another).
    const QString speed = QStringLiteral("jogSetSpeed 2000");
    const Case cases[] = {
        // Fully up and right is normalised; up reads -1 and is sent as +Y.
        {1, -1, 0, {speed, "jogSpeed 0.707 0.707 0 0"}},
        {0.399, 0, 0, {"jogSpeed 0 0 0 0"}},
        {0.4, 0, 0, {speed, "jogSpeed 0.4 0 0 0"}},
        {0.4, 0, 0, {}},
        // Out of the dead zone small components stay; Z is inverted like Y.
        {0.5, 0, 0.05, {"jogSpeed 0.5 0 -0.05 0"}},
        {0, -1, 0, {"jogSpeed 0 1 0 0"}},
        {0, 0, 0, {"jogSpeed 0 0 0 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        sticks(c.x, c.y, c.z);
        poll();
        EXPECT_EQ(frames->take(), c.sent);
    }
}

TEST_F(GamepadFixture, HeldXOrYLocksTheLeftStickToThatAxis)
{
    build();
    connectPad();
    sticks(0.6, -0.6);
    button(2, true); // X
    poll();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 0.6 0 0 0"}));
    button(3, true); // both held: X wins
    poll();
    EXPECT_EQ(frames->take(), QStringList());
    button(2, false);
    poll();
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0.6 0 0"});
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"down X", "down Y", "up X"}));
}

TEST_F(GamepadFixture, ShoulderButtonsStepTheSpeedAfterTenPolls)
{
    build();
    connectPad();
    button(4, true); // L1
    poll(9);
    EXPECT_EQ(events, QStringList());
    poll();
    EXPECT_EQ(events, (QStringList{"jog_decrease_speed", "down L1"}));
    events.clear();
    poll(5); // held longer: still one step
    EXPECT_EQ(events, QStringList());

    // Released for 3 polls and held again for 3: the counter climbs back, a second step.
    button(4, false);
    poll(3);
    button(4, true);
    poll(3);
    EXPECT_EQ(events, QStringList{"jog_decrease_speed"});
    events.clear();
    button(4, false);
    poll(10);
    EXPECT_EQ(events, QStringList{"up L1"});
    events.clear();

    button(5, true); // R1
    poll(10);
    EXPECT_EQ(events, (QStringList{"jog_increase_speed", "down R1"}));
    // Each step moves the pads' one shared speed choice once, and the board follows it.
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 500", "jogSetSpeed 500", "jogSetSpeed 2000"}));
}

TEST_F(GamepadFixture, DisallowedJoggingSendsOneZeroAndReadsNothing)
{
    build();
    connectPad();
    sticks(0, -1);
    poll();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 0 1 0 0"}));

    allow(MachState::CYCLE); // a job starts
    button(4, true);
    poll(12);
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});
    EXPECT_EQ(events, QStringList());

    // System control jogs only in the distance-jog mode.
    allow(MachState::SYSTEM_CTRL, SysMode::PROBING);
    poll();
    EXPECT_EQ(frames->take(), QStringList());
    allow(MachState::SYSTEM_CTRL, SysMode::JOG_DISTANCE);
    button(4, false);
    poll();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 0 1 0 0"}));
}

// A job or a macro owns the machine while it streams, also while the board reports IDLE
// between its lines: the stick sends nothing then.
TEST_F(GamepadFixture, NoJogWhileAJobOrMacroStreams)
{
    build();
    connectPad();
    HardwareState *state = controller->state;
    const std::array<std::atomic<bool> *, 3> owners{&state->job_streaming, &state->macro_running, &state->macro_pending};
    for (std::atomic<bool> *owner : owners) {
        *owner = true;
        sticks(0, -1);
        poll(2);
        EXPECT_EQ(frames->take(), QStringList());
        *owner = false;
        poll();
        EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 0 1 0 0"}));
        sticks(0, 0);
        poll();
        EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});
    }
}

TEST_F(GamepadFixture, ControllerRemovedWhileDeflectedStopsTheJog)
{
    build();
    connectPad();
    sticks(1, 0);
    poll();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 1 0 0 0"}));

    unplug();
    poll();
    EXPECT_FALSE(pad->is_open());
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList{"disconnected"});
    // Closed: the reader waits a second between polls and sends nothing more.
    EXPECT_EQ(pad->next_poll_due() - clock.now(), Gamepad::kClosedPollMs);
    poll(3);
    EXPECT_EQ(frames->take(), QStringList());

    // At rest when removed: nothing to stop.
    connectPad();
    unplug(1);
    poll();
    EXPECT_EQ(frames->take(), QStringList());
}

TEST_F(GamepadFixture, ChoosesTheControllerToOpen)
{
    struct Case {
        QString preferred;
        QStringList plugged;
        QString opened; // empty: none
    };
    const Case cases[] = {
        {QStringLiteral("None"), {"Some Joystick", "PS4 Controller", "Xbox 360 Controller"}, "PS4 Controller"},
        {QStringLiteral("Xbox 360 Controller"), {"PS4 Controller", "Xbox 360 Controller"}, "Xbox 360 Controller"},
        // A preferred name is opened even when it is not a known controller.
        {QStringLiteral("Some Joystick"), {"PS4 Controller", "Some Joystick"}, "Some Joystick"},
        {QStringLiteral("None"), {"Some Joystick"}, QString()},
        {Gamepad::kIgnoredJoystick, {"Xbox 360 Controller"}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred.toStdString());
        build(c.preferred);
        QString opened;
        for (const QString &name : c.plugged)
            ASSERT_GE(plug(qPrintable(name)), 0);
        // Which device is open shows in which one's stick jogs.
        poll();
        EXPECT_EQ(pad->is_open(), !c.opened.isEmpty());
        QStringList known;
        for (const QString &name : c.plugged)
            if (Gamepad::valid_joysticks.contains(name))
                known << name;
        ASSERT_FALSE(lists.isEmpty());
        EXPECT_EQ(lists.last(), known);
        if (!c.opened.isEmpty()) {
            const size_t index = size_t(c.plugged.indexOf(c.opened));
            frames->clear();
            sticks(1, 0, 0, index);
            poll(2);
            EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 1 0 0 0"}));
        }
        pad->stop();
        pad.reset();
        handles.clear();
        lists.clear();
        events.clear();
    }
}

TEST_F(GamepadFixture, DetectAsksThePollThreadAndListsKnownDevices)
{
    build();
    ASSERT_GE(plug("Xbox 360 Controller"), 0);
    ASSERT_GE(plug("Some Joystick"), 0);
    pad->enum_joysticks(); // from the GUI thread: done by the poll thread, without a poll
    ASSERT_TRUE(waitUntil([this] { return !lists.isEmpty(); }, kWaitMs));
    EXPECT_EQ(lists.last(), QStringList{"Xbox 360 Controller"});
}

// At most 100 jogSpeed commands a second while a controller is open, a poll a second
// without one: measured on the clock the reader is paced by.
TEST_F(GamepadFixture, PollRates)
{
    build();
    const qint64 t0 = clock.now();
    quint64 polls = pad->poll_count();
    // Every poll of the window (t0, t0 + 10 s].
    while (pad->next_poll_due() <= t0 + 10'000)
        poll();
    EXPECT_EQ(pad->poll_count() - polls, 10u);

    connectPad();
    const qint64 t1 = clock.now();
    polls = pad->poll_count();
    // The stick moves before every poll: every poll sends.
    double x = 0.5;
    while (pad->next_poll_due() <= t1 + 1000) {
        x = x == 0.5 ? 0.6 : 0.5;
        sticks(x, 0);
        poll();
    }
    EXPECT_EQ(pad->poll_count() - polls, 100u);
    EXPECT_EQ(frames->commands().filter(QStringLiteral("jogSpeed ")).size(), 100);
    EXPECT_EQ(pad->next_poll_due() - clock.now(), Gamepad::kOpenPollMs);
}

} // namespace
