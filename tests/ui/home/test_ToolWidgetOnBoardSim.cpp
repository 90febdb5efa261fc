// The tool panel against qmx-board-sim with the real tool-setter routine and tool-change
// procedures: measurements send the offsets that follow from the simulated setter, and
// every run ends with the board told to leave its system mode.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/AtcMagazine.h"
#include "procedures/SimBench.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcStateMachine.h"

#include "ui/home/ToolWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using hometest::Answers;
using hometest::ok;
using hometest::press;
using hometest::type;

class ToolPanelOnBoardSim : public ::testing::Test {
protected:
    // A homed machine at (10, 20, -30); the setter triggers at machine Z -50.
    bool boot()
    {
        if (!b.start(1, {"--start-pos", "10,20,-30,0", "--setter-z", "-50", "--homed"}))
            return false;
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        b.set(MachSettings::toolset_enable, true);
        b.set(MachSettings::root_file_path, root.path());
        b.ctl()->toolset_controller->setClock(&b.clock);
        return b.waitUntil([&] { return b.bus()->is_machine_homed(); });
    }
    QStringList measured()
    {
        return b.commands({"requestMpos", "requestHomed"});
    }

    QTemporaryDir root;
    SimBench b;
};

TEST_F(ToolPanelOnBoardSim, SpindleReferenceThenToolLength)
{
    ASSERT_TRUE(boot());
    ToolWidget w(nullptr, b.ctl(), true);
    HardwareState *state = b.state();
    state->set_value(QStringLiteral("spindle_offset"), 48.0);
    state->set_value(QStringLiteral("wcs_offsets"), QVariantList{0.0, 0.0, -30.0, 0.0});
    b.mark();
    {
        Answers answers({press(QMessageBox::Yes), ok()});
        w.spindleMeasureButton->click();
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_TRUE(answers.seen[0].startsWith(QLatin1String("Confirm New Reference|Are you sure")));
        EXPECT_EQ(answers.seen[1], "Warning|Click OK when clear of machine to begin tool setter measurement.");
    }
    ASSERT_TRUE(b.waitUntil([&] { return measured().contains(QStringLiteral("sysModeExit")); }));
    b.settle();
    // The routine ends over the setter at machine Z 0: work Z = 0 - (-30) + 48 + (-50).
    QStringList seen = measured();
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.mid(seen.size() - 3), QStringList({"setAxisPosition 2 28", "setSpindleOffset 50", "sysModeExit"}));
    EXPECT_EQ(seen.first(), "sysMode 3");
    EXPECT_TRUE(seen.contains(QStringLiteral("toolsetStart")));

    // The tool length: the trigger height with the tool less the one without it.
    ASSERT_TRUE(b.waitUntil([&] { return state->mach_isready(); }));
    state->set_value(QStringLiteral("spindle_offset"), 57.5);
    b.mark();
    {
        Answers answers({ok()});
        w.toolMeasureButton->click();
    }
    ASSERT_TRUE(b.waitUntil([&] { return measured().contains(QStringLiteral("sysModeExit")); }));
    b.settle();
    seen = measured();
    EXPECT_EQ(seen.mid(seen.size() - 2), QStringList({"setToolOffset 7.5", "sysModeExit"}));
}

