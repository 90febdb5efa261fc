// The analyser's rules checked with explicit numbers: prepared lines, the dialect edge cases,
// inch conversion, the time estimate and the work envelope, and the mended faults
// (comment-first lines, F-only lines, A in inch programs, P outside G4).
#include "tests/core/gcode/GcodeTestSupport.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {
// Axis order is X, Y, Z, A. The linear rates are in mm/min: the worked case "G53 G0 Z-5" takes 5 /
// 5000 * 60 = 0.06 s, 0.066 s with the estimate's 10 % on top. A rate set of zeros leaves rapids
// untimed.
const std::array<double, 4> kBoardRates{5000, 5000, 5000, 21600};

// Builds the expected envelope in the order the analysis reports it: a minimum and maximum pair
// per axis, X, Y, Z, then A.
QList<double> volume(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax, double amin,
                     double amax)
{
    return {xmin, xmax, ymin, ymax, zmin, zmax, amin, amax};
}
} // namespace

// The closing M2 takes the number of the last source line read, here 0. It adds no time entry, so
// the time list is present but empty, which is different from the missing value a reader returns
// for unreadable files.
TEST_F(GcodeTest, EmptyFileGivesOnlyTheEndLineAndTheOrigin)
{
    const Analysis a = analyse("");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(readPreparedLines(), QStringList{"N0M2"});
    EXPECT_EQ(getTimingInfo(QStringLiteral("gcode")), QList<double>{});
    EXPECT_EQ(a.total, 0.0);
    const QList<GcodeBlock> blocks = readBlocks();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0], GcodeBlock{}); // the origin: everything empty, targets 0
}

TEST_F(GcodeTest, PreparedLinesKeepCommentsAndNumberTheSourceLine)
{
    const Analysis a = analyse("G21\n\n%\n(c)\n;c\n\ng1 x10 y-2.5 ; pass\nT\nM0 (Check clamps)\n");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(readPreparedLines(),
              (QStringList{"N1G21", "N7G1X10Y-2.5;PASS", "N9M0(CHECKCLAMPS);(M0_MSG:Check clamps)", "N9M2"}));
    // The message is keyed by source line, 9, not by its position among the prepared lines, which
    // is the third.
    EXPECT_EQ(a.m0, (QMap<qint64, QString>{{9, QStringLiteral("Check clamps")}}));
}

TEST_F(GcodeTest, ProgramEndStopsTheAnalysis)
{
    QByteArray text;
    for (int i = 1; i <= 60; ++i)
        text += i == 40 ? "M30\n" : (i > 40 ? "G38.2 (never read)\n" : "G0 X" + QByteArray::number(i) + '\n');
    const Analysis a = analyse(text);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    EXPECT_EQ(a.lines, 40);
    const QStringList lines = readPreparedLines();
    // M30 closes the list itself, so no M2 is added: 39 moves and the M30 make 40 lines. The M30
    // gets no time entry, which leaves 39 times.
    EXPECT_EQ(lines.size(), 40);
    EXPECT_EQ(lines.last(), QStringLiteral("N40M30"));
    EXPECT_EQ(getTimingInfo(QStringLiteral("gcode"))->size(), 39);
}

TEST_F(GcodeTest, AxisWordsBeforeAnyMotionAreSentButNotMoved)
{
    const Analysis a = analyse("X10\nG0 Y1\n");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(readPreparedLines(), (QStringList{"N1X10", "N2G0Y1", "N2M2"}));
    const QList<GcodeBlock> blocks = readBlocks();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[1].axisValues, (std::array<double, 4>{0, 1, 0, 0}));
}

TEST_F(GcodeTest, TrailingLetterWithoutNumberIsDropped)
{
    ASSERT_TRUE(analyse("G1X1Y\n").ok);
    EXPECT_EQ(readBlocks().at(1).axisValues, (std::array<double, 4>{1, 0, 0, 0}));
}

