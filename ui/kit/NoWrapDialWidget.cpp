/*
 * Keeps a dial from jumping between its ends during a drag, and undoes a value change made by the
 * release.
 */
#include "ui/kit/NoWrapDialWidget.h"

#include <cmath>

NoWrapDialWidget::NoWrapDialWidget(QWidget *parent) : QDial(parent)
{
    setWrapping(false);
    connect(this, &QDial::sliderMoved, this, &NoWrapDialWidget::on_slider_moved);
}

void NoWrapDialWidget::on_slider_moved(int position)
{
    const double half = (maximum() - minimum()) / 2.0;
    // With a range of 0 to 100, a drag from 95 to 3 moves 92, more than half, so the value goes to
    // 100.
    if (std::abs(position - value()) > half)
        setValue(position < value() ? maximum() : minimum());
}

void NoWrapDialWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const int before = value();
    QDial::mouseReleaseEvent(event);
    if (value() != before)
        setValue(before);
}
