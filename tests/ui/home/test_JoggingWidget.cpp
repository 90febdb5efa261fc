// The jog pad: distance jogs clamped to the known travel of homed axes (by the bytes sent),
// speed jogs and every way they stop, modes and their highlights, units, and the origin
// moves with their guards and questions.
#include "HomeTestSupport.h"
#include "core/state/MachineGate.h"

#include "core/Clock.h"
#include "ui/home/AnalogSliderWidget.h"
#include "ui/home/AnalogStickWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/PendantWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"

#include <QImage>
#include <QSignalSpy>
#include <QStackedWidget>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using boardsim::waitUntil;

// Positions in jog_buttons, row by row: the three rows of the XY grid with the XY origin in the
// middle (4), then the Z column with its origin between up and down. The tests index the widget's
// list with these, so the order has to match the pad's.
enum ButtonIndex { UL = 0, U, UR, L, XY0, R, DL, D, DR, ZUP, Z0, ZDOWN };

// Holds one pad at a time, wired to the controller from homeController(), with a log of the frames
// sent and a clock moved by hand. Tests drive the pad through its buttons and handlers, then
// compare the log with the exact commands expected. Values written into the controller aren't
// undone here, so a test that changes them puts them back itself where it matters.
class PadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = &homeController();
        // The log is attached before a pad exists, so it also records what a pad sends while it is
        // built. Tests that care only about later frames clear it after build().
        frames = std::make_unique<FrameLog>(*controller->comm);
    }
    void TearDown() override
    {
        // The pad goes first, while the log, the clock and the controller it was given are still
        // alive. Events still queued are then run here, so that they don't turn up in the next
        // test.
        pad.reset();
        frames.reset();
        QCoreApplication::processEvents();
    }
    void build(bool showRotary = true)
    {
        // When a pad exists already, the new one is constructed before the assignment destroys the
        // old one, so for a moment both are attached to the same controller. Showing the pad and
        // running the events lets the layout give the buttons real sizes, which the pointer
        // positions are worked out from.
        pad = std::make_unique<JoggingWidget>(nullptr, controller, showRotary, &clock);
        pad->resize(800, 700);
        pad->show();
        QCoreApplication::processEvents();
    }
    void idle()
    {
        // Three places hold the machine state: the controller's state, the gate that lets commands
        // out, and the pad, which enables its buttons by it. They are told separately, so a test
        // can also let them differ, for example by giving HOLD to the pad alone.
        controller->state->mach_state = MachState::IDLE;
        controller->gate->noteMachState(MachState::IDLE);
        pad->state_handler(MachState::IDLE);
    }
    // The board's HOMED report, as the bus keeps it.
    void busHomed(bool x, bool y, bool z, bool a)
    {
        const QByteArray frame = QByteArray::fromHex("0108bc") + QByteArray(1, char(x)) + QByteArray(1, char(y)) +
                                 QByteArray(1, char(z)) + QByteArray(1, char(a)) + QByteArray(1, char(0xFF));
        // The flags travel as a received message, so the bus itself learns them.
        // update_home_state() tells only the pad.
        controller->hwEvents->processMessage(frame);
    }
    QString name(int button) const { return pad->jog_buttons[button]->objectName(); }
    QStringList selected() const
    {
        // Highlights are read from the object names. The order is fixed: for each index first the
        // distance, then the speed, and the modes last. Expected lists must follow it: distance 2
        // with mode 0 gives "dist 2", "mode 0".
        QStringList out;
        for (int i = 0; i < 4; ++i) {
            if (pad->distance_buttons[i]->objectName() == QLatin1String("JogButtonSelected"))
                out << QStringLiteral("dist %1").arg(i);
            if (pad->speed_buttons[i]->objectName() == QLatin1String("JogButtonSelected"))
                out << QStringLiteral("speed %1").arg(i);
        }
        for (int i = 0; i < 3; ++i)
            if (pad->mode_buttons[i]->objectName() == QLatin1String("JogButtonSelected"))
                out << QStringLiteral("mode %1").arg(i);
        return out;
    }
    // Press and release are separate steps, so a test can look at the frames, or change the state,
    // while the button is down.
    void hold(QWidget *button) { pointer::press(button, QPointF(button->width() / 2.0, button->height() / 2.0)); }
    void letGo(QWidget *button) { pointer::release(button, QPointF(button->width() / 2.0, button->height() / 2.0)); }

    ControllerModel *controller = nullptr;
    // Declared before the pad, which keeps a pointer to it: members are destroyed in reverse
    // order, so the clock outlives the pad even without TearDown.
    ManualClock clock{10'000};
    std::unique_ptr<FrameLog> frames;
    std::unique_ptr<JoggingWidget> pad;
};

