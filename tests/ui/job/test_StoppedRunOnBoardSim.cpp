// A macro stopped from outside during its tool change, the change's warning open, on
// qmx-board-sim with the real pages: an e-stop or a drive fault, released while the warning
// is still up, on a board that waits in the change and on one that ran on to the macro's end
// meanwhile. The run ended there: never "Program Complete.", neither at the release nor once
// the warning is answered.
#include "RunSimRig.h"

#include "core/settings/SettingModes.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/job/ToolChangeRouting.h"

using namespace runtest;

namespace {

const QString kComplete = QStringLiteral("Info|Program Complete.");

struct Stop {
    const char *name;
    int state;      // the board's state while stopped
    MachState seen; // as the program reads it
    int changeMode; // the board's own: 0 it runs on past the M6 (to the macro's end), 1 it waits
};

class StoppedMacro : public RunSimRig, public ::testing::WithParamInterface<Stop> {
protected:
    int moves() const override { return 10; }

    QStringList simArgs() const override
    {
        return {"--planner", "32", "--start-pos", "50,60,-20,0", "--toolchange-mode",
                QString::number(GetParam().changeMode)};
    }

    void SetUp() override
    {
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        macros = window->findChild<MacroWidget *>();
        ASSERT_NE(macros, nullptr);
        const QString file = QDir(tmp.path()).filePath(QStringLiteral("change.nc"));
        QByteArray text = "G21 G90\nG0 X10\nT4 M6\n";
        for (int i = 0; i < 120; ++i)
            text += "G0 X" + QByteArray::number(20 + i % 50) + "\n";
        text += "M2\n";
        ASSERT_TRUE(writeFile(file, text));
        QList<MacroSlots::Slot> entries = MacroSlots::read(*bench.ctl()->settings);
        entries[0] = {QStringLiteral("Change"), true, file};
        MacroSlots::write(*bench.ctl()->settings, entries);
        bench.ctl()->settings->set_parameter(MachSettings::toolchange_mode, ToolChangeModes::manual);
        bench.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
        bench.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        ToolLibrary lib;
        lib.load_library();
        lib.add_tool({3, "T3 by hand", 0, 0, 0, 0, {}});
        lib.add_tool({4, "T4 by hand", 0, 0, 0, 0, {}});
        lib.save_library();
        bench.state()->set_value(QStringLiteral("current_tool"), 3);
        bench.state()->set_value(QStringLiteral("next_tool"), 0);
        bench.ctl()->toolset_controller->setClock(&bench.clock);
        panel->fileinfo_widget->routing->setClock(&bench.clock);
        QObject::connect(bench.ctl(), &ControllerModel::message_error, &ctx, [this](const QString &t) { errorLog += t; });
    }

    QObject ctx;
    QString errorLog;
    MacroWidget *macros = nullptr;
};

TEST_P(StoppedMacro, IsNeverReportedComplete)
{
    const Stop stop = GetParam();
    bool stoppedAndReleased = false;
    QStringList seenAtRelease;
    // The stop as the board reported it: the program's abort may end a drive fault at
    // once, before a look at the machine state would have seen it.
    bool stopReported = false;
    QObject::connect(bench.ctl()->hwEvents, &HardwareEvents::mach_state, &ctx,
                     [&](MachState s) { stopReported = stopReported || s == stop.seen; });
    Answers answers({[&](QWidget *warning) {
        // The warning of the change stays open while the board is stopped and released.
        stoppedAndReleased = bench.sim.control("state " + QByteArray::number(stop.state))
                             && waitFor([&] { return stopReported; })
                             && bench.sim.control("state 1")
                             && waitFor([&] { return bench.state()->mach_state == MachState::IDLE; })
                             && bench.statusAfterNow();
        seenAtRelease = answers.seen;
        auto *box = qobject_cast<QMessageBox *>(warning);
        if (box && box->isVisible())
            box->done(QMessageBox::Ok);
    }});
    ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::IDLE; }));
    macros->handle_cell_click(0, 0);
    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); })) << errorLog.toStdString();
    ASSERT_TRUE(answers.seen.first().startsWith(QStringLiteral("Tool|Program has requested tool T4")))
        << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitFor([&] { return stoppedAndReleased; }));
    // The run has ended, and everything it left to show has been shown.
    ASSERT_TRUE(waitFor([&] { return !macros->runInProgress() && !bench.state()->macro_running; }))
        << answers.seen.join(';').toStdString();
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_FALSE(seenAtRelease.contains(kComplete)) << seenAtRelease.join(';').toStdString();
    EXPECT_FALSE(answers.seen.contains(kComplete)) << answers.seen.join(';').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Board, StoppedMacro,
                         ::testing::Values(Stop{"estop_released_board_ran_on", 10, MachState::ESTOP, 0},
                                           Stop{"motor_error_cleared_board_ran_on", 9, MachState::MOTOR_ERROR, 0},
                                           Stop{"estop_released_board_waiting", 10, MachState::ESTOP, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
