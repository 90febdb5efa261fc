#pragma once
#include "core/Clock.h"

#include <QPointF>
#include <optional>
#include <QTimer>
#include <QWidget>

// A round touch stick for two axes. While the handle is held it reports how far it is
// pushed from the centre (x right, y up, each -1..1, never longer than 1) at most once per
// 10 ms and only when the value changed; every release reports zero once.
class AnalogStickWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 10;

    // `clock` paces the reports (the system clock when null).
    explicit AnalogStickWidget(QWidget *parent = nullptr, const Clock *clock = nullptr);

    QSize sizeHint() const override { return {200, 200}; }

    bool grabbed() const { return m_grabbed; }
    QPointF value() const { return {m_x, m_y}; }
    const QTimer &timer() const { return m_timer; }

public slots:
    // One timer tick: reports the value when it changed since the last report.
    void tick();

signals:
    void moved(double x, double y);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateGeometryValues();
    void follow(const QPointF &point);
    void release();
    double travel() const { return m_baseRadius - 20.0; }

    const Clock &m_clock;
    QTimer m_timer;
    QPointF m_centre;
    QPointF m_handle;
    double m_baseRadius = 0;
    double m_handleRadius = 0;
    bool m_grabbed = false;
    double m_x = 0;
    double m_y = 0;
    double m_lastX = 0;
    double m_lastY = 0;
    std::optional<qint64> m_lastReportMs;
};
