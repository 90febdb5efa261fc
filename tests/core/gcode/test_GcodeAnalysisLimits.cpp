// The analysis at the edges of what it can hold: lines far longer than a frame, files that
// would not fit the free space, the compact block file's exactness, and the tag's files
// removed when they are of no more use.
#include "tests/core/gcode/GcodeTestSupport.h"

#include "core/gcode/StreamLineRules.h"

#include <QFileInfo>
#include <QThread>
#include <cmath>
#include <atomic>
#include <thread>

namespace {

QStringList tagFiles(const QString &tag = QStringLiteral("gcode"))
{
    QStringList found;
    const QString dir = analysisDirectory();
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        if (name.startsWith(tag + QLatin1Char('.')))
            found.append(name);
    }
    return found;
}

// One analysis with the free space the parser is told about.
Analysis analyseWithFreeSpace(const QString &path, qint64 free)
{
    Analysis a;
    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    parser.setFreeSpaceQuery([free](const QString &) { return free; });
    QObject::connect(&parser, &GcodeParser::parsingFailed, [&](const QString &t) { a.failure = t; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double t) {
        a.ok = true;
        a.total = t;
    });
    parser.setFileName(path);
    parser.startParsing();
    parser.parserThread();
    return a;
}

// What the analyses left, besides the running program's lock on its folder.
QStringList analysisFiles()
{
    QStringList files = QDir(analysisDirectory()).entryList(QDir::Files);
    files.removeAll(QStringLiteral("lock"));
    return files;
}

} // namespace

// Pathological lines finish (their time is measured in the bench) and end as the rules say.
TEST_F(GcodeTest, PathologicalLongLinesFinish)
{
    const qsizetype frame = streamrules::maxLineBytes();
    struct Case {
        const char *name;
        QByteArray line;
        bool tooLong;
    };
    const Case cases[] = {
        {"100 KB of unclosed (", QByteArray(100 * 1024, '(') + ";", true},
        {"1 MB of unclosed [", QByteArray(1024 * 1024, '[') + ";G1X1", true},
        {"1 MB of ( and [ mixed", QByteArray(512 * 1024, '(').append(QByteArray(512 * 1024, '[')) + ";", true},
        {"1 MB of digits", "G1 X" + QByteArray(1024 * 1024, '1'), true},
        {"1 MB of spaces around a move", QByteArray(512 * 1024, ' ') + "G1 X1" + QByteArray(512 * 1024, ' '), false},
        {"a comment line of ; is never sent", ";" + QByteArray(1024 * 1024, '('), false},
        {"unclosed runs within a frame", QByteArray(frame / 2, '(') + QByteArray(frame / 4, '[') + ";G1X1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Analysis a = analyse("G21\n" + c.line + "\nG1 Y1\n");
        if (c.tooLong) {
            EXPECT_FALSE(a.ok);
            EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Line 2 is too long.\n"))) << a.failure.left(80).toStdString();
        } else {
            EXPECT_TRUE(a.ok) << a.failure.left(80).toStdString();
        }
    }
}

// The prepared line ("N" and the number, the stripped line, any M0 suffix) must fit one frame.
TEST_F(GcodeTest, PreparedLineLongerThanAFrameIsRefused)
{
    const qsizetype frame = streamrules::maxLineBytes();
    // "N2" + "G1X1(" + comment + ")" is exactly a frame.
    const qsizetype fits = frame - 2 - 5 - 1;
    Analysis a = analyse("G21\nG1 X1 (" + QByteArray(fits, 'c') + ")\n");
    ASSERT_TRUE(a.ok) << a.failure.left(80).toStdString();
    const QStringList prepared = readPreparedLines();
    ASSERT_GE(prepared.size(), 2);
    EXPECT_EQ(prepared[1].size(), frame);
    EXPECT_FALSE(streamrules::programLineFrame(prepared[1].toUtf8()).isEmpty());

    a = analyse("G21\nG1 X1 (" + QByteArray(fits + 1, 'c') + ")\n");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Line 2 is too long.\n")));

    // The M0 message suffix counts too.
    a = analyse("M0 (" + QByteArray(frame - 20, 'm') + ")\n");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Line 1 is too long.\n")));
}

// Every number is finite after conversion, in any word that takes one.
TEST_F(GcodeTest, NumbersBeyondADoubleAreRefused)
{
    const QByteArray huge = "1" + QByteArray(400, '0');
    const QByteArray inchHuge = "1" + QByteArray(307, '0'); // finite, but not in millimetres
    const QByteArray lines[] = {"G1 X" + huge, "G1 Y-" + huge, "G1 A" + huge, "G1 X1 F" + huge, "M3 S" + huge,
                                "G4 P" + huge, "T" + huge, "G20 G1 Z" + inchHuge, "G20 G1 X1 F" + inchHuge};
    for (const QByteArray &line : lines) {
        SCOPED_TRACE(line.left(20).toStdString());
        const Analysis a = analyse("G21\n" + line + "\n");
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Unknown error.\nLine 2:\n"))) << a.failure.left(60).toStdString();
    }
    // Arc words, also on a line that is no arc, keep the arc rules' message.
    for (const QByteArray &line : {"G2 X1 Y0 I" + huge, "G2 X1 Y0 R" + huge, "G1 X1 K" + huge, "G20 G1 X1 J" + inchHuge}) {
        SCOPED_TRACE(line.left(20).toStdString());
        const Analysis a = analyse("G21\n" + line + "\n");
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Arc value out of range.\nLine 2:\n"))) << a.failure.left(60).toStdString();
    }
    // A long but finite number is fine.
    EXPECT_TRUE(analyse("G21\nG20 G1 A" + inchHuge + "\n").ok);
}

TEST_F(GcodeTest, AnalysisThatCannotFitFailsAndLeavesNothing)
{
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "G1 X" + QByteArray::number(i % 400) + ".125 Y" + QByteArray::number(i % 300) + ".5 F1200\n";
    const QString path = program(text);
    // A previous analysis of the tag goes when the new one starts, whatever comes of it.
    ASSERT_TRUE(analyseFile(path).ok);
    ASSERT_FALSE(tagFiles().isEmpty());

    const qint64 needed = GcodeParser::analysisBytesEstimate(path);
    const qint64 free = 1024 * 1024;
    ASSERT_GT(needed, free);
    const Analysis a = analyseWithFreeSpace(path, free);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.failure, QStringLiteral("Not enough free space for the analysis files: %1 MB needed, 1 MB free.")
                             .arg((needed + 1024 * 1024 - 1) / (1024 * 1024)));
    EXPECT_TRUE(tagFiles().isEmpty()) << tagFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(GcodeBlockIterator(QStringLiteral("gcode")).isValid());

    // Enough room: the same program goes through.
    EXPECT_TRUE(analyseWithFreeSpace(path, needed).ok);
}

