/*
 * Cuts a file into lines inside one sliding buffer. next() hands out views of the unread bytes
 * between m_pos and m_end; when they hold no complete line, fill() moves them to the front and
 * reads more behind them. A read error stops next() until the file is opened again, while the end
 * of the file first lets the unread rest out as a last line.
 */
#include "core/gcode/SourceLineReader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr qsizetype kBlockSize = 256 * 1024;

const char *findByte(const char *from, const char *end, char byte)
{
    const void *p = std::memchr(from, byte, size_t(end - from));
    return p ? static_cast<const char *>(p) : end;
}
} // namespace

SourceLineReader::SourceLineReader() = default;
SourceLineReader::~SourceLineReader() = default;

bool SourceLineReader::open(const QString &path, qint64 offset, qsizetype blockBytes)
{
    close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_error = true;
        m_errorText = m_file.errorString();
        return false;
    }
    if (offset > 0 && !m_file.seek(offset)) {
        m_error = true;
        m_errorText = m_file.errorString();
        m_file.close();
        return false;
    }
    m_fileOffset = offset;
    // A request can only make the block smaller than the default, and a buffer kept from an
    // earlier file is never shrunk.
    const qsizetype block = blockBytes > 0 ? std::min(blockBytes, kBlockSize) : kBlockSize;
    if (m_buf.size() < block)
        m_buf.resize(block);
    // One read may return fewer than three bytes, so the loop goes on until the mark can be
    // compared or the file ends.
    if (offset == 0) {
        // A byte-order mark belongs to no line; skip it so line 1 reads as written.
        while (m_end < 3 && !m_eof && fill()) {
        }
        if (m_end >= 3 && std::memcmp(m_buf.constData(), "\xEF\xBB\xBF", 3) == 0)
            m_pos = 3;
    }
    return !m_error;
}

void SourceLineReader::close()
{
    if (m_file.isOpen())
        m_file.close();
    m_pos = m_end = 0;
    m_fileOffset = 0;
    m_nextLf = m_nextCr = nullptr;
    m_eof = m_error = false;
    m_errorText.clear();
}

// Returns false both at the end of the file and on an error; m_error tells them apart. Views
// handed out earlier are invalid after this call.
bool SourceLineReader::fill()
{
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.constData() + m_pos, size_t(m_end - m_pos));
        m_end -= m_pos;
        m_pos = 0;
    }
    if (m_end == m_buf.size())
        m_buf.resize(m_buf.size() * 2); // a line longer than the buffer
    // Both may point at bytes that have moved or into a buffer that was replaced, and a cached
    // "not found" says nothing about the bytes read next.
    m_nextLf = m_nextCr = nullptr;
    const qint64 got = m_file.read(m_buf.data() + m_end, m_buf.size() - m_end);
    if (got < 0) {
        m_error = true;
        m_errorText = m_file.errorString();
        return false;
    }
    if (got == 0) {
        m_eof = true;
        return false;
    }
    m_end += got;
    m_fileOffset += got;
    return true;
}

bool SourceLineReader::next(SourceLine &line)
{
    if (!m_file.isOpen() || m_error)
        return false;
    for (;;) {
        const char *data = m_buf.constData();
        const char *b = data + m_pos;
        const char *e = data + m_end;
        // The positions of the next LF and CR are kept between calls, so a file that
        // uses only one of them is not searched to the end of the buffer for every line.
        if (!m_nextLf || m_nextLf < b)
            m_nextLf = findByte(b, e, '\n');
        if (!m_nextCr || m_nextCr < b)
            m_nextCr = findByte(b, e, '\r');
        const char *stop = m_nextLf < m_nextCr ? m_nextLf : m_nextCr;
        if (stop < e) {
            qsizetype endLen = 1;
            if (*stop == '\r') {
                if (stop + 1 == e && !m_eof) {
                    // CR at the end of the buffer: whether an LF follows decides the line end.
                    if (!fill() && m_error)
                        return false;
                    // Start over with fresh pointers; if the file has ended, m_eof now lets the CR
                    // count as a line end alone.
                    continue;
                }
                if (stop + 1 < e && stop[1] == '\n')
                    endLen = 2;
            }
            const qsizetype len = (stop - b) + endLen;
            line.raw = QByteArrayView(b, len);
            line.text = QByteArrayView(b, stop - b);
            // m_fileOffset - m_end is the file position of the buffer's first byte: with 1000, 300
            // and m_pos 50, the line starts at 750.
            line.offset = m_fileOffset - m_end + m_pos;
            m_pos += len;
            return true;
        }
        if (m_eof) {
            if (b == e)
                return false;
            line.raw = line.text = QByteArrayView(b, e - b);
            line.offset = m_fileOffset - m_end + m_pos;
            m_pos = m_end;
            return true;
        }
        if (!fill() && m_error)
            return false;
    }
}

QString SourceLineReader::decode(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

QByteArrayView SourceLineReader::chomp(QByteArrayView raw)
{
    // LF goes first, so that the CR of a CRLF is then last and goes too.
    if (raw.endsWith('\n'))
        raw.chop(1);
    if (raw.endsWith('\r'))
        raw.chop(1);
    return raw;
}

QList<QByteArrayView> SourceLineReader::splitLines(QByteArrayView data)
{
    QList<QByteArrayView> lines;
    if (data.startsWith("\xEF\xBB\xBF"))
        data = data.sliced(3);
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            lines.append(data.sliced(start, i - start));
            if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // A text ending in a line end gives no extra empty line: "a\n" is one line, "a\nb" two.
    if (start < n)
        lines.append(data.sliced(start));
    return lines;
}
