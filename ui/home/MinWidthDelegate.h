#pragma once
#include <QStyledItemDelegate>

// The standard size hint, never narrower than `min_width`.
class MinWidthDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MinWidthDelegate(int min_width, QObject *parent = nullptr) : QStyledItemDelegate(parent), m_minWidth(min_width) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_minWidth;
};
