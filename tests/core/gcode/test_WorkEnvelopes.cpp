// The moves of a program per work system it runs in, from a file through the analyser: which
// system each block runs in (its own line's G54..G59, else the one selected last, else the
// one in force at the start), their boxes for the whole program and from a line on.
#include "tests/core/gcode/GcodeTestSupport.h"

#include "core/gcode/WorkEnvelope.h"

namespace {

SystemBox box(double x0, double x1, double y0, double y1, double z0, double z1)
{
    return SystemBox{true, {x0, x1, y0, y1, z0, z1}};
}

struct Case {
    const char *name;
    QByteArray program;
    // Expected boxes by slot (0: the system in force at the start, 1..6: G54..G59).
    std::map<int, SystemBox> boxes;
};

// The system slot of every block of the last analysis, with its line.
QList<std::pair<qint64, int>> blockSlots()
{
    QList<std::pair<qint64, int>> out;
    GcodeBlockIterator it(QStringLiteral("gcode"));
    while (it.next())
        out.append({it.record().linenum, workSlotOf(it.record())});
    return out;
}

} // namespace

TEST_F(GcodeTest, EachBlockCountsInTheWorkSystemItRunsIn)
{
    const Case cases[] = {
        {"no system word: all in the one in force", "G0 X10 Y5\nG1 Z-2 F100\n", {{0, box(10, 10, 5, 5, -2, 0)}}},
        {"G55 selected alone on a line, then moves",
         "G0 Z5\nG55\nG0 X-44.1 Y3\nG1 X44.1 F300\n",
         {{0, box(0, 0, 0, 0, 5, 5)}, {2, box(-44.1, 44.1, 3, 3, 5, 5)}}},
        {"the line's own word before the selection takes effect",
         "G54 G0 X1\nG56 G0 X2\nG0 X3\nG54 G1 X4 F10\nG56 G1 X-5\n",
         {{1, box(1, 4, 0, 0, 0, 0)}, {3, box(-5, 3, 0, 0, 0, 0)}}},
        {"G53 moves count in none (the next move starts where it left the tool)",
         "G55 G0 X1\nG53 G0 Z-1\nG0 X2\n",
         {{2, box(1, 2, 0, 0, -1, 0)}}},
        {"an arc's chords count in its system",
         "G57 G0 X0 Y0\nG2 X10 Y0 I5 J0 F100\n",
         {{4, box(0, 10, 0, 5, 0, 0)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Analysis a = analyse(c.program);
        ASSERT_TRUE(a.ok) << a.failure.toStdString();
        const WorkEnvelopes whole = wholeEnvelopes(a.spans);
        for (int slot = 0; slot < kWorkSlots; ++slot) {
            SCOPED_TRACE(slot);
            const auto want = c.boxes.find(slot);
            const SystemBox &got = whole.systems[size_t(slot)];
            ASSERT_EQ(got.used, want != c.boxes.end());
            if (!got.used)
                continue;
            for (size_t k = 0; k < 6; ++k)
                EXPECT_NEAR(got.box[k], want->second.box[k], 1e-3) << k;
        }
        // What the view draws: every block, chords and all, carries the same system.
        for (const auto &[line, slot] : blockSlots()) {
            if (line == 0)
                continue;
            const QByteArray text = c.program.split('\n').value(int(line - 1));
            if (text.contains("G53"))
                continue;
            EXPECT_TRUE(whole.systems[size_t(slot)].used) << "line " << line << " slot " << slot;
        }
    }
}

TEST_F(GcodeTest, MovesFromALineOnLeaveOutTheLinesBefore)
{
    // Far off in G56 first, then long runs in G54 (several spans), then G55 at the end.
    QByteArray text = "G56 G0 X500 Y500\nG54\n";
    const int runs = int(kEnvelopeSpanBlocks) * 2 + 100;
    for (int i = 0; i < runs; ++i)
        text += "G1 X" + QByteArray::number(i % 50) + " Y" + QByteArray::number(i % 30) + " F1000\n";
    text += "G55 G1 X-7\nM30\n";
    const Analysis a = analyse(text);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    ASSERT_GE(a.spans.size(), 3);

    const struct {
        qint64 line;
        bool g56;
        bool g54;
    } rows[] = {{1, true, true}, {2, false, true}, {3, false, true}, {qint64(runs) / 2, false, true},
                {qint64(kEnvelopeSpanBlocks) + 5, false, true}, {qint64(runs) + 3, false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        QString why;
        const auto from = envelopesFromLine(a.spans, QStringLiteral("gcode"), row.line, &why);
        ASSERT_TRUE(from) << why.toStdString();
        EXPECT_EQ(from->systems[3].used, row.g56);
        EXPECT_EQ(from->systems[1].used, row.g54);
        ASSERT_TRUE(from->systems[2].used);
        EXPECT_EQ(from->systems[2].box[0], -7);
        if (row.g56) {
            EXPECT_EQ(from->systems[3].box[1], 500);
        }
    }
    // From a line past every move only the moves after it count: none.
    const auto none = envelopesFromLine(a.spans, QStringLiteral("gcode"), runs + 10);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, WorkEnvelopes{});
}
