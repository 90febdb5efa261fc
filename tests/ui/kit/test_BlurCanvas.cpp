#include "ui/kit/Blur.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kEdge = kWidth / 2;

// A plain widget filled with one colour; it counts its paints and resizes.
class Plain : public QWidget {
public:
    explicit Plain(QColor colour) : m_colour(colour) {}
    void setColour(QColor colour)
    {
        m_colour = colour;
        update();
    }
    int paints = 0;
    int resizes = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), m_colour);
    }
    void resizeEvent(QResizeEvent *) override { ++resizes; }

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

QColor right_side(const QImage &image) { return image.pixelColor(kEdge + 60, kHeight / 2); }

bool is_pure_yellow(QColor c) { return c.red() > 220 && c.green() > 220 && c.blue() < 35; }

// A window as the operator sees it: its right half a page of a stack whose other page was
// never shown, drawn on the screen.
struct PagedWindow {
    Plain *page = new Plain(Qt::blue);
    Plain *neverShown = new Plain(Qt::green);
    QStackedWidget *stack = new QStackedWidget;
    EdgeWindow edge{stack};
    PagedWindow()
    {
        stack->addWidget(page);
        stack->addWidget(neverShown);
        edge.window.show();
    }
    bool drawn()
    {
        if (!QTest::qWaitForWindowExposed(&edge.window))
            return false;
        edge.window.repaint();
        return page->paints > 0;
    }
};

} // namespace

// The blur's picture is the one the screen shows: a change not drawn yet is not in it, and
// no widget is drawn nor laid out for it (a page never shown keeps its first resize for
// when it is shown).
TEST(BlurOverlay, PictureIsWhatTheScreenShowsWithNothingDrawnForIt)
{
    PagedWindow w;
    ASSERT_TRUE(w.drawn());
    Blur::reset();
    init_blur(&w.edge.window);
    const int paints = w.page->paints;
    EXPECT_EQ(w.neverShown->resizes, 0);

    w.page->setColour(Qt::yellow); // the next frame's
    _enableBlur();
    EXPECT_EQ(w.page->paints, paints);
    EXPECT_EQ(w.neverShown->resizes, 0);
    const QImage picture = Blur::overlay()->grab().toImage();
    expect_blurred_edge(picture);
    EXPECT_TRUE(is_pure_blue(right_side(picture))) << qPrintable(right_side(picture).name());
    _disableBlur();
    Blur::reset();
}

// Until the window is drawn again, the screen still shows the last blur: a blur switched
// on again meanwhile blurs what lay under the first, not the first blur once more; once it
// is drawn, the blur is of what it shows then.
TEST(BlurOverlay, OnAgainBeforeTheWindowIsDrawnBlursWhatLayUnderTheFirst)
{
    PagedWindow w;
    ASSERT_TRUE(w.drawn());
    Blur::reset();
    init_blur(&w.edge.window);

    _enableBlur();
    w.edge.window.repaint(); // the blur on the screen
    const QImage first = Blur::overlay()->grab().toImage();
    _disableBlur();
    _enableBlur();
    EXPECT_EQ(Blur::overlay()->grab().toImage(), first);

    _disableBlur();
    w.page->setColour(Qt::yellow);
    w.edge.window.repaint();
    _enableBlur();
    const QImage after = Blur::overlay()->grab().toImage();
    EXPECT_TRUE(is_pure_red(after.pixelColor(kEdge - 60, kHeight / 2)));
    EXPECT_TRUE(is_pure_yellow(right_side(after))) << qPrintable(right_side(after).name());
    _disableBlur();
    Blur::reset();
}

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
