#pragma once
#include <QMediaPlayer>
#include <QVideoWidget>

// Plays a local instruction clip silently and without end; its height follows its width.
class LoopingVideoWidget : public QVideoWidget {
    Q_OBJECT
public:
    explicit LoopingVideoWidget(const QString &videoFile = QString(), QWidget *parent = nullptr);

    static constexpr double kAspectRatio = 1.0;

    void stop();
    void set_video_file(const QString &video_file);
    QString target_video() const { return m_target; }
    QMediaPlayer *mediaPlayer() const { return m_player; }

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

public slots:
    void on_media_status(QMediaPlayer::MediaStatus status);

private:
    void clear_picture();

    QMediaPlayer *m_player = nullptr;
    QString m_target;
    bool m_stopped = false;
    quint64 m_generation = 0; // a restart asked for an earlier clip or before a stop is dropped
};