TEST_F(ToolPanelOnBoardSim, ChangesCheckTheirNumbersAndBookTheOutcome)
{
    ASSERT_TRUE(boot());
    ToolWidget w(nullptr, b.ctl(), true);
    HardwareState *state = b.state();
    state->set_value(QStringLiteral("current_tool"), 5);
    b.mark();
    for (const char *typed : {"0", "256", "-1", "1e12", "nan"}) {
        Answers answers({type(QString::fromLatin1(typed)), ok()});
        w.manualButton->click();
        if (QString::fromLatin1(typed) != QLatin1String("nan")) {
            EXPECT_EQ(answers.seen, QStringList{"Error|Invalid tool number. Tool number must be between 1 and 255"})
                << typed;
        }
    }
    {
        Answers answers({type(QStringLiteral("5")), ok()});
        w.manualButton->click();
        EXPECT_EQ(answers.seen, QStringList{"Error|Tool 5 is already loaded."});
    }
    EXPECT_TRUE(w.manual_controller.isNull());
    b.settle();
    EXPECT_TRUE(b.commands({"requestMpos", "requestHomed"}).isEmpty());

    // An ATC load while tool 5, which has no magazine slot, is in the spindle is refused by
    // the procedure before anything moves: tool 5 stays booked, with its offset.
    b.mark();
    {
        Answers answers({type(QStringLiteral("7")), ok(), ok()});
        w.loadButton->click();
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_EQ(answers.seen[1], "Error|Cannot load tool.\nCurrent tool is not assigned to an ATC slot.");
    }
    EXPECT_EQ(state->get_value(QStringLiteral("current_tool")).toInt(), 5);
    EXPECT_EQ(state->get_value(QStringLiteral("next_tool")).toInt(), 0);
    EXPECT_EQ(w.currentToolReadout->text(), "T5");
    b.settle();
    const QStringList seen = b.commands({"requestMpos", "requestHomed"});
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "sysModeExit");
    EXPECT_FALSE(seen.contains("setToolOffset 0"));
    ASSERT_TRUE(b.waitUntil([&] { return w.load_controller.isNull(); }));
}