// A disabled pad looks disabled: its arrows are drawn dim, not in the white of a usable one
// (Qt's own disabled look keeps a white picture white).
TEST_F(PadFixture, DisabledArrowsAreDrawnDim)
{
    build();
    // In the panel's own style: dark buttons, white arrows.
    pad->setStyleSheet(getStyle(ScreenOrientation::PORTRAIT));
    // The brightest pixel of the arrow's picture, drawn as the panel draws the button.
    const auto brightest = [](QWidget *button) {
        const QImage shot = button->grab().toImage();
        // Only the middle half in each direction is sampled, to keep the button's border out of
        // the result. A shot of 80 by 60 pixels is read from (20, 15) over 40 by 30.
        const QRect middle(shot.width() / 4, shot.height() / 4, shot.width() / 2, shot.height() / 2);
        int most = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                most = std::max(most, qGray(shot.pixel(x, y)));
        return most;
    };
    // A new pad starts with its arrows disabled, so it must be made idle before the enabled look
    // is measured.
    idle();
    const int enabled = brightest(pad->jog_buttons[R]);
    pad->state_handler(MachState::HOLD);
    ASSERT_FALSE(pad->jog_buttons[R]->isEnabled());
    const int disabled = brightest(pad->jog_buttons[R]);
    // qGray runs from 0 to 255, so more than 200 shows that a light arrow really lies in the
    // sampled area. The dim one is then judged against it: with 240 enabled, disabled has to stay
    // under 120.
    EXPECT_GT(enabled, 200);
    EXPECT_LT(disabled, enabled / 2) << "enabled " << enabled << ", disabled " << disabled;
}

TEST_F(PadFixture, NewPadWaitsForTheMachineAndSendsNothing)
{
    build();
    EXPECT_EQ(pad->jog_mode, JogMode::ARROWS_DIST);
    EXPECT_EQ(pad->top_pane->currentIndex(), int(JoggingWidget::ArrowsPage));
    EXPECT_EQ(selected(), (QStringList{"dist 1", "mode 0"}));
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(pad->jog_buttons[i]->isEnabled());
        EXPECT_EQ(name(i), QStringLiteral("JogButtonDisabled"));
    }
    QStringList labels;
    for (auto *b : pad->distance_buttons)
        labels << b->text();
    EXPECT_EQ(labels, (QStringList{"0.1 mm", "1.0 mm", "10.0 mm", "100.0 mm"}));
    // Before any state a distance jog is not sent.
    pad->jog_distance({1, 0, 0, 0});
    // The method was called directly, past the disabled buttons, so this shows that the refusal
    // doesn't depend on the buttons alone.
    EXPECT_EQ(frames->take(), QStringList());

    idle();
    EXPECT_EQ(name(R), QStringLiteral("JogButton"));
    // Rotary axis off: A stays disabled in any state.
    EXPECT_FALSE(pad->rotary_buttons[0]->isEnabled());
    // The machine is idle already, so the change of the setting alone has to enable A, without
    // another state report.
    pad->update_rotary_enabled(true);
    EXPECT_TRUE(pad->rotary_buttons[0]->isEnabled());
}

// One row is a pad's setup, one tap and the single command it should give. Flags, limits and
// position are in the order X, Y, Z, A. Since limited defaults to false, only rows where a limit
// cuts or refuses the move set it.
struct DistanceCase {
    const char *what;
    bool metric;
    int distanceIndex;
    AxisFlags homed;
    QVariantList min, max;
    AxisVector pos;
    int button; // index in jog_buttons, or -1 for A+
    const char *sent; // nullptr: nothing
    bool limited = false; // the pad says a limit cut the move
};

