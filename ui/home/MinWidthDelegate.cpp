/*
 * Widens the standard size hint to a configured minimum, leaving its height as it was.
 */
#include "ui/home/MinWidthDelegate.h"

QSize MinWidthDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (size.width() < m_minWidth)
        size.setWidth(m_minWidth);
    return size;
}
