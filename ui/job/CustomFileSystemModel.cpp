/*
 * Lists one folder's files as a four-column table, reading and sorting them in a background task
 * so that the GUI thread only swaps finished rows in. A new folder or a refresh leads to start(),
 * which hands the worker copies of the folder and the sort order. When the worker is done, take()
 * checks that the folder is still the wanted one, replaces the rows if they differ and starts the
 * pause timer. Requests that have to wait are remembered in m_again alone, so several of them
 * become a single later read.
 */
#include "ui/job/CustomFileSystemModel.h"

#include "core/BackgroundPool.h"
#include "core/store/SafeFile.h"
#include <QCollator>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <unordered_map>

namespace {
// The suffix is the text after the last dot, as written: "part.v2.nc" gives "nc File", and
// "README" gives plain "File".
QString typeOf(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix();
    return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
}

// Names as people count (file2 before file10), case aside; equal sizes, types or dates
// go by name.
bool before(const CustomFileSystemModel::Entry &a, const CustomFileSystemModel::Entry &b, int column)
{
    switch (column) {
    case CustomFileSystemModel::SizeColumn:
        if (a.size != b.size)
            return a.size < b.size;
        break;
    case CustomFileSystemModel::TypeColumn:
        // This comparison minds case, unlike the one by name: "NC File" comes before "nc File",
        // and the two form separate groups.
        if (const int c = typeOf(a.name).compare(typeOf(b.name)); c != 0)
            return c < 0;
        break;
    case CustomFileSystemModel::ModifiedColumn:
        if (a.modified != b.modified)
            return a.modified < b.modified;
        break;
    default:
        break;
    }
    return a.key.compare(b.key) < 0;
}

// Descending order swaps the arguments rather than negating the result: a negated test would say
// true both ways for equal entries, which std::stable_sort does not allow. The tie-break by name
// turns round too, so files of equal size then run from z to a.
void sortEntries(CustomFileSystemModel::Entries &entries, int column, Qt::SortOrder order)
{
    std::stable_sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        return order == Qt::AscendingOrder ? before(a, b, column) : before(b, a, column);
    });
}

// In the worker: the folder's files (no hidden ones, as the page always showed), sorted.
std::shared_ptr<CustomFileSystemModel::Entries> readFolder(const QString &path, int column, Qt::SortOrder order)
{
    // The sort key is made once for each file, so the many comparisons of a sort, here and later
    // in sort(), use ready keys instead of collating both names anew.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The shown texts too: a date put in words asks the system for its time zone.
    const QLocale locale = QLocale::system();
    auto entries = std::make_shared<CustomFileSystemModel::Entries>();
    const QFileInfoList infos = QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    entries->reserve(size_t(infos.size()));
    for (const QFileInfo &info : infos) {
        // A copy under way or cut short is no program of the operator's.
        if (SafeFile::isTemporaryName(info.fileName()))
            continue;
        entries->push_back({info.fileName(), info.size(), info.lastModified(), collator.sortKey(info.fileName()),
                            locale.formattedDataSize(info.size()),
                            locale.toString(info.lastModified(), QLocale::ShortFormat)});
    }
    sortEntries(*entries, column, order);
    return entries;
}

// Compares position by position, so the same files in another order count as different. The key
// and the shown texts are left out because they are derived from these three fields.
bool sameRows(const CustomFileSystemModel::Entries &a, const CustomFileSystemModel::Entries &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.name == y.name && x.size == y.size && x.modified == y.modified;
    });
}
} // namespace

CustomFileSystemModel::CustomFileSystemModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_pace(new QTimer(this))
    , m_fileIcon(QFileIconProvider().icon(QAbstractFileIconProvider::File))
{
    m_pace->setSingleShot(true);
    m_pace->setInterval(kPaceMs);
    // During the pause refresh() only sets m_again, so however often it was called, one listing
    // follows here.
    connect(m_pace, &QTimer::timeout, this, [this] {
        if (m_again)
            start();
    });
    connect(&m_listing, &QFutureWatcher<std::shared_ptr<Entries>>::finished, this, &CustomFileSystemModel::take);
}

CustomFileSystemModel::~CustomFileSystemModel()
{
    // The worker holds nothing of this model; its result is dropped.
    m_listing.disconnect(this);
}

void CustomFileSystemModel::setRootPath(const QString &path)
{
    if (path == m_root) {
        refresh();
        return;
    }
    // Rows and root change within one model reset, so a view cannot pair an old file's name with
    // the new folder.
    beginResetModel();
    m_entries.clear();
    m_root = path;
    endResetModel();
    // Another folder is read at once; a listing of the old one is dropped when it ends.
    if (m_listing.isRunning())
        m_again = true;
    else
        start();
}

