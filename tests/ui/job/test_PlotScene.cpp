// The view's worker: the scene it builds for each command, in a real "PlotThread".
#include "PlotRig.h"

#include "ui/job/PathMerger.h"
#include "ui/job/PlotShapes.h"

#include <cmath>

namespace {

using namespace plottest;
using Eigen::Vector3d;
using Eigen::Vector3f;

class PlotScene : public PlotRig {};

Vector3f translation(const PlotNode &n) { return n.transform.translation(); }

TEST_F(PlotScene, NothingIsDrawnUntilReportsArrive)
{
    settle();
    EXPECT_TRUE(view->snapshot()->nodes.empty());
    EXPECT_EQ(view->camera_mode(), PlotCamera::Mode::rotate);
    EXPECT_EQ(view->camera_view(), CameraView::iso);
    EXPECT_EQ(view->zoom_target(), ZoomTarget::machine);
    const CameraState c = view->camera->state();
    EXPECT_EQ(c.center, Vector3d(400, 400, 0));
    EXPECT_EQ(c.distance, 1600);
    EXPECT_EQ(c.fov, 45);
    EXPECT_EQ(c.translate_speed, 100);
}

TEST_F(PlotScene, PlotDrawsTheBlocksAsOneRedLineAndTheCuttingBox)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_wcs_offsets({100, 100, -150, 0});
    PlotSignals sig(view.get());
    const QList<double> v = load(fixture(QStringLiteral("arcs_rotary.nc")));
    ASSERT_EQ(v.size(), 8);
    EXPECT_EQ(sig.completes, 1);

    // The drawn points are stored blocks, merged where a drawing cannot tell them apart.
    const auto blocks = storedPoints();
    const ToolpathPoints tp = view->toolpath();
    ASSERT_GT(blocks.size(), 100u); // the arcs come as their chords
    ASSERT_LE(tp.count(), qsizetype(blocks.size()));
    const double stray = strayFromDrawn(blocks, *tp.xyza);
    EXPECT_GE(stray, 0);
    EXPECT_LE(stray, PathMerger::kTolerance + 1e-4);
    EXPECT_EQ(blocks.front(), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(tp.isRotary);

    const auto line = node(PlotRole::Toolpath);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->colour, Colour(1, 0, 0, 1));
    EXPECT_EQ(line->width, 1);
    EXPECT_TRUE(line->wrap);
    EXPECT_EQ(line->geometry->data, tp.xyza); // drawn from the stored points, no copy
    EXPECT_EQ(translation(*line), Vector3f(100, 100, -150 + 200));
    // Only neighbours of equal A are joined.
    const std::vector<float> &drawn = *tp.xyza;
    auto aOf = [&](size_t i) { return drawn[i * 4 + 3]; };
    ASSERT_EQ(line->geometry->mode, PlotGeometry::LineMode::Runs);
    qsizetype joined = 0;
    for (const auto &[first, count] : line->geometry->runs) {
        ASSERT_GE(count, 2u);
        for (quint32 i = first + 1; i < first + count; ++i)
            ASSERT_EQ(aOf(i), aOf(i - 1));
        joined += count - 1;
    }
    qsizetype equalNeighbours = 0;
    for (size_t i = 1; i < size_t(tp.count()); ++i)
        equalNeighbours += aOf(i) == aOf(i - 1);
    EXPECT_EQ(joined, equalNeighbours);

    const auto box = node(PlotRole::CuttingBox);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->colour, Colour(0, 1, 0, 1));
    EXPECT_EQ(box->width, 2);
    EXPECT_EQ(box->geometry->pointCount(), 24); // 12 edges
    // Placed at the offset plus the minimum corner, Z raised by H.
    EXPECT_EQ(translation(*box), Vector3f(float(100 + v[0]), float(100 + v[2]), float(-150 + v[4] + 200)));
    EXPECT_EQ(v[4], -2);
}

