// The one door to the board: the policy over every class, board state, holder and actor,
// and the gate that applies it to the command set.
#include "core/state/MachineGate.h"

#include "StateTestSupport.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/SettingModes.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr CommandClass kNeverRefused[] = {CommandClass::Stop, CommandClass::SpindleStop, CommandClass::OutputsOff};

bool neverRefused(CommandClass c)
{
    return std::find(std::begin(kNeverRefused), std::end(kNeverRefused), c) != std::end(kNeverRefused);
}

bool faultState(MachState s)
{
    return s == MachState::ESTOP || s == MachState::MOTOR_ERROR || s == MachState::SPINDLE_ERROR ||
           s == MachState::TIMEOUT;
}

// Leaving system control, by anyone: the procedure that holds the machine leaves its own
// mode; a program's (or macro's) own tool change is left so the program goes on; otherwise
// only a mode nobody holds, or a board at rest. Never while the board runs a program: it
// would leave the program.
bool modeExitAllowed(MachState s, Holder h, Actor a)
{
    const bool mode = s == MachState::ENTER_SYSTEM_CTRL || s == MachState::SYSTEM_CTRL || s == MachState::RESTORE;
    if (h == Holder::None)
        return s == MachState::IDLE || mode;
    if (a == Actor::Holder)
        return true;
    if (h == Holder::Job || h == Holder::Macro)
        return mode || s == MachState::TOOLCHANGE_START || s == MachState::IDLE;
    return false;
}

// What the operator may do, by board state, when nothing holds the machine.
std::set<CommandClass> operatorFreeMachine(MachState s)
{
    using C = CommandClass;
    if (s == MachState::OFFLINE || s == MachState::NONE)
        return {};
    if (s == MachState::IDLE)
        return {C::Motion, C::Jog, C::Spindle, C::Outputs, C::Coordinates, C::Settings, C::SystemMode,
                C::StreamStart, C::Overrides, C::Reset, C::Firmware};
    if (s == MachState::SYSTEM_CTRL)
        return {C::Jog, C::Overrides, C::Reset};
    return {C::Overrides, C::Reset};
}

// What the operator may do while something holds the machine.
std::set<CommandClass> operatorUnderHolder(Holder h, MachState s)
{
    using C = CommandClass;
    if (s == MachState::OFFLINE)
        return {};
    std::set<C> out{C::Overrides};
    const bool positions = h == Holder::Probing || h == Holder::ToolSet || h == Holder::AtcSetup;
    if (positions && (s == MachState::IDLE || s == MachState::SYSTEM_CTRL))
        out.insert(C::Jog);
    return out;
}

// Every class x every board state x every holder x every actor, against the rules an
// operator is promised, stated apart from the policy's own code.
TEST(GatePolicy, EveryClassStateHolderAndActor)
{
    int refusedWithoutText = 0;
    for (int c = 0; c < kCommandClassCount; ++c) {
        const auto cls = CommandClass(c);
        for (int s = 0; s < kMachStateCount; ++s) {
            const auto state = MachState(s);
            for (int h = 0; h < kHolderCount; ++h) {
                const auto holder = Holder(h);
                const bool noLink = holder == Holder::LinkLost || state == MachState::OFFLINE;
                const bool held = holder != Holder::None && holder != Holder::LinkLost;
                for (Actor actor : {Actor::Operator, Actor::Holder, Actor::System}) {
                    const GateVerdict v = gatePolicy(cls, state, holder, actor);
                    bool expected = false;
                    if (neverRefused(cls))
                        expected = true;
                    else if (noLink)
                        expected = false;
                    else if (cls == CommandClass::ModeExit)
                        expected = modeExitAllowed(state, held ? holder : Holder::None, actor);
                    // Coolant, air, extraction, vacuum: the operator's in any state, whatever runs.
                    else if (cls == CommandClass::Outputs && actor == Actor::Operator)
                        expected = state != MachState::NONE;
                    else if (actor == Actor::Operator)
                        expected = held ? operatorUnderHolder(holder, state).count(cls) > 0
                                        : operatorFreeMachine(state).count(cls) > 0;
                    else if (actor == Actor::Holder)
                        expected = held && !(faultState(state) &&
                                             (cls == CommandClass::Motion || cls == CommandClass::Jog ||
                                              cls == CommandClass::Spindle || cls == CommandClass::Outputs ||
                                              cls == CommandClass::SystemMode || cls == CommandClass::StreamStart));
                    else
                        expected = !held && (cls == CommandClass::Settings || cls == CommandClass::Coordinates) &&
                                   (state == MachState::IDLE || state == MachState::NONE);
                    ASSERT_EQ(v.allowed, expected)
                        << commandClassName(cls).toStdString() << " in " << machStateName(state).toStdString()
                        << " under " << holderName(holder).toStdString() << " by actor " << int(actor);
                    if (!v.allowed && v.why.isEmpty())
                        ++refusedWithoutText;
                }
            }
        }
    }
    EXPECT_EQ(refusedWithoutText, 0) << "every refusal tells the operator why";
}

