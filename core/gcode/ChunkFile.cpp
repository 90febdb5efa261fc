/*
 * Writes and reads files made of a header, a run of chunks, an index and an end record. The chunk
 * writer builds each chunk inside the sink's fill buffer and tracks offsets and item numbers as it
 * goes, which become the index at the end. In background mode a full buffer moves through a queue
 * to one writer thread and comes back through a free list; the queue, the free list and the stop
 * flag are shared under one mutex. The reader works from the tail: the end record locates the
 * index, and the index locates every chunk.
 */
#include "core/gcode/ChunkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

using namespace gcodefmt;

// Rounds large requests up to whole multiples of 4 MiB, so 5 MiB becomes 8 MiB; this also keeps
// the size a multiple of the 2 MiB alignment. The returned capacity is the rounded one, so the
// surplus is usable. On failure the buffer has null data and capacity 0.
FileSink::Buffer FileSink::allocate(qsizetype capacity)
{
    void *p = nullptr;
#ifdef Q_OS_LINUX
    if (capacity >= kBuffer) {
        // Huge pages: a fresh buffer costs two page faults instead of a thousand.
        capacity = (capacity + kBuffer - 1) / kBuffer * kBuffer;
        p = std::aligned_alloc(2 * 1024 * 1024, size_t(capacity));
        if (p)
            madvise(p, size_t(capacity), MADV_HUGEPAGE);
    }
#endif
    if (!p)
        p = std::malloc(size_t(capacity));
    return p ? Buffer{static_cast<char *>(p), 0, capacity} : Buffer{};
}

// Resets the buffer after freeing it, so releasing it again does nothing.
void FileSink::release(Buffer &b)
{
    std::free(b.data);
    b = Buffer{};
}

bool FileSink::open(const QString &path, bool background)
{
    // Joins any earlier writer thread first, which is why the flags below can be reset without the
    // lock.
    abandon();
    m_failed = false;
    m_diskFull = false;
    m_stop = false;
    m_nextCapacity = kFirstBuffer;
    if (path.isEmpty())
        return false;
    if (background && QFile::exists(path)) {
        // Emptying a file of hundreds of megabytes takes a while: move it aside and let a
        // thread of its own remove it, not waited for (a leftover is removed next time).
        const QString old = path + QStringLiteral(".old");
        // QFile::rename does not replace an existing file, so a leftover here would block the
        // move. If the move fails anyway, the truncating open below empties the file in place.
        QFile::remove(old);
        if (QFile::rename(path, old))
            std::thread([name = QFile::encodeName(old).toStdString()] { std::remove(name.c_str()); }).detach();
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    m_open = true;
    m_background = background;
    // Started only once the file is open: from here until the join in close(), the writes to
    // m_file are made by this thread.
    if (background)
        m_thread = std::thread([this] { run(); });
    return true;
}

// A write may take only part of the data, so it repeats from where the last one stopped. Zero
// counts as a failure, or the loop might never end. errno is cleared each time so that
// noteFailure() does not judge by an older error.
bool FileSink::writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        errno = 0;
        const qint64 n = m_file.write(data, size);
        if (n <= 0) {
            noteFailure();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The buffer stays at the front of the queue while it is written, with the lock released. An empty
// queue therefore means written, not just picked up, and close() relies on that. A failed write
// does not end the loop, since handOver() and close() wait for the queue to shrink. A stop takes
// effect only once the queue is empty.
void FileSink::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const Buffer b = m_queue.front();
        lock.unlock();
        const bool ok = writeAll(b.data, b.size);
        lock.lock();
        m_failed = m_failed || !ok;
        m_queue.pop_front();
        m_free.push_back(b);
        m_cv.notify_all();
    }
}

void FileSink::noteFailure()
{
    // The file system said it has no room (rather than any other failure).
    const int error = errno;
    // An exhausted quota counts as a full disk too.
    if (error == ENOSPC || error == EDQUOT || m_file.error() == QFileDevice::ResourceError)
        m_diskFull = true;
}