// Files that outgrow the estimate (code where the estimate sampled only comments) stop the
// analysis before they take the free space, and what was written goes.
TEST_F(GcodeTest, FilesOutgrowingTheFreeSpaceStopTheAnalysis)
{
    QByteArray comments, code;
    for (int i = 0; comments.size() < 400 * 1024; ++i)
        comments += "(finishing pass " + QByteArray::number(i) + " of the outer contour)\n";
    for (int i = 0; code.size() < 2600 * 1024; ++i)
        code += "G1 X" + QByteArray::number(i % 397) + ".125 Y" + QByteArray::number(i % 293) + ".5 Z-" + QByteArray::number(i % 7) + ".25\n";
    // The estimate reads the start, the middle and the end: comments, all three.
    const QString path = program("G21 F1000\n" + comments + code + comments + comments + code + comments);
    const qint64 free = 4 * 1024 * 1024;
    ASSERT_LT(GcodeParser::analysisBytesEstimate(path), free / 2);
    const Analysis a = analyseWithFreeSpace(path, free);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QLatin1String("Not enough free space for the analysis files: "))) << a.failure.toStdString();
    EXPECT_TRUE(a.failure.endsWith(QLatin1String(" MB needed, 4 MB free."))) << a.failure.toStdString();
    EXPECT_TRUE(analysisFiles().isEmpty())
        << analysisFiles().join(QLatin1Char(' ')).toStdString();
}

struct ProgramKind {
    const char *name;
    QByteArray (*line)(int i);
};

class FreeSpaceByKind : public GcodeTest, public ::testing::WithParamInterface<ProgramKind> {};

