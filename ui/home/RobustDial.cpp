#include "ui/home/RobustDial.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <cstdlib>

RobustDial::RobustDial(QWidget *parent)
    : QDial(parent)
{
    setWrapping(true);
    setNotchesVisible(true);
}

bool RobustDial::inDeadZone(const QPointF &point) const
{
    const double radius = std::min(width(), height()) / 2.0;
    const QPointF d = point - QRectF(rect()).center();
    return std::hypot(d.x(), d.y()) < dead_zone_radius_percent * radius;
}

bool RobustDial::jumpTooLarge(int from, int to) const
{
    const int range = maximum() - minimum();
    int change = std::abs(to - from);
    if (wrapping())
        change = std::min(change, range - change);
    return change > max_jump_percent * range;
}

void RobustDial::mousePressEvent(QMouseEvent *event)
{
    filtered(event, Gesture::Press);
}

void RobustDial::mouseMoveEvent(QMouseEvent *event)
{
    filtered(event, Gesture::Move);
}

// The standard dial sets its value from where the finger is lifted, unchecked; a finger
// that slides off at another angle would turn the axis. The value stays where the last
// accepted press or move put it.
void RobustDial::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setSliderDown(false);
}

void RobustDial::filtered(QMouseEvent *event, Gesture gesture)
{
    if (gesture == Gesture::Press)
        m_anchorNext = true;
    if (inDeadZone(event->position())) {
        // Across the centre the finger's angle says nothing about a turn.
        m_anchorNext = true;
        event->accept();
        return;
    }
    const int old = value();
    int now = old;
    bool anchor = false;
    {
        const QSignalBlocker block(this);
        if (gesture == Gesture::Press)
            QDial::mousePressEvent(event);
        else
            QDial::mouseMoveEvent(event);
        now = value();
        // A jump is no turn of the finger: measured from the old value it would be taken
        // the shortest way round, either direction. The dial goes where the finger is and
        // the next turn counts from there.
        anchor = m_anchorNext || (now != old && jumpTooLarge(old, now));
    }
    if (anchor) {
        m_anchorNext = false;
        emit anchored(now);
        if (gesture == Gesture::Press && now != old && !jumpTooLarge(old, now))
            emit sliderPressed();
        return;
    }
    if (now == old)
        return;
    emit sliderMoved(now);
    emit valueChanged(now);
}
