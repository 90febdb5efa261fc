#pragma once
#include <QRect>

class QWidget;

// Keeps a dialog inside the available area of its screen, however large its content or
// the sizes a caller asks for: it is never larger than that area and never placed
// across its edge. `elastic`, when given, is the part that gives up room first: its
// minimum size shrinks by as much as the dialog would overflow.
void keep_on_screen(QWidget *dialog, QWidget *elastic = nullptr);

// The area a dialog opened over `widget` must stay inside: the available geometry of
// the screen its window is on.
QRect dialog_area(const QWidget *widget);
