#pragma once
#include <QList>
#include <QRect>

class QWidget;

// The controls that stop the machine (PAUSE, CANCEL, ABORT, a procedure's own stop, and
// START where it resumes a paused job). Whatever the program lays over the window on its
// own (a notice, a message) leaves them visible and never takes a press meant for them.
namespace StopControls {

// Marks `widget` as a stop control.
void mark(QWidget *widget);
// `widget` is a stop control or lies inside one.
bool within(const QWidget *widget);
// The stop controls on view in `window`, in its coordinates.
QList<QRect> onView(const QWidget *window);

} // namespace StopControls