TEST_F(PadFixture, DistanceJogsMoveOnlyTheTappedAxesAndStopAtKnownLimits)
{
    const QVariantList min{0, 0, 0, 0};
    // Z runs from 0 down to -100, so its "max" is the lower number. The pad has to take the two
    // ends in either order.
    const QVariantList max{100, 100, -100, 360};
    const QVariantList unknown;
    // Distance index 1 is 1 mm. From X 99.5 only 0.5 is left to 100, so 0.5 is sent. Z at -0.5 has
    // 0.5 left up to 0, and at -99.5 it has 0.5 left down to -100. Index 2 in inches is 0.5, sent
    // as 0.5 × 25.4 = 12.7 mm, and A gets the same factor. An axis that is not homed, or has no
    // known limits, goes the full distance.
    const DistanceCase cases[] = {
        {"homed X inside", true, 1, {true, false, false, false}, min, max, {99.5, 0, 0, 0}, R, "jogDistance 0.5 0 0 0 0", true},
        {"homed X at the end", true, 1, {true, false, false, false}, min, max, {100, 0, 0, 0}, R, nullptr, true},
        {"reversed Z", true, 1, {false, false, true, false}, min, max, {0, 0, -0.5, 0}, ZUP, "jogDistance 0 0 0.5 0 0", true},
        {"reversed Z down", true, 1, {false, false, true, false}, min, max, {0, 0, -99.5, 0}, ZDOWN,
         "jogDistance 0 0 -0.5 0 0", true},
        {"Y beyond its end stays where it is", true, 1, {true, true, false, false}, min, max, {10, 100.5, 0, 0}, R,
         "jogDistance 1 0 0 0 0"},
        {"X beyond its end, outward", true, 1, {true, false, false, false}, min, max, {100.5, 0, 0, 0}, R, nullptr, true},
        {"X beyond its end, inward by the distance", true, 1, {true, false, false, false}, min, max, {100.5, 0, 0, 0},
         L, "jogDistance -1 0 0 0 0"},
        {"homed, limits never stored nor reported", true, 1, {true, true, true, true}, unknown, unknown,
         {50, 50, -50, 0}, R, "jogDistance 1 0 0 0 0"},
        {"unhomed X", true, 1, {false, false, false, false}, min, max, {100, 0, 0, 0}, R, "jogDistance 1 0 0 0 0"},
        {"inch Z", false, 2, {false, false, false, false}, min, max, {0, 0, 0, 0}, ZDOWN, "jogDistance 0 0 -12.7 0 0"},
        {"inch A", false, 2, {false, false, false, false}, min, max, {0, 0, 0, 0}, -1, "jogDistance 0 0 0 12.7 0"},
        {"metric diagonal", true, 0, {false, false, false, false}, min, max, {0, 0, 0, 0}, UL, "jogDistance -0.1 0.1 0 0 0"},
    };
    for (const DistanceCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Written before build(), because the pad gets the units from the controller's state here:
        // set_units() isn't called in this loop.
        controller->state->units = c.metric ? QStringLiteral("metric") : QStringLiteral("imperial");
        build();
        idle();
        pad->update_rotary_enabled(true);
        pad->set_distance(c.distanceIndex);
        pad->update_home_state(c.homed);
        pad->set_min_travel(c.min);
        pad->set_max_travel(c.max);
        pad->set_mach_pos(c.pos);
        // Drops whatever building and setting up the pad sent, so the checks below see the tap
        // alone.
        frames->clear();
        // A tap: pressing sends nothing, letting go sends the move.
        QWidget *button = c.button >= 0 ? pad->jog_buttons[c.button] : pad->rotary_buttons[0];
        hold(button);
        EXPECT_EQ(frames->size(), 0);
        letGo(button);
        EXPECT_EQ(frames->take(), c.sent ? QStringList{QString::fromLatin1(c.sent)} : QStringList());
        // A move cut short (or refused) by a limit says so on the pad.
        EXPECT_EQ(!pad->limit_label->text().isEmpty(), c.limited) << pad->limit_label->text().toStdString();
    }

    // A pad built on a homed machine takes the stored limits, the homed flags and the
    // position from what the program already knows.
    controller->settings->set_parameter(MachSettings::axis_min_travel, QVariantList{0, 0, 0, -720});
    controller->settings->set_parameter(MachSettings::axis_max_travel, QVariantList{400, 300, -100, 720});
    controller->state->axis_homed = {true, true, true, true};
    controller->state->mach_pos = {399.5, 50, -50, 0};
    controller->state->mach_state = MachState::IDLE;
    controller->gate->noteMachState(MachState::IDLE);
    controller->state->units = QStringLiteral("metric");
    build();
    frames->clear();
    // X stands at 399.5 with its end at 400, so the 1 mm tap is cut to 0.5. Y goes from 50 to 51,
    // far from its end at 300, and keeps its full distance.
    pad->jog_buttons[R]->click();
    pad->jog_buttons[U]->click();
    EXPECT_EQ(frames->take(), (QStringList{"jogDistance 0.5 0 0 0 0", "jogDistance 0 1 0 0 0"}));
    // The message is about the latest tap only: the X jog was cut, but the Y jog after it was not,
    // so the label is empty again.
    EXPECT_EQ(pad->limit_label->text(), QString());
    // The jogs sent already end at X 400: a tap before the board reports them moves nothing.
    pad->jog_buttons[R]->click();
    EXPECT_EQ(frames->take(), QStringList());
    EXPECT_EQ(pad->limit_label->text(), QStringLiteral("X at travel limit"));
    // A feed hold cuts them short where the machine stood.
    controller->gate->noteMachState(MachState::HOLD);
    // Besides disabling the buttons, this makes the pad forget where the jogs it sent would have
    // ended. Without that, the next tap would still count from X 400 and send nothing.
    pad->state_handler(MachState::HOLD);
    idle();
    // X is still at 399.5, as if the jog had not moved it, so the next tap again has 0.5 left to
    // 400.
    pad->set_mach_pos({399.5, 51, -50, 0});
    pad->jog_buttons[R]->click();
    EXPECT_EQ(frames->take(), QStringList{"jogDistance 0.5 0 0 0 0"});
    EXPECT_EQ(pad->limit_label->text(), QStringLiteral("X at travel limit"));
    // The second 0.5 jog is forgotten the same way. Counted from 400, the next tap would already
    // be beyond the new end of 399.8; counted from 399.5, it has 0.3 left.
    controller->gate->noteMachState(MachState::HOLD);
    pad->state_handler(MachState::HOLD);
    idle();
    // A later change of the store is taken at the next tap.
    controller->settings->set_parameter(MachSettings::axis_max_travel, QVariantList{399.8, 300, -100, 720});
    pad->jog_buttons[R]->click();
    EXPECT_EQ(frames->take(), QStringList{"jogDistance 0.3 0 0 0 0"});
    // These were written straight into the controller, which outlives the pad, so they are put
    // back by hand. The next pad would otherwise be built from the homed flags and position of
    // this part.
    controller->state->axis_homed = {false, false, false, false};
    controller->state->mach_pos = {0, 0, 0, 0};
    controller->state->mach_state = MachState::NONE;
    controller->gate->noteMachState(MachState::NONE);
    QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-X")).clear();

    // The frame itself: 01, length 25 (LE16), type 32, five LE floats, FF.
    controller->state->units = QStringLiteral("metric");
    build();
    idle();
    pad->update_home_state({true, false, false, false});
    pad->set_min_travel(min);
    pad->set_max_travel(max);
    pad->set_mach_pos({99.5, 0, 0, 0});
    frames->clear();
    pad->jog_buttons[R]->click();
    ASSERT_EQ(frames->frames().size(), 1);
    // The length counts the whole frame: 1 start byte, 2 for the length, 1 for the type, 5 × 4 for
    // the floats and 1 end byte make 25, or 0x19. The first float, 0.5, is 3f000000 and goes out
    // low byte first as 0000003f.
    EXPECT_EQ(frames->frames().first().toHex(),
              QByteArray("011900" "20" "0000003f" "00000000" "00000000" "00000000" "00000000" "ff"));
}

