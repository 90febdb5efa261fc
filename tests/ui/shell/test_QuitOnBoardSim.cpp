// Leaving the machine while it runs, against qmx-board-sim: the power menu, the window's
// close and the update page are refused while a job holds the machine or it is not IDLE
// (nothing reaches the board, nothing quits); a quit nobody can refuse stops the machine
// (feed hold, spindle off) before the link closes.
#include "procedures/SimBench.h"
#include "support/ModalAnswers.h"

#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/state/MachineGate.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/MessageView.h"
#include "ui/shell/StatusBar.h"

#include <QApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The board reports `state` from now on, and the gate has seen it.
bool boardReports(SimBench &b, MachState state)
{
    return b.sim.control("state 1") &&
           b.sim.control(QByteArrayLiteral("pin-state ") + QByteArray::number(int(state))) &&
           b.waitUntil([&] { return b.ctl()->gate->machState() == state; });
}

// Busy machines the operator may not leave: a job streaming while the board reports IDLE
// between its lines, a job in CYCLE, and a HOLD with nothing streaming.
struct Busy {
    const char *what;
    MachState state;
    bool jobStreams;
};
const Busy kBusy[] = {
    {"job streaming, board IDLE", MachState::IDLE, true},
    {"job in CYCLE", MachState::CYCLE, true},
    {"HOLD, nothing streaming", MachState::HOLD, false},
};

TEST(QuitOnBoardSim, ThePowerMenuAndTheWindowRefuseToLeaveABusyMachine)
{
    SimBench b;
    ASSERT_TRUE(b.start(1));
    StatusBar bar(nullptr, b.ctl(), nullptr, true);
    QStringList commands;
    bar.setProcessRunner([&commands](const QString &program, const QStringList &args) {
        commands << (QStringList{program} + args).join(QLatin1Char(' '));
        ProcessResult result;
        result.started = true;
        result.exitCode = 0;
        return result;
    });
    int restarts = 0;
    bar.setRestarter([&restarts] { ++restarts; });
    QSignalSpy quit(b.bus(), &HardwareEvents::shutdown_req);
    auto window = std::make_unique<GuiManager>(qApp, b.ctl(), nullptr, QStringList{QStringLiteral("qmx-x")});
    window->show();

    for (const Busy &busy : kBusy) {
        SCOPED_TRACE(busy.what);
        b.state()->job_streaming = busy.jobStreams;
        ASSERT_TRUE(boardReports(b, busy.state));
        QSignalSpy refused(b.ctl()->gate, &MachineGate::refused);
        modaltest::Answers modal; // any question asked would be logged here
        bar.restart();
        bar.reboot();
        bar.shutdown();
        EXPECT_FALSE(window->close()) << "closing the window quits the program";
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(modal.seen.isEmpty()) << "refused before any question";
        EXPECT_EQ(refused.count(), 4) << "each refusal is told";
        if (refused.count() == 4) {
            EXPECT_TRUE(refused.at(0).at(0).toString().contains("Restarting the program"));
            EXPECT_TRUE(refused.at(1).at(0).toString().contains("Rebooting"));
            EXPECT_TRUE(refused.at(2).at(0).toString().contains("Shutting down"));
            EXPECT_TRUE(refused.at(3).at(0).toString().contains("Quitting"));
        }
        EXPECT_TRUE(commands.isEmpty());
        EXPECT_EQ(restarts, 0);
        EXPECT_EQ(quit.count(), 0);
    }

    // At rest they go ahead.
    b.state()->job_streaming = false;
    ASSERT_TRUE(boardReports(b, MachState::IDLE));
    bar.restart();
    EXPECT_EQ(restarts, 1);
    {
        modaltest::Answers modal({modaltest::press(QMessageBox::Yes)});
        bar.reboot();
        EXPECT_EQ(modal.seen, QStringList{QStringLiteral("Restart|Confirm Reboot?")});
    }
    EXPECT_EQ(commands, QStringList{QStringLiteral("sudo nohup shutdown -r now")});
    window.reset();
}

TEST(QuitOnBoardSim, TheUpdatePageDoesNotOpenOverABusyMachine)
{
    SimBench b;
    ASSERT_TRUE(b.start(1));
    MessageView host(nullptr, b.ctl());
    QObject::connect(b.ctl(), &ControllerModel::message_request, &host, &MessageView::show_message);
    for (const Busy &busy : kBusy) {
        SCOPED_TRACE(busy.what);
        b.state()->job_streaming = busy.jobStreams;
        ASSERT_TRUE(boardReports(b, busy.state));
        QSignalSpy refused(b.ctl()->gate, &MachineGate::refused);
        // The tool bar's UPDATE entry.
        b.ctl()->display_message(MessageTypes::UPDATE);
        ASSERT_TRUE(b.waitUntil([&] { return refused.count() == 1 || host.current_widget; }));
        EXPECT_EQ(host.current_widget, nullptr) << "PAUSE, CANCEL and ABORT stay in reach";
        ASSERT_EQ(refused.count(), 1);
        EXPECT_TRUE(refused.at(0).at(0).toString().contains("Updating the software"));
    }
}

TEST(QuitOnBoardSim, AQuitNobodyCanRefuseStopsTheMachineBeforeTheLinkCloses)
{
    SimBench b;
    ASSERT_TRUE(b.start(1));
    b.state()->job_streaming = true;
    ASSERT_TRUE(boardReports(b, MachState::CYCLE));
    ASSERT_TRUE(b.received());
    const qsizetype holds = b.sim.loggedOfType(4).size();
    const qsizetype spindleOffs = b.sim.loggedOfType(115).size();
    // What the application's aboutToQuit runs (the system's shutdown, a signal).
    b.ctl()->shutdown();
    EXPECT_TRUE(b.sim.waitForFrames(4, holds + 1)) << "feed hold";
    EXPECT_TRUE(b.sim.waitForFrames(115, spindleOffs + 1)) << "spindle off";
}

} // namespace
