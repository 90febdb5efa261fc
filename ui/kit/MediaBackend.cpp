#include "ui/kit/MediaBackend.h"

#include <QByteArray>
#include <QtGlobal>

// Qt's GStreamer back end needs GStreamer's playback plugins and crashes without them;
// the FFmpeg back end ships with Qt Multimedia itself and decodes the clips alone (and
// lists cameras through V4L2). An explicit choice in the environment is respected.
void choose_media_backend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}
