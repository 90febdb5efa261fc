#include "ui/kit/LoopingVideoWidget.h"

#include "ui/kit/MediaBackend.h"

#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// The back end must be chosen before the video widget's base is built: that already
// loads it.
QWidget *with_media_backend(QWidget *parent)
{
    choose_media_backend();
    return parent;
}

} // namespace

LoopingVideoWidget::LoopingVideoWidget(const QString &videoFile, QWidget *parent)
    : QVideoWidget(with_media_backend(parent))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_player = new QMediaPlayer(this);
    m_player->setVideoOutput(this);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &LoopingVideoWidget::on_media_status);
    m_target = videoFile;
    if (!videoFile.isEmpty())
        m_player->setSource(QUrl::fromLocalFile(videoFile));
}

void LoopingVideoWidget::on_media_status(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::LoadedMedia) {
        // A stopped player reports its clip loaded again: stop must stay stopped.
        if (!m_stopped)
            m_player->play();
    } else if (status == QMediaPlayer::EndOfMedia && !m_stopped && m_player->duration() > 0) {
        // Rewound and played from inside its own end notice, the FFmpeg player reports the
        // end again at once and the loop spins a core: start again from the event loop.
        // A clip with no length would only spin too.
        const quint64 clip = m_generation;
        QTimer::singleShot(0, this, [this, clip] {
            if (m_stopped || clip != m_generation)
                return;
            m_player->setPosition(0);
            m_player->play();
        });
    }
}

void LoopingVideoWidget::stop()
{
    m_stopped = true;
    ++m_generation;
    m_player->stop();
    clear_picture();
}

// The widget keeps showing the last frame it was given, which belongs to another clip or
// another moment of the page: blank until the clip's first frame arrives.
void LoopingVideoWidget::clear_picture()
{
    videoSink()->setVideoFrame(QVideoFrame());
}

void LoopingVideoWidget::set_video_file(const QString &video_file)
{
    m_target = video_file;
    m_stopped = false;
    ++m_generation;
    clear_picture();
    const QUrl source = QUrl::fromLocalFile(video_file);
    // The same clip again (a page showing its card anew, or after stop): the player keeps
    // a source it already has and would show nothing, so play it from its start instead.
    if (m_player->source() == source) {
        m_player->setPosition(0);
        m_player->play();
        return;
    }
    m_player->setSource(source);
    m_player->play();
}

int LoopingVideoWidget::heightForWidth(int width) const { return int(width / kAspectRatio); }

// A modest square: the clip grows into the room its page gives it, and shrinks to a
// picture still worth watching.
QSize LoopingVideoWidget::sizeHint() const { return {kHintSide, heightForWidth(kHintSide)}; }

QSize LoopingVideoWidget::minimumSizeHint() const { return {kMinSide, heightForWidth(kMinSide)}; }

// No wider than the square the height allows (nor than the page's own cap): the room beside
// the picture goes back to the page instead of showing as black bars. The layouts share out
// the height without looking at the width, so this settles at once.
void LoopingVideoWidget::resizeEvent(QResizeEvent *event)
{
    QVideoWidget::resizeEvent(event);
    const int widest = std::max(std::min(int(height() * kAspectRatio), maximumHeight()), minimumSizeHint().width());
    if (maximumWidth() != widest)
        setMaximumWidth(widest);
}
