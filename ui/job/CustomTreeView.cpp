/*
 * Announces a click on the entry under a mouse release, then lets QTreeView finish.
 */
#include "ui/job/CustomTreeView.h"

#include <QMouseEvent>

void CustomTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        emit clicked(index);
    QTreeView::mouseReleaseEvent(event);
}
