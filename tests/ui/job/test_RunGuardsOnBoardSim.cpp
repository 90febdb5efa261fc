// What the operator may not do while a job or a macro feeds the board, on qmx-board-sim with
// the real pages: open another file, start a macro beside the job or the job beside a macro,
// let a macro stream into a machine that left IDLE while it was analysed; and the crash
// recovery point, which outlives Reset, Jump to Line and a macro's end.
#include "RunSimRig.h"

#include "core/link/CommPort.h"
#include "core/state/MachineGate.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/MdiWidget.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolWidget.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizableLineEdit.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/GateNotice.h"
#include "ui/shell/StatusBar.h"

#include <QMessageBox>
#include <QScopeGuard>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace runtest;

namespace {

constexpr int kMoves = 19994;

const QString kJobRuns = QStringLiteral("Error|Unable to open file.\nA program is running.");
const QString kComplete = QStringLiteral("Info|Program Complete.");

// The macro: six relative moves the job never makes ("G0").
const QByteArray kMacro = "G21 G91\nG0 X0.5\nG0 X0.5\nG0 X0.5\nG0 Y0.5\nG0 Y0.5\nG0 Y0.5\nG90\nM2\n";

class RunGuards : public RunSimRig {
protected:
    int moves() const override { return kMoves; }

    void SetUp() override
    {
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        macros = window->findChild<MacroWidget *>();
        ASSERT_NE(macros, nullptr);
    }

    // Slot 1 runs `file`.
    void bindMacro(const QString &file)
    {
        QList<MacroSlots::Slot> entries = MacroSlots::read(*bench.ctl()->settings);
        entries[0] = {QStringLiteral("Nudge"), true, file};
        MacroSlots::write(*bench.ctl()->settings, entries);
    }

    QString writeMacro()
    {
        const QString path = QDir(tmp.path()).filePath(QStringLiteral("nudge.nc"));
        EXPECT_TRUE(writeFile(path, kMacro));
        return path;
    }

    static bool isMacroLine(const QByteArray &line) { return line.contains("G0"); }

    // Pauses the running job and cancels it; waits until the board is IDLE again.
    bool cancelJob()
    {
        if (!pauseUntilHeld() || !enabledLook(panel->stream_stop_button))
            return false;
        const int stops = eventCount("cycle_stop");
        panel->stream_stop_button->click();
        return waitFor([&] { return eventCount("cycle_stop") > stops && panel->mach_state == MachState::IDLE; });
    }

    // The record as a restart would read it.
    std::pair<QString, int> recorded() const
    {
        bench.ctl()->recovery_module->wait_written();
        const RecoveryInfo r = RecoveryState().get_state();
        return {r.last_file, r.last_line};
    }

    // The commands the board received since `from` that change coordinates, units or offsets.
    QStringList coordinateCommands(qsizetype from)
    {
        bench.received();
        QStringList out;
        for (const QString &c : commandsFromSimLog(bench.sim.logPath()).mid(from))
            for (const char *name : {"sendMdi", "manualZero", "setAxisPosition", "setToolOffset", "setSpindleOffset"})
                if (c.startsWith(QLatin1String(name)))
                    out << c;
        return out;
    }

    // Starts the loaded job and waits until the board runs it.
    bool startJob()
    {
        if (!waitFor([&] { return enabledLook(panel->stream_start_button); }))
            return false;
        // A box at START (out of bounds, not homed) fails the start, not the whole run.
        Answers unexpected;
        panel->stream_start_button->click();
        EXPECT_TRUE(unexpected.seen.isEmpty()) << unexpected.seen.join(';').toStdString();
        return waitFor([&] { return panel->mach_state == MachState::CYCLE; });
    }

    // The board's reports say `state` from now on, whatever it does.
    bool pinReports(MachState state)
    {
        return bench.sim.control(QStringLiteral("pin-state %1").arg(int(state)).toLatin1()) &&
               waitFor([&] { return panel->mach_state == state; });
    }

