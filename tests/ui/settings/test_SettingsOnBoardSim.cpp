// The settings pages against qmx-board-sim: a machine profile reaches the board as every
// numbered setting it holds (read back from the simulator's log), and leaving the
// Settings page after a sent setting offers the board's permanent save.
#include "procedures/SimBench.h"
#include "SettingsTestSupport.h"

#include "core/settings/Settings.h"
#include "core/state/MachineGate.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/settings/MessageWelcomeWizard.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/Settings_Defaults.h"
#include "ui/settings/Settings_IO.h"

#include <QJsonArray>
#include <QMouseEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using namespace settingstest;

// Decodes the hex payload of each setting write (type 130) in the simulator's log, keeping the
// log's order. `from` is a position in that log: a test notes the count before it acts and passes
// it here to get just the writes that followed. A position at the end of the log gives an empty
// list, which is how the tests show that nothing was sent.
QList<QByteArray> settingPayloads(const boardsim::BoardSimProcess &sim, qsizetype from = 0)
{
    QList<QByteArray> out;
    const QList<QJsonObject> frames = sim.loggedOfType(130);
    for (qsizetype i = from; i < frames.size(); ++i)
        out << QByteArray::fromHex(frames[i].value(QLatin1String("payload")).toString().toLatin1());
    return out;
}

// Two axes with made-up values; the second lacks its maximum travel and homing.
QJsonObject twoAxesProfile()
{
    QJsonObject x{{"axis", "X"},
                  {"axis_reversed", false},
                  {"axis_microsteps", 3},
                  {"axis_resolution", 80.0},
                  {"axis_velocity", 6000.0},
                  {"axis_acceleration", 500000.0},
                  {"axis_min_travel", 0.0},
                  {"axis_max_travel", 300.0},
                  {"axis_home_coarse", -1500.0},
                  {"axis_home_fine", -150.0},
                  {"axis_home_position", 2.0},
                  {"stall_threshold_coarse", 150.7},
                  {"hold_current", 2.5},
                  {"run_current", 1.5}};
    // Y also has no stall threshold and no currents. Those are optional: once a test fills in the
    // travel and homing members, the profile loads without them, and Y simply makes two writes
    // fewer than X.
    QJsonObject y{{"axis", "Y"},
                  {"axis_reversed", true},
                  {"axis_microsteps", 4},
                  {"axis_resolution", 81.5},
                  {"axis_velocity", 5500.0},
                  {"axis_acceleration", 400000.0},
                  {"axis_min_travel", -10.0}};
    return QJsonObject{{"motor_settings", QJsonArray{x, y}}};
}

