// The lexer thread: a program analysed through it (batch after batch, a line too big for a
// batch's text, every kind of line end) writes the very files that the same program handed to
// the analyser line by line writes; stopping it mid-file never hangs.
#include "tests/core/gcode/GcodeTestSupport.h"

#include "core/gcode/GcodeAnalyser.h"
#include "core/gcode/GcodeLexer.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A few thousand lines crossing many batches: moves, arcs, comments, blank and ignored lines,
// LF, CRLF and lone CR ends, an M0 with its message, lines of blanks larger than a batch's
// text first and in the middle, and a last line without an end.
QByteArray mixedProgram()
{
    QByteArray p = QByteArray(200 * 1024, '\t') + "\n%\nG21 G90 G17\r\nM3 S12000\n";
    for (int i = 0; i < 5000; ++i) {
        switch (i % 7) {
        case 0:
            p += "G1 X" + QByteArray::number(i % 97) + ".125 Y" + QByteArray::number(i % 53) + " F1200\n";
            break;
        case 1:
            p += "(comment " + QByteArray::number(i) + ")\r\n";
            break;
        case 2:
            p += "G91 G2 X10 Y" + QByteArray::number(i % 5) + " R" + QByteArray::number(10 + i % 3) + "\rG90\r";
            break;
        case 3:
            p += "\n";
            break;
        case 4:
            p += "g0 z5 ; rapid up\n";
            break;
        case 5:
            p += "(pass) G1 Z-0.5\n";
            break;
        default:
            p += "G1 X1 Y1 (a [bracket] comment)\n";
            break;
        }
        if (i == 2500)
            p += QByteArray(300 * 1024, ' ') + "\n";
        if (i == 4000)
            p += "M0 (check the clamp)\n";
    }
    p += "G0 X0 Y0";
    return p;
}

} // namespace

TEST_F(GcodeTest, LexedAheadTheAnalysisWritesWhatLineByLineWrites)
{
    const QString path = program(mixedProgram());

    const Analysis a = analyseFile(path, {5000, 5000, 5000, 21600});
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    const auto info = loadGcodeInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(info);

    // The same program handed over line by line, under the same analysis id.
    GcodeAnalyser direct;
    direct.setRates({5000, 5000, 5000, 21600});
    const QString blk = QDir(tempDir()).filePath(QStringLiteral("direct.blk"));
    const QString lines = QDir(tempDir()).filePath(QStringLiteral("direct.lines"));
    ASSERT_TRUE(direct.begin(blk, lines, QDir(tempDir()).filePath(QStringLiteral("direct.time")), info->analysisId));
    SourceLineReader reader;
    ASSERT_TRUE(reader.open(path));
    SourceLine line;
    qint64 n = 0;
    while (reader.next(line))
        ASSERT_NE(direct.line(line, ++n), GcodeAnalyser::Result::Failed) << direct.failure().toStdString();
    ASSERT_TRUE(direct.end(n));
    ASSERT_TRUE(direct.commit());

    EXPECT_EQ(n, a.lines);
    const QByteArray pipedBlocks = readAll(get_temp_path(QStringLiteral("gcode.blk")));
    const QByteArray pipedLines = readAll(get_temp_path(QStringLiteral("gcode.lines")));
    ASSERT_FALSE(pipedBlocks.isEmpty());
    EXPECT_TRUE(pipedBlocks == readAll(blk));
    EXPECT_TRUE(pipedLines == readAll(lines));
    EXPECT_TRUE(readAll(get_temp_path(QStringLiteral("gcode.time"))) == readAll(QDir(tempDir()).filePath(QStringLiteral("direct.time"))));
    EXPECT_EQ(a.m0.values(), QStringList{QStringLiteral("check the clamp")});
    EXPECT_EQ(a.m0.firstKey(), direct.m0Messages().firstKey());
}

TEST_F(GcodeTest, ALineTooLongForAFrameIsRefusedAfterBatchesOfGoodOnes)
{
    QByteArray p;
    for (int i = 0; i < 3000; ++i)
        p += "G1 X" + QByteArray::number(i) + "\n";
    p += "G1 X1 (" + QByteArray(200 * 1024, 'c') + ")\n";
    p += "G1 X2\n";
    const Analysis a = analyse(p);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QStringLiteral("Error: Line 3001 is too long."))) << a.failure.left(80).toStdString();
}

TEST_F(GcodeTest, TheLexerStopsMidFile)
{
    QByteArray p;
    for (int i = 0; i < 200000; ++i)
        p += "G1 X" + QByteArray::number(i % 1000) + " Y2.5\n";
    const QString path = program(p);

    GcodeLexer lexer;
    ASSERT_TRUE(lexer.open(path));
    const LexedBatch *first = lexer.next();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->lines.empty());
    const LexedLine &l = first->lines.front();
    EXPECT_EQ(l.kind, LexedLine::Code);
    EXPECT_EQ(first->stripped(l), QByteArrayView("G1X0Y2.5"));
    ASSERT_EQ(l.wordCount, 3);
    EXPECT_EQ(first->wordsOf(l)[2].value, 2.5);
    lexer.done(first);
    lexer.stop(); // the thread is ahead, waiting for room: it must still end
    EXPECT_FALSE(lexer.hasError());

    GcodeLexer missing;
    EXPECT_FALSE(missing.open(QDir(tempDir()).filePath(QStringLiteral("none.nc"))));
    EXPECT_FALSE(missing.errorString().isEmpty());
}
