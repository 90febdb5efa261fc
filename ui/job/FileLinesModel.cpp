/*
 * Presents a text file as numbered lines without holding the whole text in memory. After
 * set_file() and then open_file(), a reader thread finds where each chunk of lines starts; when it
 * ends, grow_step() announces the rows, carries out a waiting jump and emits ready. Text is
 * fetched only when data() or a jump needs it: load_chunk() reads one chunk on the calling thread
 * into a cache that drops the least recently used lines. m_index finds a row's node in the list
 * m_lru, so the two must change together.
 */
#include "ui/job/FileLinesModel.h"

#include "core/gcode/SourceLineReader.h"
#include "ui/job/FileLinesReader.h"

#include <QColor>
#include <QDebug>
#include <limits>
#include <utility>

namespace {
const QColor kHighlight(200, 255, 200);
const QColor kEvenLine(150, 150, 150);
const QColor kOddLine(200, 200, 200);
const QColor kText(0, 0, 0);
} // namespace

// Both sizes are at least 1. chunk_size is a divisor throughout, and a cache of at least one chunk
// means that a load cannot push out its own lines before data() reads them.
FileLinesModel::FileLinesModel(int chunk, int cache, QObject *parent)
    : QAbstractTableModel(parent)
    , chunk_size(std::max(1, chunk))
    , cache_size(std::max(1, cache))
{
}

FileLinesModel::~FileLinesModel()
{
    // A reader still indexing a file nobody shows any more stops at its next chunk.
    if (m_reader) {
        m_reader->requestInterruption();
        m_reader->wait();
    }
}

// load_chunk() opens this path again at each load, using offsets from the indexed file, so the
// path has to stay the same once open_file() has run.
void FileLinesModel::set_file(const QString &file_path)
{
    filepath = file_path;
}

void FileLinesModel::open_file()
{
    // A model starts one reader in its life; further calls do nothing.
    if (m_reader)
        return;
    m_reader = new FileLinesReader(filepath, chunk_size, this);
    connect(m_reader, &FileLinesReader::lines_read, this, &FileLinesModel::lines_read);
    connect(m_reader, &QThread::finished, this, &FileLinesModel::reader_finished);
    m_reader->start();
}

bool FileLinesModel::is_reading() const
{
    return m_reader && !m_ready;
}

void FileLinesModel::reader_finished()
{
    if (m_ready || !m_reader)
        return;
    // The thread has finished, so its results can be copied without a lock.
    chunk_offsets = m_reader->chunk_offsets;
    file_line_count = m_reader->file_line_count;
    grow_step();
}

void FileLinesModel::grow_step()
{
    // The viewer keeps nothing per row, so every row read is announced in one go: slices
    // over many event-loop turns only spread the cost of a view that did.
    grow_to(int(std::min<qint64>(file_line_count, std::numeric_limits<int>::max())));
    // Set before the jump below, which would otherwise only be stored as pending again.
    m_ready = true;
    const int pending = std::exchange(m_pendingJump, 0);
    if (pending >= 1 && pending <= file_line_count)
        jump_to_line(pending);
    else
        jump_to_line(1);
    emit ready();
}

int FileLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : loaded_lines;
}

int FileLinesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant FileLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= loaded_lines || index.column() > 1)
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return QString::number(qint64(row) + 1);
        if (auto it = m_index.find(row); it != m_index.end()) {
            // Moves the line to the recently used end. Splicing keeps list iterators valid, so
            // m_index needs no change.
            m_lru.splice(m_lru.end(), m_lru, it.value());
            return it.value()->second;
        }
        // Loads start at a chunk boundary: with chunks of 100, row 257 loads from row 200. If the
        // row is still not cached afterwards, the cell is empty.
        load_chunk(row - row % chunk_size);
        if (auto it = m_index.find(row); it != m_index.end())
            return it.value()->second;
        return QString();
    case Qt::BackgroundRole:
        if (row == m_highlight)
            return kHighlight;
        return row % 2 ? kEvenLine : kOddLine;
    case Qt::ForegroundRole:
        // The backgrounds are light whatever the application's colours.
        return kText;
    case Qt::TextAlignmentRole:
        if (index.column() == 0)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant FileLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section == 0)
            return QStringLiteral("Line");
        if (section == 1)
            return QStringLiteral("Text");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileLinesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool FileLinesModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_growing && loaded_lines < file_line_count;
}

void FileLinesModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    load_chunk(loaded_lines - loaded_lines % chunk_size);
}

// It is const because data() reaches it through load_chunk(). The last row announced is inclusive:
// growing from 0 to 300 rows inserts 0 to 299.
void FileLinesModel::grow_to(int rows) const
{
    // A view may ask for more rows while it hears of an insertion; it gets them after.
    if (rows <= loaded_lines || m_growing)
        return;
    // Rows only ever appear at the end, announced as Qt's views expect.
    auto *self = const_cast<FileLinesModel *>(this);
    m_growing = true;
    self->beginInsertRows(QModelIndex(), loaded_lines, rows - 1);
    self->loaded_lines = rows;
    self->endInsertRows();
    m_growing = false;
}