TEST_F(PlotScene, PlainProgramIsOneStripAndHidingKeepsThePoints)
{
    load(write("G1 X10 Y0 F100\nG1 X10 Y10 Z-1\nG1 X0 Y10\n"));
    const auto line = node(PlotRole::Toolpath);
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->wrap);
    EXPECT_EQ(line->geometry->mode, PlotGeometry::LineMode::Strip);
    EXPECT_EQ(line->geometry->pointCount(), view->toolpath().count());
    EXPECT_GE(view->toolpath().count(), 4);

    view->set_toolpath_visibility(false);
    settle();
    EXPECT_FALSE(node(PlotRole::Toolpath));
    EXPECT_EQ(view->toolpath().count(), line->geometry->pointCount());
    view->set_toolpath_visibility(true);
    settle();
    const auto again = node(PlotRole::Toolpath);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->geometry->data, line->geometry->data);
    EXPECT_EQ(again->transform.matrix(), line->transform.matrix());
}

TEST_F(PlotScene, WrappedProgramShownAgainIsWrappedAlike)
{
    load(fixture(QStringLiteral("arcs_rotary.nc")));
    const auto first = node(PlotRole::Toolpath);
    ASSERT_TRUE(first);
    view->set_toolpath_visibility(false);
    view->set_toolpath_visibility(true);
    settle();
    const auto again = node(PlotRole::Toolpath);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->wrap);
    EXPECT_EQ(again->geometry->runs, first->geometry->runs);
}

TEST_F(PlotScene, ProgramWhoseAChangesOnEveryMoveHasNoJoinedSegment)
{
    load(write("G1 X10 A10 F100\nG1 X20 A20\nG1 X30 A30\n"));
    const auto line = node(PlotRole::Toolpath);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->wrap);
    EXPECT_TRUE(line->geometry->runs.empty());
}

TEST_F(PlotScene, OnlyTheStartPointDrawsNoLine)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    PlotSignals sig(view.get());
    load(write("(nothing but a comment)\n"));
    EXPECT_EQ(sig.completes, 1);
    EXPECT_FALSE(node(PlotRole::Toolpath));
    EXPECT_TRUE(node(PlotRole::CuttingBox)); // a cutting volume of zero size
}

TEST_F(PlotScene, CuttingBoxSwitchAndColour)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_wcs_offsets({30, 10, -100, 0});
    load(fixture(QStringLiteral("arcs_rotary.nc")));
    ASSERT_TRUE(node(PlotRole::CuttingBox));
    EXPECT_EQ(node(PlotRole::CuttingBox)->colour, Colour(0, 1, 0, 1));

    // A smaller travel does not recolour the box until it is drawn again.
    view->update_max_travel({100.0, 100.0, -200.0, 0.0});
    settle();
    EXPECT_EQ(node(PlotRole::CuttingBox)->colour, Colour(0, 1, 0, 1));
    view->set_cutting_visibility(false);
    settle();
    EXPECT_FALSE(node(PlotRole::CuttingBox));
    // Kept away also when a new program is plotted.
    load(fixture(QStringLiteral("arcs_rotary.nc")));
    EXPECT_FALSE(node(PlotRole::CuttingBox));
    view->set_cutting_visibility(true);
    settle();
    ASSERT_TRUE(node(PlotRole::CuttingBox));
    EXPECT_EQ(node(PlotRole::CuttingBox)->colour, Colour(1, 0, 0, 1));
}

TEST_F(PlotScene, WorkOffsetMovesToolpathOriginAndBox)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    settle();
    view->update_wcs_offsets({0, 0, 0, 0});
    settle();
    EXPECT_TRUE(nodes(PlotRole::OriginArrow).empty()); // a first report of zeros draws no arrows
    load(write("G1 X10 Y20 Z-1 F100\n"));
    const Vector3f before = translation(*node(PlotRole::Toolpath));
    EXPECT_EQ(before, Vector3f(0, 0, 200));

    view->set_toolpath_visibility(false); // moved also while hidden
    view->update_wcs_offsets({30, 40, -50, 7});
    settle();
    const auto arrows = nodes(PlotRole::OriginArrow);
    ASSERT_EQ(arrows.size(), 6u); // three shafts, three heads
    std::vector<Colour> colours;
    for (const PlotNode &a : arrows) {
        EXPECT_EQ(translation(a), Vector3f(30, 40, -50 + 200));
        ASSERT_EQ(a.geometry->kind, PlotGeometry::Kind::Lines);
        const auto &p = *a.geometry->data;
        EXPECT_NEAR(Vector3f(p[3], p[4], p[5]).norm(), 50, 1e-4);
        if (a.headPixels == 0) {
            EXPECT_EQ(a.width, 5);
            colours.push_back(a.colour);
        } else {
            // The head: 5 pixels on the screen at any zoom, as the shaft is 5 wide, its tip at
            // the shaft's end.
            EXPECT_EQ(a.headPixels, 5);
            EXPECT_EQ(a.colour, colours.back());
        }
    }
    EXPECT_EQ(colours, (std::vector<Colour>{{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}})); // X red, Y blue, Z green
    EXPECT_EQ(translation(*node(PlotRole::CuttingBox)), Vector3f(30, 40, -50 - 1 + 200));
    view->set_toolpath_visibility(true);
    settle();
    EXPECT_EQ(translation(*node(PlotRole::Toolpath)), Vector3f(30, 40, 150));
    EXPECT_EQ(view->wcsOffsetsInForce(), (AxisVector{30, 40, -50, 7}));

    view->set_origin_visibility(false);
    settle();
    EXPECT_TRUE(nodes(PlotRole::OriginArrow).empty());
}

