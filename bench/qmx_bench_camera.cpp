// A timed tool: the remote camera worker on a video file in place of the camera. Prints
// the frames per second it produces with a client (at most 15 are asked for), the frames
// read without one (none), the time per frame spent reading and encoding, and the size
// of a frame message.
//   qmx-bench-camera [--seconds N] [--width W] [--height H]
#include "remote/WebCamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace {

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A picture with some detail (gradient, moving block, noise), so JPEG sizes are those of
// a real scene rather than of a flat one.
cv::Mat scene(int i, int width, int height)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), uchar((x + y + i) % 256));
    const int bx = (i * 7) % std::max(1, width - 80);
    frame(cv::Range(height / 3, height / 3 + 60), cv::Range(bx, bx + 80)).setTo(cv::Scalar(20, 200, 40));
    cv::Mat noise(height, width, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    frame += noise;
    return frame;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"seconds", "How long to watch the stream.", "n", "10"},
                       {"width", "Frame width.", "n", "640"},
                       {"height", "Frame height.", "n", "480"}});
    parser.process(app);
    const int seconds = parser.value("seconds").toInt();
    const int width = parser.value("width").toInt();
    const int height = parser.value("height").toInt();

    QTemporaryDir dir;
    const QString file = dir.filePath("camera.avi");
    {
        // Enough frames for the whole run at twice the asked rate.
        const int frames = (seconds + 4) * 30;
        cv::VideoWriter writer(file.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15.0,
                               cv::Size(width, height));
        if (!writer.isOpened()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::vector<cv::Mat> scenes;
        for (int i = 0; i < 30; ++i)
            scenes.push_back(scene(i, width, height));
        for (int i = 0; i < frames; ++i)
            writer.write(scenes[size_t(i) % scenes.size()]);
    }

    // Cost of one read and encode, in this thread.
    {
        cv::VideoCapture capture(file.toStdString());
        cv::Mat frame;
        std::vector<uchar> jpeg;
        QElapsedTimer t;
        t.start();
        int n = 0;
        qint64 bytes = 0;
        for (; n < 60 && capture.read(frame); ++n) {
            cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, WebCamera::kJpegQuality});
            bytes += qint64(jpeg.size());
        }
        std::printf("read+encode %dx%d: %.2f ms a frame, JPEG %.1f kB\n", width, height, double(t.nsecsElapsed()) / 1e6 / n,
                    double(bytes) / n / 1024.0);
    }

    QThread thread;
    WebCamera camera(file);
    camera.setCameraDescription(QStringLiteral("bench file"));
    camera.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &camera, &WebCamera::startCamera);
    int frames = 0;
    qint64 messageBytes = 0;
    QObject::connect(&camera, &WebCamera::processed_frame, &app, [&](const QString &text) {
        ++frames;
        messageBytes += text.size();
    });
    thread.start();

    pump(2000);
    std::printf("frames read in 2 s without a client: %d\n", camera.frame_count());

    camera.has_clients = true;
    pump(500);
    const int startCount = frames;
    QElapsedTimer t;
    t.start();
    pump(seconds * 1000);
    const int produced = frames - startCount;
    const double fps = produced * 1000.0 / double(t.elapsed());
    std::printf("frames per second with a client over %d s: %.2f (%d frames; target %d)\n", seconds, fps, produced,
                WebCamera::kTargetFrameRate);
    std::printf("frame message: %.1f kB on average\n", frames ? double(messageBytes) / frames / 1024.0 : 0.0);

    camera.has_clients = false;
    QElapsedTimer stop;
    stop.start();
    QMetaObject::invokeMethod(&camera, &WebCamera::cleanup, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait(2000);
    std::printf("clean-up and thread end: %lld ms\n", stop.elapsed());
    return fps <= WebCamera::kTargetFrameRate + 0.5 ? 0 : 2;
}
