// The real canvas drawing a program with OpenGL. Needs an X server with OpenGL (Xvfb with
// Mesa's software GL); CTest runs it under xvfb-run, and it skips itself elsewhere.
#include "PlotRig.h"

#include "ui/job/PlotCanvas.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

namespace {

using namespace plottest;

struct Colours {
    int red = 0;
    int green = 0;
};

Colours count(const QImage &image)
{
    Colours c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() > 200 && p.green() < 60 && p.blue() < 60)
                ++c.red;
            if (p.green() > 200 && p.red() < 60 && p.blue() < 60)
                ++c.green;
        }
    }
    return c;
}

class PlotCanvasGL : public PlotRig {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        PlotRig::SetUp();
    }
    QImage shot()
    {
        EXPECT_TRUE(view->waitIdle(20000));
        QCoreApplication::processEvents();
        return view->canvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(PlotCanvasGL, DrawsTheProgramOverTheMachine)
{
    view->plotWidget->resize(640, 720);
    view->plotWidget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->plotWidget));
    // The origin arrows are red and green too: out of the way.
    view->set_origin_visibility(false);
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    view->update_wcs_offsets({100, 100, -150, 0});
    view->set_units(QStringLiteral("metric"));
    load(fixture(QStringLiteral("arcs_rotary.nc")));
    ASSERT_TRUE(view->check_out_of_bounds().fits);

    const QImage first = shot();
    ASSERT_FALSE(first.isNull());
    const QColor background(QStringLiteral("#2b2b2b"));
    for (QPoint corner : {QPoint(0, 0), QPoint(first.width() - 1, 0), QPoint(0, first.height() - 1),
                          QPoint(first.width() - 1, first.height() - 1)})
        EXPECT_EQ(first.pixelColor(corner), background) << corner.x() << "," << corner.y();
    const Colours all = count(first);
    EXPECT_GT(all.red, 200) << "toolpath";
    EXPECT_GT(all.green, 200) << "cutting box";

    // The red is the toolpath: without it none is left.
    view->set_toolpath_visibility(false);
    const Colours noPath = count(shot());
    EXPECT_EQ(noPath.red, 0);
    EXPECT_GT(noPath.green, 200);
    // Shown again it is drawn exactly as before.
    view->set_toolpath_visibility(true);
    EXPECT_EQ(shot(), first);

    // A travel smaller than the program: once the box is drawn again it is red.
    // (The report refits the view to the machine: the red of the path alone is counted there.)
    view->update_max_travel({100.0, 100.0, -200.0, 0.0});
    view->set_cutting_visibility(false);
    const Colours pathOnly = count(shot());
    view->set_cutting_visibility(true);
    ASSERT_FALSE(view->check_out_of_bounds().fits);
    const QImage small = shot();
    EXPECT_EQ(small.pixelColor(0, 0), background);
    const Colours out = count(small);
    EXPECT_EQ(out.green, 0);
    EXPECT_GT(out.red, pathOnly.red);
}

// Where a scene point lands in the view as drawn: normalised device coordinates, [-1, 1] inside.
Eigen::Vector2d onScreen(const CameraState &camera, const Eigen::Vector3d &p)
{
    const Eigen::Vector4f clip =
        camera.projectionMatrix() * camera.viewMatrix() * Eigen::Vector4f(float(p.x()), float(p.y()), float(p.z()), 1);
    return Eigen::Vector2d(clip.x() / clip.w(), clip.y() / clip.w());
}

