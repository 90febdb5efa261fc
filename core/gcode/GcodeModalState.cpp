/*
 * Reads the stored modal states back, either the one in force before a given line or the whole
 * list. Both entry points go through openModal(), which requires a valid analysis, and
 * readRecords(), which checks a chunk before recordAt() copies its records out and fromRecord()
 * converts them. A failure yields no state, and the reason if the caller asked for it.
 */
#include "core/gcode/GcodeModalState.h"

#include "core/gcode/ChunkFile.h"
#include "core/gcode/GcodeAnalysisFiles.h"

#include <QList>
#include <cstring>

using namespace gcodefmt;

namespace {
// Values that mark "none" become empty optionals. A coolant of 0 is kept, since it means both off,
// and the spindle direction needs kNoDirection because -1, 0 and 1 are real values.
GcodeModalState fromRecord(const ModalRecord &r)
{
    GcodeModalState s;
    s.linenum = r.linenum;
    s.units = r.units;
    s.plane = r.plane;
    s.distanceMode = r.distanceMode;
    if (r.coordSystem != 0)
        s.coordSystem = r.coordSystem;
    s.feedRate = r.feedRate;
    s.spindleSpeed = r.spindleSpeed;
    if (r.spindleDirection != kNoDirection)
        s.spindleDirection = r.spindleDirection;
    if (r.coolant >= 0)
        s.coolant = r.coolant;
    if (r.flags & ModalTool)
        s.tool = r.tool;
    if (r.flags & ModalSpindleTool)
        s.spindleTool = r.spindleTool;
    if (r.flags & ModalPlunge)
        s.plungeFeed = r.plungeFeed;
    if (r.feedMode == 93 || r.feedMode == 94)
        s.feedMode = r.feedMode;
    return s;
}

// Opens "<tag>.modal" of the valid analysis of `tag`.
bool openModal(ChunkFileReader &r, const QString &tag, QString &why)
{
    const auto info = loadGcodeInfo(tag, &why);
    if (!info)
        return false;
    if (!info->valid) {
        why = QStringLiteral("no completed analysis");
        return false;
    }
    if (!r.open(get_temp_path(tag + QStringLiteral(".modal")), "MODL", quint32(sizeof(ModalRecord)), info->analysisId)) {
        why = r.errorString();
        return false;
    }
    return true;
}

// Chunk `c`'s records, checked against the index.
bool readRecords(ChunkFileReader &r, qsizetype c, QByteArray &payload, QString &why)
{
    // A chunk of 3 records must hold 3 * 48 = 144 bytes; with fewer, recordAt() would copy past
    // the payload.
    if (!r.readChunk(c, payload) || payload.size() != qsizetype(r.itemsIn(c) * sizeof(ModalRecord))) {
        why = r.errorString().isEmpty() ? QStringLiteral("modal chunk %1 damaged").arg(c) : r.errorString();
        return false;
    }
    return true;
}

ModalRecord recordAt(const QByteArray &payload, qsizetype i)
{
    ModalRecord rec{};
    std::memcpy(&rec, payload.constData() + i * qsizetype(sizeof rec), sizeof rec);
    return rec;
}
} // namespace

std::optional<GcodeModalState> modalStateAt(const QString &tag, qint64 line, QString *error)
{
    QString why;
    ChunkFileReader r;
    QByteArray payload;
    if (openModal(r, tag, why)) {
        // No records means that no line changed the modal state, so the defaults apply and this is
        // not an error.
        if (r.chunkCount() == 0)
            return GcodeModalState{};
        // The last chunk that starts before the line holds the last record before it.
        const qsizetype c = r.chunkOfLine(line);
        if (readRecords(r, c, payload, why)) {
            GcodeModalState state;
            for (qsizetype i = 0; i < qsizetype(r.itemsIn(c)); ++i) {
                const ModalRecord rec = recordAt(payload, i);
                if (rec.linenum >= line)
                    break;
                state = fromRecord(rec);
            }
            return state;
        }
    }
    if (error)
        *error = why;
    return std::nullopt;
}

std::optional<QList<GcodeModalState>> modalStates(const QString &tag, QString *error)
{
    QString why;
    ChunkFileReader r;
    QByteArray payload;
    QList<GcodeModalState> states;
    bool ok = openModal(r, tag, why);
    for (qsizetype c = 0; ok && c < r.chunkCount(); ++c) {
        ok = readRecords(r, c, payload, why);
        for (qsizetype i = 0; ok && i < qsizetype(r.itemsIn(c)); ++i)
            states << fromRecord(recordAt(payload, i));
    }
    // One failed chunk discards the states gathered so far, so a partial list is never returned.
    if (ok)
        return states;
    if (error)
        *error = why;
    return std::nullopt;
}
