// qmx-screen-grab: saves a picture of the whole X screen, for screenshots of the running
// program under Xvfb. Usage: qmx-screen-grab OUT.png [DELAY_MS]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qmx-screen-grab OUT.png [DELAY_MS]\n");
        return 2;
    }
    if (argc >= 3)
        QThread::msleep(QByteArray(argv[2]).toULong());
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "qmx-screen-grab: no screen\n");
        return 1;
    }
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "qmx-screen-grab: can't save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