// In the foreground the buffer is written here and kept for reuse. In the background it is queued,
// waiting while two are already there (the one being written included), so a slow disk holds the
// caller back. After a failure nothing more is queued and m_fill keeps its buffer for close() to
// release.
bool FileSink::handOver(bool last)
{
    if (!m_background) {
        const bool ok = writeAll(m_fill.data, m_fill.size);
        m_fill.size = 0;
        m_failed = m_failed || !ok;
        return ok;
    }
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_queue.size() < kQueued; });
    if (m_failed)
        return false;
    m_queue.push_back(m_fill);
    m_fill = Buffer{};
    if (!last) {
        // A written buffer is filled again when it is large enough for the next turn.
        m_nextCapacity = qMin(kBuffer, m_nextCapacity * 2);
        // Free buffers that are now too small are released on the way to one that fits. If none
        // fits, m_fill stays empty and reserve() allocates.
        while (!m_free.empty() && !m_fill.data) {
            Buffer b = m_free.back();
            m_free.pop_back();
            if (b.capacity >= m_nextCapacity)
                m_fill = Buffer{b.data, 0, b.capacity};
            else
                release(b);
        }
    }
    lock.unlock();
    m_cv.notify_all();
    return true;
}

// Tries the current buffer, then hands it over and tries what replaced it, and allocates last. By
// then nothing is buffered, so a 600 KiB region with a next capacity of 256 KiB gets a buffer of
// 600 KiB.
bool FileSink::reserve(qsizetype free)
{
    if (m_fill.capacity - m_fill.size >= free)
        return true;
    if (m_fill.size > 0 && !handOver(false))
        return false;
    if (m_fill.capacity - m_fill.size >= free)
        return true;
    // No buffer yet, or too small for this region: a larger one, keeping what is in it.
    Buffer bigger = allocate(qMax(m_nextCapacity, m_fill.size + free));
    if (!bigger.data) {
        // The writer thread reads this flag and stores it back under the mutex; without the lock
        // here, its store could wipe out this failure.
        std::lock_guard guard(m_mutex);
        m_failed = true;
        return false;
    }
    if (m_fill.capacity)
        std::memcpy(bigger.data, m_fill.data, size_t(m_fill.capacity));
    bigger.size = m_fill.size;
    release(m_fill);
    m_fill = bigger;
    return true;
}

// Does not advance the size: the region counts as data only after end(). The pointer holds until
// the next begin() or grow(), which may change the buffer.
char *FileSink::begin(qsizetype size)
{
    if (!m_open || !reserve(size))
        return nullptr;
    return m_fill.data + m_fill.size;
}

// `size` is the new total of the open region, not an addition to it.
char *FileSink::grow(qsizetype size)
{
    if (m_fill.capacity - m_fill.size >= size)
        return m_fill.data + m_fill.size;
    // Enlarge in place: the open region cannot be handed over unfinished.
    Buffer bigger = allocate(qMax(m_nextCapacity, m_fill.size + size));
    if (!bigger.data) {
        std::lock_guard guard(m_mutex);
        m_failed = true;
        return nullptr;
    }
    // Copies the whole capacity, not just `size` bytes, because the open region lies beyond
    // `size`. It fits: the new buffer is allocated only when the old capacity is too small.
    std::memcpy(bigger.data, m_fill.data, size_t(m_fill.capacity));
    bigger.size = m_fill.size;
    release(m_fill);
    m_fill = bigger;
    return m_fill.data + m_fill.size;
}

// A false result may come from an earlier buffer that failed in the background, not from this
// region.
bool FileSink::end(qsizetype size)
{
    m_fill.size += size;
    return !m_failed;
}

bool FileSink::write(const char *data, qsizetype size)
{
    char *p = begin(size);
    if (!p)
        return false;
    if (size)
        std::memcpy(p, data, size_t(size));
    return end(size);
}

