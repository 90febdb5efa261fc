/*
 * Turns source lines into stored records while the position, modal values and running time carry
 * over from one line to the next. begin() comes first, then line() for the source lines in order,
 * because targets and times build on what earlier lines left in m_state. The lexer's words go to
 * apply(), which reaches addBlock() directly for straight moves and through arcMove() and
 * computeArc() for G2 and G3. Failures leave their text in m_failure. end() and then commit()
 * complete a successful run; abandon() drops the stores.
 */
#include "core/gcode/GcodeAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gcodefmt;
using blockcodec::emptyRecord;
using gcodetext::Word;

namespace {
constexpr double kInch = 25.4;

// The whole number a word's value stands for, when it is one (G1.0 is G1).
bool wholeNumber(double v, int &out)
{
    // Written as a negated "less than" so that NaN is refused too. The 1e9 bound keeps the cast to
    // int in range. G1.5 is refused here and ends up as -1 in apply(), which no case accepts.
    if (!(std::fabs(v) < 1e9) || v != std::trunc(v))
        return false;
    out = int(v);
    return true;
}
} // namespace

// The words of one line. A value is read only when its flag is set, so only the flags are
// cleared for every line.
struct GcodeAnalyser::LineWords {
    bool hasMotion = false;
    bool axisGiven[4] = {};
    bool arcGiven[3] = {};
    bool hasR = false, hasF = false, hasS = false, hasT = false, hasP = false;
    bool g4 = false, g53 = false, m6 = false;
    bool hasDirection = false;
    int motion;
    int direction;
    double axis[4];
    double arc[3];
    double R, F, S, T, P;
};

bool GcodeAnalyser::begin(const QString &blockPath, const QString &linePath, const QString &timePath,
                          const QString &modalPath, quint64 analysisId)
{
    m_state = GcodeState{};
    m_spans.clear();
    m_spanBlocks = 0;
    m_modal = ModalRecord{};
    // No M3, M4 or M5 seen yet, which differs from the 0 that M5 sets. In the same way coolant -1
    // means no M7, M8 or M9 yet, while 0 means switched off.
    m_modal.spindleDirection = kNoDirection;
    m_modal.coolant = -1;
    // The start values count as already stored, so the modal file gets its first record only when
    // a line changes something.
    m_modalStored = m_modal;
    m_m0.clear();
    m_failure.clear();
    m_ended = false;
    m_outOfSpace = false;
    m_writeFailed = false;
    // The stores open one after another, and a failure abandons those opened before it.
    if (!m_blocks.open(blockPath, analysisId)) {
        m_failure = QStringLiteral("Unable to open temporary block buffer file for writing.");
        return false;
    }
    if (!m_lines.open(linePath, analysisId)) {
        m_blocks.abandon();
        m_failure = QStringLiteral("Unable to open temporary line buffer file for writing.");
        return false;
    }
    if (!m_times.open(timePath, analysisId)) {
        m_blocks.abandon();
        m_lines.abandon();
        m_failure = QStringLiteral("Unable  to create temporary timing file.");
        return false;
    }
    if (!m_modalStore.open(modalPath, analysisId)) {
        m_blocks.abandon();
        m_lines.abandon();
        m_times.abandon();
        m_failure = QStringLiteral("Unable to open temporary modal state file for writing.");
        return false;
    }
    // The origin block: targets 0, 0, 0, 0, everything else empty.
    const BlockRecord origin = emptyRecord();
    // Goes straight to the store and not through addBlock(), so the origin adds nothing to the
    // spans or the time.
    if (!m_blocks.store(origin, nullptr)) {
        m_failure = QStringLiteral("Unable to write temporary block buffer file.");
        m_writeFailed = true;
        return false;
    }
    return true;
}

GcodeAnalyser::Result GcodeAnalyser::tooLong(const SourceLine &src, qint64 number)
{
    m_failure = QStringLiteral("Error: Line %1 is too long.\n").arg(number) + SourceLineReader::decode(src.raw);
    return Result::Failed;
}