TEST_F(PadFixture, ArrowSpeedJogStopsOnReleaseDisableAndHide)
{
    build();
    idle();
    // Choosing a speed also switches the arrows from distance to speed jogging, and sends the
    // speed at once, before anything is held.
    pad->set_speed(2);
    EXPECT_EQ(pad->jog_mode, JogMode::ARROWS_SPEED);
    EXPECT_EQ(frames->take(), QStringList{"jogSetSpeed 5000"});
    // The arrows stop a jog by sending the zero kStopRepeats times in a row. The exact comparison
    // checks that number, and that nothing else is sent along with it. The stick and sliders send
    // a single zero.
    const QStringList stop(JoggingWidget::kStopRepeats, QStringLiteral("jogSpeed 0 0 0 0"));

    // Every hold sends the speed shown first: the board keeps whatever was last set.
    hold(pad->jog_buttons[UL]);
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 5000", "jogSpeed -1 1 0 0"}));
    letGo(pad->jog_buttons[UL]);
    EXPECT_EQ(frames->take(), stop);

    // The machine stops being free while the arrow is held: released as a disabled button.
    hold(pad->jog_buttons[ZDOWN]);
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 5000", "jogSpeed 0 0 -1 0"}));
    // Only the pad is told, so the stop has to come from its own handling of the state, not from
    // the gate.
    pad->state_handler(MachState::HOLD);
    EXPECT_EQ(frames->take(), stop);
    EXPECT_EQ(name(ZDOWN), QStringLiteral("JogButtonDisabled"));
    // The stop went out already, so this late release must add nothing, and the return to idle
    // must not start the jog again.
    letGo(pad->jog_buttons[ZDOWN]);
    idle();
    EXPECT_EQ(frames->take(), QStringList());

    // The pad hidden or its window deactivated while held: the release never comes.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        hold(pad->jog_buttons[R]);
        EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 5000", "jogSpeed 1 0 0 0"}));
        if (way == 0) {
            pad->hide();
        } else {
            QEvent deactivate(QEvent::WindowDeactivate);
            // sendEvent() delivers the event before it returns, so the stop must be in the log on
            // the next check, with no event loop in between.
            QApplication::sendEvent(pad.get(), &deactivate);
        }
        EXPECT_EQ(frames->take(), stop);
        letGo(pad->jog_buttons[R]);
        EXPECT_EQ(frames->take(), QStringList());
        // The next round, and the distance part below, need a visible pad to press on.
        pad->show();
    }

    // By distance, a hold that never ends is no tap: nothing moves.
    pad->set_distance(1);
    hold(pad->jog_buttons[R]);
    pad->hide();
    EXPECT_EQ(frames->take(), QStringList());
}

TEST_F(PadFixture, StickAndSlidersJogAtFractionsAndAlwaysStop)
{
    build();
    idle();
    pad->set_jog_mode(JogMode::ANALOG_SPEED);
    // The stick's page has only now come to the front. Its layout must have run before the stick's
    // width and height are read below, or the drag positions would be worked out from a stale
    // size.
    QCoreApplication::processEvents();
    EXPECT_EQ(pad->top_pane->currentIndex(), int(JoggingWidget::AnalogPage));
    EXPECT_FALSE(pad->jog_distance_widget->isVisible());
    EXPECT_EQ(frames->take(), QStringList{"jogSetSpeed 2000"});

    AnalogStickWidget *stick = pad->analog_stick;
    const QPointF centre(stick->width() / 2.0, stick->height() / 2.0);
    // A full width from the centre lies well outside the stick, so the pad must cap the
    // deflection: the command carries exactly 1.
    const QPointF farRight = centre + QPointF(stick->width(), 0);
    // Moves the clock on by one tick period and runs the tick by hand. The jog then depends
    // neither on real time nor on a timer firing.
    auto tick = [&] {
        clock.advance(AnalogStickWidget::kTickMs);
        stick->tick();
    };

    pointer::press(stick, centre);
    pointer::move(stick, farRight);
    tick();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 1 0 0 0"}));
    pointer::release(stick, farRight);
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});

    // Disabled mid-drag: the running jog gets its zero at once, the drag sends nothing
    // more, and the release's zero still goes out.
    pointer::press(stick, centre);
    pointer::move(stick, farRight);
    tick();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 1 0 0 0"}));
    // HOLD is reported twice but only one zero is expected: the second report finds the jog
    // stopped already.
    pad->state_handler(MachState::HOLD);
    pad->state_handler(MachState::HOLD);
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});
    pointer::move(stick, centre + QPointF(0, -stick->height()));
    tick();
    EXPECT_EQ(frames->take(), QStringList());
    pointer::release(stick, centre);
    EXPECT_EQ(frames->take(), QStringList{"jogSpeed 0 0 0 0"});

    // Sliders: Z always, A only with the rotary axis enabled; every axis sent.
    idle();
    AnalogSliderWidget *z = pad->z_slider;
    AnalogSliderWidget *a = pad->a_slider;
    const QPointF zMid(z->width() / 2.0, z->height() / 2.0);
    pointer::press(z, zMid);
    // Screen Y grows downwards, so a drag by minus the height is upwards and gives +1 on Z. The A
    // slider below is dragged down and gives -1. Both go past the end of the slider and are
    // capped.
    pointer::move(z, zMid + QPointF(0, -z->height()));
    clock.advance(AnalogSliderWidget::kTickMs);
    z->tick();
    pointer::release(z, zMid);
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 0 0 1 0", "jogSpeed 0 0 0 0"}));
    const QPointF aMid(a->width() / 2.0, a->height() / 2.0);
    // The frames of both rounds are read together afterwards. With the rotary axis off, the drag
    // gives no speed and no jog, but the release still sends its zero: that is the first entry of
    // the list. The other three belong to the round with it on.
    for (bool rotary : {false, true}) {
        pad->update_rotary_enabled(rotary);
        pointer::press(a, aMid);
        pointer::move(a, aMid + QPointF(0, a->height()));
        clock.advance(AnalogSliderWidget::kTickMs);
        a->tick();
        pointer::release(a, aMid);
    }
    EXPECT_EQ(frames->take(),
              (QStringList{"jogSpeed 0 0 0 0", "jogSetSpeed 2000", "jogSpeed 0 0 0 -1", "jogSpeed 0 0 0 0"}));

    // Another page shown mid-drag (a message page over the home page): the zero.
    pointer::press(stick, centre);
    pointer::move(stick, farRight);
    tick();
    // No release follows, so the last zero can only come from hiding the pad.
    pad->hide();
    EXPECT_EQ(frames->take(), (QStringList{"jogSetSpeed 2000", "jogSpeed 1 0 0 0", "jogSpeed 0 0 0 0"}));
}