    MacroWidget *macros = nullptr;
};

struct RunLooks {
    bool start, pause, cancel;
    bool operator==(const RunLooks &) const = default;
};
std::ostream &operator<<(std::ostream &os, const RunLooks &l)
{
    return os << "START " << l.start << " PAUSE " << l.pause << " CANCEL " << l.cancel;
}

TEST_F(RunGuards, AnOpenWhileTheJobStreamsIsRefusedAndTheJobRunsOn)
{
    const QString other = QDir(QFileInfo(program).absolutePath()).filePath(QStringLiteral("other.nc"));
    ASSERT_TRUE(writeFile(other, straightProgram(10)));
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    // The start-up's own abort stopped the cycle once.
    const int stopsBefore = eventCount("cycle_stop");

    struct Attempt {
        const char *when;
        std::function<bool()> reach;
    };
    const Attempt attempts[] = {
        // START and OPEN in one go: the board is still IDLE while the streamer fills its planner.
        {"while the job pre-buffers", [&] {
             panel->stream_start_button->click();
             return true;
         }},
        {"while it runs", [&] { return waitFor([&] { return panel->mach_state == MachState::CYCLE; }); }},
        {"while it is paused", [&] { return pauseUntilHeld(); }},
    };
    Answers answers;
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.when);
        ASSERT_TRUE(a.reach());
        filePage->selectedFile = other;
        filePage->openButton->click();
        EXPECT_EQ(answers.seen.value(answers.seen.size() - 1), kJobRuns);
        EXPECT_EQ(panel->gcodeFileName, program);
        EXPECT_FALSE(panel->loading());
    }
    ASSERT_EQ(answers.seen, QStringList(std::size(attempts), kJobRuns));

    panel->stream_start_button->click(); // resumes
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(kComplete); }))
        << "accepted " << acceptedLines().size();
    // Every line of the job, once and in order; the board never stopped it.
    EXPECT_TRUE(acceptedLines() == preparedLines()) << "the board's lines differ from the job's";
    EXPECT_EQ(eventCount("cycle_stop"), stopsBefore);
    EXPECT_EQ(recorded().first, program);
}

TEST_F(RunGuards, AJobAndAMacroNeverFeedTheBoardAtOnce)
{
    bindMacro(writeMacro());
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    const QByteArrayList job = preparedLines();

    // The two taps in one go: each is refused while the other one's stream is on its way.
    {
        Answers answers;
        panel->stream_start_button->click();
        macros->handle_cell_click(0, 0);
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Execute macro failed.\nA program is running.")});
        EXPECT_FALSE(macros->runInProgress());
        ASSERT_TRUE(waitFor([&] { return acceptedLines().size() > 1000; }));
        ASSERT_TRUE(cancelJob());
        EXPECT_TRUE(answers.seen.size() == 1) << answers.seen.join(';').toStdString();
    }

    {
        Answers answers;
        macros->handle_cell_click(0, 0);
        panel->stream_start_button->click();
        EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Unable to start program.\nA macro is running.")});
        ASSERT_TRUE(waitFor([&] { return answers.seen.contains(kComplete); }));
        ASSERT_TRUE(waitFor([&] { return !macros->runInProgress(); }));
    }
    // The board got the start of the job, in order, then the macro, never the two mixed.
    const QSet<QByteArray> jobSet(job.cbegin(), job.cend());
    const QByteArrayList all = acceptedLines();
    QByteArrayList jobSent;
    qsizetype lastJob = -1, firstOther = all.size();
    int macroMoves = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (jobSet.contains(all[i])) {
            jobSent << all[i];
            lastJob = i;
        } else {
            firstOther = std::min(firstOther, i);
            macroMoves += isMacroLine(all[i]);
        }
    }
    EXPECT_GT(jobSent.size(), 1000);
    EXPECT_TRUE(jobSent == job.mid(0, jobSent.size())) << "the job's lines came out of order";
    EXPECT_LT(lastJob, firstOther) << "a line of the job came after the macro's first";
    EXPECT_EQ(macroMoves, 6);
}

TEST_F(RunGuards, AMacroWhoseAnalysisEndsOutsideIdleNeverStreams)
{
    // The macro file is a pipe: its analysis ends only when this test has written it.
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("held.nc"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    bindMacro(path);
    ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::IDLE; }));
    int writer = -1;
    const auto release = qScopeGuard([&] {
        if (writer < 0)
            writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    });

    Answers answers;
    macros->handle_cell_click(0, 0);
    ASSERT_TRUE(macros->runInProgress());
    // The analyser has opened the pipe once a writer can.
    ASSERT_TRUE(waitFor([&] {
        writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    }));
    // The machine goes into a system mode (a procedure, a distance jog) while the macro is analysed.
    ASSERT_TRUE(bench.sim.control("state 8"));
    ASSERT_TRUE(waitFor([&] { return bench.state()->mach_state == MachState::SYSTEM_CTRL; }));
    // The analyser may open the file more than once: a write that finds no reader for a
    // moment is tried again.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(waitFor([&] { return ::write(writer, kMacro.constData(), size_t(kMacro.size())) == kMacro.size(); }));
    ::close(writer);
    writer = -1;

    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }));
    EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Error|Execute macro failed.\nMachine not ready.")});
    EXPECT_FALSE(macros->runInProgress());
    EXPECT_EQ(macros->gcodeSender, nullptr);
    EXPECT_FALSE(bench.state()->macro_running);
    bench.received();
    EXPECT_TRUE(acceptedLines().isEmpty()) << acceptedLines().join('\n').toStdString();
}

