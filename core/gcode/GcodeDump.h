#pragma once
#include "core/gcode/WorkEnvelope.h"
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>
#include <array>

// What one analysis reported through its signals.
struct AnalysisRun {
    bool ok = false;
    QString failure;
    double total = 0;
    qint64 lines = 0;
    QList<double> volume;
    QMap<qint64, QString> m0;
    EnvelopeSpans spans;
};

// Analyses `path` with a GcodeParser in the calling thread under `tag`.
AnalysisRun runAnalysis(const QString &path, const std::array<double, 4> &rates, const QString &tag);

// A text rendering of one analysis, for the golden tests and `qmx-bench-gcode --dump`:
// analyses `path` with a GcodeParser in the calling thread under `tag`, then reads the
// results back through the readers (GcodeLineBuffer, getTimingInfo, GcodeBlockIterator) and
// writes every prepared line, the time list, one line per block, the modal states, the envelope, the total
// time and the M0 messages; or "failed" and the exact failure text.
bool writeAnalysisDump(const QString &path, const std::array<double, 4> &rates, const QString &tag, QIODevice &out);
QString analysisDump(const QString &path, const std::array<double, 4> &rates, const QString &tag);
