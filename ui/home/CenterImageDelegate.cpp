/*
 * Paints pixmap cells by hand, centred, and hands other cells to the standard delegate.
 */
#include "ui/home/CenterImageDelegate.h"

#include <QPainter>
#include <QPixmap>

void CenterImageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    // Only a QPixmap counts; an icon or colour decoration takes the standard path.
    if (decoration.typeId() != QMetaType::QPixmap) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QPixmap picture = decoration.value<QPixmap>();
    const QRect cell = option.rect;
    // A picture wider than the cell gets a negative offset and overhangs both sides.
    const int x = cell.left() + (cell.width() - picture.width()) / 2;
    const int y = cell.top() + (cell.height() - picture.height()) / 2;
    painter->drawPixmap(x, y, picture);
}
