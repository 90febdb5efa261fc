// A job the board stops on its own, on qmx-board-sim with the real pages: a board that drops
// the job and reports only IDLE, an e-stop released again, a link lost while the job is held,
// and the recovery record after a cancel. The program never runs on what the board dropped,
// and the operator reads where the job stopped.
#include "RunSimRig.h"

#include "core/ConnectionService.h"
#include "core/link/CommPort.h"
#include "ui/job/FileInfoWidget.h"
#include "ui/kit/ResizableLabel.h"

#include <QRegularExpression>
#include <QScopeGuard>

using namespace runtest;

namespace {

constexpr int kMoves = 19994;
constexpr int kProgramLine = 0x41;
constexpr int kCycleStart = 6;
constexpr int kAbort = 3;

class RunFaults : public RunSimRig {
protected:
    int moves() const override { return kMoves; }

    void SetUp() override
    {
        RunSimRig::SetUp();
        if (HasFatalFailure())
            return;
        QObject::connect(bench.ctl(), &ControllerModel::message_error, &ctx,
                         [this](const QString &text) { errorLog += text; });
    }

    // Opens the job and starts it; returns once the board runs it and has reported a line
    // past the first (reports reach the streamer in order, so it knows that line before
    // any later report).
    bool startJob()
    {
        openFromFilePage();
        if (!waitFor([&] { return enabledLook(panel->stream_start_button); }))
            return false;
        panel->stream_start_button->click();
        return waitFor([&] {
            return panel->mach_state == MachState::CYCLE && acceptedLines().size() > 500 && panel->current_line > 1;
        });
    }

    // Frames of `type` the board received after the frame at `from` in its log.
    int framesSince(qsizetype from, int type) const
    {
        int n = 0;
        const QList<QJsonObject> frames = bench.sim.loggedFrames();
        for (qsizetype i = from; i < frames.size(); ++i)
            n += frames[i].value(QStringLiteral("type")).toInt(-1) == type;
        return n;
    }

    // Arms `controls` for the next line the board accepts while it runs the job (the
    // program's last cycle start has reached it, and no report since says it ran dry, so no
    // start of the program is on its way), and waits until they ran. Returns the log index
    // of that moment.
    qsizetype atARunningLine(const QByteArray &controls)
    {
        if (!bench.sim.control("on-running-line " + controls))
            return -1;
        qsizetype at = -1;
        waitFor([&] {
            const QList<QJsonObject> frames = bench.sim.loggedFrames();
            for (qsizetype i = frames.size() - 1; i >= 0 && at < 0; --i)
                if (frames[i].value(QStringLiteral("event")).toString() == QLatin1String("on_running_line"))
                    at = i;
            return at >= 0;
        });
        return at;
    }

    // The record as a restart would read it.
    int recordedLine() const
    {
        bench.ctl()->recovery_module->wait_written();
        return RecoveryState().get_state().last_line;
    }

    QString lineLabel() const { return panel->fileinfo_widget->currentLineLabel->text(); }
    QString of(int line) const { return QStringLiteral("%1 / %2").arg(line).arg(panel->total_lines); }

