/*
 * Checks how the machine state model reacts to board reports and how it keeps its stored values. A
 * shared fixture wires settings, command set, bus, model and gate in one thread and records
 * outgoing commands, aborts and homed-flag changes in a single log, so the tests can compare order
 * as well as content. Bus signals reach the model through the event queue, so a test must drain
 * that queue before reading the model. Values kept across runs live in a settings file that the
 * fixture empties first. Tests of that file build a second model on it, which can only know what
 * was saved.
 */
#include "core/state/HardwareState.h"

#include "StateTestSupport.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "core/state/MachineGate.h"

#include "core/store/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <sys/stat.h>
#include <QSignalSpy>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Turns the flags into text in X, Y, Z, A order, so a homed machine with only Y lost reads "1011"
// in the log and in failure messages.
QString flags(const AxisFlags &f)
{
    QString s;
    for (bool b : f)
        s += b ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The store outlives the process, so a tool or work system saved by an earlier test would
// otherwise change what the next model sends or returns. The temporary writes the cleared state
// out when it is destroyed at the end of the statement.
void clearTracker()
{
    QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-StateTracker")).clear();
}

// A state model on a bus in this thread, with everything it sends or raises recorded
// in one ordered log: "abort", "home:XYZA", "mdi:<line>" or a command type number.
class StateTest : public ::testing::Test {
protected:
    // The order matters. The store and both settings are put in a known state before the model
    // exists, because the model takes its rotary switch from the settings when the bus is
    // attached. The gate needs the finished model, and the model then gets its pointer back to the
    // gate.
    void SetUp() override
    {
        clearTracker();
        settings.set_parameter(QStringLiteral("imperial_units"), false);
        settings.set_parameter(QStringLiteral("rotary_enable"), false);
        comm.setFrameSink([this](const QByteArray &frame) { log.append(FrameLog::tag(frame)); });
        // These lambdas run directly inside the emit, so a signal the test raises itself is logged
        // too: emitting home_state adds "home:1111" before the model has seen it. Tests that
        // compare the whole log clear it after such a setup.
        QObject::connect(&bus, &HardwareEvents::abort, [this] { log.append(QStringLiteral("abort")); });
        QObject::connect(&bus, &HardwareEvents::home_state,
                         [this](AxisFlags f) { log.append(QStringLiteral("home:") + flags(f)); });
        state = std::make_unique<HardwareState>(nullptr, &settings, &comm);
        state->set_event_module(&bus);
        // The modal restore and the operator's units toggle go through the gate, which
        // hears the board's state straight from the bus.
        gate = std::make_unique<MachineGate>(&comm, state.get());
        gate->followBus(&bus);
        state->gate = gate.get();
    }

    // Bus signals reach the model queued, as they do from the bus thread.
    void deliver() { QCoreApplication::processEvents(); }

    // Raises one board state and lets the model finish with it before the next. The gate hears the
    // state at once but the model only from the queue, so without the drain a series of reports
    // would leave the gate ahead of the model.
    void report(MachState s)
    {
        emit bus.mach_state(s);
        deliver();
    }

    Settings settings;
    CommandSet comm;
    HardwareEvents bus;
    // Declared first: the state points at the gate until its end.
    std::unique_ptr<MachineGate> gate;
    std::unique_ptr<HardwareState> state;
    QStringList log;
};

} // namespace

// One row of the reaction table: the stored settings, the board states reported in turn, and the
// exact log they must produce. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct StateSequence {
    const char *name;
    std::vector<MachState> reports;
    bool imperial;
    const char *lastWcs; // stored before the reports; null leaves the store empty
    QStringList expected;
};

class MachStateReactions : public StateTest, public ::testing::WithParamInterface<StateSequence> {};

// Both settings are written after the fixture has built the model, so a row passes only if the
// model looks them up later, when it restores the modal state.
TEST_P(MachStateReactions, SendsAndRaisesInOrder)
{
    const StateSequence &c = GetParam();
    settings.set_parameter(QStringLiteral("imperial_units"), c.imperial);
    if (c.lastWcs)
        state->set_value(QStringLiteral("last_wcs"), QString::fromLatin1(c.lastWcs));
    for (MachState s : c.reports)
        report(s);
    EXPECT_EQ(log, c.expected) << log.join(QStringLiteral(", ")).toStdString();
}

