/*
 * Drives an automatic tool change step by step against a fake board that models pockets and
 * spindle nut, and checks the commands, pages, outcome and booked tool it leaves. SetUp() puts
 * board, settings and tool library in a known state, build() makes the controller and start()
 * gives it an action. tick() then moves clock, state machine, tool setter and board, in that
 * order, until runUntil() or runToEnd() stops. Table tests call SetUp() again for their cases,
 * because the fixture's members are shared between them. A controller has to be built before it is
 * started.
 */
#include "AtcMagazine.h"
#include "FakeBoard.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcStateMachine.h"
#include "procedures/toolset/ToolsetController.h"

#include <QTimer>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

namespace {

using A = RapidChangeAtcAction;
using P = RapidChangeAtcParameters;

// The magazine's record with its own spindle speeds and no third strike.
QVariantMap atcRecord(int changer)
{
    // Without third_strike a load makes two plunges; the test for three puts the key back in for
    // itself.
    QVariantMap r = magazineRecord(changer);
    r["load_rpm"] = 1800.0;
    r["unload_rpm"] = 2100.0;
    r.remove("third_strike");
    return r;
}

class AtcTest : public ::testing::Test {
public:
    // The old controller goes before state, records and position are put back, so it cannot react
    // to those changes. Switches a test sets on the board, such as answersInputs or movesEnd, are
    // not put back here and hold for the rest of that test.
    void SetUp() override
    {
        // A case of a table starts where the last one's starter left it: the change gone
        // and its system mode left.
        atc.reset();
        board.machState(MachState::IDLE);
        board.homed();
        for (int n = 1; n <= 4; ++n)
            setRecord(n, atcRecord(n));
        board.settings()->set_parameter(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        board.ctl()->toolset_controller->setClock(&board.clock);
        // Tool 1: changer 1 slot 2; tool 2: changer 2 slot 3; tool 3 changed by hand.
        addTool(1, 1, 2);
        addTool(2, 2, 3);
        addTool(3, 0, 0);
        FakeMagazine mag;
        // Pockets are stored changer by changer, at X 80 + 20 * slot and Y 10 * changer, so
        // changer 2 slot 3 is at X 140, Y 20. pocket() depends on this order.
        for (int changer = 1; changer <= 4; ++changer)
            for (int slot = 1; slot <= 4; ++slot)
                mag.pockets.push_back({80.0 + 20 * slot, 10.0 * changer, true});
        mag.sensorInput = 3;
        // These heights decide the sensor tests. A plunge to -65 passes -60 and so engages. The
        // lower check at -44.5 lies between -42 and -46, where a nut is seen; the upper check lies
        // above -42, where a properly seated nut is not.
        mag.senseTop = -42.0;
        mag.senseBottom = -46.0;
        mag.engageDepth = -60.0;
        board.magazine = mag;
        board.pos = {50, 60, -20, 0};
        board.state()->mach_pos = board.pos;
        board.state()->set_value("current_tool", 0);
        board.takeFrames();
        board.takePages();
        toolNums.clear();
        outcomes.clear();
    }

    void setRecord(int changer, const QVariantMap &r) { board.settings()->set_parameter(atcRecordKey(changer), r); }
    void addTool(int number, int changer, int slot)
    {
        // Loads and saves within the one call, so tools added earlier stay in the stored library.
        // Changer and slot are not checked here, which lets tests store a changer 5 or a slot 0.
        ToolLibrary lib;
        ASSERT_TRUE(lib.load_library());
        ToolEntry e;
        e.tool_number = number;
        e.description = QStringLiteral("T%1").arg(number);
        e.atc_assignment = changer;
        e.atc_slot = slot;
        lib.add_tool(e);
        ASSERT_TRUE(lib.save_library());
    }
    // Changer and slot count from 1: changer 2 slot 3 is index 4 + 2 = 6. Both must stay within 1
    // to 4, as the index is not checked.
    FakePocket &pocket(int changer, int slot) { return board.magazine->pockets[size_t((changer - 1) * 4 + slot - 1)]; }
    // The booked tool, the nut on the spindle and the emptied pocket have to change together;
    // NutOnTheSpindleStopsALoadBeforeItPlunges shows what happens when books and nut disagree.
    void toolInSpindle(int tool, int changer, int slot)
    {
        board.state()->set_value("current_tool", tool);
        board.magazine->spindleNut = true;
        pocket(changer, slot).nut = false;
    }

    // The constructor already requests the mode and opens the page, before these signals are
    // connected. The controller is the context of the tool_num connection, which therefore ends
    // with it, so a later build does not record numbers twice. With giveReturn false the
    // preference stays unset, and start() must refuse.
    void build(bool returnToLocation = true, bool giveReturn = true)
    {
        atc = std::make_unique<RapidChangeAtcController>(board.ctl(), nullptr, &board.clock);
        QObject::connect(atc.get(), &RapidChangeAtcController::change_success, [this] { outcomes << "success"; });
        QObject::connect(atc.get(), &RapidChangeAtcController::change_fail,
                         [this](const QString &t) { outcomes << "fail: " + t; });
        QObject::connect(board.bus(), &HardwareEvents::tool_num, atc.get(), [this](int t) { toolNums << t; });
        if (giveReturn)
            atc->set_return_to_location(returnToLocation);
    }
    void start(A action, int tool)
    {
        board.state()->set_value("next_tool", tool);
        atc->start(action, tool);
    }

    AtcState state() const { return atc->state_machine->current(); }
    // Time moves before the step, and the board answers last, so the state machine sees a reply in
    // the next tick. The clock stands still between ticks, so deadlines are checked in steps of
    // 100 ms.
    void tick()
    {
        board.clock.advance(100);
        atc->state_machine->step();
        board.ctl()->toolset_controller->service();
        board.respond();
    }
    // Returns at once when the state is already s, so waiting for a second visit needs another
    // state in between. The limit of 1000 ticks is 100 s on the clock and keeps a stuck change
    // from looping for ever.
    bool runUntil(AtcState s, int limit = 1000)
    {
        for (int i = 0; i < limit && state() != s; ++i)
            tick();
        return state() == s;
    }
    bool runToEnd(int limit = 1000)
    {
        for (int i = 0; i < limit && !atc->state_machine->isFinished(); ++i)
            tick();
        return atc->state_machine->isFinished();
    }
    // The prefix is 8 characters and the closing bracket one more: "(check, safe_z)" has 15, so
    // mid(8, 6) gives safe_z.
    QStringList checks() const
    {
        QStringList out;
        for (const QString &p : board.pages())
            if (p.startsWith("(check, "))
                out << p.mid(8, p.size() - 9);
        return out;
    }
    QStringList actionsOnPage() const
    {
        QStringList out;
        for (const QString &p : board.pages())
            if (p.startsWith("(action, "))
                out << p;
        return out;
    }
    // Counts plunges as commands sent, apart from the magazine's own count. The ending -65 0 1500
    // is depth, fourth axis and feed; the check move to -44.5 has the same feed and must not be
    // counted.
    int plungeMoves() const
    {
        int n = 0;
        for (const QString &f : board.frames())
            if (f.startsWith("jogMpos") && f.contains(" -65 0 1500"))
                ++n;
        return n;
    }

    // Declared before atc and so destroyed after it, because the controller is given pointers to
    // the board's objects and clock.
    FakeBoard board;
    std::unique_ptr<RapidChangeAtcController> atc;
    QStringList outcomes;
    QList<int> toolNums;
};

TEST_F(AtcTest, BuildingEntersToolChangeModeAndOpensThePage)
{
    build();
    EXPECT_EQ(board.frames(), QStringList{"sysMode 4"});
    EXPECT_EQ(board.pages(), QStringList{"(check, starting)"});
    EXPECT_EQ(state(), AtcState::starting);
    EXPECT_FALSE(atc->state_machine->timer->isActive());
}

TEST_F(AtcTest, SwapBetweenTwoChangers)
{
    toolInSpindle(1, 1, 2);
    // A running spindle and two offsets other than zero make the return visible: the change has to
    // bring back 10000 and correct the height for the old offset 4 and the new offset -50.
    board.state()->set_value("tool_offset", 4.0);
    board.state()->set_value("spindle_offset", 30.0);
    board.setSpindle(10000);
    board.spindleDir = 1;
    board.spindleSet = 10000;
    build(true);
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(outcomes, QStringList{"success"});

    // The unload half ends in swap_check and goes back to starting for the load half. The load
    // half has a collet check before its plunges and a second engagement; the unload half has
    // neither, which makes 1 + 2 = 3 plunges.
    const QStringList expected{
        "starting", "safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "spindle_speed", "engage_atc",
        "engage_raise", "detect_zone1", "zone2_raise", "detect_zone2", "swap_check",
        "starting", "safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "collet_check_lower", "collet_check",
        "spindle_speed", "engage_atc", "engage_raise", "engage_set", "engage_raise_2", "detect_zone1", "zone2_raise",
        "detect_zone2",
        "toolset_spindle", "toolset", "offset", "return_raise", "return_position", "spindle_restore",
        "return_lower", "change_complete"};
    EXPECT_EQ(checks(), expected);
    EXPECT_EQ(actionsOnPage(), (QStringList{"(action, UNLOAD)", "(action, LOAD)"}));
    EXPECT_EQ(board.pages().at(1), "Ready");
    EXPECT_EQ(board.pages().last(), "dismiss");

    // The nut went into changer 1 slot 2 and came out of changer 2 slot 3.
    EXPECT_TRUE(pocket(1, 2).nut);
    EXPECT_FALSE(pocket(2, 3).nut);
    EXPECT_TRUE(board.magazine->spindleNut);
    EXPECT_EQ(board.magazine->plunges, 3);
    EXPECT_EQ(plungeMoves(), 3);

    const QStringList a = board.actions();
    // Unload half over changer 1 slot 2 in reverse, load half over changer 2 slot 3 forward.
    EXPECT_TRUE(a.contains("jogMpos 120 10 -65 0 1500"));
    EXPECT_EQ(a.count("jogMpos 140 20 -65 0 1500"), 2);
    EXPECT_LT(a.indexOf("spindleReverse"), a.indexOf("jogMpos 120 10 -65 0 1500"));
    EXPECT_LT(a.indexOf("spindleForward"), a.indexOf("jogMpos 140 20 -65 0 1500"));
    EXPECT_EQ(a.count("sysMode 4"), 2);
    // Measured -80 on the setter plus the spindle offset 30.
    EXPECT_TRUE(a.contains("setToolOffset -50"));
    EXPECT_EQ(board.state()->get_value("current_tool").toInt(), 2);
    // Empty once the unload's checks passed, then the new tool.
    EXPECT_EQ(toolNums, (QList<int>{0, 2}));
    EXPECT_FALSE(board.state()->spindle_tool_unknown());
    // Back over the work position (Z -20 less the old offset 4, plus the new -50, which
    // the board has not reported back), then the spindle as it ran, forward after a swap.
    EXPECT_TRUE(a.contains("jogMpos 50 60 0 0 0"));
    EXPECT_EQ(a.last(), "jogMpos 50 60 -74 0 0");
    // The last three commands put direction and speed back before the tool goes down, so the
    // spindle has its orders before the tool nears the work.
    EXPECT_EQ(a.at(a.size() - 3), "spindleForward");
    EXPECT_EQ(a.at(a.size() - 2), "spindleFrequency 10000");
    EXPECT_FALSE(a.contains("sysModeExit"));
    EXPECT_FALSE(atc->state_machine->timer->isActive());
}

TEST_F(AtcTest, LoadMakesTwoOrThreePlunges)
{
    for (bool third : {false, true}) {
        SetUp();
        if (third) {
            QVariantMap r = atcRecord(2);
            r["third_strike"] = true;
            setRecord(2, r);
        }
        build(false);
        start(A::LOAD, 2);
        ASSERT_TRUE(runToEnd()) << third;
        EXPECT_EQ(outcomes, QStringList{"success"});
        EXPECT_EQ(board.magazine->plunges, third ? 3 : 2);
        EXPECT_EQ(checks().contains("engage_third_strike"), third);
        // Not returning: the change ends at Z 0 over the tool setter.
        EXPECT_EQ(board.pos, (AxisVector{300, 20, 0, 0}));
        EXPECT_FALSE(checks().contains("return_position"));
        EXPECT_TRUE(checks().contains("spindle_restore"));
        board.takeFrames();
        board.takePages();
        outcomes.clear();
    }
}

TEST_F(AtcTest, UnloadPutsTheToolAwayAndReturnsToThePocket)
{
    toolInSpindle(1, 1, 2);
    build(false);
    start(A::UNLOAD, 0);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(outcomes, QStringList{"success"});
    EXPECT_EQ(actionsOnPage(), QStringList{"(action, UNLOAD)"});
    EXPECT_TRUE(pocket(1, 2).nut);
    EXPECT_FALSE(board.magazine->spindleNut);
    // Without a return the unload stops at Z 0 above the pocket it used, X 80 + 20 * 2 = 120, and
    // not over the tool setter as a load does.
    EXPECT_EQ(board.pos, (AxisVector{120, 10, 0, 0}));
    // Both heights saw no nut: the spindle is booked empty.
    EXPECT_EQ(board.state()->get_value("current_tool").toInt(), 0);
    EXPECT_FALSE(board.state()->spindle_tool_unknown());
    EXPECT_EQ(toolNums, QList<int>{0});
}

TEST_F(AtcTest, SensorFaults)
{
    struct Case {
        const char *name;
        std::function<void(AtcTest &)> arrange;
        A action;
        int tool;
        const char *text;
        const char *raise;
    };
    // A good load shows the nut at the lower height and not at the upper one. The empty pocket
    // fails the first half of that, and raising senseTop from -42 to -40 fails the second. With
    // engageDepth -70 the plunge to -65 stops 5 short, so the nut stays on the spindle.
    const Case cases[] = {
        {"load from an empty pocket", [](AtcTest &t) { t.pocket(2, 3).nut = false; }, A::LOAD, 2,
         "ATC Sensor (Load): Failed to load collet", "jogMpos 140 20 0 0 0"},
        {"unload plunge too shallow",
         [](AtcTest &t) {
             t.toolInSpindle(1, 1, 2);
             t.board.magazine->engageDepth = -70;
         },
         A::UNLOAD, 0, "ATC Sensor (Unload): Failed to unload collet", "jogMpos 120 10 0 0 0"},
        {"nut still seen at the upper height",
         [](AtcTest &t) { t.board.magazine->senseTop = -40; }, A::LOAD, 2,
         "ATC Sensor (Load): Failed to load collet", "jogMpos 140 20 0 0 0"},
    };
    for (const Case &c : cases) {
        SetUp();
        c.arrange(*this);
        build(false);
        start(c.action, c.tool);
        ASSERT_TRUE(runToEnd()) << c.name;
        EXPECT_EQ(state(), AtcState::fault_fail) << c.name;
        EXPECT_EQ(outcomes, QStringList{QString("fail: ") + c.text}) << c.name;
        EXPECT_TRUE(checks().contains("fault_raise")) << c.name;
        // A sensor fault first lifts straight up to Z 0 over the same pocket and then stops the
        // spindle.
        EXPECT_EQ(board.actions().mid(board.actions().size() - 2), (QStringList{c.raise, "spindleOff"})) << c.name;
        EXPECT_EQ(board.pages().last(), "dismiss") << c.name;
        outcomes.clear();
    }
}

TEST_F(AtcTest, NoInputReportFailsTheCheckAfterTwoSeconds)
{
    struct Case {
        A action;
        int tool;
        AtcState check;
        const char *text;
    };
    const Case cases[] = {
        // A load's first reading is the one before it plunges.
        {A::LOAD, 2, AtcState::collet_check,
         "ATC Sensor (Load): No sensor reading before loading.\nThe load stopped before plunging into the pocket."},
        {A::UNLOAD, 0, AtcState::detect_zone1, "ATC Sensor (Unload): Failed to unload collet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        if (c.action == A::UNLOAD)
            toolInSpindle(1, 1, 2);
        // A missing reading is kept apart from a wrong one: it ends in timeout_state, where a
        // wrong reading ends in fault_fail. For a load this stops the change in collet_check,
        // before its first plunge.
        board.answersInputs = false;
        build(false);
        start(c.action, c.tool);
        ASSERT_TRUE(runUntil(c.check));
        tick(); // the first check tick: the spindle stands, no report yet
        board.takeFrames();
        tick();
        // Both rows of the check ask.
        EXPECT_EQ(board.frames(), (QStringList{"requestInputs", "requestInputs"}));
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(state(), AtcState::timeout_state);
        EXPECT_EQ(outcomes, QStringList{QString("fail: ") + c.text});
        outcomes.clear();
    }
}

TEST_F(AtcTest, RefusalsAfterConstruction)
{
    struct Case {
        const char *name;
        std::function<void(AtcTest &)> arrange;
        A action;
        int tool;
        QString outcome;
    };
    auto current = [](int tool) { return [tool](AtcTest &t) { t.board.state()->set_value("current_tool", tool); }; };
    const Case cases[] = {
        {"not homed", [](AtcTest &t) { t.board.homed(false); }, A::LOAD, 2, "fail: Machine not homed."},
        {"no return preference", [](AtcTest &) {}, A::LOAD, 2,
         "fail: No return position preference specified"},
        {"unload an empty spindle", current(0), A::UNLOAD, 0, "success"},
        {"load the tool in the spindle", current(2), A::LOAD, 2, "success"},
        {"load tool 0 into an empty spindle", current(0), A::LOAD, 0, "success"},
        {"unload a tool without a pocket", current(3), A::UNLOAD, 0,
         "fail: Cannot unload tool.\nCurrent tool is not assigned to an ATC slot."},
        {"load a tool without a pocket", current(0), A::LOAD, 3,
         "fail: Cannot load tool.\nTarget tool is not assigned to an ATC slot."},
        {"swap out a tool without a pocket", current(3), A::LOAD, 2,
         "fail: Cannot load tool.\nCurrent tool is not assigned to an ATC slot."},
        {"swap in a tool without a pocket", current(1), A::LOAD, 3,
         "fail: Cannot load tool.\nTarget tool is not assigned to an ATC slot."},
        {"changer 5",
         [](AtcTest &t) { t.addTool(5, 5, 1); }, A::LOAD, 5,
         "fail: Cannot load tool.\nTarget tool is assigned to ATC 5; changers are numbered 1 to 4."},
        {"slot 7 of the tool in the spindle",
         [](AtcTest &t) {
             t.addTool(6, 1, 7);
             t.board.state()->set_value("current_tool", 6);
         },
         A::UNLOAD, 0, "fail: Cannot unload tool.\nCurrent tool is assigned to slot 7; slots are numbered 1 to 4."},
        {"slot 0", [](AtcTest &t) { t.addTool(6, 1, 0); }, A::LOAD, 6,
         "fail: Cannot load tool.\nTarget tool is assigned to slot 0; slots are numbered 1 to 4."},
        {"sensor input 8",
         [](AtcTest &t) {
             QVariantMap r = atcRecord(2);
             r["sensor_input"] = 8;
             t.setRecord(2, r);
         },
         A::LOAD, 2, "fail: Cannot load tool.\nATC 2 sensor input 8 is not an input 0 to 7."},
        {"sensor input -1 of the changer being unloaded",
         [](AtcTest &t) {
             // A swap is checked for both changers at the start: tool 1 has to go back to changer
             // 1, so that record matters although the tool to load sits in changer 2.
             QVariantMap r = atcRecord(1);
             r["sensor_input"] = -1;
             t.setRecord(1, r);
             t.board.state()->set_value("current_tool", 1);
         },
         A::LOAD, 2, "fail: Cannot load tool.\nATC 1 sensor input -1 is not an input 0 to 7."},
        {"record without feed_rate and engage_height",
         [](AtcTest &t) {
             QVariantMap r = atcRecord(2);
             r.remove("feed_rate");
             r.remove("engage_height");
             t.setRecord(2, r);
         },
         A::LOAD, 2, "fail: Cannot load tool.\nATC 2 parameters missing or invalid: engage_height, feed_rate."},
        {"coordinates with three pockets",
         [](AtcTest &t) {
             QVariantMap r = atcRecord(2);
             r["coordinates"] = QVariantList{QVariantList{1.0, 2.0}, QVariantList{1.0, 2.0}, QVariantList{1.0, 2.0}};
             t.setRecord(2, r);
         },
         A::LOAD, 2, "fail: Cannot load tool.\nATC 2 parameters missing or invalid: coordinates."},
        {"empty record", [](AtcTest &t) { t.setRecord(2, {}); }, A::LOAD, 2,
         "fail: Cannot load tool.\nATC 2 parameters are not set."},
    };
    for (const Case &c : cases) {
        SetUp();
        // Built before the case is arranged, so the refusal comes from start() and not from the
        // constructor. The outcome is compared without a tick: it must have come before start()
        // returned.
        build(true, QString(c.name) != "no return preference");
        c.arrange(*this);
        // Construction has entered `starting` already.
        EXPECT_EQ(board.frames(), QStringList{"sysMode 4"}) << c.name;
        board.takeFrames();
        board.takePages();
        start(c.action, c.tool);
        EXPECT_EQ(outcomes, QStringList{c.outcome}) << c.name;
        EXPECT_EQ(board.pages(), QStringList{"dismiss"}) << c.name;
        // An early end sends nothing, not even spindleOff, and this also holds for the cases that
        // succeed because there is nothing to do.
        EXPECT_TRUE(board.frames().isEmpty()) << c.name;
        EXPECT_FALSE(atc->state_machine->timer->isActive()) << c.name;
        // Over: an abort now reports nothing more.
        emit board.bus()->abort();
        EXPECT_EQ(outcomes.size(), 1) << c.name;
        outcomes.clear();
    }
}

TEST_F(AtcTest, RaisedSpindleSkipsSafeZ)
{
    // Z 0.03 is near enough to the top to count as raised, so the step is left out; without such a
    // tolerance a small position error would cost an extra move.
    board.pos = {50, 60, 0.03, 0};
    board.state()->mach_pos = board.pos;
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runUntil(AtcState::goto_tool_pos));
    EXPECT_EQ(checks().mid(0, 3), (QStringList{"starting", "spindle_safe", "goto_tool_pos"}));
}

TEST_F(AtcTest, ZeroSavedSpeedWaitsForAStoppedSpindle)
{
    board.spindleFollows = false;
    build(false);
    start(A::LOAD, 2);
    // Drive the spindle by hand: at speed for the load, stopped for the setter.
    board.spindleFollows = true;
    ASSERT_TRUE(runUntil(AtcState::spindle_restore));
    EXPECT_EQ(board.actions().last(), "spindleOff");
    // The spindle stood still when the change began, so the saved speed is 0. With following off,
    // the speed is what the test sets: 1 rpm still holds the step, 0 lets it go on. Without a
    // return, change_complete comes directly after.
    board.spindleFollows = false;
    board.setSpindle(1);
    tick();
    tick();
    EXPECT_EQ(state(), AtcState::spindle_restore);
    board.setSpindle(0);
    tick();
    EXPECT_EQ(state(), AtcState::change_complete);
}

TEST_F(AtcTest, ReturnHeightIsCappedAtTheTopOfTravel)
{
    board.pos = {50, 60, -2, 0};
    board.state()->mach_pos = board.pos;
    board.state()->set_value("spindle_offset", 90.0); // new offset 90 - 80 = 10: -2 + 10 is above 0
    build(true);
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(outcomes, QStringList{"success"});
    EXPECT_EQ(board.actions().last(), "jogMpos 50 60 0 0 0");
}

TEST_F(AtcTest, DeadlinePassesOnlyAfterItsSecondsAndWinsOverTheStep)
{
    board.movesEnd = false;
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runUntil(AtcState::safe_z));
    const qint64 entered = board.clock.now();
    // The clock stands exactly 5000 ms after entry when this loop ends, and the state still holds;
    // the next tick, at 5100, is over the limit.
    while (board.clock.now() - entered < 5000)
        tick();
    EXPECT_EQ(state(), AtcState::safe_z);
    // The move ends right at the deadline: the time-out still wins.
    board.setPos({50, 60, 0, 0});
    board.state()->handle_steppers_stopped();
    board.takeFrames();
    tick();
    EXPECT_EQ(state(), AtcState::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Timeout waiting for tool to raise"});
    // A time-out stops the spindle but sends no raise, unlike a sensor fault, which lifts first.
    EXPECT_EQ(board.actions(), QStringList{"spindleOff"});
    EXPECT_EQ(board.pages().last(), "dismiss");
}

TEST_F(AtcTest, StartingDeadlineCountsFromConstruction)
{
    board.entersSystemControl = false;
    build(false);
    // 3000 ms pass before start() and 20 ticks add 2000, which makes 5000, still within the limit.
    // The 21st tick goes over it, which shows that start() does not begin the count again.
    board.clock.advance(3000);
    start(A::LOAD, 2);
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(state(), AtcState::starting);
    tick();
    EXPECT_EQ(state(), AtcState::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Failed to intialize tool change"});
}

TEST_F(AtcTest, ToolsetFailure)
{
    board.setterTriggers = false;
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), AtcState::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Measure tool length with tool setter failed."});
    const QStringList pages = board.pages();
    EXPECT_TRUE(pages.contains("Failed to probe tool setter."));
    EXPECT_EQ(board.actions().last(), "spindleOff");
    // The new tool is on the spindle, unmeasured: what it is stays for the operator to say.
    EXPECT_EQ(board.state()->get_value("current_tool").toInt(), 0);
    EXPECT_TRUE(board.state()->spindle_tool_unknown());
    EXPECT_TRUE(toolNums.isEmpty());
}

// What an ending leaves booked: unknown wherever a nut may be on the spindle, empty where
// the change knows it is, and the books untouched by a change that never ran.
TEST_F(AtcTest, EndingsBookWhatTheSpindleMayHold)
{
    // Read current and unknown together: current_tool is 0 for an empty spindle and for an unknown
    // one, and the flag tells them apart. A refused load leaves the old tool booked, here 1,
    // because nothing moved.
    struct Case {
        const char *name;
        std::function<void(AtcTest &)> arrange;
        A action;
        int tool;
        std::optional<AtcState> abortAt; // none: let it run
        QString outcome;
        int current;
        bool unknown;
    };
    const auto holdsT1 = [](AtcTest &t) { t.toolInSpindle(1, 1, 2); };
    // One state can leave different bookings. In spindle_speed a lone load has already checked
    // that the spindle is empty, while a swap there still holds tool 1 before its unload, so it is
    // booked unknown.
    const Case cases[] = {
        {"load aborted before its plunge", [](AtcTest &) {}, A::LOAD, 2, AtcState::spindle_speed,
         "fail: User aborted", 0, false},
        {"load aborted after its first plunge", [](AtcTest &) {}, A::LOAD, 2, AtcState::engage_raise,
         "fail: User aborted", 0, true},
        {"swap aborted before it unloads", holdsT1, A::LOAD, 2, AtcState::spindle_speed, "fail: User aborted", 0,
         true},
        {"swap aborted between its halves", holdsT1, A::LOAD, 2, AtcState::goto_tool_pos, "fail: User aborted", 0,
         false},
        {"load refused", holdsT1, A::LOAD, 3, std::nullopt,
         "fail: Cannot load tool.\nTarget tool is not assigned to an ATC slot.", 1, false},
        {"load while the spindle's tool is unknown",
         [](AtcTest &t) {
             t.toolInSpindle(1, 1, 2);
             t.board.state()->set_spindle_tool_unknown();
         },
         A::LOAD, 2, std::nullopt, "fail: Cannot load tool.\n" + RapidChangeAtcController::unknownSpindleText(), 0,
         true},
        {"unload while the spindle's tool is unknown",
         [](AtcTest &t) {
             t.toolInSpindle(1, 1, 2);
             t.board.state()->set_spindle_tool_unknown();
         },
         A::UNLOAD, 0, std::nullopt, "fail: Cannot unload tool.\n" + RapidChangeAtcController::unknownSpindleText(),
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        build(false);
        start(c.action, c.tool);
        if (c.abortAt) {
            ASSERT_TRUE(runUntil(*c.abortAt));
            // Between the halves of a swap: the second pass over the pockets.
            if (QString::fromLatin1(c.name).contains("between")) {
                // runUntil() has stopped at the first half's goto_tool_pos. Going on to starting
                // leads into the load half, where the same state is met with the old tool already
                // put away.
                ASSERT_TRUE(runUntil(AtcState::starting));
                ASSERT_TRUE(runUntil(*c.abortAt));
            }
            emit board.bus()->abort();
            EXPECT_EQ(state(), AtcState::aborted);
        }
        // A refused start ended at once.
        EXPECT_EQ(outcomes, QStringList{c.outcome});
        EXPECT_EQ(board.state()->get_value("current_tool").toInt(), c.current);
        EXPECT_EQ(board.state()->spindle_tool_unknown(), c.unknown);
        outcomes.clear();
    }
}

// A load whose spindle, booked empty, has a nut on it stops before its first plunge.
TEST_F(AtcTest, NutOnTheSpindleStopsALoadBeforeItPlunges)
{
    // A nut the books do not know of, as current_tool is 0 here. The collet check finds it, and
    // the spindle counts as unknown afterwards.
    board.magazine->spindleNut = true;
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), AtcState::fault_fail);
    EXPECT_EQ(outcomes, QStringList{"fail: ATC Sensor (Load): A collet nut is on the spindle before loading.\n"
                                    "The load stopped before plunging into the pocket."});
    const QStringList a = board.actions();
    // Down to the lower check height at the plunges' feed, then straight up: never deeper.
    EXPECT_TRUE(a.contains("jogMpos 140 20 -44.5 0 1500"));
    EXPECT_EQ(plungeMoves(), 0);
    EXPECT_EQ(board.magazine->plunges, 0);
    EXPECT_FALSE(a.contains("spindleForward"));
    EXPECT_EQ(a.mid(a.size() - 2), (QStringList{"jogMpos 140 20 0 0 0", "spindleOff"}));
    EXPECT_TRUE(pocket(2, 3).nut);
    EXPECT_TRUE(board.state()->spindle_tool_unknown());
}

TEST_F(AtcTest, AbortMidChangeSendsNothingAndOnlyOnce)
{
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runUntil(AtcState::engage_atc));
    board.takeFrames();
    board.takePages();
    emit board.bus()->abort();
    EXPECT_EQ(state(), AtcState::aborted);
    EXPECT_EQ(outcomes, QStringList{"fail: User aborted"});
    // This abort sends no frame at all, where a time-out sends spindleOff. The later abort and
    // tick find the change already over and add no outcome.
    EXPECT_TRUE(board.frames().isEmpty());
    EXPECT_EQ(board.pages(), (QStringList{"(check, aborted)", "dismiss"}));
    emit board.bus()->abort();
    tick();
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(AtcTest, AbortFromTheFailureHandlerIsIgnored)
{
    board.movesEnd = false;
    build(false);
    // The abort arrives while change_fail is still being emitted, so it meets the state machine
    // inside its own ending. The state must stay timeout_state and not turn to aborted, and no
    // second failure may follow.
    QObject::connect(atc.get(), &RapidChangeAtcController::change_fail, [this] { emit board.bus()->abort(); });
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), AtcState::timeout_state);
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(AtcTest, AbortAfterSuccessProducesNoSecondSignal)
{
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runToEnd());
    emit board.bus()->abort();
    EXPECT_EQ(outcomes, QStringList{"success"});
}

TEST_F(AtcTest, RecordEmptiedDuringTheChangeFailsThroughTheTimeoutEnd)
{
    build(false);
    start(A::LOAD, 2);
    ASSERT_TRUE(runUntil(AtcState::goto_tool_pos));
    // The record is read again during the change, so emptying it stops the next move. The frames
    // are cleared after this, so the last check covers what is sent from here on.
    setRecord(2, {});
    board.takeFrames();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), AtcState::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: ATC 2 parameters are not set."});
    EXPECT_FALSE(board.actions().join(' ').contains("jogMpos"));
}

} // namespace
