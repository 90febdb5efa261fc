#pragma once
#include <QStyledItemDelegate>

// Paints a cell's picture alone, centred; cells without a picture the standard way.
class CenterImageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
