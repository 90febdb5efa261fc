// Renders the procedure pages' pictures (tool, wrench, error, arrow) from res/src/*.svg
// into res/*.png:
//   g++ -std=c++20 -fPIC render_procedure_pictures.cpp -o /tmp/render_procedure_pictures \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render_procedure_pictures ..
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("..");
    struct Picture {
        const char *name;
        int width, height;
    };
    const Picture pictures[] = {
        {"wrench", 256, 256}, {"error", 512, 512}, {"arrow_right", 80, 80}};
    for (const Picture &pic : pictures) {
        QSvgRenderer renderer(dir + "/src/" + pic.name + ".svg");
        QImage img(pic.width, pic.height, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        if (!img.save(dir + "/" + pic.name + ".png"))
            return 1;
    }
    return 0;
}