// Order matters: queue the last buffer, let the queue empty, stop and join the thread, and only
// then touch the free list and the file without the lock. Resources are released even when a write
// failed.
bool FileSink::close()
{
    if (!m_open)
        return false;
    bool ok = true;
    if (m_fill.size > 0)
        ok = handOver(true);
    if (m_thread.joinable()) {
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_queue.empty(); });
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    for (Buffer &b : m_free)
        release(b);
    m_free.clear();
    release(m_fill);
    errno = 0;
    m_file.close();
    // Closing can fail although the writes succeeded, so it is checked apart from m_failed.
    if (m_file.error() != QFileDevice::NoError)
        noteFailure();
    m_open = false;
    return ok && !m_failed && m_file.error() == QFileDevice::NoError;
}

// What is buffered is still written by close(); only its result is ignored.
void FileSink::abandon()
{
    if (m_open)
        close();
    release(m_fill);
}

bool ChunkFileWriter::open(const QString &path, const char (&kind)[5], quint64 analysisId, quint32 recordBytes,
                           quint32 chunkSize, bool background)
{
    abandon();
    m_id = analysisId;
    m_items = 0;
    m_index.clear();
    m_offset = 0;
    if (!m_sink.open(path, background))
        return false;
    FileHeader h{};
    std::memcpy(h.magic, kMagic, 4);
    // `kind` is four characters and a terminator; the terminator is not stored.
    std::memcpy(h.kind, kind, 4);
    h.version = kVersion;
    h.headerBytes = sizeof(FileHeader);
    h.analysisId = analysisId;
    h.recordBytes = recordBytes;
    h.chunkSize = chunkSize;
    // Going through put() moves m_offset past the header, which makes it the offset of the first
    // chunk.
    if (!put(&h, sizeof h)) {
        abandon();
        return false;
    }
    return true;
}

bool ChunkFileWriter::put(const void *data, qsizetype size)
{
    m_offset += size;
    return m_sink.write(static_cast<const char *>(data), size);
}

// Leaves room for the chunk header in front of the payload, because the count and the final size
// are known only at endChunk().
char *ChunkFileWriter::beginChunk(qsizetype bytes)
{
    char *p = m_sink.begin(kChunkRoom + bytes);
    return p ? p + kChunkRoom : nullptr;
}

char *ChunkFileWriter::growChunk(qsizetype bytes)
{
    char *p = m_sink.grow(kChunkRoom + bytes);
    return p ? p + kChunkRoom : nullptr;
}

// `bytes` must not exceed the room last asked for with beginChunk() or growChunk(); the grow()
// call then just returns the region's start without moving it.
bool ChunkFileWriter::endChunk(qsizetype bytes, quint32 count, qint64 firstLine)
{
    char *p = m_sink.grow(kChunkRoom + bytes); // the region as it stands
    if (!p)
        return false;
    ChunkHeader ch{};
    std::memcpy(ch.tag, "DATA", 4);
    ch.count = count;
    ch.bytes = quint64(bytes);
    std::memcpy(p, &ch, sizeof ch);
    // Must come before the two sums below: the entry takes the chunk's own offset and the number
    // of items before it. Chunks of 100, 100 and 50 items get first items 0, 100 and 200.
    m_index.append(IndexEntry{quint64(m_offset), m_items, firstLine});
    m_items += count;
    m_offset += kChunkRoom + bytes;
    return m_sink.end(kChunkRoom + bytes);
}

bool ChunkFileWriter::writeChunk(const char *payload, qsizetype bytes, quint32 count, qint64 firstLine)
{
    char *p = beginChunk(bytes);
    if (!p)
        return false;
    std::memcpy(p, payload, size_t(bytes));
    return endChunk(bytes, count, firstLine);
}

