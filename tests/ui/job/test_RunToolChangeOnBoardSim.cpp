// Programs with a tool change, run to their end on qmx-board-sim with the real pages: a change
// by hand (its warning and its page), the tool already in the spindle, and a load from the
// RapidChange magazine, each on a board that stands IDLE after the change until a cycle start
// and on one that goes on by itself after a short IDLE. The change is never taken for a
// dropped job, the board is never left waiting, and every line of the job reaches it once.
#include "RunSimRig.h"
#include "procedures/AtcMagazine.h"
#include "ui/home/ToolFileHolder.h"

#include "core/ConnectionService.h"
#include "core/MessageArgs.h"
#include "core/link/CommPort.h"
#include "core/state/MachineGate.h"
#include "procedures/atc/RapidChangeAtcStateMachine.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/StopBar.h"
#include "ui/shell/Toolbar.h"

#include "core/gcode/StreamLineRules.h"
#include "core/settings/SettingModes.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolTableJson.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/Plot3D.h"
#include "ui/job/ToolChangeRouting.h"
#include "ui/procedures/MessageEasyAtcToolChange.h"
#include "ui/procedures/MessageHoming.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/ToolCard.h"
#include "ui/shell/MessageView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <thread>

using namespace runtest;

namespace {

enum class Route { Manual, AlreadyIn, Magazine };

struct Change {
    const char *name;
    Route route;
    int resumeMs; // the board goes on by itself this long after the change; -1: at a cycle start
};

// Changer n's four pockets on the line y = 10 * n, 20 mm apart from x = 100; tool 2 sits in
class ToolChangeRig : public RunSimRig {
protected:
    virtual Change change() const = 0;
    int moves() const override { return 10; }

    // The machine stands at (50, 60, -20); a planner small enough that the job's lines wait
    // for room while the board stands in the change.
    QStringList simArgs() const override
    {
        const Change c = change();
        QStringList args{"--planner", "32", "--start-pos", "50,60,-20,0", "--setter-z", "-80",
                         "--toolchange-mode", c.route == Route::Magazine ? "2" : "1"};
        if (c.resumeMs >= 0)
            args << "--change-resume-ms" << QString::number(c.resumeMs);
        if (c.route == Route::Magazine) {
            args << "--atc-sensor-input" << "3" << "--atc-sensor-z" << "-42,-46" << "--atc-engage-z" << "-60"
                 << "--atc-state" << QDir(tmp.path()).filePath(QStringLiteral("magazine.json"));
            for (int changer = 1; changer <= 2; ++changer)
                for (int slot = 1; slot <= 4; ++slot)
                    args << "--atc-pocket" << QStringLiteral("%1,%2,1").arg(80 + 20 * slot).arg(10 * changer);
        }
        return args;
    }

    void SetUp() override
    {
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        const Change c = change();
        // Tool 3 (by hand) in the spindle; the magazine's load starts from an empty one.
        current = c.route == Route::Magazine ? 0 : 3;
        tool = c.route == Route::Manual ? 4 : c.route == Route::AlreadyIn ? 3 : 2;
        ASSERT_TRUE(writeFile(program, programText()));

        bench.ctl()->settings->set_parameter(MachSettings::toolchange_mode, c.route == Route::Magazine
                                                                                 ? ToolChangeModes::rapid_change
                                                                                 : ToolChangeModes::manual);
        bench.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        bench.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        for (int n = 1; n <= 2; ++n)
            bench.ctl()->settings->set_parameter(atcRecordKey(n), magazineRecord(n));
        ToolLibrary lib;
        lib.load_library();
        lib.add_tool({1, "T1", 1, 2, 0, 0, {}});
        lib.add_tool({2, "T2", 2, 3, 0, 0, {}});
        lib.add_tool({3, "T3 by hand", 0, 0, 0, 0, {}});
        lib.add_tool({4, "T4 by hand", 0, 0, 0, 0, {}});
        lib.save_library();
        HardwareState *st = bench.state();
        st->set_value(QStringLiteral("current_tool"), current);
        st->set_value(QStringLiteral("next_tool"), 0);
        st->set_value(QStringLiteral("spindle_offset"), 30.0);
        st->set_value(QStringLiteral("tool_offset"), 4.0);
        bench.ctl()->comm->setToolOffset(4.0f);
        // The work's zero 10 mm under the top of travel: with the tool offset the program's
        // moves stay inside the travel the start checks them against.
        bench.ctl()->comm->setWorkOffset(0, 2, -10.0f);
        bench.ctl()->comm->requestWcsOffsets();
        ASSERT_TRUE(bench.waitUntil([&] {
            const Plot3D *plot = runPage->plot;
            return plot->wcsOffsetsInForce()[2] == -10.0 && plot->toolOffsetInForce() == 4.0;
        })) << "the run page's picture of the offsets";
        // The procedures' deadlines never pass: they wait for the board however slow the machine.
        bench.ctl()->toolset_controller->setClock(&bench.clock);
        routing()->setClock(&bench.clock);
        QObject::connect(bench.ctl(), &ControllerModel::message_error, &ctx,
                         [this](const QString &t) { errorLog += t; });
    }

