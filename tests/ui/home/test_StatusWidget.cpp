// The position and state read-outs: state look and enabling, positions in both unit
// modes, motor-error marks and page, zeroing, setting, homing refusals and resets.
#include "HomeBench.h"
#include "ui/home/StatusWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"

#include <gtest/gtest.h>

using namespace hometest;

namespace {

// Returns the buttons that the tests expect to follow the machine state: units, zero all and home
// all, then zero, set and home for each of the four rows, 15 in total. The units button must stay
// first, because the e-stop test skips it with mid(1).
QList<QWidget *> controlButtons(StatusWidget &w)
{
    QList<QWidget *> out{w.unitsButton(), w.zeroAllButton(), w.homeAllButton()};
    for (int i = 0; i < 4; ++i)
        out << w.zeroButton(i) << w.setButton(i) << w.homeButton(i);
    return out;
}

// Collects the four rows in the order X, Y, Z, A, so a test can compare them in one go and a
// failure prints the whole set.
QStringList workTexts(StatusWidget &w)
{
    QStringList out;
    for (int i = 0; i < 4; ++i)
        out << w.workReadout(i)->text();
    return out;
}

QStringList machineTexts(StatusWidget &w)
{
    QStringList out;
    for (int i = 0; i < 4; ++i)
        out << w.machineReadout(i)->text();
    return out;
}

} // namespace

TEST(StatusWidget, StartsDisabledWithUnhomedReadouts)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    for (QWidget *button : controlButtons(w))
        EXPECT_FALSE(button->isEnabled());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(w.axisButton(i)->isEnabled());
    EXPECT_EQ(w.unitsButton()->text(), "Metric [mm]");
    EXPECT_EQ(w.stateReadout()->text(), "-");
    // An unhomed axis still shows its machine number; only its work position is replaced by "?".
    // The A row reads "-" in both columns because the rotary axis has not been enabled.
    EXPECT_EQ(machineTexts(w), QStringList({"0.000", "0.000", "0.000", "-"}));
    EXPECT_EQ(workTexts(w), QStringList({"?", "?", "?", "-"}));
    EXPECT_EQ(w.homeButton(0)->toolTip(), "Home the X Axis");
    EXPECT_EQ(w.zeroButton(1)->toolTip(), "Zero the Y Axis Work Position");
    EXPECT_EQ(w.setButton(2)->toolTip(), "Set the Z Axis Work Position");
}

TEST(StatusWidget, EstopDisablesEverythingButTheAxisLetters)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    // IDLE comes first so that buttons are enabled before the e-stop. Without it the check below
    // would pass on the disabled look the widget starts with.
    b.machState(MachState::IDLE);
    b.machState(MachState::ESTOP);
    EXPECT_EQ(w.stateReadout()->text(), "E-Stop");
    EXPECT_TRUE(w.stateReadout()->isFlashing());
    for (QWidget *button : controlButtons(w))
        EXPECT_FALSE(button->isEnabled()) << qPrintable(button->objectName());
    // The units button is disabled too, but its object name is not checked here, so it is left out
    // of the look check.
    for (QWidget *button : controlButtons(w).mid(1))
        EXPECT_EQ(button->objectName(), "StatusButtonDisabled");
    // Motors are not numbered like rows. Row 1 (Y) owns motors 1 and 2, which makes Z motor 3 and
    // A motor 4, so four clicks give five commands. The A row sends its reset although the rotary
    // axis is off.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(w.axisButton(i)->isEnabled());
        w.axisButton(i)->click();
    }
    // The axis letters reset their drivers in any state; Y resets both of its motors.
    EXPECT_EQ(b.takeCommands(), QStringList({"motorReset 0", "motorReset 1", "motorReset 2", "motorReset 3", "motorReset 4"}));

    // Leaving the e-stop for IDLE stops the flashing.
    b.machState(MachState::IDLE);
    EXPECT_FALSE(w.stateReadout()->isFlashing());
    EXPECT_EQ(w.stateReadout()->objectName(), "StatusReady");
    EXPECT_EQ(w.stateReadout()->text(), "Ready");
}

