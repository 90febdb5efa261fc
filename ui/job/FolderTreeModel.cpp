/*
 * Keeps a tree of standard items in step with the folders on disk. setRootPath and refresh lead to
 * start, which has a worker run readFolders; the watcher's finished signal then calls take, which
 * rebuilds the rows only if the list differs. m_again holds a request that came during a reading
 * or the pause after it, and m_listingRoot tells take whether the result still belongs to the
 * current root.
 */
#include "ui/job/FolderTreeModel.h"

#include "core/BackgroundPool.h"
#include <QCollator>
#include <QDir>
#include <QFileIconProvider>
#include <QHash>
#include <QTimer>
#include <algorithm>

namespace {
// Holds the full path for filePath; the display text is the folder's bare name, which index(path)
// matches.
constexpr int kPathRole = Qt::UserRole + 1;

// In the worker: every folder under `root` (links to folders are not followed), as paths
// relative to it, each folder's own in the order people count names.
QStringList readFolders(const QString &root)
{
    QCollator collator;
    // Numbers compare by value: "part2" comes before "part10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList out;
    std::function<void(const QString &, int)> walk = [&](const QString &relative, int depth) {
        // The root's own folders are depth 1, so those at depth 16 are still listed but not
        // entered.
        if (depth > FolderTreeModel::kMaxDepth)
            return;
        QStringList names = QDir(relative.isEmpty() ? root : root + QLatin1Char('/') + relative)
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
        std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        for (const QString &name : std::as_const(names)) {
            // Once the list is full, each outer call meets the same test at its next name, so the
            // whole walk unwinds.
            if (out.size() >= FolderTreeModel::kMaxFolders)
                return;
            const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // A folder goes in before its children; take needs that order to find the parent's
            // item.
            out << path;
            walk(path, depth + 1);
        }
    };
    walk(QString(), 1);
    return out;
}
} // namespace

FolderTreeModel::FolderTreeModel(QObject *parent)
    : QStandardItemModel(parent)
    , m_pace(new QTimer(this))
    , m_folderIcon(QFileIconProvider().icon(QAbstractFileIconProvider::Folder))
{
    setColumnCount(1);
    m_pace->setSingleShot(true);
    m_pace->setInterval(kPaceMs);
    connect(m_pace, &QTimer::timeout, this, [this] {
        if (m_again)
            start();
    });
    connect(&m_listing, &QFutureWatcher<QStringList>::finished, this, &FolderTreeModel::take);
}

FolderTreeModel::~FolderTreeModel()
{
    // The reading may outlast the model. It works on its own copy of the root, and its end must no
    // longer call take.
    m_listing.disconnect(this);
}

void FolderTreeModel::setRootPath(const QString &path)
{
    if (path == m_root) {
        refresh();
        return;
    }
    m_root = path;
    // With the old list gone, a new root's folders count as changed. A root without folders
    // matches the empty list, so then only listed is emitted.
    m_folders.clear();
    m_count = -1;
    // The root's row at once; its folders once read.
    clear();
    // clear() also sets the column count to zero.
    setColumnCount(1);
    auto *top = new QStandardItem(m_folderIcon, QDir(path).dirName().isEmpty() ? path : QDir(path).dirName());
    top->setData(path, kPathRole);
    top->setEditable(false);
    appendRow(top);
    // The running reading is for an earlier root; take drops its result and starts again without
    // the pause.
    if (m_listing.isRunning())
        m_again = true;
    else
        start();
}

void FolderTreeModel::refresh()
{
    if (m_root.isEmpty())
        return;
    if (m_listing.isRunning() || m_pace->isActive()) {
        m_again = true;
        return;
    }
    start();
}

bool FolderTreeModel::busy() const
{
    return m_listing.isRunning() || m_again;
}

void FolderTreeModel::start()
{
    // The reading about to start answers the requests gathered so far.
    m_again = false;
    if (m_root.isEmpty())
        return;
    m_listingRoot = m_root;
    m_listing.setFuture(BackgroundPool::run([root = m_root] { return readFolders(root); }));
}

void FolderTreeModel::take()
{
    if (m_listingRoot != m_root) {
        start();
        return;
    }
    const QStringList folders = m_listing.result();
    m_count = int(folders.size());
    // An equal list leaves the rows alone, so indexes, selection and expanded folders in a view
    // survive.
    if (folders != m_folders) {
        m_folders = folders;
        emit foldersAboutToChange();
        // Built apart and put in with one insertion.
        QList<QStandardItem *> firsts;
        QHash<QString, QStandardItem *> items;
        for (const QString &relative : folders) {
            // For "a/b" the parent is looked up as "a" and the row is named "b"; "a" has no slash
            // and goes directly under the root.
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            QStandardItem *parent = slash < 0 ? nullptr : items.value(relative.left(slash), nullptr);
            if (slash >= 0 && !parent)
                continue;
            auto *row = new QStandardItem(m_folderIcon, relative.mid(slash + 1));
            row->setData(m_root + QLatin1Char('/') + relative, kPathRole);
            row->setEditable(false);
            if (parent)
                parent->appendRow(row);
            else
                firsts << row;
            items.insert(relative, row);
        }
        // The root's row stays, and with it its index; only the rows below are replaced.
        QStandardItem *top = item(0);
        top->removeRows(0, top->rowCount());
        if (!firsts.isEmpty())
            top->appendRows(firsts);
        emit foldersChanged();
    }
    emit listed();
    // Requests 100 and 300 ms from now only set m_again and share one reading when the timer fires
    // at 500.
    m_pace->start();
}

QString FolderTreeModel::filePath(const QModelIndex &index) const
{
    return index.isValid() ? index.data(kPathRole).toString() : QString();
}

QModelIndex FolderTreeModel::index(const QString &path) const
{
    const QString wanted = QDir::cleanPath(path);
    if (rowCount() == 0 || m_root.isEmpty())
        return {};
    QModelIndex at = QStandardItemModel::index(0, 0);
    if (wanted == QDir::cleanPath(m_root))
        return at;
    // The closing slash keeps a sibling out: with root /x/jobs, /x/jobs2 does not match.
    const QString prefix = QDir::cleanPath(m_root) + QLatin1Char('/');
    if (!wanted.startsWith(prefix))
        return {};
    // Goes down one level per name, comparing exactly; a folder not in the tree yet gives an
    // invalid index.
    for (const QString &name : wanted.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QModelIndex next;
        for (int row = 0; row < rowCount(at) && !next.isValid(); ++row)
            if (QStandardItemModel::index(row, 0, at).data(Qt::DisplayRole).toString() == name)
                next = QStandardItemModel::index(row, 0, at);
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}