// The front of m_lru is the line unused for longest. Capacity is counted in lines: 5 chunks of 100
// make 500.
void FileLinesModel::cache_line(int row, QString text) const
{
    if (auto it = m_index.find(row); it != m_index.end()) {
        it.value()->second = std::move(text);
        m_lru.splice(m_lru.end(), m_lru, it.value());
        return;
    }
    // The oldest lines go before the new one comes in, so the cache never holds more
    // than its capacity, not even in the middle of a load.
    const qsizetype capacity = qsizetype(cache_size) * chunk_size;
    while (qsizetype(m_lru.size()) >= capacity) {
        // The index entry goes first, as its key is read from the node about to be removed.
        m_index.remove(m_lru.front().first);
        m_lru.pop_front();
    }
    m_lru.emplace_back(row, std::move(text));
    m_index.insert(row, std::prev(m_lru.end()));
    m_peakCached = std::max(m_peakCached, int(m_lru.size()));
}

// start_row has to be a multiple of chunk_size: reading begins at the chunk's own offset while
// rows are numbered from start_row, so another value would store text under the wrong rows.
void FileLinesModel::load_chunk(int start_row) const
{
    const qsizetype chunk = start_row / chunk_size;
    if (chunk < 0 || chunk >= chunk_offsets.size())
        return;
    // This runs on the GUI thread as the current line moves: read the chunk's own bytes
    // (and one more, for a line end split after a CR), not a whole fresh read block.
    const qint64 from = chunk_offsets.at(chunk);
    // With offsets 0 and 4000, the first chunk asks for 4001 bytes. The last chunk has no
    // following offset, so to is -1 and the size passed is 0.
    const qint64 to = chunk + 1 < chunk_offsets.size() ? chunk_offsets.at(chunk + 1) : -1;
    SourceLineReader reader;
    if (!reader.open(filepath, from, to > from ? qsizetype(to - from + 1) : 0)) {
        qWarning().noquote() << "Error loading chunk:" << reader.errorString();
        return;
    }
    SourceLine line;
    int read = 0;
    while (read < chunk_size && reader.next(line)) {
        cache_line(start_row + read, SourceLineReader::decode(line.text).trimmed());
        ++read;
    }
    // Lines read before the error stay cached, but no rows are added.
    if (reader.hasError()) {
        qWarning().noquote() << "Error loading chunk:" << reader.errorString();
        return;
    }
    // The last chunk may be short: from row 200 with chunks of 100 and 250 lines in all, the rows
    // grow to 250. The 64-bit sum cannot overflow near the largest int.
    grow_to(int(std::min<qint64>(qint64(start_row) + chunk_size, file_line_count)));
}

// Drops cached lines more than one chunk away from the visible ones: for 100 to 140 with chunks of
// 50, rows 50 to 190 stay. A dropped line is read again when data() next asks for it.
void FileLinesModel::set_visible_range(int first_line, int last_line)
{
    visible_first_line = first_line;
    visible_last_line = last_line;
    const qint64 low = qint64(first_line) - chunk_size;
    const qint64 high = qint64(last_line) + chunk_size;
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->first < low || it->first > high) {
            m_index.remove(it->first);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
}

// Only the old and the new row are repainted, and only their background. The row has to exist
// already, which jump_to_line() checks before calling.
void FileLinesModel::set_highlight(int row)
{
    const int previous = std::exchange(m_highlight, row);
    const QList<int> roles{Qt::BackgroundRole};
    if (previous >= 0 && previous < loaded_lines)
        emit dataChanged(index(previous, 0), index(previous, 1), roles);
    emit dataChanged(index(row, 0), index(row, 1), roles);
}

// Line numbers start at 1, rows at 0. While the file is still being read the line is kept, a later
// request replacing an earlier one, and grow_step() makes the jump. An invalid index therefore
// means either refused or postponed.
QModelIndex FileLinesModel::jump_to_line(int line_number)
{
    if (!m_ready) {
        if (m_reader && line_number >= 1) {
            m_pendingJump = line_number;
            qInfo().noquote() << QStringLiteral("Jump to line %1 kept until the file is read").arg(line_number);
        } else {
            qInfo().noquote() << QStringLiteral("Invalid jump to line: %1/%2").arg(line_number).arg(file_line_count);
        }
        return {};
    }
    if (line_number < 1 || line_number > file_line_count) {
        qInfo().noquote() << QStringLiteral("Invalid jump to line: %1/%2").arg(line_number).arg(file_line_count);
        return {};
    }
    const int row = line_number - 1;
    if (!m_index.contains(row))
        load_chunk(row - row % chunk_size);
    if (row >= loaded_lines)
        return {};
    set_highlight(row);
    return index(row, 0);
}