// An arrow head on the screen is its size long and points along the shaft, however long the
// shaft shows; a shaft seen end-on shows no head.
TEST(PlotShapes, HeadOnScreenKeepsItsPixelSize)
{
    for (const float shown : {8.0f, 80.0f, 800.0f}) {
        SCOPED_TRACE(shown);
        const Eigen::Vector2f tip(100, 100), back = tip - Eigen::Vector2f(0.6f, 0.8f) * shown;
        const auto head = plotshapes::headOnScreen(tip, back, 5);
        ASSERT_TRUE(head);
        const auto &[point, left, right] = *head;
        EXPECT_EQ(point, tip);
        const Eigen::Vector2f base = (left + right) / 2;
        EXPECT_NEAR((tip - base).norm(), 5, 1e-4);
        EXPECT_NEAR((tip - base).normalized().dot(Eigen::Vector2f(0.6f, 0.8f)), 1, 1e-5);
        // Each side at 30 degrees to the shaft.
        EXPECT_NEAR((left - right).norm(), 2 * 5 * std::tan(float(M_PI) / 6), 1e-4);
    }
    EXPECT_FALSE(plotshapes::headOnScreen({50, 50}, {50, 50}, 5));
}

TEST_F(PlotScene, TravelBoxMachineAndGrid)
{
    view->update_max_travel({600.0, 500.0, -150.0, 0.0});
    settle();
    const auto travel = node(PlotRole::TravelBox);
    ASSERT_TRUE(travel);
    EXPECT_EQ(travel->colour, Colour(0, 0, 1, 1));
    EXPECT_EQ(travel->width, 2);
    EXPECT_EQ(translation(*travel), Vector3f(0, 0, 0));
    const auto &p = *travel->geometry->data;
    Vector3f hi(0, 0, 0);
    for (size_t i = 0; i < p.size(); i += 3)
        hi = hi.cwiseMax(Vector3f(p[i], p[i + 1], p[i + 2]));
    EXPECT_EQ(hi, Vector3f(600, 500, 150));
    EXPECT_FALSE(nodes(PlotRole::Machine).empty());
    EXPECT_FALSE(node(PlotRole::GridMajor)); // the grid waits for a units report

    view->set_units(QStringLiteral("metric"));
    settle();
    // Major lines every 50 (13 across X, 11 across Y), minor ticks every 10 on them.
    ASSERT_TRUE(node(PlotRole::GridMajor));
    EXPECT_EQ(node(PlotRole::GridMajor)->geometry->pointCount(), (13 + 11) * 2);
    EXPECT_EQ(node(PlotRole::GridMajor)->colour, Colour(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(node(PlotRole::GridMinor)->geometry->pointCount(), (13 * 40 + 11 * 48) * 2);
    EXPECT_EQ(node(PlotRole::GridMinor)->colour, Colour(0.35f, 0.35f, 0.35f, 1));

    view->set_units(QStringLiteral("imperial"));
    settle();
    // 25.4 steps: 24 lines across 600 (0 to 584.2), 20 across 500.
    EXPECT_EQ(node(PlotRole::GridMajor)->geometry->pointCount(), (24 + 20) * 2);

    // A later travel report leaves the grid at its size until the next units report.
    view->update_max_travel({300.0, 300.0, -100.0, 0.0});
    settle();
    EXPECT_EQ(node(PlotRole::GridMajor)->geometry->pointCount(), (24 + 20) * 2);

    view->set_travel_visibility(false);
    settle();
    EXPECT_FALSE(node(PlotRole::TravelBox));
}

TEST_F(PlotScene, ToolConeFollowsThePositionAtMostTwiceASecond)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_tool_offset(0);
    view->update_mcs({10, 20, -30, 0});
    settle();
    auto cone = node(PlotRole::ToolCone);
    ASSERT_TRUE(cone);
    // The cone is made base down, tip at (0, 0, 10); it is turned tip down onto the target:
    // machine Z + H - tool offset, with the base 10 above.
    auto tipOf = [](const PlotNode &n) { return Vector3f(n.transform * Vector3f(0, 0, 10)); };
    const Vector3f tip = tipOf(*cone);
    EXPECT_TRUE(tip.isApprox(Vector3f(10, 20, 170)));
    EXPECT_TRUE((cone->transform * Vector3f(0, 0, 0)).isApprox(Vector3f(10, 20, 180)));

    clock.advance(200);
    view->update_mcs({50, 60, -10, 0});
    settle();
    EXPECT_TRUE(tipOf(*node(PlotRole::ToolCone)).isApprox(tip)); // held back

    clock.advance(300);
    view->update_mcs({50, 60, -10, 0});
    settle();
    EXPECT_TRUE(tipOf(*node(PlotRole::ToolCone)).isApprox(Vector3f(50, 60, 190)));

    // A tool length offset lowers the target by itself.
    clock.advance(500);
    view->update_tool_offset(15);
    settle();
    EXPECT_TRUE(tipOf(*node(PlotRole::ToolCone)).isApprox(Vector3f(50, 60, 175)));

    // TOOL POSITION off within the limit takes effect at the next update outside it.
    clock.advance(100);
    view->set_tool_visibility(false);
    settle();
    EXPECT_TRUE(node(PlotRole::ToolCone));
    clock.advance(500);
    view->update_mcs({1, 2, 3, 0});
    settle();
    EXPECT_FALSE(node(PlotRole::ToolCone));
    view->set_tool_visibility(true);
    settle();
    EXPECT_TRUE(tipOf(*node(PlotRole::ToolCone)).isApprox(Vector3f(1, 2, 188)));
}

TEST_F(PlotScene, CameraViewsAndFits)
{
    // Before any travel report the views place the camera for a 400 x 400 x 200 machine.
    const double t = std::tan(45 * M_PI / 360);
    const Vector3d c(200, 200, 100);
    const struct {
        CameraView view;
        double elevation, azimuth;
    } views[] = {{CameraView::top, 90, 0}, {CameraView::iso, 30, 30}, {CameraView::front, 0, 0}};
    for (const auto &v : views) {
        view->set_camera_view(v.view);
        settle();
        const CameraState s = view->camera->state();
        EXPECT_TRUE(s.center.isApprox(c));
        EXPECT_NEAR(s.distance, c.norm() / t * 1.2, 1e-6);
        EXPECT_EQ(s.elevation, v.elevation);
        EXPECT_EQ(s.azimuth, v.azimuth);
        EXPECT_EQ(s.roll, 0);
    }
    // A taller than wide view takes the narrower angle.
    view->camera->resize(300, 600);
    view->set_camera_view(CameraView::iso);
    settle();
    EXPECT_NEAR(view->camera->state().distance, c.norm() / (t * 0.5) * 1.2, 1e-6);
    view->camera->resize(800, 600);

    // FIT TOOLPATH with no program changes nothing.
    const CameraState before = view->camera->state();
    view->zoom_to_extents(ZoomTarget::toolpath);
    settle();
    EXPECT_EQ(view->camera->state().center, before.center);
    EXPECT_EQ(view->camera->state().distance, before.distance);

    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_wcs_offsets({100, 100, -150, 0});
    load(write("G1 X100 Y50 Z-2 F100\n"));
    view->zoom_to_extents(ZoomTarget::toolpath);
    settle();
    const Vector3d mid = Vector3d(50, 25, -1) + Vector3d(100, 100, -150 + 200);
    const double r = std::sqrt(std::pow((100 + 50) / 2.0, 2) + std::pow((50 + 50) / 2.0, 2) + std::pow((2 + 50) / 2.0, 2));
    EXPECT_TRUE(view->camera->state().center.isApprox(mid));
    EXPECT_NEAR(view->camera->state().distance, r / t * 1.2, 1e-6);

    // A new travel report refits to the toolpath; so does MACHINE off and on.
    view->camera->place(Vector3d(0, 0, 0), 5000);
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    settle();
    EXPECT_TRUE(view->camera->state().center.isApprox(mid));
    view->set_machine_visibility(false);
    view->camera->place(Vector3d(0, 0, 0), 5000);
    settle();
    EXPECT_TRUE(nodes(PlotRole::Machine).empty());
    EXPECT_EQ(view->camera->state().distance, 5000); // switching it off leaves the camera
    view->set_machine_visibility(true);
    settle();
    EXPECT_FALSE(nodes(PlotRole::Machine).empty());
    EXPECT_TRUE(view->camera->state().center.isApprox(mid));

    // Travel and machine fits.
    view->zoom_to_extents(ZoomTarget::travel);
    settle();
    EXPECT_TRUE(view->camera->state().center.isApprox(Vector3d(200, 200, 100)));
    EXPECT_NEAR(view->camera->state().distance, Vector3d(250, 250, 150).norm() / t * 1.2, 1e-6);
    view->zoom_to_extents(ZoomTarget::machine);
    settle();
    EXPECT_TRUE(view->camera->state().center.isApprox(Vector3d(250, 250, 150)));
}

TEST_F(PlotScene, FieldOfViewZeroOrDistanceZeroGivesNoNaN)
{
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    load(write("G1 X10 Y10 F100\n"));
    for (double fov : {0.0, 180.0}) {
        view->camera->setFov(fov);
        for (auto target : {ZoomTarget::machine, ZoomTarget::travel, ZoomTarget::toolpath}) {
            view->zoom_to_extents(target);
            view->set_camera_view(CameraView::top);
            settle();
            const CameraState s = view->camera->state();
            EXPECT_TRUE(s.center.allFinite());
            EXPECT_TRUE(std::isfinite(s.distance) && s.distance > 0);
            EXPECT_TRUE(s.viewMatrix().allFinite() && s.projectionMatrix().allFinite());
        }
    }
    view->camera->place(Vector3d(1, 2, 3), 0);
    EXPECT_GT(view->camera->state().distance, 0);
    // The worker still serves commands.
    view->set_units(QStringLiteral("metric"));
    settle();
    EXPECT_TRUE(node(PlotRole::GridMajor));
}

TEST_F(PlotScene, MissingAnalysisDrawsNothingAndTheWorkerGoesOn)
{
    PlotSignals sig(view.get());
    view->setAnalysisTag(QStringLiteral("never-analysed"));
    view->plotGcode();
    ASSERT_TRUE(waitFor([&] { return sig.completes == 1; }));
    EXPECT_EQ(view->toolpath().count(), 0);
    EXPECT_FALSE(node(PlotRole::Toolpath));
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    settle();
    EXPECT_TRUE(node(PlotRole::TravelBox));
}

// A program of full circles that the analysis cuts into about 2,000,000 chords.
QByteArray circles(int count)
{
    QByteArray text = "G21 G90 G17\nG0 X0 Y0\nG1 Z-1 F1000\n";
    for (int i = 0; i < count; ++i)
        text += "G2 X0 Y0 I400 J0\n";
    return text;
}

TEST_F(PlotScene, StopDuringALongPlotEndsPromptly)
{
    const QList<double> volume = analyse(write(circles(4600)));
    GcodeBlockIterator probe(QStringLiteral("gcode"));
    ASSERT_GE(probe.count(), 2'000'000);
    const qint64 total = probe.count();

    PlotSignals sig(view.get());
    view->setCuttingArea(volume);
    view->clearToolpath();
    view->plotGcode();
    // The plot is under way once it reports progress.
    ASSERT_TRUE(waitFor([&] { return !sig.blocks.isEmpty(); }, 120000));
    view->stop();
    thread.quit();
    // Stopped, not run to its end: the toolpath below stays short of the whole program.
    EXPECT_TRUE(thread.wait(60000));
    EXPECT_TRUE(waitFor([&] { return sig.completes == 1; }, 60000));
    EXPECT_FALSE(thread.isRunning());
    // Cut short: no toolpath line, the box drawn.
    EXPECT_LT(view->toolpath().count(), total);
    EXPECT_GT(view->toolpath().count(), 0);
    EXPECT_FALSE(node(PlotRole::Toolpath));
    EXPECT_TRUE(node(PlotRole::CuttingBox));
}

} // namespace