bool ChunkFileWriter::finish()
{
    if (!m_sink.isOpen())
        return false;
    // Taken before the tail is added to m_offset, since the reader seeks to the start of the
    // index.
    const quint64 indexOffset = quint64(m_offset);
    ChunkHeader ih{};
    std::memcpy(ih.tag, "INDX", 4);
    ih.count = quint32(m_index.size());
    ih.bytes = quint64(m_index.size()) * sizeof(IndexEntry);
    ChunkHeader eh{};
    std::memcpy(eh.tag, "END!", 4);
    eh.count = quint32(m_index.size());
    eh.bytes = sizeof(EndRecord);
    const EndRecord er{m_items, indexOffset, m_id};
    std::vector<char> tail(sizeof ih + size_t(ih.bytes) + sizeof eh + sizeof er);
    char *p = tail.data();
    std::memcpy(p, &ih, sizeof ih);
    p += sizeof ih;
    if (ih.bytes)
        std::memcpy(p, m_index.constData(), size_t(ih.bytes));
    p += ih.bytes;
    std::memcpy(p, &eh, sizeof eh);
    p += sizeof eh;
    std::memcpy(p, &er, sizeof er);
    m_offset += qsizetype(tail.size());
    const bool ok = m_sink.write(tail.data(), qsizetype(tail.size()));
    // Closes even when the tail could not be written, so the thread and the buffers are let go
    // either way.
    const bool closed = m_sink.close();
    return closed && ok;
}

void ChunkFileWriter::abandon()
{
    m_sink.abandon();
}

// Leaves the reader closed with no chunks and no items. readChunk() uses it too, so one damaged
// chunk ends all reading until the next open().
bool ChunkFileReader::fail(const QString &why)
{
    m_error = why;
    m_file.close();
    m_index.clear();
    m_end = EndRecord{};
    return false;
}

bool ChunkFileReader::open(const QString &path, const char (&kind)[5], quint32 recordBytes,
                           std::optional<quint64> expectedId)
{
    m_file.close();
    m_index.clear();
    m_error.clear();
    if (path.isEmpty())
        return fail(QStringLiteral("no private folder for the analysis files"));
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(m_file.errorString());
    const qint64 size = m_file.size();
    // Also keeps the seek to the trailer below from going negative.
    if (size < qint64(sizeof(FileHeader)) + kTrailerBytes)
        return fail(QStringLiteral("file too short"));
    if (m_file.read(reinterpret_cast<char *>(&m_header), sizeof m_header) != qint64(sizeof m_header))
        return fail(QStringLiteral("short read of the header"));
    if (!sameTag(m_header.magic, kMagic) || !sameTag(m_header.kind, kind))
        return fail(QStringLiteral("not a %1 analysis file").arg(QLatin1String(kind, 4)));
    if (m_header.version != kVersion || m_header.headerBytes != sizeof(FileHeader))
        return fail(QStringLiteral("analysis file version %1, expected %2").arg(m_header.version).arg(kVersion));
    if (m_header.recordBytes != recordBytes)
        return fail(QStringLiteral("unexpected record size"));
    if (expectedId && m_header.analysisId != *expectedId)
        return fail(QStringLiteral("file of another analysis"));

    ChunkHeader eh{};
    if (!m_file.seek(size - kTrailerBytes) || m_file.read(reinterpret_cast<char *>(&eh), sizeof eh) != sizeof eh
        || m_file.read(reinterpret_cast<char *>(&m_end), sizeof m_end) != sizeof m_end)
        return fail(QStringLiteral("short read of the end record"));
    if (!sameTag(eh.tag, "END!") || eh.bytes != sizeof(EndRecord) || m_end.analysisId != m_header.analysisId)
        return fail(QStringLiteral("file incomplete (no end record)"));
    const quint64 indexOffset = m_end.indexOffset;
    // Widened to 64 bits before multiplying, so a large count does not overflow.
    const quint64 indexBytes = quint64(eh.count) * sizeof(IndexEntry);
    // The index must end exactly where the trailer begins, with no gap or overlap.
    if (indexOffset < sizeof(FileHeader) || indexOffset + sizeof(ChunkHeader) + indexBytes != quint64(size - kTrailerBytes))
        return fail(QStringLiteral("index out of place"));
    ChunkHeader ih{};
    if (!m_file.seek(qint64(indexOffset)) || m_file.read(reinterpret_cast<char *>(&ih), sizeof ih) != sizeof ih)
        return fail(QStringLiteral("short read of the index"));
    if (!sameTag(ih.tag, "INDX") || ih.count != eh.count || ih.bytes != indexBytes)
        return fail(QStringLiteral("index damaged"));
    m_index.resize(ih.count);
    if (m_file.read(reinterpret_cast<char *>(m_index.data()), qint64(indexBytes)) != qint64(indexBytes))
        return fail(QStringLiteral("short read of the index"));
    // Chunks follow each other in item order; each leaves room for its own header.
    quint64 prevOffset = 0;
    // With a chunk size of 100 and 250 items, first items 0, 100 and 200 pass. An empty chunk, one
    // above the chunk size, a first item other than 0 or overlapping offsets are rejected. A chunk
    // size of 0 sets no upper limit.
    for (qsizetype i = 0; i < m_index.size(); ++i) {
        const IndexEntry &e = m_index.at(i);
        const quint64 next = i + 1 < m_index.size() ? m_index.at(i + 1).offset : indexOffset;
        const quint64 nextItem = i + 1 < m_index.size() ? m_index.at(i + 1).firstItem : m_end.totalItems;
        if (e.offset < sizeof(FileHeader) || e.offset < prevOffset || e.offset + sizeof(ChunkHeader) > next
            || nextItem <= e.firstItem || (m_header.chunkSize && nextItem - e.firstItem > m_header.chunkSize)
            || (i == 0 && e.firstItem != 0))
            return fail(QStringLiteral("index damaged"));
        prevOffset = e.offset + sizeof(ChunkHeader);
    }
    // The loop above checks nothing when the index is empty, so the total is checked here.
    if (m_index.isEmpty() && m_end.totalItems != 0)
        return fail(QStringLiteral("index damaged"));
    return true;
}

