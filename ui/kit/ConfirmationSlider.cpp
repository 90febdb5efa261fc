/*
 * Follows the drag and latches `confirmed` near the far end; the release then either emits the
 * confirmation or returns the handle to 0. Nothing clears the latch, so a confirmed slider stays
 * confirmed for its lifetime.
 */
#include "ui/kit/ConfirmationSlider.h"

#include "ui/kit/WidgetStyle.h"

ConfirmationSlider::ConfirmationSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("ConfirmSliderRed"));
    connect(this, &QSlider::sliderMoved, this, &ConfirmationSlider::on_moved);
    connect(this, &QSlider::sliderReleased, this, &ConfirmationSlider::on_release);
}

void ConfirmationSlider::on_moved(int /*position*/)
{
    // With a maximum of 99 the limit is 89: a jump from 40 to 95 still reads 40 here, and the next
    // move reads 95 and confirms.
    if (confirmed) {
        setValue(maximum());
        return;
    }
    // Qt reports the move before applying it: value() is where the previous move ended.
    if (value() >= maximum() - 10) {
        confirmed = true;
        set_widget_style(this, QStringLiteral("ConfirmSliderGreen"));
    }
}

void ConfirmationSlider::on_release()
{
    if (confirmed)
        emit sliderConfirmation();
    else
        setValue(0);
}
