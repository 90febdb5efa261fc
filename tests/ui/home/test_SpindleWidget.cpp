// The spindle tab: pages by mode, speeds from the dials and the keypad, direction and
// laser notices, the load bar's colours, output 0 and the warm-up.
#include "HomeBench.h"
#include "ui/home/SpindleWidget.h"
#include "ui/kit/Keypad.h"
#include "ui/kit/NoWrapDialWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/SvgButton.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace hometest;

// Drives the spindle tab from both sides: reports are emitted on the event bus, and buttons, dials
// and the keypad are operated as a user would. What comes out is checked as commands on the link,
// error boxes, and the page, texts and style names of the widgets. A test reports a spindle mode
// first, because the mode picks the page and what its controls send, and goes to IDLE where a
// start has to be let through. Reading the commands also empties them, so each check covers just
// the traffic since the last read.
TEST(SpindleWidget, TorqueColours)
{
    struct Case {
        double load;
        int r, g;
    };
    // Up to 75 red rises with green full: 37.5 is half way, and 127.5 is cut to 127. From there to
    // 100 green falls with red full: at 85, 15 of the 25 steps are left, so 255 * 15 / 25 = 153.
    // Loads outside 0 to 100 take the colour of the nearer end. The 50 at 95 is one below the
    // exact 51, so a change in how the fraction is computed or rounded can break this row.
    const Case cases[] = {{0, 0, 255},      {37.5, 127, 255}, {75, 255, 255}, {85, 255, 153},
                          {95, 255, 50},    {100, 255, 0},    {130, 255, 0},  {-5, 0, 255}};
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.load);
        EXPECT_EQ(SpindleWidget::torque_colour(c.load), QColor(c.r, c.g, 0));
        w.update_torque(c.load);
        EXPECT_TRUE(w.torqueBar()->styleSheet().contains(QStringLiteral("rgb(%1, %2, 0)").arg(c.r).arg(c.g)));
    }
    // The bar holds whole numbers and the load is rounded, not cut: 42.6 gives 43.
    w.update_torque(42.6);
    EXPECT_EQ(w.torqueBar()->value(), 43);
}

// The state before any report. The bar's 85 and its colour must agree with each other, as in the
// 85 row of the colour table, and building the tab must put nothing on the link.
TEST(SpindleWidget, StartsOnTheDisabledPageWithTheBarAt85)
{
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    EXPECT_EQ(w.pages()->currentIndex(), SpindleWidget::DISABLED);
    EXPECT_EQ(w.torqueBar()->value(), 85);
    EXPECT_TRUE(w.torqueBar()->styleSheet().contains("rgb(255, 153, 0)"));
    EXPECT_EQ(w.outputButton()->objectName(), "ToolbarMenuButton");
    EXPECT_TRUE(b.takeFrames().isEmpty());
}

TEST(SpindleWidget, ModeReportsPickThePageAndResetTheDialOnlyOnAChange)
{
    // Two modes, 2 and 4, share the drive page. The row for 255 comes last, so the tab is on the
    // disabled page when the unknown mode 9 arrives and must still be there afterwards.
    const std::pair<int, int> pages[] = {{0, SpindleWidget::MANUAL}, {1, SpindleWidget::OUTPUT},
                                         {2, SpindleWidget::DRIVE},  {4, SpindleWidget::DRIVE},
                                         {3, SpindleWidget::LASER},  {255, SpindleWidget::DISABLED}};
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    for (auto [mode, page] : pages) {
        emit b.bus()->settings_spindle_mode(mode);
        EXPECT_EQ(w.pages()->currentIndex(), page) << mode;
    }
    // A value outside the table is kept but changes no page.
    emit b.bus()->settings_spindle_mode(9);
    EXPECT_EQ(w.spindle_mode, 9);
    EXPECT_EQ(w.pages()->currentIndex(), SpindleWidget::DISABLED);

    b.machState(MachState::IDLE);
    emit b.bus()->settings_spindle_mode(2);
    // Drops whatever the change of mode sent, so that the next check sees the dial's command
    // alone.
    b.takeFrames();
    w.driveDial()->setValue(12000);
    EXPECT_EQ(b.takeCommands(), QStringList({"spindleFrequency 12000"}));
    // The board repeats its mode: the running spindle keeps its speed.
    emit b.bus()->settings_spindle_mode(2);
    EXPECT_EQ(w.driveDial()->value(), 12000);
    EXPECT_TRUE(b.takeFrames().isEmpty());
    // A change of mode resets the dial, which sends 0.
    emit b.bus()->settings_spindle_mode(4);
    // Modes 2 and 4 show the same page, so the reset must hang on the mode number; comparing pages
    // would leave the dial at 12000.
    EXPECT_EQ(w.driveDial()->value(), 0);
    EXPECT_EQ(b.takeCommands(), QStringList({"spindleFrequency 0"}));
}