TEST_F(PlotCanvasGL, ADrawnProgramIsFramedWholeInTallAndWideViews)
{
    // No travel report (the board reports it only when its settings are read): the program
    // alone decides the framing. Each view is sized before the load, then narrowed after it.
    const struct {
        const char *name;
        QSize size, narrowed;
    } views[] = {{"tall", {300, 700}, {150, 700}}, {"wide", {800, 300}, {150, 300}}};
    for (const auto &v : views) {
        SCOPED_TRACE(v.name);
        restart();
        view->plotWidget->resize(v.size);
        view->plotWidget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->plotWidget));
        view->update_wcs_offsets({120, 80, -30, 0});
        load(write("G0 X0 Y0\nG1 Z-3 F100\nG1 X150\nG1 Y90\nG1 X0\nG1 Y0\n"));
        const auto check = [&](const char *when) {
            SCOPED_TRACE(when);
            ASSERT_TRUE(waitFor([&] { return view->canvas->framesDrawn() > 0 && view->canvas->upToDate(); }));
            CameraState c = view->camera->state();
            c.width = view->canvas->width();
            c.height = view->canvas->height();
            const auto tp = view->toolpath();
            const double H = view->machineSize()[2];
            Eigen::Vector2d lo(1e9, 1e9), hi(-1e9, -1e9);
            for (int corner = 0; corner < 8; ++corner) {
                const Eigen::Vector3d p((corner & 1 ? tp.max : tp.min).x() + 120.0,
                                        (corner & 2 ? tp.max : tp.min).y() + 80.0,
                                        (corner & 4 ? tp.max : tp.min).z() - 30.0 + H);
                const Eigen::Vector2d s = onScreen(c, p);
                lo = lo.cwiseMin(s);
                hi = hi.cwiseMax(s);
            }
            EXPECT_GT(lo.x(), -1);
            EXPECT_GT(lo.y(), -1);
            EXPECT_LT(hi.x(), 1);
            EXPECT_LT(hi.y(), 1);
            // Centred, and not a speck in a corner.
            EXPECT_NEAR((lo + hi).x() / 2, 0, 0.2);
            EXPECT_NEAR((lo + hi).y() / 2, 0, 0.2);
            EXPECT_GT(std::max(hi.x() - lo.x(), hi.y() - lo.y()), 0.5);
            // The drawn red line keeps clear of the edges.
            const QImage image = view->canvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            int redAtEdge = 0, red = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    if (p.red() > 200 && p.green() < 60 && p.blue() < 60) {
                        ++red;
                        if (x < 3 || y < 3 || x >= image.width() - 3 || y >= image.height() - 3)
                            ++redAtEdge;
                    }
                }
            }
            EXPECT_GT(red, 100);
            EXPECT_EQ(redAtEdge, 0);
        };
        check("after the load");
        const int before = view->canvas->width();
        view->plotWidget->resize(v.narrowed);
        ASSERT_TRUE(waitFor([&] {
            return view->canvas->width() < before && view->camera->state().width == view->canvas->width();
        }));
        check("after the view narrowed");
        // The view buttons come back to the whole program after a look elsewhere.
        view->camera->place(Eigen::Vector3d(2000, 2000, 0), 100);
        view->zoom_to_extents(ZoomTarget::toolpath);
        ASSERT_TRUE(view->waitIdle(20000));
        check("after FIT TOOLPATH");
        view->plotWidget->hide();
    }
}

TEST_F(PlotCanvasGL, StaticSceneIsNotRedrawn)
{
    view->plotWidget->resize(400, 400);
    view->plotWidget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->plotWidget));
    view->update_max_travel({400.0, 400.0, -200.0, 0.0});
    load(write("G1 X10 Y10 F100\n"));
    // Wait for the frame that shows the scene as published.
    PlotSignals sig(view.get());
    ASSERT_TRUE(waitFor([&] { return view->canvas->framesDrawn() > 0 && view->canvas->upToDate(); }));
    EXPECT_GT(view->canvas->renderer().gpuBytesTotal(), 0);
    // Commands that change nothing: the worker still asks for a repaint after each.
    for (int i = 0; i < 20; ++i)
        view->update_wcs_offsets({0, 0, 0, 0});
    ASSERT_TRUE(view->waitIdle(20000));
    ASSERT_TRUE(waitFor([&] { return sig.updates >= 20; }));
    const quint64 frames = view->canvas->framesDrawn();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->canvas->framesDrawn(), frames);
}

} // namespace
