#include "ui/home/AnalogSliderWidget.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

AnalogSliderWidget::AnalogSliderWidget(QWidget *parent, const QString &label_text, const Clock *clock)
    : QWidget(parent)
    , m_clock(Clock::or_system(clock))
    , m_label(label_text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnalogSliderWidget::tick);
    updateGeometryValues();
}

void AnalogSliderWidget::updateGeometryValues()
{
    m_centre = QPointF(width() / 2.0, height() / 2.0);
    m_handleRadius = std::min(width(), height()) / 4.0;
    m_trackWidth = 0.5 * m_handleRadius;
    m_margin = m_handleRadius + 5;
    if (!m_grabbed)
        m_handle = m_centre;
}

void AnalogSliderWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateGeometryValues();
}

void AnalogSliderWidget::paintEvent(QPaintEvent *)
{
    updateGeometryValues();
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

    const QPointF at = m_grabbed ? m_handle : m_centre;
    p.setPen(Qt::NoPen);
    p.setBrush(m_grabbed ? QColor(100, 100, 255) : QColor(150, 150, 150));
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

void AnalogSliderWidget::mousePressEvent(QMouseEvent *event)
{
    updateGeometryValues();
    if (std::abs(event->position().x() - m_centre.x()) > m_handleRadius + 10)
        return;
    m_grabbed = true;
    follow(event->position());
    m_timer.start();
}

void AnalogSliderWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grabbed)
        follow(event->position());
}

void AnalogSliderWidget::mouseReleaseEvent(QMouseEvent *)
{
    release();
}

// A hold that ends without a release must still stop the machine.
void AnalogSliderWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_grabbed)
        release();
}

void AnalogSliderWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_grabbed)
        return;
    if ((event->type() == QEvent::ActivationChange && !isActiveWindow()) ||
        (event->type() == QEvent::EnabledChange && !isEnabled()))
        release();
}

void AnalogSliderWidget::follow(const QPointF &point)
{
    const double t = std::max(travel(), 0.0);
    const double dy = std::clamp(point.y() - m_centre.y(), -t, t);
    m_handle = QPointF(m_centre.x(), m_centre.y() + dy);
    // + 0.0: the middle reads 0, never -0.
    m_y = (t > 0 ? std::clamp(-dy / t, -1.0, 1.0) : 0.0) + 0.0;
    update();
}

void AnalogSliderWidget::release()
{
    m_grabbed = false;
    m_handle = m_centre;
    m_timer.stop();
    m_y = 0;
    m_lastY = 0;
    m_lastReportMs = m_clock.now();
    emit moved(0.0);
    update();
}

void AnalogSliderWidget::tick()
{
    if (!m_grabbed || m_y == m_lastY)
        return;
    // Timers may fire a little early; the clock keeps reports at least a tick apart.
    const qint64 now = m_clock.now();
    if (m_lastReportMs && now - *m_lastReportMs < kTickMs)
        return;
    m_lastReportMs = now;
    m_lastY = m_y;
    emit moved(m_y);
}

// The window deactivated (a dialog or another window took over): the pointer's release
// goes elsewhere.
bool AnalogSliderWidget::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && m_grabbed)
        release();
    return QWidget::event(event);
}
