#pragma once
#include "core/gcode/GcodeFileFormat.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Writes to a file through a few buffers: while one fills, a thread of its own writes the
// others (in the background mode), so analysing and writing overlap. Data is built straight in the
// buffer (begin, grow, end), never copied on its way out. The buffers start small and double
// at each hand-over up to 4 MiB, so a short macro costs little and a large program hands over
// once per few megabytes; they are reused, never allocated per chunk.
class FileSink {
public:
    static constexpr qsizetype kFirstBuffer = 256 * 1024;
    static constexpr qsizetype kBuffer = 4 * 1024 * 1024; // the largest, reached on big files
    static constexpr size_t kQueued = 2; // buffers waiting for the writer: absorbs slow writes

    FileSink() = default;
    ~FileSink() { abandon(); }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    bool open(const QString &path, bool background);
    // A region of `size` bytes after what is buffered; nullptr on a failure.
    char *begin(qsizetype size);
    // The open region enlarged to `size` bytes, its contents kept (it may move).
    char *grow(qsizetype size);
    // The first `size` bytes of the open region are data.
    bool end(qsizetype size);
    bool write(const char *data, qsizetype size);
    // Writes what is left and waits for every write; true when all succeeded. Closes the file.
    bool close();
    void abandon();
    bool isOpen() const { return m_open; }
    // A write failed because the file system is full.
    bool diskFull() const { return m_diskFull; }

private:
    struct Buffer {
        char *data = nullptr;
        qsizetype size = 0;
        qsizetype capacity = 0;
    };
    void run();
    bool writeAll(const char *data, qsizetype size);
    void noteFailure();
    bool handOver(bool last);
    bool reserve(qsizetype free);
    static Buffer allocate(qsizetype capacity);
    static void release(Buffer &b);

    QFile m_file;
    bool m_open = false;
    bool m_background = false;
    Buffer m_fill;            // being filled by the analysis
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Buffer> m_queue; // handed over, in file order; the front is being written
    std::vector<Buffer> m_free; // written, ready to be filled again
    qsizetype m_nextCapacity = kFirstBuffer; // buffers grow as a file turns out large
    bool m_stop = false;
    // Set by the writer thread under the mutex, also read without it by the analysis.
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_diskFull{false};
};

// Writes one analysis file chunk by chunk (layout in GcodeFileFormat.h). A chunk is either
// built in place (beginChunk, growChunk, endChunk) or handed over whole (writeChunk).
class ChunkFileWriter {
public:
    static constexpr qsizetype kChunkRoom = qsizetype(sizeof(gcodefmt::ChunkHeader));

    ChunkFileWriter() = default;
    ~ChunkFileWriter() { abandon(); }
    ChunkFileWriter(const ChunkFileWriter &) = delete;
    ChunkFileWriter &operator=(const ChunkFileWriter &) = delete;

    // `background`: write in a thread of its own (the large files of an analysis).
    bool open(const QString &path, const char (&kind)[5], quint64 analysisId, quint32 recordBytes,
              quint32 chunkSize, bool background = false);
    // Room for a chunk's payload of `bytes` bytes, written in place; growChunk enlarges it
    // (the payload may move, its contents kept); endChunk closes it with its real size.
    char *beginChunk(qsizetype bytes);
    char *growChunk(qsizetype bytes);
    bool endChunk(qsizetype bytes, quint32 count, qint64 firstLine);
    bool writeChunk(const char *payload, qsizetype bytes, quint32 count, qint64 firstLine);
    // Writes the index and the end record and closes the file.
    bool finish();
    // Closes the file as it is (a partial file that every reader rejects).
    void abandon();
    bool isOpen() const { return m_sink.isOpen(); }
    bool diskFull() const { return m_sink.diskFull(); }
    quint64 itemCount() const { return m_items; }
    // Bytes of the file so far (handed to the writer, not necessarily on disk yet).
    qint64 bytes() const { return m_offset; }

private:
    bool put(const void *data, qsizetype size);

    FileSink m_sink;
    quint64 m_id = 0;
    quint64 m_items = 0;
    qint64 m_offset = 0;
    QList<gcodefmt::IndexEntry> m_index;
};

// Reads an analysis file written by ChunkFileWriter. open() checks the header, the end record
// and the index, so a foreign, stale, partial or truncated file is rejected before any chunk is
// read; readChunk() checks each chunk against the index. A short read is a failure.
class ChunkFileReader {
public:
    bool open(const QString &path, const char (&kind)[5], quint32 recordBytes,
              std::optional<quint64> expectedId = std::nullopt);
    void close() { m_file.close(); }
    bool isOpen() const { return m_file.isOpen(); }

    quint64 analysisId() const { return m_header.analysisId; }
    quint32 chunkSize() const { return m_header.chunkSize; }
    quint64 totalItems() const { return m_end.totalItems; }
    qsizetype chunkCount() const { return m_index.size(); }
    const gcodefmt::IndexEntry &entry(qsizetype i) const { return m_index.at(i); }
    quint32 itemsIn(qsizetype chunk) const;
    // Index of the chunk holding item `item`.
    qsizetype chunkOfItem(quint64 item) const;
    // Index of the first chunk that may hold a line >= `line` (chunks are in line order).
    qsizetype chunkOfLine(qint64 line) const;

    // Reads chunk `i`'s payload into `payload` (reusing its storage).
    bool readChunk(qsizetype i, QByteArray &payload);
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why);

    QFile m_file;
    gcodefmt::FileHeader m_header{};
    gcodefmt::EndRecord m_end{};
    QList<gcodefmt::IndexEntry> m_index;
    QString m_error;
};