TEST(StatusWidget, IdleWithOnlyXHomed)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    // Homing flags and position arrive before the first machine state, and must still show once
    // IDLE comes.
    emit b.bus()->home_state(AxisFlags{true, false, false, false});
    emit b.bus()->mach_pos(AxisVector{10, 20, -30, 0});
    b.machState(MachState::IDLE);
    EXPECT_EQ(w.stateReadout()->text(), "Ready");
    EXPECT_EQ(w.stateReadout()->objectName(), "StatusReady");
    // No offset or tool length has been sent, so X shows its machine position unchanged. Y and Z
    // have positions as well, 20 and -30, but stay "?" until they are homed.
    EXPECT_EQ(workTexts(w), QStringList({"10.000", "?", "?", "-"}));
    EXPECT_EQ(w.homeButton(0)->objectName(), "StatusButtonOK");
    // The object name selects the look. An unhomed axis gets the warning look but stays enabled,
    // since the operator has to be able to home it.
    EXPECT_EQ(w.homeButton(1)->objectName(), "StatusButtonWarning");
    EXPECT_TRUE(w.homeButton(1)->isEnabled());
    // The rotary axis is off: its buttons stay disabled in IDLE.
    EXPECT_FALSE(w.zeroButton(3)->isEnabled());
    EXPECT_FALSE(w.homeButton(3)->isEnabled());

    b.machState(MachState::CYCLE);
    EXPECT_EQ(w.stateReadout()->text(), "Running");
    EXPECT_EQ(w.stateReadout()->objectName(), "StatusBusy");
    EXPECT_FALSE(w.zeroAllButton()->isEnabled());
}