TEST(SpindleWidget, DriveButtonsKeypadAndReadouts)
{
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    emit b.bus()->settings_spindle_mode(2);
    b.machState(MachState::IDLE);
    // The drive buttons must stay silent here: FWD and the laser's ON send the same
    // spindleForward, but only the laser announces a PWM output on the bus.
    QSignalSpy pwm(b.bus(), &HardwareEvents::pwm_output);
    w.forwardButton()->click();
    w.reverseButton()->click();
    w.offButton()->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"spindleForward", "spindleReverse", "spindleOff"}));
    EXPECT_EQ(pwm.count(), 0);

    // Typed speeds go as typed, beyond the dial's range too, which the dial does not follow.
    for (const char *typed : {"18000.5", "30000"}) {
        w.keypad()->entry()->setText(QString::fromLatin1(typed));
        w.keypad()->acceptClicked();
        EXPECT_EQ(b.takeCommands(), QStringList({QStringLiteral("spindleFrequency ") + typed}));
    }
    // Still 0 after both typed speeds. Had the dial followed them, its own change would have sent
    // a second command, with the value forced into its range.
    EXPECT_EQ(w.driveDial()->value(), 0);
    // What is no speed is refused, as on the warm-up page.
    const std::pair<const char *, const char *> refused[] = {{"-1", "Target RPM must be positive"},
                                                             {"1e30", "Target RPM is too large"}};
    for (auto [typed, why] : refused) {
        // One answer for the one box expected in each pass; the text seen proves which check
        // refused the entry, and the empty link that nothing was sent beside the message.
        Answers answers({ok()});
        w.keypad()->entry()->setText(QString::fromLatin1(typed));
        w.keypad()->acceptClicked();
        EXPECT_EQ(answers.seen, QStringList({QStringLiteral("Error|") + why}));
        EXPECT_TRUE(b.takeFrames().isEmpty());
    }

    // Without a connection a reported speed is not shown as a number. The same report is sent
    // again after the connection, and then it is.
    emit b.bus()->spindle_current(12000);
    EXPECT_EQ(w.actualReadout()->text(), "DISCONNECTED");
    emit b.bus()->spindle_connected(true);
    emit b.bus()->spindle_current(12000);
    emit b.bus()->spindle_target(12500);
    EXPECT_EQ(w.actualReadout()->text(), "12000 RPM");
    EXPECT_EQ(w.targetReadout()->text(), "12500 RPM");

    // Pages without read-outs ignore the reports.
    emit b.bus()->settings_spindle_mode(1);
    // The values differ from those on show, so a read-out that took them would be noticed.
    emit b.bus()->spindle_current(5);
    emit b.bus()->spindle_target(6);
    EXPECT_EQ(w.actualReadout()->text(), "12000 RPM");
    EXPECT_EQ(w.targetReadout()->text(), "12500 RPM");
}

