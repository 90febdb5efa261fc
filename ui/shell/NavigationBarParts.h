#pragma once
#include "ui/shell/ApplicationPages.h"

#include <QList>
#include <QString>
#include <utility>

class QObject;
class QPushButton;
class QWidget;
class ControllerModel;

// What the two navigation bars (landscape Sidebar, portrait Toolbar) have in common.
namespace NavigationBarParts {

// Makes `button` the bar's ABORT: a click raises the bus's `abort`, the button looks
// pressed while held, and every `abort` on the bus, from whichever thread, becomes one
// abort command to the board, sent from `bar`'s thread.
void wireAbort(QObject *bar, QPushButton *button, ControllerModel *controller);

// Shows the remote-access dialog without blocking.
void showRemoteDialog(QWidget *parent);

// A button of the bar and the page it shows.
using PageButton = std::pair<ApplicationPages, QWidget *>;

// Styles `page`'s button as `marked` and every other as `plain`; true if one is `page`'s.
bool markPage(const QList<PageButton> &buttons, ApplicationPages page, const QString &plain, const QString &marked);

} // namespace NavigationBarParts
