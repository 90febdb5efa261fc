#include "core/gcode/GcodeStores.h"

#include <charconv>

using namespace gcodefmt;

namespace {
constexpr qsizetype kRoom = ChunkFileWriter::kChunkRoom;
constexpr qsizetype kRec = qsizetype(sizeof(BlockRecord));

void ensure(std::vector<char> &v, qsizetype needed)
{
    if (qsizetype(v.size()) < needed)
        v.resize(size_t(std::max(needed, qsizetype(v.size()) * 2)));
}
} // namespace

bool GcodeBlockStore::open(const QString &path, quint64 analysisId)
{
    m_inChunk = 0;
    m_count = 0;
    m_extraLen = 0;
    ensure(m_chunk, kRoom + kChunk * kRec);
    ensure(m_extra, 64 * 1024);
    return m_writer.open(path, "BLKS", analysisId, quint32(kRec), kChunk, true);
}

bool GcodeBlockStore::store(const BlockRecord &rec, const BlockExtras *extras)
{
    char *slot = m_chunk.data() + kRoom + m_inChunk * kRec;
    std::memcpy(slot, &rec, sizeof rec);
    if (m_inChunk == 0)
        m_firstLine = rec.linenum;
    if (extras) {
        const quint32 at = quint32(m_extraLen);
        std::memcpy(slot + offsetof(BlockRecord, extraOffset), &at, sizeof at);
        ensure(m_extra, m_extraLen + 1 + 6 * 8 + 10 + extras->raw.size());
        char *p = m_extra.data() + m_extraLen;
        *p++ = char(extras->flags);
        auto putDouble = [&p](double v) {
            std::memcpy(p, &v, sizeof v);
            p += sizeof v;
        };
        for (int i = 0; i < 3; ++i) {
            if (extras->flags & (HasI << i))
                putDouble(extras->arc[i]);
        }
        if (extras->flags & HasRadius)
            putDouble(extras->radius);
        if (extras->flags & HasTool)
            putDouble(extras->tool);
        if (extras->flags & HasDwell)
            putDouble(extras->dwell);
        p = putVarint(p, quint64(extras->raw.size()));
        if (!extras->raw.isEmpty())
            std::memcpy(p, extras->raw.data(), size_t(extras->raw.size()));
        p += extras->raw.size();
        m_extraLen = p - m_extra.data();
    } else {
        const quint32 none = kNoExtra;
        std::memcpy(slot + offsetof(BlockRecord, extraOffset), &none, sizeof none);
    }
    ++m_count;
    if (++m_inChunk == kChunk)
        return flush();
    return true;
}

bool GcodeBlockStore::flush()
{
    if (m_inChunk == 0)
        return true;
    const qsizetype fixed = kRoom + m_inChunk * kRec;
    ensure(m_chunk, fixed + m_extraLen);
    if (m_extraLen)
        std::memcpy(m_chunk.data() + fixed, m_extra.data(), size_t(m_extraLen));
    const bool ok = m_writer.writeChunk(m_chunk.data(), fixed + m_extraLen, quint32(m_inChunk), m_firstLine);
    m_inChunk = 0;
    m_extraLen = 0;
    return ok;
}

bool GcodeLineStore::open(const QString &path, quint64 analysisId)
{
    m_inChunk = 0;
    m_count = 0;
    m_len = kRoom;
    ensure(m_chunk, 64 * 1024);
    return m_writer.open(path, "LINE", analysisId, 0, kChunk, true);
}

bool GcodeLineStore::store(qint64 linenum, QByteArrayView body, QByteArrayView suffix)
{
    char digits[24];
    digits[0] = 'N';
    const auto res = std::to_chars(digits + 1, digits + sizeof digits, linenum);
    const qsizetype headLen = res.ptr - digits;
    const qsizetype len = headLen + body.size() + suffix.size();
    ensure(m_chunk, m_len + 10 + len);
    if (m_inChunk == 0)
        m_firstLine = linenum;
    char *p = putVarint(m_chunk.data() + m_len, quint64(len));
    std::memcpy(p, digits, size_t(headLen));
    p += headLen;
    if (!body.isEmpty())
        std::memcpy(p, body.data(), size_t(body.size()));
    p += body.size();
    if (!suffix.isEmpty()) {
        std::memcpy(p, suffix.data(), size_t(suffix.size()));
        p += suffix.size();
    }
    m_len = p - m_chunk.data();
    ++m_count;
    if (++m_inChunk == kChunk)
        return flush();
    return true;
}

bool GcodeLineStore::flush()
{
    if (m_inChunk == 0)
        return true;
    const bool ok = m_writer.writeChunk(m_chunk.data(), m_len, quint32(m_inChunk), m_firstLine);
    m_inChunk = 0;
    m_len = kRoom;
    return ok;
}
