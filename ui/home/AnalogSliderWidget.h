/*
 * Supplies the single-axis side of AnalogHoldWidget: the held value stays a point whose x is 0,
 * and value() and moved() hand out its y alone.
 */
#pragma once
#include "ui/home/AnalogHoldWidget.h"

#include <QString>

// A vertical touch slider for one axis: reports how far the handle is pushed from the
// middle (up positive, -1..1).
class AnalogSliderWidget : public AnalogHoldWidget {
    Q_OBJECT
public:
    explicit AnalogSliderWidget(QWidget *parent = nullptr, const QString &label_text = QStringLiteral("?"),
                                const Clock *clock = nullptr);

    QSize sizeHint() const override { return {100, 200}; }

    QString label() const { return m_label; }
    double value() const { return heldValue().y(); }

signals:
    void moved(double y);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool grabsAt(const QPointF &point) const override;
    QPointF follow(const QPointF &point) override;
    void report(const QPointF &value) override { emit moved(value.y()); }
    void updateGeometryValues() override;

private:
    // Pixels the handle can move either way from the middle. At 100 by 200 the margin is 30, which
    // leaves 70; tiny widgets give a negative result, which follow() handles.
    double travel() const { return height() / 2.0 - m_margin; }

    QString m_label;
    double m_handleRadius = 0;
    double m_trackWidth = 0;
    double m_margin = 0;
};