TEST_F(RunGuards, TheRecoveryPointOutlivesResetJumpAndAMacrosEnd)
{
    bindMacro(writeMacro());
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return RecoveryState().get_state().last_line > 1000; }));
    ASSERT_TRUE(cancelJob());
    const auto [file, line] = recorded();
    ASSERT_EQ(file, program);
    ASSERT_GT(line, 1000);

    struct Step {
        const char *name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"Reset", [&] { panel->rewind_button->click(); }},
        {"Jump to Line", [&] {
             Answers answers({type(QStringLiteral("5"))});
             panel->jump_button->click();
             EXPECT_EQ(panel->current_line, 5);
         }},
        {"a macro run to its end", [&] {
             Answers answers;
             macros->handle_cell_click(0, 0);
             ASSERT_TRUE(waitFor([&] { return answers.seen.contains(kComplete); }));
             ASSERT_TRUE(waitFor([&] { return !macros->runInProgress(); }));
             EXPECT_EQ(panel->current_line, 5);
         }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(waitFor([&] { return enabledLook(panel->rewind_button); }));
        s.act();
        EXPECT_EQ(recorded(), std::make_pair(program, line));
    }

    // Restore reopens the job there, and START sends the board the lines from there on.
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->restore_button); }));
    {
        Answers answers({press(QMessageBox::Yes)});
        panel->restore_button->click();
        EXPECT_EQ(answers.seen.value(0),
                  QStringLiteral("Confirm Restore|File: job.nc\nLine: %1\nLoad this toolpath?").arg(line));
    }
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready && enabledLook(panel->stream_start_button); }));
    EXPECT_EQ(panel->current_line, line);
    const qsizetype before = acceptedLines().size();
    Answers answers({press(QMessageBox::Yes), press(QMessageBox::Yes), ok()});
    panel->restoreClock = &bench.clock;
    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRestoring([&] { return answers.seen.size() >= 2; })) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(kComplete); }))
        << answers.seen.join(';').toStdString();
    const QByteArrayList resumed = acceptedLines().mid(before);
    ASSERT_FALSE(resumed.isEmpty());
    EXPECT_EQ(sourceLine(resumed.first()), line) << resumed.first().toStdString();
}

