#pragma once
#include <QFileSystemModel>

// The file list's model: every cell left-aligned and vertically centred, the size column
// too, so the rows read evenly on the touch screen.
class CustomFileSystemModel : public QFileSystemModel {
    Q_OBJECT
public:
    using QFileSystemModel::QFileSystemModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
