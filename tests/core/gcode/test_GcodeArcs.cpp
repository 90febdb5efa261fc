// Arc expansion: the segment-count formula on the worked arcs, every plane in both the
// centre and the radius form, points on the circle, linear and rotary interpolation, and
// the arcs that cannot be expanded.
#include "tests/core/gcode/GcodeTestSupport.h"

#include <QCryptographicHash>
#include <cmath>
#include <cstdio>

namespace {

// The blocks of source line `line`: its segments, then the arc's own end block.
QList<GcodeBlock> blocksOfLine(const QList<GcodeBlock> &all, qint64 line)
{
    QList<GcodeBlock> out;
    for (const GcodeBlock &b : all) {
        if (b.linenum == line)
            out.append(b);
    }
    return out;
}

} // namespace

struct ArcCase {
    const char *name;
    QByteArray program; // the arc is the last line
    int segments;
    int a0, a1;              // the arc axes
    double c0, c1, radius;   // centre on them
    double sweepDegrees;     // signed, counter-clockwise positive, seen in (a0, a1)
};

class ArcExpansion : public GcodeTest, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(ArcExpansion, SegmentsLieOnTheCircle)
{
    const ArcCase &c = GetParam();
    const Analysis a = analyse(c.program);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    const QList<GcodeBlock> all = readBlocks();
    const qint64 line = all.last().linenum;
    const QList<GcodeBlock> arc = blocksOfLine(all, line);
    ASSERT_EQ(arc.size(), c.segments + 1);
    EXPECT_EQ(arc.last().gcode_line.isEmpty(), false); // the line's own block comes last
    for (int k = 0; k < c.segments; ++k)
        EXPECT_TRUE(arc[k].gcode_line.isEmpty() && arc[k].stripped_line.isEmpty());

    // Every point within the tolerance of the circle, and the swept angle as expected.
    const GcodeBlock &before = all[all.indexOf(arc.first()) - 1];
    double prev = std::atan2(before.axisValues[c.a1] - c.c1, before.axisValues[c.a0] - c.c0);
    double sweep = 0;
    for (const GcodeBlock &b : arc) {
        const double d0 = b.axisValues[c.a0] - c.c0, d1 = b.axisValues[c.a1] - c.c1;
        EXPECT_NEAR(std::hypot(d0, d1), c.radius, GcodeParser::ARC_TOLERANCE) << "block " << b.blocknum;
        const double ang = std::atan2(d1, d0);
        double step = ang - prev;
        while (step > M_PI)
            step -= 2 * M_PI;
        while (step < -M_PI)
            step += 2 * M_PI;
        sweep += step;
        prev = ang;
    }
    EXPECT_NEAR(sweep * 180 / M_PI, c.sweepDegrees, 0.01);
    EXPECT_NEAR(*arc.last().radius, c.radius, 1e-9);
    EXPECT_NEAR(*arc.last().arcValues[size_t(c.a0)], c.c0 - before.axisValues[c.a0], 1e-9);
    EXPECT_NEAR(*arc.last().arcValues[size_t(c.a1)], c.c1 - before.axisValues[c.a1], 1e-9);
    // Segments are timed by their chords at the feed, like any move.
    for (const GcodeBlock &b : arc)
        EXPECT_EQ(b.feedRate, arc.last().feedRate);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, ArcExpansion,
    ::testing::Values(
        ArcCase{"half_circle_r5", "F600\nG2 X10 Y0 I5 J0\n", 24, 0, 1, 5, 0, 5, -180},
        ArcCase{"full_circle_r5", "F600\nG2 X0 Y0 I5 J0\n", 49, 0, 1, 5, 0, 5, -360},
        ArcCase{"quarter_r10", "F600\nG2 X10 Y10 I10 J0\n", 17, 0, 1, 10, 0, 10, -90},
        ArcCase{"quarter_r1", "F600\nG3 X1 Y1 I0 J1\n", 5, 0, 1, 0, 1, 1, 90},
        ArcCase{"radius_form_short", "F600\nG2 X6 Y0 R5\n", 10, 0, 1, 3, -4, 5, -73.74},
        ArcCase{"radius_form_long", "F600\nG2 X6 Y0 R-5\n", 39, 0, 1, 3, 4, 5, -286.26},
        ArcCase{"radius_form_ccw", "F600\nG3 X6 Y0 R5\n", 10, 0, 1, 3, 4, 5, 73.74},
        ArcCase{"zx_centre_form", "G18 F600\nG2 X10 Z0 I5 K0\n", 24, 2, 0, 0, 5, 5, -180},
        ArcCase{"zx_radius_form", "G18 F600\nG3 Z0 X10 R5\n", 24, 2, 0, 0, 5, 5, 180},
        ArcCase{"yz_centre_form", "G19 F600\nG3 Y0 Z0 J-2 K0\n", 31, 1, 2, -2, 0, 2, 360},
        ArcCase{"yz_radius_form", "G19 F600\nG2 Y10 Z0 R5\n", 24, 1, 2, 5, 0, 5, -180}),
    [](const ::testing::TestParamInfo<ArcCase> &info) { return std::string(info.param.name); });