// Delivers a press and a release at the widget's centre. sendEvent runs the handlers before it
// returns, so effects inside this process can be checked on the next line, while what reaches the
// board still has to be waited for. The release passes NoButton as the held buttons, since none is
// down any more.
void click(QWidget *w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

TEST(SettingsOnBoardSim, AProfileIsAppliedWholeOrNotAtAll)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1));
    ProfileFiles files;
    const QString profile = files.write(QStringLiteral("two_axes.json"), twoAxesProfile());
    Settings_Defaults picker(nullptr, bench.ctl());
    QSignalSpy loaded(&picker, &Settings_Defaults::defaults_loaded);
    QSignalSpy homeSpeeds(bench.bus(), &HardwareEvents::settings_home_speed);
    ASSERT_TRUE(bench.received());
    // Counted after received(), so that writes still on their way from the setup are not taken for
    // the profile's.
    const qsizetype before = bench.sim.loggedOfType(130).size();
    Settings *s = bench.ctl()->settings;
    const QList<double> resolution = s->getDoubleList(MachSettings::axis_resolution);

    // The second axis lacks a member: nothing of the first is sent or stored either.
    {
        // The helper must exist before load_defaults is called, because the result comes in a
        // modal box that holds the call until it is answered. `seen` then lists the boxes as
        // title|text.
        Modal modal({ok()});
        EXPECT_FALSE(picker.load_defaults(profile));
        // Y lacks its three homing members too, but the first gap in the checking order, the
        // maximum travel, is the one reported.
        EXPECT_EQ(modal.seen, QStringList{QStringLiteral("Defaults|Missing max_travel parameter in defaults")});
    }
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(homeSpeeds.count(), 0);
    ASSERT_TRUE(bench.received());
    // X is complete and comes first in the profile, so a loader that sent members as it read them
    // would leave X's ten writes here.
    EXPECT_EQ(settingPayloads(bench.sim, before), QList<QByteArray>());
    EXPECT_EQ(s->getDoubleList(MachSettings::axis_resolution), resolution);

    // Whole, it is sent and stored member by member.
    QJsonObject whole = twoAxesProfile();
    // Qt's JSON containers are values and these are copies, so the changed Y has to go back into
    // the array and the array back into the object. Without that the file would be written without
    // the added members.
    QJsonArray axes = whole.value("motor_settings").toArray();
    QJsonObject y = axes[1].toObject();
    y.insert("axis_max_travel", 100.0);
    y.insert("axis_home_coarse", -2000.0);
    y.insert("axis_home_fine", -150.0);
    y.insert("axis_home_position", 0.0);
    axes[1] = y;
    whole.insert("motor_settings", axes);
    {
        Modal modal({ok()});
        EXPECT_TRUE(picker.load_defaults(files.write(QStringLiteral("whole.json"), whole)));
        EXPECT_EQ(modal.seen, QStringList{QStringLiteral("Defaults|Defaults loaded succesfully.")});
    }
    EXPECT_EQ(loaded.count(), 1);
    // Four signals fit a coarse and a fine homing speed for two axes. These speeds have no write
    // in the list below; they show in this signal and in the store.
    EXPECT_EQ(homeSpeeds.count(), 4);

    ASSERT_TRUE(bench.received());
    // The order counts as well as the content. Microsteps go out as two to the power of the
    // profile's exponent (3 gives 8, 4 gives 16) and currents as register values (2.5 gives 128,
    // 1.5 gives 76). X makes ten writes and Y eight, as Y names no currents.
    const QList<QByteArray> expected{
        settingWhole(3, 0, 0),           settingWhole(2, 0, 8),         settingReal(11, 0, 80),
        settingReal(4, 0, 6000),         settingReal(5, 0, 500000),     settingReal(9, 0, 0),
        settingReal(10, 0, 300),         settingReal(13, 0, 2),         settingWhole(25, 0, 128),
        settingWhole(26, 0, 76),         settingWhole(3, 1, 1),         settingWhole(2, 1, 16),
        settingReal(11, 1, 81.5f),       settingReal(4, 1, 5500),       settingReal(5, 1, 400000),
        settingReal(9, 1, -10),          settingReal(10, 1, 100),       settingReal(13, 1, 0),
    };
    EXPECT_EQ(settingPayloads(bench.sim, before), expected);

    // The store holds what the board got, in its own terms (the exponent, the register).
    EXPECT_EQ(s->getIntList(MachSettings::axis_microsteps), (QList<int>{3, 4, 0, 0}));
    // Z and A are not in the profile, so the last two entries of these lists stay at what they
    // were before the load.
    EXPECT_EQ(s->getBoolList(MachSettings::axis_reversed), (QList<bool>{false, true, false, false}));
    EXPECT_EQ(s->getDoubleList(MachSettings::axis_resolution), (QList<double>{80, 81.5, 125, 38.889}));
    EXPECT_EQ(s->getDoubleList(MachSettings::axis_min_travel), (QList<double>{0, -10, 0, -720}));
    EXPECT_EQ(s->getDoubleList(MachSettings::axis_max_travel), (QList<double>{300, 100, -100, 720}));
    EXPECT_EQ(s->getIntList(MachSettings::hold_current), (QList<int>{128, 0, 0, 0}));
    EXPECT_EQ(s->getIntList(MachSettings::run_current), (QList<int>{76, 0, 0, 0}));
    // The 150.7 given for X is cut to 150, where rounding would give 151.
    EXPECT_EQ(s->getIntList(MachSettings::stall_threshold_coarse), (QList<int>{150, 150, 150, 150}));
    EXPECT_EQ(s->getDoubleList(MachSettings::axis_home_coarse), (QList<double>{-1500, -2000, 2000, -2000}));
}