// The board keeps one jog speed: whichever pad jogs, it jogs at the speed it shows.
TEST_F(PadFixture, EveryPadJogsAtTheSpeedItShows)
{
    build();
    idle();
    // A second pad on the same controller, without the A column. idle() reaches only the fixture's
    // pad, so this one is given the state by itself.
    JoggingWidget wizardPad(nullptr, controller, false, &clock);
    wizardPad.state_handler(MachState::IDLE);
    const QList<double> speeds{500, 2000, 5000, 10000};
    // The speed the board jogs at: the last one it was given before the jog.
    auto jogged = [&] {
        // Walks the log up to the first jog that isn't a stop and returns the speed set last
        // before it. The results for failure differ: -1 is a jog with no speed set before it, -2
        // is no jog at all, and shown() gives -3 when no speed is highlighted. Two failures
        // therefore can't compare as equal.
        double speed = -1;
        for (const QString &c : frames->commands()) {
            if (c.startsWith(QLatin1String("jogSetSpeed ")))
                speed = c.section(QLatin1Char(' '), 1).toDouble();
            if (c.startsWith(QLatin1String("jogSpeed ")) && c != QLatin1String("jogSpeed 0 0 0 0"))
                return speed;
        }
        return -2.0;
    };
    // Turns the highlighted button into its speed, so the values in speeds must be in the order of
    // the pad's speed buttons.
    auto shown = [&](JoggingWidget &p) {
        for (int i = 0; i < 4; ++i)
            if (p.speed_buttons[i]->objectName() == QLatin1String("JogButtonSelected"))
                return speeds[i];
        return -3.0;
    };
    struct Case {
        const char *what;
        std::function<void()> choose;
    };
    const Case cases[] = {
        {"the other pad chose last", [&] { pad->speed_buttons[0]->click(); wizardPad.speed_buttons[3]->click(); }},
        {"this pad chose last", [&] { wizardPad.speed_buttons[3]->click(); pad->speed_buttons[0]->click(); }},
        {"a controller step after both", [&] {
             pad->speed_buttons[0]->click();
             wizardPad.speed_buttons[2]->click();
             emit controller->hwEvents->jog_increase_speed();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        for (JoggingWidget *p : {pad.get(), &wizardPad}) {
            // Clears the speed that choosing, or the other pad's jog, has just sent. The hold
            // itself must send the speed again, or jogged() returns -1.
            frames->clear();
            hold(p->jog_buttons[R]);
            letGo(p->jog_buttons[R]);
            EXPECT_EQ(jogged(), shown(*p));
        }
    }
    // One step of the controller is one step, however many pads there are.
    frames->clear();
    // The last row left both pads at 10000: the second pad's 5000, then one step up. One step down
    // gives 5000. If each pad sent its own step, there would be two frames here.
    emit controller->hwEvents->jog_decrease_speed();
    EXPECT_EQ(frames->take(), QStringList{"jogSetSpeed 5000"});
    EXPECT_EQ(shown(*pad), 5000);
    EXPECT_EQ(shown(wizardPad), 5000);
}

TEST_F(PadFixture, ModesChoicesAndTheirHighlights)
{
    build();
    idle();
    // One action, and everything that must hold after it: the mode, the page in front, the
    // highlights in the order selected() gives them, and the exact commands. An empty list of
    // commands means the action must send nothing.
    struct Step {
        const char *what;
        std::function<void(JoggingWidget &)> act;
        JogMode mode;
        int page;
        QStringList highlighted;
        QStringList sent;
    };
    // The rows run in order on one pad, each starting from what the last one left. Distance 2,
    // chosen in the third row, is still there when a second tap on the arrows mode turns speed
    // back into distance. A step up at the top speed stays there, yet sends it again. An origin
    // page changes only the page: the mode and its highlight stay.
    const Step steps[] = {
        {"speed choice", [](JoggingWidget &p) { p.speed_buttons[3]->click(); }, JogMode::ARROWS_SPEED, 0,
         {"speed 3", "mode 0"}, {"jogSetSpeed 10000"}},
        {"step up at Ultra", [](JoggingWidget &p) { p.increase_jog_speed(); }, JogMode::ARROWS_SPEED, 0,
         {"speed 3", "mode 0"}, {"jogSetSpeed 10000"}},
        {"distance choice", [](JoggingWidget &p) { p.distance_buttons[2]->click(); }, JogMode::ARROWS_DIST, 0,
         {"dist 2", "mode 0"}, {}},
        {"analog", [](JoggingWidget &p) { p.mode_buttons[1]->click(); }, JogMode::ANALOG_SPEED, 1,
         {"speed 3", "mode 1"}, {"jogSetSpeed 10000"}},
        {"arrows from analog", [](JoggingWidget &p) { p.mode_buttons[0]->click(); }, JogMode::ARROWS_SPEED, 0,
         {"speed 3", "mode 0"}, {"jogSetSpeed 10000"}},
        {"arrows again", [](JoggingWidget &p) { p.mode_buttons[0]->click(); }, JogMode::ARROWS_DIST, 0,
         {"dist 2", "mode 0"}, {}},
        {"dial", [](JoggingWidget &p) { p.mode_buttons[2]->click(); }, JogMode::PENDANT_DIST, 2,
         {"dist 2", "mode 2"}, {}},
        {"controller step down on the dial", [this](JoggingWidget &) { emit controller->hwEvents->jog_decrease_speed(); },
         JogMode::PENDANT_DIST, 2, {"speed 2", "mode 2"}, {"jogSetSpeed 5000"}},
        {"XY origin page", [](JoggingWidget &p) { p.set_jog_mode(JogMode::ARROWS); p.jog_buttons[XY0]->click(); },
         JogMode::ARROWS_DIST, 3, {"dist 2", "mode 0"}, {}},
        {"speed settings changed", [this](JoggingWidget &) { emit controller->hwEvents->settings_jog_speeds(); },
         JogMode::ARROWS_SPEED, 0, {"speed 2", "mode 0"}, {"jogSetSpeed 5000"}},
        {"Z origin page and cancel", [](JoggingWidget &p) { p.jog_buttons[Z0]->click(); p.z_origin_buttons[2]->click(); },
         JogMode::ARROWS_SPEED, 0, {"speed 2", "mode 0"}, {}},
    };
    frames->clear();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*pad);
        QCoreApplication::processEvents();
        EXPECT_EQ(pad->jog_mode, s.mode);
        EXPECT_EQ(pad->top_pane->currentIndex(), s.page);
        EXPECT_EQ(selected(), s.highlighted);
        EXPECT_EQ(frames->take(), s.sent);
    }
    // isHidden() tells whether the widget itself was hidden, whatever its parents do. The last row
    // ended in speed jogging, so the speed choice shows; the dial works by distance and hides it.
    EXPECT_FALSE(pad->jog_speed_widget->isHidden());
    pad->mode_buttons[2]->click();
    EXPECT_TRUE(pad->jog_speed_widget->isHidden());
    EXPECT_FALSE(pad->jog_distance_widget->isHidden());
}