TEST_F(GcodeTest, HelixAndRotaryStepEvenly)
{
    // A half circle in XY with Z and A moving: the linear and rotary axes take equal steps.
    ASSERT_TRUE(analyse("F600\nG1 Z1 A10\nG2 X10 Y0 Z-3 A50 I5 J0\n").ok);
    const QList<GcodeBlock> arc = blocksOfLine(readBlocks(), 3);
    ASSERT_EQ(arc.size(), 25);
    for (int k = 0; k < 24; ++k) {
        EXPECT_NEAR(arc[k].axisValues[2], 1 - 4.0 * (k + 1) / 24, 1e-9) << k;
        EXPECT_NEAR(arc[k].axisValues[3], 10 + 40.0 * (k + 1) / 24, 1e-9) << k;
    }
    EXPECT_EQ(arc[24].axisValues, (std::array<double, 4>{10, 0, -3, 50}));
}

TEST_F(GcodeTest, OneMissingOffsetIsZero)
{
    // The board reads a missing one of the two offsets as 0; both missing is an error.
    ASSERT_TRUE(analyse("F600\nG2 X10 Y0 I5\n").ok);
    EXPECT_EQ(blocksOfLine(readBlocks(), 2).size(), 25);
}

TEST_F(GcodeTest, ArcTimeIsTheChordLengthAtTheFeed)
{
    const Analysis a = analyse("G2 X10 Y0 I5 J0 F600\n");
    ASSERT_TRUE(a.ok);
    double chords = 0;
    std::array<double, 4> p{};
    for (const GcodeBlock &b : readBlocks()) {
        chords += std::hypot(b.axisValues[0] - p[0], b.axisValues[1] - p[1]);
        p = b.axisValues;
    }
    EXPECT_NEAR(a.total, chords / 10.0 * 1.1, 1e-9);
    EXPECT_NEAR(a.total, M_PI * 5 / 10 * 1.1, 0.01);
}

struct BadArc {
    const char *name;
    QByteArray program;
    const char *message;
};

class DegenerateArcs : public GcodeTest, public ::testing::WithParamInterface<BadArc> {};

