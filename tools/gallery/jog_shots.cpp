/*
 * Puts one jog pad, on a controller of its own, through its jog modes, origin pages and machine
 * states, and grabs a picture after each step. The steps all act on the same pad, so each starts
 * from what the earlier ones left and their order matters. Events are processed before every grab
 * to let the change reach the screen. The analog stick is worked by made-up mouse events, the
 * other controls by direct calls.
 */
#include "tools/gallery/jog_shots.h"

#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "ui/home/AnalogSliderWidget.h"
#include "ui/home/AnalogStickWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/PendantWidget.h"
#include "ui/home/RobustDial.h"
#include "ui/kit/ResizablePushButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QStackedWidget>

namespace {
// Qt separates the button that caused an event from those still down: a move has no cause but a
// held button, a release has a cause but nothing held. sendEvent() delivers before it returns, so
// the event can live on the stack.
void mouse(QWidget *w, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
} // namespace

void shoot_jog_pad(const QString &tag, QSize size, const std::function<void(const QPixmap &, const QString &)> &save)
{
    ControllerModel controller;
    JoggingWidget pad(nullptr, &controller);
    pad.resize(size);
    pad.show();
    // As on a connected, idle machine with the rotary axis on.
    controller.state->mach_state = MachState::IDLE;
    pad.state_handler(MachState::IDLE);
    pad.update_rotary_enabled(true);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-arrows"));

    pad.set_speed(2);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-arrows-speed"));

    pad.set_jog_mode(JogMode::ANALOG_SPEED);
    QApplication::processEvents();
    AnalogStickWidget *stick = pad.analog_stick;
    const QPointF centre(stick->width() / 2.0, stick->height() / 2.0);
    mouse(stick, QEvent::MouseButtonPress, centre);
    // Qt's y axis points down, so the minus sign pushes the stick up. On a 200x200 stick it goes
    // from (100, 100) to (140, 75).
    mouse(stick, QEvent::MouseMove, centre + QPointF(stick->width() / 5.0, -stick->height() / 8.0));
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-analog-held"));
    mouse(stick, QEvent::MouseButtonRelease, centre);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-analog"));

    pad.set_jog_mode(JogMode::PENDANT_DIST);
    pad.pendant_controls->select_axis(2);
    pad.pendant_controls->dial()->setValue(3);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-dial"));

    pad.set_jog_mode(JogMode::ARROWS);
    pad.top_pane->setCurrentIndex(JoggingWidget::XyOriginPage);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-xyorigin"));
    pad.top_pane->setCurrentIndex(JoggingWidget::ZOriginPage);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-zorigin"));

    // Not free to jog (a job runs): the arrows are disabled.
    pad.top_pane->setCurrentIndex(JoggingWidget::ArrowsPage);
    pad.state_handler(MachState::CYCLE);
    QApplication::processEvents();
    save(pad.grab(), tag + QStringLiteral("-jogpad-disabled"));

    controller.shutdown();
}
