#include "core/gcode/GcodeStores.h"

#include <algorithm>
#include <cstring>

using namespace gcodefmt;

void BlockChunk::clear()
{
    m_records.clear();
    m_extras.clear();
    m_outBytes = 0;
}

void BlockChunk::add(const BlockRecord &rec, const BlockExtras *extras)
{
    if (m_records.capacity() == 0)
        m_records.reserve(GcodeBlockStore::kChunk);
    m_records.push_back(rec);
    // The encoder never reads the field: here it finds the record's extras.
    m_records.back().extraOffset = extras ? quint32(m_extras.size()) : kNoExtra;
    if (extras)
        m_extras.push_back(*extras);
}

void BlockChunk::encode()
{
    const qsizetype most = qsizetype(m_records.size()) * blockcodec::kMaxRecordBytes;
    if (most > m_outCapacity) {
        m_out = std::make_unique_for_overwrite<char[]>(size_t(most));
        m_outCapacity = most;
    }
    blockcodec::Encoder encoder;
    encoder.reset();
    char *p = m_out.get();
    for (const BlockRecord &rec : m_records) {
        const BlockExtras *extras = rec.extraOffset != kNoExtra ? &m_extras[rec.extraOffset] : nullptr;
        p = encoder.encode(p, rec, extras, extras != nullptr);
    }
    m_outBytes = p - m_out.get();
}

void LineChunk::clear()
{
    m_items.clear();
    m_textBytes = 0;
    m_most = 0;
    m_outBytes = 0;
}

void LineChunk::add(qint64 linenum, QByteArrayView body, QByteArrayView suffix)
{
    if (m_items.capacity() == 0)
        m_items.reserve(GcodeLineStore::kChunk);
    const qsizetype need = m_textBytes + body.size() + suffix.size();
    if (need > m_textCapacity) {
        const qsizetype capacity = std::max({need, 2 * m_textCapacity, qsizetype(64 * 1024)});
        auto text = std::make_unique_for_overwrite<char[]>(size_t(capacity));
        if (m_textBytes > 0)
            std::memcpy(text.get(), m_text.get(), size_t(m_textBytes));
        m_text = std::move(text);
        m_textCapacity = capacity;
    }
    m_items.push_back(Item{linenum, m_textBytes, body.size(), suffix.size()});
    char *p = m_text.get() + m_textBytes;
    if (!body.isEmpty())
        std::memcpy(p, body.data(), size_t(body.size()));
    if (!suffix.isEmpty())
        std::memcpy(p + body.size(), suffix.data(), size_t(suffix.size()));
    m_textBytes = need;
    m_most += 16 + linecodec::maxEncodedBytes(body.size()) + linecodec::maxEncodedBytes(suffix.size());
}

void LineChunk::encode()
{
    if (m_most > m_outCapacity) {
        m_outCapacity = std::max(m_most, qsizetype(64 * 1024));
        m_out = std::make_unique_for_overwrite<char[]>(size_t(m_outCapacity));
    }
    linecodec::Encoder encoder;
    encoder.reset();
    char *p = m_out.get();
    qint64 prevLine = 0;
    for (const Item &item : m_items) {
        p = putVarint(p, quint64(item.linenum - prevLine));
        prevLine = item.linenum;
        const char *text = m_text.get() + item.body;
        p = encoder.encode(p, QByteArrayView(text, item.bodyBytes));
        if (item.suffixBytes > 0)
            p = encoder.encode(p, QByteArrayView(text + item.bodyBytes, item.suffixBytes));
        *p++ = linecodec::kEndOfLine;
    }
    m_outBytes = p - m_out.get();
}

bool GcodeBlockStore::open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId)
{
    m_count = 0;
    m_chunk.reset();
    return m_sink.open(pool, path, "BLKS", analysisId, kChunk);
}

bool GcodeBlockStore::store(const BlockRecord &rec, const BlockExtras *extras)
{
    if (!m_chunk) {
        m_chunk = m_sink.take();
        m_chunk->clear();
    }
    m_chunk->add(rec, extras);
    ++m_count;
    if (m_chunk->size() == kChunk)
        return flush();
    return !m_sink.failed();
}

bool GcodeBlockStore::flush()
{
    if (!m_chunk || m_chunk->size() == 0)
        return !m_sink.failed();
    return m_sink.submit(std::move(m_chunk));
}

void GcodeBlockStore::abandon()
{
    m_chunk.reset();
    m_sink.abandon();
}

bool GcodeLineStore::open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId)
{
    m_count = 0;
    m_chunk.reset();
    return m_sink.open(pool, path, "LINE", analysisId, kChunk);
}

bool GcodeLineStore::store(qint64 linenum, QByteArrayView body, QByteArrayView suffix)
{
    if (!m_chunk) {
        m_chunk = m_sink.take();
        m_chunk->clear();
    }
    m_chunk->add(linenum, body, suffix);
    ++m_count;
    if (m_chunk->size() == kChunk)
        return flush();
    return !m_sink.failed();
}

bool GcodeLineStore::flush()
{
    if (!m_chunk || m_chunk->size() == 0)
        return !m_sink.failed();
    return m_sink.submit(std::move(m_chunk));
}

void GcodeLineStore::abandon()
{
    m_chunk.reset();
    m_sink.abandon();
}

void TimeChunk::encode()
{
    const qsizetype most = qsizetype(m_times.size()) * blockcodec::kMaxTimeBytes;
    if (most > m_outCapacity) {
        m_out = std::make_unique_for_overwrite<char[]>(size_t(most));
        m_outCapacity = most;
    }
    char *p = m_out.get();
    double prev = 0;
    for (double t : m_times)
        p = blockcodec::putTime(p, t, prev, prev);
    m_outBytes = p - m_out.get();
}

bool GcodeTimeStore::open(ChunkEncoderPool *pool, const QString &path, quint64 analysisId)
{
    m_count = 0;
    m_chunk.reset();
    return m_sink.open(pool, path, "TIME", analysisId, TimeChunk::kTimes);
}

bool GcodeTimeStore::store(double t)
{
    if (!m_chunk) {
        m_chunk = m_sink.take();
        m_chunk->clear();
    }
    m_chunk->add(t);
    ++m_count;
    if (m_chunk->size() == TimeChunk::kTimes)
        return flush();
    return !m_sink.failed();
}

bool GcodeTimeStore::flush()
{
    if (!m_chunk || m_chunk->size() == 0)
        return !m_sink.failed();
    return m_sink.submit(std::move(m_chunk));
}

void GcodeTimeStore::abandon()
{
    m_chunk.reset();
    m_sink.abandon();
}
