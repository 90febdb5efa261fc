// The 3D view's levels of detail: each coarser drawing within its stated bound of the exact
// path on shapes that merge well and shapes that must not, and the level a frame draws at
// each zoom.
#include "PlotRig.h"

#include "ui/job/PathLevels.h"
#include "ui/job/PathMerger.h"
#include "ui/job/PlotCamera.h"

#include <cmath>
#include <functional>

namespace {

using namespace plottest;

using Path = std::vector<std::array<double, 4>>;

struct LevelShape {
    const char *name;
    std::function<Path()> make;
};

// Points along an arc of radius r about (cx, cy), `chord` mm apart.
void arc(Path &p, double cx, double cy, double r, double from, double to, double z0, double z1, double a, double chord)
{
    const int n = std::max(2, int(std::abs(to - from) * r / chord));
    for (int i = 0; i <= n; ++i) {
        const double t = from + (to - from) * i / n;
        p.push_back({cx + r * std::cos(t), cy + r * std::sin(t), z0 + (z1 - z0) * i / n, a});
    }
}

class LevelsOfDetail : public ::testing::TestWithParam<LevelShape> {};

TEST_P(LevelsOfDetail, EachLevelStaysWithinItsBoundOfTheExactPath)
{
    const Path exact = GetParam().make();
    std::vector<float> finest;
    PathMerger merger(finest);
    for (const auto &p : exact)
        merger.add({p[0], p[1], p[2], p[3]});
    merger.finish();
    ASSERT_FALSE(merger.cutShort());
    const auto levels = PathLevels::build(finest, merger.tolerance(), 20);
    ASSERT_FALSE(levels.empty());
    qsizetype before = merger.points();
    double bound = merger.tolerance();
    for (size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &l = levels[i];
        const qsizetype points = qsizetype(l.xyza.size() / 4);
        EXPECT_LE(points * 2, before) << "a level holds at most half the points of the one before";
        EXPECT_GT(l.bound, bound);
        const double stray = strayFromDrawn(exact, l.xyza);
        EXPECT_GE(stray, 0) << "the level's points are not the exact path's, in order";
        EXPECT_LE(stray, l.bound + 1e-3);
        before = points;
        bound = l.bound;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LevelsOfDetail,
    ::testing::Values(
        // Circles of 0.3 to 3 mm in a row, cut in 0.005 mm chords.
        LevelShape{"tiny_arcs",
                   [] {
                       Path p;
                       for (int i = 0; i < 40; ++i)
                           arc(p, i * 8.0, 0, 0.3 + (i % 10) * 0.3, 0, 2 * M_PI, -1, -1, 0, 0.005);
                       return p;
                   }},
        // 0.05 mm steps along a raster of straight runs, flat and sloping, that waver by
        // 0.02 mm: the finest level keeps the wavering, coarser ones straighten it.
        LevelShape{"long_straight_runs",
                   [] {
                       Path p;
                       for (int row = 0; row < 40; ++row) {
                           for (int i = 0; i <= 2000; ++i) {
                               const double x = (row % 2 ? 2000 - i : i) * 0.05;
                               p.push_back({x, row * 0.5 + 0.02 * std::sin(i * 0.7), -0.001 * x * (row % 3), 0});
                           }
                       }
                       return p;
                   }},
        // A helix of 20 turns down 10 mm, and a steep one.
        LevelShape{"helices",
                   [] {
                       Path p;
                       arc(p, 0, 0, 10, 0, 40 * M_PI, 0, -10, 0, 0.01);
                       arc(p, 0, 0, 2, 0, 10 * M_PI, -10, -60, 0, 0.002);
                       return p;
                   }},
        // Arcs at fixed A between steps that turn A: points of different A never merge.
        LevelShape{"rotary_moves",
                   [] {
                       Path p;
                       for (int i = 0; i < 30; ++i) {
                           arc(p, i * 12.0, 0, 5, 0, 2 * M_PI, 0, -2, i * 12.0, 0.005);
                           p.push_back({i * 12.0 + 6, 0, 0, i * 12.0 + 6});
                       }
                       return p;
                   }}),
    [](const ::testing::TestParamInfo<LevelShape> &info) { return std::string(info.param.name); });

TEST(LevelChoice, AFrameDrawsTheCoarsestLevelWithinHalfAPixelAndCapsOnlyADrawingOffByMore)
{
    const qsizetype cap = PathLevels::kFramePoints;
    const std::vector<double> bounds{0.01, 0.05, 0.21, 0.85, 3.4};
    const std::vector<qsizetype> light{cap / 2, cap / 4, cap / 8, cap / 16, cap / 32};
    const std::vector<qsizetype> heavy{cap * 2, cap + 1, cap, cap / 2, cap / 4};
    struct Case {
        double mmPerPixel;
        size_t light;
        size_t heavy;
    };
    // Zoomed in past the finest level, a heavy drawing goes as coarse as the cap needs; a
    // level within half a pixel is drawn whatever its points.
    for (const Case c : {Case{0.005, 0, 2}, Case{0.02, 0, 0}, Case{0.1, 1, 1}, Case{0.42, 2, 2}, Case{0.5, 2, 2},
                         Case{1.7, 3, 3}, Case{10, 4, 4}, Case{1e6, 4, 4}}) {
        SCOPED_TRACE(c.mmPerPixel);
        EXPECT_EQ(PathLevels::choose(bounds, light, c.mmPerPixel), c.light);
        EXPECT_EQ(PathLevels::choose(bounds, heavy, c.mmPerPixel), c.heavy);
    }
    // A program merged far past the pixel to fit the budget: the cap at every zoom, until
    // the pixel itself allows coarser.
    const std::vector<double> coarse{40.95, 81.9, 245.75};
    const std::vector<qsizetype> coarsePoints{cap * 17 / 10, cap * 6 / 10, cap / 12};
    for (const Case c : {Case{0.045, 1, 1}, Case{0.9, 1, 1}, Case{200, 1, 1}, Case{600, 2, 2}}) {
        SCOPED_TRACE(c.mmPerPixel);
        EXPECT_EQ(PathLevels::choose(coarse, coarsePoints, c.mmPerPixel), c.light);
    }
    // One level only, or none coarse enough for the cap: the finest, or the coarsest there is.
    EXPECT_EQ(PathLevels::choose({0.01}, {cap * 4}, 0.001), 0u);
    EXPECT_EQ(PathLevels::choose({0.01, 0.05}, {cap * 4, cap * 2}, 0.001), 1u);
    EXPECT_EQ(PathLevels::choose({}, {}, 1), 0u);
}

TEST(LevelChoice, APixelCoversWhatTheCameraShowsOverItsHeight)
{
    struct Case {
        double distance, fov, scale;
        int height;
        double mmPerPixel;
    };
    // 45 degrees at 500 mm: 414 mm over 800 pixels; zoomed in 20 times, 0.026 mm; a field of
    // view under a degree is the parallel projection of the scale factor's height.
    for (const Case c : {Case{500, 45, 1, 800, 2 * 500 * std::tan(M_PI / 8) / 800},
                         Case{25, 45, 1, 800, 2 * 25 * std::tan(M_PI / 8) / 800},
                         Case{500, 90, 1, 1000, 1.0},
                         Case{0, 0.5, 300, 600, 0.5}}) {
        SCOPED_TRACE(c.distance);
        CameraState s;
        s.distance = c.distance;
        s.fov = c.fov;
        s.scale_factor = c.scale;
        s.height = c.height;
        EXPECT_NEAR(PathLevels::mmPerPixel(s), c.mmPerPixel, 1e-9);
    }
}

} // namespace