TEST_P(DegenerateArcs, FailWithAnArcMessage)
{
    const BadArc &c = GetParam();
    const Analysis a = analyse(c.program);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QLatin1String(c.message) + QLatin1Char('\n'))) << a.failure.toStdString();
    EXPECT_FALSE(a.failure.contains(QLatin1String("nan")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateArcs,
    ::testing::Values(BadArc{"radius_without_travel", "G2 X0 Y0 R5\n", "Error: Radius arc ends where it starts."},
                      BadArc{"radius_too_short", "G2 X10 Y0 R2\n", "Error: Radius error."},
                      BadArc{"tiny_radius", "G2 X0.001 Y0 R0.0008\n", "Error: Arc radius too small."},
                      BadArc{"tiny_centre_radius", "G2 X0 Y0 I0.001 J0\n", "Error: Arc radius too small."},
                      BadArc{"no_offsets", "G2 X10 Y0\n", "Error: Arc centre offsets missing."},
                      BadArc{"offset_of_another_plane", "G17 G2 X10 Y0 K5\n", "Error: Arc centre offsets missing."},
                      BadArc{"target_off_the_circle", "G2 X10 Y0 I3 J0\n", "Error: Invalid arc target."},
                      BadArc{"too_many_segments", "G2 X0 Y0 I100000000 J0\n", "Error: Arc has too many segments."},
                      BadArc{"overflowing_value", "G2 X1 Y0 I1" + QByteArray(400, '0') + " J0\n", "Error: Arc value out of range."}),
    [](const ::testing::TestParamInfo<BadArc> &info) { return std::string(info.param.name); });

TEST_F(GcodeTest, SegmentCapStillAllowsLargeArcs)
{
    // A full circle of 2 m radius stays well inside the cap.
    ASSERT_TRUE(analyse("G2 X0 Y0 I2000 J0 F3000\n").ok);
    const QList<GcodeBlock> blocks = readBlocks();
    const int expected = int(std::floor(M_PI * 2000 / std::sqrt(0.01 * (2 * 2000 - 0.002))));
    EXPECT_EQ(blocks.size(), 1 + expected + 1);
}

namespace {
// Every block, the time list, the envelope and the estimate to the last bit.
QString exactAnalysis(const Analysis &a)
{
    auto hex = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%a", v);
        return QString::fromLatin1(text);
    };
    auto opt = [&](const auto &v) { return v ? hex(double(*v)) : QStringLiteral("-"); };
    QString out;
    for (const GcodeBlock &b : readBlocks()) {
        out += QStringLiteral("b%1 n%2").arg(b.blocknum).arg(b.linenum);
        for (double v : b.axisValues)
            out += QLatin1Char(' ') + hex(v);
        out += QStringLiteral(" t%1 T%2 F%3 S%4 G%5 p%6 d%7 u%8 a%9")
                   .arg(hex(b.blockTime), hex(b.totalTime), opt(b.feedRate), opt(b.spindleSpeed), opt(b.motionMode),
                        opt(b.planeSelect), opt(b.distanceMode))
                   .arg(b.units)
                   .arg(int(b.axisCommand) + 2 * int(b.sysop));
        for (const auto &v : b.arcValues)
            out += QLatin1Char(' ') + opt(v);
        out += QLatin1Char(' ') + opt(b.radius) + QLatin1Char(' ') + hex(b.dwell_time) + QLatin1Char('\n');
    }
    for (double t : getTimingInfo(QStringLiteral("gcode")).value_or(QList<double>()))
        out += QStringLiteral("time ") + hex(t) + QLatin1Char('\n');
    out += QStringLiteral("envelope");
    for (double v : a.volume)
        out += QLatin1Char(' ') + hex(v);
    out += QStringLiteral("\ntotal ") + hex(a.total) + QLatin1Char('\n');
    return out;
}
} // namespace

TEST_F(GcodeTest, ArcHeavyProgramReadsBackToTheBit)
{
    // Arcs of every form and plane, helices, rotary arcs, a dwell before an arc, a tiny and a
    // full circle, over several thousand blocks: what the reader hands out is what the
    // analyser worked out, however the blocks are stored.
    const QString dir = QStringLiteral(QMX_FIXTURES_DIR "/arcs/");
    const Analysis a = analyseFile(dir + QStringLiteral("arcs_heavy.nc"), {5000, 5000, 2000, 7200});
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    const QString got = exactAnalysis(a);
    EXPECT_GT(got.count(QLatin1Char('\n')), 8000);
    // The digest of that text as the analyser had it stored one record per chord.
    QFile f(dir + QStringLiteral("arcs_heavy.sha256"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray want = f.readAll().trimmed();
    const QByteArray digest = QCryptographicHash::hash(got.toLatin1(), QCryptographicHash::Sha256).toHex();
    const QString actualPath = QStringLiteral(QMX_BIN_DIR "/arcs_heavy.actual");
    if (digest != want) {
        QFile actual(actualPath);
        if (actual.open(QIODevice::WriteOnly))
            actual.write(got.toLatin1());
    }
    EXPECT_EQ(digest.toStdString(), want.toStdString()) << "the analysis read back is in " << actualPath.toStdString();
}
