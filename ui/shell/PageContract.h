#pragma once
#include "core/MessageTypes.h"
#include "ui/shell/ApplicationPages.h"

#include <QStringList>

class QObject;

// What the shell reaches on the pages it builds, by name through Qt's meta-object system,
// so a page of another subsystem only declares these members and needs no shell base
// class. Each entry is "signal:<signature>", "method:<signature>" (a slot or an
// invokable) or "property:<name>".
namespace PageContract {

// Every message page: "signal:dismiss()" plus the update methods of its type.
QStringList messagePage(MessageTypes type);
// The members the main window uses of each application page.
QStringList applicationPage(ApplicationPages page);
// The network tab the status bar follows (settings page's `network_widget`).
QStringList networkWidget();
// The game-controller reader the status bar follows.
QStringList gameController();
// The homing run the page host starts after cleared motor errors (its outcome signals).
QStringList homingRun();
// The run page's `stream_panel`.
QStringList streamPanel();

// The entries of `required` that `object` lacks (empty when it fulfils them all).
QStringList missing(const QObject *object, const QStringList &required);

} // namespace PageContract