// The message handling seen with M0 does not apply to the spelling M00: the comment stays in the
// line, but no M0_MSG is appended and the message map stays empty.
TEST_F(GcodeTest, M00IsAPauseWithoutMessage)
{
    const Analysis a = analyse("M00 (x)\n");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.m0.isEmpty());
    EXPECT_EQ(readPreparedLines().first(), QStringLiteral("N1M00(X)"));
}

// 999 moves and the added M2 make exactly 1000 lines, the edge where an off-by-one in counting or
// in the end of the list would show.
TEST_F(GcodeTest, NineHundredNinetyNineLinesGiveAThousandPreparedLines)
{
    QByteArray text;
    for (int i = 0; i < 999; ++i)
        text += "G1 X" + QByteArray::number(i % 50) + '\n';
    ASSERT_TRUE(analyse(text).ok);
    GcodeLineBuffer buffer(QStringLiteral("gcode"));
    ASSERT_TRUE(buffer.ready());
    EXPECT_EQ(buffer.info.processedLineCount, 1000);
    int read = 0;
    QByteArray line;
    while (buffer.readLine(line))
        ++read;
    EXPECT_EQ(read, 1000);
    // The read that ends the loop also empties the caller's buffer, so the last line does not
    // linger in it. A further read reports the end again.
    EXPECT_EQ(line, QByteArray());
    EXPECT_EQ(buffer.readLine(), (std::pair<bool, QString>{false, QString()}));
}

// Inch programs: X, Y, Z, I, J, K, R and F convert, A keeps its degrees, G20 applies to
// its own line.
TEST_F(GcodeTest, InchProgramsConvertToMillimetresButNotTheRotaryAxis)
{
    ASSERT_TRUE(analyse("G20\nG1 X1 A1 F10\nG91 G1 Y-0.5 A10\nG90 X1 G21 Y2\n").ok);
    const QList<GcodeBlock> b = readBlocks();
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(b[1].axisValues, (std::array<double, 4>{25.4, 0, 0, 1}));
    EXPECT_EQ(b[1].feedRate, 254.0);
    EXPECT_EQ(b[1].units, 1);
    EXPECT_DOUBLE_EQ(b[2].axisValues[1], -12.7);
    // A is incremental here as well: 1 degree from the line before plus 10.
    EXPECT_EQ(b[2].axisValues[3], 11.0);
    EXPECT_EQ(b[3].axisValues, (std::array<double, 4>{1, 2, 0, 11})); // G21 on the line: its words are mm
    EXPECT_EQ(b[3].units, 0);
}

TEST_F(GcodeTest, InchArcOffsetsAndRadiusConvert)
{
    ASSERT_TRUE(analyse("G20 F10\nG2 X1 Y0 I0.5 J0\nG2 X0 Y0 R0.5\n").ok);
    const QList<GcodeBlock> b = readBlocks();
    // An arc can add several blocks with the same line number. Asking for source text picks the
    // one that stands for the line, and its target is the arc's end, X 25.4.
    const GcodeBlock &ijk = *std::find_if(b.begin(), b.end(), [](const GcodeBlock &x) { return x.linenum == 2 && !x.gcode_line.isEmpty(); });
    EXPECT_DOUBLE_EQ(*ijk.arcValues[0], 12.7);
    EXPECT_DOUBLE_EQ(*ijk.radius, 12.7);
    EXPECT_DOUBLE_EQ(ijk.axisValues[0], 25.4);
    const GcodeBlock &r = b.last();
    EXPECT_EQ(r.linenum, 3);
    EXPECT_DOUBLE_EQ(*r.radius, 12.7);
    // The centre is worked out from R: from X25.4 to X0 with radius 12.7 it lies at X12.7, an
    // offset of -12.7 from the start. The calculation may round, hence the tolerance.
    EXPECT_NEAR(*r.arcValues[0], -12.7, 1e-9);
}