GcodeAnalyser::Result GcodeAnalyser::fail(const QString &message, const SourceLine &src, qint64 number)
{
    m_failure = message + QStringLiteral("\nLine ") + QString::number(number) + QStringLiteral(":\n")
        + SourceLineReader::decode(src.raw);
    return Result::Failed;
}

// An ignored line returns before apply(), so it adds no entry to the stores and leaves m_state as
// it was.
GcodeAnalyser::Result GcodeAnalyser::line(const SourceLine &src, qint64 number)
{
    switch (m_lexer.lex(src.text, number)) {
    case LineLexer::Ignored:
        return Result::Ignored;
    case LineLexer::TooLong:
        return tooLong(src, number);
    case LineLexer::Code:
        break;
    }
    return apply(src, number, m_lexer.stripped(), m_lexer.words(), m_lexer.wordCount());
}

// Works in two passes: the words are first collected into LineWords, then applied to the modal
// state. A modal word therefore holds for its whole line wherever it stands: "X1 G20" moves to
// 25.4 mm just as "G20 X1" does. The prepared line is stored before the words are checked, so a
// line that fails below is already in the line store.
GcodeAnalyser::Result GcodeAnalyser::apply(const SourceLine &src, qint64 number, QByteArrayView stripped,
                                           const Word *words, int count)
{
    using namespace gcodetext;
    m_lineNum = number;
    QByteArray suffix;
    for (int k = 0; k < count; ++k) {
        const Word &w = words[k];
        if (w.letterLen == 1 && w.letter[0] == 'M' && w.numberLen == 1 && w.number[0] == '0') {
            const QString comment = lineComment(src.text);
            // The suffix is added even when the comment is empty, but the message map gets an
            // entry only for a real text.
            suffix = QByteArrayLiteral(";(M0_MSG:") + comment.toUtf8() + ')';
            if (!comment.isEmpty())
                m_m0.insert(number, comment);
            break;
        }
    }
    // The suffix makes the line longer than the text the lexer delivered, so its size has to be
    // checked here.
    if (!suffix.isEmpty() && !LineLexer::fitsFrame(number, stripped.size() + suffix.size()))
        return tooLong(src, number);
    if (!m_lines.store(number, stripped, suffix)) {
        m_failure = QStringLiteral("Unable to write temporary line buffer file.");
        m_writeFailed = true;
        return Result::Failed;
    }

    BlockRecord rec = emptyRecord();
    rec.linenum = number;
    // Working copies of the modal values. They go back to m_state only at the end, once the line's
    // records are stored.
    int units = m_state.modal_units;
    int plane = m_state.modal_plane;
    int distance = m_state.modal_incremental;
    bool sysop = false;
    LineWords w;

    for (int k = 0; k < count; ++k) {
        const Word &word = words[k];
        if (word.letterLen != 1)
            return fail(QStringLiteral("Error: Unknown error."), src, number);
        const double v = word.value;
        int iv = 0;
        switch (word.letter[0]) {
        case 'G':
            if (!wholeNumber(v, iv))
                iv = -1;
            switch (iv) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 28:
                // One motion word per line, so "G0 G1" fails and so does "G1 G1". G4 and G53 are
                // kept in flags of their own and may stand beside a motion.
                if (w.hasMotion)
                    return fail(QStringLiteral("Error: Axis command conflict."), src, number);
                w.hasMotion = true;
                w.motion = iv;
                break;
            case 4:
                w.g4 = true;
                break;
            case 17:
            case 18:
            case 19:
                // G17, G18 and G19 become 0, 1 and 2, the numbering that planeSelect and
                // modal_plane use.
                plane = iv - 17;
                break;
            case 20:
                units = 1;
                break;
            case 21:
                units = 0;
                break;
            case 40:
                break;
            case 53:
                rec.nonModal = 53;
                w.g53 = true;
                break;
            case 54:
            case 55:
            case 56:
            case 57:
            case 58:
            case 59:
                rec.coordSelect = qint8(iv);
                break;
            case 90:
            case 91:
                // 0 is absolute (G90), 1 incremental (G91).
                distance = iv - 90;
                break;
            case 92:
                rec.nonModal = 92;
                break;
            case 93:
            case 94:
                rec.feedMode = qint8(iv);
                break;
            default:
                return fail(QStringLiteral("Error: Unsupported G command G%1.").arg(numberText(word)), src, number);
            }
            break;
        case 'M':
            if (!wholeNumber(v, iv))
                iv = -1;
            switch (iv) {
            case 0:
                sysop = true;
                break;
            case 6:
                sysop = true;
                w.m6 = true;
                break;
            case 2:
            case 30:
                // The program ends here: nothing more of this line or of the file counts.
                m_ended = true;
                // The line is already in the line store, so end() must not add another M2; m_ended
                // tells it so. Moves on the same line are dropped, because blocks are only made
                // after this loop.
                return Result::Ended;
            case 3:
            case 4:
            case 5:
                sysop = true;
                w.hasDirection = true;
                w.direction = iv == 3 ? 1 : (iv == 4 ? -1 : 0);
                break;
            // M7 is bit 1 and M8 is bit 2, so they add up: from -1, M7 gives 1 and a following M8
            // gives 3. M9 clears both to 0.
            case 7:
            case 8:
            case 9:
                // Coolant: mist, flood, both off; the board acts on them, the estimate does not.
                m_modal.coolant = qint8(iv == 9 ? 0 : (std::max<int>(m_modal.coolant, 0) | (iv == 7 ? 1 : 2)));
                break;
            case 64:
            case 65:
                break;
            default:
                return fail(QStringLiteral("Error: Unknown M command."), src, number);
            }
            break;
        case 'X':
        case 'Y':
        case 'Z':
        case 'A': {
            // X, Y and Z become 0, 1 and 2. A does not follow Z in the alphabet, so it gets 3 by
            // hand.
            const int a = word.letter[0] == 'A' ? 3 : word.letter[0] - 'X';
            if (w.axisGiven[a])
                return fail(QStringLiteral("Error: Axis word repeated."), src, number);
            w.axisGiven[a] = true;
            w.axis[a] = v;
            break;
        }
        case 'I':
        case 'J':
        case 'K': {
            const int a = word.letter[0] - 'I';
            if (w.arcGiven[a])
                return fail(QStringLiteral("Error: Arc word repeated."), src, number);
            w.arcGiven[a] = true;
            w.arc[a] = v;
            break;
        }
        case 'R':
            if (w.hasR)
                return fail(QStringLiteral("Error: Radius repeated."), src, number);
            w.hasR = true;
            w.R = v;
            break;
        case 'F':
            if (w.hasF)
                return fail(QStringLiteral("Error: Feed rate repeated."), src, number);
            w.hasF = true;
            w.F = v;
            break;
        case 'S':
            if (w.hasS)
                return fail(QStringLiteral("Error: Spindle value repeated."), src, number);
            w.hasS = true;
            w.S = v;
            break;
        case 'T':
            if (w.hasT)
                return fail(QStringLiteral("Error: Tool value repeated."), src, number);
            w.hasT = true;
            w.T = v;
            break;
        case 'P':
            w.hasP = true;
            w.P = v;
            break;
        case 'N':
            return fail(QStringLiteral("Error: Line number word detected.\n"
                                       "Line number words starting with N are not supported."),
                        src, number);
        default:
            return fail(QStringLiteral("Error: Unknown error."), src, number);
        }
    }

    // A number too large for a double (or made so by the inch conversion) must not reach
    // the envelope, the estimate or the board.
    {
        // The factor comes from this line's final units, hence the check after the loop. 1e308
        // inches is a finite word but overflows when multiplied by 25.4. Nothing in m_state has
        // changed yet at this point.
        const double toMm = units ? kInch : 1.0;
        bool finite = true;
        for (int a = 0; a < 4; ++a)
            finite = finite && (!w.axisGiven[a] || std::isfinite(w.axis[a] * (a < 3 ? toMm : 1.0)));
        finite = finite && (!w.hasF || std::isfinite(w.F * toMm)) && (!w.hasS || std::isfinite(w.S))
            && (!w.hasP || std::isfinite(w.P)) && (!w.hasT || std::isfinite(w.T));
        if (!finite)
            return fail(QStringLiteral("Error: Unknown error."), src, number);
        // The arc words keep the arc rules' own message.
        bool arcFinite = !w.hasR || std::isfinite(w.R * toMm);
        for (int a = 0; a < 3; ++a)
            arcFinite = arcFinite && (!w.arcGiven[a] || std::isfinite(w.arc[a] * toMm));
        if (!arcFinite)
            return fail(QStringLiteral("Error: Arc value out of range."), src, number);
    }

    rec.units = quint8(units);
    rec.planeSelect = qint8(plane);
    rec.distanceMode = qint8(distance);
    if (sysop)
        rec.flags |= Sysop;
    const double scale = units ? kInch : 1.0;

    BlockExtras extras;
    extras.sourceOffset = src.offset;

    // Every F sets the modal feed when its line is analysed, also without a move.
    if (w.hasF)
        m_state.modal_feedRate = w.F * scale;
    rec.feedRate = m_state.modal_feedRate;
    rec.flags |= HasFeed;

    // P is a dwell only on a G4 line (M64/M65 P name an output).
    if (w.g4 && w.hasP) {
        // Seconds, added before the line's own move: "G4 P2" raises the total by 2, without the
        // 1.1 factor that moves get. A negative P is passed on in the extras but does not lower
        // the total.
        extras.flags |= HasDwell;
        extras.dwell = w.P;
        if (w.P > 0)
            m_state.totalTime += w.P;
    }

    if (w.hasS)
        m_state.spindleSpeed = w.S;
    if (w.hasDirection)
        m_state.spindleDirection = w.direction;
    rec.spindleSpeed = m_state.spindleSpeed;
    rec.flags |= HasSpindleSpeed;
    rec.spindleDirection = m_state.spindleDirection ? qint8(*m_state.spindleDirection) : kNoDirection;

    if (w.hasT) {
        extras.flags |= HasTool;
        extras.tool = w.T;
    }
    // The arc words are kept as written here. For G2 and G3, arcMove() replaces the centre and
    // radius with millimetre values.
    for (int a = 0; a < 3; ++a) {
        if (w.arcGiven[a]) {
            extras.flags |= quint8(HasI << a);
            extras.arc[a] = w.arc[a];
        }
    }
    if (w.hasR) {
        extras.flags |= HasRadius;
        extras.radius = w.R;
    }

    // Inches: X, Y and Z convert; A stays in degrees.
    bool anyAxis = false;
    for (int a = 0; a < 4; ++a) {
        anyAxis = anyAxis || w.axisGiven[a];
        if (a < 3 && w.axisGiven[a])
            w.axis[a] *= scale;
    }

    // Axis words without a motion word repeat the modal motion: after "G1 X5", a line "X7" is a G1
    // too. Before the first motion word there is nothing to repeat, so motion stays empty,
    // motionMode is -1 and no block is made.
    std::optional<int> motion;
    if (w.hasMotion) {
        rec.flags |= AxisCommand;
        motion = w.motion;
    } else if (anyAxis) {
        rec.flags |= AxisCommand;
        motion = m_state.modal_motion;
    }
    rec.motionMode = motion ? qint8(*motion) : qint8(-1);

    // Targets are absolute from here on. With X at 10, "X5" ends at 5 under G90 and at 15 under
    // G91. G53 is tested before the distance mode, so its values are absolute even under G91. An
    // axis without a word keeps its position.
    for (int a = 0; a < 4; ++a) {
        if (!w.axisGiven[a])
            rec.axis[a] = m_state.position[a];
        else if (w.g53)
            rec.axis[a] = w.axis[a];
        else if (distance == 1)
            rec.axis[a] = m_state.position[a] + w.axis[a];
        else
            rec.axis[a] = m_state.offset[a] + w.axis[a];
    }

    // Taken before addBlock() moves the position; the plunge test near the end needs the height
    // from before the line.
    const double zBefore = m_state.position[2];
    if ((rec.flags & AxisCommand) && motion) {
        m_state.modal_motion = *motion;
        // The line's moves run in the system it selects, else in the one selected last.
        const int system = rec.coordSelect != 0 ? rec.coordSelect : m_modal.coordSystem;
        // G54 to G59 are packed into the flags as 1 to 6. With no system selected so far the bits
        // are left alone.
        if (system >= 54 && system <= 59)
            rec.flags |= quint16(quint16(system - 53) << kWorkSystemShift);
        // A span is opened only between lines, so the blocks of one line stay in one span. A long
        // arc can therefore take a span past kEnvelopeSpanBlocks; the next moving line then starts
        // a new one.
        if (m_spans.isEmpty() || m_spanBlocks >= kEnvelopeSpanBlocks) {
            m_spans.append(EnvelopeSpan{number, {}});
            m_spanBlocks = 0;
        }
        bool ok = true;
        switch (*motion) {
        case 28: {
            // Through the given point, then home to 0, 0, 0, 0.
            BlockRecord via = rec;
            // Two blocks under one line number. The first works on a copy and carries the position
            // to the given point, so the second measures its travel home from there.
            ok = addBlock(via, &extras, number);
            if (ok) {
                for (double &t : rec.axis)
                    t = 0;
                ok = addBlock(rec, &extras, number);
            }
            break;
        }
        case 2:
        case 3:
            if (!arcMove(rec, extras, w, *motion == 2)) {
                // Tells a faulty arc from a failed store: a bad arc leaves a message, while an
                // empty m_arcFailure means the block could not be written.
                if (!m_arcFailure.isEmpty())
                    return fail(m_arcFailure, src, number);
                ok = false;
            }
            break;
        default:
            ok = addBlock(rec, &extras, number);
            break;
        }
        if (!ok) {
            m_failure = QStringLiteral("Unable to write temporary block buffer file.");
            m_writeFailed = true;
            return Result::Failed;
        }
    }

    // Tested after the line's blocks are written, so the files may pass the limit by what one line
    // adds. m_outOfSpace lets the caller tell this from a write error.
    if (bytesWritten() > m_byteLimit) {
        m_outOfSpace = true;
        m_failure = QStringLiteral("Not enough free space for the analysis files.");
        return Result::Failed;
    }
    // One entry per analysed line, also without a move: the running total in seconds after that
    // line.
    if (!m_times.store(m_state.totalTime)) {
        m_failure = QStringLiteral("Unable  to create temporary timing file.");
        m_writeFailed = true;
        return Result::Failed;
    }
    m_state.modal_units = units;
    m_state.modal_plane = plane;
    m_state.modal_incremental = distance;

    // The interpreter's state after this line, for a start at a later one.
    m_modal.units = qint8(units);
    m_modal.plane = qint8(plane);
    m_modal.distanceMode = qint8(distance);
    if (rec.coordSelect != 0)
        m_modal.coordSystem = rec.coordSelect;
    if (rec.feedMode != 0)
        m_modal.feedMode = quint8(rec.feedMode);
    m_modal.feedRate = m_state.modal_feedRate;
    m_modal.spindleSpeed = m_state.spindleSpeed;
    m_modal.spindleDirection = rec.spindleDirection;
    int tool = 0;
    // A T that is not a whole number leaves the last tool in place. T only selects; M6 then puts
    // the selected tool in the spindle, whether the T was on the same line or an earlier one. An
    // M6 before any T changes nothing.
    if (w.hasT && wholeNumber(w.T, tool)) {
        m_modal.tool = tool;
        m_modal.flags |= ModalTool;
    }
    if (w.m6 && (m_modal.flags & ModalTool)) {
        m_modal.spindleTool = m_modal.tool;
        m_modal.flags |= ModalSpindleTool;
    }
    // The last fed move that went down into the work sets the feed a restart goes down at.
    if ((rec.flags & AxisCommand) && motion && *motion >= 1 && *motion <= 3 && m_state.position[2] < zBefore) {
        // The heights before and after the whole line are compared, so an arc counts when it ends
        // lower than it began. Rapids and G28 do not count.
        m_modal.plungeFeed = m_state.modal_feedRate;
        m_modal.flags |= ModalPlunge;
    }
    // The line number would differ every time, so it is made equal before the comparison. A run of
    // G1 lines at the same feed thus stores nothing, and a stored record bears the number of the
    // line that made the change.
    m_modal.linenum = m_modalStored.linenum;
    if (std::memcmp(&m_modal, &m_modalStored, sizeof m_modal) != 0) {
        m_modal.linenum = number;
        if (!m_modalStore.store(m_modal)) {
            m_failure = QStringLiteral("Unable to write temporary modal state file.");
            m_writeFailed = true;
            return Result::Failed;
        }
        m_modalStored = m_modal;
    }
    return Result::Analysed;
}