using MS = MachState;
// Recovery runs when IDLE follows the initial state, NONE, an e-stop or a spindle error, and sends
// an abort, then the work system. Units follow only on the first IDLE of a connection.
// EstopAfterSpindleError traces as: IDLE gives abort, G57, G21; the spindle error gives abort; the
// first e-stop gives abort and home:0000; its repeat gives nothing; the last IDLE gives abort and
// G57.
INSTANTIATE_TEST_SUITE_P(
    Table, MachStateReactions,
    ::testing::Values(
        StateSequence{"FirstIdleMetricDefaultWcs", {MS::NONE, MS::IDLE}, false, nullptr,
                      {"abort", "mdi:>G54", "mdi:>G21"}},
        StateSequence{"FirstIdleImperialStoredWcs", {MS::IDLE}, true, "G59.2",
                      {"abort", "mdi:>G59.2", "mdi:>G20"}},
        StateSequence{"IdleReportsRepeatSendNothingMore", {MS::IDLE, MS::IDLE, MS::CYCLE, MS::IDLE}, false, "G55",
                      {"abort", "mdi:>G55", "mdi:>G21"}},
        StateSequence{"EstopOnceThenRecoveryWithoutUnits",
                      {MS::IDLE, MS::ESTOP, MS::ESTOP, MS::IDLE}, false, "G56",
                      {"abort", "mdi:>G56", "mdi:>G21", "abort", "home:0000", "abort", "mdi:>G56"}},
        // An e-stop entered from any state aborts and clears the homed flags.
        StateSequence{"EstopAtConnection", {MS::NONE, MS::ESTOP, MS::IDLE}, false, nullptr,
                      {"abort", "home:0000", "abort", "mdi:>G54"}},
        StateSequence{"EstopAfterSpindleError", {MS::IDLE, MS::SPINDLE_ERROR, MS::ESTOP, MS::ESTOP, MS::IDLE}, false,
                      "G57", {"abort", "mdi:>G57", "mdi:>G21", "abort", "abort", "home:0000", "abort", "mdi:>G57"}},
        StateSequence{"SpindleErrorRecovery", {MS::IDLE, MS::SPINDLE_ERROR, MS::IDLE}, false, "G57",
                      {"abort", "mdi:>G57", "mdi:>G21", "abort", "abort", "mdi:>G57"}},
        StateSequence{"FirstReportNotIdleSkipsRecovery", {MS::CYCLE, MS::IDLE}, false, nullptr, {}},
        StateSequence{"IdleAfterOfflineSendsNothing", {MS::OFFLINE, MS::IDLE}, false, nullptr, {}},
        StateSequence{"StoredWcsThatIsNoSystemIsNeverSent", {MS::IDLE}, false, "G54\nM3 S24000",
                      {"abort", "mdi:>G54", "mdi:>G21"}},
        StateSequence{"StoredMotionWordIsNeverSent", {MS::IDLE}, false, "G0 Z-50", {"abort", "mdi:>G54", "mdi:>G21"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The returned line goes to the board as MDI, so the name must match exactly. Lower case, a
// leading space or anything after the name makes the whole text fall back to G54; "G55;M5" is not
// cut down to G55.
TEST(HardwareStateWcs, OnlyTheNineSystemsAreSentAsTheyAre)
{
    for (const char *wcs : {"G54", "G55", "G56", "G57", "G58", "G59", "G59.1", "G59.2", "G59.3"})
        EXPECT_EQ(HardwareState::wcs_select_line(wcs), QStringLiteral(">") + wcs);
    for (const char *bad : {"", "g55", "G53", "G59.4", "G28", " G55", "G55;M5", "G59.1\r\nM3"})
        EXPECT_EQ(HardwareState::wcs_select_line(bad), ">G54") << bad;
}

// The five signals are only queued when emitted, so one deliver() covers them together and the
// fields are read after it.
TEST_F(StateTest, EstopClearsHomedFlagsAndFieldsFollowReports)
{
    emit bus.home_state({true, true, true, true});
    emit bus.system_mode(SysMode::HOMING);
    emit bus.spindle_target(12000);
    emit bus.spindle_current(11950);
    emit bus.spindle_override(120);
    deliver();
    EXPECT_EQ(flags(state->axis_homed), "1111");
    EXPECT_EQ(state->sys_mode, SysMode::HOMING);
    EXPECT_EQ(state->spindle_target, 12000);
    EXPECT_EQ(state->spindle_current, 11950);
    EXPECT_EQ(state->spindle_override, 120);

    report(MachState::IDLE);
    report(MachState::ESTOP);
    // prev_mach_state holds the state the model left, here the IDLE before the e-stop.
    EXPECT_EQ(state->prev_mach_state, MachState::IDLE);
    EXPECT_EQ(state->mach_state, MachState::ESTOP);
    EXPECT_EQ(flags(state->axis_homed), "0000");
    EXPECT_FALSE(state->mach_isready());
    report(MachState::IDLE);
    EXPECT_TRUE(state->mach_isready());
}

TEST_F(StateTest, LostLinkClearsHomedFlagsUntilTheBoardReportsThem)
{
    emit bus.home_state({true, true, true, true});
    deliver();
    report(MachState::IDLE);
    // Drops the home:1111 emitted above and the abort and modal lines that the first IDLE caused,
    // leaving only what the lost link produces.
    log.clear();
    report(MachState::NONE); // what the bus reports when the link drops
    EXPECT_EQ(flags(state->axis_homed), "0000");
    // Whatever ran ends with the link.
    EXPECT_EQ(log, (QStringList{QStringLiteral("home:0000"), QStringLiteral("abort")}));
    // The flags come back from the board's own report, with no IDLE needed in between.
    emit bus.home_state({true, true, true, true});
    deliver();
    EXPECT_EQ(flags(state->axis_homed), "1111");
}

// One row of the motor fault table. Faults are counted by motor and homed flags by axis, so the
// two do not line up by index.
struct MotorCase {
    const char *name;
    bool rotary;
    // Five motors in the order X, Y1, Y2, Z, A. Either Y motor clears the single Y flag: {false,
    // false, true, true, false} turns "1111" into "1001".
    MotorFlags errors;
    const char *homedAfter;
    // False where no homed flag changes: the model then must not raise home_state at all.
    bool emitsHomeState;
};

class MotorErrors : public StateTest, public ::testing::WithParamInterface<MotorCase> {};

// The rotary switch is delivered before the fault because it decides whether the A motor counts.
// The log is cleared after the setup, whose own home_state signal is recorded as well.
TEST_P(MotorErrors, ClearTheHomedFlagOfTheFaultedAxis)
{
    const MotorCase &c = GetParam();
    emit bus.settings_rotary_enabled(c.rotary);
    emit bus.home_state({true, true, true, true});
    deliver();
    log.clear();
    emit bus.motor_error(c.errors);
    deliver();
    EXPECT_EQ(flags(state->axis_homed), c.homedAfter);
    EXPECT_EQ(log, c.emitsHomeState ? QStringList{QStringLiteral("home:") + c.homedAfter} : QStringList{});
    // The model keeps the reported faults as they came, except that A's is dropped while the
    // rotary axis is off.
    MotorFlags kept = c.errors;
    if (!c.rotary)
        kept[4] = false;
    EXPECT_EQ(state->motor_errors, kept);
}

// The first row shows both rules together: Y1 and A fault with the rotary axis off, so Y loses its
// flag, A keeps its own, and the result is "1011".
INSTANTIATE_TEST_SUITE_P(
    Table, MotorErrors,
    ::testing::Values(MotorCase{"Y1AndAWithRotaryOff", false, {false, true, false, false, true}, "1011", true},
                      MotorCase{"AWithRotaryOn", true, {false, false, false, false, true}, "1110", true},
                      MotorCase{"Y2AndZ", false, {false, false, true, true, false}, "1001", true},
                      MotorCase{"XOnly", true, {true, false, false, false, false}, "0111", true},
                      MotorCase{"NoneSet", true, {false, false, false, false, false}, "1111", false},
                      MotorCase{"OnlyAWithRotaryOff", false, {false, false, false, false, true}, "1111", false}),
    [](const auto &info) { return std::string(info.param.name); });

// An A fault already recorded must go when the axis is switched off, not just be ignored in later
// reports.
TEST_F(StateTest, RotaryOffClearsTheAMotorError)
{
    emit bus.settings_rotary_enabled(true);
    emit bus.motor_error({false, false, false, false, true});
    deliver();
    EXPECT_TRUE(state->motor_errors[4]);
    emit bus.settings_rotary_enabled(false);
    deliver();
    EXPECT_FALSE(state->rotary_enabled);
    EXPECT_FALSE(state->motor_errors[4]);
}

TEST_F(StateTest, UnitsToggleAsksTheBoardAndFollowsItsReport)
{
    EXPECT_EQ(state->units, "metric");
    state->toggle_units();
    EXPECT_TRUE(log.isEmpty()) << "no board state yet: the gate refuses";
    // Only the gate is told. An IDLE raised on the bus would also start the model's first-idle
    // recovery and put its abort and modal lines into the log compared below.
    gate->noteMachState(MachState::IDLE);
    state->toggle_units();
    // The board is asked back for what the line changed: its system, units, distance
    // mode and work offsets.
    EXPECT_EQ(log, (QStringList{"mdi:>G20", "25", "187", "179", "178", "23"}));
    EXPECT_EQ(state->units, "metric"); // only the board's report changes it
    emit bus.current_units(QStringLiteral("imperial"));
    deliver();
    EXPECT_EQ(state->units, "imperial");
    log.clear();
    state->toggle_units();
    EXPECT_EQ(log.first(), "mdi:>G21");
}

// What the program sends the board, and what the board reports, is the value at once,
// also when the store cannot keep its copy (a full disk); the copy follows once it can.
TEST_F(StateTest, ValuesLiveInMemoryFirstAndTheStoreKeepsACopy)
{
    emit bus.tool_offset(-10.0);
    emit bus.tool_select(2);
    deliver();
    state->set_value("current_tool", 2);
    // Created after the first values have been delivered, so it counts only the changes made while
    // the disk is full.
    QSignalSpy changed(state.get(), &HardwareState::value_changed);
    {
        // The file operations are replaced for the whole process. The guard restores them when the
        // block ends, even if a failed ASSERT returns early; otherwise later tests could not save
        // either.
        struct Guard {
            ~Guard() { SafeFile::resetOps(); }
        } guard;
        SafeFile::Ops full = SafeFile::systemOps();
        // Fails the way a system write does on a full disk, with -1 and errno set. The other
        // operations stay real.
        full.write = [](int, const char *, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        SafeFile::setOps(full);
        emit bus.tool_offset(-50.0);
        emit bus.tool_select(4);
        deliver();
        state->set_value("current_tool", 4);
        gate->noteMachState(MachState::IDLE);
        ASSERT_TRUE(gate->setSpindleOffset(55.0f));
        ASSERT_TRUE(gate->setToolDiameter(3.175f));
        deliver();
        EXPECT_DOUBLE_EQ(state->get_value("tool_offset").toDouble(), -50.0);
        EXPECT_EQ(state->get_value("next_tool"), QVariant(4));
        EXPECT_EQ(state->get_value("current_tool"), QVariant(4));
        EXPECT_DOUBLE_EQ(state->get_value("spindle_offset").toDouble(), 55.0);
        EXPECT_TRUE(state->spindle_reference_measured());
        // 3.175 has no exact float form, and plain widening gives about 3.17499995, which this
        // comparison rejects. The value must therefore be brought back to its short decimal form
        // on the way in.
        EXPECT_DOUBLE_EQ(state->get_value("tool_diameter").toDouble(), 3.175);
        // The store kept the last saved copy.
        HardwareState stored(nullptr, &settings, &comm);
        // A new model has only the file to read, so it shows the values saved before the disk
        // filled up, while the first model answers from memory.
        EXPECT_DOUBLE_EQ(stored.get_value("tool_offset").toDouble(), -10.0);
        EXPECT_EQ(stored.get_value("current_tool"), QVariant(2));
    }
    QStringList keys;
    for (const auto &args : changed)
        keys << args.at(0).toString();
    // Each change is announced once and in order although its write failed, so listeners follow
    // the live value and not the stored copy. The board's tool_select arrives under the key
    // next_tool.
    EXPECT_EQ(keys, (QStringList{"tool_offset", "next_tool", "current_tool", "spindle_offset", "tool_diameter"}));
    // The next report of the same value writes the copy the disk refused.
    emit bus.tool_offset(-50.0);
    deliver();
    HardwareState stored(nullptr, &settings, &comm);
    EXPECT_DOUBLE_EQ(stored.get_value("tool_offset").toDouble(), -50.0);
}

// Until the board reports its rotary switch, the program's own setting says whether A
// counts; what the program sends it, and then the board's report, take over.
TEST_F(StateTest, RotarySwitchIsTheStoredOneUntilTheBoardSays)
{
    EXPECT_FALSE(state->rotary_enabled);
    EXPECT_FALSE(bus.rotaryEnabled.load());
    // A board that has not reported its switch: X, Y and Z homed is a homed machine.
    bus.receiveData(QByteArray("\x01\x08\xBC\x01\x01\x01\x00\xFF", 8));
    EXPECT_TRUE(bus.is_machine_homed());
    settings.set_parameter(MachSettings::rotary_enable, true);
    {
        // The stored setting is taken over when a bus is attached, so a second model and bus are
        // needed to see the new value. Attaching also passes it on to the bus.
        HardwareEvents other;
        HardwareState fresh(nullptr, &settings, &comm);
        fresh.set_event_module(&other);
        EXPECT_TRUE(fresh.rotary_enabled);
        EXPECT_TRUE(other.rotaryEnabled.load());
    }
    // The gate accepts a setting from the operator only when the board is IDLE and nothing holds
    // the machine.
    gate->noteMachState(MachState::IDLE);
    ASSERT_TRUE(gate->modifySetting(Settings::kRotarySwitchSetting, Settings::kRotarySwitchAxis, qint32(1)));
    // There is no deliver() before this check: the model and the bus take the switch as soon as it
    // is sent, without waiting for the board to confirm it.
    EXPECT_TRUE(state->rotary_enabled);
    EXPECT_TRUE(bus.rotaryEnabled.load());
    EXPECT_FALSE(bus.is_machine_homed()) << "A is switched on and not homed";
    emit bus.settings_rotary_enabled(false);
    deliver();
    EXPECT_FALSE(state->rotary_enabled);
}

TEST_F(StateTest, FreshPositionSysctrlAndMotionQueries)
{
    // Asking has a side effect: while the position is stale, the call also requests a new one. The
    // two stale calls in this part account for the log size of 2 below; the fresh call in between
    // sends nothing.
    EXPECT_FALSE(state->is_mach_pos_fresh());
    EXPECT_EQ(log, QStringList{"216"});
    emit bus.mach_pos({1.5, -2.0, 3.25, 90.0});
    deliver();
    EXPECT_TRUE(state->is_mach_pos_fresh());
    EXPECT_EQ(state->mach_pos, (AxisVector{1.5, -2.0, 3.25, 90.0}));
    state->clear_mach_pos_fresh();
    EXPECT_FALSE(state->is_mach_pos_fresh());
    EXPECT_EQ(log.size(), 2);

    log.clear();
    // Works the same way: a negative answer also requests the status, and a positive one sends
    // nothing.
    EXPECT_FALSE(state->is_sysctrl_mode());
    EXPECT_EQ(log, QStringList{"176"});
    report(MachState::SYSTEM_CTRL);
    log.clear();
    EXPECT_TRUE(state->is_sysctrl_mode());
    EXPECT_TRUE(log.isEmpty());

    EXPECT_TRUE(state->steppers_stopped());
    // Takes effect at once, unlike the bus signals below, which need deliver() first.
    state->set_steppers_running();
    EXPECT_TRUE(state->steppers_running());
    emit bus.steppers_stopped();
    deliver();
    EXPECT_TRUE(state->steppers_stopped());
    emit bus.steppers_started();
    deliver();
    EXPECT_TRUE(state->steppers_running());
}

// Reading a key that was never written gives a value of that key's kind, so callers need no check
// of their own.
TEST_F(StateTest, FreshStoreGivesEachKeysDefaultAndNothingForOtherKeys)
{
    const QVariantList zeros{0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(state->get_value("current_tool"), QVariant(0));
    EXPECT_EQ(state->get_value("next_tool"), QVariant(0));
    EXPECT_EQ(state->get_value("tool_offset"), QVariant(0.0));
    EXPECT_EQ(state->get_value("tool_diameter"), QVariant(0.0));
    EXPECT_EQ(state->get_value("spindle_offset"), QVariant(0.0));
    EXPECT_EQ(state->get_value("wcs_offsets").toList(), zeros);
    EXPECT_EQ(state->get_value("spindle_mode"), QVariant(255));
    EXPECT_EQ(state->get_value("probe_speed"), QVariant(0.0));
    EXPECT_EQ(state->get_value("max_travel").toList(), zeros);
    EXPECT_EQ(state->get_value("last_wcs"), QVariant(QStringLiteral("G54")));
    // Names the store does not know give an invalid QVariant. spindle_current is a field of the
    // model, yet not a stored key.
    EXPECT_FALSE(state->get_value("spindle_state").isValid());
    EXPECT_FALSE(state->get_value("spindle_current").isValid());
}

TEST_F(StateTest, ReportsAreStoredAndReadBackTypedByAnotherRun)
{
    emit bus.tool_select(7);
    emit bus.tool_offset(-12.345);
    emit bus.tool_diameter(6.35);
    emit bus.spindle_offset(101.5);
    emit bus.settings_probe_speed(250.0);
    emit bus.wcs_offset({10.0, 20.5, -3.0, 0.0});
    emit bus.settings_spindle_mode(4);
    emit bus.settings_max_travel({400.0, 300.0, -90.0, 720.0});
    emit bus.wcs_current(QString());
    deliver();
    EXPECT_EQ(state->get_value("last_wcs"), QVariant(QStringLiteral("G54")));
    emit bus.wcs_current(QStringLiteral("G59.1"));
    deliver();
    state->set_value("current_tool", 3);
    // The first model must be gone before the second is built, so that what is read back comes
    // from the file.
    state.reset(); // written to disk

    HardwareState again(nullptr, &settings, &comm);
    EXPECT_EQ(again.get_value("current_tool"), QVariant(3));
    EXPECT_EQ(again.get_value("next_tool"), QVariant(7));
    EXPECT_DOUBLE_EQ(again.get_value("tool_offset").toDouble(), -12.345);
    // The comparison above converts to double and would also accept a number read back as text, so
    // the type is checked separately.
    EXPECT_EQ(again.get_value("tool_offset").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(again.get_value("tool_diameter").toDouble(), 6.35);
    EXPECT_DOUBLE_EQ(again.get_value("spindle_offset").toDouble(), 101.5);
    EXPECT_DOUBLE_EQ(again.get_value("probe_speed").toDouble(), 250.0);
    EXPECT_EQ(again.get_value("wcs_offsets").toList(), (QVariantList{10.0, 20.5, -3.0, 0.0}));
    EXPECT_EQ(again.get_value("spindle_mode"), QVariant(4));
    EXPECT_EQ(again.get_value("max_travel").toList(), (QVariantList{400.0, 300.0, -90.0, 720.0}));
    EXPECT_EQ(again.get_value("last_wcs"), QVariant(QStringLiteral("G59.1")));
}

// The board repeats its offsets and settings (at every start of a job the program reads
// them back): a value the store already holds costs no write, not even in another run.
TEST_F(StateTest, RepeatedReportsOfStoredValuesWriteNothing)
{
    // Hides the fixture's report(MachState) inside this test and repeats one fixed set of offsets
    // and settings.
    const auto report = [this] {
        emit bus.tool_offset(-12.345);
        emit bus.wcs_offset({10.0, 20.5, -3.0, 0.0});
        emit bus.settings_max_travel({400.0, 300.0, -90.0, 720.0});
        emit bus.settings_spindle_mode(4);
        emit bus.wcs_current(QStringLiteral("G59.1"));
        deliver();
    };
    report();
    const QString path = QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-StateTracker")).fileName();
    // Uses the file's inode number as a sign of writing: a save puts a new file in place of the
    // old one, so an unchanged number means nothing was saved. A missing file gives -1, which the
    // ASSERT_GT below turns into a failure.
    const auto written = [&path] {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : qint64(-1);
    };
    const qint64 first = written();
    ASSERT_GT(first, 0);
    report();
    EXPECT_EQ(written(), first);
    state.reset();
    // A model that has just loaded the file must also recognise an equal value as already stored,
    // not only the model that wrote it.
    HardwareState again(nullptr, &settings, &comm);
    again.set_event_module(&bus);
    emit bus.wcs_offset({10.0, 20.5, -3.0, 0.0});
    deliver();
    EXPECT_EQ(written(), first);
    // A change is written.
    emit bus.wcs_offset({10.0, 20.5, -3.5, 0.0});
    deliver();
    EXPECT_NE(written(), first);
    HardwareState third(nullptr, &settings, &comm);
    EXPECT_EQ(third.get_value("wcs_offsets").toList(), (QVariantList{10.0, 20.5, -3.5, 0.0}));
}

// A null that was stored on purpose stays null, whereas a value of the wrong kind is replaced by
// the key's default. One bad entry spoils a whole list: {1, "x", 3, 4} reads back as four zeros,
// not as 1, 0, 3, 4.
TEST_F(StateTest, StoredNullGivesNothingAndUnreadableValueGivesTheDefault)
{
    state->set_value("tool_offset", QVariant());
    state->set_value("current_tool", QStringLiteral("T3"));
    state->set_value("wcs_offsets", QVariantList{1.0, QStringLiteral("x"), 3.0, 4.0});
    state.reset();
    HardwareState again(nullptr, &settings, &comm);
    EXPECT_FALSE(again.get_value("tool_offset").isValid());
    EXPECT_EQ(again.get_value("current_tool"), QVariant(0));
    EXPECT_EQ(again.get_value("wcs_offsets").toList(), (QVariantList{0.0, 0.0, 0.0, 0.0}));
}
