#pragma once
// The analysis of one program, line by line: the dialect check, the modal state, inch
// conversion, the prepared lines and the blocks (with arc expansion, the work envelope and
// the time estimate). It writes "<tag>.lines", "<tag>.blk", "<tag>.time" and "<tag>.modal"
// (the interpreter's modal state after each line that changes it) as it goes (an arc is
// stored once, the reader cuts it into the same chords); GcodeParser drives it from its
// worker thread and reports the results.
#include "core/gcode/ArcSegments.h"
#include "core/gcode/GcodeFileFormat.h"
#include "core/gcode/GcodeStores.h"
#include "core/gcode/GcodeText.h"
#include "core/gcode/LineLexer.h"
#include "core/gcode/SourceLineReader.h"
#include "core/gcode/WorkEnvelope.h"

#include <QMap>
#include <QString>
#include <array>
#include <limits>
#include <optional>

// The analyser's modal state for one analysis.
struct GcodeState {
    int modal_units = 0;
    std::optional<int> modal_motion;
    double modal_feedRate = 0;
    int modal_plane = 0;
    int modal_incremental = 0;
    std::array<double, 4> position{};
    std::array<double, 4> offset{};        // base of absolute targets; always zero
    std::array<double, 8> cutting_volume{}; // X min, X max, Y min, Y max, Z min, Z max, A min, A max
    double spindleSpeed = 0;
    std::optional<int> spindleDirection;
    double totalTime = 0;
};

class GcodeAnalyser {
public:
    static constexpr double ARC_TOLERANCE = ArcSegments::kTolerance;

    enum class Result { Analysed, Ignored, Ended, Failed };

    // Opens "<tag>.blk", "<tag>.lines", "<tag>.time" and "<tag>.modal" emptied; on failure
    // `failure()` holds the message.
    bool begin(const QString &blockPath, const QString &linePath, const QString &timePath, const QString &modalPath,
               quint64 analysisId);
    void setRates(const std::array<double, 4> &rates) { m_rates = rates; }
    // The analysis fails (outOfSpace()) once its files grow past `bytes`.
    void setByteLimit(qint64 bytes) { m_byteLimit = bytes; }

    // Analyses source line `number` (from 1).
    Result line(const SourceLine &src, qint64 number);
    // After the last line: the final "M2" line unless the program ended itself, and the
    // partial chunks. `lastLine` is the number of the file's last line.
    bool end(qint64 lastLine);
    // Completes the three files (index and end record) after a successful analysis.
    bool commit();
    void abandon();
    // Frees the M0 map once the results have been handed on.
    void release();

    const QString &failure() const { return m_failure; }
    bool outOfSpace() const { return m_outOfSpace; }
    bool writeFailed() const { return m_writeFailed; }
    // A write failed because the file system is full.
    bool diskFull() const
    {
        return m_blocks.diskFull() || m_lines.diskFull() || m_times.diskFull() || m_modalStore.diskFull();
    }
    // The files so far.
    qint64 bytesWritten() const { return m_blocks.bytes() + m_lines.bytes() + m_times.bytes() + m_modalStore.bytes(); }
    bool programEnded() const { return m_ended; }
    const GcodeState &state() const { return m_state; }
    const QMap<qint64, QString> &m0Messages() const { return m_m0; }
    // The moves' boxes per work system, in spans of lines.
    const EnvelopeSpans &envelopeSpans() const { return m_spans; }
    qint64 processedLineCount() const { return m_lines.count(); }
    qint64 blockCount() const { return m_blocks.count(); }

    // Arc, envelope and time entry points, public for the tests of those rules.
    // `arc`: the block ends an arc whose `segments` chords the analysis has walked already.
    bool addBlock(gcodefmt::BlockRecord &block, const BlockExtras *extras, qint64 lineNum,
                  const blockcodec::ArcFrom *arc = nullptr, qint64 segments = 0);

private:
    struct LineWords;

    Result fail(const QString &message, const SourceLine &src, qint64 number);
    Result tooLong(const SourceLine &src, qint64 number);
    // The line's words against the modal state.
    Result apply(const SourceLine &src, qint64 number, QByteArrayView stripped, const gcodetext::Word *words, int count);
    bool arcMove(gcodefmt::BlockRecord &block, BlockExtras &extras, const LineWords &w, bool clockwise);
    bool computeArc(gcodefmt::BlockRecord &block, BlockExtras &extras, int a0, int a1, int lin, bool clockwise,
                    double i, double j, double radius);

    GcodeState m_state;
    std::array<double, 4> m_rates{};
    GcodeBlockStore m_blocks;
    GcodeLineStore m_lines;
    GcodeTimeStore m_times;
    GcodeModalStore m_modalStore;
    // The interpreter's modal state after the line analysed last, and as last stored.
    gcodefmt::ModalRecord m_modal{};
    gcodefmt::ModalRecord m_modalStored{};
    QMap<qint64, QString> m_m0;
    EnvelopeSpans m_spans;
    qint64 m_spanBlocks = 0;
    QString m_failure;
    bool m_ended = false;
    bool m_outOfSpace = false;
    bool m_writeFailed = false;
    qint64 m_byteLimit = std::numeric_limits<qint64>::max();
    qint64 m_lineNum = 0;
    QString m_arcFailure;

    LineLexer m_lexer;
};