TEST(SettingsOnBoardSim, WizardClosesAfterAnAppliedProfileAndIsDone)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1));
    ProfileFiles files;
    QJsonObject profile = twoAxesProfile();
    QJsonArray axes = profile.value("motor_settings").toArray();
    QJsonObject y = axes[1].toObject();
    y.insert("axis_max_travel", 450.0);
    y.insert("axis_home_coarse", -1000.0);
    y.insert("axis_home_fine", -100.0);
    y.insert("axis_home_position", 0.0);
    axes[1] = y;
    profile.insert("motor_settings", axes);
    const QString path = files.write(QStringLiteral("whole.json"), profile);

    // The wizard holds its own profile picker. A successful load through that picker is enough to
    // dismiss the wizard and mark it completed; the test presses nothing else on it.
    MessageWelcomeWizard wizard(nullptr, bench.ctl());
    QSignalSpy dismissed(&wizard, &MessageWelcomeWizard::dismiss);
    ASSERT_TRUE(bench.received());
    const qsizetype before = bench.sim.loggedOfType(130).size();
    Modal modal({ok()});
    EXPECT_TRUE(wizard.settings_defaults->load_defaults(path));
    EXPECT_EQ(modal.seen, QStringList{QStringLiteral("Defaults|Defaults loaded succesfully.")});
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(bench.ctl()->settings->getBool(MachSettings::wizard_completed));
    ASSERT_TRUE(bench.received());
    // X whole (ten settings) and Y without currents (eight).
    EXPECT_EQ(settingPayloads(bench.sim, before).size(), 18);
    // Y's home position closes the list because the currents, which come after it for X, are
    // absent.
    EXPECT_EQ(settingPayloads(bench.sim, before).last(), settingReal(13, 1, 0));
}

TEST(SettingsOnBoardSim, LeavingAfterASentSettingOffersThePermanentSave)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1));
    DeviceTree desktop("");
    // The path is a static member, so it outlives this test. It is set before the view is built
    // and put back to the default at the end, so that later tests do not look for this test's
    // file.
    SettingsView::device_tree_model_path = desktop.path();
    SettingsView view(nullptr, bench.ctl());
    auto *io = view.findChild<Settings_IO *>();
    ASSERT_NE(io, nullptr);

    // Nothing sent: leaving asks nothing and saves nothing.
    {
        // With no answers queued, an empty `seen` shows that no box was opened.
        Modal modal;
        view.leaveSetings();
        EXPECT_TRUE(modal.seen.isEmpty());
    }
    click(io->invert_buttons[2]);
    EXPECT_TRUE(view.modified);
    ASSERT_TRUE(bench.received());
    // Input 2 is bit 2 of the mask, so the write carries 4.
    EXPECT_TRUE(bench.sim.waitForPayload(130, settingWhole(28, 0, 4)));

    // No: nothing sent, and the question comes again next time.
    {
        Modal modal({press(QMessageBox::No)});
        view.leaveSetings();
        EXPECT_EQ(modal.seen, QStringList{QStringLiteral("Settings|Settings were modified.  Save settings?")});
    }
    EXPECT_TRUE(view.modified);
    ASSERT_TRUE(bench.received());
    // Type 131 is the permanent save, counted apart from the setting writes of type 130.
    EXPECT_EQ(bench.sim.loggedOfType(131).size(), 0);

    // Yes: exactly one save frame, and the flag is cleared.
    {
        Modal modal({press(QMessageBox::Yes)});
        view.leaveSetings();
        EXPECT_EQ(modal.seen.size(), 1);
    }
    EXPECT_FALSE(view.modified);
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(bench.sim.loggedOfType(131).size(), 1);
    {
        Modal modal;
        view.leaveSetings();
        EXPECT_TRUE(modal.seen.isEmpty());
    }
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(bench.sim.loggedOfType(131).size(), 1);
    SettingsView::device_tree_model_path = QString::fromLatin1(kDeviceTreeModelPath);
}

