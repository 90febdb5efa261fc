// The automatic tool change and the ATC set-up actions against qmx-board-sim with a
// RapidChange magazine: two changers of four pockets, the collet sensor on input 3.
#include "AtcRig.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"
#include "procedures/atc/RapidChangeAtcStateMachine.h"
#include "procedures/toolset/ToolsetController.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using A = RapidChangeAtcAction;

// Loading while another tool is in the spindle takes two passes, an unload into the old tool's
// pocket and a load from the new one, yet only one outcome is reported, at the end.
TEST(AtcOnBoardSim, SwapBetweenTwoChangers)
{
    AtcRig r;
    // Tool 1 (changer 1 slot 2) is in the spindle; tool 2 waits in changer 2 slot 3.
    ASSERT_TRUE(r.boot({{1, 2}}, {"--atc-spindle-nut"}));
    r.b.state()->set_value("current_tool", 1);
    // The old offset is needed after the change: the return height is corrected by the difference
    // between it and the newly measured one.
    r.b.state()->set_value("tool_offset", 4.0);
    r.b.mark();
    r.change(A::LOAD, 2, true);
    ASSERT_TRUE(r.b.waitUntil([&] { return r.out.ended(); }, 60000));
    EXPECT_EQ(r.out.texts, QStringList{"success"});

    // The first 12 tags are the unload, ending in swap_check, and the second "starting" opens the
    // load. Only the load checks the pocket for a nut before plunging (collet_check) and plunges a
    // second time (engage_set). Measuring and returning come once, after both passes.
    const QStringList expected{
        "starting", "safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "spindle_speed", "engage_atc",
        "engage_raise", "detect_zone1", "zone2_raise", "detect_zone2", "swap_check",
        "starting", "safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "collet_check_lower", "collet_check",
        "spindle_speed", "engage_atc", "engage_raise", "engage_set", "engage_raise_2", "detect_zone1", "zone2_raise",
        "detect_zone2",
        "toolset_spindle", "toolset", "offset", "return_raise", "return_position", "spindle_restore",
        "return_lower", "change_complete"};
    EXPECT_EQ(r.pageTags("check"), expected);
    EXPECT_EQ(r.pageTags("action"), (QStringList{"UNLOAD", "LOAD"}));

    const QJsonObject mag = r.magazine();
    // One plunge unloads and two load; the jog counts below split the three by pocket, changer 1
    // slot 2 at X 120 Y 10 and changer 2 slot 3 at X 140 Y 20.
    EXPECT_EQ(mag["plunges"].toInt(), 3);
    EXPECT_TRUE(r.pocketHoldsNut(1, 2));
    EXPECT_FALSE(r.pocketHoldsNut(2, 3));
    EXPECT_TRUE(mag["spindle_nut"].toBool());

    const QStringList cmds = r.b.commands({"requestMpos", "requestInputs", "requestWcsOffsets"});
    // Setter at -80 plus the spindle offset 30.
    EXPECT_TRUE(cmds.contains("setToolOffset -50"));
    EXPECT_EQ(cmds.count("jogMpos 120 10 -65 0 1500"), 1);
    EXPECT_EQ(cmds.count("jogMpos 140 20 -65 0 1500"), 2);
    // Back over the work position, lowered for the new tool: -20 - 4 + (-50).
    EXPECT_TRUE(cmds.contains("jogMpos 50 60 -74 0 0"));
    // The tool number drops to 0 once the unload is done and becomes 2 only with the load, so the
    // spindle counts as empty in between.
    EXPECT_EQ(r.toolNums, (QList<int>{0, 2}));
    EXPECT_EQ(r.b.state()->get_value("current_tool").toInt(), 2);
    EXPECT_EQ(r.b.pages().last(), "dismiss");
}

