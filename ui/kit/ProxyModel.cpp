/*
 * Hides the siblings of a chosen root folder in a file-system tree. setRoot_path() stores the
 * cleaned path and its parent, then has the rows filtered again.
 */
#include "ui/kit/ProxyModel.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

ProxyModel::ProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void ProxyModel::setRoot_path(const QString &path)
{
    m_rootPath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    m_rootParent = m_rootPath.isEmpty() ? QString() : QFileInfo(m_rootPath).absolutePath();
    invalidateFilter();
}

bool ProxyModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const auto *fs = qobject_cast<const QFileSystemModel *>(sourceModel());
    if (m_rootPath.isEmpty() || !fs || m_rootPath == m_rootParent) // no root, or the root is "/"
        return true;
    // With root /a/b, rows under /a are compared with it; those under / or /a/b pass, which keeps
    // the way down to the root open.
    if (QDir::cleanPath(fs->filePath(source_parent)) != m_rootParent)
        return true;
    const QModelIndex index = fs->index(source_row, 0, source_parent);
    return QDir::cleanPath(fs->filePath(index)) == m_rootPath;
}
