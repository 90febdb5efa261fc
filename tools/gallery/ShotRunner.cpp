/*
 * Runs one program in two roles: a parent that walks a list of shots, and a child it starts for
 * each shot with --render. galleryMain picks the role from the arguments, and renderAll hands the
 * shots one by one to runChild and judges the result by the file on disk, not by the exit code.
 * inProcessMain is the other entry, which shoots without such children. The helpers after it serve
 * the drawing side: spin the event loop until the widgets have settled, then grab and save.
 */
#include "ShotRunner.h"

#include "core/ChildRoles.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/Style.h"
#include "ui/shell/GuiManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gallery {

QList<Shot> bothOrientations(const QStringList &views, bool portraitsFirst)
{
    QList<Shot> shots;
    for (const QString &view : views) {
        shots.append({QStringLiteral("portrait"), 800, 1280, view});
        shots.append({QStringLiteral("landscape"), 1280, 800, view});
    }
    // The stable partition keeps the given order of the views inside each half: views a and b
    // leave the loop as portrait a, landscape a, portrait b, landscape b and become portrait a,
    // portrait b, landscape a, landscape b.
    if (portraitsFirst)
        std::stable_partition(shots.begin(), shots.end(),
                              [](const Shot &shot) { return shot.orientation == QLatin1String("portrait"); });
    return shots;
}

int runChild(const QStringList &args, int width, int height, const RunOptions &options, bool forwardOutput)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // Declared before the child process, so destroyed after it: on a timeout the QProcess
    // destructor kills the process it started and waits for it, and then the directory goes.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    if (options.privateTmp)
        env.insert(QStringLiteral("TMPDIR"), home.path());
    QProcess child;
    if (!xvfb.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // xvfb-run takes its own options first, then the program and its arguments. With -a it
        // looks for a free display number; a portrait shot asks for the screen 800x1280x24, the 24
        // being the colour depth.
        child.setProgram(xvfb);
        child.setArguments(QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                       QStringLiteral("-screen 0 %1x%2x24").arg(width).arg(height), self} +
                           args);
    } else {
        // The offscreen platform reads its screen from this file while the child starts up, so the
        // file has to be written and closed before start().
        const QString config = home.filePath(QStringLiteral("screen.json"));
        QFile json(config);
        if (json.open(QIODevice::WriteOnly))
            json.write(QStringLiteral(R"({"screens": [{"name": "Panel", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                           .arg(width)
                           .arg(height)
                           .toUtf8());
        json.close();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        child.setProgram(self);
        child.setArguments(args);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(forwardOutput ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
    child.start();
    // This wait also fails when the program could not be started, so -1 covers that case too.
    if (!child.waitForFinished(options.timeoutMs))
        return -1;
    return child.exitCode();
}

int renderAll(const QString &outDir, const QList<Shot> &shots, const RunOptions &options)
{
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "Could not create %s\n", qPrintable(outDir));
        return 1;
    }
    // Checked once before the loop, because runChild would otherwise fall back to the offscreen
    // platform without a word.
    if (!options.needsX.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(options.needsX));
        return 1;
    }
    int failures = 0;
    for (const Shot &shot : shots) {
        const QString file = QDir(outDir).absoluteFilePath(
            QStringLiteral("%1%2-%3.png").arg(options.filePrefix, shot.orientation, shot.view));
        // A picture left by an earlier run would pass the exists check below and hide a child that
        // wrote nothing.
        QFile::remove(file);
        runChild({QStringLiteral("--render"), shot.orientation, shot.view, file}, shot.width, shot.height, options);
        if (!QFile::exists(file)) {
            std::fprintf(stderr, "Failed: %s\n", qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

int galleryMain(int argc, char **argv, const char *name, RenderFn render, const QList<Shot> &shots,
                const RunOptions &options)
{
    // The serial link and the streamers start this executable again in their roles.
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    // Five arguments: program, --render, orientation, view, file. The orientation is not passed on
    // by itself, but render can still read it from argv[2].
    if (argc == 5 && std::strcmp(argv[1], "--render") == 0)
        return render(argc, argv, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <out-dir>\n", name);
        return 2;
    }
    // The parent draws nothing, so a core application without a display is enough; runChild needs
    // it for the path of the executable.
    QCoreApplication app(argc, argv);
    return renderAll(QString::fromLocal8Bit(argv[1]), shots, options);
}

int inProcessMain(int argc, char **argv, const char *name,
                  const std::function<void(const QString &outDir, const QString &home)> &shoot)
{
    if (int status = 0; run_child_role(argc, argv, status))
        return status;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out-dir>\n", name);
        return 2;
    }
    QTemporaryDir home;
    // The environment changes before QApplication exists, so paths looked up from here on lie in
    // the temporary directory.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    setUpApplication();
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    shoot(outDir, home.path());
    return 0;
}

void setUpApplication()
{
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("QMX-X"));
    install_application_font();
}

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The 20 ms limit lets the clock be read again during a flood of events. One slow handler can
    // still overrun the time.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds gives true even when ms
    // is 0.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool savePicture(const QPixmap &picture, const QString &file)
{
    if (picture.save(file))
        return true;
    std::fprintf(stderr, "Could not write %s\n", qPrintable(file));
    return false;
}

QPixmap grabWithClips(QWidget *widget)
{
    QPixmap shot = widget->grab();
    QPainter painter(&shot);
    for (LoopingVideoWidget *clip : widget->findChildren<LoopingVideoWidget *>()) {
        if (!clip->isVisible())
            continue;
        const QImage frame = clip->videoSink()->videoFrame().toImage();
        if (frame.isNull())
            continue;
        // As the view shows it: the whole frame, its aspect kept, centred.
        const QRect place(clip->mapTo(widget, QPoint(0, 0)), clip->size());
        // A 1920x1080 frame in a 400x400 place becomes 400x225 and is centred; the black fill
        // shows as bars above and below it.
        QRect target(QPoint(0, 0), frame.size().scaled(place.size(), Qt::KeepAspectRatio));
        target.moveCenter(place.center());
        painter.fillRect(place, Qt::black);
        painter.drawImage(target, frame);
    }
    return shot;
}

void saveWidget(QWidget *widget, const QString &outDir, const QString &name)
{
    const QString file = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (savePicture(grabWithClips(widget), file))
        std::printf("%s\n", qPrintable(file));
}

void showOnScreen(GuiManager &window)
{
    window.setWindowTitle(QStringLiteral("QMX-X"));
    window.show_mainwindow();
    window.setGeometry(window.screen()->geometry());
}

} // namespace gallery
