// The main road on qmx-board-sim: the real main window on a controller model connected to
// the simulator in streaming mode. A program is opened from the file page, analysed and
// drawn on the run page, and run, paused, resumed, cancelled, restored and started at a
// line with the page's own buttons; the simulator's logs show what the board received.
#include "RunSimRig.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/kit/ResizableLabel.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <atomic>
#include <memory>

using namespace runtest;

namespace {

// 20,000 source lines: at one line a millisecond the board runs long enough for the pauses.
constexpr int kMoves = 19994;
// 2,000 source lines: still far more than the board's planner and the sender's queue hold.
constexpr int kShortMoves = 1994;
constexpr int kStartLine = 1000;

class RunOnBoardSim : public RunSimRig {
protected:
    int moves() const override { return kMoves; }
};

class ShortRunOnBoardSim : public RunSimRig {
protected:
    int moves() const override { return kShortMoves; }
};

TEST_F(ShortRunOnBoardSim, OpenedFromTheFilePageItRunsToTheEndLineByLine)
{
    const int statusDuringLoad = openFromFilePage();
    // Polling was switched off for the load: one request may have been on its way; a load with
    // polling on would show dozens.
    EXPECT_LE(statusDuringLoad, 1);
    const qsizetype drawn = receivedCount();
    ASSERT_TRUE(waitFor([&] {
        return commandsFromSimLog(bench.sim.logPath()).mid(drawn).contains(QStringLiteral("requestStatusLite"));
    })) << "status polling did not resume once drawn";
    EXPECT_EQ(panel->total_lines, kShortMoves + 6);
    EXPECT_EQ(panel->current_line, 1);
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));

    Answers answers({ok()});
    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
        << "accepted " << acceptedLines().size() << ", seen " << answers.seen.join(';').toStdString();
    const QByteArrayList prepared = preparedLines();
    ASSERT_GT(prepared.size(), kShortMoves);
    const QByteArrayList got = acceptedLines();
    EXPECT_EQ(got.size(), prepared.size());
    EXPECT_TRUE(got == prepared) << "the board's lines differ from the prepared lines";
    EXPECT_EQ(answers.seen, QStringList{QStringLiteral("Info|Program Complete.")});
    // Back at line 1, ready for the next run.
    EXPECT_TRUE(waitFor([&] { return panel->current_line == 1 && enabledLook(panel->stream_start_button); }));
}

TEST_F(RunOnBoardSim, PauseHoldsStartResumesCancelStopsAndRestoreReopensAtTheLastLine)
{
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return acceptedLines().size() > 1000; }));

    ASSERT_TRUE(pauseUntilHeld());
    EXPECT_GE(eventCount("hold"), 1);
    EXPECT_TRUE(enabledLook(panel->stream_start_button));
    EXPECT_TRUE(enabledLook(panel->stream_stop_button));
    const int startsBefore = eventCount("cycle_start");
    panel->stream_start_button->click(); // resumes
    ASSERT_TRUE(waitFor([&] { return eventCount("cycle_start") > startsBefore; }));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE; }));

    // The record follows the run at most once a second.
    ASSERT_TRUE(waitFor([&] { return RecoveryState().get_state().last_line > 1000; }));

    // A running job is paused before it can be cancelled.
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE; }));
    EXPECT_FALSE(panel->stream_stop_button->isEnabled());
    ASSERT_TRUE(pauseUntilHeld());
    ASSERT_TRUE(enabledLook(panel->stream_stop_button));
    panel->stream_stop_button->click();
    ASSERT_TRUE(waitFor([&] { return eventCount("cycle_stop") >= 1; }));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::IDLE; }));
    bench.settle(500);
    const qsizetype stoppedAt = acceptedLines().size();
    EXPECT_LT(stoppedAt, kMoves);
    bench.settle(1000);
    EXPECT_EQ(acceptedLines().size(), stoppedAt) << "lines were sent after CANCEL";
    EXPECT_EQ(eventCount("program_end"), 0);
    // The operator is told where the job stopped.
    EXPECT_GT(panel->current_line, 1000);
    EXPECT_EQ(panel->fileinfo_widget->currentLineLabel->text(),
              QStringLiteral("Stopped at %1 / %2").arg(panel->current_line).arg(panel->total_lines));

    // After a restart the record reopens the same file at its last line.
    bench.ctl()->recovery_module->wait_written();
    const RecoveryInfo record = RecoveryState().get_state();
    EXPECT_EQ(record.last_file, program);
    ASSERT_GT(record.last_line, 1000);
    ASSERT_TRUE(enabledLook(panel->restore_button));
    {
        Answers answers({press(QMessageBox::Yes)});
        panel->restore_button->click();
        EXPECT_EQ(answers.seen.value(0),
                  QStringLiteral("Confirm Restore|File: job.nc\nLine: %1\nLoad this toolpath?").arg(record.last_line));
    }
    ASSERT_TRUE(waitFor([&] { return panel->stream_ready; }));
    EXPECT_EQ(panel->current_line, record.last_line);
    EXPECT_EQ(panel->gcodeFileName, program);
}