    // 150 moves, the tool change, 150 moves.
    QByteArray programText() const
    {
        QByteArray text = "G21 G90 G17\nG54\nM3 S10000\nG1 Z-1 F1500\n";
        for (int i = 0; i < 150; ++i)
            text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 7) % 90) + "\n";
        text += "T" + QByteArray::number(tool) + " M6\n";
        for (int i = 0; i < 150; ++i)
            text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 3) % 90) + "\n";
        text += "M5\nM30\n";
        return text;
    }

    ToolChangeRouting *routing() const { return panel->fileinfo_widget->routing; }

    // The job's (or the macro's, by its analysis `tag`) lines as the board must get them: each
    // once, and the feed again after the change.
    QByteArrayList expectedLines(const QString &tag = QStringLiteral("gcode")) const
    {
        QByteArrayList lines;
        GcodeLineBuffer buffer(tag);
        QByteArrayList prepared;
        for (QByteArray line; buffer.readLine(line);)
            prepared << line;
        for (const QByteArray &line : prepared) {
            lines << line;
            if (streamrules::isToolChange(line))
                lines << streamrules::lineNumberWord(line) + "F1500";
        }
        return lines;
    }

    // Events the simulator logged after the first one named `after`.
    int eventsAfter(const char *after, const char *name) const
    {
        int n = 0;
        bool seen = false;
        for (const QJsonObject &e : simEvents()) {
            const QString event = e.value(QStringLiteral("event")).toString();
            if (seen)
                n += event == QLatin1String(name);
            seen = seen || event == QLatin1String(after);
        }
        return n;
    }

    QObject ctx;
    QString errorLog;
    int current = 0;
    int tool = 0;
};

class ToolChangeInProgram : public ToolChangeRig, public ::testing::WithParamInterface<Change> {
protected:
    Change change() const override { return GetParam(); }
};

