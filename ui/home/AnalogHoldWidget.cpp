#include "ui/home/AnalogHoldWidget.h"

#include <QMouseEvent>

AnalogHoldWidget::AnalogHoldWidget(QWidget *parent, const Clock *clock)
    : QWidget(parent)
    , m_clock(Clock::or_system(clock))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_timer.setInterval(kTickMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnalogHoldWidget::tick);
}

void AnalogHoldWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshGeometry();
}

void AnalogHoldWidget::refreshGeometry()
{
    updateGeometryValues();
    if (!m_grabbed)
        m_handle = m_centre;
}

void AnalogHoldWidget::mousePressEvent(QMouseEvent *event)
{
    refreshGeometry();
    if (!grabsAt(event->position()))
        return;
    m_grabbed = true;
    moveTo(event->position());
    m_timer.start();
}

void AnalogHoldWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_grabbed)
        moveTo(event->position());
}

void AnalogHoldWidget::mouseReleaseEvent(QMouseEvent *)
{
    release();
}

// A hold that ends without a release (the control hidden, its window losing the pointer
// to another window) must still stop the machine.
void AnalogHoldWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_grabbed)
        release();
}

void AnalogHoldWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_grabbed)
        return;
    if ((event->type() == QEvent::ActivationChange && !isActiveWindow()) ||
        (event->type() == QEvent::EnabledChange && !isEnabled()))
        release();
}

// The window deactivated (a dialog or another window took over): the pointer's release
// goes elsewhere.
bool AnalogHoldWidget::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && m_grabbed)
        release();
    return QWidget::event(event);
}

void AnalogHoldWidget::moveTo(const QPointF &point)
{
    // + 0.0: the centre reads 0, never -0.
    m_value = follow(point) + QPointF(0.0, 0.0);
    update();
}

void AnalogHoldWidget::release()
{
    m_grabbed = false;
    m_handle = m_centre;
    m_timer.stop();
    m_value = m_last = QPointF();
    m_lastReportMs = m_clock.now();
    report(QPointF());
    update();
}

void AnalogHoldWidget::tick()
{
    // Exact: QPointF's own comparison is fuzzy and would swallow a small move.
    if (!m_grabbed || (m_value.x() == m_last.x() && m_value.y() == m_last.y()))
        return;
    // Timers may fire a little early; the clock keeps reports at least a tick apart.
    const qint64 now = m_clock.now();
    if (m_lastReportMs && now - *m_lastReportMs < kTickMs)
        return;
    m_lastReportMs = now;
    m_last = m_value;
    report(m_value);
}