// The paths seen changing a running job, as the policy answers them.
TEST(GatePolicy, WhatChangedARunningJobIsRefused)
{
    struct Row {
        const char *path;
        CommandClass cls;
        MachState state;
    };
    const Row rows[] = {
        {"units button in HOLD", CommandClass::Coordinates, MachState::HOLD},
        {"units button in CYCLE", CommandClass::Coordinates, MachState::CYCLE},
        {"tool RESET (tool offset) in CYCLE", CommandClass::Coordinates, MachState::CYCLE},
        {"motor drivers page in HOLD", CommandClass::Settings, MachState::HOLD},
        {"MDI while the board reports IDLE mid-job", CommandClass::Motion, MachState::IDLE},
        {"ZERO ALL while the board reports IDLE mid-job", CommandClass::Coordinates, MachState::IDLE},
        {"spindle on while STARVED", CommandClass::Spindle, MachState::STARVED},
        {"a procedure's mode while the board reports IDLE mid-job", CommandClass::SystemMode, MachState::IDLE},
        {"mode exit after a refused probing start in CYCLE", CommandClass::ModeExit, MachState::CYCLE},
        {"mode exit after a refused probing start in HOLD", CommandClass::ModeExit, MachState::HOLD},
    };
    for (const Row &r : rows) {
        const GateVerdict v = gatePolicy(r.cls, r.state, Holder::Job, Actor::Operator);
        EXPECT_FALSE(v.allowed) << r.path;
        EXPECT_TRUE(v.why.startsWith(QLatin1String("A program is running."))) << r.path << ": " << v.why.toStdString();
    }
    // PAUSE, ABORT and spindle off reach the board in every state a job can meet.
    for (int s = 0; s < kMachStateCount; ++s)
        for (CommandClass c : kNeverRefused)
            EXPECT_TRUE(gatePolicy(c, MachState(s), Holder::Job, Actor::Operator).allowed);
}

TEST(GatePolicy, MdiLinesAreClassedByWhatTheyDo)
{
    const std::pair<const char *, CommandClass> rows[] = {
        {">M5", CommandClass::SpindleStop},
        {"m5 (stop)", CommandClass::SpindleStop},
        {">M9", CommandClass::OutputsOff},
        {">G20", CommandClass::Coordinates},
        {">G21", CommandClass::Coordinates},
        {">G55", CommandClass::Coordinates},
        {">G90", CommandClass::Coordinates},
        {">G91 G21", CommandClass::Coordinates},
        {">G0 X10", CommandClass::Motion},
        {">G53G0Z0", CommandClass::Motion},
        {">M3 S10000", CommandClass::Motion},
        {">G10 L20 P1 X0", CommandClass::Motion},
        {">M5 G0 X1", CommandClass::Motion},
        {">", CommandClass::Motion},
        {"", CommandClass::Motion},
    };
    for (const auto &[line, cls] : rows)
        EXPECT_EQ(mdiClass(QString::fromLatin1(line)), cls) << line;
}

// ---- the gate on a command set ---------------------------------------------------------

class GateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = std::make_unique<HardwareState>(nullptr, &settings, &comm);
        gate = std::make_unique<MachineGate>(&comm, state.get());
        gate->noteMachState(MachState::IDLE);
    }
    void idle()
    {
        gate->noteMachState(MachState::IDLE);
        QCoreApplication::processEvents();
    }

    CommandSet comm;
    FrameLog log{comm};
    Settings settings;
    std::unique_ptr<HardwareState> state;
    std::unique_ptr<MachineGate> gate;
};

