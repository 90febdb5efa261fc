#pragma once
#include "ui/home/AnalogHoldWidget.h"

// A round touch stick for two axes: reports how far the handle is pushed from the centre
// (x right, y up, each -1..1, never longer than 1).
class AnalogStickWidget : public AnalogHoldWidget {
    Q_OBJECT
public:
    explicit AnalogStickWidget(QWidget *parent = nullptr, const Clock *clock = nullptr);

    QSize sizeHint() const override { return {200, 200}; }
    QPointF value() const { return heldValue(); }

signals:
    void moved(double x, double y);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool grabsAt(const QPointF &point) const override;
    QPointF follow(const QPointF &point) override;
    void report(const QPointF &value) override { emit moved(value.x(), value.y()); }
    void updateGeometryValues() override;

private:
    double travel() const { return m_baseRadius - 20.0; }

    double m_baseRadius = 0;
    double m_handleRadius = 0;
};
