#pragma once
#include <QDial>

// A wrapping dial that is hard to move by accident: a touch near its centre is ignored, a
// touch or drag that would turn it by more than a set share of its range in one step is
// refused, and lifting the finger never turns it. Only the finger's own turning counts: a
// press, a refused jump and the first point after the finger crossed the centre put the
// dial where the finger is without turning it (`anchored`).
class RobustDial : public QDial {
    Q_OBJECT
public:
    // The dead zone is the disc of this share of the dial's radius around its centre.
    double dead_zone_radius_percent = 0.5;
    // The largest change of value accepted in one event, as a share of the range.
    double max_jump_percent = 0.4;

    explicit RobustDial(QWidget *parent = nullptr);

    bool inDeadZone(const QPointF &point) const;
    // True when going from `from` to `to` turns the dial by more than the jump allowed.
    bool jumpTooLarge(int from, int to) const;

signals:
    // The dial now stands where the finger is; no turn is reported for getting there.
    void anchored(int value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Gesture { Press, Move };
    void filtered(QMouseEvent *event, Gesture gesture);

    // The next point on the rim anchors the dial instead of turning it.
    bool m_anchorNext = true;
};