// Moves the position to the block's target, widens the envelope, adds the estimated time and
// stores the block. The travel is measured from m_state.position, so blocks have to arrive in
// program order. The caller's block gets its times and line number filled in.
bool GcodeAnalyser::addBlock(BlockRecord &block, const BlockExtras *extras, qint64 lineNum, const blockcodec::ArcFrom *arc,
                             qint64 segments)
{
    double travel[4];
    // G53 targets are machine coordinates and would distort boxes kept in work coordinates. The
    // position still follows them.
    const bool widen = block.nonModal != 53;
    for (int a = 0; a < 4; ++a) {
        travel[a] = block.axis[a] - m_state.position[a];
        m_state.position[a] = block.axis[a];
        if (widen) {
            // Both limits start at 0, so the volume takes in the origin: a program that moves only
            // between X10 and X20 has an X range of 0 to 20.
            double &lo = m_state.cutting_volume[2 * a];
            double &hi = m_state.cutting_volume[2 * a + 1];
            if (block.axis[a] < lo)
                lo = block.axis[a];
            if (block.axis[a] > hi)
                hi = block.axis[a];
        }
    }
    // The spans are opened in apply(), so they are empty when this is called directly after
    // begin().
    if (widen && !m_spans.isEmpty())
        m_spans.last().boxes.widen(workSlotOf(block), block.axis);
    ++m_spanBlocks;
    const double feed = (block.flags & HasFeed) ? block.feedRate : 0.0;
    double rate = 0;
    if (block.motionMode == 0) {
        // A rapid runs at the slowest maximum rate among the axes that move.
        bool first = true;
        // With maximum rates of 3000 for X and 1000 for Z, a rapid on both runs at 1000. The first
        // moving axis sets the rate unconditionally, since the starting 0 would otherwise stay the
        // lowest.
        for (int a = 0; a < 4; ++a) {
            if (travel[a] != 0) {
                if (first || m_rates[size_t(a)] < rate)
                    rate = m_rates[size_t(a)];
                first = false;
            }
        }
    } else {
        rate = feed;
    }
    if (block.flags & HasFeed)
        m_state.modal_feedRate = block.feedRate;
    // A is in degrees and left out of the distance, so a move of A alone takes no time in the
    // estimate.
    const double distance = std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
    // Rates are per minute, and 1.1 adds a tenth to the plain travel time: 100 mm at 600 mm/min is
    // 100 / 10 * 1.1 = 11 seconds. A rate of 0 counts as no time and avoids a division by zero.
    const double duration = rate == 0 ? 0.0 : distance / (std::fabs(rate) / 60.0) * 1.1;
    m_state.totalTime += duration;
    block.blockTime = duration;
    block.totalTime = m_state.totalTime;
    block.linenum = lineNum;
    return m_blocks.store(block, extras, arc, segments);
}

