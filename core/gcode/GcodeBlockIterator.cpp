/*
 * Walks the stored blocks of an analysis with one decoded chunk in memory. The constructor ties
 * the block file to the analysis id in the info file; next() then advances and loads chunks as
 * needed, while seek() and findLine() only set the position that the following next() takes up.
 * block() turns the compact record into a full GcodeBlock and fetches its text from the program
 * file through lineText(). A failure in reading or decoding a chunk goes through invalidate(),
 * after which the iterator stays unusable.
 */
#include "core/gcode/GcodeBlockIterator.h"

#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeText.h"
#include "core/gcode/SourceLineReader.h"

#include <QFileInfo>

using namespace gcodefmt;

// The info file comes first because its id is needed to open the block file. m_valid is set last,
// so an early return leaves an iterator with count 0 whose next() gives false.
GcodeBlockIterator::GcodeBlockIterator(const QString &tag)
{
    QString why;
    const auto info = loadGcodeInfo(tag, &why);
    if (!info) {
        invalidate(why);
        return;
    }
    if (!info->valid) {
        invalidate(QStringLiteral("no completed analysis"));
        return;
    }
    if (!m_file.open(get_temp_path(tag + QStringLiteral(".blk")), "BLKS", 0, info->analysisId)) {
        invalidate(m_file.errorString());
        return;
    }
    if (m_file.totalItems() != quint64(info->blockCount)) {
        invalidate(QStringLiteral("block count differs from the analysis info"));
        return;
    }
    m_count = qint64(m_file.totalItems());
    m_source = loadAnalysedSource(tag);
    m_valid = true;
}

// Defined here, where SourceLineReader is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
GcodeBlockIterator::~GcodeBlockIterator() = default;

bool GcodeBlockIterator::invalidate(const QString &why)
{
    m_valid = false;
    // Stored before the file is closed, since callers pass the file's own error text. m_count is
    // kept, so findLine() can still return it as "none".
    m_error = why;
    m_file.close();
    m_records.clear();
    m_chunk = -1;
    return false;
}

bool GcodeBlockIterator::loadChunk(qsizetype chunk)
{
    if (!m_file.readChunk(chunk, m_payload))
        return invalidate(m_file.errorString());
    const quint32 n = m_file.itemsIn(chunk);
    m_records.clear();
    m_records.reserve(n);
    m_extras.clear();
    // A fresh decoder for each chunk lets seek() land on any chunk without decoding those before
    // it.
    blockcodec::Decoder decoder;
    decoder.reset();
    const char *p = m_payload.constData();
    const char *e = p + m_payload.size();
    blockcodec::Extras extras;
    BlockRecord rec;
    while (m_records.size() < n) {
        bool has = false;
        // An arc's chords come out before its own block.
        p = decoder.decode(p, e, rec, extras, has, &m_records);
        if (!p)
            return invalidate(QStringLiteral("block chunk %1 damaged").arg(chunk));
        if (has) {
            rec.extraOffset = quint32(m_extras.size());
            m_extras.push_back(extras);
        }
        m_records.push_back(rec);
    }
    // Chords count as items. With n = 5, one line block and an arc of 3 chords give 1 + 3 + 1 = 5
    // records; a fourth chord would overshoot to 6 and the chunk is refused.
    if (p != e || m_records.size() != n)
        return invalidate(QStringLiteral("block chunk %1 damaged").arg(chunk));
    m_chunk = chunk;
    m_chunkFirst = qint64(m_file.entry(chunk).firstItem);
    return true;
}

bool GcodeBlockIterator::next()
{
    if (!m_valid)
        return false;
    const qint64 n = m_current + 1;
    if (n >= m_count) {
        // Parked at the end, so further calls give false as well until seek() moves back.
        m_current = m_count;
        return false;
    }
    if (m_chunk < 0 || n < m_chunkFirst || n >= m_chunkFirst + qint64(m_records.size())) {
        // Stepping just past the loaded chunk needs no search: with first block 1000 and 1000
        // records, block 2000 opens the next chunk. Other jumps look the chunk up in the index.
        const qsizetype c = (m_chunk >= 0 && n == m_chunkFirst + qint64(m_records.size())) ? m_chunk + 1
                                                                                            : m_file.chunkOfItem(quint64(n));
        if (!loadChunk(c))
            return false;
    }
    m_inChunk = qsizetype(n - m_chunkFirst);
    m_current = n;
    return true;
}

