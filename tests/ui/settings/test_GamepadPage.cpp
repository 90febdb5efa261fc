// The game-controller page with the real reader and an SDL virtual controller: a held
// button lights its place on the picture, the list and the status follow the reader.
#include "ui/home/HomeTestSupport.h"
#include "core/state/MachineGate.h"

#include "core/Clock.h"
#include "ui/home/Gamepad.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/settings/GamepadWidget.h"
#include "ui/settings/Settings_Gamepad.h"

#include <QLabel>
#include <QResizeEvent>
#include <SDL.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

using boardsim::waitUntil;
// Upper bound in milliseconds for each wait. The waits end as soon as their condition holds, so a
// large value costs time only when something fails.
constexpr int kWaitMs = 30000;

// Runs the reader against a clock that moves only in poll(), so a test decides when the next poll
// happens. The SDL device calls are posted to the reader through inPollThread(), and the page is
// then checked from the test's own thread.
class GamepadPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = &homeController();
        controller->state->mach_state = MachState::IDLE;
        controller->gate->noteMachState(MachState::IDLE);
        controller->state->sys_mode = SysMode::IDLE;
        pad = std::make_unique<Gamepad>(controller, false, &clock);
        page = std::make_unique<Settings_Gamepad>(nullptr, controller, pad.get());
        pad->start();
        // Waits out the poll made at start, so a test's first poll() counts from a reader that is
        // already running.
        ASSERT_TRUE(waitUntil([this] { return pad->poll_count() >= 1; }, kWaitMs));
    }
    void TearDown() override
    {
        // Unplugging posts work to the reader, so it has to come before stop(). The page goes
        // before the pad because it was given a raw pointer to it.
        for (size_t i = 0; i < handles.size(); ++i)
            unplug(i);
        pad->stop();
        page.reset();
        pad.reset();
        QCoreApplication::processEvents();
    }

    void inPollThread(std::function<void()> work)
    {
        // The flag is shared by the posted closure and the waiting closure, so it lives as long as
        // either of them.
        auto done = std::make_shared<std::atomic<bool>>(false);
        pad->post([work, done] {
            work();
            *done = true;
        });
        ASSERT_TRUE(waitUntil([done] { return done->load(); }, kWaitMs));
    }
    void poll()
    {
        // The count is read before the clock moves. Read afterwards, it could already include the
        // new poll, and the wait would run to its limit.
        const quint64 before = pad->poll_count();
        clock.set(pad->next_poll_due());
        pad->clock_moved();
        ASSERT_TRUE(waitUntil([&] { return pad->poll_count() > before; }, kWaitMs));
        // Delivers what the poll queued for the widgets, which live in this thread.
        QCoreApplication::processEvents();
    }
    void plug(const char *name)
    {
        inPollThread([&] {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = 6;
            desc.nbuttons = 11;
            desc.name = name;
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            if (index < 0)
                return;
            SDL_Joystick *joystick = SDL_JoystickOpen(index);
            // Centres every axis, so the new controller starts without a deflection.
            for (int axis = 0; axis < desc.naxes; ++axis)
                SDL_JoystickSetVirtualAxis(joystick, axis, 0);
            handles.push_back(joystick);
        });
    }
    void unplug(size_t i)
    {
        inPollThread([&] {
            // The instance id is read while the handle is still open. It then finds the device
            // index to detach, because indices shift as devices come and go.
            const SDL_JoystickID id = SDL_JoystickInstanceID(handles.at(i));
            SDL_JoystickClose(handles.at(i));
            for (int d = 0; d < SDL_NumJoysticks(); ++d)
                if (SDL_JoystickGetDeviceInstanceID(d) == id)
                    SDL_JoystickDetachVirtual(d);
        });
    }
    void button(int number, bool down)
    {
        inPollThread([&] { SDL_JoystickSetVirtualButton(handles.at(0), number, down ? 1 : 0); });
    }
    // Asks whether the overlay would show with its picture, so the answer does not depend on the
    // window being on screen.
    bool lit(const QString &name) const { return page->picture->overlay(name)->isVisibleTo(page->picture); }

    ControllerModel *controller = nullptr;
    ManualClock clock{1'000'000};
    std::unique_ptr<Gamepad> pad;
    std::unique_ptr<Settings_Gamepad> page;
    std::vector<SDL_Joystick *> handles;
};

