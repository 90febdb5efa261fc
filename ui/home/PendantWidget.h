#pragma once
#include <QWidget>
#include <array>

class ControllerModel;
class RobustDial;
class ResizablePushButton;

// The on-screen handwheel: a dial with ten detents per turn and the axis buttons X, Y, Z
// and A. Each detent moves the selected axis by `step_distance` (in the machine's units),
// clockwise positive.
class PendantWidget : public QWidget {
    Q_OBJECT
public:
    PendantWidget(QWidget *parent, ControllerModel *controller);

    // Length of one detent in the display units (inches while the units are imperial).
    double step_distance = 1.0;

    void set_enabled(bool enabled);
    bool jog_enabled() const { return m_jogEnabled; }
    void set_ppr(int ppr);
    int selected_axis() const { return m_selectedAxis; }

    RobustDial *dial() const { return m_dial; }
    ResizablePushButton *axisButton(int axis) const { return m_axisButtons[size_t(axis)]; }

public slots:
    void select_axis(int axis);

private:
    void dial_anchored(int value);
    void dial_changed(int value);

    ControllerModel *m_controller;
    RobustDial *m_dial = nullptr;
    std::array<ResizablePushButton *, 4> m_axisButtons{};
    bool m_jogEnabled = true;
    int m_selectedAxis = 0;
    int m_lastPosition = 0;
    int m_range = 10;
};