    QObject ctx;
    QString errorLog;
};

// The board empties its planner and reports IDLE with no error (a short e-stop between two
// polls, its own stop input): while the program refills it after a STARVED report, and while
// it runs. Either way the stream ends there, nothing more reaches the board, and the
// operator reads the line it stopped at.
struct Drop {
    const char *name;
    bool starved; // the program has seen the board run dry and refills it
};

class DroppedJob : public RunFaults, public ::testing::WithParamInterface<Drop> {};

TEST_P(DroppedJob, EndsTheStreamWhereTheBoardStopped)
{
    ASSERT_TRUE(startJob());
    qsizetype dropAt = -1;
    if (GetParam().starved) {
        // The line in flight waits for its answer: the board runs dry, the program refills.
        ASSERT_GE(atARunningLine("hold-acks"), 0);
        ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::STARVED; }));
        dropAt = bench.sim.loggedFrames().size();
        ASSERT_TRUE(bench.sim.control("state 10\nstate 1"));
    } else {
        dropAt = atARunningLine("state 10;state 1");
        ASSERT_GE(dropAt, 0);
    }
    ASSERT_TRUE(waitFor([&] { return !bench.ctl()->gcodeSender->streaming(); }))
        << "the stream goes on to a board that dropped the job";
    if (GetParam().starved) {
        ASSERT_TRUE(bench.sim.control("release-acks"));
    }
    // Behind everything the program sent once it knew.
    ASSERT_TRUE(bench.received());
    const qsizetype known = bench.sim.loggedFrames().size();
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(bench.received());
    EXPECT_EQ(framesSince(known, kProgramLine), 0);
    EXPECT_EQ(framesSince(known, kCycleStart), 0);
    // While the news was on its way no start went out (nor, with the line in flight
    // unanswered, any further line).
    EXPECT_EQ(framesSince(dropAt, kCycleStart), 0);
    if (GetParam().starved) {
        EXPECT_EQ(framesSince(dropAt, kProgramLine), 0);
    }

    // Heard from the board's IDLE, or from its planner short of the lines it accepted.
    const QRegularExpression said(QStringLiteral(
        "^(?:The controller stopped the program at line (\\d+) and reports IDLE\\. The program was stopped\\.|"
        "The controller dropped program lines? \\d+(?: to \\d+)? before running (?:it|them)\\. The program was "
        "stopped at line (\\d+)\\.)(?: Lines? \\d+(?: to \\d+)? never ran\\.)?\\n$"));
    const QRegularExpressionMatch m = said.match(errorLog);
    ASSERT_TRUE(m.hasMatch()) << errorLog.toStdString();
    const int line = (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toInt();
    EXPECT_GT(line, 1);
    EXPECT_TRUE(waitFor([&] { return lineLabel() == QStringLiteral("Stopped at ") + of(line); }))
        << lineLabel().toStdString();
    EXPECT_EQ(recordedLine(), line);
    EXPECT_TRUE(bench.pages().contains(QStringLiteral("ERROR"))) << bench.pages().join(',').toStdString();
    EXPECT_EQ(bench.state()->mach_state, MachState::IDLE);
    EXPECT_FALSE(bench.state()->job_streaming);
}

