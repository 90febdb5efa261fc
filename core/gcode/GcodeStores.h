#pragma once
// Writers of "<tag>.blk" and "<tag>.lines": the items of each chunk of up to 1000 are gathered
// as they come and the full chunk is encoded on the encoder pool, so the analysis never waits
// for the encoding and a program is never held whole.
#include "core/gcode/BlockCodec.h"
#include "core/gcode/ChunkEncoderPool.h"
#include "core/gcode/LineCodec.h"

#include <QByteArrayView>
#include <memory>
#include <vector>

// The rarely used fields of a line's own block and where the line starts in the program.
using BlockExtras = blockcodec::Extras;

// One chunk of blocks: the records as the analysis made them, then their encoding.
class BlockChunk {
public:
    void clear();
    void add(const gcodefmt::BlockRecord &rec, const BlockExtras *extras);
    int size() const { return int(m_records.size()); }
    void encode();
    const char *payload() const { return m_out.get(); }
    qsizetype payloadBytes() const { return m_outBytes; }
    quint32 count() const { return quint32(m_records.size()); }
    qint64 firstLine() const { return m_records.empty() ? 0 : m_records.front().linenum; }

private:
    std::vector<gcodefmt::BlockRecord> m_records;
    std::vector<BlockExtras> m_extras; // a record's extraOffset is its index here
    std::unique_ptr<char[]> m_out;
    qsizetype m_outCapacity = 0;
    qsizetype m_outBytes = 0;
};

// One chunk of prepared lines: their numbers and texts, then their encoding.
class LineChunk {
public:
    void clear();
    void add(qint64 linenum, QByteArrayView body, QByteArrayView suffix);
    int size() const { return int(m_items.size()); }
    void encode();
    const char *payload() const { return m_out.get(); }
    qsizetype payloadBytes() const { return m_outBytes; }
    quint32 count() const { return quint32(m_items.size()); }
    qint64 firstLine() const { return m_items.empty() ? 0 : m_items.front().linenum; }

private:
    struct Item {
        qint64 linenum;
        qsizetype body, bodyBytes, suffixBytes; // the suffix follows the body in m_text
    };
    std::vector<Item> m_items;
    std::unique_ptr<char[]> m_text;
    qsizetype m_textCapacity = 0;
    qsizetype m_textBytes = 0;
    qsizetype m_most = 0; // the largest the encoding can be
    std::unique_ptr<char[]> m_out;
    qsizetype m_outCapacity = 0;
    qsizetype m_outBytes = 0;
};

// One chunk of the running-time list: a time per prepared line.
class TimeChunk {
public:
    static constexpr int kTimes = 65536;

    void clear() { m_times.clear(); }
    void add(double t)
    {
        if (m_times.capacity() == 0)
            m_times.reserve(kTimes);
        m_times.push_back(t);
    }
    int size() const { return int(m_times.size()); }
    void encode();
    const char *payload() const { return m_out.get(); }
    qsizetype payloadBytes() const { return m_outBytes; }
    quint32 count() const { return quint32(m_times.size()); }
    qint64 firstLine() const { return 0; }

private:
    std::vector<double> m_times;
    std::unique_ptr<char[]> m_out;
    qsizetype m_outCapacity = 0;
    qsizetype m_outBytes = 0;
};

class GcodeBlockStore {
public:
    static constexpr int kChunk = 1000;

    bool open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId);
    // Stores one block; its number is the count of blocks stored before it. Blocks without
    // extras (an arc's segments) may have their points rounded to 1e-9. False once a write
    // has failed (told a few chunks late).
    bool store(const gcodefmt::BlockRecord &rec, const BlockExtras *extras);
    // Hands over a partial chunk, if any.
    bool flush();
    bool finish() { return flush() && m_sink.finish(); }
    void abandon();
    bool diskFull() const { return m_sink.diskFull(); }
    qint64 count() const { return m_count; }
    // Bytes handed to the file so far.
    qint64 bytes() const { return m_sink.bytes(); }

private:
    OrderedChunkSink<BlockChunk> m_sink;
    std::unique_ptr<BlockChunk> m_chunk;
    qint64 m_count = 0;
};

class GcodeLineStore {
public:
    static constexpr int kChunk = 1000;

    bool open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId);
    // Stores one prepared line: "N", the source line number, then the given parts. The file
    // holds the number as a varint difference from the line before (the chunk's first
    // against 0) and the text in the words' encoding (LineCodec.h); the reader writes the
    // "N" and digits back.
    bool store(qint64 linenum, QByteArrayView body, QByteArrayView suffix = {});
    bool flush();
    bool finish() { return flush() && m_sink.finish(); }
    void abandon();
    bool diskFull() const { return m_sink.diskFull(); }
    qint64 count() const { return m_count; }
    qint64 bytes() const { return m_sink.bytes(); }

private:
    OrderedChunkSink<LineChunk> m_sink;
    std::unique_ptr<LineChunk> m_chunk;
    qint64 m_count = 0;
};

// Writer of "<tag>.time": each chunk holds its times against the one before (the first
// against 0).
class GcodeTimeStore {
public:
    bool open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId);
    bool store(double t);
    bool flush();
    bool finish() { return flush() && m_sink.finish(); }
    void abandon();
    bool diskFull() const { return m_sink.diskFull(); }
    qint64 count() const { return m_count; }
    qint64 bytes() const { return m_sink.bytes(); }

private:
    // A chunk is half a megabyte: two out at a time are plenty.
    OrderedChunkSink<TimeChunk, 1, 2> m_sink;
    std::unique_ptr<TimeChunk> m_chunk;
    qint64 m_count = 0;
};