TEST_F(PadFixture, UnitsChangeTheDistancesAndTheDialStep)
{
    build();
    pad->mode_buttons[2]->click();
    // A new pad has distance index 1 chosen, which is 1.0 mm, and the dial takes its step from it.
    EXPECT_DOUBLE_EQ(pad->pendant_controls->step_distance, 1.0);
    controller->state->units = QStringLiteral("imperial");
    // The index stays at 1 while its value changes, so 1.0 mm becomes 0.05 inch. The distance is
    // kept in the unit shown; the change to millimetres comes only when a jog is sent.
    pad->set_units(QStringLiteral("imperial"));
    QStringList labels;
    for (auto *b : pad->distance_buttons)
        labels << b->text();
    EXPECT_EQ(labels, (QStringList{"0.005\"", "0.05\"", "0.5\"", "5.0\""}));
    EXPECT_DOUBLE_EQ(pad->distance, 0.05);
    EXPECT_DOUBLE_EQ(pad->pendant_controls->step_distance, 0.05);

    // The same units again: the labels are not read again.
    controller->settings->set_parameter(MachSettings::jog_dist_imperial, QVariantList{1.0, 2.0, 3.0, 4.0});
    pad->set_units(QStringLiteral("imperial"));
    EXPECT_EQ(pad->distance_buttons[0]->text(), QStringLiteral("0.005\""));
    // The signal makes the pad read the stored list again although the units are the same. Index 1
    // is now 2.0, and that reaches the dial too.
    emit controller->hwEvents->settings_new_jog_distances();
    EXPECT_EQ(pad->distance_buttons[0]->text(), QStringLiteral("1.0\""));
    EXPECT_DOUBLE_EQ(pad->pendant_controls->step_distance, 2.0);
}

