#pragma once
#include "core/gcode/BlockCodec.h"
#include "core/gcode/ChunkFile.h"
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeBlock.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class SourceLineReader;

// The fixed part of a stored block, readable without decoding any text: positions, times
// and the modal state. Empty values: motionMode, planeSelect, distanceMode -1; coordSelect,
// feedMode 0; spindleDirection kNoDirection; feedRate and spindleSpeed by their flags.
using GcodeBlockRecord = gcodefmt::BlockRecord;

// Reads the blocks of the last successful analysis of a tag ("<tag>.blk"), one chunk of
// about 1000 blocks decoded in memory at a time (an arc's chords are made again from the
// arc; one chunk holds at most 1000 blocks and one arc). The texts of a block (the line as read, its
// stripped form and comment) come from the program file, while it is the one analysed.
// Sequential use:
//
//     GcodeBlockIterator it("gcode");
//     while (it.next()) draw(it.record().axis);          // fixed part only, fastest
//     for (const GcodeBlock &b : GcodeBlockIterator("gcode")) ...   // whole blocks
//
// Random access: seek(blocknum), or findLine(n) for the first block of source line n or later
// (blocks are in line order; a chunk index makes both a binary search and one chunk read).
// The file is refused (isValid() false, errorString() tells why) when it is missing, foreign,
// of another format version, cut short, or not the one "<tag>.nfo" records as completed;
// a chunk that cannot be read whole ends the sequence with a failure.
class GcodeBlockIterator {
public:
    explicit GcodeBlockIterator(const QString &tag);
    ~GcodeBlockIterator();

    bool isValid() const { return m_valid; }
    bool failed() const { return !m_valid; }
    QString errorString() const { return m_error; }
    qint64 count() const { return m_count; }

    // Moves to the next block; false at the end or on a failure.
    bool next();
    // The current block (after next() returned true).
    const GcodeBlockRecord &record() const { return m_records[size_t(m_inChunk)]; }
    qint64 blocknum() const { return m_current; }
    GcodeBlock block() const;

    // The next call to next() gives block `blocknum`.
    bool seek(qint64 blocknum);
    // The first block whose source line is `line` or later; count() when there is none.
    qint64 findLine(qint64 line);

    class const_iterator {
    public:
        using value_type = GcodeBlock;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        explicit const_iterator(GcodeBlockIterator *it) : m_it(it) { ++*this; }
        const GcodeBlock &operator*() const { return m_block; }
        const GcodeBlock *operator->() const { return &m_block; }
        const_iterator &operator++()
        {
            if (m_it && m_it->next())
                m_block = m_it->block();
            else
                m_it = nullptr;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }

    private:
        GcodeBlockIterator *m_it = nullptr;
        GcodeBlock m_block;
    };
    const_iterator begin() { return const_iterator(this); }
    const_iterator end() { return const_iterator(); }

private:
    bool loadChunk(qsizetype chunk);
    bool invalidate(const QString &why);

    ChunkFileReader m_file;
    bool m_valid = false;
    QString m_error;
    qint64 m_count = 0;
    qint64 m_current = -1;    // blocknum of the current block
    qsizetype m_chunk = -1;   // chunk held in m_records
    qint64 m_chunkFirst = 0;  // blocknum of its first block
    qsizetype m_inChunk = -1; // position of the current block in it
    bool lineText(qint64 offset, QByteArray &raw) const;

    std::vector<GcodeBlockRecord> m_records;
    std::vector<blockcodec::Extras> m_extras; // of the chunk's line blocks, at extraOffset
    QByteArray m_payload;
    AnalysedSource m_source;
    mutable std::unique_ptr<SourceLineReader> m_reader; // opened at the first text wanted
    mutable int m_sourceState = 0;                     // 0 not checked, 1 usable, -1 changed or gone
    mutable QByteArray m_scratch;
};