TEST_P(ToolChangeInProgram, RunsToProgramComplete)
{
    const Change c = GetParam();
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    // The manual change's warning, then the program's end.
    Answers answers(c.route == Route::Manual ? QList<Answers::Action>{ok(), ok()} : QList<Answers::Action>{ok()});
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return eventCount("toolchange_request") == 1; })) << errorLog.toStdString();

    if (c.route == Route::Manual) {
        // The operator changes the tool and presses OK on the page once it asks.
        ASSERT_TRUE(waitFor([&] {
            const ManualToolchangeController *m = routing()->manual_controller;
            return m && m->state() == ManualToolchangeState::WAIT_USER;
        })) << errorLog.toStdString();
        auto *page = qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data());
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([&] { return page->okButton()->isVisibleTo(page) && page->okButton()->isEnabled(); }));
        page->okButton()->click();
        EXPECT_TRUE(answers.seen.value(0).startsWith(QStringLiteral("Tool|Program has requested tool T4")))
            << answers.seen.join(';').toStdString();
    }
    ASSERT_TRUE(waitFor([&] { return eventCount("toolchange_exit") == 1; })) << errorLog.toStdString();
    ASSERT_TRUE(waitWhileRunning(
        [&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")) || !errorLog.isEmpty(); }))
        << "state " << int(panel->mach_state) << "; " << answers.seen.join(';').toStdString() << "; "
        << errorLog.toStdString();

    ASSERT_TRUE(errorLog.isEmpty()) << errorLog.toStdString();
    EXPECT_TRUE(answers.seen.contains(QStringLiteral("Info|Program Complete.")));
    EXPECT_TRUE(acceptedLines() == expectedLines()) << "the board's lines differ from the job's";
    EXPECT_EQ(eventCount("program_end"), 1);
    EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), tool);
    // A board that waits after its change was started again by the program.
    if (c.resumeMs < 0) {
        EXPECT_GE(eventsAfter("toolchange_exit", "cycle_start"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Board, ToolChangeInProgram,
    ::testing::Values(Change{"manual_waiting_board", Route::Manual, -1},
                      Change{"manual_board_goes_on", Route::Manual, 20},
                      Change{"tool_already_in_waiting_board", Route::AlreadyIn, -1},
                      Change{"tool_already_in_board_goes_on", Route::AlreadyIn, 150},
                      Change{"magazine_waiting_board", Route::Magazine, -1},
                      Change{"magazine_board_goes_on", Route::Magazine, 30}),
    [](const auto &info) { return std::string(info.param.name); });

// A client's save holds the tool table file, its new file half written, when the program
// reaches its tool change: the GUI thread never waits for it. The change goes by the table
// the last finished save left (a client's edit, saved in the remote's thread before the
// program started, put tool 2 in pocket 3 of changer 2), and the change page shows that.
class ToolChangeWhileFileHeld : public ToolChangeInProgram {};

TEST_P(ToolChangeWhileFileHeld, RoutesByTheLastFinishedSave)
{
    const QString table = ToolLibrary().get_library_path();
    {
        ToolLibrary lib;
        ASSERT_TRUE(lib.load_library());
        lib.add_tool({2, "T2 by hand", 0, 0, 0, 0, {}});
        ASSERT_TRUE(lib.save_library());
    }
    const QList<ToolEntry> edited{{1, "T1", 1, 2, 0, 0, {}},
                                  {2, "T2 from a client", 2, 3, 0, 0, {}},
                                  {3, "T3 by hand", 0, 0, 0, 0, {}},
                                  {4, "T4 by hand", 0, 0, 0, 0, {}}};
    std::thread client([&] {
        ToolLibrary lib;
        for (const ToolEntry &t : edited)
            lib.add_tool(t);
        lib.save_library();
    });
    client.join();

    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    Answers answers({ok()});
    auto held = std::make_unique<hometest::ToolFileHolder>();
    const QByteArray whole = toolTableToJson(edited);
    ASSERT_TRUE(writeFile(table, whole.left(whole.size() / 2)));
    panel->stream_start_button->click();

    ASSERT_TRUE(waitFor([&] { return routing()->atc_controller || routing()->manual_controller; })) << errorLog.toStdString();
    EXPECT_TRUE(held->holding()) << "the GUI thread waited for the held file";
    ASSERT_TRUE(routing()->atc_controller) << "tool 2 was not taken for one in a pocket";
    const auto shownCard = [&]() -> ToolCard * {
        auto *page = qobject_cast<MessageEasyAtcToolChange *>(window->messageView->current_widget.data());
        return page && page->toolCard()->number()->text() == QLatin1String("T2") ? page->toolCard() : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return shownCard() != nullptr; }));
    EXPECT_EQ(shownCard()->description()->text(), QStringLiteral("T2 from a client"));
    EXPECT_TRUE(held->holding()) << "the GUI thread waited for the held file";

    // The client's save ends.
    ASSERT_TRUE(writeFile(table, whole));
    held->letGo();
    ASSERT_TRUE(waitFor([&] { return eventCount("toolchange_exit") == 1; })) << errorLog.toStdString();
    ASSERT_TRUE(waitWhileRunning(
        [&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")) || !errorLog.isEmpty(); }))
        << answers.seen.join(';').toStdString() << "; " << errorLog.toStdString();
    ASSERT_TRUE(errorLog.isEmpty()) << errorLog.toStdString();
    EXPECT_TRUE(acceptedLines() == expectedLines()) << "the board's lines differ from the job's";
    EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), 2);
    // The nut came out of changer 2's third pocket, and only out of it.
    QFile magazine(QDir(tmp.path()).filePath(QStringLiteral("magazine.json")));
    ASSERT_TRUE(magazine.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(magazine.readAll()).object();
    EXPECT_TRUE(state.value(QStringLiteral("spindle_nut")).toBool());
    const QJsonArray pockets = state.value(QStringLiteral("pockets")).toArray();
    ASSERT_EQ(pockets.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pockets[i].toBool(), i != 4 + 2) << "pocket " << i;
}

INSTANTIATE_TEST_SUITE_P(Board, ToolChangeWhileFileHeld,
                         ::testing::Values(Change{"magazine_waiting_board", Route::Magazine, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// How a change in progress is ended from outside it.
enum class Ending { NavAbort, StopColumnAbort, PageAbort, Estop, MotorError, LinkLoss };

struct EndedChange {
    const char *name;
    Route route;   // Manual or Magazine
    bool macro;    // the change is asked for by a macro, not by the program on the run page
    Ending ending;
};

// A change asked for by a job or a macro, ended by ABORT (the navigation bar's, the stop
// column's beside the page, the page's own), an e-stop, a drive fault or a lost link while it
// runs (the manual one waiting for the operator, the magazine's with its spindle turning up
// to speed over the pocket). The spindle is reported stopped afterwards; the change is over
// for the routing, so the same program run again asks for it anew, gets its page, and runs to
// its end with every line once.
class ToolChangeEnded : public ToolChangeRig, public ::testing::WithParamInterface<EndedChange> {
protected:
    Change change() const override { return {GetParam().name, GetParam().route, -1}; }

    void SetUp() override
    {
        ToolChangeRig::SetUp();
        if (HasFatalFailure())
            return;
        service = std::make_unique<ConnectionService>(bench.ctl());
        QObject::connect(bench.ctl()->comm, &CommPort::connect_state, service.get(),
                         &ConnectionService::connect_state_service);
        macroFile = QDir(tmp.path()).filePath(QStringLiteral("macro.nc"));
        ASSERT_TRUE(writeFile(macroFile, programText()));
        QList<MacroSlots::Slot> entries = MacroSlots::read(*bench.ctl()->settings);
        entries[0] = {QStringLiteral("Change"), true, macroFile};
        MacroSlots::write(*bench.ctl()->settings, entries);
        macros = window->findChild<MacroWidget *>();
        ASSERT_TRUE(macros);
        navAbort = window->toolbar ? static_cast<QAbstractButton *>(window->toolbar->abortButton())
                                   : static_cast<QAbstractButton *>(window->sidebar->button(QStringLiteral("ABORT")));
        ASSERT_TRUE(navAbort);
    }

    bool running() const
    {
        const HardwareState *st = bench.state();
        return st->job_streaming.load() || st->macro_running.load() || st->macro_pending.load();
    }

    // Starts the job from its first line, or the macro; true once it streams.
    bool start()
    {
        if (GetParam().macro) {
            macros->handle_cell_click(0, 0);
        } else {
            panel->stream_openFile(1, program);
            if (!waitFor([&] { return panel->stream_ready && panel->current_line == 1 && enabledLook(panel->stream_start_button); })) {
                ADD_FAILURE() << "not ready: drawn " << panel->stream_ready << ", line " << panel->current_line
                              << ", START " << panel->stream_start_button->isEnabled() << ", state "
                              << machStateName(bench.state()->mach_state).toStdString();
                return false;
            }
            panel->stream_start_button->click();
        }
        if (waitFor([&] { return running(); }))
            return true;
        ADD_FAILURE() << "not started; state " << machStateName(bench.state()->mach_state).toStdString() << ", held by "
                      << holderName(bench.ctl()->gate->holder()).toStdString();
        return false;
    }

    // The change has started and stands where the row ends it.
    bool changeUnderWay()
    {
        if (GetParam().route == Route::Manual)
            return waitWhileRunning([&] {
                const ManualToolchangeController *m = routing()->manual_controller;
                return m && m->state() == ManualToolchangeState::WAIT_USER &&
                       qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data());
            });
        // The spindle never reaches its speed, so the change waits there, before any plunge,
        // however slow the machine: the spindle's tool is still known when it ends.
        if (!bench.sim.control("spindle-short 1"))
            return false;
        return waitWhileRunning([&] {
            const RapidChangeAtcController *a = routing()->atc_controller;
            return a && a->state_machine->current() == AtcState::spindle_speed &&
                   bench.state()->spindle_current > 0 &&
                   qobject_cast<MessageEasyAtcToolChange *>(window->messageView->current_widget.data());
        });
    }

    void end()
    {
        boardsim::BoardSimProcess &sim = bench.sim;
        switch (GetParam().ending) {
        case Ending::NavAbort:
            navAbort->click();
            break;
        case Ending::StopColumnAbort:
            window->stopBar->abortButton()->click();
            break;
        case Ending::PageAbort:
            if (auto *page = qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data()))
                page->abortButton()->click();
            else if (auto *atc = qobject_cast<MessageEasyAtcToolChange *>(window->messageView->current_widget.data()))
                atc->abortButton()->click();
            else
                FAIL() << "no change page";
            break;
        case Ending::Estop:
            ASSERT_TRUE(sim.control("state 10"));
            ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::ESTOP; }));
            ASSERT_TRUE(sim.control("state 1"));
            break;
        case Ending::MotorError:
            ASSERT_TRUE(sim.control("motor-error 8"));
            ASSERT_TRUE(sim.control("state 9"));
            ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::MOTOR_ERROR || !running(); }));
            ASSERT_TRUE(sim.control("motor-error 0"));
            ASSERT_TRUE(sim.control("state 1"));
            break;
        case Ending::LinkLoss: {
            ASSERT_TRUE(sim.control("unplug"));
            // A poll of the planner's level went out as the link broke: never answered.
            bench.ctl()->comm->requestStreamBuffer();
            ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::NONE; }));
            ASSERT_TRUE(sim.control("plug"));
            qputenv("QMX_TEST_PORTS", (sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
            const auto unset = qScopeGuard([] { qunsetenv("QMX_TEST_PORTS"); });
            bench.ctl()->comm->detectController();
            ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::IDLE; }));
            // The connection read the board's own travel back; the rig's machine is the one
            // the program was laid out for.
            ASSERT_TRUE(bench.statusAfterNow());
            bench.set(MachSettings::axis_max_travel, QVariantList{400.0, 400.0, -100.0, 720.0});
            break;
        }
        }
    }

    std::unique_ptr<ConnectionService> service;
    QString macroFile;
    MacroWidget *macros = nullptr;
    QAbstractButton *navAbort = nullptr;
};

