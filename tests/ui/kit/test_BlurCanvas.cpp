#include "ui/kit/Blur.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kEdge = kWidth / 2;

// A plain widget filled with one colour.
class Plain : public QWidget {
public:
    explicit Plain(QColor colour) : m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// A canvas that clears to pure blue, as the run page's 3D view fills its area.
class BlueCanvas : public QOpenGLWidget {
protected:
    void paintGL() override
    {
        auto *f = context()->functions();
        f->glClearColor(0, 0, 1, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
};

// A window whose left half is red and right half is `right`, meeting in a sharp edge.
struct EdgeWindow {
    QWidget window;
    explicit EdgeWindow(QWidget *right)
    {
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new Plain(Qt::red), 1);
        row->addWidget(right, 1);
        window.resize(kWidth, kHeight);
    }
};

bool is_pure_red(QColor c) { return c.red() > 220 && c.blue() < 35; }
bool is_pure_blue(QColor c) { return c.blue() > 220 && c.red() < 35; }
bool is_mixed(QColor c) { return c.red() > 40 && c.blue() > 40; }

// The picture is blurred across the edge and still plain away from it.
void expect_blurred_edge(const QImage &image)
{
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    const int y = kHeight / 2;
    for (int dx : {-3, -1, 0, 2}) {
        const QColor c = image.pixelColor(kEdge + dx, y);
        EXPECT_TRUE(is_mixed(c)) << "x=" << kEdge + dx << " " << qPrintable(c.name());
    }
    EXPECT_TRUE(is_pure_red(image.pixelColor(kEdge - 60, y)));
    EXPECT_TRUE(is_pure_blue(image.pixelColor(kEdge + 60, y)));
}

void expect_sharp_edge(const QImage &image)
{
    const int y = kHeight / 2;
    EXPECT_TRUE(is_pure_red(image.pixelColor(kEdge - 1, y)));
    EXPECT_TRUE(is_pure_blue(image.pixelColor(kEdge, y)));
}

// Switches the blur on over `window`, checks the overlay and the window as seen, then off.
void check_blur_round_trip(QWidget &window)
{
    expect_sharp_edge(window.grab().toImage());
    Blur::reset();
    init_blur(&window);
    ASSERT_NE(Blur::overlay(), nullptr);
    EXPECT_FALSE(Blur::overlay()->isVisible());

    _enableBlur();
    ASSERT_TRUE(Blur::is_enabled());
    EXPECT_TRUE(Blur::overlay()->isVisible());
    EXPECT_EQ(Blur::overlay()->geometry(), window.rect());
    {
        SCOPED_TRACE("overlay");
        expect_blurred_edge(Blur::overlay()->grab().toImage());
    }
    {
        SCOPED_TRACE("window under the blur");
        expect_blurred_edge(window.grab().toImage());
    }

    _disableBlur();
    EXPECT_FALSE(Blur::is_enabled());
    EXPECT_FALSE(Blur::overlay()->isVisible());
    {
        SCOPED_TRACE("window after the blur");
        expect_sharp_edge(window.grab().toImage());
    }
    Blur::reset();
}

} // namespace

TEST(BlurOverlay, BlursTheWindowAcrossASharpEdgeAndGoesAway)
{
    EdgeWindow edge(new Plain(Qt::blue));
    edge.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edge.window));
    check_blur_round_trip(edge.window);
}

// Qt's graphics effects skip OpenGL widgets; the blur's overlay is a grab of the window,
// so the canvas is blurred with the rest instead of vanishing or staying sharp. Platforms
// without OpenGL (offscreen here) skip; under X:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ./ui_kit_test_BlurCanvas
TEST(BlurCanvas, OverlayBlursTheOpenGlCanvas)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "the offscreen platform renders no OpenGL";
    auto *canvas = new BlueCanvas;
    EdgeWindow edge(canvas);
    edge.window.show();
    if (!QTest::qWaitForWindowExposed(&edge.window) || !canvas->isValid())
        GTEST_SKIP() << "no OpenGL on this platform";
    check_blur_round_trip(edge.window);
}