// Programs of a megabyte and more, whose files take from under one to two times their size:
// the estimate is within a quarter of what the analysis writes, and a program that does not
// fit is refused before anything is written, its sampling files gone too.
TEST_P(FreeSpaceByKind, EstimateIsCloseAndAProgramThatDoesNotFitIsRefused)
{
    QByteArray text = "G21 G90 G17 F1200\nG0 X200 Y150 Z1\n";
    for (int i = 0; text.size() < 1500 * 1024; ++i)
        text += GetParam().line(i);
    const QString path = program(text);
    const qint64 needed = GcodeParser::analysisBytesEstimate(path);
    ASSERT_GT(needed, 0);

    const qint64 free = needed - 1024 * 1024;
    const Analysis refused = analyseWithFreeSpace(path, free);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failure, QStringLiteral("Not enough free space for the analysis files: %1 MB needed, %2 MB free.")
                                   .arg((needed + 1024 * 1024 - 1) / (1024 * 1024))
                                   .arg(free / (1024 * 1024)));
    EXPECT_TRUE(analysisFiles().isEmpty())
        << analysisFiles().join(QLatin1Char(' ')).toStdString();

    const Analysis fits = analyseWithFreeSpace(path, 2 * needed);
    ASSERT_TRUE(fits.ok) << fits.failure.left(200).toStdString();
    qint64 written = 0;
    for (const QString &name : tagFiles())
        written += QFileInfo(analysisDirectory() + QLatin1Char('/') + name).size();
    EXPECT_NEAR(double(needed), double(written), 0.25 * double(written)) << needed << " estimated, " << written << " written";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FreeSpaceByKind,
    ::testing::Values(
        // Finishing arcs: half circles there and back and a full circle, between links.
        ProgramKind{"arcs", [](int i) -> QByteArray {
                        const int k = i / 4;
                        const double r = 0.5 + (k * 37 % 145) / 10.0;
                        const QByteArray x = QByteArray::number(100 + k % 200, 'f', 3), y = QByteArray::number(50 + k % 150, 'f', 3);
                        const QByteArray R = QByteArray::number(r, 'f', 4);
                        switch (i % 4) {
                        case 0:
                            return "G1 X" + x + " Y" + y + "\n";
                        case 1:
                            return "G3 X" + QByteArray::number(100 + k % 200 - 2 * r, 'f', 4) + " Y" + y + " I-" + R + " J0\n";
                        case 2:
                            return "G2 X" + x + " Y" + y + " I" + R + " J0\n";
                        default:
                            return "G3 X" + x + " Y" + y + " I-" + R + " J0\n";
                        }
                    }},
        // A raster: G1 only, three axes.
        ProgramKind{"raster", [](int i) -> QByteArray {
                        return "G1 X" + QByteArray::number((i % 2000) * 0.05, 'f', 3) + " Y" + QByteArray::number((i / 2000) * 0.2, 'f', 3)
                            + " Z" + QByteArray::number(-1 - std::sin(i * 0.01), 'f', 4) + "\n";
                    }},
        // Moves, rapids and comments as CAM output has them.
        ProgramKind{"cam", [](int i) -> QByteArray {
                        if (i % 50 == 0)
                            return "(pass " + QByteArray::number(i) + ")\nG0 X" + QByteArray::number(i % 400) + " Y10\n";
                        return "G1 X" + QByteArray::number((i * 7) % 400) + "." + QByteArray::number(i % 1000) + " Y"
                            + QByteArray::number((i * 3) % 300) + ".5 Z-1.25 F" + QByteArray::number(800 + i % 5 * 100) + "\n";
                    }}),
    [](const ::testing::TestParamInfo<ProgramKind> &info) { return std::string(info.param.name); });

TEST_F(GcodeTest, QuittingRemovesTheTagsFiles)
{
    ASSERT_TRUE(analyse("G21\nG1 X1 F100\n", {}, QStringLiteral("macro")).ok);
    ASSERT_TRUE(analyse("G21\nG1 X2 F100\n").ok);
    ASSERT_FALSE(tagFiles(QStringLiteral("macro")).isEmpty());
    GcodeParser parser(nullptr, QStringLiteral("macro"));
    std::atomic<bool> done{false};
    std::thread loop([&] {
        parser.parserThread();
        done = true;
    });
    // The loop may not have started yet: ask until it has ended.
    while (!done) {
        parser.quit_parser();
        QThread::msleep(5);
    }
    loop.join();
    EXPECT_TRUE(tagFiles(QStringLiteral("macro")).isEmpty());
    EXPECT_FALSE(tagFiles().isEmpty()); // another tag's files stay
}

