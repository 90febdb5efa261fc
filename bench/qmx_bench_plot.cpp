// qmx-bench-plot FILE [--frames N] [--shot PNG] [--zoom-shot PNG]
//
// Analyses FILE, then has the 3D view's worker build the toolpath scene from the block file
// as it does for the run page, and renders the scene N times into an offscreen OpenGL surface
// (run it under xvfb-run, or on a desktop). Prints one JSON line: blocks, seconds to read and
// build (the coarser levels included; "picture_s" until the plot's picture was up), blocks
// per second, bytes of geometry per point of the finest level with the coarser
// levels counted in (CPU and GPU), milliseconds per frame, the level of detail drawn, frames
// drawn by the on-screen canvas while nothing changed, peak memory. The points drawn are the
// blocks merged where a drawing cannot tell them apart (within "tolerance_mm").
// --shot saves the first offscreen frame, --zoom-shot the first frame zoomed in 20 times
// ("ms_per_frame_zoomed" times those frames).
//   qmx-bench-gcode --generate arc 10000000 arc.nc && xvfb-run -a qmx-bench-plot arc.nc
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeParser.h"
#include "ui/job/Plot3D.h"
#include "ui/job/PlotCanvas.h"
#include "ui/job/PlotRenderer.h"

#include <atomic>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

