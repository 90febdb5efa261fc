#include "ui/kit/Blur.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A canvas that clears to pure red, as the run page's 3D view fills its area.
class RedCanvas : public QOpenGLWidget {
protected:
    void paintGL() override
    {
        auto *f = context()->functions();
        f->glClearColor(1, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

// Qt's graphics effects skip OpenGL widgets; the blur's overlay is a grab of the window,
// so the canvas shows (blurred) under the overlay instead of vanishing or staying sharp.
// The offscreen platform has no OpenGL; run under X for this one:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_kit_test_BlurCanvas
TEST(BlurCanvas, OverlayCarriesTheOpenGlCanvas)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with OpenGL";
    QMainWindow window;
    auto *canvas = new RedCanvas;
    window.setCentralWidget(canvas);
    window.resize(400, 300);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !canvas->isValid())
        GTEST_SKIP() << "no OpenGL on this platform";
    Blur::reset();
    init_blur(&window);
    _enableBlur();
    ASSERT_TRUE(Blur::is_enabled());
    const QImage overlay = Blur::overlay()->grab().toImage();
    const QColor centre = overlay.pixelColor(overlay.width() / 2, overlay.height() / 2);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);
    _disableBlur();
    EXPECT_FALSE(Blur::overlay()->isVisible());
    Blur::reset();
}
