#pragma once
#include "core/Clock.h"

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

// A vertical touch slider for one axis. While the handle is held it reports how far it is
// pushed from the middle (up positive, -1..1) at most once per 10 ms and only when the
// value changed; every release reports zero once.
class AnalogSliderWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 10;

    explicit AnalogSliderWidget(QWidget *parent = nullptr, const QString &label_text = QStringLiteral("?"),
                                const Clock *clock = nullptr);

    QSize sizeHint() const override { return {100, 300}; }

    QString label() const { return m_label; }
    bool grabbed() const { return m_grabbed; }
    double value() const { return m_y; }
    const QTimer &timer() const { return m_timer; }

public slots:
    // One timer tick: reports the value when it changed since the last report.
    void tick();

signals:
    void moved(double y);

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
    double travel() const { return height() / 2.0 - m_margin; }

    const Clock &m_clock;
    QString m_label;
    QTimer m_timer;
    QPointF m_centre;
    QPointF m_handle;
    double m_handleRadius = 0;
    double m_trackWidth = 0;
    double m_margin = 0;
    bool m_grabbed = false;
    double m_y = 0;
    double m_lastY = 0;
    std::optional<qint64> m_lastReportMs;
};