// Both faults must end the same way: a raise to Z 0 at the pocket's own X and Y, the spindle off,
// the mode left, and the sensor's message as the only outcome.
TEST(AtcOnBoardSim, SensorFaults)
{
    struct Case {
        const char *name;
        // Changer and slot of each pocket that starts without a nut, as boot() takes them.
        QList<std::pair<int, int>> empty;
        QStringList extra;
        int current;
        A action;
        int tool;
        const char *text;
        const char *raise;
    };
    // The load fails because changer 2 slot 3 has no nut to give. The unload fails because its
    // plunge ends at Z -65, 5 mm short of the -70 at which the pocket now grips, so the nut stays
    // on the spindle.
    const Case cases[] = {
        {"load from an empty pocket", {{2, 3}}, {}, 0, A::LOAD, 2, "ATC Sensor (Load): Failed to load collet",
         "jogMpos 140 20 0 0 0"},
        {"unload too shallow", {{1, 2}}, {"--atc-spindle-nut", "--atc-engage-z", "-70"}, 1, A::UNLOAD, 0,
         "ATC Sensor (Unload): Failed to unload collet", "jogMpos 120 10 0 0 0"},
    };
    // Each case boots its own rig, so no pocket, tool number or command carries over. A failed
    // ASSERT leaves the whole test, and the later cases then do not run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AtcRig r;
        ASSERT_TRUE(r.boot(c.empty, c.extra));
        r.b.state()->set_value("current_tool", c.current);
        r.b.mark();
        r.change(c.action, c.tool, false);
        ASSERT_TRUE(r.b.waitUntil([&] { return r.out.ended(); }, 60000));
        ASSERT_TRUE(r.b.received()); // the starter's exit follows the outcome
        EXPECT_EQ(r.out.texts, QStringList{c.text});
        const QStringList checks = r.pageTags("check");
        // Keeps the start index of mid() below from going negative when the change ended early.
        ASSERT_GE(checks.size(), 2);
        EXPECT_EQ(checks.mid(checks.size() - 2), (QStringList{"fault_raise", "fault_fail"}));
        const QStringList cmds = r.b.commands({"requestMpos", "requestInputs", "requestWcsOffsets"});
        // Up to Z 0 where the check failed, spindle off, then the starter leaves the mode.
        EXPECT_EQ(cmds.mid(cmds.size() - 3), (QStringList{c.raise, "spindleOff", "sysModeExit"}));
    }
}

// The set-up actions, as the wizard page runs them: a new controller per action.
class WizardRig : public AtcRig {
public:
    // The pocket coordinates and the offset have to be set between construction and start(), since
    // start() refuses an action without coordinates. The offset matters to the unload test only.
    void run(WizardAction action, double offset = 22)
    {
        auto *w = new RapidChangeAtcSetupWizardController(&ctx, b.ctl(), 1, 1, &b.clock);
        // The outcome arrives while the controller may still be inside its own emit, so it is
        // released with deleteLater(); a plain delete would destroy it under the running signal.
        auto done = [this, w](const QString &text) {
            out.texts << text;
            w->cleanup();
            w->deleteLater();
        };
        QObject::connect(w, &RapidChangeAtcSetupWizardController::action_success, &ctx, [done] { done("success"); });
        QObject::connect(w, &RapidChangeAtcSetupWizardController::action_fail, &ctx,
                         [done](const QString &t) { done(t); });
        w->set_pocket_coordinates(magazinePockets(1));
        w->state_machine->offset_height = offset;
        w->start(action);
    }
    QVariantMap stored() const { return b.ctl()->settings->getMap(atcRecordKey(1)); }
};