// The board reports `state` from now on, and the gate has seen it.
bool boardReports(SimBench &b, MachState state)
{
    // The steps run in order and stop at the first failure. The wait is needed because control()
    // changes the simulator, while the gate learns the state from a later report; acting sooner
    // would test against the previous state.
    return b.sim.control("state 1") &&
           b.sim.control(QByteArrayLiteral("pin-state ") + QByteArray::number(int(state))) &&
           b.waitUntil([&] { return b.ctl()->gate->machState() == state; });
}

TEST(SettingsOnBoardSim, SettingsChangedUnderAJobReachTheBoardOnlyOnceItIsFreeAndOnlyTheLatest)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1));
    Settings_IO io(nullptr, bench.ctl());
    QSignalSpy heldBack(bench.ctl()->gate, &MachineGate::settingsHeldBack);
    ASSERT_TRUE(bench.received());
    const qsizetype before = bench.sim.loggedOfType(130).size();

    // Two things mark the machine as busy: the streaming flag in the state model and the CYCLE
    // reported by the board. The test takes them away one at a time, first CYCLE and then the
    // flag, and the settings may go out when both are gone.
    bench.state()->job_streaming = true;
    ASSERT_TRUE(boardReports(bench, MachState::CYCLE));
    click(io.invert_buttons[2]);
    click(io.invert_buttons[3]);
    // Bit 2 gives 4 and bit 3 adds 8, so the mask is 12. The store takes it at once; the sending
    // is what waits.
    EXPECT_EQ(bench.ctl()->settings->getInt(MachSettings::input_inverted), 12) << "the store keeps the operator's values";
    EXPECT_EQ(heldBack.count(), 2) << "each edit is told it waits";
    // IDLE between the job's lines is not free either.
    ASSERT_TRUE(boardReports(bench, MachState::IDLE));
    // A fresh status after IDLE gives the gate its chance to release the settings, and received()
    // lets a wrong write reach the log before the log is counted.
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(bench.sim.loggedOfType(130).size(), before) << "nothing reached the board mid-job";

    // The job ends with the board already IDLE: no new state is reported, and the
    // settings still go, the latest value only.
    bench.state()->job_streaming = false;
    EXPECT_TRUE(bench.sim.waitForPayload(130, settingWhole(28, 0, 12)));
    ASSERT_TRUE(bench.received());
    // The first edit's mask of 4 is absent, because the second edit of the same setting replaced
    // it while it waited. Sending both would give 4 and then 12.
    EXPECT_EQ(settingPayloads(bench.sim, before), QList<QByteArray>{settingWhole(28, 0, 12)});
    EXPECT_EQ(bench.ctl()->gate->pendingSettings(), 0);
}

TEST(SettingsOnBoardSim, ProfilesAreNotLoadedWhileAJobHoldsTheMachine)
{
    SimBench bench;
    ASSERT_TRUE(bench.start(1));
    ProfileFiles files;
    QJsonObject profile = twoAxesProfile();
    QJsonArray axes = profile.value("motor_settings").toArray();
    // With Y gone just the complete X remains, so the profile itself is valid and the refusal can
    // be put down to the job.
    axes.removeLast();
    profile.insert("motor_settings", axes);
    const QString path = files.write(QStringLiteral("x.json"), profile);
    Settings_Defaults picker(nullptr, bench.ctl());
    ASSERT_TRUE(bench.received());
    const qsizetype before = bench.sim.loggedOfType(130).size();
    const QList<double> resolution = bench.ctl()->settings->getDoubleList(MachSettings::axis_resolution);

    // A job streaming while the board reports IDLE between its lines.
    bench.state()->job_streaming = true;
    {
        Modal modal({ok()});
        EXPECT_FALSE(picker.load_defaults(path));
        EXPECT_EQ(modal.seen,
                  QStringList{QStringLiteral("Defaults|Defaults can only be loaded while the machine is idle.")});
    }
    EXPECT_EQ(bench.ctl()->settings->getDoubleList(MachSettings::axis_resolution), resolution);
    EXPECT_EQ(bench.ctl()->gate->pendingSettings(), 0) << "nothing waits to go out after the job either";
    bench.state()->job_streaming = false;
    // Writes held back for the job would go out now that the flag is down, so the log is counted
    // after a fresh status and not before.
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(bench.sim.loggedOfType(130).size(), before);
}

} // namespace