// Brings both arc forms, radius or centre offsets, to one centre and radius in millimetres and
// hands them to computeArc(). Target and centre are both measured from the current position, so
// this must run before the position moves. If both forms are given, R wins.
bool GcodeAnalyser::arcMove(BlockRecord &rec, BlockExtras &extras, const LineWords &w, bool clockwise)
{
    m_arcFailure.clear();
    int a0, a1, lin;
    ArcSegments::planeAxes(rec.planeSelect, a0, a1, lin);
    const double x = rec.axis[a0] - m_state.position[size_t(a0)];
    const double y = rec.axis[a1] - m_state.position[size_t(a1)];
    const double scale = rec.units ? kInch : 1.0;
    double i = 0, j = 0, radius = 0;
    if (w.hasR) {
        double R = w.R * scale;
        if (!std::isfinite(R) || !std::isfinite(x) || !std::isfinite(y)) {
            m_arcFailure = QStringLiteral("Error: Arc value out of range.");
            return false;
        }
        const double chord = std::hypot(x, y);
        // Start and end coincide, so countless circles of this radius fit and no centre can be
        // chosen.
        if (chord == 0) {
            m_arcFailure = QStringLiteral("Error: Radius arc ends where it starts.");
            return false;
        }
        if (!ArcSegments::centreFromRadius(x, y, R, clockwise, i, j, radius)) {
            m_arcFailure = QStringLiteral("Error: Radius error.");
            return false;
        }
        if (std::fabs(R) <= 0.001) {
            m_arcFailure = QStringLiteral("Error: Arc radius too small.");
            return false;
        }
        extras.radius = radius;
    } else {
        // Only offsets in the arc's plane count: under G17 a K alone does not give a centre.
        if (!w.arcGiven[a0] && !w.arcGiven[a1]) {
            m_arcFailure = QStringLiteral("Error: Arc centre offsets missing.");
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            if (w.arcGiven[k])
                extras.arc[k] = w.arc[k] * scale;
        }
        // A missing offset of the two is 0, as the board reads it.
        i = w.arcGiven[a0] ? extras.arc[a0] : 0.0;
        j = w.arcGiven[a1] ? extras.arc[a1] : 0.0;
        if (!std::isfinite(i) || !std::isfinite(j) || !std::isfinite(x) || !std::isfinite(y)) {
            m_arcFailure = QStringLiteral("Error: Arc value out of range.");
            return false;
        }
        radius = std::hypot(i, j);
        if (radius <= 0.001) {
            m_arcFailure = QStringLiteral("Error: Arc radius too small.");
            return false;
        }
        // The target must lie as far from the centre as the start does. A difference up to 0.005
        // mm passes; above that 0.1 % of the radius is allowed, but no more than 0.5 mm. At radius
        // 100 a difference of 0.05 passes and 0.2 fails; at radius 1000 the limit is 0.5, not 1.
        const double toTarget = std::hypot(x - i, y - j);
        const double diff = std::fabs(radius - toTarget);
        if (diff > 0.005 && (diff > 0.5 || diff > 0.001 * radius)) {
            m_arcFailure = QStringLiteral("Error: Invalid arc target.");
            return false;
        }
        extras.radius = radius;
    }
    // Centre and radius are stored and flagged whichever form the program used, so a reader of the
    // block finds both.
    extras.arc[a0] = i;
    extras.arc[a1] = j;
    extras.flags |= quint8((HasI << a0) | (HasI << a1) | HasRadius);
    return computeArc(rec, extras, a0, a1, lin, clockwise, i, j, radius);
}