namespace {

double peakMegabytes()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

template <class Pred>
bool pumpUntil(Pred done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Frames {
    double uploadMs = -1;
    double msPerFrame = -1;
    double msPerFrameZoomed = -1;
    int level = 0;
    int levelZoomed = 0;
    qsizetype gpuBytes = 0;
    QString error;
};

// Draws the view's scene `count` times into a 1280 x 800 offscreen framebuffer.
Frames renderOffscreen(Plot3D &view, int count, const QString &shot, const QString &zoomShot)
{
    Frames f;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        f.error = QStringLiteral("no OpenGL context");
        return f;
    }
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        QOpenGLFramebufferObject fbo(1280, 800, format);
        fbo.bind();
        PlotRenderer renderer;
        if (!renderer.initialize()) {
            f.error = QStringLiteral("shaders did not build");
            return f;
        }
        CameraState camera = view.camera->state();
        camera.width = 1280;
        camera.height = 800;
        const auto scene = view.snapshot();
        auto *gl = context.functions();
        QElapsedTimer t;
        t.start();
        renderer.render(*scene, camera, 1280, 800);
        gl->glFinish();
        f.uploadMs = double(t.nsecsElapsed()) / 1e6;
        if (!shot.isEmpty())
            fbo.toImage().save(shot);
        t.restart();
        for (int i = 0; i < count; ++i) {
            camera.azimuth += 1; // a turning view, as while the operator drags
            renderer.render(*scene, camera, 1280, 800);
            gl->glFinish();
        }
        f.msPerFrame = count > 0 ? double(t.nsecsElapsed()) / 1e6 / count : 0;
        f.level = renderer.drawnLevel();
        // Zoomed in 20 times on the centre, as when the operator looks at a detail.
        CameraState near = camera;
        if (near.hasDistance())
            near.distance /= 20;
        near.scale_factor /= 20;
        if (!zoomShot.isEmpty()) {
            renderer.render(*scene, near, 1280, 800);
            gl->glFinish();
            fbo.toImage().save(zoomShot);
        }
        t.restart();
        for (int i = 0; i < count; ++i) {
            near.azimuth += 1;
            renderer.render(*scene, near, 1280, 800);
            gl->glFinish();
        }
        f.msPerFrameZoomed = count > 0 ? double(t.nsecsElapsed()) / 1e6 / count : 0;
        f.levelZoomed = renderer.drawnLevel();
        for (const PlotNode &n : scene->nodes) {
            if (n.role != PlotRole::Toolpath)
                continue;
            f.gpuBytes = renderer.gpuBytes(n.geometry->id);
            for (size_t i = 1; i < n.levels.size(); ++i)
                f.gpuBytes += renderer.gpuBytes(n.levels[i].geometry->id);
        }
        renderer.release();
        fbo.release();
    }
    context.doneCurrent();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: qmx-bench-plot FILE [--frames N]\n");
        return 2;
    }
    const QString file = args.at(1);
    int frames = 20;
    if (const qsizetype i = args.indexOf(QStringLiteral("--frames")); i > 0 && i + 1 < args.size())
        frames = args.at(i + 1).toInt();
    QString shot;
    if (const qsizetype i = args.indexOf(QStringLiteral("--shot")); i > 0 && i + 1 < args.size())
        shot = args.at(i + 1);

    QString zoomShot;
    if (const qsizetype i = args.indexOf(QStringLiteral("--zoom-shot")); i > 0 && i + 1 < args.size())
        zoomShot = args.at(i + 1);

    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    // The analysis the run page would have made.
    QElapsedTimer timer;
    timer.start();
    QList<double> volume;
    bool analysed = false;
    {
        GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
        QObject::connect(&parser, &GcodeParser::cuttingArea, [&](const QList<double> &v) { volume = v; });
        QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double) { analysed = true; });
        parser.setFileName(file);
        parser.startParsing();
        parser.parserThread();
    }
    const double analyseSeconds = timer.nsecsElapsed() / 1e9;
    if (!analysed) {
        std::fprintf(stderr, "analysis of %s failed\n", qPrintable(file));
        return 1;
    }

    Plot3D view(nullptr, false);
    QThread thread;
    thread.setObjectName(QStringLiteral("PlotThread"));
    view.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &view, &Plot3D::run, Qt::DirectConnection);
    thread.start();
    view.update_max_travel({2000.0, 2000.0, -300.0, 0.0});
    view.update_wcs_offsets({100, 100, -200, 0});
    view.set_units(QStringLiteral("metric"));
    view.setCuttingArea(volume);
    view.clearToolpath();
    view.waitIdle(60000);

    QObject receiver;
    bool complete = false;
    QObject::connect(&view, &Plot3D::plotComplete, &receiver, [&] { complete = true; }, Qt::QueuedConnection);
    // The picture is up at the plot's end; its coarser levels are built after it.
    std::atomic<qint64> pictureNs{0};
    QObject::connect(&view, &Plot3D::plotComplete, &receiver, [&] { pictureNs = timer.nsecsElapsed(); },
                     Qt::DirectConnection);
    timer.restart();
    view.plotGcode();
    view.waitIdle(600000);
    const double buildSeconds = timer.nsecsElapsed() / 1e9;
    pumpUntil([&] { return complete; }, 60000);
    view.zoom_to_extents(ZoomTarget::toolpath);
    view.waitIdle(60000);

    const ToolpathPoints tp = view.toolpath();
    const qsizetype points = tp.count();
    // Bytes per point of the finest level, the coarser levels' bytes counted in.
    qsizetype cpuBytes = points ? qsizetype(tp.xyza->capacity() * sizeof(float)) : 0;
    QJsonArray levels;
    for (const auto &[data, bound] : tp.coarser) {
        cpuBytes += qsizetype(data->capacity() * sizeof(float));
        levels.append(QJsonArray{qint64(data->size() / 4), bound});
    }
    const double cpuPerPoint = points ? double(cpuBytes) / double(points) : 0;

    const Frames f = renderOffscreen(view, frames, shot, zoomShot);

    // The on-screen canvas: once it shows the scene, commands that change nothing draw nothing.
    view.plotWidget->resize(1280, 800);
    view.plotWidget->show();
    pumpUntil([&] { return view.canvas->upToDate(); }, 120000);
    const quint64 before = view.canvas->framesDrawn();
    int updates = 0;
    QObject::connect(&view, &Plot3D::requestUpdate, &receiver, [&] { ++updates; }, Qt::QueuedConnection);
    for (int i = 0; i < 100; ++i)
        view.update_wcs_offsets({100, 100, -200, 0});
    view.waitIdle(60000);
    pumpUntil([&] { return updates >= 100; }, 60000);
    QCoreApplication::processEvents();
    const qint64 staticRedraws = qint64(view.canvas->framesDrawn() - before);

    view.stop();
    thread.quit();
    thread.wait(2000);

    QJsonObject out;
    out[QStringLiteral("file")] = file;
    qint64 blocks = 0;
    {
        GcodeBlockIterator it(QStringLiteral("gcode"));
        blocks = it.count();
    }
    out[QStringLiteral("blocks")] = blocks;
    out[QStringLiteral("points")] = qint64(points);
    out[QStringLiteral("tolerance_mm")] = tp.tolerance;
    out[QStringLiteral("drawn_blocks")] = tp.drawnBlocks;
    out[QStringLiteral("analyse_s")] = analyseSeconds;
    out[QStringLiteral("read_build_s")] = buildSeconds;
    out[QStringLiteral("picture_s")] = pictureNs.load() / 1e9;
    out[QStringLiteral("blocks_per_s")] = buildSeconds > 0 ? double(blocks) / buildSeconds : 0;
    out[QStringLiteral("cpu_bytes_per_point")] = cpuPerPoint;
    const double gpuPerPoint = points && f.gpuBytes ? double(f.gpuBytes) / double(points) : 0;
    out[QStringLiteral("gpu_bytes_per_point")] = gpuPerPoint;
    out[QStringLiteral("bytes_per_point")] = cpuPerPoint + gpuPerPoint;
    out[QStringLiteral("upload_ms")] = f.uploadMs;
    out[QStringLiteral("ms_per_frame")] = f.msPerFrame;
    out[QStringLiteral("ms_per_frame_zoomed")] = f.msPerFrameZoomed;
    out[QStringLiteral("levels")] = levels; // coarser levels: points, bound in mm
    out[QStringLiteral("level")] = f.level;
    out[QStringLiteral("level_zoomed")] = f.levelZoomed;
    out[QStringLiteral("frames")] = frames;
    out[QStringLiteral("static_redraws")] = staticRedraws;
    out[QStringLiteral("peak_rss_mb")] = peakMegabytes();
    if (!f.error.isEmpty())
        out[QStringLiteral("gl_error")] = f.error;
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return f.error.isEmpty() ? 0 : 1;
}