// The laser shares the spindle's commands but shows percentages of the PWM maximum. ON and OFF
// also announce themselves on the bus, and the ON button turns red from the click itself, with no
// report from the board in between.
TEST(SpindleWidget, LaserPage)
{
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    emit b.bus()->settings_spindle_mode(3);
    b.machState(MachState::IDLE);
    QSignalSpy pwm(b.bus(), &HardwareEvents::pwm_output);
    w.laserOnButton()->click();
    EXPECT_EQ(pwm.count(), 1);
    EXPECT_TRUE(pwm.at(0).at(0).toBool());
    EXPECT_EQ(w.laserOnButton()->objectName(), "KeypadButtonRed");
    w.laserOffButton()->click();
    EXPECT_FALSE(pwm.at(1).at(0).toBool());
    EXPECT_EQ(w.laserOnButton()->objectName(), "KeypadButton");
    EXPECT_EQ(b.takeCommands(), QStringList({"spindleForward", "spindleOff"}));

    w.laserDial()->setValue(100);
    b.takeFrames();
    // The dial stays at 100 while its maximum becomes 500, so the target text has to be worked out
    // again: 100 / 500 is 20%. The power itself has not changed and no command may go out.
    emit b.bus()->settings_pwm_max(500);
    EXPECT_EQ(w.laserDial()->maximum(), 500);
    EXPECT_EQ(w.laserTargetReadout()->text(), "20%");
    EXPECT_TRUE(b.takeCommands().isEmpty());
    w.laserDial()->setValue(250);
    EXPECT_EQ(w.laserTargetReadout()->text(), "50%");
    EXPECT_EQ(b.takeCommands(), QStringList({"spindleFrequency 250"}));

    // Reported values are taken as percentages already: 40 shows as 40%, not as 40 of the dial's
    // 500, which would be 8%.
    emit b.bus()->spindle_current(40);
    emit b.bus()->spindle_target(50);
    EXPECT_EQ(w.actualReadout()->text(), "40%");
    EXPECT_EQ(w.targetReadout()->text(), "50%");

    // A maximum of 0 leaves the dial no room, so 30 is pulled back to 0, and the percentage must
    // come out as 0% without dividing by that maximum.
    emit b.bus()->settings_pwm_max(0);
    w.laserDial()->setValue(30);
    EXPECT_EQ(w.laserDial()->value(), 0);
    EXPECT_EQ(w.laserTargetReadout()->text(), "0%");
}

TEST(SpindleWidget, APwmMaximumReportOnlyRescalesTheLaserDial)
{
    // The board reports its PWM range whatever the spindle mode; the laser's dial takes it
    // and nothing is sent: a drive spindle running at 12000 keeps running, and a firing
    // laser keeps its power.
    for (const int mode : {3, 2, 4, 0, 1, 255}) {
        // Each mode gets its own bench and tab, so no dial value or range is left from the mode
        // before.
        SCOPED_TRACE(mode);
        Bench b;
        SpindleWidget w(nullptr, b.ctl());
        // A laser dial left at 80 of 100.
        emit b.bus()->settings_spindle_mode(3);
        w.laserDial()->setValue(80);
        // For mode 3 this is a repeat and changes nothing. For the others it leaves the laser
        // mode, and the laser dial must keep its 80: had it been reset to 0, the new maximum could
        // not bring it to 50 below.
        emit b.bus()->settings_spindle_mode(mode);
        if (mode == 2 || mode == 4)
            w.driveDial()->setValue(12000);
        b.takeFrames();
        // Lowering the maximum to 50 forces the dial from 80 to 50, a change of value that would
        // normally send a speed. This one must not, and the text becomes 50 / 50, or 100%.
        emit b.bus()->settings_pwm_max(50);
        EXPECT_TRUE(b.takeCommands().isEmpty());
        EXPECT_EQ(w.laserDial()->maximum(), 50);
        EXPECT_EQ(w.laserDial()->value(), 50);
        EXPECT_EQ(w.laserTargetReadout()->text(), "100%");
        if (mode == 2 || mode == 4) {
            EXPECT_EQ(w.driveDial()->value(), 12000);
        }
        // In the laser mode the new range holds.
        emit b.bus()->settings_spindle_mode(3);
        b.takeFrames();
        w.laserDial()->setValue(25);
        EXPECT_EQ(w.laserTargetReadout()->text(), "50%");
    }
}