// The magazine's changes as the operator runs them from the panel, ended where a nut may
// be on the spindle: the spindle's tool is then unknown, on the panel and for LOAD, until
// the operator says what it holds; and a load never plunges a spindle with a nut on it.
struct AtcPanelRig {
    // Changer 1's pockets at x 100, 120, 140, 160 (y 10); T1 in slot 1 is in the spindle
    // (its pocket empty), T2 waits in slot 2, T17 in slot 3.
    bool boot(const QStringList &extra)
    {
        QStringList args{"--homed", "--start-pos", "50,60,-20,0", "--setter-z", "-80", "--atc-sensor-input", "3",
                         "--atc-sensor-z", "-42,-46", "--atc-engage-z", "-60", "--atc-state",
                         dir.filePath("magazine.json"), "--atc-spindle-nut"};
        for (int slot = 1; slot <= 4; ++slot)
            args << "--atc-pocket" << QStringLiteral("%1,10,%2").arg(80 + 20 * slot).arg(slot == 1 ? 0 : 1);
        if (!b.start(1, args + extra))
            return false;
        b.set(MachSettings::root_file_path, dir.path());
        b.ctl()->settings->set_parameter(atcRecordKey(1), magazineRecord(1));
        b.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        b.state()->set_value("spindle_offset", 30.0);
        b.state()->set_value("tool_offset", 4.0);
        b.state()->set_value("current_tool", 1);
        b.ctl()->toolset_controller->setClock(&b.clock);
        ToolLibrary lib;
        lib.load_library();
        lib.add_tool({1, "T1", 1, 1, 0, 0, {}});
        lib.add_tool({2, "T2", 1, 2, 0, 0, {}});
        lib.add_tool({17, "T17", 1, 3, 0, 0, {}});
        if (!lib.save_library())
            return false;
        return b.waitUntil([&] { return b.bus()->is_machine_homed(); });
    }
    QJsonObject magazine() const
    {
        QFile f(dir.filePath("magazine.json"));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    bool pocketFull(int slot) const { return magazine()["pockets"].toArray().at(slot - 1).toBool(); }
    QStringList sent() const { return b.commands({"requestMpos", "requestInputs", "requestWcsOffsets", "requestHomed"}); }

    QTemporaryDir dir;
    SimBench b;
};

TEST(ToolPanelAtcOnBoardSim, AChangeEndedWithANutMaybeOnTheSpindleLeavesItsToolUnknown)
{
    struct Case {
        const char *name;
        QStringList extra;
        // Ends the swap T1 -> T2 started from the panel, once it has got that far.
        std::function<void(AtcPanelRig &, ToolWidget &)> end;
        const char *failure;
    };
    const Case cases[] = {
        {"abort after the first load plunge",
         {},
         [](AtcPanelRig &t, ToolWidget &) {
             // T1 is back in pocket 1 and the first plunge took T2's nut out of pocket 2.
             ASSERT_TRUE(t.b.waitUntil([&] { return t.pocketFull(1) && !t.pocketFull(2); }));
             emit t.b.bus()->abort();
         },
         "Error|User aborted"},
        {"time-out before any plunge",
         {"--fault", "spindle-never-at-speed"},
         [](AtcPanelRig &t, ToolWidget &w) {
             // Over T1's pocket, the spindle never reaches its unloading speed.
             ASSERT_TRUE(t.b.waitUntil([&] {
                 return w.load_controller && w.load_controller->state_machine->current() == AtcState::spindle_speed
                        && t.b.state()->spindle_current > 0;
             }));
             t.b.clock.advance(15100);
         },
         "Error|Timeout waiting for spindle to reach target speed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case its own board, magazine and panel.
        AtcPanelRig t;
        ASSERT_TRUE(t.boot(c.extra));
        ToolWidget w(nullptr, t.b.ctl(), true);
        w.setClock(&t.b.clock);
        HardwareState *state = t.b.state();
        t.b.mark();
        {
            Answers answers({type(QStringLiteral("2")), ok(), ok()});
            w.loadButton->click();
            c.end(t, w);
            ASSERT_TRUE(t.b.waitUntil([&] { return w.load_controller.isNull() && answers.seen.size() == 2; }));
            EXPECT_EQ(answers.seen.value(1), QString::fromLatin1(c.failure));
        }
        EXPECT_TRUE(t.magazine()["spindle_nut"].toBool());
        EXPECT_TRUE(state->spindle_tool_unknown());
        EXPECT_EQ(state->get_value("current_tool").toInt(), 0);
        EXPECT_EQ(w.currentToolReadout->text(), "Tool unknown");
        ASSERT_TRUE(t.b.waitUntil([&] { return state->mach_isready(); }));

        // LOAD and UNLOAD refuse, before a number is asked for or anything is sent.
        const QString unknown = RapidChangeAtcController::unknownSpindleText();
        t.b.mark();
        for (auto [button, what] : {std::pair{w.loadButton, "load"}, std::pair{w.unloadButton, "unload"}}) {
            Answers answers({ok()});
            button->click();
            EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Cannot %1 tool.\n").arg(what) + unknown});
        }
        EXPECT_TRUE(w.load_controller.isNull());
        t.b.settle();
        EXPECT_EQ(t.sent(), QStringList());

        // The operator answers, wrongly, that the spindle is empty: LOAD T17 runs as a plain
        // load, and stops before plunging when the sensor sees the nut on the spindle.
        {
            Answers answers({type(QStringLiteral("0"))});
            w.overrideButton->click();
        }
        EXPECT_FALSE(state->spindle_tool_unknown());
        EXPECT_EQ(w.currentToolReadout->text(), "No tool loaded");
        const int plunges = t.magazine()["plunges"].toInt();
        t.b.mark();
        {
            Answers answers({type(QStringLiteral("17")), ok(), ok()});
            w.loadButton->click();
            ASSERT_TRUE(t.b.waitUntil([&] { return w.load_controller.isNull() && answers.seen.size() == 2; }));
            EXPECT_EQ(answers.seen.value(1),
                      "Error|ATC Sensor (Load): A collet nut is on the spindle before loading.\n"
                      "The load stopped before plunging into the pocket.");
        }
        t.b.settle();
        const QStringList seen = t.sent();
        // Down to the lower check height over pocket 3, never to its engage depth.
        EXPECT_TRUE(seen.contains("jogMpos 140 10 -44.5 0 1500")) << seen.join('\n').toStdString();
        EXPECT_FALSE(seen.contains("jogMpos 140 10 -65 0 1500"));
        EXPECT_FALSE(seen.contains("spindleForward"));
        EXPECT_EQ(t.magazine()["plunges"].toInt(), plunges);
        EXPECT_TRUE(t.pocketFull(3));
        // Raised, spindle off, the mode left; the spindle's tool unknown again.
        EXPECT_TRUE(seen.contains("jogMpos 140 10 0 0 0"));
        EXPECT_EQ(seen.mid(seen.size() - 3), (QStringList{"spindleOff", "setToolOffset 0", "sysModeExit"}));
        EXPECT_TRUE(state->spindle_tool_unknown());
        EXPECT_EQ(w.currentToolReadout->text(), "Tool unknown");
    }
}

} // namespace