// A chunk's count is the distance to the next chunk's first item, or to the total for the last:
// 250 - 200 = 50. `chunk` must be in range.
quint32 ChunkFileReader::itemsIn(qsizetype chunk) const
{
    const quint64 next = chunk + 1 < m_index.size() ? m_index.at(chunk + 1).firstItem : m_end.totalItems;
    return quint32(next - m_index.at(chunk).firstItem);
}

// Finds the first chunk that starts after `item` and steps back one. With first items 0, 100 and
// 200, item 100 gives chunk 1. An item past the end gives the last chunk, and an empty index gives
// -1.
qsizetype ChunkFileReader::chunkOfItem(quint64 item) const
{
    auto it = std::upper_bound(m_index.cbegin(), m_index.cend(), item,
                               [](quint64 v, const IndexEntry &e) { return v < e.firstItem; });
    return qsizetype(it - m_index.cbegin()) - 1;
}

qsizetype ChunkFileReader::chunkOfLine(qint64 line) const
{
    // The last chunk whose first line is below `line` may still hold it.
    auto it = std::lower_bound(m_index.cbegin(), m_index.cend(), line,
                               [](const IndexEntry &e, qint64 v) { return e.firstLine < v; });
    const qsizetype i = qsizetype(it - m_index.cbegin());
    return i > 0 ? i - 1 : 0;
}

bool ChunkFileReader::readChunk(qsizetype i, QByteArray &payload)
{
    // A bad index returns false without closing the file or setting an error text, unlike the
    // failures below.
    if (!m_file.isOpen() || i < 0 || i >= m_index.size())
        return false;
    const IndexEntry &e = m_index.at(i);
    const quint64 next = i + 1 < m_index.size() ? m_index.at(i + 1).offset : m_end.indexOffset;
    ChunkHeader ch{};
    if (!m_file.seek(qint64(e.offset)) || m_file.read(reinterpret_cast<char *>(&ch), sizeof ch) != sizeof ch)
        return fail(QStringLiteral("short read of chunk %1").arg(i));
    // The size is matched against the index before it is used to resize the payload.
    if (!sameTag(ch.tag, "DATA") || ch.count != itemsIn(i) || e.offset + sizeof ch + ch.bytes != next)
        return fail(QStringLiteral("chunk %1 damaged").arg(i));
    payload.resize(qsizetype(ch.bytes));
    if (m_file.read(payload.data(), qint64(ch.bytes)) != qint64(ch.bytes))
        return fail(QStringLiteral("short read of chunk %1").arg(i));
    return true;
}
