// The touch stick and slider under pointer scripts: what they report while held, the one
// zero of every release, and their report rate on a clock the test moves.
#include "HomeTestSupport.h"

#include "core/Clock.h"
#include "ui/home/AnalogSliderWidget.h"
#include "ui/home/AnalogStickWidget.h"

#include <QtTest/QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using boardsim::waitUntil;

QList<QPointF> pairs(const QSignalSpy &spy)
{
    QList<QPointF> out;
    for (const QList<QVariant> &args : spy)
        out << QPointF(args[0].toDouble(), args[1].toDouble());
    return out;
}

QList<double> singles(const QSignalSpy &spy)
{
    QList<double> out;
    for (const QList<QVariant> &args : spy)
        out << args[0].toDouble();
    return out;
}

// A 300 x 300 stick: centre (150, 150), grab radius 150, travel 130.
class StickFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        stick.resize(300, 300);
        stick.show();
    }
    AnalogStickWidget stick;
    QSignalSpy spy{&stick, &AnalogStickWidget::moved};
    const QPointF centre{150, 150};
};

TEST_F(StickFixture, DragPastTheRimStopsOnTheTravelCircle)
{
    struct Case {
        QPointF to;
        double x, y;
    };
    const Case cases[] = {
        {{450, 150}, 1.0, 0.0},            // right, far past the rim
        {{150 + 300, 150 - 300}, M_SQRT1_2, M_SQRT1_2}, // 45 degrees up and right
        {{150, 150 + 65}, 0.0, -0.5},     // half way down, inside the travel
        {{150 - 1000, 150}, -1.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x() << ", " << c.to.y());
        spy.clear();
        pointer::press(&stick, centre);
        pointer::move(&stick, c.to);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
        const QPointF v = pairs(spy).first();
        EXPECT_NEAR(v.x(), c.x, 1e-9);
        EXPECT_NEAR(v.y(), c.y, 1e-9);
        EXPECT_LE(std::hypot(v.x(), v.y()), 1.0 + 1e-12);
        // Held still: no further report.
        const int before = spy.count();
        waitUntil([] { return false; }, 60);
        EXPECT_EQ(spy.count(), before);
        pointer::release(&stick, c.to);
        EXPECT_EQ(pairs(spy).mid(1), QList<QPointF>{QPointF(0, 0)});
        EXPECT_FALSE(stick.timer().isActive());
    }
}

TEST_F(StickFixture, EveryReleaseReportsZeroExactlyOnce)
{
    // Press and release at the centre: nothing while held, the release's zero.
    pointer::press(&stick, centre);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(spy.count(), 0);
    pointer::release(&stick, centre);
    EXPECT_EQ(pairs(spy), QList<QPointF>{QPointF(0, 0)});

    // A press in the ring outside the drawn disc still grabs; one outside the grab zone
    // does not, and its release still reports zero.
    spy.clear();
    pointer::press(&stick, QPointF(150 + 145, 150));
    EXPECT_TRUE(stick.grabbed());
    pointer::release(&stick, QPointF(150 + 145, 150));
    pointer::press(&stick, QPointF(2, 2));
    EXPECT_FALSE(stick.grabbed());
    pointer::move(&stick, QPointF(250, 150));
    pointer::release(&stick, QPointF(250, 150));
    EXPECT_EQ(pairs(spy), (QList<QPointF>{QPointF(0, 0), QPointF(0, 0)}));
}

// A hold that never sees its release still ends in a zero: the stick hidden (another
// page shown) or its window losing the pointer (a dialog on top).
TEST_F(StickFixture, LostHoldReportsZero)
{
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        spy.clear();
        stick.show();
        pointer::press(&stick, centre);
        pointer::move(&stick, QPointF(280, 150));
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
        if (way == 0) {
            stick.hide();
        } else {
            QEvent deactivate(QEvent::WindowDeactivate);
            QApplication::sendEvent(&stick, &deactivate);
        }
        EXPECT_EQ(pairs(spy).mid(1), QList<QPointF>{QPointF(0, 0)});
        EXPECT_FALSE(stick.grabbed());
        pointer::release(&stick, QPointF(280, 150));
        EXPECT_EQ(spy.count(), 3);
    }
}