// Counts how often widgets are polished by the style. Reports that repeat the current state must
// cost no polishing, while positions arriving between them must still be drawn.
TEST(StatusWidget, RepeatedStateReportsReapplyNoStyle)
{
    Bench b;
    auto *counter = new PolishCounter;
    // The application takes ownership of the style, so the counter may only be read until the
    // setStyle call at the end replaces it. The inner block destroys the widget before that
    // happens.
    QApplication::setStyle(counter);
    {
        StatusWidget w(nullptr, b.ctl());
        w.resize(800, 500);
        w.show();
        b.machState(MachState::IDLE);
        // The first show polishes the widgets. Handling those events now keeps that work out of
        // the baseline count.
        QCoreApplication::processEvents();
        // Ten status reports a second with the same state, positions moving.
        const int before = counter->count;
        for (int i = 0; i < 50; ++i) {
            b.machState(MachState::IDLE);
            emit b.bus()->mach_pos(AxisVector{double(i), 0, 0, 0});
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(counter->count, before);
        // The last of the 50 positions is 49, which proves that the reports were handled and not
        // simply skipped.
        EXPECT_EQ(w.machineReadout(0)->text(), "49.000");

        // A change of state is drawn.
        b.machState(MachState::CYCLE);
        EXPECT_GT(counter->count, before);
        // A new baseline is taken after the change to CYCLE, because that change is meant to
        // polish.
        const int busy = counter->count;
        for (int i = 0; i < 20; ++i)
            b.machState(MachState::CYCLE);
        EXPECT_EQ(counter->count, busy);
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// A held job waits for the operator: its state stands out from a running one, and goes back
// when the run resumes (the sheet reads the text only when the read-out is polished).
TEST(StatusWidget, AHoldStandsOutFromARun)
{
    Bench b;
    // The style sheet belongs to the whole application, so it is saved here and put back at the
    // end for the tests that follow. Only EXPECT checks stand in between, as an ASSERT would
    // return before the restore.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(getStyle(ScreenOrientation::PORTRAIT));
    {
        StatusWidget w(nullptr, b.ctl());
        w.resize(800, 500);
        w.show();
        // Handles pending events, then samples one pixel of the drawn read-out, near its left edge
        // at half height, as the fill colour.
        auto fill = [&] {
            QCoreApplication::processEvents();
            const QImage image = w.stateReadout()->grab().toImage();
            return image.pixelColor(image.width() / 16, image.height() / 2);
        };
        // Amber here means red more than 80 and green more than 40 above blue. For example 255,
        // 180, 0 passes, while an even grey such as 128, 128, 128 fails.
        auto amber = [](const QColor &c) { return c.red() > c.blue() + 80 && c.green() > c.blue() + 40; };
        b.machState(MachState::CYCLE);
        const QColor running = fill();
        b.machState(MachState::HOLD);
        const QColor held = fill();
        b.machState(MachState::CYCLE);
        const QColor resumed = fill();
        EXPECT_EQ(w.stateReadout()->objectName(), "StatusBusy");
        EXPECT_TRUE(amber(held)) << held.name().toStdString();
        EXPECT_FALSE(amber(running)) << running.name().toStdString();
        // The resumed colour must match the running one exactly. A read-out that kept the hold
        // colour would still have the right object name.
        EXPECT_EQ(resumed, running);
    }
    qApp->setStyleSheet(sheet);
}

TEST(StatusWidget, PositionsFollowUnitsOffsetsAndToolLength)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    emit b.bus()->settings_rotary_enabled(true);
    emit b.bus()->home_state(AxisFlags{true, true, true, true});
    emit b.bus()->wcs_offset(AxisVector{10, 20, -5, 45});
    emit b.bus()->tool_offset(2.5);
    emit b.bus()->mach_pos(AxisVector{35.4, 45.4, -30, 90});
    EXPECT_EQ(machineTexts(w), QStringList({"35.400", "45.400", "-30.000", "90.000"}));
    // Work position is machine position less the work offset, and on Z less the tool length too. X
    // gives 35.4 - 10 = 25.4, Z gives -30 + 5 - 2.5 = -27.5 and A gives 90 - 45 = 45.
    EXPECT_EQ(workTexts(w), QStringList({"25.400", "25.400", "-27.500", "45.000"}));

    // Inches: X, Y, Z divided, A never scaled.
    b.state()->units = QStringLiteral("imperial");
    emit b.bus()->current_units(QStringLiteral("imperial"));
    EXPECT_EQ(w.unitsButton()->text(), "Imperial [in]");
    emit b.bus()->mach_pos(AxisVector{35.4, 45.4, -30, 90});
    EXPECT_EQ(machineTexts(w), QStringList({"1.394", "1.787", "-1.181", "90.000"}));
    // The offsets are taken off in millimetres and the result is divided by 25.4: Z gives -27.5 /
    // 25.4 = -1.083. A is in degrees and stays at 45.
    EXPECT_EQ(workTexts(w), QStringList({"1.000", "1.000", "-1.083", "45.000"}));

    // A value that rounds to zero never shows a minus sign.
    b.state()->units = QStringLiteral("metric");
    // After the offsets X is 0.0004, while Y and Z are both -0.0004. Plain formatting to three
    // decimals would print the last two as "-0.000".
    emit b.bus()->mach_pos(AxisVector{10.0004, 19.9996, -2.5004, 45});
    EXPECT_EQ(workTexts(w), QStringList({"0.000", "0.000", "0.000", "0.000"}));

    emit b.bus()->wcs_current(QStringLiteral("G55"));
    EXPECT_EQ(w.workHeading()->text(), "Work Position [G55]");
    // An empty coordinate system name drops the brackets as well, rather than leaving an empty
    // pair.
    emit b.bus()->wcs_current(QString());
    EXPECT_EQ(w.workHeading()->text(), "Work Position");
}

TEST(StatusWidget, PortraitUnitsAndDwellCountdown)
{
    Bench b(ScreenOrientation::PORTRAIT);
    StatusWidget w(nullptr, b.ctl());
    EXPECT_EQ(w.unitsButton()->text(), "Metric\n[mm]");
    // The label follows this signal alone; the units held in the shared state are not changed
    // here.
    emit b.bus()->current_units(QStringLiteral("imperial"));
    EXPECT_EQ(w.unitsButton()->text(), "Imperial\n[in]");

    b.machState(MachState::DWELL);
    emit b.bus()->dwell_timer(2.5);
    EXPECT_EQ(w.stateReadout()->text(), "Dwell [2.5]");
    emit b.bus()->dwell_timer(2.0);
    // A repeated DWELL report keeps the countdown.
    b.machState(MachState::DWELL);
    EXPECT_EQ(w.stateReadout()->text(), "Dwell [2.0]");
    b.machState(MachState::IDLE);
    // A countdown value that arrives after the dwell has ended must not overwrite the text of the
    // new state.
    emit b.bus()->dwell_timer(1.0);
    EXPECT_EQ(w.stateReadout()->text(), "Ready");
}

TEST(StatusWidget, HomingDuringARunTakesHomedLooksWhileDisabled)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    b.machState(MachState::SYSTEM_CTRL);
    // The Z homing flag arrives while the buttons are disabled. The homed look must be taken at
    // once, without enabling the button, and must survive the change to IDLE.
    emit b.bus()->home_state(AxisFlags{false, false, true, false});
    EXPECT_FALSE(w.homeButton(2)->isEnabled());
    EXPECT_EQ(w.homeButton(2)->objectName(), "StatusButtonOK");
    b.machState(MachState::IDLE);
    EXPECT_TRUE(w.homeButton(2)->isEnabled());
    EXPECT_EQ(w.homeButton(2)->objectName(), "StatusButtonOK");
    EXPECT_EQ(w.homeButton(0)->objectName(), "StatusButtonWarning");
}

TEST(StatusWidget, MotorErrorMarksAndPage)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    // No page in NONE.
    emit b.bus()->motor_error(MotorFlags{false, false, true, false, false});
    EXPECT_EQ(w.axisButton(1)->objectName(), "StatusNumericReadoutWarning");
    EXPECT_TRUE(b.pages.isEmpty());

    b.machState(MachState::IDLE);
    // Each report replaces the whole set of flags, so Y loses its mark as X gains one.
    emit b.bus()->motor_error(MotorFlags{true, false, false, false, false});
    EXPECT_EQ(w.axisButton(0)->objectName(), "StatusNumericReadoutWarning");
    EXPECT_EQ(w.axisButton(1)->objectName(), "StatusNumericReadout");
    ASSERT_EQ(b.pages.size(), 1);
    EXPECT_EQ(b.pages[0][0].value<MessageTypes>(), MessageTypes::MOTOR_ERROR);
    EXPECT_EQ(b.pages[0][1].toList(), QVariantList({true, false, false, false, false}));

    // A on a machine without the rotary axis: the mark stays off, the page still comes.
    b.pages.clear();
    emit b.bus()->motor_error(MotorFlags{false, false, false, false, true});
    EXPECT_EQ(w.axisButton(3)->objectName(), "StatusNumericReadout");
    EXPECT_EQ(b.pages.size(), 1);

    // Turning the rotary axis off asks again while another motor is flagged.
    emit b.bus()->settings_rotary_enabled(true);
    // Z and A are both flagged. When the rotary axis is then turned off, A loses its mark, and the
    // page is asked for again because Z is still in error.
    emit b.bus()->motor_error(MotorFlags{false, false, false, true, true});
    EXPECT_EQ(w.axisButton(3)->objectName(), "StatusNumericReadoutWarning");
    b.pages.clear();
    emit b.bus()->settings_rotary_enabled(false);
    EXPECT_EQ(w.axisButton(3)->objectName(), "StatusNumericReadout");
    EXPECT_EQ(b.pages.size(), 1);
}

