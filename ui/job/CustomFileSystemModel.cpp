#include "ui/job/CustomFileSystemModel.h"

QVariant CustomFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return QFileSystemModel::data(index, role);
}
