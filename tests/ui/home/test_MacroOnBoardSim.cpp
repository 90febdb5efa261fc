// A macro run through the MACRO tab against qmx-board-sim: its own analysis thread and
// streamer, macro_running while it streams, nothing of the run left afterwards, a second
// tap refused, and the loaded job's lines never sent meanwhile.
#define QMX_HOME_NO_PRINTTO
#include "HomeBench.h"
#include "procedures/SimBench.h"

#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeSender.h"
#include "ui/home/MacroSlots.h"
#include "ui/home/MacroWidget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using hometest::Answers;
using hometest::ok;

int childProcessCount()
{
    int n = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] != "Z" && rest[1] == self)
            ++n;
    }
    return n;
}

// Names of this process's threads, as the system shows them.
QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

TEST(MacroOnBoardSim, RunEndsCleanAndTheJobStaysPut)
{
    QTemporaryDir dir;
    SimBench b;
    const QString accepted = dir.filePath(QStringLiteral("accepted.txt"));
    ASSERT_TRUE(b.start(2, {"--homed", "--stream", "--accepted", accepted, "--planner", "4", "--drain-ms", "60"}));

    // A job analysed and loaded in the job's streamer, never started.
    QByteArray job = "G21 G90\n";
    for (int i = 0; i < 20; ++i)
        job += "G0 Y77." + QByteArray::number(i) + "\n";
    job += "M30\n";
    {
        GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
        bool done = false;
        QObject::connect(&parser, &GcodeParser::parsingComplete, [&] { done = true; });
        parser.setFileName(writeFile(dir, QStringLiteral("job.nc"), job));
        parser.startParsing();
        parser.parserThread();
        ASSERT_TRUE(done);
    }
    b.ctl()->gcodeSender->reloadGcodeData();

    QByteArray macro = "G21 G91\n";
    for (int i = 0; i < 24; ++i)
        macro += "G0 X0.5\n";
    macro += "M2\n";
    QList<MacroSlots::Slot> entries = MacroSlots::read(*b.ctl()->settings);
    entries[0] = {QStringLiteral("Nudge"), true, writeFile(dir, QStringLiteral("nudge.nc"), macro)};
    MacroSlots::write(*b.ctl()->settings, entries);

    MacroWidget w(nullptr, b.ctl());
    const int childrenBefore = childProcessCount();
    bool ended = false;
    QObject ctx;
    QObject::connect(b.bus(), &HardwareEvents::prog_end, &ctx, [&] { ended = true; });

    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    w.handle_cell_click(0, 0);
    ASSERT_NE(w.parserThread, nullptr);
    EXPECT_EQ(w.parserThread->objectName(), "MacroParser");
    {
        // The machine is still IDLE while the macro is analysed: a second tap is refused.
        Answers answers({ok()});
        w.handle_cell_click(0, 0);
        EXPECT_EQ(answers.seen, QStringList{"Error|Execute macro failed.\nA macro is already running."});
    }
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->macro_running.load(); }));
    EXPECT_TRUE(threadNames().contains(QStringLiteral("MacroParser")));
    EXPECT_EQ(childProcessCount(), childrenBefore + 1);
    ASSERT_NE(w.gcodeSender, nullptr);
    EXPECT_EQ(w.gcodeSender->tag(), "macro");

    // The board runs dry for a moment: only the macro's streamer may answer it.
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::CYCLE; }));
    emit b.bus()->state_report(MachState::STARVED);
    ASSERT_TRUE(b.sim.control("state 5"));

    ASSERT_TRUE(b.waitUntil([&] { return ended; }));
    ASSERT_TRUE(b.waitUntil([&] { return !b.state()->macro_running; }));
    EXPECT_EQ(w.parser, nullptr);
    EXPECT_EQ(w.parserThread, nullptr);
    EXPECT_EQ(w.gcodeSender, nullptr);
    EXPECT_FALSE(threadNames().contains(QStringLiteral("MacroParser")));
    EXPECT_EQ(childProcessCount(), childrenBefore);

    b.settle(500);
    QFile lines(accepted);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QByteArray sent = lines.readAll();
    EXPECT_FALSE(sent.contains("Y77")) << sent.constData();
    EXPECT_EQ(sent.count("X0.5"), 24);

    // A stop during the next run ends it the same way.
    ended = false;
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    w.handle_cell_click(0, 0);
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->macro_running.load(); }));
    emit b.bus()->abort();
    ASSERT_TRUE(b.waitUntil([&] { return !w.runInProgress(); }));
    EXPECT_FALSE(b.state()->macro_running);
    EXPECT_EQ(childProcessCount(), childrenBefore);
}

// A macro that selects a work system and sets G92 on a board that announces nothing unasked:
// once it has run, the program's work system and offsets are the board's.
TEST(MacroOnBoardSim, ItsWorkSystemAndOffsetsAreAskedBack)
{
    QTemporaryDir dir;
    SimBench b;
    ASSERT_TRUE(b.start(2, {"--homed", "--stream", "--planner", "4", "--drain-ms", "20", "--start-pos", "30,20,-10,0",
                            "--offset-reports", "quiet"}));
    const QByteArray macro = "G21 G90\nG56\nG92 X10 Z-4\nG0 X10\nM2\n";
    QList<MacroSlots::Slot> entries = MacroSlots::read(*b.ctl()->settings);
    entries[0] = {QStringLiteral("Zero here"), true, writeFile(dir, QStringLiteral("zero.nc"), macro)};
    MacroSlots::write(*b.ctl()->settings, entries);
    MacroWidget w(nullptr, b.ctl());
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::IDLE; }));
    w.handle_cell_click(0, 0);
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->macro_running.load(); }));
    ASSERT_TRUE(b.waitUntil([&] { return !w.runInProgress(); }));
    // The board's G56 offsets: the machine at X 30, Z -10 reads X 10, Z -4.
    const QVariantList board{20.0, 0.0, -6.0, 0.0};
    EXPECT_TRUE(b.waitUntil([&] {
        return b.state()->get_value(QStringLiteral("last_wcs")).toString() == QLatin1String("G56")
               && b.state()->get_value(QStringLiteral("wcs_offsets")).toList() == board;
    })) << b.state()->get_value(QStringLiteral("last_wcs")).toString().toStdString() << " "
        << QDebug::toString(b.state()->get_value(QStringLiteral("wcs_offsets"))).toStdString();
}

} // namespace