INSTANTIATE_TEST_SUITE_P(Board, DroppedJob,
                         ::testing::Values(Drop{"while_refilled", true}, Drop{"while_running", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The board drops its job a number of lines into a refill after it ran dry (planner 64, as a
// board's): the refill's cycle start is on its way, and would run the lines sent after the
// drop, past the dropped ones. The program finds the planner short of the lines it accepted,
// stops the board, names the lines it never ran and records the line before them; the board
// runs no line past the gap, and the job never reads "Program Complete.".
struct RefillDrop {
    const char *name;
    int lines; // the drop comes once the board has accepted this many lines of the refill
};

class DroppedInRefill : public RunFaults, public ::testing::WithParamInterface<RefillDrop> {
protected:
    // A board that drains faster than a quiet machine refills it: it runs dry at every load.
    QStringList simArgs() const override { return {"--planner", "64", "--drain-ms", "0.2"}; }

    QJsonObject lastEvent(const char *name) const
    {
        QJsonObject found;
        for (const QJsonObject &e : simEvents())
            if (e.value(QStringLiteral("event")).toString() == QLatin1String(name))
                found = e;
        return found;
    }
};

TEST_P(DroppedInRefill, StopsTheJobAndNamesTheLinesNeverRun)
{
    Answers answers;
    ASSERT_TRUE(startJob());
    ASSERT_TRUE(bench.sim.control("drop-in-refill " + QByteArray::number(GetParam().lines)));
    QJsonObject dropped;
    ASSERT_TRUE(waitWhileRunning([&] { return !(dropped = lastEvent("job_dropped")).isEmpty(); }))
        << "the board never dropped the job";
    ASSERT_TRUE(waitFor([&] { return !errorLog.isEmpty(); })) << "nothing said of the dropped lines";
    ASSERT_TRUE(waitFor([&] { return !bench.ctl()->gcodeSender->streaming(); }));
    const int before = dropped.value(QStringLiteral("line")).toInt();
    const int firstLost = dropped.value(QStringLiteral("first")).toInt();
    const int lastLost = dropped.value(QStringLiteral("last")).toInt();
    ASSERT_GT(firstLost, before);

    // Found from the planner (the lines dropped named) or from the board's IDLE, whichever the
    // program heard first; either way the lines that never ran follow the line before the gap.
    const QRegularExpression said(QStringLiteral(
        "^(?:The controller dropped program lines? (\\d+)(?: to (\\d+))? before running (?:it|them)\\. "
        "The program was stopped at line (\\d+)\\.|The controller stopped the program at line (\\d+) and reports "
        "IDLE\\. The program was stopped\\.) Lines? (\\d+)(?: to (\\d+))? never ran\\.\\n$"));
    const QRegularExpressionMatch m = said.match(errorLog);
    ASSERT_TRUE(m.hasMatch()) << errorLog.toStdString();
    if (!m.captured(1).isEmpty()) {
        EXPECT_EQ(m.captured(1).toInt(), firstLost);
        EXPECT_EQ(m.captured(2).isEmpty() ? m.captured(1).toInt() : m.captured(2).toInt(), lastLost);
    }
    const int line = (m.captured(3).isEmpty() ? m.captured(4) : m.captured(3)).toInt();
    EXPECT_EQ(line, before);
    EXPECT_EQ(m.captured(5).toInt(), firstLost);
    EXPECT_GE(m.captured(6).isEmpty() ? m.captured(5).toInt() : m.captured(6).toInt(), lastLost);

    // Behind everything the program sent once it knew: the board ran nothing past the gap.
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(eventCount("ran_past_drop"), 0);
    EXPECT_TRUE(waitFor([&] { return lineLabel() == QStringLiteral("Stopped at ") + of(before); }))
        << lineLabel().toStdString();
    EXPECT_EQ(recordedLine(), before);
    EXPECT_TRUE(bench.pages().contains(QStringLiteral("ERROR"))) << bench.pages().join(',').toStdString();
    EXPECT_FALSE(answers.seen.contains(QStringLiteral("Info|Program Complete."))) << answers.seen.join(';').toStdString();
    EXPECT_FALSE(bench.state()->job_streaming);
}

INSTANTIATE_TEST_SUITE_P(Board, DroppedInRefill,
                         ::testing::Values(RefillDrop{"first_line", 1}, RefillDrop{"mid_refill", 24},
                                           RefillDrop{"late_in_refill", 50}, RefillDrop{"last_before_full", 63}),
                         [](const auto &info) { return std::string(info.param.name); });

// An e-stop mid-job: once it is released the run page and the error log still say the job
// ended by the e-stop, at the line the board reached: the one line the board reports last,
// also when a report of it was still on its way when the e-stop was read.
TEST_F(RunFaults, AReleasedEstopLeavesItsWord)
{
    ASSERT_TRUE(startJob());
    ASSERT_TRUE(bench.sim.control("state 10"));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::ESTOP; }));
    // The program's own stop and abort leave the e-stop in place.
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(panel->mach_state, MachState::ESTOP);
    // The board's answer to a line request of the polling, sent before the e-stop was known.
    bench.ctl()->comm->requestCurrentLine();
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_TRUE(bench.sim.control("state 1"));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(bench.statusAfterNow());

    const QRegularExpression said(QStringLiteral("^E-Stop at line (\\d+)\\. The program was stopped\\.\\n$"));
    const QRegularExpressionMatch m = said.match(errorLog);
    ASSERT_TRUE(m.hasMatch()) << errorLog.toStdString();
    const int line = m.captured(1).toInt();
    EXPECT_GT(line, 1);
    EXPECT_TRUE(waitFor([&] { return lineLabel() == QStringLiteral("E-Stop at ") + of(line); }))
        << lineLabel().toStdString();
    EXPECT_EQ(recordedLine(), line);
}

// PAUSE, then CANCEL: the record holds the line the page says the job stopped at, not the
// line of the last once-a-second write.
TEST_F(RunFaults, TheRecordHoldsTheLineACancelStoppedAt)
{
    ASSERT_TRUE(startJob());
    // The once-a-second write does not come again for this job.
    panel->last_recovery_save = 1e18;
    ASSERT_TRUE(pauseUntilHeld());
    ASSERT_TRUE(bench.statusAfterNow());
    const int held = recordedLine();
    ASSERT_TRUE(enabledLook(panel->stream_stop_button));
    panel->stream_stop_button->click();
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(waitFor([&] { return lineLabel().startsWith(QStringLiteral("Stopped at ")); }));
    const int line = panel->current_line;
    EXPECT_GT(line, 1);
    EXPECT_EQ(lineLabel(), QStringLiteral("Stopped at ") + of(line));
    EXPECT_EQ(held, line) << "the hold did not write the line it stopped at";
    EXPECT_EQ(recordedLine(), line);
}

// PAUSE on a board whose planner ran dry: the board stands without a hold, and the record
// still follows the pause, at the line the board stands at.
TEST_F(RunFaults, APauseOnAStarvedBoardWritesTheRecord)
{
    ASSERT_TRUE(startJob());
    // The once-a-second write does not come again for this job.
    panel->last_recovery_save = 1e18;
    // The line in flight waits for its answer: the board runs every line it accepted, and starves.
    ASSERT_GE(atARunningLine("hold-acks"), 0);
    // Starved with every accepted line run and reported: the board's latest line is the last one.
    int last = -1;
    ASSERT_TRUE(waitFor([&] {
        last = sourceLine(acceptedLines().value(acceptedLines().size() - 1));
        return panel->mach_state == MachState::STARVED && panel->current_line == last;
    })) << panel->current_line << " " << last;
    ASSERT_TRUE(enabledLook(panel->stream_hold_button));
    panel->stream_hold_button->click();
    EXPECT_TRUE(waitFor([&] { return recordedLine() == last; })) << recordedLine() << " " << last;
    ASSERT_TRUE(bench.sim.control("release-acks"));
}

// The job is held, the link is lost and comes back: the board still holds the job. The
// program says the job was lost, ends it on the board, offers no START for it, and sends its
// settings only once the board is IDLE.
TEST_F(RunFaults, AReconnectToABoardHoldingTheJobEndsItAndResumesNothing)
{
    ConnectionService service(bench.ctl());
    QObject::connect(bench.ctl()->comm, &CommPort::connect_state, &service, &ConnectionService::connect_state_service);
    qputenv("QMX_TEST_PORTS", (bench.sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("QMX_TEST_PORTS"); });
    ASSERT_TRUE(startJob());
    ASSERT_TRUE(pauseUntilHeld());

    ASSERT_TRUE(bench.sim.control("unplug"));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::NONE; }));
    // The board reports its hold until the test lets it go, whatever the program does.
    ASSERT_TRUE(bench.sim.control("pin-state 3"));
    ASSERT_TRUE(bench.sim.control("plug"));
    const qsizetype plugged = bench.sim.loggedFrames().size();
    CommResult found = CommResult::ERROR;
    QObject searchCtx;
    QObject::connect(bench.ctl()->comm, &CommPort::connect_state, &searchCtx, [&](CommResult r) { found = r; });
    bench.ctl()->comm->detectController();
    ASSERT_EQ(found, CommResult::SUCCESS);

    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::HOLD; }));
    ASSERT_TRUE(waitFor([&] { return framesSince(plugged, kAbort) > 0; })) << "the held job was not ended";
    EXPECT_TRUE(errorLog.contains(QStringLiteral("The link to the controller was lost during the program")))
        << errorLog.toStdString();
    EXPECT_FALSE(enabledLook(panel->stream_start_button));
    EXPECT_TRUE(enabledLook(panel->stream_stop_button));
    {
        Answers answers({ok()});
        panel->prep_streaming(); // START, however it is reached
    }
    ASSERT_TRUE(bench.received());
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(framesSince(plugged, kCycleStart), 0);
    EXPECT_EQ(framesSince(plugged, kProgramLine), 0);
    // No setting or offset while the board holds the job.
    const auto settingFrames = [&](qsizetype from) {
        return framesSince(from, 130) + framesSince(from, 82) + framesSince(from, 119);
    };
    EXPECT_EQ(settingFrames(plugged), 0);

    const qsizetype released = bench.sim.loggedFrames().size();
    ASSERT_TRUE(bench.sim.control("unpin"));
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::IDLE; }));
    ASSERT_TRUE(waitFor([&] {
        bench.received();
        return settingFrames(released) > 0;
    })) << "the settings never went once the board was IDLE";
    EXPECT_EQ(framesSince(plugged, kCycleStart), 0);
}

