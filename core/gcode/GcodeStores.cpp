/*
 * Packs an analysis's blocks, prepared lines, times and modal states into four chunked files. The
 * stores share one cycle: open resets the counters, the first store after a closed chunk begins a
 * new one, and the store that fills it calls flush. Differences and encoder state start anew with
 * each chunk. The last chunk is usually partial and gets closed by the flush inside finish, so a
 * store must be finished to be complete.
 */
#include "core/gcode/GcodeStores.h"

#include "core/gcode/ArcSegments.h"

#include <charconv>

using namespace gcodefmt;

bool GcodeBlockStore::open(const QString &path, quint64 analysisId)
{
    m_inChunk = 0;
    m_count = 0;
    m_len = 0;
    m_base = nullptr;
    // A chunk ends after the record that fills it, which may be an arc's.
    return m_writer.open(path, "BLKS", analysisId, 0, quint32(kChunk + ArcSegments::kMaxSegments), true);
}

bool GcodeBlockStore::store(const BlockRecord &rec, const BlockExtras *extras, const blockcodec::ArcFrom *arc,
                            qint64 segments)
{
    if (m_inChunk == 0) {
        m_encoder.reset();
        m_firstLine = rec.linenum;
        m_len = 0;
        m_capacity = kChunk * 32;
        m_base = m_writer.beginChunk(m_capacity);
    }
    // Room for the largest possible record is made before encoding, since the encoder gets no
    // limit. Growing may return another address, which is why the position is kept as the offset
    // m_len and not as a pointer.
    if (m_base && m_len + blockcodec::kMaxRecordBytes > m_capacity) {
        m_capacity *= 2;
        m_base = m_writer.growChunk(m_capacity);
    }
    if (!m_base)
        return false;
    m_len = m_encoder.encode(m_base + m_len, rec, extras, true, arc) - m_base;
    // An arc's chords count although only its end is encoded: with 990 blocks in the chunk, an arc
    // of 50 chords brings it to 1041 and closes it.
    const qint64 items = 1 + (arc ? segments : 0);
    m_count += items;
    m_inChunk += items;
    if (m_inChunk >= kChunk)
        return flush();
    return true;
}

bool GcodeBlockStore::flush()
{
    if (m_inChunk == 0)
        return true;
    // A null m_base here means that growing failed after blocks were already counted, so the chunk
    // is reported as lost.
    const bool ok = m_base && m_writer.endChunk(m_len, quint32(m_inChunk), m_firstLine);
    m_inChunk = 0;
    m_len = 0;
    m_base = nullptr;
    return ok;
}

bool GcodeLineStore::open(const QString &path, quint64 analysisId)
{
    m_inChunk = 0;
    m_count = 0;
    m_len = 0;
    m_base = nullptr;
    return m_writer.open(path, "LINE", analysisId, 0, kChunk, true);
}

bool GcodeLineStore::store(qint64 linenum, QByteArrayView body, QByteArrayView suffix)
{
    // The 16 bytes cover the line number's varint (10 at most for 64 bits) and the end-of-line
    // byte.
    const qsizetype most = 16 + linecodec::maxEncodedBytes(body.size()) + linecodec::maxEncodedBytes(suffix.size());
    if (m_inChunk == 0) {
        m_capacity = 64 * 1024;
        m_base = m_writer.beginChunk(m_capacity);
        m_len = 0;
        m_firstLine = linenum;
        m_prevLine = 0;
        m_encoder.reset();
    }
    if (m_base && m_len + most > m_capacity) {
        // Doubling alone may not be enough for one very long line, hence the larger of the two.
        m_capacity = std::max(m_capacity * 2, m_len + most);
        m_base = m_writer.growChunk(m_capacity);
    }
    if (!m_base)
        return false;
    char *p = putVarint(m_base + m_len, quint64(linenum - m_prevLine));
    m_prevLine = linenum;
    p = m_encoder.encode(p, body);
    if (!suffix.isEmpty())
        p = m_encoder.encode(p, suffix);
    *p++ = linecodec::kEndOfLine;
    m_len = p - m_base;
    ++m_count;
    if (++m_inChunk == kChunk)
        return flush();
    return true;
}

bool GcodeLineStore::flush()
{
    if (m_inChunk == 0)
        return true;
    const bool ok = m_base && m_writer.endChunk(m_len, quint32(m_inChunk), m_firstLine);
    m_inChunk = 0;
    m_len = 0;
    m_base = nullptr;
    return ok;
}

bool GcodeTimeStore::open(const QString &path, quint64 analysisId)
{
    m_inChunk = 0;
    m_count = 0;
    m_len = 0;
    m_base = nullptr;
    return m_writer.open(path, "TIME", analysisId, 0, kChunk, true);
}

bool GcodeTimeStore::store(double total)
{
    if (m_inChunk == 0) {
        // Reserved for the worst case at once, so this chunk never has to grow.
        m_base = m_writer.beginChunk(kChunk * blockcodec::kMaxTimeBytes);
        m_len = 0;
        m_prev = 0;
    }
    if (!m_base)
        return false;
    m_len = blockcodec::putTime(m_base + m_len, total, m_prev, m_prev) - m_base;
    ++m_count;
    if (++m_inChunk == kChunk)
        return flush();
    return true;
}

bool GcodeTimeStore::flush()
{
    if (m_inChunk == 0)
        return true;
    const bool ok = m_base && m_writer.endChunk(m_len, quint32(m_inChunk), 0);
    m_inChunk = 0;
    m_len = 0;
    m_base = nullptr;
    return ok;
}

bool GcodeModalStore::open(const QString &path, quint64 analysisId)
{
    m_chunk.clear();
    m_chunk.reserve(kChunk);
    m_count = 0;
    return m_writer.open(path, "MODL", analysisId, quint32(sizeof(ModalRecord)), kChunk);
}

bool GcodeModalStore::store(const ModalRecord &rec)
{
    m_chunk.push_back(rec);
    ++m_count;
    if (m_chunk.size() == size_t(kChunk))
        return flush();
    return true;
}

bool GcodeModalStore::flush()
{
    if (m_chunk.empty())
        return true;
    // The records go out as their raw memory, so a change to ModalRecord's layout changes the file
    // format.
    const bool ok = m_writer.writeChunk(reinterpret_cast<const char *>(m_chunk.data()),
                                        qsizetype(m_chunk.size() * sizeof(ModalRecord)), quint32(m_chunk.size()),
                                        m_chunk.front().linenum);
    m_chunk.clear();
    return ok;
}
