// Renders the PNG pictures of make_tool_icons.py from their sources in this folder:
//   g++ -std=c++20 -fPIC render_tool_pictures.cpp -o /tmp/render_tool_pictures \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render_tool_pictures ..
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString res = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("..");
    const struct {
        const char *name;
        int width;
        int height;
    } pictures[] = {{"manual_tool_change", 256, 256}, {"default_endmill", 256, 256}, {"delete", 128, 128}, {"KORVL", 480, 120}};
    for (const auto &p : pictures) {
        QSvgRenderer renderer(res + QStringLiteral("/src/") + QString::fromLatin1(p.name) + QStringLiteral(".svg"));
        QImage image(p.width, p.height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        if (!image.save(res + QLatin1Char('/') + QString::fromLatin1(p.name) + QStringLiteral(".png")))
            return 1;
    }
    return 0;
}
