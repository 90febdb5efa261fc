// A start at a line from real program files on qmx-board-sim: the run page analyses each
// program and restores the machine before the chosen line. What the board receives first is
// the modal state an interpreter holds after every line before it (work system, units,
// plane, distance mode, motion, tool, coolant, spindle, feed and feed mode), also where the
// program wrote it on lines without a move, and the tool goes down into the work at the
// program's own plunge feed.
#include "RunSimRig.h"

using namespace runtest;

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(QMX_FIXTURES_DIR "/gcode/") + QLatin1String(name);
}

class StartAtLineOnBoardSim : public RunSimRig {
protected:
    int moves() const override { return 10; }

    // Opens `path` on the run page (as the Restore button does) and waits until it is drawn.
    void open(const QString &path)
    {
        const QString copy = QDir(tmp.path()).filePath(QStringLiteral("gcode/") + QFileInfo(path).fileName());
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(path, copy));
        panel->stream_openFile(1, copy);
        ASSERT_TRUE(waitFor([&] { return panel->stream_ready; }));
    }

    // The machine stands at X 50, Y 60 at its Z 0: the restore has no Z to raise.
    void standAtMachineZero()
    {
        ASSERT_TRUE(bench.sim.control("pos 50,60,0,0"));
        bench.ctl()->comm->requestMpos();
        ASSERT_TRUE(waitFor([&] { return bench.state()->mach_pos == AxisVector{50, 60, 0, 0}; }));
    }

    // Starts the open program at `line` with START, answers the confirmation and the box
    // that follows with `last`, and gives what the board received meanwhile and the boxes.
    // ("cmd23" asks for every offset.)
    QStringList startAt(int line, modaltest::Answers::Action last, QStringList &boxes)
    {
        panel->jump_to_line(line);
        bench.mark();
        Answers answers({press(QMessageBox::Yes), last});
        panel->restoreClock = &bench.clock;
        panel->stream_start_button->click();
        EXPECT_TRUE(waitWhileRestoring([&] { return answers.seen.size() >= 2; })) << answers.seen.join(';').toStdString();
        EXPECT_TRUE(panel->recovery_controller.isNull());
        boxes = answers.seen;
        EXPECT_TRUE(bench.received());
        // What changes the board; its reports asked for (positions, offsets, spindle) are not.
        QStringList sent = bench.commands();
        sent.removeIf([](const QString &c) { return c.startsWith(QLatin1String("request")) || c == QLatin1String("cmd23 "); });
        return sent;
    }
};

TEST_F(StartAtLineOnBoardSim, TheBoardGetsTheModalStateInForceAtTheLine)
{
    struct Row {
        const char *program;
        int line;
        int toolInSpindle;
        QStringList sent;
    };
    const Row rows[] = {
        // G91 on a line of its own just before the line: the next X5 is incremental.
        {"modal_incremental.nc", 6, 0,
         {"sendMdi G91", "sendMdi G17", "sendMdi G1", "sysMode 7", "jogMpos 10 10 0 0 0", "spindleFrequency 8000",
          "spindleForward", "jogMpos 10 10 -1 0 200", "sysModeExit", "sendMdi >G21", "sendMdi F200.0",
          "sysModeExit"}},
        // An inch program: the feed comes back in inches, the descent at its 10 in/min plunge.
        {"modal_inch.nc", 7, 0,
         {"sendMdi G90", "sendMdi G17", "sendMdi G1", "sysMode 7", "jogMpos 50.8 25.4 0 0 0", "spindleFrequency 10000",
          "spindleReverse", "jogMpos 50.8 25.4 -1.27 0 254", "sysModeExit", "sendMdi >G20", "sendMdi F40.0",
          "sysModeExit"}},
        // The tool the program changed to, the tool it selected since, and its coolant.
        {"modal_coolant_tool.nc", 8, 3,
         {"sendMdi G90", "sendMdi G17", "sendMdi G1", "sendMdi T4", "sendMdi M9", "sendMdi M8", "sysMode 7",
          "jogMpos 10 10 0 0 0", "spindleFrequency 9000", "spindleForward", "jogMpos 10 10 -1 0 250", "sysModeExit",
          "sendMdi >G21", "sendMdi F250.0", "sysModeExit"}},
        // G55 and the feed on lines of their own; the second system's offset is 100, 50, -30:
        // rapid to 5 mm above the work, then down at the 300 mm/min plunge, not the 900 of
        // the line.
        {"modal_work_system.nc", 10, 0,
         {"sendMdi G90", "sendMdi G17", "sendMdi G1", "sendMdi G55", "sysMode 7", "jogMpos 110 60 0 0 0",
          "spindleFrequency 12000", "spindleForward", "jogMpos 110 60 -25 0 0", "jogMpos 110 60 -31 0 300",
          "sysModeExit", "sendMdi >G21", "sendMdi F900.0", "sysModeExit"}},
        // Inverse time in force at the line: the per-minute feed first, then G93 (the line
        // carries its own F).
        {"modal_inverse_time.nc", 8, 0,
         {"sendMdi G90", "sendMdi G17", "sendMdi G1", "sysMode 7", "jogMpos 120 60 0 0 0", "spindleFrequency 9000",
          "spindleForward", "jogMpos 120 60 -25 0 0", "jogMpos 120 60 -31 0 60", "sysModeExit", "sendMdi >G21",
          "sendMdi F60.0", "sendMdi G93", "sysModeExit"}},
        // Per minute again: G94 before the feed.
        {"modal_inverse_time.nc", 11, 0,
         {"sendMdi G90", "sendMdi G17", "sendMdi G1", "sysMode 7", "jogMpos 130 70 0 0 0", "spindleFrequency 9000",
          "spindleForward", "jogMpos 130 70 -25 0 0", "jogMpos 130 70 -31 0 30", "sysModeExit", "sendMdi >G21",
          "sendMdi G94", "sendMdi F30.0", "sysModeExit"}},
    };
    const float g55[3] = {100, 50, -30};
    for (quint8 axis = 0; axis < 3; ++axis)
        bench.ctl()->comm->setWorkOffset(1, axis, g55[axis]);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.program);
        open(fixture(row.program));
        standAtMachineZero();
        bench.state()->set_value(QStringLiteral("current_tool"), row.toolInSpindle);
        QStringList boxes;
        const QStringList sent = startAt(row.line, press(QMessageBox::No), boxes);
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(boxes.value(1),
                  QStringLiteral("Ready|Machine state restored to line %1.\nStart toolpath?").arg(row.line));
    }
}

// The program changed to T3 before the line: with another tool in the spindle its length
// offset would put every cut at the wrong depth, so nothing moves.
TEST_F(StartAtLineOnBoardSim, AnotherToolThanTheProgramsIsRefused)
{
    open(fixture("modal_coolant_tool.nc"));
    bench.state()->set_value(QStringLiteral("current_tool"), 2);
    QStringList boxes;
    EXPECT_EQ(startAt(8, ok(), boxes), QStringList{});
    EXPECT_EQ(boxes.value(1), QStringLiteral("Restore Error|Unable to restore machine state to start from line 8.\n"
                                             "The program cuts with tool T3 at this line; the spindle holds T2.\n"
                                             "Load T3 first."));
}

} // namespace