void CustomFileSystemModel::refresh()
{
    if (m_root.isEmpty())
        return;
    if (m_listing.isRunning() || m_pace->isActive()) {
        m_again = true;
        return;
    }
    start();
}

bool CustomFileSystemModel::busy() const
{
    return m_listing.isRunning() || m_again;
}

// Root and sort order are copied twice: into the worker's lambda, which therefore touches no
// member, and into the m_listing fields, by which take() knows what the result was read for.
// m_again is cleared even when the root is empty, or busy() would stay true with nothing to wait
// for.
void CustomFileSystemModel::start()
{
    m_again = false;
    if (m_root.isEmpty())
        return;
    m_listingRoot = m_root;
    m_listingColumn = m_sortColumn;
    m_listingOrder = m_sortOrder;
    m_listing.setFuture(BackgroundPool::run([root = m_root, column = m_sortColumn, order = m_sortOrder] {
        return readFolder(root, column, order);
    }));
}

void CustomFileSystemModel::take()
{
    const std::shared_ptr<Entries> read = m_listing.result();
    // The folder changed during the read: the rows are dropped without listed(), and start() turns
    // to the present root without the pause.
    if (m_listingRoot != m_root) {
        start();
        return;
    }
    // A reset invalidates the views' indexes and with them the selection, so an unchanged listing
    // leaves the rows alone.
    if (read && !sameRows(*read, m_entries)) {
        Entries rows = std::move(*read);
        // An order asked for while it was read.
        if (m_listingColumn != m_sortColumn || m_listingOrder != m_sortOrder)
            sortEntries(rows, m_sortColumn, m_sortOrder);
        beginResetModel();
        m_entries = std::move(rows);
        endResetModel();
        ++m_applied;
    }
    emit listed();
    // However many changes came meanwhile, the next listing waits its turn.
    m_pace->start();
}

// An index that is not a row of this model gives the folder itself, so a caller that needs a file
// has to check the index first.
QString CustomFileSystemModel::filePath(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || size_t(index.row()) >= m_entries.size())
        return m_root;
    return m_root + QLatin1Char('/') + m_entries[size_t(index.row())].name;
}

QModelIndex CustomFileSystemModel::index(const QString &path) const
{
    const QFileInfo info(path);
    // Both sides are cleaned so that the spelling of the folder does not matter: a root "/jobs/"
    // and a file "/jobs/a.nc" both come to "/jobs".
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(m_root))
        return {};
    const QString name = info.fileName();
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.name == name; });
    return it == m_entries.end() ? QModelIndex() : createIndex(int(it - m_entries.begin()), 0);
}

QModelIndex CustomFileSystemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || size_t(row) >= m_entries.size() || column >= ColumnCount)
        return {};
    return createIndex(row, column);
}

int CustomFileSystemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int CustomFileSystemModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CustomFileSystemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_entries.size())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    const Entry &entry = m_entries[size_t(index.row())];
    if (role == Qt::DecorationRole && index.column() == NameColumn)
        return m_fileIcon;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The size and date texts were made by the worker; the type is worked out here at each call.
    switch (index.column()) {
    case NameColumn: return entry.name;
    case SizeColumn: return entry.sizeText;
    case TypeColumn: return typeOf(entry.name);
    case ModifiedColumn: return entry.modifiedText;
    default: return {};
    }
}

QVariant CustomFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn: return tr("Name");
    case SizeColumn: return tr("Size");
    case TypeColumn: return tr("Type");
    case ModifiedColumn: return tr("Date Modified");
    default: return {};
    }
}

void CustomFileSystemModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    // Kept for later listings as well: start() passes them to the worker, and take() sorts again
    // if they changed during the read.
    m_sortColumn = column;
    m_sortOrder = order;
    // Sent before the persistent indexes are fetched, since views and proxies may create some in
    // answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection follows its file to the file's new row.
    const QModelIndexList persistent = persistentIndexList();
    QStringList names;
    names.reserve(persistent.size());
    for (const QModelIndex &i : persistent)
        names << m_entries[size_t(i.row())].name;
    sortEntries(m_entries, m_sortColumn, m_sortOrder);
    // Maps each file to its new row: an index on "b.nc" at row 0 moves to row 1 once "a.nc" sorts
    // before it. Names are unique within a folder and sorting adds or removes none, so at() finds
    // each remembered name.
    std::unordered_map<QString, int> rowOf;
    rowOf.reserve(m_entries.size());
    for (size_t row = 0; row < m_entries.size(); ++row)
        rowOf.emplace(m_entries[row].name, int(row));
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (qsizetype i = 0; i < persistent.size(); ++i)
        moved << createIndex(rowOf.at(names[i]), persistent[i].column());
    // Has to happen before layoutChanged, after which views use their persistent indexes again.
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