// Reports come at most once per 10 ms of the clock, only on change.
TEST(AnalogRates, AtMostOneReportPerTickAndOnlyOnChange)
{
    ManualClock clock(50'000);
    AnalogStickWidget stick(nullptr, &clock);
    stick.resize(300, 300);
    QSignalSpy stickSpy(&stick, &AnalogStickWidget::moved);
    AnalogSliderWidget slider(nullptr, QStringLiteral("Z"), &clock);
    slider.resize(100, 300);
    QSignalSpy sliderSpy(&slider, &AnalogSliderWidget::moved);

    pointer::press(&stick, QPointF(150, 150));
    pointer::press(&slider, QPointF(50, 150));
    // One second of a finger that moves every millisecond, with ticks every millisecond
    // (a timer firing early or late cannot do worse).
    for (int ms = 0; ms < 1000; ++ms) {
        clock.advance(1);
        pointer::move(&stick, QPointF(150 + 20 * (ms % 3), 150));
        pointer::move(&slider, QPointF(50, 100 + 10 * (ms % 3)));
        stick.tick();
        slider.tick();
    }
    EXPECT_EQ(stickSpy.count(), 100);
    EXPECT_EQ(sliderSpy.count(), 100);

    // Held still: the last move is reported once, then nothing.
    clock.advance(AnalogStickWidget::kTickMs);
    stick.tick();
    slider.tick();
    stickSpy.clear();
    sliderSpy.clear();
    for (int ms = 0; ms < 500; ++ms) {
        clock.advance(1);
        stick.tick();
        slider.tick();
    }
    EXPECT_EQ(stickSpy.count(), 0);
    EXPECT_EQ(sliderSpy.count(), 0);
    pointer::release(&stick, QPointF(150, 150));
    pointer::release(&slider, QPointF(50, 150));
    EXPECT_EQ(stickSpy.count(), 1);
    EXPECT_EQ(sliderSpy.count(), 1);
}

// A 100 x 300 slider: handle radius 25, travel 150 - 30 = 120, grab band |x - 50| <= 35.
class SliderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        slider.resize(100, 300);
        slider.show();
    }
    AnalogSliderWidget slider{nullptr, QStringLiteral("Z")};
    QSignalSpy spy{&slider, &AnalogSliderWidget::moved};
};

TEST_F(SliderFixture, FollowsTheFingerUpAndDownWithinItsTravel)
{
    struct Case {
        QPointF to;
        double y;
    };
    const Case cases[] = {
        {{50, -500}, 1.0},   // above the track: stops at the end
        {{90, 210}, -0.5},   // the finger's x plays no part
        {{50, 2000}, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.y());
        spy.clear();
        pointer::press(&slider, QPointF(50, 150));
        pointer::move(&slider, c.to);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
        EXPECT_NEAR(singles(spy).first(), c.y, 1e-9);
        pointer::release(&slider, c.to);
        EXPECT_EQ(singles(spy).mid(1), QList<double>{0.0});
    }
    EXPECT_EQ(slider.label(), QStringLiteral("Z"));
}

TEST_F(SliderFixture, GrabsOnlyNearTheTrackButAlwaysReportsRelease)
{
    pointer::press(&slider, QPointF(50 + 36, 150));
    EXPECT_FALSE(slider.grabbed());
    pointer::release(&slider, QPointF(50 + 36, 150));
    pointer::press(&slider, QPointF(50 + 35, 20));
    EXPECT_TRUE(slider.grabbed());
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 2; }));
    slider.hide();
    EXPECT_EQ(singles(spy), (QList<double>{0.0, 1.0, 0.0}));
}

} // namespace