// The board floods unasked status reports, each with a new position, while the screen's
// thread is busy: the screen then acts on the newest position only (one more per change of
// state), the job streams on meanwhile, and a PAUSE tapped during the flood reaches the
// board as a feed hold.
TEST_F(RunOnBoardSim, AStatusFloodReachesTheScreenCoalescedAndPauseStillHolds)
{
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return acceptedLines().size() > 1000; }));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::CYCLE && enabledLook(panel->stream_hold_button); }));

    // Counted in the bus's thread, which outlives this test's body.
    const auto counted = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> &reports = *counted;
    QObject screen;
    const QMetaObject::Connection counting = QObject::connect(
        bench.bus(), &HardwareEvents::status_received, bench.bus(), [counted] { ++*counted; }, Qt::DirectConnection);
    const auto stopCounting = qScopeGuard([&] { QObject::disconnect(counting); });
    int positions = 0;
    int transitions = 0;
    QObject::connect(bench.bus(), &HardwareEvents::mach_pos, &screen, [&] { ++positions; });
    QObject::connect(bench.bus(), &HardwareEvents::mach_state, &screen, [&] { ++transitions; });
    int positionsAtTap = -1;
    int transitionsAtTap = -1;
    ASSERT_TRUE(bench.sim.control("wander 0.01"));
    ASSERT_TRUE(bench.sim.control("async-ms 1"));
    const qsizetype linesBefore = acceptedLines().size();

    // This thread takes no event while 300 reports arrive.
    const int from = reports.load();
    const auto holdsBefore = bench.sim.loggedOfType(4).size();
    QDeadlineTimer hang(120000);
    while (reports.load() < from + 300 && !hang.hasExpired())
        QThread::msleep(1);
    ASSERT_GE(reports.load(), from + 300);
    // What the screen did with everything the flood left for this thread.
    const int positions0 = positions;
    const int transitions0 = transitions;
    QMetaObject::invokeMethod(&screen, [&] {
        positionsAtTap = positions;
        transitionsAtTap = transitions;
    }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return positionsAtTap >= 0; }));
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_hold_button); }));
    panel->stream_hold_button->click();
    ASSERT_TRUE(bench.sim.waitForFrames(4, holdsBefore + 1)) << "the feed hold did not reach the board";
    ASSERT_TRUE(bench.sim.control("async-ms 0"));

    EXPECT_LE(positionsAtTap - positions0, 1 + 2 * (transitionsAtTap - transitions0))
        << (positionsAtTap - positions0) << " positions shown for " << (transitionsAtTap - transitions0)
        << " changes of state";
    // The stream did not wait for the screen.
    EXPECT_GT(acceptedLines().size(), linesBefore);
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::HOLD || panel->mach_state == MachState::STARVED; }));
}

TEST_F(ShortRunOnBoardSim, StartAtLineRestoresTheStateThenSendsFromThatLine)
{
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->jump_button); }));
    // A line without a move, and the first move (nothing before it to restore), are refused.
    struct Refused {
        int line;
        QString box;
    };
    const Refused refused[] = {
        {2, QStringLiteral("Invalid Line|Line 2 is not a valid start line.\nPlease select a line with a movement "
                           "command.")},
        {4, QStringLiteral("Restore Error|Unable to restore machine state to start from line 4.\nNo target feedrate "
                           "supplied.")},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.line);
        panel->jump_to_line(r.line);
        Answers answers({press(QMessageBox::Yes), ok()});
        panel->stream_start_button->click();
        ASSERT_TRUE(waitFor([&] { return answers.seen.size() == 2; }, 60000)) << answers.seen.join(';').toStdString();
        EXPECT_EQ(answers.seen.value(1), r.box);
        EXPECT_TRUE(panel->recovery_controller.isNull());
        EXPECT_TRUE(enabledLook(panel->stream_start_button));
    }
    EXPECT_TRUE(acceptedLines().isEmpty());
    {
        Answers answers({type(QString::number(kStartLine))});
        panel->jump_button->click();
    }
    EXPECT_EQ(panel->current_line, kStartLine);
    bench.mark();
    const qsizetype acceptedBefore = acceptedLines().size();
    Answers answers({press(QMessageBox::Yes), press(QMessageBox::Yes), ok()});
    panel->restoreClock = &bench.clock;
    panel->stream_start_button->click();
    ASSERT_TRUE(waitWhileRestoring([&] { return answers.seen.size() >= 2; })) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitWhileRunning([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
        << answers.seen.join(';').toStdString();
    ASSERT_GE(answers.seen.size(), 2);
    EXPECT_TRUE(answers.seen[0].startsWith(QStringLiteral("Start Line|Current line %1 is not the start").arg(kStartLine)));
    EXPECT_EQ(answers.seen[1], QStringLiteral("Ready|Machine state restored to line %1.\nStart toolpath?").arg(kStartLine));

    // The restore went first (its system mode, its moves, the spindle), then the lines.
    const QStringList commands = bench.commands({QStringLiteral("requestMpos"), QStringLiteral("requestWcsOffsets"),
                                                 QStringLiteral("requestSpindleCurrent")});
    EXPECT_TRUE(commands.contains(QStringLiteral("sysMode 7"))) << commands.join(';').toStdString();
    EXPECT_TRUE(commands.contains(QStringLiteral("spindleForward"))) << commands.join(';').toStdString();
    EXPECT_TRUE(commands.contains(QStringLiteral("sendMdi F1500.0"))) << commands.join(';').toStdString();

    // Sent: the lines from the start line on, once and in order.
    const QByteArrayList prepared = preparedLines();
    qsizetype first = 0;
    while (first < prepared.size() && sourceLine(prepared[first]) < kStartLine)
        ++first;
    ASSERT_LT(first, prepared.size());
    const QByteArrayList expected = prepared.mid(first);
    const QByteArrayList got = acceptedLines().mid(acceptedBefore);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first sent: " << got.value(0).toStdString();
    EXPECT_EQ(sourceLine(got.value(0)), kStartLine) << got.value(0).toStdString();
}

} // namespace
