// The tool panel on a frame-capturing link: read-outs, the override, the offsets that
// follow from a measurement, the checks made before anything starts, and a client's edits
// reaching the table.
#include "HomeBench.h"
#include "ToolFileHolder.h"
#include "core/state/MachineGate.h"
#include "core/tools/ToolLibrary.h"
#include "remote/WebSocketServer.h"
#include "tests/remote/WsClientProcess.h"
#include "ui/home/ToolTableWidget.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace hometest;

namespace {

class ToolWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench = std::make_unique<Bench>();
        bench->settings()->set_parameter(MachSettings::root_file_path, root.path());
    }
    void TearDown() override { Settings().set_parameter(MachSettings::root_file_path, QString()); }
    HardwareState *state() const { return bench->state(); }

    // The file as a client's edits find it: tool 1, "Flat".
    static void saveOneFlatTool()
    {
        ToolLibrary library;
        library.add_tool({1, QStringLiteral("Flat"), 0, 0, 0, 0, {}});
        ASSERT_TRUE(library.save_library());
    }
    // The remote server on the G-code root, wired to the bus as in the program.
    void startRemote(WebSocketServer &server)
    {
        Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 8);
        server.setBaseFolder(root.path());
        server.connectHardware(bench->bus());
        ASSERT_TRUE(server.startServer(0));
    }

    QTemporaryDir root;
    std::unique_ptr<Bench> bench;
};

TEST_F(ToolWidgetTest, ReadoutsFollowReportsAndUnits)
{
    state()->set_value(QStringLiteral("spindle_offset"), 12.3456);
    state()->set_value(QStringLiteral("current_tool"), 5);
    QSignalSpy announced(bench->bus(), &HardwareEvents::tool_num);
    ToolWidget w(nullptr, bench->ctl(), true);
    EXPECT_EQ(w.spindleOffsetReadout->text(), "12.346 mm");
    EXPECT_EQ(w.toolOffsetReadout->text(), "0.0");
    EXPECT_EQ(w.currentToolReadout->text(), "T5");
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toInt(), 5);

    emit bench->bus()->tool_offset(12.3);
    EXPECT_EQ(w.toolOffsetReadout->text(), "12.3 mm");
    emit bench->bus()->tool_offset(12.0);
    EXPECT_EQ(w.toolOffsetReadout->text(), "12.0 mm");
    state()->set_value(QStringLiteral("tool_offset"), 25.4);
    state()->units = QStringLiteral("imperial");
    emit bench->bus()->current_units(QStringLiteral("imperial"));
    EXPECT_EQ(w.toolOffsetReadout->text(), "1.0 in");
    EXPECT_EQ(w.spindleOffsetReadout->text(), "0.486 in");

    // The tool-setter page follows the setting without a restart.
    EXPECT_EQ(w.toolsetStack->currentIndex(), 0);
    emit bench->bus()->settings_toolset_enabled(true);
    EXPECT_EQ(w.toolsetStack->currentIndex(), 1);
}

TEST_F(ToolWidgetTest, OverrideBooksTheTypedTool)
{
    ToolWidget w(nullptr, bench->ctl(), true);
    struct Case {
        const char *typed;
        int stored;
        const char *shown;
        const char *load;
    } cases[] = {{"2.7", 2, "T2", "SWAP"}, {"-3", -3, "T-3", "SWAP"}, {"0", 0, "No tool loaded", "LOAD"}};
    for (const Case &c : cases) {
        Answers answers({type(QString::fromLatin1(c.typed))});
        w.overrideButton->click();
        EXPECT_EQ(state()->get_value(QStringLiteral("current_tool")).toInt(), c.stored) << c.typed;
        EXPECT_EQ(w.currentToolReadout->text(), c.shown);
        EXPECT_EQ(w.loadLabel->text(), c.load);
    }
    {
        Answers answers({type(QStringLiteral("1e20")), ok()});
        w.overrideButton->click();
        EXPECT_EQ(answers.seen, QStringList{"Error|Invalid tool number. Tool number must be between 1 and 255"});
        EXPECT_EQ(state()->get_value(QStringLiteral("current_tool")).toInt(), 0);
    }
    EXPECT_TRUE(bench->takeCommands().isEmpty());
}

// The offsets a measurement finds go out through the measurement's own hold while it tells
// its outcome (see the tool panel on the simulator); an outcome with no measurement holding
// the machine (a start the gate refused) sends nothing, not even the mode exit.
TEST_F(ToolWidgetTest, AnOutcomeWithNoMeasurementHoldingSendsNothing)
{
    ToolWidget w(nullptr, bench->ctl(), true);
    bench->machState(MachState::IDLE);
    bench->takeCommands();
    state()->set_value(QStringLiteral("spindle_offset"), 48.0);
    state()->mach_pos = {0.0, 0.0, -10.0, 0.0};
    w.handle_spindle_offset_success(-50.0);
    w.set_offset_success(-42.5);
    w.handle_toolset_fail();
    {
        Answers answers({ok()});
        w.handle_spindle_offset_fail(QStringLiteral("Failed to probe tool setter."));
        EXPECT_EQ(answers.seen, QStringList{"Error|Failed to probe tool setter."});
    }
    EXPECT_TRUE(bench->takeCommands().isEmpty());
}

