/*
 * Each press restarts one timer whose timeout clears the count, so the gap between two presses
 * matters and not the total time. The fifth press leaves the timer stopped and the count at zero.
 */
#include "ui/kit/ClickableLabel.h"

ClickableLabel::ClickableLabel(QWidget *parent, const QString &labelText) : QLabel(labelText, parent)
{
    m_timer.setInterval(kTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &ClickableLabel::clickTimeout);
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    ++numClicks;
    m_timer.stop();
    if (numClicks >= 5) {
        emit dev_mode();
        numClicks = 0;
    } else {
        m_timer.start();
    }
    QLabel::mousePressEvent(event);
}

void ClickableLabel::clickTimeout()
{
    numClicks = 0;
    m_timer.stop();
}