TEST(StatusWidget, HomingRefusedForAMotorInError)
{
    struct Case {
        const char *axis;
        int model;
        MotorFlags errors;
        bool rotary;
        const char *refusal; // nullptr: a homing run starts
    };
    // Only motors of the axes to be homed count, so an X error does not stop Z. With several in
    // error the first is named: Y1 before Y2. A counts only with the rotary axis on, and on model
    // 1 an X error does not refuse homing X.
    const Case cases[] = {
        {"all", 2, {false, false, true, false, false}, false, "Unable to home.\nAxis Y2 is in error state."},
        {"all", 1, {false, true, true, false, false}, false, "Unable to home.\nAxis Y1 is in error state."},
        {"all", 2, {false, false, false, false, true}, false, nullptr},
        {"all", 2, {false, false, false, false, true}, true, "Unable to home.\nAxis A is in error state."},
        {"X", 1, {true, false, false, false, false}, false, nullptr},
        {"X", 2, {true, false, false, false, false}, false, "Unable to home.\nAxis X is in error state."},
        {"Y", 2, {false, false, true, false, false}, false, "Unable to home.\nAxis Y2 is in error state."},
        {"Z", 2, {true, false, false, false, false}, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.axis) + " model " + std::to_string(c.model));
        Bench b;
        b.ctl()->hwEvents->hardwareMode = c.model;
        StatusWidget w(nullptr, b.ctl());
        emit b.bus()->settings_rotary_enabled(c.rotary);
        // The flags are put straight into the shared state and no motor_error signal is sent, so
        // the refusal has to come from what the state holds when homing is asked for.
        b.state()->motor_errors = c.errors;
        b.machState(MachState::IDLE);
        // Drops whatever the setup sent, so that the check for an empty list sees only what home()
        // sends.
        b.takeFrames();
        Answers answers({ok()});
        w.home(QString::fromLatin1(c.axis));
        if (c.refusal) {
            EXPECT_EQ(answers.seen, QStringList({QStringLiteral("Homing Error|") + QString::fromUtf8(c.refusal)}));
            EXPECT_EQ(w.homingController(), nullptr);
            EXPECT_TRUE(b.takeFrames().isEmpty());
        } else {
            EXPECT_TRUE(answers.seen.isEmpty());
            EXPECT_NE(w.homingController(), nullptr);
            // Ends the run that was started, before the widget goes out of scope.
            emit b.bus()->abort();
        }
    }
}