TEST_F(GateTest, TheOperatorIsRefusedWhileAProcedureHoldsAndTheProcedurePasses)
{
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    auto homing = gate->hold(Holder::Homing);
    ASSERT_TRUE(homing);
    EXPECT_TRUE(homing->holding());
    EXPECT_FALSE(gate->jogDistance(10, 0, 0, 0));
    EXPECT_FALSE(gate->sendMdi(QStringLiteral(">G0 X1")));
    ASSERT_EQ(refused.count(), 2);
    EXPECT_EQ(refused.at(0).at(0).toString(), QStringLiteral("Homing is running.\nJogging is not allowed until it ends."));
    // A second procedure cannot take the machine meanwhile.
    EXPECT_FALSE(gate->hold(Holder::Probing));
    EXPECT_TRUE(homing->sysModeHoming());
    EXPECT_TRUE(homing->requestHoming(0));
    // Stops always pass.
    EXPECT_TRUE(gate->requestFeedHold());
    EXPECT_TRUE(gate->spindleOff());
    const QStringList sent = log.take();
    ASSERT_EQ(sent.size(), 4) << sent.join(' ').toStdString();
    EXPECT_EQ(sent[0], QStringLiteral("10")) << "the procedure's mode";
    EXPECT_EQ(sent[2], QStringLiteral("4")) << "feed hold";
    EXPECT_EQ(sent[3], QStringLiteral("115")) << "spindle off";
    homing.reset();
    EXPECT_FALSE(gate->held());
    EXPECT_TRUE(gate->jogDistance(10, 0, 0, 0));
}

TEST_F(GateTest, AHoldReleasedOrWaitingUnderAnotherCommandsNothingButStops)
{
    state->job_streaming = true;
    auto change = gate->holdUnder(Holder::ToolChange, Holder::Job);
    ASSERT_TRUE(change) << "a tool change inside the program takes the machine from it";
    EXPECT_EQ(gate->holder(), Holder::ToolChange);
    EXPECT_TRUE(change->sysModeToolChange());
    change.reset();
    // With no program under it, a tool change "inside the program" is an ordinary start,
    // and the machine must be free for it.
    state->job_streaming = false;
    gate->noteMachState(MachState::HOLD);
    EXPECT_FALSE(gate->holdUnder(Holder::ToolChange, Holder::Job));
    gate->noteMachState(MachState::IDLE);
    auto probe = gate->hold(Holder::Probing);
    ASSERT_TRUE(probe);
    auto inner = gate->holdUnder(Holder::ToolSet, Holder::Probing);
    ASSERT_TRUE(inner);
    log.take();
    EXPECT_FALSE(probe->jogMpos(1, 2, 3, 0, 100)) << "the probing waits under the measurement";
    EXPECT_TRUE(probe->requestAbort());
    EXPECT_TRUE(inner->jogMpos(1, 2, 3, 0, 100));
}

// The bus's abort (ABORT, an e-stop, a drive fault, a lost link) ends every hold where it is
// heard, before the runs' own resets: a step a run takes meanwhile (its mode request on a
// timer, say) reaches nothing, and tells the operator nothing either.
TEST_F(GateTest, AnAbortEndsEveryHoldAtOnceAndARunsLateStepSendsNothing)
{
    HardwareEvents bus;
    gate->followBus(&bus);
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    auto measure = gate->hold(Holder::ToolSet);
    ASSERT_TRUE(measure);
    auto inner = gate->holdUnder(Holder::Probing, Holder::ToolSet);
    ASSERT_TRUE(inner);
    log.take();
    emit bus.abort();
    EXPECT_FALSE(gate->held());
    EXPECT_EQ(gate->holder(), Holder::None);
    // The board took the abort and stands IDLE; the run has not yet heard of it.
    idle();
    EXPECT_FALSE(measure->sysModeToolset());
    EXPECT_FALSE(inner->jogMpos(1, 2, 3, 0, 100));
    // Its way out still passes: the stops, and the exit of a mode it may have entered.
    EXPECT_TRUE(measure->spindleOff());
    EXPECT_TRUE(measure->sysModeExit());
    EXPECT_EQ(log.take(), (QStringList{QStringLiteral("115"), QStringLiteral("11")}));
    EXPECT_EQ(refused.count(), 0);
    // The runs let go later; the operator has the machine meanwhile.
    EXPECT_TRUE(gate->jogDistance(10, 0, 0, 0));
    inner.reset();
    measure.reset();
    EXPECT_TRUE(gate->jogDistance(10, 0, 0, 0));
}

