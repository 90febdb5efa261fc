/*
 * Reads frames from a camera or video file and emits each as JSON text with a base64 JPEG.
 * startCamera opens the capture and starts a single-shot timer; processFrame handles one frame and
 * starts the timer again, which is all that keeps the stream going. Returning without that start
 * ends the stream. The client flag, frame count and rate are atomic because other threads use them
 * too.
 */
#include "remote/WebCamera.h"

#include "remote/OrderedJson.h"
#include "remote/RemoteConsole.h"
#include "ui/kit/MediaBackend.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

WebCamera::WebCamera(const QString &source, QObject *parent)
    : QObject(parent), m_source(source), capture(std::make_unique<cv::VideoCapture>())
{
}

// Defined here, where cv::VideoCapture is a complete type; the header only declares it, and
// unique_ptr could not delete it there.
WebCamera::~WebCamera() = default;

QString WebCamera::first_video_input()
{
    // The list loads the multimedia back end; it must be the program's choice.
    choose_media_backend();
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    if (inputs.isEmpty())
        return {};
    const QString description = inputs.first().description();
    return description.isEmpty() ? QStringLiteral("camera") : description;
}

void WebCamera::startCamera()
{
    if (m_description.isEmpty()) {
        RemoteConsole::line(QStringLiteral("No camera found."));
        RemoteConsole::line(QStringLiteral("No camera available"));
        return;
    }
    RemoteConsole::line(QStringLiteral("Using camera: %1").arg(m_description));
    setup_camera();
    // Made here and not in the constructor, so the timer belongs to the thread this slot runs in.
    frame_timer = new QTimer(this);
    frame_timer->setSingleShot(true);
    connect(frame_timer, &QTimer::timeout, this, &WebCamera::processFrame);
    m_frameCount = 0;
    setFrameRate(m_targetFrameRate);
    frame_timer->start(1000 / m_targetFrameRate.load());
    RemoteConsole::line(QStringLiteral("Web camera thread started"));
}

void WebCamera::setup_camera()
{
    bool opened = false;
    try {
        opened = m_source.isEmpty() ? capture->open(0) : capture->open(m_source.toStdString());
    } catch (const cv::Exception &e) {
        RemoteConsole::line(QStringLiteral("Error opening camera: %1").arg(QString::fromStdString(e.what())));
    }
    // Not fatal here: the timer still starts, and processFrame gives up at its isOpened test once
    // a client is connected.
    if (!opened)
        RemoteConsole::line(QStringLiteral("Camera could not be opened"));
}

void WebCamera::setFrameRate(int rate)
{
    // Zero or less is ignored, which keeps every division by the rate valid.
    if (rate <= 0)
        return;
    m_targetFrameRate = rate;
    if (frame_timer)
        frame_timer->setInterval(1000 / rate);
}

void WebCamera::processFrame()
{
    // Without clients nothing is read, but the timer goes on, so a new client is noticed within
    // about one period.
    if (!has_clients) {
        frame_timer->start(1000 / m_targetFrameRate.load());
        return;
    }
    if (!capture->isOpened())
        return;
    // Covers reading, encoding and emitting. At 15 frames a second the period is 66 ms, so 20 ms
    // of work leaves a wait of 46 ms.
    QElapsedTimer spent;
    spent.start();
    cv::Mat frame;
    std::vector<uchar> jpeg;
    try {
        if (!capture->read(frame) || frame.empty()) {
            RemoteConsole::line(QStringLiteral("Camera read failed; camera stream stopped"));
            return;
        }
        if (!cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) {
            RemoteConsole::line(QStringLiteral("JPEG encoding failed; camera stream stopped"));
            return;
        }
    } catch (const cv::Exception &e) {
        RemoteConsole::line(QStringLiteral("Camera error: %1; camera stream stopped").arg(QString::fromStdString(e.what())));
        return;
    }
    // This array only points into jpeg and copies nothing; toBase64 makes the copy while jpeg
    // still lives.
    const QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char *>(jpeg.data()), qsizetype(jpeg.size()));
    const QByteArray text = OrderedJson()
                                .add(QLatin1String("frame_number"), m_frameCount.load())
                                .addRaw(QLatin1String("image_data"), '"' + encoded.toBase64() + '"')
                                .add(QLatin1String("width"), frame.cols)
                                .add(QLatin1String("height"), frame.rows)
                                .text();
    emit processed_frame(QString::fromLatin1(text));
    // Counted after the emit, so the first frame carries number 0.
    ++m_frameCount;
    // The time this frame took counts toward the next one's wait, so the rate holds at
    // the target while reading and encoding take less than a period.
    frame_timer->start(int(std::max<qint64>(0, (1000 / m_targetFrameRate.load()) - spent.elapsed())));
}

void WebCamera::cleanup()
{
    RemoteConsole::line(QStringLiteral("Cleaning up camera resources"));
    // The timer is null if startCamera found no camera. Qt timers must be stopped in their own
    // thread, so this has to run there.
    if (frame_timer) {
        frame_timer->stop();
        delete frame_timer;
        frame_timer = nullptr;
    }
    capture->release();
    RemoteConsole::line(QStringLiteral("WebCamera resources cleaned up."));
}