TEST_F(ToolWidgetTest, ResetsNeedAFreeMachineAndAskBeforeTheWorkOriginMoves)
{
    ToolWidget w(nullptr, bench->ctl(), true);
    bench->machState(MachState::IDLE);
    bench->takeCommands();
    state()->set_value(QStringLiteral("wcs_offsets"), QVariantList{0.0, 0.0, -30.0, 0.0});
    state()->mach_pos = {0.0, 0.0, -10.0, 0.0};

    // An offset already 0 moves nothing: no question.
    state()->set_value(QStringLiteral("tool_offset"), 0.0);
    w.toolResetButton->click();
    EXPECT_EQ(bench->takeCommands(), QStringList({"setToolOffset 0"}));

    state()->set_value(QStringLiteral("tool_offset"), 7.5);
    state()->set_value(QStringLiteral("spindle_offset"), 48.0);
    const QString askTool =
        QStringLiteral("Confirm Reset|Reset the tool length offset to 0?\n\nThe work Z origin moves by 7.5 mm.\n\nContinue?");
    const QString askSpindle = QStringLiteral(
        "Confirm Reset|Reset the spindle length offset to 0?\n\nThe work Z origin moves by 48.0 mm.\n\nContinue?");
    {
        Answers answers({press(QMessageBox::No), press(QMessageBox::No)});
        w.toolResetButton->click();
        w.spindleResetButton->click();
        EXPECT_EQ(answers.seen, QStringList({askTool, askSpindle}));
        EXPECT_TRUE(bench->takeCommands().isEmpty());
    }
    {
        Answers answers({press(QMessageBox::Yes), press(QMessageBox::Yes)});
        w.toolResetButton->click();
        w.spindleResetButton->click();
        EXPECT_EQ(answers.seen, QStringList({askTool, askSpindle}));
        EXPECT_EQ(bench->takeCommands(), QStringList({"setToolOffset 0", "setAxisPosition 2 68", "setSpindleOffset 0"}));
    }

    // Busy or held, the gate's reason is told and nothing is asked or sent.
    QSignalSpy refused(bench->ctl()->gate, &MachineGate::refused);
    struct Case {
        const char *name;
        MachState state;
        bool job;
    } cases[] = {{"in CYCLE", MachState::CYCLE, true},
                 {"in HOLD", MachState::HOLD, true},
                 {"idle between the lines of a job", MachState::IDLE, true},
                 {"running MDI", MachState::MDI_EXECUTING, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state()->job_streaming = c.job;
        bench->machState(c.state);
        refused.clear();
        Answers answers({press(QMessageBox::Yes), press(QMessageBox::Yes)});
        w.toolResetButton->click();
        w.spindleResetButton->click();
        EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(';').toStdString();
        EXPECT_TRUE(bench->takeCommands().isEmpty());
        EXPECT_EQ(refused.count(), 2);
    }
    state()->job_streaming = false;
}

TEST_F(ToolWidgetTest, NothingStartsOnAMachineThatIsNotHomed)
{
    ToolWidget w(nullptr, bench->ctl(), true);
    bench->takeCommands();
    Answers answers({ok(), ok(), ok(), ok(), ok()});
    w.spindleMeasureButton->click();
    w.toolMeasureButton->click();
    w.manualButton->click();
    w.unloadButton->click();
    w.loadButton->click();
    EXPECT_EQ(answers.seen, QStringList({"Error|Home machine before using tool setter.",
                                         "Error|Home machine before using tool setter.",
                                         "Error|Home machine before tool changes.",
                                         "Error|Home machine before tool changes.",
                                         "Error|Home machine before tool changes."}));
    EXPECT_TRUE(bench->takeCommands().isEmpty());
    EXPECT_TRUE(w.manual_controller.isNull());
    EXPECT_TRUE(w.load_controller.isNull());
}

// A change from the panel moves the machine at once: on a homed machine it is refused
// unless the machine is idle and no job or macro streams, before any number is asked.
TEST_F(ToolWidgetTest, ToolChangesStartOnlyOnAFreeMachine)
{
    const QByteArray homed = QByteArray::fromHex("0108bc01010101ff");
    bench->bus()->processMessage(homed);
    ASSERT_TRUE(bench->bus()->is_machine_homed());
    state()->set_value(QStringLiteral("current_tool"), 3);
    ToolWidget w(nullptr, bench->ctl(), true);
    const struct {
        const char *name;
        MachState state;
        bool jobStreaming;
    } cases[] = {{"running", MachState::CYCLE, false}, {"held", MachState::HOLD, false},
                 {"in a tool change", MachState::TOOLCHANGE_START, false}, {"idle under a job", MachState::IDLE, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bench->machState(c.state);
        state()->job_streaming = c.jobStreaming;
        bench->takeCommands();
        Answers answers({ok(), ok(), ok()});
        w.manualButton->click();
        w.unloadButton->click();
        w.loadButton->click();
        const QString busy = QStringLiteral("Error|Machine is busy, cannot execute tool change.");
        EXPECT_EQ(answers.seen, QStringList({busy, busy, busy}));
        EXPECT_TRUE(bench->takeCommands().isEmpty());
        EXPECT_TRUE(w.manual_controller.isNull());
        EXPECT_TRUE(w.unload_controller.isNull());
        EXPECT_TRUE(w.load_controller.isNull());
        EXPECT_EQ(state()->get_value(QStringLiteral("next_tool")).toInt(), 0);
    }
    state()->job_streaming = false;
}

} // namespace

namespace {

// A client's tool edits, from a process of its own through the real server wired as in
// the program, reach the panel's table gathered: while the table is hidden none is read
// (its rows never change), showing it reads the newest table once, and while it is shown
// a burst is read a few times a second at most (counted against the time the burst took),
// ending on the newest edit.
TEST_F(ToolWidgetTest, AClientsEditsReachTheTableGatheredAndNotWhileHidden)
{
    ASSERT_NO_FATAL_FAILURE(saveOneFlatTool());
    ToolWidget w(nullptr, bench->ctl(), true);
    auto *tabs = w.findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    int readings = 0;
    QObject::connect(w.toolTable, &ToolTableWidget::table_read, &w, [&] { ++readings; });
    const auto shown = [&] { return w.toolTable->model->tools().value(0).description; };

    WebSocketServer server;
    ASSERT_NO_FATAL_FAILURE(startRemote(server));
    QSignalSpy announced(bench->bus(), &HardwareEvents::tool_table_changed);
    remotetest::WsClientProcess editor;
    ASSERT_TRUE(editor.start(server.serverPort()));
    ASSERT_TRUE(editor.waitForPrefix("open "));
    const auto edit = [&](const QString &prefix, int edits) {
        for (int i = 0; i < edits; ++i)
            editor.send(QStringLiteral(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"%1%2"})")
                            .arg(prefix)
                            .arg(i));
    };

    const int edits = 40;
    edit(QStringLiteral("hidden"), edits);
    ASSERT_TRUE(boardsim::waitUntil([&] { return announced.size() >= edits; }, 60000));
    EXPECT_EQ(readings, 0);
    EXPECT_EQ(shown(), "Flat");

    w.show();
    tabs->setCurrentWidget(w.toolTable);
    ASSERT_TRUE(boardsim::waitUntil([&] { return shown() == QStringLiteral("hidden%1").arg(edits - 1); }));
    EXPECT_EQ(readings, 1);

    readings = 0;
    announced.clear();
    QElapsedTimer took;
    took.start();
    edit(QStringLiteral("shown"), edits);
    const QString last = QStringLiteral("shown%1").arg(edits - 1);
    ASSERT_TRUE(boardsim::waitUntil([&] { return announced.size() >= edits && shown() == last; }, 60000));
    // One reading at once, then one per pace at most (a coarse timer may fire 5 % early).
    EXPECT_LE(readings, 1 + took.elapsed() / (ToolTableWidget::kReadPaceMs * 95 / 100))
        << "over " << took.elapsed() << " ms";
    editor.send("close");
    server.shutdown();
}

// The table file held by a save waiting for the disk (a client's, in the remote's tool
// thread) never holds the panel: the operator shows the table while the file is held and
// a client's edit waits for it, and the GUI thread comes back at once and serves another
// client meanwhile; the rows show the file as it was until it is free, then the edit.
TEST_F(ToolWidgetTest, ATableFileHeldByASaveNeverHoldsThePanel)
{
    ASSERT_NO_FATAL_FAILURE(saveOneFlatTool());
    ToolWidget w(nullptr, bench->ctl(), true);
    auto *tabs = w.findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    w.show();
    const auto shown = [&] { return w.toolTable->model->tools().value(0).description; };

    WebSocketServer server;
    ASSERT_NO_FATAL_FAILURE(startRemote(server));
    remotetest::WsClientProcess editor;
    remotetest::WsClientProcess other;
    ASSERT_TRUE(editor.start(server.serverPort()));
    ASSERT_TRUE(other.start(server.serverPort()));
    ASSERT_TRUE(editor.waitForPrefix("open "));
    ASSERT_TRUE(other.waitForPrefix("open "));
    {
        ToolFileHolder held;
        editor.send(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"held"})");
        tabs->setCurrentWidget(w.toolTable);
        EXPECT_TRUE(held.holding()) << "the GUI thread waited for the held file";
        other.send(R"(send {"command":"requestVersion"})");
        EXPECT_TRUE(other.waitForPrefix(R"(message {"command":"versionInfo")"));
        EXPECT_TRUE(held.holding());
        EXPECT_EQ(shown(), "Flat");
    }
    EXPECT_TRUE(boardsim::waitUntil([&] { return shown() == "held"; }));
    editor.send("close");
    other.send("close");
    server.shutdown();
}

} // namespace