// Homing asked for while a job runs (in CYCLE, and at rest between its lines): the start
// is refused once, with the gate's reason, and nothing reaches the board (a mode exit there
// would end the job).
TEST(StatusWidget, HomingRefusedUnderAJobSendsNothingAndIsToldOnce)
{
    for (MachState state : {MachState::CYCLE, MachState::IDLE}) {
        SCOPED_TRACE(machStateName(state).toStdString());
        Bench b;
        StatusWidget w(nullptr, b.ctl());
        b.machState(MachState::IDLE);
        b.state()->job_streaming = true;
        b.machState(state);
        b.takeFrames();
        QStringList refusals;
        // Context object for the connection below. It is declared after the list, so it is
        // destroyed first and the connection is gone before the list that the lambda writes to.
        QObject ctx;
        QObject::connect(b.ctl()->gate, &MachineGate::refused, &ctx, [&](const QString &text) { refusals << text; });
        Answers answers({ok()});
        w.home(QStringLiteral("all"));
        EXPECT_EQ(refusals.size(), 1) << refusals.join(" / ").toStdString();
        EXPECT_EQ(answers.seen.size(), 1) << answers.seen.join(" / ").toStdString();
        EXPECT_EQ(b.takeCommands(), QStringList{});
        b.state()->job_streaming = false;
    }
}

TEST(StatusWidget, HomingEndTellsThePageAndLeavesSystemMode)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    w.homeAllButton()->click();
    ASSERT_NE(w.homingController(), nullptr);
    b.takeFrames();
    b.pages.clear();
    // The operator aborts the run: the homing fails with its text.
    Answers answers({ok()});
    emit b.bus()->abort();
    EXPECT_EQ(w.homingController(), nullptr);
    EXPECT_EQ(answers.seen, QStringList({"Homing Error|Homing Aborted"}));
    EXPECT_TRUE(b.takeCommands().contains("sysModeExit"));
    bool told = false;
    // Other pages may be asked for as well, so the list is searched for the homing one instead of
    // expecting it at a fixed place.
    for (const QVariantList &page : b.pages)
        told |= page[0].value<MessageTypes>() == MessageTypes::HOMING && page[1].toList() == QVariantList{1};
    EXPECT_TRUE(told);
}

