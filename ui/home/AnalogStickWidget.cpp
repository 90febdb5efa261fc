/*
 * Draws a round two-axis stick and converts pointer positions into an x, y pair within the unit
 * circle. The base class calls grabsAt() on a press and follow() for the press and later moves,
 * then reports the stored value on its timer. The radii set by updateGeometryValues() serve both
 * the drawing and the travel limit, so they are refreshed before either is used.
 */
#include "ui/home/AnalogStickWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace {
// An arrowhead pointing along `dir` (a unit vector) with its tip `tip` and its base `base`
// from `centre`, `width` wide.
QPolygonF arrowhead(QPointF centre, QPointF dir, double tip, double base, double width)
{
    // The direction turned by 90 degrees; half the width to each side of the base point gives the
    // two rear corners.
    const QPointF normal(-dir.y(), dir.x());
    const QPointF b = centre + dir * base;
    return QPolygonF{centre + dir * tip, b + normal * (width / 2), b - normal * (width / 2)};
}
} // namespace

AnalogStickWidget::AnalogStickWidget(QWidget *parent, const Clock *clock)
    : AnalogHoldWidget(parent, clock)
{
    refreshGeometry();
}

void AnalogStickWidget::updateGeometryValues()
{
    const double side = std::min(width(), height());
    m_centre = QPointF(width() / 2.0, height() / 2.0);
    m_baseRadius = side / 2.0;
    m_handleRadius = side / 6.0;
}

void AnalogStickWidget::paintEvent(QPaintEvent *)
{
    refreshGeometry();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const double R = m_baseRadius;
    const double r = m_handleRadius;
    QRadialGradient gradient(m_centre, std::max(R, 1.0));
    gradient.setColorAt(0, QColor(60, 60, 60));
    gradient.setColorAt(1, QColor(30, 30, 30));
    p.setBrush(gradient);
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(m_centre, std::max(R - 10, 0.0), std::max(R - 10, 0.0));

    const QPointF at = handleAt();
    p.setPen(Qt::NoPen);
    p.setBrush(grabbed() ? QColor(100, 100, 255) : QColor(150, 150, 150));
    p.drawEllipse(at, r, r);

    p.setBrush(QColor(255, 255, 255, 200));
    for (QPointF dir : {QPointF(0, -1), QPointF(1, 0), QPointF(0, 1), QPointF(-1, 0)})
        p.drawPolygon(arrowhead(at, dir, 0.7 * r, 0.55 * r, 0.3 * r));

    const int points = int(0.5 * r);
    if (points > 0) {
        QFont font = p.font();
        font.setBold(true);
        font.setPointSize(points);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), Qt::AlignCenter, QStringLiteral("XY"));
    }
}

bool AnalogStickWidget::grabsAt(const QPointF &point) const
{
    const QPointF d = point - m_centre;
    // The whole base disc takes the handle, not just the knob, so a press near the rim starts at a
    // large deflection.
    return std::hypot(d.x(), d.y()) <= m_baseRadius;
}

QPointF AnalogStickWidget::follow(const QPointF &point)
{
    double dx = point.x() - m_centre.x();
    double dy = point.y() - m_centre.y();
    const double t = travel();
    const double d = std::hypot(dx, dy);
    // Travel is zero or less once the shorter side is 40 pixels or under; the handle then stays
    // centred and the value is zero, with no division by it.
    if (t <= 0) {
        dx = dy = 0;
    } else if (d > t) {
        // Both parts shrink by the same factor, which keeps the direction. With a travel of 80, a
        // pointer 120 right and 160 up is 200 away, so it becomes 48 and 64, and the value is 0.6,
        // 0.8.
        dx *= t / d;
        dy *= t / d;
    }
    m_handle = m_centre + QPointF(dx, dy);
    if (t <= 0)
        return {};
    return {std::clamp(dx / t, -1.0, 1.0), std::clamp(-dy / t, -1.0, 1.0)};
}
