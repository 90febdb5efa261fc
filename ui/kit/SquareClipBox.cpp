#include "ui/kit/SquareClipBox.h"

#include "ui/kit/LoopingVideoWidget.h"

#include <QResizeEvent>
#include <algorithm>

SquareClipBox::SquareClipBox(LoopingVideoWidget *clip, QWidget *parent, int maxSide)
    : QWidget(parent), m_clip(clip), m_maxSide(maxSide)
{
    clip->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize SquareClipBox::sizeHint() const { return m_clip->sizeHint(); }

QSize SquareClipBox::minimumSizeHint() const { return m_clip->minimumSizeHint(); }

void SquareClipBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int side = std::min({width(), height(), m_maxSide});
    // The clip caps its own width at its last height; a bigger square must lift that cap.
    m_clip->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_clip->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}
