#pragma once
#include "core/events/EventTypes.h"

#include <QList>
#include <QString>
#include <QWidget>

class ControllerModel;
class QLabel;
class StallPlot;

// Live motor telemetry of one axis while it homes by stall detection: the master torque
// (and the slave torque of a two-motor axis) and the stall threshold, the last 200
// samples of each, with a status line under the plot. Drawn with QPainter from the rings,
// so a sample costs one repaint of at most 600 points.
class StallGraphWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int history_size = 200;

    explicit StallGraphWidget(ControllerModel *controller, const QString &title = QStringLiteral("Motor Telemetry"),
                              QWidget *parent = nullptr);

    // While false, torque and threshold reports are ignored.
    bool active = true;

    bool dualAxis() const { return dual_axis; }
    int axis() const { return m_axis; }
    QString title() const { return m_title; }
    QString message() const;
    QString messageColor() const { return m_color; }

    // The rings, oldest first.
    const QList<double> &masterSamples() const { return m_master; }
    const QList<double> &slaveSamples() const { return m_slave; }
    const QList<double> &sampleNumbers() const { return m_numbers; }
    const QList<double> &thresholdSamples() const { return m_threshold; }
    const QList<double> &thresholdNumbers() const { return m_thresholdNumbers; }
    int samplesTaken() const { return ptr; }

    // The visible ranges of the plot.
    double xMin() const { return m_xMin; }
    double xMax() const { return m_xMax; }
    double yMax() const { return m_yMax; }
    // What the plot draws: the slave curve only while dual.
    bool slaveCurveShown() const { return dual_axis && !m_slave.isEmpty(); }

public slots:
    void setDualAxis(bool dual);
    void switchAxis(int axis_num);
    void setMessage(const QString &message, const QString &color);
    void updateTorque(const IntPair &values);
    void updateThreshold(const IntPair &values);

private:
    friend class StallPlot;
    void refitX();
    void refitY();
    static void push(QList<double> &ring, double value);

    QString m_title;
    QString m_color = QStringLiteral("green");
    bool dual_axis = false;
    int m_axis = -1;
    int ptr = 0;
    int ptr_threshold = 0;
    QList<double> m_master;
    QList<double> m_slave;
    QList<double> m_numbers;
    QList<double> m_threshold;
    QList<double> m_thresholdNumbers;
    double m_xMin = 0;
    double m_xMax = 1;
    double m_yMax = 10;
    StallPlot *m_plot = nullptr;
    QLabel *m_status = nullptr;
};
