// The compact status read-out against the real state model and event bus.
#include "procedures/ProcedureBench.h"
#include "ui/home/StatusMini.h"
#include "ui/kit/ResizableLabel.h"

#include <QApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Checks the compact status read-out by feeding it through the state model and the event bus and
// reading its labels. A read-out takes its first values from the model when it is built and later
// ones from bus events, so several tests build a second one to cover both paths. The filter
// declared here counts style changes on a label, which shows whether repeated reports cause
// needless restyling. The last test stands apart from the fixture and follows the positions
// through a lost link.
class StyleChanges : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::StyleChange)
            ++count;
        // False lets the event go on to the label, so counting does not alter what is being
        // counted.
        return false;
    }
};

// GoogleTest builds a new fixture for each test, so stored settings and positions do not pass from
// one test to the next.
class StatusMiniTest : public ::testing::Test {
protected:
    ProcedureBench bench;
    HardwareEvents *bus() { return bench.bus(); }
};

// Positions come in as millimetres and degrees. Work is machine minus work offset, and on Z minus
// the tool offset too.
TEST_F(StatusMiniTest, PositionReadouts)
{
    struct Case {
        const char *name;
        const char *units;
        bool rotary;
        AxisFlags homed;
        AxisVector mach;
        AxisVector wcs;
        double toolOffset;
        int axis;
        const char *machText;
        const char *workText;
    };
    const AxisFlags all{true, true, true, true};
    const AxisVector zero{0, 0, 0, 0};
    // Worked rows: Z at -50 with offset -10 and tool 5 gives -50 + 10 - 5 = -45, while Y at 50
    // with offset 20 gives 30 and ignores the tool. 25.4 reads 1.000 in inches, but 90 degrees
    // stays 90. An axis not homed keeps its machine number and shows "?" for work; with the rotary
    // axis off both are "-".
    const Case cases[] = {
        {"negative zero", "metric", false, all, {-0.0004, 0, 0, 0}, zero, 0, 0, "0.000", "0.000"},
        {"rounding", "metric", false, all, {-12.3456, 0, 0, 0}, zero, 0, 0, "-12.346", "-12.346"},
        {"inches", "imperial", true, all, {25.4, 0, 0, 90}, zero, 0, 0, "1.000", "1.000"},
        {"A never scaled", "imperial", true, all, {25.4, 0, 0, 90}, zero, 0, 3, "90.000", "90.000"},
        {"work Z with tool offset", "metric", false, all, {0, 0, -50, 0}, {0, 0, -10, 0}, 5, 2, "-50.000", "-45.000"},
        {"work offset", "metric", false, all, {100, 50, 0, 0}, {10, 20, 0, 0}, 5, 1, "50.000", "30.000"},
        {"not homed", "metric", false, {true, false, true, true}, {1, 2, 3, 0}, zero, 0, 1, "2.000", "?"},
        {"rotary off", "metric", false, all, {0, 0, 0, 45}, zero, 0, 3, "-", "-"},
        {"A not homed", "metric", true, {true, true, true, false}, {0, 0, 0, 45}, {0, 0, 0, 5}, 0, 3, "45.000", "?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bench is shared by the rows, so each one sets all the values it depends on.
        bench.state()->units = QString::fromLatin1(c.units);
        bench.state()->axis_homed = c.homed;
        bench.state()->mach_pos = c.mach;
        bench.state()->set_value("tool_offset", c.toolOffset);
        bench.state()->set_value("wcs_offsets", QVariantList{c.wcs[0], c.wcs[1], c.wcs[2], c.wcs[3]});
        bench.set(MachSettings::rotary_enable, c.rotary);
        // Built from the state model's values...
        StatusMini built(nullptr, bench.ctl());
        EXPECT_EQ(built.machReadouts[c.axis]->text(), QString::fromLatin1(c.machText));
        EXPECT_EQ(built.wcsReadouts[c.axis]->text(), QString::fromLatin1(c.workText));
        // ...and kept from the bus's reports.
        bench.state()->axis_homed = {false, false, false, false};
        // The model is cleared before the second read-out is built, so the expected texts can
        // reach it through the events alone. The units stay as the row set them, as no event here
        // carries them.
        bench.state()->mach_pos = zero;
        bench.state()->set_value("tool_offset", 0.0);
        bench.state()->set_value("wcs_offsets", QVariantList{0.0, 0.0, 0.0, 0.0});
        bench.set(MachSettings::rotary_enable, false);
        StatusMini fed(nullptr, bench.ctl());
        emit bus()->settings_rotary_enabled(c.rotary);
        emit bus()->home_state(c.homed);
        emit bus()->wcs_offset(c.wcs);
        emit bus()->tool_offset(c.toolOffset);
        emit bus()->mach_pos(c.mach);
        EXPECT_EQ(fed.machReadouts[c.axis]->text(), QString::fromLatin1(c.machText));
        EXPECT_EQ(fed.wcsReadouts[c.axis]->text(), QString::fromLatin1(c.workText));
    }
}

// The line depends on mode, on/off and speed together. Only the VFD modes, 2 and 4, print the
// speed, and a mode outside the known ones reads "Unknown" whatever the other two say.
TEST_F(StatusMiniTest, SpindleLine)
{
    struct Case {
        int mode;
        bool on;
        int rpm;
        const char *text;
    };
    const Case cases[] = {
        {255, true, 0, "Disabled"},       {0, true, 0, "Manual: ON"},        {0, false, 0, "Manual: OFF"},
        {1, false, 0, "OUTPUT0: OFF"},    {1, true, 0, "OUTPUT0: ON"},       {2, false, 0, "VFD OFF 0 RPM"},
        {2, true, 12000, "VFD ON 12000 RPM"}, {4, true, 8000, "VFD ON 8000 RPM"}, {3, true, 0, "PWM ON"},
        {3, false, 0, "PWM OFF"},         {9, true, 100, "Unknown"},
    };
    StatusMini mini(nullptr, bench.ctl());
    EXPECT_EQ(mini.spindleReadout->text(), QStringLiteral("Disabled")); // never stored: 255
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One read-out serves all the rows, so each row reports all three values and leaves
        // nothing of the row before.
        emit bus()->settings_spindle_mode(c.mode);
        emit bus()->spindle_onoff(c.on);
        emit bus()->spindle_current(c.rpm);
        EXPECT_EQ(mini.spindleReadout->text(), QString::fromLatin1(c.text));
    }
    // A read-out built later takes the stored mode and the last speed.
    bench.state()->set_value("spindle_mode", 2);
    bench.state()->spindle_current = 6000;
    StatusMini later(nullptr, bench.ctl());
    // It reads OFF although the last row reported the spindle on: mode and speed are picked up at
    // building, on/off is not.
    EXPECT_EQ(later.spindleReadout->text(), QStringLiteral("VFD OFF 6000 RPM"));
}

