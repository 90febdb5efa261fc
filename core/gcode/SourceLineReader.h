#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// One line of a program file as the reader hands it out. The views point into the
// reader's buffer and stay valid only until the next call to next().
struct SourceLine {
    QByteArrayView raw;  // the line with its end (LF, CRLF, CR or nothing at the end of the file)
    QByteArrayView text; // the line without its end
    qint64 offset = 0;   // byte offset of the line's first byte in the file
};

// Splits a program file into lines the one way every part of the program counts them:
// a line ends at LF, at CRLF or at a lone CR, and a last line without an end still counts.
// So the n-th line handed out (from 1) is source line n, which the analyser, the streamer's
// line numbers and the text viewer's rows (row r is line r + 1) all share. A UTF-8 byte-order
// mark at the very start of the file is not part of line 1. Bytes are never rejected: decode()
// turns undecodable sequences into U+FFFD.
//
// Reads in large blocks with no allocation per line; open(path, offset) starts at a byte
// offset recorded earlier from SourceLine::offset, so a viewer can seek straight to a chunk.
class SourceLineReader {
public:
    SourceLineReader();
    ~SourceLineReader();
    SourceLineReader(const SourceLineReader &) = delete;
    SourceLineReader &operator=(const SourceLineReader &) = delete;

    // `blockBytes` sizes the first read (0: the default block); a caller that knows how
    // many bytes it wants spares a large fresh buffer.
    bool open(const QString &path, qint64 offset = 0, qsizetype blockBytes = 0);
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    // The next line; false at the end of the file or on a read error (see hasError()).
    bool next(SourceLine &line);

    bool hasError() const { return m_error; }
    QString errorString() const { return m_errorText; }
    // Byte offset where the next line starts.
    qint64 offset() const { return m_fileOffset - (m_end - m_pos); }

    // UTF-8 to text; every undecodable byte sequence becomes U+FFFD.
    static QString decode(QByteArrayView bytes);
    // The line without its end (LF, CRLF or CR).
    static QByteArrayView chomp(QByteArrayView raw);
    // Splits a whole text in memory by the same rule (lines without their ends).
    static QList<QByteArrayView> splitLines(QByteArrayView data);

private:
    bool fill();

    QFile m_file;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    qint64 m_fileOffset = 0; // file offset just past m_buf[m_end - 1]
    const char *m_nextLf = nullptr; // cached search results inside the buffer
    const char *m_nextCr = nullptr;
    bool m_eof = false;
    bool m_error = false;
    QString m_errorText;
};
