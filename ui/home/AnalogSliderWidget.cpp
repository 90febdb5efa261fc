/*
 * Draws a vertical slider and turns pointer positions into a value from -1 to 1. The base class
 * drives it: a press asks grabsAt(), moves go through follow(), and the base's timer reports the
 * result. Painting and pointer handling share the radius, margin and centre that
 * updateGeometryValues() derives from the widget's size.
 */
#include "ui/home/AnalogSliderWidget.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

AnalogSliderWidget::AnalogSliderWidget(QWidget *parent, const QString &label_text, const Clock *clock)
    : AnalogHoldWidget(parent, clock)
    , m_label(label_text)
{
    // A base constructor cannot reach this class's updateGeometryValues(), so the first sizes are
    // worked out here.
    refreshGeometry();
}

void AnalogSliderWidget::updateGeometryValues()
{
    m_centre = QPointF(width() / 2.0, height() / 2.0);
    m_handleRadius = std::min(width(), height()) / 4.0;
    m_trackWidth = 0.5 * m_handleRadius;
    m_margin = m_handleRadius + 5;
}

void AnalogSliderWidget::paintEvent(QPaintEvent *)
{
    refreshGeometry();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const double r = m_handleRadius;
    const double t = m_trackWidth;
    const QRectF track(m_centre.x() - t / 2, m_margin, t, std::max(height() - 2 * m_margin, 0.0));
    QLinearGradient gradient(track.left(), 0, track.right(), 0);
    gradient.setColorAt(0, QColor(20, 20, 20));
    gradient.setColorAt(0.5, QColor(40, 40, 40));
    gradient.setColorAt(1, QColor(60, 60, 60));
    p.setBrush(gradient);
    p.setPen(QPen(QColor(10, 10, 10), 1));
    p.drawRoundedRect(track, t / 2, t / 2);

    const QPointF at = handleAt();
    p.setPen(Qt::NoPen);
    p.setBrush(grabbed() ? QColor(100, 100, 255) : QColor(150, 150, 150));
    p.drawEllipse(at, r, r);

    p.setBrush(QColor(255, 255, 255, 180));
    const double half = 0.2 * r;
    p.drawPolygon(QPolygonF{at + QPointF(0, -0.8 * r), at + QPointF(-half, -0.6 * r), at + QPointF(half, -0.6 * r)});
    p.drawPolygon(QPolygonF{at + QPointF(0, 0.8 * r), at + QPointF(-half, 0.6 * r), at + QPointF(half, 0.6 * r)});

    const int points = int(0.5 * r);
    if (points > 0) {
        QFont font = p.font();
        font.setBold(true);
        font.setPointSize(points);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), Qt::AlignCenter, m_label);
    }
}

bool AnalogSliderWidget::grabsAt(const QPointF &point) const
{
    // Height is not checked: a press anywhere along the track takes the handle, which then jumps
    // to the pointer.
    return std::abs(point.x() - m_centre.x()) <= m_handleRadius + 10;
}

QPointF AnalogSliderWidget::follow(const QPointF &point)
{
    // On a very small widget travel() is negative; raising it to 0 keeps the clamp bounds in order
    // and avoids the division below.
    const double t = std::max(travel(), 0.0);
    const double dy = std::clamp(point.y() - m_centre.y(), -t, t);
    m_handle = QPointF(m_centre.x(), m_centre.y() + dy);
    // Screen y grows downwards, hence the minus sign. With a travel of 70, a pointer 35 above the
    // centre gives 0.5.
    return {0.0, t > 0 ? std::clamp(-dy / t, -1.0, 1.0) : 0.0};
}
