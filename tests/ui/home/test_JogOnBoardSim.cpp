// The jog pad against qmx-board-sim: a speed jog from the touch stick moves the simulated
// machine, and letting go stops it.
// SimBench brings its own printer for QString.
#define QMX_HOME_NO_PRINTTO
#include "HomeTestSupport.h"
#include "procedures/SimBench.h"

#include "ui/home/AnalogStickWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <gtest/gtest.h>

namespace {

TEST(JogOnBoardSim, StickJogMovesTheMachineAndReleaseStopsIt)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(2));
    JoggingWidget pad(nullptr, bench.ctl());
    pad.resize(800, 700);
    pad.show();
    QObject context;
    int reports = 0;
    QObject::connect(bench.bus(), &HardwareEvents::status_received, &context, [&] { ++reports; });
    // Status reports say IDLE: the pad is free to jog.
    ASSERT_TRUE(bench.waitUntil([&] { return pad.jog_controls_enabled; }));
    pad.mode_buttons[1]->click();
    QCoreApplication::processEvents();

    const double x0 = bench.state()->mach_pos[0];
    AnalogStickWidget *stick = pad.analog_stick;
    const QPointF centre(stick->width() / 2.0, stick->height() / 2.0);
    bench.mark();
    pointer::press(stick, centre);
    pointer::move(stick, centre + QPointF(stick->width(), 0));
    ASSERT_TRUE(bench.waitUntil([&] { return bench.state()->mach_pos[0] > x0 + 5; }));
    pointer::release(stick, centre);

    // The board got the jog and then its stop.
    const QStringList jogs{QStringLiteral("jogSetSpeed"), QStringLiteral("jogSpeed 1 0 0 0"),
                           QStringLiteral("jogSpeed 0 0 0 0")};
    ASSERT_TRUE(bench.waitUntil([&] {
        QStringList seen = bench.commands();
        seen.removeIf([](const QString &c) { return !c.startsWith(QLatin1String("jog")); });
        return seen.size() >= 2 && seen.last() == jogs[2];
    }));
    QStringList seen = bench.commands();
    seen.removeIf([](const QString &c) { return !c.startsWith(QLatin1String("jogSpeed")); });
    EXPECT_EQ(seen, (QStringList{jogs[1], jogs[2]}));

    // The position stops changing: the same over several status reports.
    int from = reports;
    ASSERT_TRUE(bench.waitUntil([&] { return reports >= from + 2; }));
    const AxisVector stopped = bench.state()->mach_pos;
    EXPECT_GT(stopped[0], x0 + 5);
    from = reports;
    ASSERT_TRUE(bench.waitUntil([&] { return reports >= from + 5; }));
    EXPECT_EQ(bench.state()->mach_pos, stopped);
}

} // namespace

namespace {

// The X distances of the distance jogs in `commands` ("jogDistance 100 0 0 0 0").
QList<double> xJogs(const QStringList &commands)
{
    QList<double> out;
    for (const QString &c : commands)
        if (c.startsWith(QLatin1String("jogDistance ")))
            out << c.section(QLatin1Char(' '), 1, 1).toDouble();
    return out;
}

TEST(JogOnBoardSim, QuickDistanceTapsStopAtTheTravelLimit)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1, {QStringLiteral("--homed")}));
    bench.set(MachSettings::axis_min_travel, QVariantList{0.0, 0.0, 0.0, 0.0});
    bench.set(MachSettings::axis_max_travel, QVariantList{400.0, 400.0, -100.0, 720.0});
    ASSERT_TRUE(bench.sim.control("pos 250,0,0,0"));
    ASSERT_TRUE(bench.waitUntil([&] {
        return bench.bus()->is_machine_homed() && bench.state()->mach_pos[0] == 250.0;
    }));
    JoggingWidget pad(nullptr, bench.ctl());
    pad.set_distance(3); // 100 mm
    ASSERT_TRUE(bench.waitUntil([&] { return pad.jog_controls_enabled && pad.mach_pos[0] == 250.0; }));
    ResizablePushButton *right = pad.jog_buttons[5];
    ResizablePushButton *left = pad.jog_buttons[3];

    // Three taps before the machine has moved: the board gets 100 and the 50 left to 400.
    bench.mark();
    right->click();
    right->click();
    right->click();
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(xJogs(bench.commands()), (QList<double>{100, 50}));
    ASSERT_TRUE(bench.waitUntil([&] { return std::abs(pad.mach_pos[0] - 400.0) < 0.01; }));
    EXPECT_EQ(pad.limit_label->text(), QStringLiteral("X at travel limit"));

    // There, a tap back goes its whole distance, and one more right only back to the limit.
    bench.mark();
    left->click();
    right->click();
    right->click();
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(xJogs(bench.commands()), (QList<double>{-100, 100}));
    ASSERT_TRUE(bench.waitUntil([&] { return std::abs(pad.mach_pos[0] - 400.0) < 0.01; }));
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_NEAR(bench.state()->mach_pos[0], 400.0, 0.01);
}

} // namespace
