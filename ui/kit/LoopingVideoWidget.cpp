#include "ui/kit/LoopingVideoWidget.h"

#include <QUrl>

LoopingVideoWidget::LoopingVideoWidget(const QString &videoFile, QWidget *parent) : QVideoWidget(parent)
{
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
        m_player->play();
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    } else if (status == QMediaPlayer::EndOfMedia) {
        m_player->setPosition(0);
        m_player->play();
    }
}

void LoopingVideoWidget::stop() { m_player->stop(); }

void LoopingVideoWidget::set_video_file(const QString &video_file)
{
    m_target = video_file;
    m_player->setSource(QUrl::fromLocalFile(video_file));
    m_player->play();
}

int LoopingVideoWidget::heightForWidth(int width) const { return int(width / kAspectRatio); }
