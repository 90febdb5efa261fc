#pragma once
// The real main window on a controller model connected to qmx-board-sim in streaming mode,
// with a straight program in the file page's folder: what the end-to-end tests of the run
// page drive with the pages' own buttons, reading the simulator's logs for what the board
// received.
#include "RunRig.h"
#include "procedures/SimBench.h"

#include "core/gcode/GcodeSender.h"
#include "core/settings/Settings.h"
#include "core/state/RecoveryState.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"
#include "ui/job/FileManagerWidget.h"
#include "ui/job/FileViewerWidget.h"
#include "ui/job/RunPage.h"
#include "ui/shell/GuiManager.h"

#include <QFileSystemModel>
#include <QJsonObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeView>
#include <cctype>
#include <memory>

namespace runtest {

// The source line number a prepared line carries ("N<line>...").
inline int sourceLine(const QByteArray &prepared)
{
    qsizetype end = 1;
    while (end < prepared.size() && std::isdigit(static_cast<unsigned char>(prepared[end])))
        ++end;
    return prepared.startsWith('N') ? prepared.mid(1, end - 1).toInt() : -1;
}

class RunSimRig : public ::testing::Test {
protected:
    static constexpr const char *kDrainMs = "1";

    // The program's moves (it has six lines more).
    virtual int moves() const = 0;
    // More of the simulator's options (a board of another behaviour, a tool changer).
    virtual QStringList simArgs() const { return {}; }

    void SetUp() override
    {
        program = QDir(tmp.path()).filePath(QStringLiteral("gcode/job.nc"));
        ASSERT_TRUE(writeFile(program, straightProgram(moves())));
        accepted = QDir(tmp.path()).filePath(QStringLiteral("accepted.txt"));
        ASSERT_TRUE(bench.start(1, QStringList{"--homed", "--stream", "--accepted", accepted, "--planner", "400",
                                               "--drain-ms", kDrainMs} + simArgs()));
        ASSERT_TRUE(bench.waitUntil([&] { return bench.bus()->is_machine_homed(); }));
        bench.set(MachSettings::root_file_path, QFileInfo(program).absolutePath());
        bench.set(MachSettings::axis_max_travel, QVariantList{400.0, 400.0, -100.0, 720.0});
        // A spindle drive the restore waits for.
        bench.state()->set_value(QStringLiteral("spindle_mode"), 0);
        window = std::make_unique<GuiManager>(qApp, bench.ctl(), nullptr, QStringList{QStringLiteral("qmx-x")});
        runPage = qobject_cast<RunPage *>(window->runPage);
        filePage = qobject_cast<FileManagerWidget *>(window->filePage);
        ASSERT_TRUE(runPage && filePage);
        panel = runPage->stream_panel;
    }

    // Opens the program from the file page as an operator does and waits until it is drawn;
    // the status requests the board received from the open to the drawing.
    int openFromFilePage()
    {
        auto *files = filePage->fileModel;
        EXPECT_TRUE(waitFor([&] { return files->rowCount(filePage->fileView->rootIndex()) > 0; }));
        filePage->downButton->click();
        EXPECT_EQ(filePage->selectedFile, QFileInfo(program).absoluteFilePath());
        // Counted from before the tap: a slow load runs under its dialog, inside the tap.
        const qsizetype from = receivedCount();
        filePage->openButton->click();
        EXPECT_EQ(window->current_page, ApplicationPages::RunPage);
        EXPECT_TRUE(waitFor([&] { return panel->stream_ready; }));
        receivedCount();
        // The drawn program resets the overrides just before polling resumes: the board's log
        // marks the end of the load there, however late this thread sees it.
        const QStringList sent = commandsFromSimLog(bench.sim.logPath()).mid(from);
        const qsizetype drawn = sent.indexOf(QStringLiteral("resetOverrides"));
        EXPECT_GE(drawn, 0) << "the drawn program did not reset the overrides";
        return int(sent.mid(0, drawn < 0 ? sent.size() : drawn).count(QStringLiteral("requestStatusLite")));
    }

    // How many commands the board has received, once it has received every one sent so far.
    qsizetype receivedCount()
    {
        bench.received();
        return commandsFromSimLog(bench.sim.logPath()).size();
    }

    // Presses PAUSE while the job runs and the board's planner holds lines, and waits until
    // the board holds. A loaded machine streams more slowly than the board runs lines, so
    // the board is mostly starved, where a feed hold holds nothing: while PAUSE is pressed
    // the board's planner stops emptying, and the press waits for a CYCLE the board
    // reported after that.
    bool pauseUntilHeld()
    {
        if (!bench.sim.control("drain-ms 0"))
            return false;
        const auto draining = qScopeGuard([&] { bench.sim.control(QByteArray("drain-ms ") + kDrainMs); });
        if (!bench.statusAfterNow()
            || !waitFor([&] { return panel->mach_state == MachState::CYCLE && enabledLook(panel->stream_hold_button); }))
            return false;
        const int holds = eventCount("hold");
        panel->stream_hold_button->click();
        EXPECT_EQ(StreamingWidget::lookOf(panel->stream_hold_button), StreamingWidget::Look::Active);
        return waitFor([&] { return eventCount("hold") > holds; }) && waitFor([&] { return panel->mach_state == MachState::HOLD; });
    }

    // Waits for `done` while the board keeps accepting lines: a long job on a loaded
    // machine is slow, not stuck. False once no line came for the whole patience.
    bool waitWhileRunning(const std::function<bool()> &done)
    {
        for (;;) {
            const qint64 seen = QFileInfo(accepted).size();
            if (!waitFor([&] { return done() || QFileInfo(accepted).size() != seen; }))
                return false;
            if (done())
                return true;
        }
    }

    // Waits for `done` while the restore before a start at a line moves from step to step:
    // each step waits for the board, however slow the computer. The restore runs on the
    // bench's clock: its dwells pass, its deadline never does.
    bool waitWhileRestoring(const std::function<bool()> &done)
    {
        const auto step = [this] {
            const RecoverStateController *restore = panel->recovery_controller;
            return restore ? int(restore->state_machine->current()) : -1;
        };
        for (;;) {
            const int at = step();
            if (!waitFor([&] {
                    if (const RecoverStateController *restore = panel->recovery_controller)
                        bench.passDwells(*restore->state_machine);
                    return done() || step() != at;
                }))
                return false;
            if (done())
                return true;
        }
    }

    QByteArrayList acceptedLines() const
    {
        QFile f(accepted);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QList<QJsonObject> simEvents() const
    {
        QList<QJsonObject> events;
        for (const QJsonObject &o : bench.sim.loggedFrames())
            if (o.contains(QStringLiteral("event")))
                events << o;
        return events;
    }

    int eventCount(const char *name) const
    {
        int n = 0;
        for (const QJsonObject &e : simEvents())
            n += e.value(QStringLiteral("event")).toString() == QLatin1String(name);
        return n;
    }

    PrivateTmp tmp;
    SimBench bench;
    std::unique_ptr<GuiManager> window;
    QString program;
    QString accepted;
    RunPage *runPage = nullptr;
    FileManagerWidget *filePage = nullptr;
    StreamingWidget *panel = nullptr;
};

} // namespace runtest
