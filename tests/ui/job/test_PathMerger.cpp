// The 3D view's merged toolpath: within the tolerance of the exact path on shapes that merge
// well and shapes that must not merge, and never past its point budget.
#include "PlotRig.h"

#include "ui/job/PathMerger.h"

#include <cmath>
#include <functional>

namespace {

using namespace plottest;

struct Shape {
    const char *name;
    QByteArray program;
    double mostDrawn; // drawn points at most, as a share of the blocks
};

QByteArray repeat(int n, const std::function<QByteArray(int)> &line)
{
    QByteArray out = "G21 G90 G17 F1200\n";
    for (int i = 0; i < n; ++i)
        out += line(i);
    return out;
}

struct Merged {
    qsizetype points;
    qsizetype covered;
    bool cutShort;
    double tolerance;
};

// Merges `exact` within `budget` and checks the drawing against the part of it that is drawn.
Merged mergeAndCheck(std::vector<std::array<double, 4>> exact, qsizetype budget)
{
    std::vector<float> drawn;
    PathMerger merger(drawn, budget);
    for (const auto &p : exact)
        merger.add({p[0], p[1], p[2], p[3]});
    merger.finish();
    EXPECT_LE(merger.points(), budget);
    EXPECT_EQ(merger.cutShort(), merger.covered() < qsizetype(exact.size()));
    exact.resize(size_t(merger.covered()));
    const double stray = strayFromDrawn(exact, drawn);
    EXPECT_GE(stray, 0) << "the drawn points are not the exact path's, in order";
    EXPECT_LE(stray, merger.tolerance() + 1e-4);
    return {merger.points(), merger.covered(), merger.cutShort(), merger.tolerance()};
}

class MergedPath : public PlotRig, public ::testing::WithParamInterface<Shape> {};

TEST_P(MergedPath, StaysWithinTheToleranceOfTheExactPath)
{
    const Shape &s = GetParam();
    load(write(s.program));
    const auto exact = storedPoints();
    const ToolpathPoints tp = view->toolpath();
    ASSERT_GT(exact.size(), 100u);
    const double stray = strayFromDrawn(exact, *tp.xyza);
    EXPECT_GE(stray, 0) << "the drawn points are not the exact path's, in order";
    // Floats hold a point to about 3e-5 mm at 400 mm.
    EXPECT_LE(stray, PathMerger::kTolerance + 1e-4);
    EXPECT_LE(double(tp.count()), s.mostDrawn * double(exact.size())) << tp.count() << " of " << exact.size();
    EXPECT_EQ(tp.tolerance, PathMerger::kTolerance);
    EXPECT_EQ(tp.drawnBlocks, qint64(exact.size()));
    // The frame is the exact path's.
    for (int k = 0; k < 3; ++k) {
        double lo = 0, hi = 0;
        for (const auto &p : exact) {
            lo = std::min(lo, p[size_t(k)]);
            hi = std::max(hi, p[size_t(k)]);
        }
        EXPECT_FLOAT_EQ(tp.min[k], float(lo));
        EXPECT_FLOAT_EQ(tp.max[k], float(hi));
    }
}

// A budget far below what the shape needs: the tolerance grows as far as it must, the whole
// shape is drawn, and the drawing stays within the tolerance it states.
TEST_P(MergedPath, ABudgetForcedDrawingShowsTheWholePathWithinTheToleranceItStates)
{
    const Shape &s = GetParam();
    load(write(s.program));
    const auto exact = storedPoints();
    for (const qsizetype budget : {qsizetype(exact.size() / 4), qsizetype(40)}) {
        SCOPED_TRACE(budget);
        const Merged m = mergeAndCheck(exact, budget);
        EXPECT_FALSE(m.cutShort);
        EXPECT_EQ(m.covered, qsizetype(exact.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MergedPath,
    ::testing::Values(
        // Circles of 0.3 mm: chords far shorter than a pixel, none can go.
        Shape{"tiny_arcs",
              repeat(60, [](int i) { return QByteArray("G2 X") + QByteArray::number(i * 0.7, 'f', 1) + " Y0 I0.3 J0\nG1 X" + QByteArray::number(i * 0.7 + 0.7, 'f', 1) + "\n"; }),
              1.0},
        // 0.05 mm steps along lines, flat and sloping: a few points each.
        Shape{"long_straight_runs",
              repeat(2000, [](int i) {
                  const double t = (i % 500) * 0.05;
                  return i < 1000 ? QByteArray("G1 X") + QByteArray::number(t, 'f', 3) + " Y" + QByteArray::number(i / 500 * 5) + "\n"
                                  : QByteArray("G1 X") + QByteArray::number(t * 0.6, 'f', 3) + " Y" + QByteArray::number(t * 0.8, 'f', 3) + " Z" + QByteArray::number(-t * 0.1, 'f', 4) + "\n";
              }),
              0.02},
        // A helix of 10 turns down 5 mm, and a steep one.
        Shape{"helices", "G21 G17 F800\nG0 X10 Y0 Z0\n" + repeat(10, [](int i) { return QByteArray("G3 X10 Y0 Z") + QByteArray::number(-0.5 * (i + 1), 'f', 2) + " I-10 J0\n"; }) + "G2 X10 Y0 Z-60 I-2 J0\n", 1.0},
        // Arcs and lines at fixed A, then moves turning A with each step: A never merges.
        Shape{"rotary_moves",
              "G21 G17 F600\nG0 X0 Y0 A0\n" + repeat(200, [](int i) { return QByteArray("G1 X") + QByteArray::number(i * 0.1, 'f', 1) + " A" + QByteArray::number(i * 1.8, 'f', 1) + "\n"; })
                  + "G1 X30\nG2 X30 Y0 I5 J0 A400\nG1 X50\nG1 X60\nG1 X70\n",
              1.0}),
    [](const ::testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

TEST(PathMergerBudget, ANeverEndingSpiralStaysWithinTheBudgetAndItsTolerance)
{
    // 200,000 points on a spiral, a 3,000-point budget: the tolerance grows only as far as
    // the budget needs, and says how far the drawing strays.
    std::vector<float> drawn;
    PathMerger merger(drawn, 3000);
    std::vector<std::array<double, 4>> exact;
    for (int i = 0; i < 200000; ++i) {
        const double t = i * 0.0005;
        const double r = 5 + t;
        const double p[4] = {r * std::cos(t), r * std::sin(t), -t * 0.01, 0};
        exact.push_back({p[0], p[1], p[2], p[3]});
        merger.add(p);
        ASSERT_LE(merger.points(), 3000);
    }
    merger.finish();
    EXPECT_LE(merger.points(), 3000);
    EXPECT_GT(merger.points(), 100);
    EXPECT_GT(merger.tolerance(), PathMerger::kTolerance);
    EXPECT_LT(merger.tolerance(), 2.0);
    EXPECT_FALSE(merger.cutShort());
    EXPECT_EQ(merger.covered(), qsizetype(exact.size()));
    const double stray = strayFromDrawn(exact, drawn);
    EXPECT_GE(stray, 0);
    EXPECT_LE(stray, merger.tolerance() + 1e-3);
}

TEST(PathMergerBudget, APathOfCoarseTeethIsDrawnWholeAtTheToleranceThatHoldsIt)
{
    // A zigzag of 2 mm teeth, 100,000 of them, on a 5,000-point budget: only a tolerance past
    // the teeth merges them away, and the whole zigzag is drawn at it, never a part.
    std::vector<std::array<double, 4>> exact;
    for (int i = 0; i < 100000; ++i)
        exact.push_back({i * 0.5, (i % 2) * 2.0, -1, 0});
    const Merged m = mergeAndCheck(exact, 5000);
    EXPECT_FALSE(m.cutShort);
    EXPECT_GT(m.tolerance, 2.0);
}

TEST(PathMergerBudget, APathWhoseAChangesAtEveryPointKeepsOnlyWhatJoinsOrSeparates)
{
    // A turning at every point joins no two points: the drawing shows nothing of them, so a
    // 50-point budget holds 100,000 of them, then a straight run at one A, exactly.
    std::vector<std::array<double, 4>> exact;
    for (int i = 0; i < 100000; ++i)
        exact.push_back({i * 0.01, std::sin(i * 0.1), 0, double(i % 7)});
    for (int i = 0; i < 100; ++i)
        exact.push_back({1000 + i * 3.0, 0, 0, 6});
    const Merged m = mergeAndCheck(exact, 50);
    EXPECT_FALSE(m.cutShort);
    EXPECT_EQ(m.tolerance, PathMerger::kTolerance);
}

TEST(PathMergerBudget, APathNoToleranceMergesIsDrawnOnlyAsFarAsTheBudgetHolds)
{
    // Pairs of points at one A, each pair at another: every pair is a segment the view draws,
    // so no merge leaves any out, and what passes the budget is not drawn.
    std::vector<std::array<double, 4>> exact;
    for (int i = 0; i < 10000; ++i)
        exact.push_back({double(i), (i % 2) * 5.0, 0, double(i / 2 % 2)});
    const Merged m = mergeAndCheck(exact, 1000);
    EXPECT_TRUE(m.cutShort);
    EXPECT_GT(m.covered, 500);
}

} // namespace