// The board holds the program at an M0 as a board does: the run page shows the pause, and
// the operator's START runs the rest of the job.
TEST_F(RunFaults, AnM0HoldsTheJobUntilStart)
{
    QByteArray text = "G21 G90 G17\nG54\nM3 S10000\nG1 Z-1 F1500\n";
    for (int i = 0; i < 300; ++i)
        text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 7) % 90) + "\n";
    text += "M0 (Check clamps)\n";
    for (int i = 0; i < 300; ++i)
        text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 3) % 90) + "\n";
    text += "M5\nM30\n";
    ASSERT_TRUE(writeFile(program, text));
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));

    Answers answers({ok(), ok()});
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return !answers.seen.isEmpty(); }));
    EXPECT_TRUE(answers.seen.first().startsWith(QStringLiteral("M0 Pause|M0 Program Pause\n\n")))
        << answers.seen.first().toStdString();
    ASSERT_TRUE(waitFor([&] { return panel->mach_state == MachState::HOLD; }));
    EXPECT_TRUE(enabledLook(panel->stream_start_button));
    EXPECT_TRUE(enabledLook(panel->stream_stop_button));
    // Held: nothing runs on, and nothing of the program's own starts the cycle again.
    const int starts = int(bench.sim.loggedOfType(kCycleStart).size());
    ASSERT_TRUE(bench.statusAfterNow());
    EXPECT_EQ(panel->mach_state, MachState::HOLD);
    EXPECT_EQ(bench.sim.loggedOfType(kCycleStart).size(), starts);

    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
        << answers.seen.join(';').toStdString();
    EXPECT_TRUE(acceptedLines() == preparedLines()) << "the board's lines differ from the job's";
    EXPECT_TRUE(errorLog.isEmpty()) << errorLog.toStdString();
}