bool GcodeAnalyser::computeArc(BlockRecord &block, BlockExtras &extras, int a0, int a1, int lin, bool clockwise,
                               double i, double j, double radius)
{
    // The start position and time are saved first, because the loop below overwrites both in
    // m_state.
    blockcodec::ArcFrom from;
    for (int a = 0; a < 4; ++a)
        from.start[a] = m_state.position[size_t(a)];
    from.startTotal = m_state.totalTime;
    const double feed = (block.flags & HasFeed) ? block.feedRate : 0.0;
    ArcSegments arc;
    // A refusal comes before anything in m_state has moved.
    switch (arc.begin(from.start, block.axis, a0, a1, lin, clockwise, i, j, radius, feed)) {
    case ArcSegments::Plan::OutOfRange:
        m_arcFailure = QStringLiteral("Error: Arc value out of range.");
        return false;
    case ArcSegments::Plan::TooMany:
        m_arcFailure = QStringLiteral("Error: Arc has too many segments.");
        return false;
    case ArcSegments::Plan::Ok:
        break;
    }
    // Without chords the arc is handled as a single straight block to its target.
    if (arc.count() == 0)
        return addBlock(block, &extras, m_lineNum);
    // The chords count in the envelope and the estimate; only the arc's own block is stored.
    double p[4];
    double seconds = 0;
    // Does for each chord what addBlock() does for a block, except storing it. Chords count
    // towards the span size too, so a span's limit reflects the points walked and not the blocks
    // stored.
    while (arc.next(p, seconds)) {
        for (int a = 0; a < 4; ++a) {
            m_state.position[size_t(a)] = p[a];
            double &lo = m_state.cutting_volume[size_t(2 * a)];
            double &hi = m_state.cutting_volume[size_t(2 * a + 1)];
            if (p[a] < lo)
                lo = p[a];
            if (p[a] > hi)
                hi = p[a];
        }
        if (!m_spans.isEmpty())
            m_spans.last().boxes.widen(workSlotOf(block), p);
        ++m_spanBlocks;
        m_state.totalTime += seconds;
        from.lastTime = seconds;
    }
    // Relies on next() leaving p alone when it returns false, so p is still the end of the last
    // chord. The total is taken here too, before addBlock() adds the rest of the way.
    for (int a = 0; a < 4; ++a)
        from.last[a] = p[a];
    from.lastTotal = m_state.totalTime;
    if (block.flags & HasFeed)
        m_state.modal_feedRate = block.feedRate;
    // The position now stands at the last chord's end, so addBlock() adds only the travel left to
    // the exact target. The saved start and last chord go with the block.
    return addBlock(block, &extras, m_lineNum, &from, arc.count());
}