// The button sends the opposite of the last reported state of output 0, and its look follows the
// report, not the click. After the first click it therefore keeps its starting style until the
// board confirms.
TEST(SpindleWidget, OutputZeroFollowsTheReports)
{
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    emit b.bus()->settings_spindle_mode(1);
    b.machState(MachState::IDLE);
    w.outputButton()->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"setOutput 0 1"}));
    EXPECT_EQ(w.outputButton()->objectName(), "ToolbarMenuButton");
    emit b.bus()->gpio_output(OutputFlags{true, false, false, false});
    EXPECT_EQ(w.outputButton()->objectName(), "ToolbarButtonGreen");
    w.outputButton()->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"setOutput 0 0"}));
    // The other three outputs are on here, so a button that looked at any flag but the first would
    // stay green.
    emit b.bus()->gpio_output(OutputFlags{false, true, true, true});
    EXPECT_EQ(w.outputButton()->objectName(), "ToolbarButton");
}

// The warm-up page starts the spindle at once: only in IDLE with no job or macro streaming.
TEST(SpindleWidget, WarmupNeedsIdleAndNothingStreaming)
{
    Bench b;
    SpindleWidget w(nullptr, b.ctl());
    emit b.bus()->settings_spindle_mode(2);
    // The second member points to the flag to raise during the row; a null pointer means the
    // machine state alone must cause the refusal.
    const std::pair<MachState, std::atomic<bool> HardwareState::*> refused[] = {
        {MachState::HOLD, nullptr},
        {MachState::IDLE, &HardwareState::job_streaming},
        {MachState::IDLE, &HardwareState::macro_running},
        {MachState::IDLE, &HardwareState::macro_pending},
    };
    for (const auto &[state, owner] : refused) {
        SCOPED_TRACE(machStateName(state).toStdString() + (owner ? " while streaming" : ""));
        b.machState(state);
        if (owner)
            b.state()->*owner = true;
        Answers answers({ok()});
        w.warmupButton()->click();
        EXPECT_EQ(answers.seen, QStringList({"Error|Error starting spindle warm-up.\nMachine is not ready."}));
        // The bench is shared by the rows, so a flag left up would refuse the next row for the
        // wrong reason and block the accepted press at the end.
        if (owner)
            b.state()->*owner = false;
    }
    EXPECT_TRUE(b.pages.isEmpty());
    b.machState(MachState::IDLE);
    w.warmupButton()->click();
    // The accepted press only asks for the warm-up page: one page request from all the presses
    // together, and no frame from the tab itself.
    ASSERT_EQ(b.pages.size(), 1);
    EXPECT_EQ(b.pages[0][0].value<MessageTypes>(), MessageTypes::SPINDLE_WARMUP);
    EXPECT_TRUE(b.takeFrames().isEmpty());
}

