#pragma once
#include "core/gcode/ChunkFile.h"
#include "core/gcode/GcodeInfo.h"
#include "core/gcode/LineCodec.h"

#include <QByteArray>
#include <QString>
#include <utility>

// The streamer's reader of the prepared lines of one tag ("<tag>.lines"), one chunk of
// 1000 lines in memory at a time. It trusts the lines only when "<tag>.nfo" records a
// completed analysis and the line file belongs to that same analysis.
class GcodeLineBuffer {
public:
    explicit GcodeLineBuffer(const QString &tag);

    // Reopens the line file from its start; on a missing or damaged file the info turns not valid.
    void loadLineCache();
    // The next prepared line; (false, "") once all of them have been read or on a failure.
    std::pair<bool, QString> readLine();
    // The same as UTF-8 bytes (what goes into the frame), without a text conversion.
    bool readLine(QByteArray &line);
    bool ready() const { return info.valid; }

    // Random access: the next read gives prepared line `index` (from 0).
    bool seek(qint64 index);
    // Index of the first prepared line whose source line number is `line` or more
    // (processedLineCount when there is none).
    qint64 indexOfSourceLine(qint64 line);
    qint64 linesRead() const { return m_read; }
    QString errorString() const { return m_error; }

    GcodeInfo info;

private:
    bool loadChunk(qsizetype chunk);
    void invalidate(const QString &why);

    QString m_tag;
    ChunkFileReader m_file;
    QByteArray m_payload;
    linecodec::Decoder m_decoder; // follows the open chunk
    QByteArray m_text;            // the line being read, reused
    const char *m_pos = nullptr;
    const char *m_end = nullptr;
    qsizetype m_chunk = -1;
    quint32 m_leftInChunk = 0;
    qint64 m_linenum = 0; // source line number of the last line read in the chunk
    qint64 m_read = 0;
    QString m_error;
};
