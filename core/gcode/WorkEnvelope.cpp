/*
 * Builds bounding boxes of a program's moves, one per work system, and joins them for the whole
 * program or from a given line on. A start in mid-program merges the later spans whole and reads
 * only the blocks of the span it falls in.
 */
#include "core/gcode/WorkEnvelope.h"

#include "core/gcode/GcodeBlockIterator.h"

#include <algorithm>
#include <limits>

QString workSlotName(int slot)
{
    return slot >= 1 && slot < kWorkSlots ? QStringLiteral("G%1").arg(53 + slot) : QStringLiteral("the work system in force");
}

void SystemBox::widen(const double *xyz)
{
    // The first point sets both ends; otherwise the zeroed box would always take in the origin.
    if (!used) {
        used = true;
        for (int a = 0; a < 3; ++a)
            box[size_t(2 * a)] = box[size_t(2 * a + 1)] = xyz[a];
        return;
    }
    for (int a = 0; a < 3; ++a) {
        box[size_t(2 * a)] = std::min(box[size_t(2 * a)], xyz[a]);
        box[size_t(2 * a + 1)] = std::max(box[size_t(2 * a + 1)], xyz[a]);
    }
}

void SystemBox::merge(const SystemBox &other)
{
    if (!other.used)
        return;
    // Widening by the two opposite corners covers the whole other box, also when this one is still
    // unused.
    const double lo[3] = {other.box[0], other.box[2], other.box[4]};
    const double hi[3] = {other.box[1], other.box[3], other.box[5]};
    widen(lo);
    widen(hi);
}

void WorkEnvelopes::merge(const WorkEnvelopes &other)
{
    for (size_t s = 0; s < systems.size(); ++s)
        systems[s].merge(other.systems[s]);
}

WorkEnvelopes wholeEnvelopes(const EnvelopeSpans &spans)
{
    WorkEnvelopes all;
    for (const EnvelopeSpan &span : spans)
        all.merge(span.boxes);
    return all;
}

std::optional<WorkEnvelopes> envelopesFromLine(const EnvelopeSpans &spans, const QString &tag, qint64 line,
                                               QString *error)
{
    // The span the line falls in is read block by block; the ones after it count whole.
    qsizetype at = -1;
    for (qsizetype k = 0; k < spans.size() && spans[k].firstLine <= line; ++k)
        at = k;
    WorkEnvelopes from;
    for (qsizetype k = at + 1; k < spans.size(); ++k)
        from.merge(spans[k].boxes);
    if (at < 0)
        return from;
    const qint64 end = at + 1 < spans.size() ? spans[at + 1].firstLine : std::numeric_limits<qint64>::max();
    GcodeBlockIterator it(tag);
    if (!it.isValid() || !it.seek(it.findLine(line))) {
        if (error)
            *error = it.isValid() ? QStringLiteral("line %1 not found").arg(line) : it.errorString();
        return std::nullopt;
    }
    while (it.next()) {
        const gcodefmt::BlockRecord &r = it.record();
        if (r.linenum >= end)
            break;
        // G53 moves are in machine coordinates, so they belong to no work system's box.
        if (r.nonModal != 53)
            from.widen(workSlotOf(r), r.axis);
    }
    // next() also ends the loop on a read failure, and a box from part of the blocks would be too
    // small.
    if (!it.isValid()) {
        if (error)
            *error = it.errorString();
        return std::nullopt;
    }
    return from;
}