TEST_F(RunGuards, UnderARunningJobUnitsOffsetsAndZeroNeverReachTheBoard)
{
    openFromFilePage();
    auto *tools = window->findChild<ToolWidget *>();
    auto *mdi = window->findChild<MdiWidget *>();
    auto *status = window->findChild<StatusWidget *>();
    auto *notice = window->findChild<GateNotice *>();
    ASSERT_TRUE(tools && mdi && status && notice);
    ASSERT_TRUE(startJob());
    // Offsets a reset would clear, so each reset would ask first. Told once the job runs: the
    // start checks the program's moves at the tool offset, and 7.5 would lift them past the top.
    bench.state()->set_value(QStringLiteral("tool_offset"), 7.5);
    bench.state()->set_value(QStringLiteral("spindle_offset"), 48.0);

    struct Phase {
        const char *name;
        std::function<bool()> reach;
    };
    const Phase phases[] = {
        {"running", [&] { return panel->mach_state == MachState::CYCLE; }},
        {"paused", [&] { return pauseUntilHeld(); }},
    };
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.name);
        ASSERT_TRUE(phase.reach());
        const qsizetype from = receivedCount();
        struct Tap {
            const char *what;
            std::function<void()> tap;
        };
        const Tap taps[] = {
            {"the status bar's units", [&] { window->statusBarWidget->unitsButton()->click(); }},
            {"the tool length RESET", [&] { tools->toolResetButton->click(); }},
            {"the spindle reference RESET", [&] { tools->spindleResetButton->click(); }},
        };
        for (const Tap &t : taps) {
            SCOPED_TRACE(t.what);
            notice->hide();
            Answers answers({press(QMessageBox::Yes)});
            t.tap();
            // The operator reads why, over the window; nothing is asked.
            ASSERT_TRUE(waitFor([&] { return !notice->isHidden(); }));
            EXPECT_TRUE(notice->text().startsWith(QStringLiteral("A program is running."))) << notice->text().toStdString();
            EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(';').toStdString();
        }
        // The home page's own: MDI and ZERO ALL, as a tap on them would run.
        EXPECT_FALSE(mdi->mdi_execute->isEnabled());
        EXPECT_FALSE(status->zeroAllButton()->isEnabled());
        {
            Answers answers({ok(), press(QMessageBox::Yes)});
            mdi->entryBox->setText(QStringLiteral("G20"));
            mdi->mdi_execute_cmd();
            status->zero_axis(QStringLiteral("all"));
            EXPECT_EQ(answers.seen.value(0).section(QLatin1Char('\n'), 0, 0),
                      QStringLiteral("MDI Error|MDI Error: Machine is not ready"));
            EXPECT_EQ(answers.seen.size(), 1) << answers.seen.join(';').toStdString();
        }
        EXPECT_EQ(coordinateCommands(from), QStringList());
    }

    // Once the job has gone, the same button reaches the board.
    const int stops = eventCount("cycle_stop");
    panel->stream_stop_button->click();
    ASSERT_TRUE(waitFor([&] { return eventCount("cycle_stop") > stops && panel->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(waitFor([&] { return bench.ctl()->gate->free(); }));
    const qsizetype from = receivedCount();
    window->statusBarWidget->unitsButton()->click();
    EXPECT_EQ(coordinateCommands(from), QStringList{QStringLiteral("sendMdi >G20")});
}

TEST_F(RunGuards, AJobThatStreamsWhileTheBoardSaysIdleHoldsTheRunPageAndTheHomePage)
{
    openFromFilePage();
    auto *mdi = window->findChild<MdiWidget *>();
    auto *status = window->findChild<StatusWidget *>();
    ASSERT_TRUE(mdi && status);
    ASSERT_TRUE(startJob());
    // A tool change inside the job: the board goes into system control and out again, and
    // says IDLE until the job's next cycle start (an IDLE straight from CYCLE is a dropped job).
    ASSERT_TRUE(pinReports(MachState::SYSTEM_CTRL));
    ASSERT_TRUE(pinReports(MachState::IDLE));
    const auto looks = [&] {
        return RunLooks{enabledLook(panel->stream_start_button), enabledLook(panel->stream_hold_button),
                        enabledLook(panel->stream_stop_button)};
    };
    EXPECT_EQ(looks(), (RunLooks{false, true, true}));
    EXPECT_FALSE(enabledLook(panel->rewind_button));
    EXPECT_FALSE(enabledLook(panel->jump_button));
    ASSERT_TRUE(waitFor([&] { return !mdi->mdi_execute->isEnabled(); }));
    EXPECT_FALSE(status->zeroAllButton()->isEnabled());
    EXPECT_FALSE(status->unitsButton()->isEnabled());

    const qsizetype from = receivedCount();
    {
        Answers answers({ok(), press(QMessageBox::Yes)});
        mdi->entryBox->setText(QStringLiteral("G0 X10"));
        mdi->mdi_execute_cmd();
        status->zero_axis(QStringLiteral("all"));
        EXPECT_EQ(answers.seen,
                  QStringList{QStringLiteral("MDI Error|MDI Error: Machine is not ready\nA program is running.")});
    }
    EXPECT_EQ(coordinateCommands(from), QStringList());

    // CANCEL stops the job.
    const int stops = eventCount("cycle_stop");
    panel->stream_stop_button->click();
    ASSERT_TRUE(waitFor([&] { return eventCount("cycle_stop") > stops; }));
    EXPECT_FALSE(bench.state()->job_streaming);
    ASSERT_TRUE(bench.sim.control("unpin"));
    ASSERT_TRUE(waitFor([&] { return mdi->mdi_execute->isEnabled() && status->zeroAllButton()->isEnabled(); }));
    EXPECT_EQ(looks(), (RunLooks{true, false, false}));
}

TEST_F(RunGuards, PauseHoldsAJobWhoseBoardIsStarved)
{
    openFromFilePage();
    ASSERT_TRUE(startJob());
    // The board really runs the job under the reports that say it starves: with its planner
    // kept from emptying, a loaded machine cannot starve it for real, where a feed hold holds nothing.
    ASSERT_TRUE(bench.sim.control("drain-ms 0"));
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE; }));
    ASSERT_TRUE(pinReports(MachState::STARVED));
    const auto looks = [&] {
        return RunLooks{enabledLook(panel->stream_start_button), enabledLook(panel->stream_hold_button),
                        enabledLook(panel->stream_stop_button)};
    };
    EXPECT_EQ(looks(), (RunLooks{false, true, true}));
    const int holds = eventCount("hold");
    const qsizetype accepted = acceptedLines().size();
    panel->stream_hold_button->click();
    ASSERT_TRUE(bench.received());
    EXPECT_GT(eventCount("hold"), holds);
    // Paused: START resumes it.
    EXPECT_EQ(looks(), (RunLooks{true, false, true}));

    const int startsWhileHeld = eventCount("cycle_start");
    ASSERT_TRUE(bench.sim.control("unpin"));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::HOLD; }));
    EXPECT_EQ(looks(), (RunLooks{true, false, true}));
    // The job stands held: nothing of the program's own starts it again (the planner may
    // still take the lines on their way, which is no motion).
    ASSERT_TRUE(bench.received());
    const qsizetype held = acceptedLines().size();
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(panel->mach_state, MachState::HOLD);
    EXPECT_EQ(eventCount("cycle_start"), startsWhileHeld);
    EXPECT_GE(held, accepted);

    ASSERT_TRUE(bench.sim.control(QByteArray("drain-ms ") + kDrainMs));
    const int starts = eventCount("cycle_start");
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return eventCount("cycle_start") > starts; }));
    ASSERT_TRUE(waitFor([&] { return acceptedLines().size() > held; }));
}