// With the link lost a run's steps and the mode exit that follows a run's failure go
// nowhere, and the operator, told of the lost link, is not also told they were refused. A
// press of the operator's own is still told why.
TEST_F(GateTest, WithTheLinkLostARunsStepsAreNotToldAsRefusals)
{
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    auto homing = gate->hold(Holder::Homing);
    ASSERT_TRUE(homing);
    log.take();
    gate->noteMachState(MachState::OFFLINE);
    EXPECT_FALSE(homing->requestHoming(0));
    EXPECT_FALSE(homing->sysModeExit());
    homing.reset();
    EXPECT_FALSE(gate->sysModeExit());
    EXPECT_EQ(refused.count(), 0);
    EXPECT_FALSE(gate->jogDistance(10, 0, 0, 0));
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(log.take(), QStringList());
}

TEST_F(GateTest, ProceduresNeedAFreeMachineToStart)
{
    gate->noteMachState(MachState::CYCLE);
    EXPECT_FALSE(gate->hold(Holder::Homing));
    gate->noteMachState(MachState::ESTOP);
    EXPECT_FALSE(gate->hold(Holder::Probing));
    gate->noteMachState(MachState::IDLE);
    EXPECT_TRUE(gate->hold(Holder::Probing));
}

TEST_F(GateTest, AJobStreamingWhileTheBoardReportsIdleStillHoldsTheMachine)
{
    state->job_streaming = true;
    EXPECT_TRUE(gate->held());
    EXPECT_FALSE(gate->free());
    EXPECT_FALSE(gate->sendMdi(QStringLiteral(">G0 X10")));
    EXPECT_FALSE(gate->manualZero(0));
    EXPECT_FALSE(gate->sendMdi(QStringLiteral(">G20")));
    EXPECT_TRUE(gate->increaseFeedOverride());
    EXPECT_TRUE(gate->requestFeedHold());
    EXPECT_EQ(log.tags().size(), 2);
}

TEST_F(GateTest, SettingsChangedWhileBusyAreHeldBackUntilTheMachineIsFree)
{
    QSignalSpy heldBack(gate.get(), &MachineGate::settingsHeldBack);
    state->job_streaming = true;
    gate->noteMachState(MachState::CYCLE);
    EXPECT_FALSE(gate->modifySetting(2, 0, SettingValue(qint32(16))));
    EXPECT_FALSE(gate->modifySetting(2, 0, SettingValue(qint32(32))));
    EXPECT_FALSE(gate->modifySetting(2, 1, SettingValue(qint32(8))));
    EXPECT_FALSE(gate->saveSettings());
    EXPECT_EQ(heldBack.count(), 4) << "each edit is told it waits";
    EXPECT_EQ(gate->pendingSettings(), 3);
    EXPECT_TRUE(log.tags().isEmpty());
    // IDLE between two lines of the job is not free.
    idle();
    EXPECT_TRUE(log.tags().isEmpty());
    state->job_streaming = false;
    idle();
    EXPECT_EQ(gate->pendingSettings(), 0);
    EXPECT_EQ(log.take(), (QStringList{"130", "130", "131"})) << "the last value of each setting, then the save";
}

