#pragma once
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "ui/shell/ApplicationPages.h"
#include "ui/kit/StopControls.h"

#include <QList>
#include <QPushButton>
#include <QString>
#include <utility>

class QWidget;

// What the two navigation bars (landscape Sidebar, portrait Toolbar) have in common.
namespace NavigationBarParts {

// Raises the bus's `abort`: what the ABORT button asks for.
void raiseAbort(ControllerModel *controller);
// Sends the board's abort command; the bars are the only senders.
void sendAbort(ControllerModel *controller);
// Styles the ABORT button as held down or let go.
void styleAbort(QPushButton *button, bool held);

// Makes `button` the bar's ABORT through the bar's own `abort`, `handle_abort`,
// `handle_abort_pressed` and `handle_abort_released`: a click raises the bus's `abort`,
// the button looks pressed while held, and every `abort` on the bus, from whichever
// thread, becomes one abort command to the board, sent from `bar`'s thread.
template <class Bar>
void wireAbort(Bar *bar, QPushButton *button, ControllerModel *controller)
{
    StopControls::mark(button);
    QObject::connect(button, &QPushButton::clicked, bar, &Bar::abort);
    QObject::connect(button, &QPushButton::pressed, bar, &Bar::handle_abort_pressed);
    QObject::connect(button, &QPushButton::released, bar, &Bar::handle_abort_released);
    QObject::connect(controller->hwEvents, &HardwareEvents::abort, bar, &Bar::handle_abort);
}

// Shows the remote-access dialog without blocking.
void showRemoteDialog(QWidget *parent);

// A button of the bar and the page it shows.
using PageButton = std::pair<ApplicationPages, QWidget *>;

// Styles `page`'s button as `marked` and every other as `plain`; true if one is `page`'s.
bool markPage(const QList<PageButton> &buttons, ApplicationPages page, const QString &plain, const QString &marked);

} // namespace NavigationBarParts
