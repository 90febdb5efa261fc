// GcodeSender: its process and status thread, and how it turns commands and the board's
// reports into work for the streamer process.
#include "StreamRig.h"
#include "core/ControllerModel.h"
#include "core/state/HardwareState.h"
#include "core/events/BusTestKit.h"

using boardsim::waitUntil;
using namespace streamtest;

namespace {
// Looks at info messages only and matches any part of a line; the same text logged at another
// level is not found.
bool logContains(const bustest::LogCapture &log, const QString &text)
{
    for (const QString &line : log.lines(QtInfoMsg))
        if (line.contains(text))
            return true;
    return false;
}
} // namespace

TEST_F(StreamRig, ProcessAndStatusThreadEndWithTheSender)
{
    linkOnly();
    // Counted after linkOnly(), so whatever processes the rig itself has started are part of the
    // baseline.
    const int before = childProcessCount();
    // Three rounds, so that a process left behind by one sender would show up in the count of the
    // next.
    for (int run = 0; run < 3; ++run) {
        qint64 pid = 0;
        {
            GcodeSender sender(nullptr, comm.get(), polling.get(), QStringLiteral("macro"));
            pid = sender.processId();
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(processAlive(pid));
            EXPECT_EQ(childProcessCount(), before + 1);
            EXPECT_TRUE(sender.statusThreadRunning());
            // Two stages: shutdown() ends the status thread, the destructor ends the process. That
            // is why `pid` is declared outside the inner scope, where it can still be checked
            // afterwards.
            sender.shutdown();
            EXPECT_FALSE(sender.statusThreadRunning());
            EXPECT_TRUE(processAlive(pid)); // the process ends with the sender, not before
        }
        EXPECT_FALSE(processAlive(pid)) << "run " << run;
        EXPECT_EQ(childProcessCount(), before) << "run " << run;
    }
}

TEST_F(StreamRig, StartIsRefusedUntilAValidAnalysisIsLoaded)
{
    linkOnly();
    bustest::LogCapture log;
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));

    sender->start_streaming(1);
    // Two different refusals: before any reload the start is ignored, whereas after a reload that
    // found no files it is refused.
    ASSERT_TRUE(waitUntil([&] { return logContains(log, "start ignored, nothing loaded"); }));
    sender->reloadGcodeData(); // no analysis files yet
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return logContains(log, "start refused"); }));
    EXPECT_FALSE(polling->buffersEnabled.load());

    // Analysed now, but rewritten after the reload: still refused.
    ASSERT_EQ(analyse(writeProgram("G0 X1\nG0 X2\n"), QStringLiteral("gcode")), QString());
    sender->reloadGcodeData();
    ASSERT_EQ(analyse(writeProgram("G0 X3\n"), QStringLiteral("gcode")), QString());
    // Needed because the refusal above logged the same text, which would satisfy the next wait at
    // once.
    log.clear();
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return logContains(log, "start refused"); }));
    EXPECT_FALSE(polling->buffersEnabled.load());

    // Reloaded: accepted (the lines go nowhere, no board is connected).
    sender->reloadGcodeData();
    sender->start_streaming(1);
    // Buffer polling serves as the sign of a running stream here: on once a start is accepted, off
    // again after an error.
    ASSERT_TRUE(waitUntil([&] { return polling->buffersEnabled.load(); }));
    sender->hardware_error_handler();
    ASSERT_TRUE(waitUntil([&] { return !polling->buffersEnabled.load(); }));
}

TEST_F(StreamRig, BoardErrorAndStopEndTheStream)
{
    // 801 lines, enough for the stream to be still under way when the error and later the stop
    // arrive.
    ASSERT_EQ(analyse(writeProgram(QByteArray("G1 F300\n").repeated(1) + QByteArray("G1 X1\nG1 X2\n").repeated(400)),
                      QStringLiteral("gcode")),
              QString());
    ASSERT_NO_FATAL_FAILURE(connectBoard({"--planner", "16", "--drain-ms", "5"}));
    GcodeSender *sender = makeSender(QStringLiteral("gcode"));
    sender->reloadGcodeData();

    // A board error: no cycle stop, the stream simply stops.
    sender->start_streaming(1);
    ASSERT_TRUE(waitUntil([&] { return framesOfType(6) == 1; }));
    emit bus->hardware_error(QStringLiteral("Error line 5: test"));
    ASSERT_TRUE(waitUntil([&] { return !polling->buffersEnabled.load(); }));
    // The condition is never true, so this is a plain 300 ms pause in which frames already on
    // their way can arrive. The count taken after it must then survive a second pause unchanged.
    waitUntil([] { return false; }, 300);
    const int lines = framesOfType(0x41);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(framesOfType(0x41), lines);
    EXPECT_EQ(framesOfType(5), 0);

    // The stop button (the bus's abort): cycle stop, abort, buffer polling off.
    sender->start_streaming(1);
    // The frame counts run on through the whole test, so `lines + 20` asks for more than twenty
    // new frames from this second stream. The stop then hits a stream that is really sending.
    ASSERT_TRUE(waitUntil([&] { return polling->buffersEnabled.load() && framesOfType(0x41) > lines + 20; }));
    emit bus->abort();
    // Exactly one in the whole test, as the board error before it was checked to cause none.
    ASSERT_TRUE(waitUntil([&] { return framesOfType(5) == 1; }));
    EXPECT_FALSE(polling->buffersEnabled.load());
    waitUntil([] { return false; }, 300);
    const int afterStop = framesOfType(0x41);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(framesOfType(0x41), afterStop);
}

TEST(ControllerModelSender, JobSenderStartsAndEndsWithTheModel)
{
    // Has to be set before the model exists, since constructing the model already starts the
    // sender's process.
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    const int before = childProcessCount();
    qint64 pid = 0;
    {
        ControllerModel model;
        ASSERT_NE(model.gcodeSender, nullptr);
        EXPECT_EQ(model.gcodeSender->tag(), QStringLiteral("gcode"));
        // The same object, not an equal one: the sender must switch the polling that the model
        // actually runs.
        EXPECT_EQ(model.gcodeSender->polling, model.hwPolling);
        pid = model.gcodeSender->processId();
        EXPECT_TRUE(processAlive(pid));
        model.shutdown();
        EXPECT_FALSE(model.gcodeSender->statusThreadRunning());
    }
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(childProcessCount(), before);
}

TEST(ControllerModelSender, JobSenderIgnoresStarvedWhileAMacroRuns)
{
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    bustest::LogCapture log;
    ControllerModel model;
    const QString ignored = QStringLiteral("ignores STARVED while a macro runs");
    // Counts over the whole log, which is not cleared in between, so an unchanged 1 further down
    // means that no new message was added.
    auto ignoredCount = [&] { return int(log.lines(QtDebugMsg).filter(ignored).size()); };

    model.state->macro_running = true;
    emit model.hwEvents->state_report(MachState::STARVED);
    // Checked without waiting, which holds only as long as the report is handled inside the emit.
    EXPECT_EQ(ignoredCount(), 1);

    model.state->macro_running = false;
    // An IDLE in between, so that the second STARVED is a change of state and not a repeat of the
    // first.
    emit model.hwEvents->state_report(MachState::IDLE);
    emit model.hwEvents->state_report(MachState::STARVED);
    EXPECT_EQ(ignoredCount(), 1);
    model.shutdown();
}