bool GcodeBlockIterator::seek(qint64 blocknum)
{
    if (!m_valid || blocknum < 0 || blocknum > m_count)
        return false;
    // One before the target, as next() adds 1; seek(m_count) is allowed and makes next() return
    // false. record() is not moved, so call next() before using it.
    m_current = blocknum - 1;
    return true;
}

qint64 GcodeBlockIterator::findLine(qint64 line)
{
    if (!m_valid)
        return m_count;
    for (qsizetype c = m_file.chunkOfLine(line); c >= 0 && c < m_file.chunkCount(); ++c) {
        if (c != m_chunk && !loadChunk(c))
            return m_count;
        for (size_t k = 0; k < m_records.size(); ++k) {
            if (m_records[k].linenum >= line) {
                seek(m_chunkFirst + qint64(k));
                return m_chunkFirst + qint64(k);
            }
        }
    }
    seek(m_count);
    return m_count;
}

GcodeBlock GcodeBlockIterator::block() const
{
    const BlockRecord &r = record();
    GcodeBlock b;
    b.blocknum = m_current;
    b.linenum = r.linenum;
    b.units = r.units;
    b.axisCommand = r.flags & AxisCommand;
    // Empty markers differ by field: 0 is a real motion mode, plane or distance mode, so these use
    // -1, while feedMode and coordSelect use 0.
    if (r.motionMode >= 0)
        b.motionMode = r.motionMode;
    for (int a = 0; a < 4; ++a)
        b.axisValues[size_t(a)] = r.axis[a];
    if (r.flags & HasFeed)
        b.feedRate = r.feedRate;
    if (r.flags & HasSpindleSpeed)
        b.spindleSpeed = r.spindleSpeed;
    if (r.spindleDirection != kNoDirection)
        b.spindleDirection = r.spindleDirection;
    if (r.planeSelect >= 0)
        b.planeSelect = r.planeSelect;
    if (r.distanceMode >= 0)
        b.distanceMode = r.distanceMode;
    if (r.feedMode != 0)
        b.feedMode = r.feedMode;
    if (r.coordSelect != 0)
        b.coordSelect = r.coordSelect;
    b.blockTime = r.blockTime;
    b.totalTime = r.totalTime;
    b.sysop = r.flags & Sysop;
    b.non_modal_command = r.nonModal;
    // Blocks without extras, such as arc segments, end here with their texts empty.
    if (r.extraOffset >= m_extras.size())
        return b;

    const blockcodec::Extras &x = m_extras[r.extraOffset];
    for (int k = 0; k < 3; ++k) {
        if (x.flags & (HasI << k))
            b.arcValues[size_t(k)] = x.arc[k];
    }
    if (x.flags & HasRadius)
        b.radius = x.radius;
    if (x.flags & HasTool)
        b.toolValue = x.tool;
    if (x.flags & HasDwell)
        b.dwell_time = x.dwell;
    QByteArray raw;
    // Without the source line the numbers are still returned; only the texts stay empty.
    if (!lineText(x.sourceOffset, raw))
        return b;
    const QByteArrayView text = SourceLineReader::chomp(raw);
    // The texts the analyser derived are derived again, the same way, from the line as read.
    const bool ascii = gcodetext::stripLine(text, m_scratch);
    b.gcode_line = ascii ? QString::fromLatin1(raw) : SourceLineReader::decode(raw);
    b.stripped_line = ascii ? QString::fromLatin1(m_scratch) : QString::fromUtf8(m_scratch);
    if (text.contains('('))
        b.comment = gcodetext::lineComment(text);
    return b;
}

bool GcodeBlockIterator::lineText(qint64 offset, QByteArray &raw) const
{
    if (m_sourceState == 0) {
        // The program must still be the one analysed, else its lines are not these blocks'.
        const QFileInfo fi(m_source.path);
        const bool same = !m_source.path.isEmpty() && fi.exists() && fi.size() == m_source.size
            && fi.lastModified().toMSecsSinceEpoch() == m_source.modified;
        // Decided once, when the first text is wanted, and kept for the iterator's life. After -1
        // the file is not tried again.
        m_sourceState = same ? 1 : -1;
        if (same)
            m_reader = std::make_unique<SourceLineReader>();
    }
    if (m_sourceState < 0 || offset < 0 || offset >= m_source.size)
        return false;
    // Reading on where the last line ended, or reopening at the line's offset.
    if (!m_reader->isOpen() || m_reader->offset() != offset) {
        m_reader->close();
        if (!m_reader->open(m_source.path, offset)) {
            m_sourceState = -1;
            return false;
        }
    }
    SourceLine line;
    if (!m_reader->next(line))
        return false;
    raw = line.raw.toByteArray();
    return true;
}
