// The on-screen handwheel turned by pointer scripts: detents become jogPendant moves of
// the selected axis, across the bottom of the dial too; touches near the centre, jumps of
// five detents and lift-offs elsewhere move nothing.
#include "HomeTestSupport.h"

#include "ui/home/PendantWidget.h"
#include "ui/home/RobustDial.h"
#include "ui/kit/ResizablePushButton.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QPointingDevice>
#include <cmath>
#include <gtest/gtest.h>

namespace {

class HandwheelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = &homeController();
        // The handwheel jogs an idle machine.
        controller->state->mach_state = MachState::IDLE;
        controller->gate->noteMachState(MachState::IDLE);
        frames = std::make_unique<FrameLog>(*controller->comm);
        wheel = std::make_unique<PendantWidget>(nullptr, controller);
        wheel->resize(600, 400);
        wheel->show();
        QCoreApplication::processEvents();
        dial = wheel->dial();
    }
    void TearDown() override
    {
        wheel.reset();
        frames.reset();
    }

    // The point on the dial's rim that reads `value` (0..10, 0 and 10 either side of the
    // bottom, 5 at the top, values growing clockwise).
    QPointF at(double value, double radiusShare = 0.9) const
    {
        const double r = radiusShare * std::min(dial->width(), dial->height()) / 2.0;
        const double a = 3 * M_PI / 2 - 2 * M_PI * value / 10.0;
        return QPointF(dial->width() / 2.0 + r * std::cos(a), dial->height() / 2.0 - r * std::sin(a));
    }
    void press(double v) { pointer::press(dial, at(v)); }
    void move(double v) { pointer::move(dial, at(v)); }
    void release(double v) { pointer::release(dial, at(v)); }

    ControllerModel *controller = nullptr;
    std::unique_ptr<FrameLog> frames;
    std::unique_ptr<PendantWidget> wheel;
    RobustDial *dial = nullptr;
};

TEST_F(HandwheelFixture, DetentsAcrossTheBottomOfTheDial)
{
    // Touching at a new angle moves the dial there, not the machine.
    press(9);
    EXPECT_EQ(dial->value(), 9);
    EXPECT_EQ(frames->take(), QStringList());

    struct Step {
        int to;
        int value; // the dial afterwards
        const char *sent;
    };
    const Step steps[] = {
        {10, 10, "jogPendant 1 0 0 0"},
        {0, 0, nullptr},                   // the same detent
        {1, 1, "jogPendant 1 0 0 0"},
        {10, 10, "jogPendant -1 0 0 0"},
        {6, 6, "jogPendant -4 0 0 0"},     // four detents at once: accepted
        {1, 1, nullptr},                   // five: refused, the dial goes to the finger
        {0, 0, "jogPendant -1 0 0 0"},     // and the turn counts from there
        {9, 9, "jogPendant -1 0 0 0"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.to);
        move(s.to);
        EXPECT_EQ(dial->value(), s.value);
        EXPECT_EQ(frames->take(), s.sent ? QStringList{QString::fromLatin1(s.sent)} : QStringList());
    }
    // Lifting the finger at another angle turns nothing.
    release(6);
    EXPECT_EQ(dial->value(), 9);
    EXPECT_EQ(frames->take(), QStringList());
}

// The finger lands at every detent from the pointer and turns either way: only its own turn
// reaches the machine, in its direction, however far from the pointer it landed (a landing
// five or more detents away is refused as a jump, and must not leave the turn measured from
// the pointer).
TEST_F(HandwheelFixture, OnlyTheFingersOwnTurnMovesTheAxis)
{
    std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
    wheel->step_distance = 100;
    const int pointer = 5; // the top of the dial
    // Fractions of a detent from the landing point, along the turn; the last stroke turns
    // three detents in one move.
    const double path[] = {0.3, 0.8, 1.2, 2.0, 3.0, 6.0};
    const int detentsTurned = 6;
    const QStringList strokes = {"1", "1", "1", "3"};
    for (int landing = 0; landing < 10; ++landing) {
        for (int way : {+1, -1}) {
            SCOPED_TRACE(testing::Message() << "landing " << landing << " detents from the pointer, turning "
                                            << (way > 0 ? "clockwise" : "counter-clockwise"));
            auto touchAt = [&](double v) { return at(std::fmod(v + 20.0, 10.0)).toPoint(); };
            // The pointer is where the last touch left the dial.
            QTest::touchEvent(dial, screen.get()).press(0, touchAt(pointer), dial);
            QTest::touchEvent(dial, screen.get()).release(0, touchAt(pointer), dial);
            ASSERT_EQ(dial->value(), pointer);
            frames->clear();

            const double land = pointer + landing;
            QTest::touchEvent(dial, screen.get()).press(0, touchAt(land), dial);
            for (double d : path)
                QTest::touchEvent(dial, screen.get()).move(0, touchAt(land + way * d), dial);
            QTest::touchEvent(dial, screen.get()).release(0, touchAt(land + way * detentsTurned), dial);

            QStringList expected;
            for (const QString &detents : strokes)
                expected << QStringLiteral("jogPendant ") + (way < 0 ? "-" : "") + detents + QStringLiteral("00 0 0 0");
            EXPECT_EQ(frames->take(), expected);
            EXPECT_EQ(dial->value() % 10, (pointer + landing + way * detentsTurned + 20) % 10);
        }
    }
}

TEST_F(HandwheelFixture, TouchesNearTheCentreAreIgnored)
{
    QSignalSpy pressed(dial, &QDial::sliderPressed);
    pointer::press(dial, at(3, 0.45));
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(dial->value(), 0);
    // Coming out of the centre is no turn: the first point on the rim puts the dial there.
    move(3);
    EXPECT_EQ(dial->value(), 3);
    EXPECT_EQ(frames->take(), QStringList());
    move(4);
    EXPECT_EQ(frames->take(), QStringList{"jogPendant 1 0 0 0"});
    // Crossing the centre mid-drag does not turn it either.
    pointer::move(dial, at(6, 0.3));
    move(8);
    EXPECT_EQ(dial->value(), 8);
    EXPECT_EQ(frames->take(), QStringList());
    move(7);
    EXPECT_EQ(frames->take(), QStringList{"jogPendant -1 0 0 0"});
    release(7);
}

TEST_F(HandwheelFixture, StepFollowsAxisUnitsAndEnable)
{
    wheel->select_axis(3);
    EXPECT_EQ(wheel->axisButton(3)->objectName(), QStringLiteral("JogButtonSelected"));
    EXPECT_EQ(wheel->axisButton(0)->objectName(), QStringLiteral("JogButton"));
    wheel->step_distance = 0.05;
    controller->state->units = QStringLiteral("imperial");
    press(1);
    move(2);
    // Inch steps are sent in millimetres, on A too.
    EXPECT_EQ(frames->take(), QStringList{"jogPendant 0 0 0 1.27"});

    // Turned while disabled: the dial follows, nothing is sent, then or later.
    wheel->set_enabled(false);
    move(4);
    EXPECT_EQ(dial->value(), 4);
    wheel->set_enabled(true);
    move(5);
    EXPECT_EQ(frames->take(), QStringList{"jogPendant 0 0 0 1.27"});
    release(5);
}

} // namespace