// The compact block file gives back the analyser's exact targets and modal state on every
// line's own block (what a restart at a line reads), whatever the figures.
TEST_F(GcodeTest, LineBlocksReadBackExactly)
{
    const QByteArray text = "G21 G90 F1234.5678\n"
                            "G1 X0.1 Y-0.3 Z1e\n"
                            "G1 X123456.789012 Y0.000001 Z-0.0000004\n"
                            "G20\n"
                            "G1 X1.23457 Y0.00001 Z-7.1 F33.3\n"
                            "G91 G1 X0.1 Y0.1 A359.999\n"
                            "G90 G21 M3 S12345.6 G1 X1 Y2\n"
                            "G2 X3 Y2 I1 J0 (arc)\n"
                            "G55 G93 M5 G0 X-0 Y0.5\n";
    ASSERT_TRUE(analyse(text, {5000, 5000, 5000, 21600}).ok);
    const QList<GcodeBlock> blocks = readBlocks();
    // The expected targets, worked out the way the analyser does (millimetres, inches x 25.4).
    struct Want {
        qint64 line;
        std::array<double, 4> axis;
        double feed;
    };
    const double in = 25.4;
    const Want wants[] = {
        {2, {0.1, -0.3, 1, 0}, 1234.5678},
        {3, {123456.789012, 0.000001, -0.0000004, 0}, 1234.5678},
        {5, {1.23457 * in, 0.00001 * in, -7.1 * in, 0}, 33.3 * in},
        {6, {1.23457 * in + 0.1 * in, 0.00001 * in + 0.1 * in, -7.1 * in, 359.999}, 33.3 * in},
        {7, {1, 2, -7.1 * in, 359.999}, 33.3 * in},
        {8, {3, 2, -7.1 * in, 359.999}, 33.3 * in},
        {9, {-0.0, 0.5, -7.1 * in, 359.999}, 33.3 * in},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.line);
        const auto it = std::find_if(blocks.rbegin(), blocks.rend(), [&](const GcodeBlock &b) { return b.linenum == w.line; });
        ASSERT_NE(it, blocks.rend());
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(it->axisValues[size_t(a)], w.axis[size_t(a)]) << "axis " << a;
        EXPECT_EQ(it->feedRate.value_or(-1), w.feed);
        EXPECT_FALSE(it->gcode_line.isEmpty());
    }
    const GcodeBlock &spindle = *std::find_if(blocks.begin(), blocks.end(), [](const GcodeBlock &b) { return b.linenum == 7; });
    EXPECT_EQ(spindle.spindleSpeed.value_or(-1), 12345.6);
    EXPECT_EQ(spindle.spindleDirection.value_or(9), 1);
    EXPECT_EQ(spindle.distanceMode.value_or(9), 0);
    const GcodeBlock &last = blocks.last();
    EXPECT_EQ(last.coordSelect.value_or(0), 55);
    EXPECT_EQ(last.feedMode.value_or(0), 93);
    EXPECT_EQ(last.spindleDirection.value_or(9), 0);
    EXPECT_EQ(last.motionMode.value_or(9), 0);
    EXPECT_EQ(last.gcode_line, QStringLiteral("G55 G93 M5 G0 X-0 Y0.5\n"));
    // The times stay in order and within a nanosecond of a straight sum.
    double sum = 0;
    for (const GcodeBlock &b : blocks) {
        sum += b.blockTime;
        EXPECT_NEAR(b.totalTime, sum, 1e-8 * blocks.size());
    }
}

// The texts come from the program file; once it changed, the blocks keep their numbers but
// carry no text rather than another line's.
TEST_F(GcodeTest, BlockTextsNeedTheAnalysedProgram)
{
    const QString path = program("G21\nG1 X1 (first)\nG1 X2\n");
    ASSERT_TRUE(analyseFile(path).ok);
    QList<GcodeBlock> blocks = readBlocks();
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[1].gcode_line, QStringLiteral("G1 X1 (first)\n"));
    EXPECT_EQ(blocks[1].comment, QStringLiteral("first"));
    EXPECT_EQ(blocks[2].stripped_line, QStringLiteral("G1X2"));

    program("G21\nG1 X7 (other, and longer)\nG1 X8\n");
    blocks = readBlocks();
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[1].axisValues[0], 1.0);
    EXPECT_TRUE(blocks[1].gcode_line.isEmpty());
    EXPECT_TRUE(blocks[1].comment.isEmpty());
}
