// Renders one SVG picture to a square PNG:  render_svg <in.svg> <out.png> <side>
//   g++ -std=c++20 -fPIC render_svg.cpp -o /tmp/render_svg $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    QGuiApplication app(argc, argv);
    const int side = QString::fromLocal8Bit(argv[3]).toInt();
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    renderer.render(&painter);
    painter.end();
    return img.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