TEST_F(PadFixture, XyOriginGuardsAndQuestions)
{
    build();
    idle();
    // With the prompt off, the only question that can appear in the rows below is the one about
    // the height of Z.
    controller->settings->set_parameter(MachSettings::origin_prompt, false);
    pad->update_home_state({true, true, true, false});

    struct Case {
        const char *what;
        AxisFlags homed;
        MachState state;
        double z;
        QMessageBox::StandardButton answer;
        QStringList seen;
        QStringList sent;
    };
    const QString safeHeight = QStringLiteral(
        "Confirm Origin Move|Z Axis is not at safe height (Z=0).\nConfirm move to XY work position origin?");
    // A missing home or a busy machine ends in an error box and no command. Z off 0 asks first,
    // and only Yes sends the move; Z at 0 sends it without asking. The command is an absolute
    // (G90) rapid move (G0) to the work zero of X and Y.
    const Case cases[] = {
        {"A not homed with the rotary axis counted", {true, true, true, false}, MachState::IDLE, 0, QMessageBox::Ok,
         {"Error|Home machine before jogging to origin."}, {}},
        {"busy", {true, true, true, true}, MachState::HOLD, 0, QMessageBox::Ok,
         {"Error|Machine is busy, cannot execute jog to origin."}, {}},
        {"Z not at 0, confirmed", {true, true, true, true}, MachState::IDLE, -5, QMessageBox::Yes, {safeHeight},
         {"sendMdi >G90G0X0Y0"}},
        {"Z not at 0, declined", {true, true, true, true}, MachState::IDLE, -5, QMessageBox::No, {safeHeight}, {}},
        {"Z at 0", {true, true, true, true}, MachState::IDLE, 0, QMessageBox::Yes, {}, {"sendMdi >G90G0X0Y0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        busHomed(c.homed[0], c.homed[1], c.homed[2], c.homed[3]);
        // The state goes to the controller and the gate, but the pad's state_handler() isn't
        // called. The XY origin button thus stays enabled in the busy row, where a click on a
        // disabled button would do nothing.
        controller->state->mach_state = c.state;
        controller->gate->noteMachState(c.state);
        pad->set_mach_pos({0, 0, c.z, 0});
        pad->jog_buttons[XY0]->click();
        // Must exist before the click: a message box runs its own event loop inside click(), which
        // wouldn't return without an answer. It also records title and text of each box, joined by
        // a bar.
        ModalAnswerer answerer(c.answer);
        frames->clear();
        pad->xy_origin_buttons[1]->click();
        EXPECT_EQ(answerer.seen, c.seen);
        EXPECT_EQ(frames->take(), c.sent);
        // Whatever the outcome, moved, declined or refused, the pad goes back to the arrows.
        EXPECT_EQ(pad->top_pane->currentIndex(), int(JoggingWidget::ArrowsPage));
    }

    // With the prompt: the first question before the safe-height one.
    controller->settings->set_parameter(MachSettings::origin_prompt, true);
    // The last row left the machine homed and idle, so with Z at -1 both questions come, one after
    // the other.
    pad->set_mach_pos({0, 0, -1, 0});
    ModalAnswerer answerer(QMessageBox::Yes);
    pad->xy_origin_buttons[0]->click();
    EXPECT_EQ(answerer.seen,
              (QStringList{"Confirm Origin Move|Move to XY Machine Position Origin?",
                           "Confirm Origin Move|Z Axis is not at safe height (Z=0).\nConfirm move to XY machine position origin?"}));
    // G53 makes the move count in machine coordinates, unlike the work origin above.
    EXPECT_EQ(frames->take(), QStringList{"sendMdi >G53G0X0Y0"});
}

TEST_F(PadFixture, ZAndAOriginAskWhenTheSettingSaysAndMoveOnlyWhenFree)
{
    build();
    idle();
    pad->update_rotary_enabled(true);
    struct Case {
        bool prompt;
        QMessageBox::StandardButton answer;
        std::function<void(JoggingWidget &)> act;
        QStringList seen;
        QStringList sent;
        std::optional<MachState> state = std::nullopt;         // the state when the button is pressed
        std::optional<MachState> whileAsked = std::nullopt;    // the state the board goes to while the question is open
        bool gateRefuses = false;                              // the gate refuses what the pad let through
    };
    const QString busy = QStringLiteral("Error|Machine is busy, cannot execute jog to origin.");
    // The prompt setting turns off only the question, not the busy check. The work origins of Z
    // and A go out as two commands, G90 first, so that the move after it is taken as absolute.
    // Where the state changes during the question, Yes was answered and still nothing is sent.
    const Case cases[] = {
        {true, QMessageBox::Yes, [](JoggingWidget &p) { p.z_origin_buttons[0]->click(); },
         {"Confirm Origin Move|Move to Z Machine Position Origin?"}, {"sendMdi >G53G0Z0"}},
        {true, QMessageBox::Yes, [](JoggingWidget &p) { p.z_origin_buttons[1]->click(); },
         {"Confirm Origin Move|Move to Z Work Position Origin?"}, {"sendMdi >G90", "sendMdi >G0Z0"}},
        {true, QMessageBox::No, [](JoggingWidget &p) { p.goto_a_origin(); },
         {"Confirm Origin Move|Move to A Origin?"}, {}},
        {false, QMessageBox::Yes, [](JoggingWidget &p) { p.goto_a_origin(); }, {}, {"sendMdi >G90", "sendMdi >G0A0"}},
        // The Z origin page stays open when the board leaves IDLE: its buttons refuse.
        {false, QMessageBox::Ok, [](JoggingWidget &p) { p.z_origin_buttons[0]->click(); }, {busy}, {}, MachState::CYCLE},
        {true, QMessageBox::Ok, [](JoggingWidget &p) { p.z_origin_buttons[1]->click(); }, {busy}, {}, MachState::HOLD},
        {false, QMessageBox::Ok, [](JoggingWidget &p) { p.goto_a_origin(); }, {busy}, {}, MachState::MDI_EXECUTING},
        {true, QMessageBox::Yes, [](JoggingWidget &p) { p.z_origin_buttons[0]->click(); },
         {"Confirm Origin Move|Move to Z Machine Position Origin?", busy}, {}, MachState::IDLE, MachState::CYCLE},
        {true, QMessageBox::Yes, [](JoggingWidget &p) { p.goto_a_origin(); },
         {"Confirm Origin Move|Move to A Origin?", busy}, {}, MachState::IDLE, MachState::CYCLE},
        // A procedure's pad in system control: the pad lets it through, the gate moves the
        // machine only when idle.
        {false, QMessageBox::Ok, [](JoggingWidget &p) { p.z_origin_buttons[0]->click(); }, {}, {},
         MachState::SYSTEM_CTRL, std::nullopt, true},
    };
    for (const Case &c : cases) {
        controller->settings->set_parameter(MachSettings::origin_prompt, c.prompt);
        // The Z origin page opened while the machine was free.
        idle();
        // The click has to come while the machine is idle: in the other states of the table this
        // button may be disabled, and the page wouldn't open.
        pad->jog_buttons[Z0]->click();
        const MachState state = c.state.value_or(MachState::IDLE);
        controller->state->mach_state = state;
        controller->gate->noteMachState(state);
        pad->state_handler(state);
        ModalAnswerer answerer(c.answer);
        // The zero timer can't fire before an event loop runs, and the first to run is that of the
        // question. The state thus changes after the pad's first check. The busy box expected
        // after the question shows that the pad checks again once Yes is given.
        if (c.whileAsked) {
            // The board's next report arrives while the question waits for the operator.
            QTimer::singleShot(0, pad.get(), [&] {
                controller->state->mach_state = *c.whileAsked;
                controller->gate->noteMachState(*c.whileAsked);
                pad->state_handler(*c.whileAsked);
            });
        }
        frames->clear();
        // Tells the two refusals apart, since neither sends a command: the pad's own shows an
        // error box and leaves this count at 0, while the gate's shows no box and counts 1.
        QSignalSpy refused(controller->gate, &MachineGate::refused);
        c.act(*pad);
        EXPECT_EQ(answerer.seen, c.seen);
        EXPECT_EQ(frames->take(), c.sent);
        EXPECT_EQ(refused.count(), c.gateRefuses ? 1 : 0);
    }
    // The last row left the controller and the gate in system control.
    idle();
}

// A procedure's pad in system control: the arrows jog, but the origin buttons, which move
// by MDI that the machine takes only when idle, are not offered (nor drawn as if they were).
TEST_F(PadFixture, InSystemControlTheArrowsJogButTheOriginsAreNotOffered)
{
    build();
    pad->update_rotary_enabled(true);
    // System control comes first, on a new pad whose buttons are all disabled. The arrows must
    // become usable from there, and the origins only with the change to idle.
    for (const MachState state : {MachState::SYSTEM_CTRL, MachState::IDLE}) {
        SCOPED_TRACE(int(state));
        controller->state->mach_state = state;
        controller->gate->noteMachState(state);
        pad->state_handler(state);
        const bool origins = state == MachState::IDLE;
        for (const int arrow : {UL, U, R, DR, ZUP, ZDOWN})
            EXPECT_TRUE(pad->jog_buttons[arrow]->isEnabled()) << arrow;
        EXPECT_TRUE(pad->rotary_buttons[0]->isEnabled());
        for (const int origin : {XY0, Z0}) {
            EXPECT_EQ(pad->jog_buttons[origin]->isEnabled(), origins) << origin;
            EXPECT_EQ(name(origin), origins ? QStringLiteral("JogButton") : QStringLiteral("JogButtonDisabled"));
        }
        // In the A column index 0 jogs and index 1 goes to the origin, so just the second depends
        // on the machine being idle.
        EXPECT_EQ(pad->rotary_buttons[1]->isEnabled(), origins);
    }
}

TEST_F(PadFixture, WithoutRotaryThereIsNoAColumnAndTheASliderNeverJogs)
{
    build(false);
    idle();
    EXPECT_TRUE(pad->rotary_buttons.isEmpty());
    // The setting says the rotary axis is on, but a pad built without the A column must not take
    // it over. The events are run so that a queued delivery would show as well.
    emit controller->hwEvents->settings_rotary_enabled(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pad->rotary_enabled);
    // Called directly with half a deflection, as the slider would do. Neither a speed nor a jog
    // may go out.
    pad->handle_analog_a(0.5);
    EXPECT_EQ(frames->take(), QStringList());
}

} // namespace
