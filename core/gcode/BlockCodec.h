#pragma once
// The compact encoding of the blocks in a chunk of "<tag>.blk". Each record holds only what
// changed since the record before it in the same chunk (the first against an empty record),
// so a chunk decodes alone. A record starts with a varint mask (RecordBit) and continues with
// the parts the mask names, in the order of the bits.
//
// Values keep the analyser's doubles exactly: a value that is a whole number of thousandths
// (or of millionths) is stored as the varint difference from the previous value on that grid,
// else as its 8 bytes. Times are exact too: a block's time is worked out again from the record
// (its travel at its feed, as the analyser does) and the record holds only the difference of
// the real time's bits from that (nothing when they agree, as on every plain move); the total
// is the previous total plus the block's time unless the record says otherwise.
//
// An arc is stored once, as its own end block: the chords before it are not records. The
// decoder cuts the arc again (ArcSegments, the analyser's own code) and hands out the chords
// with the analyser's times; their points come rounded to a nanometre, as they have always
// been read (nothing a restart reads is rounded: a line's own target never is).
#include "core/gcode/GcodeFileFormat.h"

#include <QtGlobal>
#include <vector>

namespace blockcodec {

enum RecordBit : quint32 {
    AxisX = 1 << 0, // bits 0..3: axis value present (after one code byte for all four)
    BlockTimeBit = 1 << 4, // the block's time is not the one worked out from the record
    LineBit = 1 << 5,   // line number differs from the previous record's
    ExtrasBit = 1 << 6, // the line's own block: its rare words and its source offset
    TotalTimeBit = 1 << 7, // total time not the previous total plus this block's time (a dwell)
    ModalBit = 1 << 8,  // some byte of the modal state differs (a sub-mask follows)
    FeedBit = 1 << 9,
    SpindleBit = 1 << 10,
    ArcBit = 1 << 11, // chords come before this block (their start follows where it is not the record before's)
};

// How one value is stored (two bits).
enum ValueKind : quint8 { Thousandths = 0, Millionths = 1, Raw = 2, BillionthsRounded = 3 };

// The rare words of a line's own block, and where its line starts in the program file.
struct Extras {
    quint8 flags = 0; // gcodefmt::ExtraFlag
    double arc[3] = {0, 0, 0};
    double radius = 0;
    double tool = 0;
    double dwell = 0;
    qint64 sourceOffset = -1;
};

// Where the chords of an arc start (the analyser's position and total before them) and what
// the last one ends on.
struct ArcFrom {
    double start[4] = {0, 0, 0, 0};
    double startTotal = 0;
    double last[4] = {0, 0, 0, 0};
    double lastTotal = 0;
    double lastTime = 0;
};

// The largest encoded record.
constexpr qsizetype kMaxRecordBytes = 256;

class Encoder {
public:
    // Starts a chunk.
    void reset();
    // Writes one record at `out` (kMaxRecordBytes free); returns the end. `exact` false lets
    // the positions be rounded to 1e-9. With `arc`, the record ends an arc (it must have the
    // arc's extras) whose chords the decoder makes again.
    char *encode(char *out, const gcodefmt::BlockRecord &rec, const Extras *extras, bool exact,
                 const ArcFrom *arc = nullptr);

private:
    gcodefmt::BlockRecord m_prev{};
    qint64 m_prevOffset = 0;
};

class Decoder {
public:
    void reset();
    // Reads one record from [p, end) into `rec` (and `extras` when the record has them, then
    // `hasExtras` is set); nullptr when the bytes are damaged. The chords of an arc that end
    // at `rec` are appended to `segments` first.
    const char *decode(const char *p, const char *end, gcodefmt::BlockRecord &rec, Extras &extras, bool &hasExtras,
                       std::vector<gcodefmt::BlockRecord> *segments = nullptr);

private:
    const char *decodeArc(const char *p, const char *end, const gcodefmt::BlockRecord &rec, const Extras *extras,
                          gcodefmt::BlockRecord &before, std::vector<gcodefmt::BlockRecord> *segments);

    gcodefmt::BlockRecord m_prev{};
    qint64 m_prevOffset = 0;
};

// A time in seconds against the one before, exactly: the bits that differ as a varint shifted
// left by one, or 1 and the time's 8 bytes when high bits differ. `decoded` is what is read back.
char *putTime(char *p, double t, double prev, double &decoded);
const char *getTime(const char *p, const char *end, double prev, double &out);
constexpr qsizetype kMaxTimeBytes = 16;

// The record every chunk starts from: targets 0, everything else empty.
// Defined apart, so a copy is a plain copy: a record cleared in place compiles to a slow
// string store, and one is made for every block.
extern const gcodefmt::BlockRecord kEmptyRecord;
inline gcodefmt::BlockRecord emptyRecord() { return kEmptyRecord; }

} // namespace blockcodec
