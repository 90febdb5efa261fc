// The one line-splitting rule shared by the analyser and the text viewer: LF, CRLF or a lone
// CR end a line, a last line without an end counts, bad bytes become U+FFFD, and a reader
// opened at a recorded offset continues with exactly the same lines.
#include "core/gcode/SourceLineReader.h"
#include "tests/core/gcode/GcodeTestSupport.h"

namespace {

struct SplitCase {
    const char *name;
    QByteArray data;
    QStringList lines;
};

QStringList readAll(const QString &path, qint64 offset = 0, QList<qint64> *offsets = nullptr)
{
    SourceLineReader reader;
    EXPECT_TRUE(reader.open(path, offset));
    QStringList lines;
    SourceLine line;
    while (reader.next(line)) {
        EXPECT_EQ(SourceLineReader::chomp(line.raw), line.text);
        lines.append(SourceLineReader::decode(line.text));
        if (offsets)
            offsets->append(line.offset);
    }
    EXPECT_FALSE(reader.hasError());
    return lines;
}

} // namespace

class LineSplitting : public GcodeTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(LineSplitting, SplitsDecodesAndSeeks)
{
    const SplitCase &c = GetParam();
    const QString path = program(c.data);
    QList<qint64> offsets;
    EXPECT_EQ(readAll(path, 0, &offsets), c.lines);

    // The in-memory splitter follows the same rule.
    QStringList memory;
    for (QByteArrayView v : SourceLineReader::splitLines(c.data))
        memory.append(SourceLineReader::decode(v));
    EXPECT_EQ(memory, c.lines);

    // Reopening at any recorded line start yields the rest of the file, line for line.
    for (qsizetype i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(readAll(path, offsets[i]), c.lines.mid(i)) << "from line " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitting,
    ::testing::Values(
        SplitCase{"lf", "G0 X1\nG0 X2\n", {"G0 X1", "G0 X2"}},
        SplitCase{"crlf", "G0 X1\r\nG0 X2\r\n", {"G0 X1", "G0 X2"}},
        SplitCase{"cr", "G0 X1\rG0 X2\r", {"G0 X1", "G0 X2"}},
        SplitCase{"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        SplitCase{"empty lines", "\n\r\n\r", {"", "", ""}},
        SplitCase{"lf then cr", "a\n\rb", {"a", "", "b"}},
        SplitCase{"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
        SplitCase{"no final end", "G0 X1", {"G0 X1"}},
        SplitCase{"empty file", "", {}},
        SplitCase{"byte order mark", "\xEF\xBB\xBFG21\nG0 X1\n", {"G21", "G0 X1"}},
        SplitCase{"undecodable bytes", "G0 X1 (caf\xE9)\n\xFF\xFE\n", {QStringLiteral("G0 X1 (caf\uFFFD)"), QStringLiteral("\uFFFD\uFFFD")}},
        SplitCase{"utf-8 kept", "(\xC3\xA9t\xC3\xA9)\n", {QStringLiteral("(\u00E9t\u00E9)")}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) {
        QString n = QString::fromLatin1(info.param.name);
        n.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char('-'));
        return n.toStdString();
    });

TEST_F(GcodeTest, LineEndsAcrossTheReadBlockAndLongLines)
{
    // A CR as the last byte of the first 256 KiB read block, its LF in the next one; then
    // a line longer than the block, then lone CRs.
    QByteArray data(256 * 1024 - 1, 'x');
    data += "\r\nshort\n";
    data += QByteArray(700 * 1024, 'y') + "\r";
    for (int i = 0; i < 1000; ++i)
        data += "G0 X" + QByteArray::number(i) + '\r';
    const QStringList lines = readAll(program(data));
    ASSERT_EQ(lines.size(), 1003);
    EXPECT_EQ(lines[0].size(), 256 * 1024 - 1);
    EXPECT_EQ(lines[1], QStringLiteral("short"));
    EXPECT_EQ(lines[2].size(), 700 * 1024);
    EXPECT_EQ(lines[1002], QStringLiteral("G0 X999"));
}

TEST_F(GcodeTest, RawLineKeepsItsEnd)
{
    SourceLineReader reader;
    ASSERT_TRUE(reader.open(program("a\r\nb\rc\nd")));
    SourceLine line;
    QList<QByteArray> raws;
    while (reader.next(line))
        raws.append(line.raw.toByteArray());
    EXPECT_EQ(raws, (QList<QByteArray>{"a\r\n", "b\r", "c\n", "d"}));
}

TEST_F(GcodeTest, MissingFileIsAnErrorNotAnEmptyFile)
{
    SourceLineReader reader;
    EXPECT_FALSE(reader.open(tempDir() + QStringLiteral("/nothing.nc")));
    EXPECT_TRUE(reader.hasError());
    SourceLine line;
    EXPECT_FALSE(reader.next(line));
}

TEST_F(GcodeTest, AnalyserCountsLinesAsTheSplitterDoes)
{
    // Line n of the splitter is source line n of the analysis: a viewer row r shows line r + 1.
    const QByteArray data = "G21\r\nG0 X1\rG0 X2\n\r\n\r(c\xFF)\rG0 Y1\n\n\rG0 X4";
    const QString path = program(data);
    const QStringList lines = readAll(path);
    const Analysis a = analyseFile(path);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    EXPECT_EQ(a.lines, lines.size());
    const QStringList prepared = readPreparedLines();
    EXPECT_EQ(prepared, (QStringList{"N1G21", "N2G0X1", "N3G0X2", "N7G0Y1", "N10G0X4", "N10M2"}));
    EXPECT_EQ(lines[6], QStringLiteral("G0 Y1"));
    EXPECT_EQ(lines[9], QStringLiteral("G0 X4"));
}