// The board tells its M0 pause at once and its HOLD only at its next status report: START,
// lit by the pause, resumes the job in between too, never "busy".
TEST_F(RunFaults, StartAtAnM0BeforeTheBoardsHoldReportResumes)
{
    QByteArray text = "G21 G90 G17\nG1 Z-1 F1500\n";
    for (int i = 0; i < 20; ++i)
        text += "G1 X" + QByteArray::number(i % 90) + "\n";
    text += "M0\n";
    for (int i = 0; i < 20; ++i)
        text += "G1 Y" + QByteArray::number(i % 90) + "\n";
    text += "M30\n";
    ASSERT_TRUE(writeFile(program, text));
    openFromFilePage();
    ASSERT_TRUE(waitFor([&] { return enabledLook(panel->stream_start_button); }));

    // The planner stands until the job runs; then reports say CYCLE whatever the board does:
    // its HOLD report never comes.
    ASSERT_TRUE(bench.sim.control("drain-ms 0"));
    Answers answers({ok(), ok()});
    panel->stream_start_button->click();
    ASSERT_TRUE(waitFor([&] { return !bench.sim.loggedOfType(kCycleStart).isEmpty(); }));
    ASSERT_TRUE(bench.sim.control("pin-state 2"));
    ASSERT_TRUE(bench.sim.control(QByteArray("drain-ms ") + kDrainMs));
    ASSERT_TRUE(waitFor([&] { return panel->m0_paused; })) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(bench.statusAfterNow());
    ASSERT_EQ(panel->mach_state, MachState::CYCLE);
    ASSERT_TRUE(enabledLook(panel->stream_start_button));

    const int starts = int(bench.sim.loggedOfType(kCycleStart).size());
    panel->stream_start_button->click();
    EXPECT_FALSE(answers.seen.join(';').contains(QStringLiteral("Machine is busy"))) << answers.seen.join(';').toStdString();
    ASSERT_TRUE(waitFor([&] { return int(bench.sim.loggedOfType(kCycleStart).size()) > starts; }))
        << answers.seen.join(';').toStdString();
    ASSERT_TRUE(bench.sim.control("unpin"));
    ASSERT_TRUE(waitFor([&] { return answers.seen.contains(QStringLiteral("Info|Program Complete.")); }))
        << answers.seen.join(';').toStdString();
    EXPECT_TRUE(acceptedLines() == preparedLines()) << "the board's lines differ from the job's";
}

} // namespace
