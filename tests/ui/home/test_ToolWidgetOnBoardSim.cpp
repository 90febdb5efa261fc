// The tool panel against qmx-board-sim with the real tool-setter routine and tool-change
// procedures: measurements send the offsets that follow from the simulated setter, and
// every run ends with the board told to leave its system mode.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/SimBench.h"

#include "ui/home/ToolWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QTemporaryDir>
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
        if (QString::fromLatin1(typed) != QLatin1String("nan"))
            EXPECT_EQ(answers.seen, QStringList{"Error|Invalid tool number. Tool number must be between 1 and 255"})
                << typed;
    }
    {
        Answers answers({type(QStringLiteral("5")), ok()});
        w.manualButton->click();
        EXPECT_EQ(answers.seen, QStringList{"Error|Tool 5 is already loaded."});
    }
    EXPECT_TRUE(w.manual_controller.isNull());
    b.settle();
    EXPECT_TRUE(b.commands({"requestMpos", "requestHomed"}).isEmpty());

    // An ATC load while tool 5, which has no magazine slot, is in the spindle fails in the
    // procedure; the spindle is then booked as empty.
    b.mark();
    {
        Answers answers({type(QStringLiteral("7")), ok(), ok()});
        w.loadButton->click();
        ASSERT_EQ(answers.seen.size(), 2);
        EXPECT_EQ(answers.seen[1], "Error|Cannot load tool.\nCurrent tool is not assigned to an ATC slot.");
    }
    EXPECT_EQ(state->get_value(QStringLiteral("current_tool")).toInt(), 0);
    EXPECT_EQ(state->get_value(QStringLiteral("next_tool")).toInt(), 0);
    EXPECT_EQ(w.currentToolReadout->text(), "No tool loaded");
    b.settle();
    const QStringList seen = b.commands({"requestMpos", "requestHomed"});
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.mid(seen.size() - 2), QStringList({"setToolOffset 0", "sysModeExit"}));
    ASSERT_TRUE(b.waitUntil([&] { return w.load_controller.isNull(); }));
}

} // namespace
