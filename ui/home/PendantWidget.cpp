/*
 * Turns the movement of an on-screen dial into jogs of one selected axis. The dial reports in two
 * ways: dial_anchored only moves the reference point, while dial_changed measures the steps from
 * that point and sends them to the gate as a distance. Both keep m_lastPosition current, so each
 * turn is counted from where the dial last stood.
 */
#include "ui/home/PendantWidget.h"

#include "core/state/MachineGate.h"
#include "core/ControllerModel.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "ui/home/RobustDial.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"
#include "ui/kit/WidgetStyle.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

PendantWidget::PendantWidget(QWidget *parent, ControllerModel *controller)
    : QWidget(parent)
    , m_controller(controller)
{
    auto *row = new QHBoxLayout(this);
    m_dial = new RobustDial(this);
    m_dial->setNotchTarget(5.0);
    // RobustDial reads value() right after each mouse event; without tracking QDial would hold the
    // value back until the finger is lifted.
    m_dial->setTracking(true);
    m_dial->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addStretch();
    row->addWidget(m_dial, 2);
    row->addStretch();

    auto *box = new QGroupBox(QStringLiteral("Axis"), this);
    // Four finger-sized rows do not fit the portrait pad's height: there the buttons
    // stand two by two.
    const bool portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
    auto *grid = new QGridLayout(box);
    grid->setSpacing(20);
    static const char *const names[] = {"X", "Y", "Z", "A"};
    for (int axis = 0; axis < 4; ++axis) {
        auto *button = new ResizablePushButton(QString::fromLatin1(names[axis]), box);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setMinimumHeight(touch_floor(ControllerModel::screen_orientation));
        connect(button, &QPushButton::clicked, this, [this, axis] { select_axis(axis); });
        // Portrait order is X and Y on top, Z and A below.
        if (portrait)
            grid->addWidget(button, axis / 2, axis % 2);
        else
            grid->addWidget(button, axis, 0);
        m_axisButtons[size_t(axis)] = button;
    }
    row->addWidget(box, 1);

    connect(m_dial, &RobustDial::anchored, this, &PendantWidget::dial_anchored);
    connect(m_dial, &QDial::valueChanged, this, &PendantWidget::dial_changed);

    // The buttons and the dial must exist by now, as both calls work on them.
    set_ppr(10);
    select_axis(0);
}

// The dial itself stays usable; only the sending of jogs stops.
void PendantWidget::set_enabled(bool enabled)
{
    m_jogEnabled = enabled;
}

void PendantWidget::set_ppr(int ppr)
{
    // Must equal the dial's range, because dial_changed uses it to undo the wrap. On a wrapping
    // dial 0 and the maximum share one angle, so a range of 10 gives ten detents per turn.
    m_range = ppr;
    m_dial->setRange(0, ppr);
}

void PendantWidget::select_axis(int axis)
{
    if (axis < 0 || axis > 3)
        return;
    for (int i = 0; i < 4; ++i)
        set_widget_style(m_axisButtons[size_t(i)], i == axis ? QStringLiteral("JogButtonSelected") : QStringLiteral("JogButton"));
    for (ResizablePushButton *button : m_axisButtons)
        button->scale();
    m_selectedAxis = axis;
}

void PendantWidget::dial_anchored(int value)
{
    // Touching the dial at a new angle moves the dial there, not the machine.
    m_lastPosition = value;
}

void PendantWidget::dial_changed(int value)
{
    // The shorter way round is taken: from 9 to 1 is -8, which becomes 2 steps forward, and from 0
    // to 10 is 10, which becomes 0 and sends nothing.
    int steps = value - m_lastPosition;
    if (steps > m_range / 2.0)
        steps -= m_range;
    else if (steps < -m_range / 2.0)
        steps += m_range;
    // Stored before the enabled check, so turns made while jogging is off are not saved up and
    // sent later.
    m_lastPosition = value;
    if (steps == 0)
        return;
    // Two detents of 0.01 inch on X give 2 * 0.01 * 25.4 = 0.508 mm.
    const double factor = m_controller->state->units == QLatin1String("metric") ? 1.0 : 25.4;
    AxisFloats delta{0, 0, 0, 0};
    delta[size_t(m_selectedAxis)] = float(steps * step_distance * factor);
    if (m_jogEnabled)
        m_controller->gate->jogPendant(delta);
}
