#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QTimer;
namespace cv {
class VideoCapture;
}

// The camera picture for remote clients. Lives in a thread of its own: while a client
// is connected it reads a frame from the capture on a single-shot timer, encodes it as
// JPEG and hands the frame message's JSON text to the server. The timer is started again
// only once a frame was handled, so a slow read or encode lowers the rate instead of
// queueing frames.
class WebCamera : public QObject {
    Q_OBJECT
public:
    static constexpr int kTargetFrameRate = 15;
    static constexpr int kJpegQuality = 70;

    // `source`: the video file read in place of the camera (tests, benches); empty for
    // the computer's first camera, OpenCV device 0.
    explicit WebCamera(const QString &source = {}, QObject *parent = nullptr);
    ~WebCamera() override;

    // The first video input the computer has, by its description; empty for none. Asks
    // the multimedia layer, so call it from the GUI thread, before the worker starts.
    static QString first_video_input();
    // What startCamera reports as the camera in use; empty: no camera, the worker stays
    // idle. Set before the thread starts.
    void setCameraDescription(const QString &description) { m_description = description; }

    // Written by the server in the GUI thread, read here.
    std::atomic_bool has_clients{false};

    int frame_count() const { return m_frameCount.load(); }
    int target_frame_rate() const { return m_targetFrameRate.load(); }

public slots:
    void startCamera();
    void setup_camera();
    void setFrameRate(int rate);
    void processFrame();
    void cleanup();

signals:
    // One frame message: frame_number, image_data (base64 JPEG), width, height.
    void processed_frame(const QString &text);

private:
    QString m_source;
    QString m_description;
    std::unique_ptr<cv::VideoCapture> capture;
    QTimer *frame_timer = nullptr;
    std::atomic_int m_frameCount{0};
    std::atomic_int m_targetFrameRate{kTargetFrameRate};
};
