#include "core/gcode/GcodeStores.h"

#include <algorithm>

using namespace gcodefmt;

void BlockChunk::clear()
{
    m_records.clear();
    m_extras.clear();
    m_extraOf.clear();
    m_outBytes = 0;
}

void BlockChunk::add(const BlockRecord &rec, const BlockExtras *extras)
{
    if (m_records.capacity() == 0) {
        m_records.reserve(GcodeBlockStore::kChunk);
        m_extraOf.reserve(GcodeBlockStore::kChunk);
    }
    m_records.push_back(rec);
    if (extras) {
        m_extraOf.push_back(qint32(m_extras.size()));
        m_extras.push_back(*extras);
    } else {
        m_extraOf.push_back(-1);
    }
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
    for (size_t i = 0; i < m_records.size(); ++i) {
        const BlockExtras *extras = m_extraOf[i] >= 0 ? &m_extras[size_t(m_extraOf[i])] : nullptr;
        p = encoder.encode(p, m_records[i], extras, extras != nullptr);
    }
    m_outBytes = p - m_out.get();
}

void LineChunk::clear()
{
    m_items.clear();
    m_text.clear();
    m_most = 0;
    m_outBytes = 0;
}

void LineChunk::add(qint64 linenum, QByteArrayView body, QByteArrayView suffix)
{
    if (m_items.capacity() == 0) {
        m_items.reserve(GcodeLineStore::kChunk);
        m_text.reserve(64 * 1024);
    }
    m_items.push_back(Item{linenum, qsizetype(m_text.size()), body.size(), suffix.size()});
    m_text.insert(m_text.end(), body.begin(), body.end());
    m_text.insert(m_text.end(), suffix.begin(), suffix.end());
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
        const char *text = m_text.data() + item.body;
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
