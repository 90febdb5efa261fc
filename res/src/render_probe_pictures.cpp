// Renders res/src/probe*.svg into res/*.png at 192 x 192 px:
//   g++ -std=c++20 -fPIC render_probe_pictures.cpp -o /tmp/render_probe_pictures \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render_probe_pictures ..
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("..");
    for (const char *name : {"probeZ", "probeXYZ", "ProbeRotaryZ", "ProbeRotaryXYZ"}) {
        QSvgRenderer renderer(dir + "/src/" + name + ".svg");
        QImage img(192, 192, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        if (!img.save(dir + "/" + name + ".png"))
            return 1;
    }
    return 0;
}