TEST_F(GamepadPage, AButtonPressLightsItsPlaceOnThePicture)
{
    // The store has to start at "None", otherwise the later check could pass without the attach
    // having stored anything.
    Settings settings;
    EXPECT_EQ(settings.getString(QStringLiteral("gamepad")), QStringLiteral("None"));
    page->resize(800, 1000);
    page->show();
    plug("Xbox 360 Controller");
    poll();
    ASSERT_TRUE(waitUntil([this] { return page->status_readout->text() == QLatin1String("Connected"); }, kWaitMs));
    // The attach listed the controller, which became the stored preference.
    EXPECT_EQ(page->selector->currentText(), QStringLiteral("Xbox 360 Controller"));
    EXPECT_EQ(settings.getString(QStringLiteral("gamepad")), QStringLiteral("Xbox 360 Controller"));

    // Controller button 1 (B) is reported as "Z" and lights the B overlay.
    button(1, true);
    poll();
    ASSERT_TRUE(waitUntil([this] { return lit(QStringLiteral("Z")); }, kWaitMs));
    EXPECT_FALSE(lit(QStringLiteral("A")));
    button(1, false);
    poll();
    ASSERT_TRUE(waitUntil([this] { return !lit(QStringLiteral("Z")); }, kWaitMs));

    // While jogging is not allowed the reader reports no buttons.
    controller->state->mach_state = MachState::CYCLE;
    controller->gate->noteMachState(MachState::CYCLE);
    pad->mirror_state();
    button(2, true);
    // The check that follows expects nothing to happen, so there is no condition to wait for. The
    // second poll gives a late report the chance to show up.
    poll();
    poll();
    EXPECT_FALSE(lit(QStringLiteral("X")));
    // Released before jogging is allowed again, so that no held button is reported once the state
    // is back at IDLE.
    button(2, false);
    controller->state->mach_state = MachState::IDLE;
    controller->gate->noteMachState(MachState::IDLE);
    pad->mirror_state();

    unplug(0);
    // The handle is closed by now. Left in the list, it would be closed a second time in
    // TearDown().
    handles.clear();
    poll();
    ASSERT_TRUE(waitUntil([this] { return page->status_readout->text() == QLatin1String("Disconnected"); }, kWaitMs));
    // Detect with nothing attached stores "None".
    page->handle_detect();
    ASSERT_TRUE(waitUntil([this] { return page->selector->currentText() == QLatin1String("None"); }, kWaitMs));
    EXPECT_EQ(settings.getString(QStringLiteral("gamepad")), QStringLiteral("None"));
}

// The picture keeps its aspect ratio and is centred along the side with room to spare. With a
// ratio of 1.5, an area of 1000x300 would give a width of 450 at x = 275, and 300x1000 a height of
// 200 at y = 400.
TEST(GamepadPicture, FitsAndCentresWithinItsArea)
{
    GamepadWidget widget;
    const double aspect = widget.aspect_ratio();
    ASSERT_GT(aspect, 1.0);
    widget.button_down(QStringLiteral("B")); // not a reported name
    for (const char *name : {"X", "Y", "A", "Z", "L1", "R1"})
        EXPECT_FALSE(widget.overlay(QString::fromLatin1(name))->isVisibleTo(&widget));
    widget.resize(1000, 300);
    // Qt holds back the resize event of a widget that is not shown, so the event is sent by hand.
    QResizeEvent wide(QSize(1000, 300), QSize());
    QApplication::sendEvent(&widget, &wide);
    const int w = int(300 * aspect);
    EXPECT_EQ(widget.background()->geometry(), QRect((1000 - w) / 2, 0, w, 300));
    // Overlays take the background's exact rectangle, which keeps each lit button over its place
    // in the picture.
    EXPECT_EQ(widget.overlay(QStringLiteral("L1"))->geometry(), widget.background()->geometry());
    // The widget itself stays at 1000x300 here, so the layout must come from the event's size.
    QResizeEvent tall(QSize(300, 1000), QSize());
    QApplication::sendEvent(&widget, &tall);
    const int h = int(300 / aspect);
    EXPECT_EQ(widget.background()->geometry(), QRect(0, (1000 - h) / 2, 300, h));
}

} // namespace
