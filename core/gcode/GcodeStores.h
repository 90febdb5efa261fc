#pragma once
// Writers of "<tag>.blk" and "<tag>.lines": each chunk of up to 1000 items is built in the
// file's write buffer and goes to disk when it closes, so a program is never held whole.
#include "core/gcode/ChunkFile.h"

#include <QByteArrayView>
#include <vector>

// The rarely used fields of a line's own block and its raw text.
struct BlockExtras {
    quint8 flags = 0; // gcodefmt::ExtraFlag
    double arc[3] = {0, 0, 0};
    double radius = 0;
    double tool = 0;
    double dwell = 0;
    QByteArrayView raw; // the source line as read, valid UTF-8, line end included
};

class GcodeBlockStore {
public:
    static constexpr int kChunk = 1000;

    bool open(const QString &path, quint64 analysisId);
    // Stores one block; its number is the count of blocks stored before it.
    bool store(const gcodefmt::BlockRecord &rec, const BlockExtras *extras);
    // Writes out a partial chunk, if any.
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    qint64 count() const { return m_count; }

private:
    ChunkFileWriter m_writer;
    char *m_records = nullptr; // the open chunk's records, in the file buffer
    std::vector<char> m_extra; // its extra area, placed after the records when it closes
    qsizetype m_extraLen = 0;
    int m_inChunk = 0;
    qint64 m_firstLine = 0;
    qint64 m_count = 0;
};

class GcodeLineStore {
public:
    static constexpr int kChunk = 1000;

    bool open(const QString &path, quint64 analysisId);
    // Stores one prepared line: "N", the source line number, then the given parts.
    bool store(qint64 linenum, QByteArrayView body, QByteArrayView suffix = {});
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    qint64 count() const { return m_count; }

private:
    ChunkFileWriter m_writer;
    char *m_base = nullptr; // the open chunk, in the file buffer
    qsizetype m_capacity = 0;
    qsizetype m_len = 0;
    int m_inChunk = 0;
    qint64 m_firstLine = 0;
    qint64 m_count = 0;
};
