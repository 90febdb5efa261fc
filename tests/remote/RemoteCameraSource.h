#pragma once
// A video file that stands in for the camera: MJPEG in AVI, which OpenCV writes and
// reads by itself. Frame i is filled with grey level i % 256, so a decoded frame tells
// which one it was.
#include <QString>
#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace remotetest {

inline bool writeCameraVideo(const QString &path, int frames, int width, int height)
{
    cv::VideoWriter writer(path.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15.0,
                           cv::Size(width, height));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(height, width, CV_8UC3, cv::Scalar(i % 256, i % 256, i % 256));
        // A bar that moves across the upper half, so neighbouring frames differ in more
        // than their level.
        const int x = (i * 4) % width;
        frame(cv::Range(0, height / 2), cv::Range(x, std::min(width, x + 8))).setTo(cv::Scalar(0, 0, 255));
        writer.write(frame);
    }
    writer.release();
    return true;
}

} // namespace remotetest