TEST_F(GateTest, AHeldBackSettingNeverFollowsANewerValue)
{
    // Held back under a job; the link goes, the operator sets it again with no board (the
    // store keeps it for the sync at connection); back and free, the old one stays away.
    state->job_streaming = true;
    gate->noteMachState(MachState::CYCLE);
    EXPECT_FALSE(gate->modifySetting(25, 0, SettingValue(qint32(40))));
    EXPECT_FALSE(gate->modifySetting(26, 0, SettingValue(qint32(90))));
    state->job_streaming = false;
    gate->noteMachState(MachState::OFFLINE);
    EXPECT_FALSE(gate->modifySetting(25, 0, SettingValue(qint32(60))));
    EXPECT_EQ(gate->pendingSettings(), 1);
    idle();
    EXPECT_EQ(log.take(), QStringList{"130"}) << "only the setting nothing newer replaced";
    EXPECT_EQ(gate->pendingSettings(), 0);

    // A value that goes out at once drops an older held-back one as well.
    gate->noteMachState(MachState::HOLD);
    EXPECT_FALSE(gate->modifySetting(25, 0, SettingValue(qint32(70))));
    gate->noteMachState(MachState::IDLE);
    EXPECT_TRUE(gate->modifySetting(25, 0, SettingValue(qint32(80))));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take(), QStringList{"130"});
}

