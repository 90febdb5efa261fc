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
    view->update_max_travel({100.0, 100.0, -200.0, 0.0});
    view->set_cutting_visibility(false);
    view->set_cutting_visibility(true);
    ASSERT_FALSE(view->check_out_of_bounds().fits);
    const QImage small = shot();
    EXPECT_EQ(small.pixelColor(0, 0), background);
    const Colours out = count(small);
    EXPECT_EQ(out.green, 0);
    EXPECT_GT(out.red, all.red);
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