bool GcodeAnalyser::end(qint64 lastLine)
{
    bool ok = true;
    // Whether the program ended itself or the M2 is added here, the line store ends up with one
    // entry more than the time store, as the closing line gets no time.
    if (!m_ended)
        ok = m_lines.store(lastLine, QByteArrayView("M2"));
    // flush() stands before "&& ok" so that it runs for every store even after an earlier one has
    // failed.
    ok = m_blocks.flush() && ok;
    ok = m_lines.flush() && ok;
    ok = m_times.flush() && ok;
    ok = m_modalStore.flush() && ok;
    m_writeFailed = m_writeFailed || !ok;
    return ok;
}

bool GcodeAnalyser::commit()
{
    // The results are collected first and combined afterwards; chaining the calls with && would
    // leave the later stores unfinished after a failure.
    const bool blocks = m_blocks.finish();
    const bool lines = m_lines.finish();
    const bool times = m_times.finish();
    const bool modal = m_modalStore.finish();
    m_writeFailed = m_writeFailed || !blocks || !lines || !times || !modal;
    return blocks && lines && times && modal;
}

void GcodeAnalyser::abandon()
{
    m_blocks.abandon();
    m_lines.abandon();
    m_times.abandon();
    m_modalStore.abandon();
    release();
}

// m_state and m_failure stay readable until the next begin(). The messages and spans do not, so
// they must be taken over before this call.
void GcodeAnalyser::release()
{
    m_m0.clear();
    m_spans.clear();
}
