// Draws the settings pages' pictures into the folder given: the game-controller picture
// (gamepad_background.png and one overlay per button, each the background's size and
// transparent outside its button), plus.png and minus.png (brightness buttons).
//   g++ -std=c++20 -fPIC render_settings_pictures.cpp -o /tmp/render_settings_pictures \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/render_settings_pictures ..
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// Paints a controller at rest on one canvas, then a picture for each control in its lit state, and
// two signs for plus and minus. Every controller picture starts from the same empty canvas and
// takes its button position from the same constants, so an overlay laid at the background's origin
// lands exactly on its button. The button painters are shared too: the background passes them dim
// colours, the overlays bright ones. Moving a button therefore means changing its constant and
// writing all the pictures again.
constexpr int W = 640;
constexpr int H = 400;
const QColor kBody("#343a40");
const QColor kEdge("#adb5bd");
const QColor kDim("#495057");
const QColor kText("#f1f3f5");

struct Face {
    const char *file;
    const char *letter;
    QPointF centre;
    QColor lit;
};
// The four centres form a diamond around (486, 164), each 42 px from it, so neighbours are about
// 59 px apart. A glow of radius 34 beside a button of radius 24 needs 58, which just fits.
const Face kFaces[] = {
    {"gamepad_a.png", "A", {486, 206}, QColor("#2f9e44")},
    {"gamepad_b.png", "B", {528, 164}, QColor("#e03131")},
    {"gamepad_x.png", "X", {444, 164}, QColor("#1c7ed6")},
    {"gamepad_y.png", "Y", {486, 122}, QColor("#f59f00")},
};
// L1 and R1 mirror each other about the middle of the canvas, x = 320: L1 ends at 238 and R1
// begins at 402, both 82 px away.
const QRectF kL1(88, 22, 150, 40);
const QRectF kR1(402, 22, 150, 40);
constexpr double kFaceRadius = 24;

QImage canvas()
{
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the fill is what makes the area outside the
    // drawing transparent.
    image.fill(Qt::transparent);
    return image;
}

// Draws one round button with its letter centred in the square around the circle. The pen is set
// twice because it colours first the outline and then the text. The painter keeps the last pen,
// brush and font, so callers set their own before drawing on.
void face(QPainter &p, const Face &f, const QColor &fill, const QColor &letter)
{
    p.setPen(QPen(kEdge, 3));
    p.setBrush(fill);
    p.drawEllipse(f.centre, kFaceRadius, kFaceRadius);
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(letter);
    p.drawText(QRectF(f.centre.x() - kFaceRadius, f.centre.y() - kFaceRadius, 2 * kFaceRadius, 2 * kFaceRadius),
               Qt::AlignCenter, QString::fromLatin1(f.letter));
}

void shoulder(QPainter &p, const QRectF &r, const QString &name, const QColor &fill, const QColor &letter)
{
    p.setPen(QPen(kEdge, 3));
    p.setBrush(fill);
    p.drawRoundedRect(r, 14, 14);
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(letter);
    p.drawText(r, Qt::AlignCenter, name);
}

QImage background()
{
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    shoulder(p, kL1, QStringLiteral("L1"), kDim, kEdge);
    shoulder(p, kR1, QStringLiteral("R1"), kDim, kEdge);
    // The outline is symmetrical: a point at x on the right has its partner at 640 - x on the
    // left, as 615 and 25 at the grips. The last curve ends at the starting point (150, 70), which
    // closes the shape. Change both sides together.
    QPainterPath body;
    body.moveTo(150, 70);
    body.lineTo(490, 70);
    body.cubicTo(590, 70, 630, 250, 615, 330);
    body.cubicTo(605, 385, 540, 395, 505, 350);
    body.lineTo(455, 290);
    body.lineTo(185, 290);
    body.lineTo(135, 350);
    body.cubicTo(100, 395, 35, 385, 25, 330);
    body.cubicTo(10, 250, 50, 70, 150, 70);
    p.setPen(QPen(kEdge, 4));
    p.setBrush(kBody);
    p.drawPath(body);
    // Sticks.
    for (QPointF c : {QPointF(154, 164), QPointF(390, 246)}) {
        p.setPen(QPen(kEdge, 3));
        p.setBrush(kDim);
        p.drawEllipse(c, 38, 38);
        p.setBrush(QColor("#212529"));
        p.drawEllipse(c, 24, 24);
    }
    // Direction pad.
    p.setPen(QPen(kEdge, 3));
    p.setBrush(kDim);
    QPainterPath cross;
    cross.addRect(232, 230, 64, 22);
    cross.addRect(253, 209, 22, 64);
    // The two bars share a 22 x 22 square around (264, 241). Under the path's default odd-even
    // rule that square would stay unfilled, and the outlines would cross it; merging the bars
    // gives one solid cross.
    p.drawPath(cross.simplified());
    for (const Face &f : kFaces)
        face(p, f, kDim, kEdge);
    return image;
}

QImage lit_face(const Face &f)
{
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The halo is the button's own colour at alpha 90 of 255, about a third opaque. It goes down
    // first, so that the opaque button covers its middle and only a ring of about 10 px shows.
    QColor glow = f.lit;
    glow.setAlpha(90);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(f.centre, kFaceRadius + 10, kFaceRadius + 10);
    face(p, f, f.lit, kText);
    return image;
}

QImage lit_shoulder(const QRectF &r, const QString &name)
{
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor glow("#339af0");
    glow.setAlpha(90);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // Grows the rectangle by 8 px on each side: L1, 150 x 40 at (88, 22), gets a halo of 166 x 56
    // at (80, 14).
    p.drawRoundedRect(r.adjusted(-8, -8, 8, 8), 20, 20);
    shoulder(p, r, name, QColor("#1c7ed6"), kText);
    return image;
}

QImage sign(bool plus)
{
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The round caps add half the pen width at each end, so a line from 20 to 76 covers 14 to 82
    // and leaves 14 px free on both sides of the 96 px picture.
    p.setPen(QPen(kText, 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 48), QPointF(76, 48));
    if (plus)
        p.drawLine(QPointF(48, 20), QPointF(48, 76));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing text needs the application object. It also takes Qt's own options, such as
    // -platform, out of argc, so the count is checked after it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_settings_pictures <res folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = background().save(dir + QStringLiteral("gamepad_background.png"));
    // The save stands left of && so that it runs even after an earlier failure; one unwritable
    // picture does not keep the others from being written, but the exit code is still 1.
    for (const Face &f : kFaces)
        ok = lit_face(f).save(dir + QString::fromLatin1(f.file)) && ok;
    ok = lit_shoulder(kL1, QStringLiteral("L1")).save(dir + QStringLiteral("gamepad_l1.png")) && ok;
    ok = lit_shoulder(kR1, QStringLiteral("R1")).save(dir + QStringLiteral("gamepad_r1.png")) && ok;
    ok = sign(true).save(dir + QStringLiteral("plus.png")) && ok;
    ok = sign(false).save(dir + QStringLiteral("minus.png")) && ok;
    return ok ? 0 : 1;
}
