#pragma once
#include <QMediaPlayer>
#include <QVideoWidget>

// Plays a local instruction clip silently and without end. The picture keeps its square
// shape inside whatever room the page leaves; the widget does not ask for a height that
// follows its width, which made pages taller than the panel.
class LoopingVideoWidget : public QVideoWidget {
    Q_OBJECT
public:
    explicit LoopingVideoWidget(const QString &videoFile = QString(), QWidget *parent = nullptr);

    static constexpr double kAspectRatio = 1.0;
    static constexpr int kHintSide = 240;
    static constexpr int kMinSide = 120;

    void stop();
    void set_video_file(const QString &video_file);
    QString target_video() const { return m_target; }
    QMediaPlayer *mediaPlayer() const { return m_player; }

    // The square the clip would fill at `width`; a size hint, not a demand on the layout.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

public slots:
    void on_media_status(QMediaPlayer::MediaStatus status);

private:
    void clear_picture();

    QMediaPlayer *m_player = nullptr;
    QString m_target;
    bool m_stopped = false;
    quint64 m_generation = 0; // a restart asked for an earlier clip or before a stop is dropped
};