// Restyling is tied to the label's object name, so it is counted apart from the text: five IDLE
// reports change the text once and the style not at all, and two ESTOP reports restyle once.
TEST_F(StatusMiniTest, StateDwellAndStyleOnlyOnChange)
{
    StatusMini mini(nullptr, bench.ctl());
    StyleChanges changes;
    mini.stateReadout->installEventFilter(&changes);
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("-"));
    for (int i = 0; i < 5; ++i)
        emit bus()->mach_state(MachState::IDLE);
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("Ready"));
    EXPECT_EQ(changes.count, 0);
    emit bus()->mach_state(MachState::ESTOP);
    emit bus()->mach_state(MachState::ESTOP);
    EXPECT_EQ(mini.stateReadout->objectName(), QStringLiteral("StatusError"));
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("E-Stop"));
    EXPECT_EQ(changes.count, 1);
    emit bus()->mach_state(MachState::CYCLE);
    EXPECT_EQ(mini.stateReadout->objectName(), QStringLiteral("StatusMiniReadout"));
    // Leaving the error look is a change as well, hence the second count.
    EXPECT_EQ(changes.count, 2);

    // A dwell report outside DWELL changes nothing; in DWELL it counts down, and the
    // repeated DWELL state keeps the countdown.
    bench.state()->mach_state = MachState::IDLE;
    emit bus()->dwell_timer(2.5);
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("Running"));
    // Model and bus are both moved to DWELL, as the events here do not update the model by
    // themselves.
    bench.state()->mach_state = MachState::DWELL;
    emit bus()->mach_state(MachState::DWELL);
    emit bus()->dwell_timer(3.0);
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("Dwell [3.0]"));
    emit bus()->dwell_timer(2.46);
    emit bus()->mach_state(MachState::DWELL);
    // One decimal, rounded: 2.46 shows as 2.5. The DWELL report came after it and must not put a
    // plain state text over the countdown.
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("Dwell [2.5]"));
    emit bus()->mach_state(MachState::IDLE);
    EXPECT_EQ(mini.stateReadout->text(), QStringLiteral("Ready"));
}