TEST(StatusWidget, ZeroAndSetAxis)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    emit b.bus()->settings_rotary_enabled(true);
    b.machState(MachState::IDLE);
    {
        // The answers are used in order: No to zeroing all axes, which sends nothing, then Yes to
        // Z. The command carries the row number, so Z is 2 here although its motor is number 3.
        Answers answers({press(QMessageBox::No), press(QMessageBox::Yes)});
        w.zeroAllButton()->click();
        w.zeroButton(2)->click();
        EXPECT_EQ(answers.seen, QStringList({"Zero|Zero all axes?", "Zero|Zero Z Axis?"}));
        EXPECT_EQ(b.takeCommands(), QStringList({"manualZero 2"}));
    }
    // With the prompt turned off the click sends at once, so no answer is prepared.
    b.settings()->set_parameter(MachSettings::wcs_zero_prompt, false);
    w.zeroButton(3)->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"manualZero 3"}));

    struct Case {
        int row;
        const char *units;
        const char *typed;
        const char *sent; // nullptr: nothing
    };
    // Input is converted to millimetres and rounded to three decimals: 12.3456 becomes 12.346, 1
    // inch becomes 25.4, and 0.00004 inch is 0.001016, sent as 0.001. A is not converted, and
    // empty input sends nothing.
    const Case cases[] = {
        {0, "metric", "12.3456", "setAxisPosition 0 12.346"},
        {0, "imperial", "1", "setAxisPosition 0 25.4"},
        {0, "imperial", "0.00004", "setAxisPosition 0 0.001"},
        {3, "imperial", "90", "setAxisPosition 3 90"},
        {1, "metric", "", nullptr},
        // A number that is no position (inf once in millimetres) is refused, not sent.
        {2, "imperial", "1e308", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        b.state()->units = QString::fromLatin1(c.units);
        // The refused value opens a second box with the error, which needs an answer of its own.
        const bool refused = QByteArray(c.typed) == "1e308";
        Answers answers(refused ? QList<Answers::Action>{type(QString::fromLatin1(c.typed)), ok()}
                                : QList<Answers::Action>{type(QString::fromLatin1(c.typed))});
        w.setButton(c.row)->click();
        EXPECT_EQ(b.takeCommands(), c.sent ? QStringList{QString::fromLatin1(c.sent)} : QStringList{});
        if (refused) {
            EXPECT_EQ(answers.seen, QStringList{"Error|Value out of range"});
        }
    }
    Answers answers({cancel()});
    w.setButton(0)->click();
    EXPECT_TRUE(b.takeFrames().isEmpty());
}

TEST(StatusWidget, UnitsButtonAsksForTheOtherMode)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    b.machState(MachState::IDLE);
    w.unitsButton()->click();
    // The click reads the units from the shared state, which the test changes by hand here. In
    // metric it asks for G20 (inches), in imperial for G21 (millimetres).
    b.state()->units = QStringLiteral("imperial");
    w.unitsButton()->click();
    EXPECT_EQ(b.takeCommands(), QStringList({"sendMdi >G20", "sendMdi >G21"}));
}

// A lost link (the state back to none) leaves no number standing as the machine's
// position; the next board's state brings the numbers back.
TEST(StatusWidget, PositionsAreNotShownAsLiveAfterTheLinkIsLost)
{
    Bench b;
    StatusWidget w(nullptr, b.ctl());
    emit b.bus()->settings_rotary_enabled(true);
    emit b.bus()->home_state(AxisFlags{true, true, true, true});
    b.machState(MachState::IDLE);
    emit b.bus()->mach_pos(AxisVector{35.4, 45.4, -30, 90});
    EXPECT_EQ(machineTexts(w), QStringList({"35.400", "45.400", "-30.000", "90.000"}));

    b.machState(MachState::NONE);
    EXPECT_EQ(machineTexts(w), QStringList({"--", "--", "--", "--"}));
    EXPECT_EQ(workTexts(w), QStringList({"--", "--", "--", "--"}));
    // A homing report that arrives with no link must not turn "--" back into "?".
    emit b.bus()->home_state(AxisFlags{false, false, false, false});
    EXPECT_EQ(workTexts(w), QStringList({"--", "--", "--", "--"}));

    b.machState(MachState::IDLE);
    emit b.bus()->mach_pos(AxisVector{1, 2, 3, 4});
    EXPECT_EQ(machineTexts(w), QStringList({"1.000", "2.000", "3.000", "4.000"}));
    // The positions are live again, but the last homing report cleared all four flags, so the work
    // positions stay unknown. A shows "?" and not "-" because the rotary axis is still enabled.
    EXPECT_EQ(workTexts(w), QStringList({"?", "?", "?", "?"}));
}
