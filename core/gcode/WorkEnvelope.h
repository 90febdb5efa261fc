#pragma once
// Where a program's moves go, per work coordinate system they run in: a block is cut at the
// offsets of the system in force for its line, so its travel is checked (and drawn) at those
// offsets, not at whatever system the board has in force before the program starts.
#include "core/gcode/GcodeFileFormat.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

// The system slot of a block: 0 the system in force when the program starts (no G54..G59
// read before the block), 1 to 6 G54 to G59.
inline constexpr int kWorkSlots = 7;
inline int workSlotOf(const gcodefmt::BlockRecord &r)
{
    return int((r.flags & gcodefmt::WorkSystemMask) >> gcodefmt::kWorkSystemShift);
}
// "G54" .. "G59"; for slot 0, "the work system in force".
QString workSlotName(int slot);

// The box X min, X max, Y min, Y max, Z min, Z max (program millimetres) of the moves of one slot.
struct SystemBox {
    bool used = false;
    std::array<double, 6> box{};
    void widen(const double *xyz);
    void merge(const SystemBox &other);
    bool operator==(const SystemBox &) const = default;
};

struct WorkEnvelopes {
    std::array<SystemBox, kWorkSlots> systems{};
    void widen(int slot, const double *xyz) { systems[size_t(slot)].widen(xyz); }
    void merge(const WorkEnvelopes &other);
    bool operator==(const WorkEnvelopes &) const = default;
};

// The moves of the lines from `firstLine` up to the next span's first line. The analysis
// closes a span every few thousand blocks, at a line's start, so that a start at a line
// reads at most one span's blocks.
struct EnvelopeSpan {
    qint64 firstLine = 0;
    WorkEnvelopes boxes;
    bool operator==(const EnvelopeSpan &) const = default;
};
using EnvelopeSpans = QList<EnvelopeSpan>;
inline constexpr qint64 kEnvelopeSpanBlocks = 4096;

// The whole program's.
WorkEnvelopes wholeEnvelopes(const EnvelopeSpans &spans);
// Of the moves from source line `line` on (the analysis of `tag` the spans come from);
// nothing, with the reason, when its blocks cannot be read.
std::optional<WorkEnvelopes> envelopesFromLine(const EnvelopeSpans &spans, const QString &tag, qint64 line,
                                               QString *error = nullptr);

Q_DECLARE_METATYPE(EnvelopeSpans)
