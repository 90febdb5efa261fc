/*
 * Checks small helpers of the core: number formatting with units, axis letters and indexes, the
 * CPU temperature and board probes, touch screen rotation and resource paths. The helpers take
 * their input as arguments, so temporary files stand in for the system's probe files and a
 * recording lambda stands in for running xinput. The unit table is the exception: it shares one
 * static ControllerModel, and each case sets the units in that model's state before it formats.
 */
#include "core/AxisMapper.h"
#include "core/ControllerModel.h"
#include "core/NumberFormat.h"
#include "core/Raspi.h"
#include "core/ResourcePath.h"
#include "core/TouchScreen.h"
#include "core/state/HardwareState.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

struct UnitCase {
    double mm;
    bool metric;
    const char *text;
    bool whole = false; // through the whole-number overload
};

// The composition root's own formatter, in the units the state model holds. One model
// for the table: each one starts the link and streamer processes.
class UnitFormat : public ::testing::TestWithParam<UnitCase> {
protected:
    // GoogleTest runs this once before the first case of the suite, so the cases share the model
    // and each must set what it depends on.
    static void SetUpTestSuite() { model = new ControllerModel; }
    static void TearDownTestSuite()
    {
        model->shutdown();
        delete model;
        model = nullptr;
    }
    static ControllerModel *model;
};
ControllerModel *UnitFormat::model = nullptr;

TEST_P(UnitFormat, RoundsHalfEvenAndWritesShortestForm)
{
    const auto &c = GetParam();
    // Units are set on every case because the previous case leaves its own choice in the shared
    // model.
    model->state->units = c.metric ? QStringLiteral("metric") : QStringLiteral("imperial");
    ASSERT_EQ(model->units(), model->state->units);
    // The int overload keeps whole millimetres whole, so 5 gives "5 mm" where the double 12.0
    // gives "12.0 mm". Inches need a division, so 254 still gives "10.0 in".
    const QString text = c.whole ? model->unit_format(int(c.mm)) : model->unit_format(c.mm);
    EXPECT_EQ(text.toStdString(), c.text);
}

// 0.125 and 0.375 are exact in binary, so both are true ties at two decimals and go to the even
// digit: 0.12 and 0.38. Inches keep three decimals: 0.1 / 25.4 is about 0.0039, written 0.004. A
// negative value that rounds to zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(Table, UnitFormat,
                         ::testing::Values(UnitCase{0.125, true, "0.12 mm"}, UnitCase{0.375, true, "0.38 mm"},
                                           UnitCase{25.4, false, "1.0 in"}, UnitCase{38.1, false, "1.5 in"},
                                           UnitCase{-0.001, true, "-0.0 mm"}, UnitCase{12.0, true, "12.0 mm"},
                                           UnitCase{1234.5678, true, "1234.57 mm"}, UnitCase{0.1, false, "0.004 in"},
                                           UnitCase{-12.7, false, "-0.5 in"}, UnitCase{5, true, "5 mm", true},
                                           UnitCase{254, false, "10.0 in", true}));

TEST(AxisMapper, LettersAndIndexes)
{
    EXPECT_EQ(getAxisNum(QStringLiteral("z")), 2);
    EXPECT_EQ(getAxisNum(QChar('A')), 3);
    // An unknown letter throws, whereas an index out of range gives an empty optional.
    EXPECT_THROW(getAxisNum(QStringLiteral("B")), std::invalid_argument);
    EXPECT_EQ(getAxisName(0).value(), "X");
    EXPECT_FALSE(getAxisName(4).has_value());
    EXPECT_FALSE(getAxisName(-1).has_value());
}

TEST(Raspi, ReadsMillidegreesAndFailsToZero)
{
    QTemporaryDir dir;
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return dir.filePath(name);
    };
    // 48312 thousandths are 48.312 degrees, rounded to one decimal; the blank and the newline
    // around the number are tolerated.
    EXPECT_DOUBLE_EQ(get_cpu_temp(write("ok", " 48312\n")), 48.3);
    EXPECT_DOUBLE_EQ(get_cpu_temp(write("bad", "hot\n")), 0.0);
    EXPECT_DOUBLE_EQ(get_cpu_temp(dir.filePath("missing")), 0.0);

    // The length 23 counts the 22 visible characters and the trailing NUL. Without it QByteArray
    // would stop at the NUL and the test would lose that byte.
    EXPECT_TRUE(is_raspberry_pi(write("model", QByteArray("Raspberry PI 4 Model B\0", 23))));
    EXPECT_FALSE(is_raspberry_pi(write("model2", "Generic x86")));
    EXPECT_FALSE(is_raspberry_pi(dir.filePath("none")));
}

TEST(TouchScreen, RotatesEveryIdOfEveryMatchingLineWithArgumentLists)
{
    std::vector<QStringList> calls;
    const ProcessRunner fake = [&](const QString &program, const QStringList &args) {
        calls.push_back(QStringList{program} + args);
        ProcessResult r;
        r.started = true;
        r.exitCode = 0;
        // Only the listing call gets text back; the set-prop calls succeed with empty output.
        if (args == QStringList{"--list"})
            r.output = "⎜   ↳ G2Touch Multi-Touch by G2TSP   id=7 [slave pointer (2)] id=8\n"
                       "⎜   ↳ ilitek.com touch   id=11 [slave pointer]\n"
                       "⎜   ↳ ilitek.com evil   id=12;reboot [slave pointer]\n"
                       "⎜   ↳ Some mouse   id=9\n";
        return r;
    };
    rotate_touchscreen(fake);
    // One listing plus one set-prop for each of the ids 7, 8 and 11. The id followed by ";reboot"
    // and the mouse add no call.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].mid(0, 4), (QStringList{"xinput", "set-prop", "7", "Coordinate Transformation Matrix"}));
    // Read as rows of three, the matrix sends (x, y) to (1 - y, x), a quarter turn within the unit
    // square.
    EXPECT_EQ(calls[1].mid(4), (QStringList{"0", "-1", "1", "1", "0", "0", "0", "0", "1"}));
    EXPECT_EQ(calls[2].at(2), "8");
    EXPECT_EQ(calls[3].at(2), "11");
}

TEST(ResourcePath, ResolvesBesideTheExecutableNotTheWorkingDirectory)
{
    const QString path = resource_path("fw/QMX-1.bin");
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_TRUE(path.startsWith(QString::fromLatin1(QMX_BIN_DIR))) << path.toStdString();
}