TEST_F(GateTest, TheProgramMayLeaveOnlyAMachineAtRest)
{
    struct Case {
        MachState state;
        bool job;
        bool procedure;
        bool mayLeave;
    };
    const Case cases[] = {
        {MachState::IDLE, false, false, true},     {MachState::NONE, false, false, true},
        {MachState::OFFLINE, true, false, true},   {MachState::IDLE, true, false, false},
        {MachState::CYCLE, false, false, false},   {MachState::HOLD, false, false, false},
        {MachState::STARVED, true, false, false},  {MachState::IDLE, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 job %2 procedure %3").arg(machStateName(c.state)).arg(c.job).arg(c.procedure).toStdString());
        gate->noteMachState(MachState::IDLE);
        std::unique_ptr<MachineHold> hold;
        if (c.procedure)
            hold = gate->hold(Holder::Probing);
        state->job_streaming = c.job;
        gate->noteMachState(c.state);
        QSignalSpy refused(gate.get(), &MachineGate::refused);
        EXPECT_EQ(gate->mayLeave(QStringLiteral("Quitting")), c.mayLeave);
        EXPECT_EQ(refused.count(), c.mayLeave ? 0 : 1);
        EXPECT_TRUE(log.tags().isEmpty()) << "asking sends nothing";
        state->job_streaming = false;
    }
}

// Every abort the program sends stops the spindle too, by any door and in any state: a board
// whose abort leaves its spindle turning is never left cutting air (or a pocket). The speed
// it still turns at is no speed to come back to, until the operator or a program sets the
// spindle again.
TEST_F(GateTest, AnAbortAlsoStopsTheSpindleAndItsSpeedIsNoneToComeBackTo)
{
    struct Case {
        const char *name;
        MachState state;
        bool byHold;
    };
    const Case cases[] = {
        {"operator, idle", MachState::IDLE, false},
        {"operator, e-stop", MachState::ESTOP, false},
        {"operator, drive fault", MachState::MOTOR_ERROR, false},
        {"procedure's own", MachState::SYSTEM_CTRL, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        idle();
        ASSERT_TRUE(gate->spindleForward());
        EXPECT_FALSE(gate->spindleStoppedByAbort());
        std::unique_ptr<MachineHold> hold = c.byHold ? gate->hold(Holder::ToolChange) : nullptr;
        gate->noteMachState(c.state);
        log.take();
        EXPECT_TRUE(hold ? hold->requestAbort() : gate->requestAbort());
        EXPECT_EQ(log.take(), QStringList({"3", "115"}));
        EXPECT_TRUE(gate->spindleStoppedByAbort());
        hold.reset();
    }
    // A procedure switching the spindle on is no choice of a speed; the operator's is.
    idle();
    auto change = gate->hold(Holder::AtcChange);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->spindleForward());
    EXPECT_TRUE(gate->spindleStoppedByAbort());
    change.reset();
    EXPECT_TRUE(gate->spindleForward());
    EXPECT_FALSE(gate->spindleStoppedByAbort());
}

// Once the quit has sent its stop, nothing else reaches the board, by any door, and nobody is
// told: only stops go.
TEST_F(GateTest, AfterTheQuitsStopOnlyStopsPass)
{
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    auto change = gate->hold(Holder::ToolChange);
    ASSERT_TRUE(change);
    log.take();
    gate->closeForQuit();
    EXPECT_FALSE(change->sysModeToolChange());
    EXPECT_FALSE(change->jogMpos(1, 2, 3, 0, 0));
    EXPECT_FALSE(gate->spindleRelease());
    EXPECT_FALSE(gate->system().sendMdi(QStringLiteral(">G54")));
    change.reset();
    EXPECT_FALSE(gate->sysModeExit());
    EXPECT_FALSE(gate->jogDistance(1, 0, 0, 0));
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(gate->requestFeedHold());
    EXPECT_TRUE(gate->spindleOff());
    EXPECT_TRUE(gate->setOutput(1, false));
    EXPECT_EQ(log.take(), QStringList({"4", "115", "48"}));
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(gate->pendingSystem(), 0);
}

TEST_F(GateTest, WithNoBoardSettingsAreNotHeldBackAndNothingIsSaid)
{
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    gate->noteMachState(MachState::OFFLINE);
    EXPECT_FALSE(gate->modifySetting(2, 0, SettingValue(qint32(16))));
    EXPECT_EQ(gate->pendingSettings(), 0);
    EXPECT_EQ(refused.count(), 0);
}

TEST_F(GateTest, TheSystemSyncWaitsForNobodyHoldingTheMachine)
{
    QSignalSpy refused(gate.get(), &MachineGate::refused);
    QSignalSpy heldBack(gate.get(), &MachineGate::settingsHeldBack);
    gate->noteMachState(MachState::NONE);
    EXPECT_TRUE(gate->system().modifySetting(2, 0, SettingValue(qint32(16))));
    EXPECT_EQ(log.take(), QStringList{"130"});
    gate->noteMachState(MachState::HOLD);
    EXPECT_FALSE(gate->system().setToolOffset(1.0f));
    EXPECT_FALSE(gate->system().jogMpos(0, 0, 0, 0, 0));
    EXPECT_EQ(refused.count(), 1) << "only the move is refused; the offset waits";

    // Refused under a procedure's hold: the sync and the modal restore wait for its end, in
    // order, and are sent once the board is IDLE with nothing holding it.
    gate->noteMachState(MachState::IDLE);
    QCoreApplication::processEvents();
    log.take();
    auto measuring = gate->hold(Holder::ToolSet);
    ASSERT_TRUE(measuring);
    EXPECT_FALSE(gate->system().modifySetting(3, 1, SettingValue(qint32(8))));
    EXPECT_FALSE(gate->system().saveSettings());
    EXPECT_FALSE(gate->system().sendMdi(QStringLiteral(">G54")));
    EXPECT_FALSE(gate->system().setSpindleOffset(2.0f));
    EXPECT_EQ(gate->pendingSettings(), 2);
    EXPECT_EQ(gate->pendingSystem(), 2);
    EXPECT_EQ(refused.count(), 1);
    EXPECT_EQ(heldBack.count(), 0) << "the program's own upkeep is not the operator's to be told of";
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.take().isEmpty());
    measuring.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take(), (QStringList{"130", "131", "mdi:>G54", "119"})) << "the settings and their save, then the rest in order";
    EXPECT_EQ(gate->pendingSystem(), 0);

    // A lost link drops what waits: the next connection's sync sends the values again.
    gate->noteMachState(MachState::HOLD);
    EXPECT_FALSE(gate->system().sendMdi(QStringLiteral(">G54")));
    gate->noteMachState(MachState::NONE);
    EXPECT_EQ(gate->pendingSystem(), 0);
    idle();
    EXPECT_TRUE(log.take().isEmpty());
}

TEST_F(GateTest, OutputsOtherThanTheSpindlesPassWhateverRuns)
{
    state->job_streaming = true;
    gate->noteMachState(MachState::CYCLE);
    EXPECT_TRUE(gate->setOutput(2, true)) << "coolant during the job";
    EXPECT_TRUE(gate->setOutput(2, false));
    EXPECT_TRUE(gate->setOutput(0, true)) << "output 0 drives no spindle in this mode";
    state->set_value(QStringLiteral("spindle_mode"), int(SpindleModes::output));
    EXPECT_FALSE(gate->setOutput(0, true)) << "output 0 runs the spindle: the spindle's rule";
    state->job_streaming = false;
    gate->noteMachState(MachState::IDLE);
    EXPECT_TRUE(gate->setOutput(0, true));
    EXPECT_EQ(log.tags().size(), 4);
}

} // namespace