// One worked program: the rapid rates it is analysed with, the expected total in seconds and the
// eight bounds in the order of volume().
struct TimeCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    QByteArray program;
    std::array<double, 4> rates;
    double total;
    QList<double> envelope;
};

class TimeAndEnvelope : public GcodeTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeAndEnvelope, MatchesTheWorkedFigures)
{
    const TimeCase &c = GetParam();
    const Analysis a = analyse(c.program, c.rates);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    // Some expected totals are rounded to four decimals, so the tolerance is half of the last
    // digit.
    EXPECT_NEAR(a.total, c.total, 5e-5);
    ASSERT_EQ(a.volume.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(a.volume[i], c.envelope[i], 1e-9) << "bound " << i;
    // The time list ends with the same running total.
    const auto times = getTimingInfo(QStringLiteral("gcode"));
    // Guards the dereference and last() below, which need a list with at least one entry.
    ASSERT_TRUE(times && !times->isEmpty());
    EXPECT_DOUBLE_EQ(times->last(), a.total);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, TimeAndEnvelope,
    ::testing::Values(
        TimeCase{"rapid_at_the_slowest_moving_axis", "G0 X100 Y50\n", kBoardRates, 1.4758, volume(0, 100, 0, 50, 0, 0, 0, 0)},
        TimeCase{"feed_move", "G1 X10 F600\n", kBoardRates, 1.1, volume(0, 10, 0, 0, 0, 0, 0, 0)},
        TimeCase{"macro_rapids_take_no_time", "G0 X100 Y50\nG0 Z-3\n", {0, 0, 0, 0}, 0.0, volume(0, 100, 0, 50, -3, 0, 0, 0)},
        TimeCase{"rotary_only_move", "G1 A90 F1000\n", kBoardRates, 0.0, volume(0, 0, 0, 0, 0, 0, 0, 90)},
        TimeCase{"envelope_keeps_the_origin", "G0 X10\nG1 X20 F100\nG1 X15\nG1 X10\n", kBoardRates, 0.132 + 6.6 + 3.3 + 3.3,
                 volume(0, 20, 0, 0, 0, 0, 0, 0)},
        TimeCase{"machine_coordinates_leave_the_envelope", "G53 G0 Z-5\n", kBoardRates, 0.066, volume(0, 0, 0, 0, 0, 0, 0, 0)},
        TimeCase{"dwell", "G4 P1.5\nG4 P0\n", kBoardRates, 1.5, volume(0, 0, 0, 0, 0, 0, 0, 0)},
        TimeCase{"p_outside_g4_is_no_dwell", "M64 P1\nM65 P2\nG1 X10 F600 P5\n", kBoardRates, 1.1, volume(0, 10, 0, 0, 0, 0, 0, 0)},
        TimeCase{"f_only_line_sets_the_feed", "F600\nG1 X10\n", kBoardRates, 1.1, volume(0, 10, 0, 0, 0, 0, 0, 0)},
        TimeCase{"f_only_line_in_inches", "G20 F10\nG1 X1\n", kBoardRates, 6.6, volume(0, 25.4, 0, 0, 0, 0, 0, 0)},
        TimeCase{"g28_through_a_point_then_home", "G1 X10 F600\nG28 X20\n", kBoardRates, 1.1 * 4, volume(0, 20, 0, 0, 0, 0, 0, 0)},
        TimeCase{"comment_first_line_moves", "F600\n(pass 2) G1 X10\n", kBoardRates, 1.1, volume(0, 10, 0, 0, 0, 0, 0, 0)}),
    [](const ::testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

TEST_F(GcodeTest, CommentFirstLineIsSentAndMoves)
{
    ASSERT_TRUE(analyse("(pass 2) G1 X10 F600\n(only a comment) (another)\n(unclosed G1 X5\n").ok);
    EXPECT_EQ(readPreparedLines(), (QStringList{"N1(PASS2)G1X10F600", "N3M2"}));
    const QList<GcodeBlock> b = readBlocks();
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[1].axisValues[0], 10.0);
    // The block keeps the comment as written, while the prepared line has it as PASS2.
    EXPECT_EQ(b[1].comment, QStringLiteral("pass 2"));
}

TEST_F(GcodeTest, FeedOnlyLineIsTheFeedOfTheNextMoveAndOfItsBlock)
{
    ASSERT_TRUE(analyse("G1 X10 F600\nF1200\nG1 X20\n").ok);
    const QList<GcodeBlock> b = readBlocks();
    // The origin and two moves: the F line makes no block of its own.
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[2].feedRate, 1200.0); // what the start at line 3 restores
    const QList<double> times = getTimingInfo(QStringLiteral("gcode")).value();
    ASSERT_EQ(times.size(), 3);
    EXPECT_DOUBLE_EQ(times[0], 1.1);
    // The F line has its own time entry, which repeats the running total. The next 10 mm at 1200
    // mm/min add 0.5 s, 0.55 s with the 10 %.
    EXPECT_DOUBLE_EQ(times[1], 1.1);
    EXPECT_DOUBLE_EQ(times[2], 1.65);
}

TEST_F(GcodeTest, LineBlocksCarryTheirWordsAndModalState)
{
    ASSERT_TRUE(analyse("G21 G91 G55 G93 M3 S12000 T3 G1 X5 F100 (rough)\nG90 G18 G4 P2 M5 G53 G0 Z-1\nG92 X0\r\n").ok);
    const QList<GcodeBlock> b = readBlocks();
    ASSERT_EQ(b.size(), 4);
    // The expected block is built in full and compared in one go, after its time has been checked
    // on its own.
    GcodeBlock first;
    first.blocknum = 1;
    first.linenum = 1;
    first.stripped_line = QStringLiteral("G21G91G55G93M3S12000T3G1X5F100(ROUGH)");
    first.gcode_line = QStringLiteral("G21 G91 G55 G93 M3 S12000 T3 G1 X5 F100 (rough)\n");
    first.axisCommand = true;
    first.motionMode = 1;
    first.axisValues = {5, 0, 0, 0};
    first.toolValue = 3;
    first.spindleSpeed = 12000;
    first.feedRate = 100;
    first.spindleDirection = 1;
    first.planeSelect = 0;
    first.distanceMode = 1;
    first.feedMode = 93;
    first.coordSelect = 55;
    EXPECT_NEAR(b[1].blockTime, 3.3, 1e-12);
    // 5 mm at F100 is 3 s, 3.3 s with the 10 %. The computed value is copied because the
    // comparison below is exact. As this is the first timed block, its total must equal its own
    // time.
    first.blockTime = first.totalTime = b[1].blockTime;
    first.sysop = true;
    first.comment = QStringLiteral("rough");
    EXPECT_EQ(b[1], first);

    // G4 and G53 share this line: the command field holds the 53, and the dwell survives in its
    // own field.
    EXPECT_EQ(b[2].non_modal_command, 53);
    EXPECT_EQ(b[2].dwell_time, 2.0);
    EXPECT_EQ(b[2].planeSelect, 1);
    EXPECT_EQ(b[2].spindleDirection, 0);
    EXPECT_EQ(b[2].axisValues, (std::array<double, 4>{5, 0, -1, 0}));
    EXPECT_DOUBLE_EQ(b[2].totalTime, 3.3 + 2.0); // the rapid is untimed: no rates set
    EXPECT_EQ(b[3].non_modal_command, 92);
    EXPECT_EQ(b[3].gcode_line, QStringLiteral("G92 X0\r\n"));
    EXPECT_EQ(b[3].motionMode, 0);
}

TEST_F(GcodeTest, SecondTagLeavesTheJobFilesAlone)
{
    ASSERT_TRUE(analyse("G0 X1\n").ok);
    // Keyed by extension, so the second loop can rebuild each file name from the key.
    QMap<QString, QByteArray> before;
    for (const char *ext : {".nfo", ".lines", ".time", ".blk"}) {
        QFile f(get_temp_path(QStringLiteral("gcode") + QLatin1String(ext)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before.insert(QLatin1String(ext), f.readAll());
    }
    ASSERT_TRUE(analyse("G0 X2\nG0 X3\n", {}, QStringLiteral("macro")).ok);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile f(get_temp_path(QStringLiteral("gcode") + it.key()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(readPreparedLines(QStringLiteral("macro")), (QStringList{"N1G0X2", "N2G0X3", "N2M2"}));
    EXPECT_EQ(readPreparedLines(QStringLiteral("gcode")), (QStringList{"N1G0X1", "N1M2"}));
}

TEST_F(GcodeTest, RandomProgramsEndInSuccessOrAKnownMessage)
{
    // Words, numbers and separators thrown together: the analysis never crashes, never yields
    // a non-finite estimate, and a failure is always one of the dialect or arc messages.
    const QList<QByteArray> words{"G0", "G1", "G2", "G3", "G17", "G18", "G19", "G90", "G91", "X1", "Y-2.5", "Z0.5",
                                  "A45", "I1", "J-1", "K2", "R3", "F800", "S9000", "M3", "M5", "M8", "T2", "(c)"};
    // Joined without spaces, these can grow into new words: "G1" and "0" become G10, "X", "-" and
    // "2.5" become X-2.5.
    const QList<QByteArray> pieces{"G0", "G1", "G2", "G3", "G17", "G18", "G19", "G20", "G21", "G28", "G53", "G90",
                                   "G91", "G92", "G4", "M0", "M3", "M5", "M6", "M30", "X", "Y", "Z", "A", "I", "J",
                                   "K", "R", "F", "S", "T", "P", "N", "Q", "-", ".", " ", "(", ")", ";", "[", "]",
                                   "\xFF", "1", "0", "2.5", "-3", "10", "0.0001", "99999", "7"};
    const QStringList known{"Error: Axis command conflict.", "Error: Unsupported G command", "Error: Unknown M command.",
                            "Error: Axis word repeated.", "Error: Arc word repeated.", "Error: Radius repeated.",
                            "Error: Feed rate repeated.", "Error: Spindle value repeated.", "Error: Tool value repeated.",
                            "Error: Line number word detected.", "Error: Unknown error.", "Error: Radius error.",
                            "Error: Invalid arc target.", "Error: Radius arc ends where it starts.",
                            "Error: Arc centre offsets missing.", "Error: Arc radius too small.",
                            "Error: Arc value out of range.", "Error: Arc has too many segments."};
    // The fixed seed gives the same programs on each run, so a failure can be repeated.
    QRandomGenerator rng(2024);
    int succeeded = 0;
    for (int program = 0; program < 100; ++program) {
        // Gives feed moves a rate even when no F word is drawn.
        QByteArray text = "F500\n";
        for (int line = 0; line < 6; ++line) {
            // Mostly lines of sound words, some of loose pieces.
            const bool sound = rng.bounded(4) != 0;
            const QList<QByteArray> &from = sound ? words : pieces;
            const int count = 1 + rng.bounded(sound ? 4 : 7);
            for (int w = 0; w < count; ++w)
                text += from[rng.bounded(int(from.size()))] + (sound ? " " : "");
            text += rng.bounded(3) == 0 ? "\r\n" : "\n";
        }
        const Analysis a = analyse(text, kBoardRates);
        if (a.ok) {
            ++succeeded;
            EXPECT_TRUE(std::isfinite(a.total)) << text.toStdString();
            continue;
        }
        // Only the start is compared, because a failure goes on with the line number and the
        // line's text.
        const bool isKnown = std::any_of(known.begin(), known.end(), [&](const QString &k) { return a.failure.startsWith(k); });
        EXPECT_TRUE(isKnown) << a.failure.toStdString();
    }
    // Without this the test could pass with nearly every program rejected and hardly any estimate
    // checked.
    EXPECT_GT(succeeded, 10);
}