// An empty system name drops the brackets from the heading. Motor flags outnumber axis letters:
// flags 1 and 2 both belong to label 1, and flag 4 to label 3.
TEST_F(StatusMiniTest, WorkHeadingMotorMarksAndRotarySwitch)
{
    StatusMini mini(nullptr, bench.ctl());
    emit bus()->wcs_current(QStringLiteral("G59.1"));
    EXPECT_EQ(mini.wcsHeading->text(), QStringLiteral("Work Position [G59.1]"));
    emit bus()->wcs_current(QString());
    EXPECT_EQ(mini.wcsHeading->text(), QStringLiteral("Work Position"));

    const QString warn = QStringLiteral("StatusMiniNumericReadoutWarning");
    const QString plain = QStringLiteral("StatusMiniNumericReadout");
    // Switched on first, since with the rotary axis off its letter carries no mark.
    emit bus()->settings_rotary_enabled(true);
    emit bus()->motor_error(MotorFlags{false, true, false, false, true});
    EXPECT_EQ(mini.axisLabels[1]->objectName(), warn);
    EXPECT_EQ(mini.axisLabels[3]->objectName(), warn);
    EXPECT_EQ(mini.axisLabels[0]->objectName(), plain);
    // Y2 set while Y1 clears: the later motor decides the letter.
    emit bus()->motor_error(MotorFlags{false, false, true, false, true});
    EXPECT_EQ(mini.axisLabels[1]->objectName(), warn);
    // Turning the rotary axis off clears only the A mark and shows "-".
    emit bus()->settings_rotary_enabled(false);
    EXPECT_EQ(mini.axisLabels[3]->objectName(), plain);
    EXPECT_EQ(mini.axisLabels[1]->objectName(), warn);
    EXPECT_EQ(mini.machReadouts[3]->text(), QStringLiteral("-"));
    emit bus()->settings_rotary_enabled(true);
    // The number returns at once, without a new position report.
    EXPECT_EQ(mini.machReadouts[3]->text(), QStringLiteral("0.000"));
}

TEST_F(StatusMiniTest, SectionsLeftOutHaveNoWidgetsAndSlotsLeaveThemAlone)
{
    // With the setting on, the missing A widgets can only be due to the constructor's arguments.
    bench.set(MachSettings::rotary_enable, true);
    StatusMini mini(nullptr, bench.ctl(), false, false, false, true);
    EXPECT_EQ(mini.stateReadout, nullptr);
    EXPECT_EQ(mini.wcsHeading, nullptr);
    EXPECT_EQ(mini.axisLabels[3], nullptr);
    EXPECT_EQ(mini.wcsReadouts[0], nullptr);
    EXPECT_EQ(mini.machReadouts[3], nullptr);
    // These events reach slots whose labels were never made, so each must test for null before
    // touching one.
    emit bus()->mach_state(MachState::ESTOP);
    emit bus()->dwell_timer(1.0);
    emit bus()->wcs_current(QStringLiteral("G55"));
    emit bus()->motor_error(MotorFlags{false, false, false, false, true});
    emit bus()->mach_pos(AxisVector{1, 2, 3, 4});
    // The A motor's error is not even recorded when the axis is left out, while the position
    // report still fills the axes that exist.
    EXPECT_FALSE(mini.error_states[4]);
    EXPECT_EQ(mini.machReadouts[2]->text(), QStringLiteral("3.000"));

    bench.state()->mach_pos = AxisVector{1, 2, 3, 4};
    StatusMini noSpindle(nullptr, bench.ctl(), true, true, true, false);
    EXPECT_EQ(noSpindle.spindleReadout, nullptr);
    emit bus()->spindle_onoff(true);
    // Called directly as well, so that the missing label is met even if the event above led to no
    // update.
    noSpindle.update_spindle_label();
    // Built with the rotary setting on: A numbers from the start.
    EXPECT_EQ(noSpindle.machReadouts[3]->text(), QStringLiteral("4.000"));
}

} // namespace

// A lost link (the state back to none) leaves no number standing as the machine's
// position, with or without a state read-out; the next board's state brings them back.
TEST(StatusMiniLink, PositionsAreNotShownAsLiveAfterTheLinkIsLost)
{
    ProcedureBench bench;
    // All axes are homed so that work shows numbers too; the "--" below can then come only from
    // the lost link, not from the "?" of an axis not homed.
    bench.state()->axis_homed = {true, true, true, true};
    bench.state()->mach_pos = {12.5, 0, 0, 0};
    StatusMini mini(nullptr, bench.ctl());
    EXPECT_EQ(mini.machReadouts[0]->text(), "12.500");
    emit bench.bus()->mach_state(MachState::IDLE);
    emit bench.bus()->mach_state(MachState::NONE);
    EXPECT_EQ(mini.machReadouts[0]->text(), "--");
    EXPECT_EQ(mini.wcsReadouts[0]->text(), "--");
    // A late position report must not bring a number back while the state is still NONE.
    emit bench.bus()->mach_pos(AxisVector{1, 0, 0, 0});
    EXPECT_EQ(mini.machReadouts[0]->text(), "--");
    emit bench.bus()->mach_state(MachState::IDLE);
    emit bench.bus()->mach_pos(AxisVector{1, 0, 0, 0});
    EXPECT_EQ(mini.machReadouts[0]->text(), "1.000");
}
