// Renders the SVG sources in run/ to the PNG pictures of the run and file pages in res/
// (96 x 96 px). "usb_drive" is written without an extension: the file page names it so.
//   g++ -std=c++20 -fPIC render_run_icons.cpp -o /tmp/render_run_icons $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   /tmp/render_run_icons <res folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_run_icons <res folder>\n");
        return 2;
    }
    const QDir res(QString::fromLocal8Bit(argv[1]));
    const QDir sources(res.filePath(QStringLiteral("src/run")));
    int failures = 0;
    for (const QString &svg : sources.entryList({QStringLiteral("*.svg")}, QDir::Files)) {
        QSvgRenderer renderer(sources.filePath(svg));
        QImage img(96, 96, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        const QString base = svg.chopped(4);
        const QString name = base == QLatin1String("usb_drive") ? base : base + QStringLiteral(".png");
        if (!img.save(res.filePath(name), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
