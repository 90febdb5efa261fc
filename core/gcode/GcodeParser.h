#pragma once
#include "core/gcode/WorkEnvelope.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

class Clock;
class GcodeAnalyser;

// The G-code analyser of one tag ("gcode" for the job, "macro" for a macro run). The owner
// passes no parent, moves it to a QThread of its own (named threadNameFor(tag)) and connects
// the thread's started signal to parserThread(), the worker loop. Each analysis writes the
// tag's analysis files (see GcodeAnalysisFiles.h) and ends with parsingComplete or
// parsingFailed. With testMode the loop returns after its first analysis, so a test can call
// startParsing() and then parserThread() in its own thread.
class GcodeParser : public QObject {
    Q_OBJECT
public:
    static constexpr double ARC_TOLERANCE = 0.002;
    static constexpr int chunk_size = 1000;

    explicit GcodeParser(QObject *parent, const QString &tag, bool testMode = false);
    ~GcodeParser() override;

    // "ParserThread" for the job's analyser (tag "gcode"), "MacroParser" for any other tag.
    static QString threadNameFor(const QString &tag);
    QString tag() const { return m_tag; }
    // Paces the progress reports; the system clock unless a test drives it. Set before
    // the first analysis.
    void setClock(const Clock *clock) { m_clock = clock; }

    // Bytes free for the analysis files in a folder; negative when unknown.
    using FreeSpaceQuery = std::function<qint64(const QString &folder)>;
    // The file system's own answer unless a test injects one. Set before the first analysis.
    void setFreeSpaceQuery(FreeSpaceQuery query) { m_freeSpace = std::move(query); }
    // What the analysis files of the program at `path` are expected to take: three times a
    // small program; for a large one, what the analysis writes for three stretches of it
    // (start, middle, end; analysed apart under the tag "<scratchTag>", whose files go at
    // once), in proportion. -1 when the file cannot be read, or when `keepGoing` turns false.
    static qint64 analysisBytesEstimate(const QString &path, const QString &scratchTag = QStringLiteral("estimate"),
                                        const std::atomic<bool> *keepGoing = nullptr);

public slots:
    // The four per-axis maximum rates (X, Y, Z, A, mm/min) that time rapid moves.
    void updateFeedRates(const QList<double> &newRates);
    void setFileName(const QString &fileName);
    // Asks the loop to analyse the file set last; it sees the request within 0.25 s.
    void startParsing();
    // Ends the loop; an analysis in progress stops at its next line without a signal.
    void quit_parser();
    void parserThread();

signals:
    void fileName(const QString &path);
    void fileSize(qint64 bytes);
    void fileBytesRead(qint64 bytes);
    void totalLines(qint64 lines);
    void currentLine(qint64 line); // for the owners; the analysis does not emit it
    void parsingComplete(double seconds);
    void parsingFailed(const QString &text);
    void cuttingArea(const QList<double> &volume);
    void m0Messages(const QMap<qint64, QString> &messages);
    // The moves' boxes per work system they run in, in spans of lines (after success,
    // before parsingComplete).
    void workEnvelopes(const EnvelopeSpans &spans);

private:
    void analyse();
    QString noSpaceMessage(qint64 needed, qint64 free) const;

    const QString m_tag;
    const bool m_testMode;
    const Clock *m_clock = nullptr;
    FreeSpaceQuery m_freeSpace;
    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_threadRunning{false};
    // Written from the owner's thread, read by the loop at the start of an analysis.
    mutable QMutex m_mutex;
    QString m_fileName;
    std::array<double, 4> m_rates{};
    // Kept between analyses: its buffers are reused.
    std::unique_ptr<GcodeAnalyser> m_analyser;
};
