/*
 * Indexes a program file on a worker thread: run() walks it line by line, noting the byte offset
 * where each chunk starts and counting lines. The result fields are plain members written without
 * a lock, so they are for reading once the thread has finished; lines_read carries progress
 * meanwhile.
 */
#include "ui/job/FileLinesReader.h"

#include "core/gcode/SourceLineReader.h"

#include <QDebug>
#include <limits>

namespace {
constexpr int kReportEveryChunks = 100;

int clampedCount(qint64 n)
{
    return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}
} // namespace

FileLinesReader::FileLinesReader(const QString &path, int chunk, QObject *parent)
    : QThread(parent)
    , file_path(path)
    , chunk_size(std::max(1, chunk))
{
}

FileLinesReader::~FileLinesReader()
{
    // run() looks at this request between chunks, and the wait keeps the members it writes alive
    // until it returns.
    requestInterruption();
    wait();
}

void FileLinesReader::run()
{
    SourceLineReader reader;
    if (!reader.open(file_path)) {
        error = reader.errorString();
        qWarning().noquote() << "Error building offset map:" << error;
        emit lines_read(0);
        return;
    }
    qint64 chunk = 0;
    qint64 count = 0;
    qint64 nextReport = kReportEveryChunks;
    SourceLine line;
    bool atEnd = false;
    while (!atEnd && !isInterruptionRequested()) {
        if (chunk == nextReport) {
            nextReport += kReportEveryChunks;
            emit lines_read(clampedCount(count));
        }
        // With chunk_size 1000, a file of 2000 lines gets three offsets: the third chunk is begun
        // before next() reports the end.
        chunk_offsets.append(reader.offset());
        for (int i = 0; i < chunk_size; ++i) {
            if (!reader.next(line)) {
                atEnd = true;
                break;
            }
            ++count;
        }
        ++chunk;
    }
    if (reader.hasError()) {
        error = reader.errorString();
        qWarning().noquote() << "Error building offset map:" << error;
    }
    bytes_read = reader.offset();
    reader.close();
    file_line_count = count;
    emit lines_read(clampedCount(count));
}
