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
    const QPointF normal(-dir.y(), dir.x());
    const QPointF b = centre + dir * base;
    return QPolygonF{centre + dir * tip, b + normal * (width / 2), b - normal * (width / 2)};
}
} // namespace

AnalogStickWidget::AnalogStickWidget(QWidget *parent, const Clock *clock)
    : QWidget(parent)
    , m_clock(Clock::or_system(clock))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnalogStickWidget::tick);
    updateGeometryValues();
}

void AnalogStickWidget::updateGeometryValues()
{
    const double side = std::min(width(), height());
    m_centre = QPointF(width() / 2.0, height() / 2.0);
    m_baseRadius = side / 2.0;
    m_handleRadius = side / 6.0;
    if (!m_grabbed)
        m_handle = m_centre;
}

void AnalogStickWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateGeometryValues();
}

void AnalogStickWidget::paintEvent(QPaintEvent *)
{
    updateGeometryValues();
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

    const QPointF at = m_grabbed ? m_handle : m_centre;
    p.setPen(Qt::NoPen);
    p.setBrush(m_grabbed ? QColor(100, 100, 255) : QColor(150, 150, 150));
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

void AnalogStickWidget::mousePressEvent(QMouseEvent *event)
{
    updateGeometryValues();
    const QPointF d = event->position() - m_centre;
    if (std::hypot(d.x(), d.y()) > m_baseRadius)
        return;
    m_grabbed = true;
    follow(event->position());
    m_timer.start();
}

void AnalogStickWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grabbed)
        follow(event->position());
}

void AnalogStickWidget::mouseReleaseEvent(QMouseEvent *)
{
    release();
}

// A hold that ends without a release (the stick hidden, its window losing the pointer to
// another window) must still stop the machine.
void AnalogStickWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_grabbed)
        release();
}

void AnalogStickWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_grabbed)
        return;
    if ((event->type() == QEvent::ActivationChange && !isActiveWindow()) ||
        (event->type() == QEvent::EnabledChange && !isEnabled()))
        release();
}

void AnalogStickWidget::follow(const QPointF &point)
{
    double dx = point.x() - m_centre.x();
    double dy = point.y() - m_centre.y();
    const double t = travel();
    const double d = std::hypot(dx, dy);
    if (t <= 0) {
        dx = dy = 0;
    } else if (d > t) {
        dx *= t / d;
        dy *= t / d;
    }
    m_handle = m_centre + QPointF(dx, dy);
    // + 0.0: the centre reads 0, never -0.
    m_x = (t > 0 ? std::clamp(dx / t, -1.0, 1.0) : 0.0) + 0.0;
    m_y = (t > 0 ? std::clamp(-dy / t, -1.0, 1.0) : 0.0) + 0.0;
    update();
}

void AnalogStickWidget::release()
{
    m_grabbed = false;
    m_handle = m_centre;
    m_timer.stop();
    m_x = m_y = 0;
    m_lastX = m_lastY = 0;
    m_lastReportMs = m_clock.now();
    emit moved(0.0, 0.0);
    update();
}

void AnalogStickWidget::tick()
{
    if (!m_grabbed || (m_x == m_lastX && m_y == m_lastY))
        return;
    // Timers may fire a little early; the clock keeps reports at least a tick apart.
    const qint64 now = m_clock.now();
    if (m_lastReportMs && now - *m_lastReportMs < kTickMs)
        return;
    m_lastReportMs = now;
    m_lastX = m_x;
    m_lastY = m_y;
    emit moved(m_x, m_y);
}

// The window deactivated (a dialog or another window took over): the pointer's release
// goes elsewhere.
bool AnalogStickWidget::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && m_grabbed)
        release();
    return QWidget::event(event);
}
