#include "core/gcode/GcodeLineBuffer.h"

#include "core/gcode/GcodeAnalysisFiles.h"

using namespace gcodefmt;

namespace {
// The source line number at the start of a prepared line ("N123...").
qint64 sourceNumber(const char *p, const char *e)
{
    if (p == e || *p != 'N')
        return -1;
    qint64 n = 0;
    for (++p; p < e && *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}
} // namespace

GcodeLineBuffer::GcodeLineBuffer(const QString &tag) : m_tag(tag)
{
    QString why;
    const auto loaded = loadGcodeInfo(tag, &why);
    if (!loaded) {
        m_error = why;
        return;
    }
    info = *loaded;
    loadLineCache();
}

void GcodeLineBuffer::invalidate(const QString &why)
{
    m_error = why;
    info.valid = false;
    m_file.close();
    m_pos = m_end = nullptr;
    m_leftInChunk = 0;
}

void GcodeLineBuffer::loadLineCache()
{
    m_file.close();
    m_chunk = -1;
    m_pos = m_end = nullptr;
    m_leftInChunk = 0;
    m_read = 0;
    if (!m_file.open(get_temp_path(m_tag + QStringLiteral(".lines")), "LINE", 0, info.analysisId)) {
        invalidate(m_file.errorString());
        return;
    }
    if (m_file.totalItems() != quint64(info.processedLineCount)) {
        invalidate(QStringLiteral("line count differs from the analysis info"));
        return;
    }
    if (m_file.chunkCount() > 0)
        loadChunk(0);
}

bool GcodeLineBuffer::loadChunk(qsizetype chunk)
{
    if (!m_file.readChunk(chunk, m_payload)) {
        invalidate(m_file.errorString());
        return false;
    }
    m_chunk = chunk;
    m_pos = m_payload.constData();
    m_end = m_pos + m_payload.size();
    m_leftInChunk = m_file.itemsIn(chunk);
    return true;
}

bool GcodeLineBuffer::readLine(QByteArray &line)
{
    line.clear();
    if (!m_file.isOpen() || m_read >= info.processedLineCount)
        return false;
    if (m_leftInChunk == 0 && (m_chunk + 1 >= m_file.chunkCount() || !loadChunk(m_chunk + 1)))
        return false;
    quint64 len = 0;
    const char *p = getVarint(m_pos, m_end, len);
    if (!p || len > quint64(m_end - p)) {
        invalidate(QStringLiteral("line chunk %1 damaged").arg(m_chunk));
        return false;
    }
    line = QByteArray(p, qsizetype(len));
    m_pos = p + len;
    --m_leftInChunk;
    ++m_read;
    return true;
}

std::pair<bool, QString> GcodeLineBuffer::readLine()
{
    QByteArray bytes;
    if (!readLine(bytes))
        return {false, QString()};
    return {true, QString::fromUtf8(bytes)};
}

bool GcodeLineBuffer::seek(qint64 index)
{
    if (!m_file.isOpen() || index < 0 || index > info.processedLineCount)
        return false;
    if (index == info.processedLineCount) {
        m_read = index;
        m_leftInChunk = 0;
        m_chunk = m_file.chunkCount();
        return true;
    }
    const qsizetype chunk = m_file.chunkOfItem(quint64(index));
    if (chunk != m_chunk || m_read > index || qint64(m_file.entry(chunk).firstItem) > m_read) {
        if (!loadChunk(chunk))
            return false;
        m_read = qint64(m_file.entry(chunk).firstItem);
    }
    while (m_read < index) {
        quint64 len = 0;
        const char *p = getVarint(m_pos, m_end, len);
        if (!p || len > quint64(m_end - p)) {
            invalidate(QStringLiteral("line chunk %1 damaged").arg(m_chunk));
            return false;
        }
        m_pos = p + len;
        --m_leftInChunk;
        ++m_read;
    }
    return true;
}

qint64 GcodeLineBuffer::indexOfSourceLine(qint64 line)
{
    if (!m_file.isOpen())
        return info.processedLineCount;
    QByteArray payload;
    for (qsizetype c = m_file.chunkOfLine(line); c < m_file.chunkCount(); ++c) {
        if (!m_file.readChunk(c, payload)) {
            invalidate(m_file.errorString());
            return info.processedLineCount;
        }
        const char *p = payload.constData();
        const char *e = p + payload.size();
        for (quint32 k = 0; k < m_file.itemsIn(c); ++k) {
            quint64 len = 0;
            const char *q = getVarint(p, e, len);
            if (!q || len > quint64(e - q)) {
                invalidate(QStringLiteral("line chunk %1 damaged").arg(c));
                return info.processedLineCount;
            }
            if (sourceNumber(q, q + len) >= line)
                return qint64(m_file.entry(c).firstItem) + k;
            p = q + len;
        }
    }
    return info.processedLineCount;
}
