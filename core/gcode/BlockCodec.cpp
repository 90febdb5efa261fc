/*
 * Packs block records into a compact byte stream and reads them back. Each record is a mask
 * followed by only the fields that differ from the record before, so both sides keep that record
 * and the last source offset, and must start from the same reset and go through the records in the
 * same order. Times are stored only where they differ from what the reader can predict. An arc is
 * stored as its end block plus its start; the decoder walks ArcSegments again to rebuild the
 * chords.
 */
#include "core/gcode/BlockCodec.h"

#include "core/gcode/ArcSegments.h"

#include <bit>
#include <cmath>
#include <cstring>

using namespace gcodefmt;

namespace blockcodec {

// Fields not set here are zero. decodeArc builds its chords from this record, so they carry no
// plane, distance mode or spindle direction of the arc's block.
const BlockRecord kEmptyRecord = [] {
    BlockRecord r{};
    r.extraOffset = kNoExtra;
    r.motionMode = -1;
    r.planeSelect = -1;
    r.distanceMode = -1;
    r.spindleDirection = kNoDirection;
    return r;
}();

namespace {
constexpr double kGridLimit = 1.0e18; // grid indices stay far below 2^63
// Indexed by value kind. The 0 is never used as a scale, since getValue handles raw values before
// it looks here.
constexpr double kScale[] = {1e3, 1e6, 0, 1e9};
constexpr int kModalBytes = 10;

// Folds the sign into the lowest bit so that small differences either way stay small numbers: -1
// becomes 1, 1 becomes 2, -3 becomes 5.
quint64 zigzag(qint64 v) { return (quint64(v) << 1) ^ quint64(v >> 63); }
qint64 unzigzag(quint64 v) { return qint64(v >> 1) ^ -qint64(v & 1); }
// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals itself if its bits
// match. Plain == would lose the first and rewrite the second each time.
bool same(double a, double b) { return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b); }

// Rounds to a whole number (a library call would cost more than the rest of a record);
// writer and reader round alike, and onGrid checks what it keeps.
inline qint64 nearest(double s) { return qint64(s < 0 ? s - 0.5 : s + 0.5); }

// The grid index of a value the decoder also has; 0 when it is off every grid's range.
qint64 gridOf(double v, double scale)
{
    // Writer and reader must get the same index here, so the value passed in has to be the one the
    // decoder read back, not the original.
    const double s = v * scale;
    return std::fabs(s) < kGridLimit ? nearest(s) : 0;
}

bool onGrid(double v, double scale, qint64 &k)
{
    // A value is on the grid only if its index gives back the very same bits: 12.345 at 1e3 gives
    // 12345 and returns, while 1/3 gives 333 and fails. The negated test also turns away NaN.
    const double s = v * scale;
    if (!(std::fabs(s) < kGridLimit))
        return false;
    k = nearest(s);
    const double back = double(k) / scale;
    return same(back, v);
}

// A chord's point as it reads back: whole thousandths or millionths as they are, else
// rounded to a nanometre.
double chordPoint(double v)
{
    // Below a kilometre, a whole number of thousandths or millionths rounds back to itself.
    if (std::fabs(v) < 1e6)
        return double(nearest(v * 1e9)) / 1e9;
    // From a kilometre up, values on a coarser grid are tested for first, and those too large for
    // a nanometre index stay as they are. The outcome has to match what putValue makes of the same
    // value with `exact` off, or rebuilt chords would differ from written ones.
    qint64 k = 0;
    if (onGrid(v, 1e3, k) || onGrid(v, 1e6, k) || !(std::fabs(v * 1e9) < kGridLimit))
        return v;
    return double(nearest(v * 1e9)) / 1e9;
}

char *putRaw(char *p, double v)
{
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// Writes `v` against `prev`; sets the kind and what the decoder will read back.
char *putValue(char *p, double v, double prev, bool exact, quint8 &kind, double &decoded)
{
    qint64 k = 0;
    decoded = v;
    // The coarser grid goes first because its index differences are smaller. From 10 to 10.5 the
    // indices are 10000 and 10500, so 500 is stored, as 1000 after zigzag. The subtraction is
    // unsigned so that it may wrap without signed overflow.
    for (quint8 g : {quint8(Thousandths), quint8(Millionths)}) {
        if (onGrid(v, kScale[g], k)) {
            kind = g;
            return putVarint(p, zigzag(qint64(quint64(k) - quint64(gridOf(prev, kScale[g])))));
        }
    }
    // The only lossy form. `decoded` gets the rounded value, which the caller must keep as the
    // next `prev`.
    if (!exact && std::fabs(v * 1e9) < kGridLimit) {
        k = nearest(v * 1e9);
        kind = BillionthsRounded;
        decoded = double(k) / 1e9;
        return putVarint(p, zigzag(qint64(quint64(k) - quint64(gridOf(prev, 1e9)))));
    }
    // What is left goes as its 8 bytes: NaN, infinities, values out of range, and off-grid values
    // that must stay exact.
    kind = Raw;
    return putRaw(p, v);
}

const char *getValue(const char *p, const char *e, quint8 kind, double prev, double &out)
{
    if (kind == Raw) {
        if (e - p < qsizetype(sizeof out))
            return nullptr;
        std::memcpy(&out, p, sizeof out);
        return p + sizeof out;
    }
    quint64 v = 0;
    p = getVarint(p, e, v);
    if (!p)
        return nullptr;
    // The kind indexes kScale unchecked, so callers must pass 0 to 3. The sum undoes the writer's
    // wrapping difference exactly.
    const double scale = kScale[kind];
    out = double(qint64(quint64(gridOf(prev, scale)) + quint64(unzigzag(v)))) / scale;
    return p;
}

// The order is part of the stored format: bit i of a record's modal mask stands for b[i]. setModal
// must mirror it, and a new field also needs kModalBytes raised.
void modalBytes(const BlockRecord &r, quint8 (&b)[kModalBytes])
{
    b[0] = quint8(r.motionMode);
    b[1] = quint8(r.planeSelect);
    b[2] = quint8(r.distanceMode);
    b[3] = quint8(r.spindleDirection);
    b[4] = quint8(r.coordSelect);
    b[5] = quint8(r.feedMode);
    b[6] = r.nonModal;
    b[7] = r.units;
    b[8] = quint8(r.flags & 0xFF);
    b[9] = quint8(r.flags >> 8);
}

void setModal(BlockRecord &r, const quint8 (&b)[kModalBytes])
{
    r.motionMode = qint8(b[0]);
    r.planeSelect = qint8(b[1]);
    r.distanceMode = qint8(b[2]);
    r.spindleDirection = qint8(b[3]);
    r.coordSelect = qint8(b[4]);
    r.feedMode = qint8(b[5]);
    r.nonModal = b[6];
    r.units = b[7];
    r.flags = quint16(b[8] | (b[9] << 8));
}

// The extras' values in their stored order, with their flags.
struct ExtraSlot {
    quint8 flag;
    double Extras::*scalar;
    int arc;
};
// Both encode and decode walk this table, so its order is the order of the values in the stream.
// An arc index of -1 marks a value held in a scalar member.
constexpr ExtraSlot kSlots[] = {{HasI, nullptr, 0},           {HasJ, nullptr, 1},         {HasK, nullptr, 2},
                                {HasRadius, &Extras::radius, -1}, {HasTool, &Extras::tool, -1}, {HasDwell, &Extras::dwell, -1}};
double &slot(Extras &x, const ExtraSlot &s) { return s.arc >= 0 ? x.arc[s.arc] : x.*(s.scalar); }

// A block's time as the analyser works it out from the record before (its travel at the feed,
// plus a tenth); a rapid, whose rate the record does not hold, is taken to last as long as the
// block before. Writer and reader call this one function on the same values, so they agree to
// the bit; the record then holds only how far the real time is from it (nothing, mostly).
[[gnu::noinline]] double predictTime(const BlockRecord &prev, const BlockRecord &now)
{
    if (now.motionMode == 0)
        return prev.blockTime;
    const double rate = (now.flags & HasFeed) ? now.feedRate : 0.0;
    if (rate == 0)
        return 0.0;
    double travel[3];
    for (int a = 0; a < 3; ++a)
        travel[a] = now.axis[a] - prev.axis[a];
    // Only X, Y and Z count; a move of A alone is predicted to take no time. 10 mm at 600 gives 1
    // s, 1.1 with the tenth.
    const double distance = std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
    return distance / (std::fabs(rate) / 60.0) * 1.1;
}

// A time against its prediction: the difference of their bit patterns (twice, as a varint),
// or 1 and the time's 8 bytes when they are far apart.
char *putNear(char *p, double t, double predicted)
{
    // Neighbouring doubles of one sign have bit patterns one apart, so a tiny rounding difference
    // is a tiny integer. Shifting it left leaves the lowest bit clear, which is how getAgainst
    // tells it from the marker 1.
    const qint64 diff = qint64(std::bit_cast<quint64>(t) - std::bit_cast<quint64>(predicted));
    const quint64 z = zigzag(diff);
    if (z < (quint64(1) << 48))
        return putVarint(p, z << 1);
    p = putVarint(p, 1);
    return putRaw(p, t);
}

const char *getNear(const char *p, const char *e, double predicted, double &out);

// Reads what putTime and putNear write: 1 and 8 raw bytes, or a varint that `combine` joins
// with the bits of `base`.
template <typename Combine>
const char *getAgainst(const char *p, const char *e, double base, double &out, Combine combine)
{
    quint64 v = 0;
    p = getVarint(p, e, v);
    if (!p)
        return nullptr;
    if (v & 1)
        return getValue(p, e, Raw, 0, out);
    out = std::bit_cast<double>(combine(std::bit_cast<quint64>(base), v >> 1));
    return p;
}
} // namespace

char *putTime(char *p, double t, double prev, double &decoded)
{
    // Times run on smoothly: the bits that differ from the time before are few, and low.
    decoded = t;
    // Below 2^48 means that the sign, the exponent and the top four mantissa bits agree. 100 and
    // 101 pass; 127.9 and 128.1 differ in exponent and take the raw form. Both forms are lossless.
    const quint64 x = std::bit_cast<quint64>(t) ^ std::bit_cast<quint64>(prev);
    if (x < (quint64(1) << 48))
        return putVarint(p, x << 1);
    p = putVarint(p, 1);
    return putRaw(p, t);
}

const char *getTime(const char *p, const char *e, double prev, double &out)
{
    return getAgainst(p, e, prev, out, [](quint64 base, quint64 v) { return base ^ v; });
}

namespace {
const char *getNear(const char *p, const char *e, double predicted, double &out)
{
    return getAgainst(p, e, predicted, out, [](quint64 base, quint64 v) { return base + quint64(unzigzag(v)); });
}
} // namespace

// The next record is then written against the empty one and needs nothing before it; the decoder
// must be reset at the same record.
void Encoder::reset()
{
    m_prev = emptyRecord();
    m_prevOffset = 0;
}

// Appends one record at `out` and returns the end. `exact` governs only the axes; everything else
// is written without loss. An arc needs `extras` too, because decodeArc takes the centre and
// radius from there, and it walks to the end point as read back, so an end that is off the grid
// needs `exact` for the same chords to come out.
char *Encoder::encode(char *out, const BlockRecord &rec, const Extras *extras, bool exact, const ArcFrom *arc)
{
    // The mask is known only once every field has been compared, yet the reader needs it first, so
    // the body is built aside.
    char body[kMaxRecordBytes];
    char *p = body;
    quint32 mask = 0;
    BlockRecord now = rec; // as the decoder will see it
    now.extraOffset = kNoExtra;
    now.pad = 0;

    bool anyAxis = false;
    for (int a = 0; a < 4; ++a)
        anyAxis = anyAxis || !same(rec.axis[a], m_prev.axis[a]);
    if (anyAxis) {
        // One byte holds the kinds of all four axes, two bits each, X lowest. Its place is kept
        // now and filled once the kinds are known.
        char *codes = p++;
        quint8 codeByte = 0;
        for (int a = 0; a < 4; ++a) {
            if (same(rec.axis[a], m_prev.axis[a]))
                continue;
            mask |= AxisX << a;
            quint8 kind = 0;
            p = putValue(p, rec.axis[a], m_prev.axis[a], exact, kind, now.axis[a]);
            codeByte |= quint8(kind << (2 * a));
        }
        *codes = char(codeByte);
    }
    if (rec.linenum != m_prev.linenum) {
        mask |= LineBit;
        p = putVarint(p, zigzag(qint64(quint64(rec.linenum) - quint64(m_prev.linenum))));
    }
    if (extras) {
        mask |= ExtrasBit;
        *p++ = char(extras->flags);
        for (const ExtraSlot &s : kSlots) {
            if (!(extras->flags & s.flag))
                continue;
            quint8 kind = 0;
            double decoded = 0;
            char *kindAt = p++;
            // Written against 0, as extras have no value before to follow.
            p = putValue(p, slot(const_cast<Extras &>(*extras), s), 0, true, kind, decoded);
            *kindAt = char(kind);
        }
        // Measured from the last record that had extras, not from the last record.
        p = putVarint(p, zigzag(qint64(quint64(extras->sourceOffset) - quint64(m_prevOffset))));
        m_prevOffset = extras->sourceOffset;
    }
    quint8 was[kModalBytes], is[kModalBytes];
    modalBytes(m_prev, was);
    modalBytes(rec, is);
    quint32 sub = 0;
    // With only the motion mode and the units changed, bits 0 and 7 are set: the mask is 0x81 and
    // two bytes follow.
    for (int i = 0; i < kModalBytes; ++i)
        sub |= quint32(was[i] != is[i]) << i;
    if (sub) {
        mask |= ModalBit;
        p = putVarint(p, sub);
        for (int i = 0; i < kModalBytes; ++i) {
            if (sub & (1u << i))
                *p++ = char(is[i]);
        }
    }
    if (!same(rec.feedRate, m_prev.feedRate)) {
        mask |= FeedBit;
        char *kindAt = p++;
        quint8 kind = 0;
        // Kept exact because the predicted times are computed from the feed on both sides.
        p = putValue(p, rec.feedRate, m_prev.feedRate, true, kind, now.feedRate);
        *kindAt = char(kind);
    }
    if (!same(rec.spindleSpeed, m_prev.spindleSpeed)) {
        mask |= SpindleBit;
        char *kindAt = p++;
        quint8 kind = 0;
        p = putValue(p, rec.spindleSpeed, m_prev.spindleSpeed, true, kind, now.spindleSpeed);
        *kindAt = char(kind);
    }
    // The times follow the block before: for an arc's end, its last chord.
    BlockRecord before = m_prev;
    // The arc's start is stored where it differs from the last record. Flag bits 0 to 3 mark the
    // axes, 0x10 the total time.
    if (arc) {
        mask |= ArcBit;
        char *flagsAt = p++;
        quint8 flags = 0;
        for (int a = 0; a < 4; ++a)
            flags |= quint8(!same(arc->start[a], m_prev.axis[a])) << a;
        if (flags & 0xF) {
            char *codes = p++;
            quint8 codeByte = 0;
            for (int a = 0; a < 4; ++a) {
                if (!(flags & (1 << a)))
                    continue;
                quint8 kind = 0;
                double decoded = 0;
                // Always exact: the decoder works out every chord and its time from this start, so
                // a rounded one would shift them all.
                p = putValue(p, arc->start[a], m_prev.axis[a], true, kind, decoded);
                codeByte |= quint8(kind << (2 * a));
            }
            *codes = char(codeByte);
        }
        if (!same(arc->startTotal, m_prev.totalTime)) {
            flags |= 0x10;
            double decoded = 0;
            p = putTime(p, arc->startTotal, m_prev.totalTime, decoded);
        }
        *flagsAt = char(flags);
        for (int a = 0; a < 4; ++a)
            before.axis[a] = arc->last[a];
        before.totalTime = arc->lastTotal;
        before.blockTime = arc->lastTime;
    }
    {
        // Uses the decoded axes in `now`, not those of `rec`, since the decoder has nothing else
        // to predict from.
        const double predicted = predictTime(before, now);
        if (!same(rec.blockTime, predicted)) {
            mask |= BlockTimeBit;
            p = putNear(p, rec.blockTime, predicted);
        }
        now.blockTime = rec.blockTime;
    }
    {
        const double implied = before.totalTime + now.blockTime; // as the analyser sums them
        char tmp[16];
        double decoded = 0;
        // Encoded into a scratch buffer and dropped when the plain sum already gives the same
        // bits.
        char *end = putTime(tmp, rec.totalTime, before.totalTime, decoded);
        if (!same(decoded, implied)) {
            mask |= TotalTimeBit;
            std::memcpy(p, tmp, size_t(end - tmp));
            p += end - tmp;
        }
        now.totalTime = decoded;
    }
    out = putVarint(out, mask);
    std::memcpy(out, body, size_t(p - body));
    // Keeps the record as the decoder sees it, so the rounding of one record is not added to the
    // next.
    m_prev = now;
    return out + (p - body);
}

void Decoder::reset()
{
    m_prev = emptyRecord();
    m_prevOffset = 0;
}

// Reads one record and returns the position after it, or nullptr when the bytes end early or make
// no sense. On nullptr the outputs may be half filled and the source offset may already have moved
// on, so the stream cannot be continued without a reset. `extras` is written only when the record
// has some.
const char *Decoder::decode(const char *p, const char *e, BlockRecord &rec, Extras &extras, bool &hasExtras,
                            std::vector<BlockRecord> *segments)
{
    quint64 mask = 0;
    p = getVarint(p, e, mask);
    if (!p || mask >= (ArcBit << 1))
        return nullptr;
    // Starts as a copy, so each field without a mask bit keeps its earlier value.
    rec = m_prev;
    rec.extraOffset = kNoExtra;
    if (mask & 0xF) {
        if (p >= e)
            return nullptr;
        const quint8 codes = quint8(*p++);
        for (int a = 0; a < 4; ++a) {
            if ((mask & (AxisX << a)) && !(p = getValue(p, e, quint8((codes >> (2 * a)) & 3), m_prev.axis[a], rec.axis[a])))
                return nullptr;
        }
    }
    if (mask & LineBit) {
        quint64 v = 0;
        if (!(p = getVarint(p, e, v)))
            return nullptr;
        rec.linenum = qint64(quint64(m_prev.linenum) + quint64(unzigzag(v)));
    }
    hasExtras = mask & ExtrasBit;
    if (hasExtras) {
        extras = Extras{};
        if (p >= e)
            return nullptr;
        extras.flags = quint8(*p++);
        for (const ExtraSlot &s : kSlots) {
            if (!(extras.flags & s.flag))
                continue;
            if (p >= e)
                return nullptr;
            const quint8 kind = quint8(*p++);
            // The kind has a whole byte here, so it is checked before getValue can use it as an
            // index.
            if (kind > Raw || !(p = getValue(p, e, kind, 0, slot(extras, s))))
                return nullptr;
        }
        quint64 v = 0;
        if (!(p = getVarint(p, e, v)))
            return nullptr;
        extras.sourceOffset = qint64(quint64(m_prevOffset) + quint64(unzigzag(v)));
        m_prevOffset = extras.sourceOffset;
    }
    if (mask & ModalBit) {
        quint64 sub = 0;
        if (!(p = getVarint(p, e, sub)) || sub >= (1u << kModalBytes))
            return nullptr;
        quint8 b[kModalBytes];
        modalBytes(m_prev, b);
        for (int i = 0; i < kModalBytes; ++i) {
            if (sub & (1u << i)) {
                if (p >= e)
                    return nullptr;
                b[i] = quint8(*p++);
            }
        }
        setModal(rec, b);
    }
    for (auto [bit, field] : {std::pair{FeedBit, &BlockRecord::feedRate}, std::pair{SpindleBit, &BlockRecord::spindleSpeed}}) {
        if (!(mask & bit))
            continue;
        if (p >= e)
            return nullptr;
        const quint8 kind = quint8(*p++);
        if (kind > Raw || !(p = getValue(p, e, kind, m_prev.*field, rec.*field)))
            return nullptr;
    }
    BlockRecord before = m_prev;
    // Has to follow the axes, extras, modal bytes and feed, all of which decodeArc reads, and come
    // before the times, which are predicted from the `before` it sets.
    if ((mask & ArcBit) && !(p = decodeArc(p, e, rec, hasExtras ? &extras : nullptr, before, segments)))
        return nullptr;
    {
        const double predicted = predictTime(before, rec);
        if (!(mask & BlockTimeBit))
            rec.blockTime = predicted;
        else if (!(p = getNear(p, e, predicted, rec.blockTime)))
            return nullptr;
    }
    if (mask & TotalTimeBit) {
        if (!(p = getTime(p, e, before.totalTime, rec.totalTime)))
            return nullptr;
    } else {
        // The same sum, in the same order, as `implied` in encode.
        rec.totalTime = before.totalTime + rec.blockTime;
    }
    m_prev = rec;
    return p;
}

const char *Decoder::decodeArc(const char *p, const char *e, const BlockRecord &rec, const Extras *extras,
                               BlockRecord &before, std::vector<BlockRecord> *segments)
{
    if (p >= e || !extras)
        return nullptr;
    const quint8 flags = quint8(*p++);
    // Only the four axis bits and 0x10 are defined.
    if (flags & 0xE0)
        return nullptr;
    double start[4];
    for (int a = 0; a < 4; ++a)
        start[a] = m_prev.axis[a];
    if (flags & 0xF) {
        if (p >= e)
            return nullptr;
        const quint8 codes = quint8(*p++);
        for (int a = 0; a < 4; ++a) {
            if ((flags & (1 << a)) && !(p = getValue(p, e, quint8((codes >> (2 * a)) & 3), m_prev.axis[a], start[a])))
                return nullptr;
        }
    }
    double total = m_prev.totalTime;
    if ((flags & 0x10) && !(p = getTime(p, e, m_prev.totalTime, total)))
        return nullptr;

    int a0 = 0, a1 = 1, lin = 2;
    ArcSegments::planeAxes(rec.planeSelect, a0, a1, lin);
    const double feed = (rec.flags & HasFeed) ? rec.feedRate : 0.0;
    ArcSegments arc;
    // The centre offsets are indexed by axis, so plane 1 takes K and then I. An arc without chords
    // is refused too: the loop below would leave `point` unset.
    if (arc.begin(start, rec.axis, a0, a1, lin, rec.motionMode == 2, extras->arc[a0], extras->arc[a1], extras->radius,
                  feed) != ArcSegments::Plan::Ok
        || arc.count() == 0)
        return nullptr;
    BlockRecord seg = kEmptyRecord;
    seg.motionMode = rec.motionMode;
    seg.feedRate = rec.feedRate;
    seg.flags = rec.flags & (HasFeed | WorkSystemMask);
    seg.linenum = rec.linenum;
    double point[4];
    double shown[4];
    for (int a = 0; a < 4; ++a)
        shown[a] = start[a];
    double seconds = 0;
    // Runs even without `segments`, as the last chord's point and times are needed for the
    // prediction.
    while (arc.next(point, seconds)) {
        for (int a = 0; a < 4; ++a) {
            // A chord's point that equals the one before was never written, so never rounded.
            if (!same(point[a], shown[a]))
                shown[a] = chordPoint(point[a]);
            seg.axis[a] = shown[a];
        }
        total += seconds;
        seg.blockTime = seconds;
        seg.totalTime = total;
        if (segments)
            segments->push_back(seg);
    }
    // The point as computed, not the rounded one in `shown`, goes to the prediction; encode's
    // `last` must hold the same bits for the times to agree.
    for (int a = 0; a < 4; ++a)
        before.axis[a] = point[a];
    before.totalTime = total;
    before.blockTime = seconds;
    return p;
}

} // namespace blockcodec
