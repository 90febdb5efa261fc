/*
 * Shows folders and files in two views, each on its own file system model, with a proxy between
 * the folder model and the tree. setRootPath() moves both views and records the root, tree_click()
 * points the list at the tapped folder, and file_click() passes a path on only if isInsideRoot()
 * accepts it. Unfinished copies are kept out twice, by hidden rows and by that check.
 */
#include "ui/kit/FilePickerWidget.h"

#include "core/store/SafeFile.h"
#include "ui/kit/ProxyModel.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

FilePickerWidget::FilePickerWidget(QWidget *parent, bool isPortrait) : QWidget(parent)
{
    m_folderModel = new QFileSystemModel(this);
    m_folderModel->setRootPath(QDir::rootPath());
    m_folderModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    m_proxy = new ProxyModel(this);
    m_proxy->setSourceModel(m_folderModel);

    m_fileModel = new QFileSystemModel(this);
    m_fileModel->setFilter(QDir::Files | QDir::NoDotAndDotDot);
    // Files that miss the name filters are hidden; by default the model would show them greyed
    // out.
    m_fileModel->setNameFilterDisables(false);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("FileManager"));
    m_tree->setIconSize(QSize(40, 40));
    m_tree->setModel(m_proxy);
    m_tree->setHeaderHidden(true);
    // Columns 1 to 3 hold size, type and date, which leaves the tree with the name alone.
    for (int column = 1; column < 4; ++column)
        m_tree->hideColumn(column);

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("FileManager"));
    m_list->setIconSize(QSize(40, 40));
    m_list->setModel(m_fileModel);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->hideColumn(2); // type
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);

    QBoxLayout *layout = isPortrait ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                    : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    // The stretch factors give the tree a third of the height in portrait and two fifths of the
    // width in landscape.
    layout->addWidget(m_tree, isPortrait ? 1 : 2);
    layout->addWidget(m_list, isPortrait ? 2 : 3);

    // A copy under way or cut short is never offered: its rows are hidden as they come.
    connect(m_fileModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        // The model reads a folder in the background, so rows arrive here after the root has been
        // set; `last` is inclusive.
        for (int row = first; row <= last; ++row) {
            if (SafeFile::isTemporaryName(m_fileModel->fileName(m_fileModel->index(row, 0, parent))))
                m_list->setRowHidden(row, parent, true);
        }
    });
    connect(m_tree, &QTreeView::clicked, this, &FilePickerWidget::tree_click);
    connect(m_list, &QTreeView::clicked, this, &FilePickerWidget::file_click);

    setRootPath(QDir::homePath());
}

void FilePickerWidget::setNameFilters(const QStringList &filters) { m_fileModel->setNameFilters(filters); }

bool FilePickerWidget::setRootPath(const QString &rootDir)
{
    // Keeps the path as asked for, even when it is refused below; m_effectiveRoot changes only for
    // a path that exists.
    rootPath = rootDir;
    const QFileInfo info(rootDir);
    if (rootDir.isEmpty() || !info.exists())
        return false;
    const QString root = QDir::cleanPath(info.absoluteFilePath());
    m_effectiveRoot = root;
    m_proxy->setRoot_path(root);
    // The tree hangs from the parent folder so that the root itself can appear as a row: for
    // /data/jobs it starts at /data.
    const QModelIndex parentIndex = m_folderModel->index(QFileInfo(root).absolutePath());
    m_tree->setRootIndex(m_proxy->mapFromSource(parentIndex));
    m_fileModel->setRootPath(root);
    m_list->setRootIndex(m_fileModel->index(root));
    return true;
}

bool FilePickerWidget::isInsideRoot(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.exists() || m_effectiveRoot.isEmpty())
        return false;
    // Links are resolved on both sides, since the root may itself be reached through a link;
    // comparing a resolved path with an unresolved root would refuse its files.
    const QString canonical = info.canonicalFilePath();
    const QString root = QFileInfo(m_effectiveRoot).canonicalFilePath();
    // The name is tested before and after resolving, so a link with an ordinary name to an
    // unfinished copy is refused too.
    if (canonical.isEmpty() || root.isEmpty() || !QFileInfo(canonical).isFile()
        || SafeFile::isTemporaryName(info.fileName()) || SafeFile::isTemporaryName(QFileInfo(canonical).fileName()))
        return false;
    // The closing slash keeps /data/jobs from matching /data/jobs-old/a.txt. The root "/" already
    // ends in one, and a second would match nothing.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return canonical.startsWith(prefix);
}

void FilePickerWidget::tree_click(const QModelIndex &index)
{
    // The tree's index belongs to the proxy and must be mapped back before the folder model can
    // read it.
    const QString path = m_folderModel->filePath(m_proxy->mapToSource(index));
    m_fileModel->setRootPath(path);
    m_list->setRootIndex(m_fileModel->index(path));
    selectedDir = path;
    m_tree->resizeColumnToContents(0);
    emit directory_selected(path);
}

void FilePickerWidget::file_click(const QModelIndex &index)
{
    const QString path = QFileInfo(m_fileModel->filePath(index)).absoluteFilePath();
    // A link leading out of the root, or anything but a regular file, is not taken.
    if (!isInsideRoot(path))
        return;
    // Reached only by an accepted file; a refused tap leaves the earlier selection in place and
    // emits nothing.
    selectedFile = path;
    emit file_selected(path);
}