TEST_F(RunGuards, AMacrosEndLeavesTheJobAtTheLineTheOperatorChose)
{
    bindMacro(writeMacro());
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->jump_button); }));
    {
        Answers answers({type(QStringLiteral("2000"))});
        panel->jump_button->click();
    }
    ASSERT_EQ(panel->current_line, 2000);
    {
        Answers answers;
        macros->handle_cell_click(0, 0);
        ASSERT_TRUE(waitFor([&] { return answers.seen.contains(kComplete); }));
        ASSERT_TRUE(waitFor([&] { return !macros->runInProgress(); }));
    }
    // The board's line reports after the macro ended still name the macro's lines.
    bench.ctl()->comm->requestCurrentLine();
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(panel->current_line, 2000);
    EXPECT_TRUE(panel->fileinfo_widget->currentLineLabel->text().startsWith(QStringLiteral("2000 / ")))
        << panel->fileinfo_widget->currentLineLabel->text().toStdString();

    // START starts the job there: the start at a line asks first.
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    const qsizetype before = acceptedLines().size();
    Answers answers({press(QMessageBox::No)});
    panel->stream_start_button->click();
    EXPECT_EQ(answers.seen.value(0).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Start Line|Current line 2000 is not the start of the file."));
    bench.received();
    EXPECT_EQ(acceptedLines().size(), before);
}

} // namespace

// A macro paused from the run page goes on with START, through the macro's own streamer, to
// its end; nothing of the loaded job is sent meanwhile.
TEST_F(RunGuards, APausedMacroGoesOnWithStart)
{
    QByteArray text = "G21 G91\n";
    for (int i = 0; i < 3000; ++i)
        text += "G1 X0.001 F3000\n";
    text += "G90\nM2\n";
    const QString path = QDir(tmp.path()).filePath(QStringLiteral("long.nc"));
    ASSERT_TRUE(writeFile(path, text));
    bindMacro(path);
    Answers answers;
    macros->handle_cell_click(0, 0);
    ASSERT_TRUE(waitFor([&] { return bench.state()->macro_running.load() && panel->mach_state == MachState::CYCLE; }));
    ASSERT_TRUE(pauseUntilHeld());
    const qsizetype held = acceptedLines().size();
    ASSERT_TRUE(enabledLook(panel->stream_start_button));
    panel->stream_start_button->click();
    EXPECT_FALSE(answers.seen.contains(QStringLiteral("Error|Unable to start program.\nA macro is running.")))
        << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitFor([&] { return answers.seen.contains(kComplete); })) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitFor([&] { return !macros->runInProgress(); }));
    const QByteArrayList all = acceptedLines();
    EXPECT_GT(all.size(), held);
    const auto moves = std::count_if(all.begin(), all.end(), [](const QByteArray &l) { return l.contains("X0.001"); });
    EXPECT_EQ(moves, 3000);
}
