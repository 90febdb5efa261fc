#include "core/gcode/GcodeStores.h"

#include <charconv>

using namespace gcodefmt;

namespace {
constexpr qsizetype kRoom = ChunkFileWriter::kChunkRoom;
constexpr qsizetype kRec = qsizetype(sizeof(BlockRecord));
constexpr qsizetype kExtraRoom = 256 * 1024;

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
    m_records = nullptr;
    ensure(m_extra, 64 * 1024);
    return m_writer.open(path, "BLKS", analysisId, quint32(kRec), kChunk, true);
}

bool GcodeBlockStore::store(const BlockRecord &rec, const BlockExtras *extras)
{
    if (m_inChunk == 0) {
        // Room for the records and, usually, the extra area after them.
        m_records = m_writer.beginChunk(kChunk * kRec + kExtraRoom);
        if (!m_records)
            return false;
        m_firstLine = rec.linenum;
    }
    char *slot = m_records + m_inChunk * kRec;
    std::memcpy(slot, &rec, sizeof rec);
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
    const qsizetype fixed = m_inChunk * kRec;
    char *p = m_writer.growChunk(fixed + m_extraLen);
    bool ok = p != nullptr;
    if (ok && m_extraLen)
        std::memcpy(p + fixed, m_extra.data(), size_t(m_extraLen));
    ok = ok && m_writer.endChunk(fixed + m_extraLen, quint32(m_inChunk), m_firstLine);
    m_inChunk = 0;
    m_extraLen = 0;
    m_records = nullptr;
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
    char digits[24];
    digits[0] = 'N';
    const auto res = std::to_chars(digits + 1, digits + sizeof digits, linenum);
    const qsizetype headLen = res.ptr - digits;
    const qsizetype len = headLen + body.size() + suffix.size();
    if (m_inChunk == 0) {
        m_capacity = 64 * 1024;
        m_base = m_writer.beginChunk(m_capacity);
        m_len = 0;
        m_firstLine = linenum;
    }
    if (m_base && m_len + 10 + len > m_capacity) {
        m_capacity = std::max(m_capacity * 2, m_len + 10 + len);
        m_base = m_writer.growChunk(m_capacity);
    }
    if (!m_base)
        return false;
    char *p = putVarint(m_base + m_len, quint64(len));
    std::memcpy(p, digits, size_t(headLen));
    p += headLen;
    if (!body.isEmpty())
        std::memcpy(p, body.data(), size_t(body.size()));
    p += body.size();
    if (!suffix.isEmpty()) {
        std::memcpy(p, suffix.data(), size_t(suffix.size()));
        p += suffix.size();
    }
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
