/*
 * Turns the compact line chunks back into the numbered lines the streamer sends, in order or from
 * a chosen index. The constructor loads the analysis info and opens the line file; loadChunk()
 * sets the read position and decoder, which readLine() and seek() then advance together with
 * m_read. A failure to open, read or decode goes through invalidate(), which closes the file so
 * that later reads and seeks fail too.
 */
#include "core/gcode/GcodeLineBuffer.h"

#include "core/gcode/GcodeAnalysisFiles.h"

#include <charconv>

using namespace gcodefmt;

namespace {
// One stored line: the varint difference of its source line number from the line before in
// the chunk, then its text's tokens (appended to `text` unless it is null). nullptr when damaged.
const char *nextEntry(const char *p, const char *e, qint64 &linenum, linecodec::Decoder &decoder, QByteArray *text)
{
    quint64 delta = 0;
    p = getVarint(p, e, delta);
    if (!p)
        return nullptr;
    linenum = qint64(quint64(linenum) + delta);
    return decoder.decode(p, e, text);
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
    // The number and the decoder start afresh with each chunk, so a chunk can be read without
    // those before it. m_read is left to the caller.
    m_linenum = 0;
    m_decoder.reset();
    return true;
}

bool GcodeLineBuffer::readLine(QByteArray &line)
{
    line.clear();
    if (!m_file.isOpen() || m_read >= info.processedLineCount)
        return false;
    if (m_leftInChunk == 0 && (m_chunk + 1 >= m_file.chunkCount() || !loadChunk(m_chunk + 1)))
        return false;
    m_text.clear();
    const char *p = nextEntry(m_pos, m_end, m_linenum, m_decoder, &m_text);
    if (!p) {
        invalidate(QStringLiteral("line chunk %1 damaged").arg(m_chunk));
        return false;
    }
    char head[24];
    head[0] = 'N';
    const auto res = std::to_chars(head + 1, head + sizeof head, m_linenum);
    line.reserve((res.ptr - head) + m_text.size());
    line.append(head, res.ptr - head);
    line.append(m_text);
    m_pos = p;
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
    // One past the last line is a valid target: reads then give nothing, and a later seek back
    // sees a different chunk number and reloads.
    if (index == info.processedLineCount) {
        m_read = index;
        m_leftInChunk = 0;
        m_chunk = m_file.chunkCount();
        return true;
    }
    const qsizetype chunk = m_file.chunkOfItem(quint64(index));
    // The open chunk serves only targets at or after the read position. With 1000 lines per chunk
    // and m_read at 2300, seeking 2500 decodes 200 lines onward, while 2100 reloads the chunk and
    // decodes 100 from 2000.
    if (chunk != m_chunk || m_read > index || qint64(m_file.entry(chunk).firstItem) > m_read) {
        if (!loadChunk(chunk))
            return false;
        m_read = qint64(m_file.entry(chunk).firstItem);
    }
    while (m_read < index) {
        const char *p = nextEntry(m_pos, m_end, m_linenum, m_decoder, nullptr);
        if (!p) {
            invalidate(QStringLiteral("line chunk %1 damaged").arg(m_chunk));
            return false;
        }
        m_pos = p;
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
        qint64 number = 0;
        linecodec::Decoder decoder;
        for (quint32 k = 0; k < m_file.itemsIn(c); ++k) {
            p = nextEntry(p, e, number, decoder, nullptr);
            if (!p) {
                invalidate(QStringLiteral("line chunk %1 damaged").arg(c));
                return info.processedLineCount;
            }
            if (number >= line)
                return qint64(m_file.entry(c).firstItem) + k;
        }
    }
    return info.processedLineCount;
}
