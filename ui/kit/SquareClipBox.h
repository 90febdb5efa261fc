#pragma once
#include <QWidget>

class LoopingVideoWidget;

// Holds one clip as the largest centred square its room allows (no larger than
// `maxSide`): a clip stretched over a tall or wide card drew black bars beside the picture.
class SquareClipBox : public QWidget {
public:
    SquareClipBox(LoopingVideoWidget *clip, QWidget *parent, int maxSide = QWIDGETSIZE_MAX);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    LoopingVideoWidget *clip() const { return m_clip; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    LoopingVideoWidget *m_clip;
    int m_maxSide;
};