TEST_P(ToolChangeEnded, TheNextRequestStartsANewChange)
{
    const EndedChange row = GetParam();
    const QString tag = row.macro ? QStringLiteral("macro") : QStringLiteral("gcode");
    // Every box is answered OK, a question Yes: the change's warning, a failure told, the
    // program's end, and the bounds warning a start after a reconnect gives (noted, not this
    // test's business).
    const Answers::Action agree = [](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->click();
        else if (QAbstractButton *okButton = box->button(QMessageBox::Ok))
            okButton->click();
        else
            box->done(QMessageBox::Ok);
    };
    Answers answers(QList<Answers::Action>(40, agree));
    // The texts a homing run shows on its page (IN PROGRESS, COMPLETE, FAILED...).
    QStringList homingEnd;
    QObject watch;
    QObject::connect(bench.ctl(), &ControllerModel::message_request, &watch, [&homingEnd](const QVariantList &r) {
        const QVariant text = r.value(1).toList().value(0);
        if (r.value(0).value<MessageTypes>() == MessageTypes::HOMING && text.typeId() == QMetaType::QString)
            homingEnd << text.toString();
    });
    if (!row.macro)
        openFromFilePage();
    ASSERT_TRUE(start()) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(changeUnderWay()) << answers.seen.join(';').toStdString() << "; " << errorLog.toStdString();

    // What the gate refused from the ending on: an ended change asks the machine for nothing.
    QStringList refusals;
    QObject::connect(bench.ctl()->gate, &MachineGate::refused, &watch, [&](const QString &t) { refusals << t; });
    bench.mark();
    end();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(bench.sim.control("spindle-short 0"));
    // The run and the change are over, nothing holds the machine, the spindle stands.
    ASSERT_TRUE(waitFor([&] {
        return !running() && !routing()->manual_controller && !routing()->atc_controller &&
               bench.ctl()->gate->holder() == Holder::None && bench.state()->mach_state == MachState::IDLE;
    })) << "held by " << holderName(bench.ctl()->gate->holder()).toStdString() << "; "
        << answers.seen.join(';').toStdString();
    ASSERT_TRUE(bench.received());
    EXPECT_TRUE(bench.commands().contains(QStringLiteral("spindleOff"))) << bench.commands().join(", ").toStdString();
    // The books hold what the program can know: the operator, asked to change the tool by
    // hand, may have done so or not, so the spindle's tool is unknown; the change that moved
    // the machine leaves no tool offset on the board, sent once the board is idle again.
    if (row.route == Route::Manual) {
        EXPECT_TRUE(bench.state()->spindle_tool_unknown());
        EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), 0);
    }
    EXPECT_TRUE(waitFor([&] { return bench.commands().contains(QStringLiteral("setToolOffset 0")); }))
        << bench.commands().join(", ").toStdString();
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join(';').toStdString();
    EXPECT_TRUE(waitFor([&] { return bench.state()->spindle_current == 0; }))
        << "spindle at " << bench.state()->spindle_current;
    // The change's boxes and page went with it.
    EXPECT_TRUE(waitFor([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        return !box || !box->text().contains(QStringLiteral("Click OK when clear of machine."));
    }));
    EXPECT_FALSE(qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data()));
    EXPECT_FALSE(qobject_cast<MessageEasyAtcToolChange *>(window->messageView->current_widget.data()));
    // A drive fault's page stays for the operator to read: the change closed only its own.
    if (row.ending == Ending::MotorError) {
        EXPECT_TRUE(waitFor([&] { return window->messageView->current_message == MessageTypes::MOTOR_ERROR; }))
            << (window->messageView->current_message
                    ? messageTypeName(*window->messageView->current_message).toStdString()
                    : "no page");
    }
    // The operator reads and closes what the ending left on the screen (a fault's page, the
    // error log once the machine rests), until no page is shown or waiting. Closing a drive
    // fault's page with the errors cleared offers to home; the operator agrees, and the
    // homing runs to its end with its page, which then offers CLOSE.
    MessageView *pages = window->messageView;
    const auto offeredHoming = [&] {
        return answers.seen.contains(QStringLiteral("Home|Errors Cleared.\nHome the Machine?"));
    };
    const auto homingOver = [&] { return homingEnd.contains(QStringLiteral("COMPLETE")); };
    const auto shownName = [&] {
        return pages->current_message ? messageTypeName(*pages->current_message).toStdString() : std::string("none");
    };
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(waitFor([&] {
            return pages->current_widget || (pages->waiting().isEmpty() && (!offeredHoming() || homingOver()));
        })) << "homing " << homingEnd.join(',').toStdString();
        if (!pages->current_widget)
            break;
        const QPointer<QWidget> shown = pages->current_widget.data();
        if (auto *homing = qobject_cast<MessageHoming *>(shown.data())) {
            ASSERT_TRUE(waitFor(homingOver)) << "the homing did not end: " << homingEnd.join(',').toStdString();
            ASSERT_TRUE(waitFor([&] { return homing->action_button->text() == QLatin1String("CLOSE"); }));
            homing->action_button->click();
        } else {
            pages->dismiss_message();
        }
        ASSERT_TRUE(waitFor([&] { return pages->current_widget.data() != shown.data(); })) << shownName();
    }
    ASSERT_FALSE(pages->current_widget) << shownName();
    if (offeredHoming()) {
        ASSERT_TRUE(waitFor([&] {
            return !pages->homing_controller && bench.ctl()->gate->holder() == Holder::None;
        })) << "held by " << holderName(bench.ctl()->gate->holder()).toStdString();
    }
    // A fault took the homes; the operator homes again (the board says so).
    ASSERT_TRUE(bench.sim.control("homed 1,1,1,1"));
    ASSERT_TRUE(waitFor([&] { return bench.bus()->is_machine_homed(); }));
    ASSERT_TRUE(bench.statusAfterNow());

    // The same program again: its change runs anew, to the end of the program.
    const int requests = eventCount("toolchange_request");
    const int exits = eventCount("toolchange_exit");
    const qsizetype from = acceptedLines().size();
    errorLog.clear();
    ASSERT_TRUE(start()) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitWhileRunning([&] { return eventCount("toolchange_request") > requests; }));
    // The run's prepared lines, while its analysis is there (a macro's goes with its end).
    const QByteArrayList expected = expectedLines(tag);
    if (row.route == Route::Manual) {
        ASSERT_TRUE(waitWhileRunning([&] {
            const ManualToolchangeController *m = routing()->manual_controller;
            return m && m->state() == ManualToolchangeState::WAIT_USER;
        })) << "no new change; " << errorLog.toStdString();
        const auto shownPage = [&] {
            return window->messageView->current_message ? messageTypeName(*window->messageView->current_message)
                                                        : QStringLiteral("none");
        };
        ASSERT_TRUE(waitFor([&] {
            return qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data()) != nullptr;
        })) << "the change's page is not up: " << shownPage().toStdString();
        auto *page = qobject_cast<MessageManualToolChange *>(window->messageView->current_widget.data());
        ASSERT_TRUE(waitFor([&] { return page->okButton()->isVisibleTo(page) && page->okButton()->isEnabled(); }));
        page->okButton()->click();
    }
    ASSERT_TRUE(waitWhileRunning([&] { return eventCount("toolchange_exit") > exits; })) << errorLog.toStdString();
    ASSERT_TRUE(waitWhileRunning([&] { return !running(); })) << errorLog.toStdString();
    EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), tool);
    if (!row.macro) {
        EXPECT_TRUE(waitFor([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
            << answers.seen.join(';').toStdString();
    }
    const QByteArrayList got = acceptedLines().mid(from);
    qsizetype differs = 0;
    while (differs < got.size() && differs < expected.size() && got[differs] == expected[differs])
        ++differs;
    EXPECT_TRUE(got == expected) << "the board's lines differ from the program's: " << got.size() << " lines for "
                                 << expected.size() << ", from " << differs << ": "
                                 << got.mid(differs, 3).join(" | ").toStdString() << " for "
                                 << expected.mid(differs, 3).join(" | ").toStdString();
}

const EndedChange kEndedChanges[] = {
    {"manual_in_job_nav_abort", Route::Manual, false, Ending::NavAbort},
    {"manual_in_job_stop_column_abort", Route::Manual, false, Ending::StopColumnAbort},
    {"manual_in_job_page_abort", Route::Manual, false, Ending::PageAbort},
    {"manual_in_job_estop", Route::Manual, false, Ending::Estop},
    {"manual_in_job_motor_error", Route::Manual, false, Ending::MotorError},
    {"manual_in_job_link_loss", Route::Manual, false, Ending::LinkLoss},
    {"manual_in_macro_nav_abort", Route::Manual, true, Ending::NavAbort},
    {"manual_in_macro_stop_column_abort", Route::Manual, true, Ending::StopColumnAbort},
    {"manual_in_macro_page_abort", Route::Manual, true, Ending::PageAbort},
    {"manual_in_macro_estop", Route::Manual, true, Ending::Estop},
    {"manual_in_macro_motor_error", Route::Manual, true, Ending::MotorError},
    {"manual_in_macro_link_loss", Route::Manual, true, Ending::LinkLoss},
    {"magazine_in_job_nav_abort", Route::Magazine, false, Ending::NavAbort},
    {"magazine_in_job_stop_column_abort", Route::Magazine, false, Ending::StopColumnAbort},
    {"magazine_in_job_page_abort", Route::Magazine, false, Ending::PageAbort},
    {"magazine_in_job_estop", Route::Magazine, false, Ending::Estop},
    {"magazine_in_job_motor_error", Route::Magazine, false, Ending::MotorError},
    {"magazine_in_job_link_loss", Route::Magazine, false, Ending::LinkLoss},
};

INSTANTIATE_TEST_SUITE_P(Board, ToolChangeEnded, ::testing::ValuesIn(kEndedChanges),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
