#pragma once
// Writers of "<tag>.blk", "<tag>.lines", "<tag>.time" and "<tag>.modal": each chunk is built
// in the file's write buffer and goes to disk (on the file's own thread) when it closes, so a program is
// never held whole and nothing is left to write when the analysis ends.
#include "core/gcode/BlockCodec.h"
#include "core/gcode/ChunkFile.h"
#include "core/gcode/LineCodec.h"

#include <QByteArrayView>
#include <vector>

// The rarely used fields of a line's own block and where the line starts in the program.
using BlockExtras = blockcodec::Extras;

class GcodeBlockStore {
public:
    // A chunk closes once it holds this many blocks (an arc's chords count).
    static constexpr int kChunk = 1000;

    bool open(const QString &path, quint64 analysisId);
    // Stores one block; its number is the count of blocks stored before it. With `arc`, the
    // block ends an arc and `segments` chords come before it: the reader makes them again.
    bool store(const gcodefmt::BlockRecord &rec, const BlockExtras *extras, const blockcodec::ArcFrom *arc = nullptr,
               qint64 segments = 0);
    // Writes out a partial chunk, if any.
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    bool diskFull() const { return m_writer.diskFull(); }
    qint64 count() const { return m_count; }
    // Bytes handed to the file so far.
    qint64 bytes() const { return m_writer.bytes(); }

private:
    ChunkFileWriter m_writer;
    blockcodec::Encoder m_encoder;
    char *m_base = nullptr; // the open chunk, in the file buffer
    qsizetype m_capacity = 0;
    qsizetype m_len = 0;
    qint64 m_inChunk = 0;
    qint64 m_firstLine = 0;
    qint64 m_count = 0;
};

class GcodeLineStore {
public:
    static constexpr int kChunk = 1000;

    bool open(const QString &path, quint64 analysisId);
    // Stores one prepared line: "N", the source line number, then the given parts. The file
    // holds the number as a varint difference from the line before (the chunk's first
    // against 0) and the text in the words' encoding (LineCodec.h); the reader writes the
    // "N" and digits back.
    bool store(qint64 linenum, QByteArrayView body, QByteArrayView suffix = {});
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    bool diskFull() const { return m_writer.diskFull(); }
    qint64 count() const { return m_count; }
    qint64 bytes() const { return m_writer.bytes(); }

private:
    ChunkFileWriter m_writer;
    linecodec::Encoder m_encoder;
    char *m_base = nullptr; // the open chunk, in the file buffer
    qsizetype m_capacity = 0;
    qsizetype m_len = 0;
    int m_inChunk = 0;
    qint64 m_firstLine = 0;
    qint64 m_prevLine = 0;
    qint64 m_count = 0;
};

// The running estimate after each prepared line, in chunks of kChunk times, each time
// against the one before (a chunk's first against 0).
class GcodeTimeStore {
public:
    static constexpr int kChunk = 4096;

    bool open(const QString &path, quint64 analysisId);
    bool store(double total);
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    bool diskFull() const { return m_writer.diskFull(); }
    qint64 count() const { return m_count; }
    qint64 bytes() const { return m_writer.bytes() + m_len; }

private:
    ChunkFileWriter m_writer;
    char *m_base = nullptr;
    qsizetype m_len = 0;
    int m_inChunk = 0;
    double m_prev = 0;
    qint64 m_count = 0;
};

// The interpreter's modal state after each line that changed it, in chunks of kChunk fixed
// records (gcodefmt::ModalRecord); programs change it on few of their lines.
class GcodeModalStore {
public:
    static constexpr int kChunk = 1024;

    bool open(const QString &path, quint64 analysisId);
    bool store(const gcodefmt::ModalRecord &rec);
    bool flush();
    bool finish() { return flush() && m_writer.finish(); }
    void abandon() { m_writer.abandon(); }
    bool diskFull() const { return m_writer.diskFull(); }
    qint64 count() const { return m_count; }
    qint64 bytes() const { return m_writer.bytes() + qint64(m_chunk.size() * sizeof(gcodefmt::ModalRecord)); }

private:
    ChunkFileWriter m_writer;
    std::vector<gcodefmt::ModalRecord> m_chunk;
    qint64 m_count = 0;
};
