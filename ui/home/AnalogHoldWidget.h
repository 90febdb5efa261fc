#pragma once
#include "core/Clock.h"

#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <optional>

// A touch control that jogs while its handle is held: the grab, the paced reports and,
// above all, the release. While held it reports its value (each coordinate -1..1) at most
// once per 10 ms and only when it changed; every release reports zero once, however the
// hold ends. Subclasses say where the handle can be grabbed, how it follows the pointer
// and which signal carries the value.
class AnalogHoldWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 10;

    bool grabbed() const { return m_grabbed; }
    const QTimer &timer() const { return m_timer; }

public slots:
    // One timer tick: reports the value when it changed since the last report.
    void tick();

protected:
    // `clock` paces the reports (the system clock when null).
    AnalogHoldWidget(QWidget *parent, const Clock *clock);

    // Whether a press at `point` takes the handle.
    virtual bool grabsAt(const QPointF &point) const = 0;
    // Moves the handle towards `point`; returns the value it stands for.
    virtual QPointF follow(const QPointF &point) = 0;
    virtual void report(const QPointF &value) = 0;
    // Recomputes the centre and sizes from the widget's size.
    virtual void updateGeometryValues() = 0;

    // updateGeometryValues(), with the handle back at the centre unless held.
    void refreshGeometry();
    QPointF heldValue() const { return m_value; }
    QPointF handleAt() const { return m_grabbed ? m_handle : m_centre; }

    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

    QPointF m_centre;
    QPointF m_handle;

private:
    void moveTo(const QPointF &point);
    void release();

    const Clock &m_clock;
    QTimer m_timer;
    bool m_grabbed = false;
    QPointF m_value;
    QPointF m_last;
    std::optional<qint64> m_lastReportMs;
};
