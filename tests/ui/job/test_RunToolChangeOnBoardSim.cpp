// Programs with a tool change, run to their end on qmx-board-sim with the real pages: a change
// by hand (its warning and its page), the tool already in the spindle, and a load from the
// RapidChange magazine, each on a board that stands IDLE after the change until a cycle start
// and on one that goes on by itself after a short IDLE. The change is never taken for a
// dropped job, the board is never left waiting, and every line of the job reaches it once.
#include "RunSimRig.h"
#include "procedures/AtcMagazine.h"
#include "ui/home/ToolFileHolder.h"

#include "core/gcode/StreamLineRules.h"
#include "core/settings/SettingModes.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolTableJson.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/ToolChangeRouting.h"
#include "ui/procedures/MessageEasyAtcToolChange.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/ToolCard.h"
#include "ui/shell/MessageView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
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
class ToolChangeInProgram : public RunSimRig, public ::testing::WithParamInterface<Change> {
protected:
    int moves() const override { return 10; }

    // The machine stands at (50, 60, -20); a planner small enough that the job's lines wait
    // for room while the board stands in the change.
    QStringList simArgs() const override
    {
        const Change c = GetParam();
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
        const Change c = GetParam();
        // Tool 3 (by hand) in the spindle; the magazine's load starts from an empty one.
        current = c.route == Route::Magazine ? 0 : 3;
        tool = c.route == Route::Manual ? 4 : c.route == Route::AlreadyIn ? 3 : 2;
        QByteArray text = "G21 G90 G17\nG54\nM3 S10000\nG1 Z-1 F1500\n";
        for (int i = 0; i < 150; ++i)
            text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 7) % 90) + "\n";
        text += "T" + QByteArray::number(tool) + " M6\n";
        for (int i = 0; i < 150; ++i)
            text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 3) % 90) + "\n";
        text += "M5\nM30\n";
        ASSERT_TRUE(writeFile(program, text));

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
        // The procedures' deadlines never pass: they wait for the board however slow the machine.
        bench.ctl()->toolset_controller->setClock(&bench.clock);
        routing()->setClock(&bench.clock);
        QObject::connect(bench.ctl(), &ControllerModel::message_error, &ctx,
                         [this](const QString &t) { errorLog += t; });
    }

    ToolChangeRouting *routing() const { return panel->fileinfo_widget->routing; }

    // The job's lines as the board must get them: each once, and the feed again after the change.
    QByteArrayList expectedLines() const
    {
        QByteArrayList lines;
        for (const QByteArray &line : preparedLines()) {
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

} // namespace