// Starting the spindle (either way, the laser, output 0) goes out only while the machine
// is idle and no job or macro streams; stopping it goes out in every state.
TEST(SpindleWidget, StartsOnlyWhenIdleAndNothingStreams)
{
    struct Case {
        MachState state;
        std::atomic<bool> HardwareState::*owner; // a job or macro streaming, or none
        const char *why;                          // empty: the start goes out
    };
    // The reason text tells the two checks apart: a wrong state gives "not ready", while the
    // streaming rows are all in IDLE so that only the flag can refuse them.
    const Case cases[] = {
        {MachState::IDLE, nullptr, ""},
        {MachState::NONE, nullptr, "Machine is not ready."},
        {MachState::CYCLE, nullptr, "Machine is not ready."},
        {MachState::HOLD, nullptr, "Machine is not ready."},
        {MachState::MDI_EXECUTING, nullptr, "Machine is not ready."},
        {MachState::SYSTEM_CTRL, nullptr, "Machine is not ready."},
        {MachState::ESTOP, nullptr, "Machine is not ready."},
        {MachState::SPINDLE_ERROR, nullptr, "Machine is not ready."},
        {MachState::IDLE, &HardwareState::job_streaming, "A program is running."},
        {MachState::IDLE, &HardwareState::macro_running, "A program is running."},
        {MachState::IDLE, &HardwareState::macro_pending, "A program is running."},
    };
    // The button is fetched through a function because the tab is built anew for each pair. The
    // lambdas capture nothing, so they convert to plain function pointers, and they name their
    // return type to match this one.
    struct Start {
        int mode;
        const char *name;
        QAbstractButton *(*button)(SpindleWidget &);
        const char *command;
    };
    const Start starts[] = {
        {2, "FWD", [](SpindleWidget &w) -> QAbstractButton * { return w.forwardButton(); }, "spindleForward"},
        {2, "REV", [](SpindleWidget &w) -> QAbstractButton * { return w.reverseButton(); }, "spindleReverse"},
        {3, "laser ON", [](SpindleWidget &w) -> QAbstractButton * { return w.laserOnButton(); }, "spindleForward"},
        {1, "OUTPUT0 on", [](SpindleWidget &w) -> QAbstractButton * { return w.outputButton(); }, "setOutput 0 1"},
    };
    for (const Start &start : starts) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(start.name) + " in " + machStateName(c.state).toStdString() +
                         (c.owner ? " while streaming" : ""));
            // A fresh bench for each of the 4 * 11 pairs, so a start let through in one cannot
            // affect the next.
            Bench b;
            SpindleWidget w(nullptr, b.ctl());
            emit b.bus()->settings_spindle_mode(start.mode);
            b.machState(c.state);
            if (c.owner)
                b.state()->*c.owner = true;
            // Removes the traffic of the set-up, or it would be counted with the start command.
            b.takeFrames();
            QSignalSpy pwm(b.bus(), &HardwareEvents::pwm_output);
            const bool allowed = std::string(c.why).empty();
            {
                Answers answers({ok()});
                start.button(w)->click();
                if (allowed) {
                    EXPECT_TRUE(answers.seen.isEmpty());
                    EXPECT_EQ(b.takeCommands(), QStringList{QString::fromLatin1(start.command)});
                } else {
                    EXPECT_EQ(answers.seen,
                              QStringList{QStringLiteral("Error|Error starting spindle.\n") + QString::fromLatin1(c.why)});
                    EXPECT_TRUE(b.takeFrames().isEmpty());
                    // A refused laser start must not announce an output on the bus either, as
                    // listeners would take the laser to be on.
                    EXPECT_EQ(pwm.count(), 0);
                }
            }
            // Stopping needs no permission.
            if (start.mode == 2)
                w.offButton()->click();
            else if (start.mode == 3)
                w.laserOffButton()->click();
            else {
                // Output 0 has one button for both directions, so the tab must first be told that
                // the output is on; otherwise the click would be another start.
                emit b.bus()->gpio_output(OutputFlags{true, false, false, false});
                w.outputButton()->click();
            }
            // Exactly one command is left, since the start's own was taken above; this holds in
            // the refused states too, ESTOP and NONE included.
            EXPECT_EQ(b.takeCommands(), QStringList{start.mode == 1 ? QStringLiteral("setOutput 0 0")
                                                                     : QStringLiteral("spindleOff")});
            if (c.owner)
                b.state()->*c.owner = false;
        }
    }
}