// The search goes down from Z -30 in steps of 0.5. Step 26 ends at -43.0, still above the sensor's
// -43.2, and step 27 at -43.5 sees the nut. The stored heights lie 2 mm either side of that step:
// -41.5 to load and -45.5 to unload.
TEST(AtcSetupOnBoardSim, SensorCheckStoresTheHeightsOfTheStepThatSawTheNut)
{
    WizardRig r;
    // Over pocket 1 at the reference height, the nut hand-tightened on the spindle; the
    // sensor sees it from Z -43.2 down: the 27th step, at -43.5.
    ASSERT_TRUE(r.boot({{1, 1}}, {"--atc-spindle-nut", "--atc-sensor-z", "-43.2,-60", "--start-pos", "100,10,-30,0"}));
    r.b.mark();
    r.run(WizardAction::SENSOR_CHECK);
    ASSERT_TRUE(r.b.waitUntil([&] { return r.out.ended(); }, 60000));
    ASSERT_TRUE(r.b.received()); // the last exit follows the outcome
    EXPECT_EQ(r.out.texts, QStringList{"success"});
    EXPECT_DOUBLE_EQ(r.stored()["load_height"].toDouble(), -41.5);
    EXPECT_DOUBLE_EQ(r.stored()["unload_height"].toDouble(), -45.5);
    const QStringList cmds = r.b.commands({"requestMpos", "requestInputs"});
    // The first three commands come from building the controller; the first search step follows
    // them directly.
    EXPECT_EQ(cmds.mid(0, 4), (QStringList{"sysModeExit", "sendMdi >G90", "sysMode 4", "jogMpos 100 10 -30.5 0 0"}));
    EXPECT_EQ(cmds.filter("jogMpos").size(), 27);
    EXPECT_EQ(cmds.last(), "sysModeExit");
}

TEST(AtcSetupOnBoardSim, SensorCheckWithoutASightingLeavesTheRecord)
{
    WizardRig r;
    // The sensor's range starts at -51, 1 mm below the last step: 40 steps of 0.5 from -30 end at
    // -50.
    ASSERT_TRUE(r.boot({{1, 1}}, {"--atc-spindle-nut", "--atc-sensor-z", "-51,-60", "--start-pos", "100,10,-30,0"}));
    const QVariantMap before = r.stored();
    r.b.mark();
    r.run(WizardAction::SENSOR_CHECK);
    ASSERT_TRUE(r.b.waitUntil([&] { return r.out.ended(); }, 90000));
    ASSERT_TRUE(r.b.received()); // the last exit follows the outcome
    EXPECT_EQ(r.out.texts, QStringList{"Failed to detect collet"});
    // The whole record is compared, so a failed search may not change even one of its fields.
    EXPECT_EQ(r.stored(), before);
    const QStringList cmds = r.b.commands({"requestMpos", "requestInputs"});
    EXPECT_EQ(cmds.filter("jogMpos").size(), 40);
    EXPECT_EQ(cmds.filter("jogMpos").last(), "jogMpos 100 10 -50 0 0");
    EXPECT_EQ(cmds.mid(cmds.size() - 2), (QStringList{"spindleOff", "sysModeExit"}));
}

// The nut starts on the spindle above its empty pocket and must end in the pocket; only then is
// the height used for the plunge stored.
TEST(AtcSetupOnBoardSim, UnloadTestStoresTheEngageHeight)
{
    WizardRig r;
    ASSERT_TRUE(r.boot({{1, 1}}, {"--atc-spindle-nut", "--start-pos", "100,10,0,0"}));
    r.b.mark();
    r.run(WizardAction::UNLOAD_TEST, 22);
    ASSERT_TRUE(r.b.waitUntil([&] { return r.out.ended(); }, 60000));
    ASSERT_TRUE(r.b.received()); // the last exit follows the outcome
    EXPECT_EQ(r.out.texts, QStringList{"success"});
    // 2 mm above the lower check height, less the offset: -44.5 + 2 - 22.
    EXPECT_DOUBLE_EQ(r.stored()["engage_height"].toDouble(), -64.5);
    EXPECT_TRUE(r.pocketHoldsNut(1, 1));
    EXPECT_FALSE(r.magazine()["spindle_nut"].toBool());
    const QStringList cmds = r.b.commands({"requestMpos", "requestInputs", "requestSpindleCurrent"});
    // The plunge goes to the same height that is stored, so the record holds a height that has
    // just worked.
    EXPECT_TRUE(cmds.contains("jogMpos 100 10 -64.5 0 1500"));
    EXPECT_EQ(cmds.last(), "sysModeExit");
}

} // namespace
