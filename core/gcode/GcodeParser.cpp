#include "core/gcode/GcodeParser.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/gcode/GcodeAnalyser.h"
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/SourceLineReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

GcodeParser::GcodeParser(QObject *parent, const QString &tag, bool testMode)
    : QObject(parent), m_tag(tag), m_testMode(testMode)
{
    qRegisterMetaType<QMap<qint64, QString>>("QMap<qint64,QString>");
    qRegisterMetaType<QList<double>>("QList<double>");
    qRegisterMetaType<EnvelopeSpans>("EnvelopeSpans");
}

GcodeParser::~GcodeParser() = default;

QString GcodeParser::threadNameFor(const QString &tag)
{
    return tag == QLatin1String("gcode") ? QStringLiteral("ParserThread") : QStringLiteral("MacroParser");
}

void GcodeParser::updateFeedRates(const QList<double> &newRates)
{
    QMutexLocker lock(&m_mutex);
    for (int a = 0; a < 4; ++a)
        m_rates[size_t(a)] = a < newRates.size() ? newRates.at(a) : 0.0;
}

void GcodeParser::setFileName(const QString &fileName)
{
    QMutexLocker lock(&m_mutex);
    m_fileName = fileName;
}

void GcodeParser::startParsing()
{
    m_processing = true;
}

void GcodeParser::quit_parser()
{
    m_threadRunning = false;
}

void GcodeParser::parserThread()
{
    // Log lines from the loop carry the thread's name; a test running the loop in the
    // main thread keeps the main thread's.
    QThread *thread = QThread::currentThread();
    if (thread->objectName().isEmpty() && (!QCoreApplication::instance() || thread != QCoreApplication::instance()->thread()))
        thread->setObjectName(threadNameFor(m_tag));
    m_threadRunning = true;
    while (m_threadRunning) {
        if (!m_processing) {
            QThread::msleep(250);
            continue;
        }
        // The analysis clears the request just before its last signal, so a request made
        // on that signal is never lost.
        analyse();
        if (m_testMode)
            return;
    }
    // Quitting: the tag's files are of no use to the next run and would only hold space.
    removeAnalysisFiles(m_tag);
}

namespace {
// A write that failed with less than this left found the disk full.
constexpr qint64 kDiskFullBytes = 4 * 1024 * 1024;
} // namespace

qint64 GcodeParser::analysisBytesEstimate(const QString &path, const QString &scratchTag, const std::atomic<bool> *keepGoing)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = f.size();
    constexpr qint64 kStretch = 256 * 1024;
    constexpr qint64 kSmallFiles = 64 * 1024; // the info file, indexes and headers
    // What the files take per byte of program differs by kind (an arc's block carries its
    // centre; a raster's lines pack tight): the larger programs are measured, not guessed.
    if (size <= 3 * kStretch)
        return 3 * size + kSmallFiles;
    QByteArray sample;
    for (qint64 at : {qint64(0), size / 2 - kStretch / 2, size - kStretch}) {
        if (!f.seek(at))
            return -1;
        QByteArray part = f.read(kStretch);
        if (at > 0) {
            const qsizetype nl = part.indexOf('\n');
            part = nl < 0 ? QByteArray() : part.mid(nl + 1);
        }
        const qsizetype last = part.lastIndexOf('\n');
        part.truncate(last + 1);
        // Each stretch as a program of its own: a line that needs what came before it (an
        // arc's start) is left out.
        sample += "M2\n" + part;
    }
    const QString samplePath = get_temp_path(scratchTag + QStringLiteral(".nc"));
    QFile out(samplePath);
    if (samplePath.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2 * size + kSmallFiles;
    out.write(sample);
    out.close();
    GcodeAnalyser analyser;
    analyser.setRates({1000, 1000, 1000, 1000});
    qint64 written = 0;
    if (analyser.begin(get_temp_path(scratchTag + QStringLiteral(".blk")), get_temp_path(scratchTag + QStringLiteral(".lines")),
                       get_temp_path(scratchTag + QStringLiteral(".time")),
                                        get_temp_path(scratchTag + QStringLiteral(".modal")), newAnalysisId())) {
        SourceLineReader reader;
        if (reader.open(samplePath)) {
            SourceLine line;
            qint64 n = 0;
            while (reader.next(line)) {
                if (keepGoing && !*keepGoing) {
                    written = -1;
                    break;
                }
                // "M2" ends a stretch: the next one starts from a fresh modal state.
                if (line.text == "M2") {
                    analyser.end(n);
                    written += analyser.bytesWritten();
                    analyser.abandon();
                    if (!analyser.begin(get_temp_path(scratchTag + QStringLiteral(".blk")),
                                        get_temp_path(scratchTag + QStringLiteral(".lines")),
                                        get_temp_path(scratchTag + QStringLiteral(".time")),
                                        get_temp_path(scratchTag + QStringLiteral(".modal")), newAnalysisId()))
                        break;
                    n = 0;
                    continue;
                }
                analyser.line(line, ++n);
            }
            if (written >= 0)
                analyser.end(n);
        }
        if (written >= 0)
            written += analyser.bytesWritten();
        analyser.abandon();
    }
    removeAnalysisFiles(scratchTag);
    QFile::remove(samplePath);
    if (written < 0)
        return -1;
    return qint64(double(written) * double(size) / double(sample.size())) + kSmallFiles;
}

QString GcodeParser::noSpaceMessage(qint64 needed, qint64 free) const
{
    constexpr qint64 kMb = 1024 * 1024;
    return QStringLiteral("Not enough free space for the analysis files: %1 MB needed, %2 MB free.")
        .arg((needed + kMb - 1) / kMb)
        .arg(std::max<qint64>(free, 0) / kMb);
}

void GcodeParser::analyse()
{
    QString path;
    std::array<double, 4> rates;
    {
        QMutexLocker lock(&m_mutex);
        path = m_fileName;
        rates = m_rates;
    }
    if (path.isEmpty()) {
        emit fileName(QStringLiteral("Not selected"));
        m_processing = false;
        emit parsingFailed(QStringLiteral("No file specified"));
        return;
    }
    emit fileName(path);
    const QFileInfo fi(path);
    if (!fi.exists()) {
        emit fileSize(0);
        m_processing = false;
        emit parsingFailed(QStringLiteral("Unable to read file size"));
        return;
    }
    const qint64 size = fi.size();
    emit fileSize(size);

    // The previous analysis of this tag is of no more use: its files go before the space
    // for the new ones is counted.
    removeAnalysisFiles(m_tag);
    const QString folder = analysisDirectory();
    auto freeSpace = [&] {
        if (folder.isEmpty())
            return qint64(-1);
        return m_freeSpace ? m_freeSpace(folder) : QStorageInfo(folder).bytesAvailable();
    };
    const qint64 needed = std::max<qint64>(analysisBytesEstimate(path, m_tag + QStringLiteral("-estimate"), &m_threadRunning), 0);
    if (!m_threadRunning) {
        // Quitting: the owner hears nothing more.
        m_processing = false;
        return;
    }
    const qint64 free = freeSpace();
    if (free >= 0 && needed > free) {
        m_processing = false;
        emit parsingFailed(noSpaceMessage(needed, free));
        return;
    }

    QElapsedTimer clock;
    clock.start();
    const Clock &pace = Clock::or_system(m_clock);
    qint64 lastProgress = pace.now();
    LOG_INFO() << "Analysing" << path << "under tag" << m_tag;

    const quint64 id = newAnalysisId();
    GcodeInfo info;
    info.analysisId = id;
    bool diskFull = false;
    if (!saveGcodeInfo(info, m_tag, {}, &diskFull)) {
        m_processing = false;
        if (diskFull) {
            removeAnalysisFiles(m_tag);
            emit parsingFailed(noSpaceMessage(needed, 0));
            return;
        }
        emit parsingFailed(QStringLiteral("Unable to create temporary info file."));
        return;
    }
    if (!m_analyser)
        m_analyser = std::make_unique<GcodeAnalyser>();
    GcodeAnalyser *analyser = m_analyser.get();
    analyser->setRates(rates);
    // The files may outgrow the estimate (huge arcs, very short lines): the analysis stops
    // before they take the last of the free space, leaving room for the time list.
    analyser->setByteLimit(free >= 0 ? free - free / 20 : std::numeric_limits<qint64>::max());
    if (!analyser->begin(get_temp_path(m_tag + QStringLiteral(".blk")), get_temp_path(m_tag + QStringLiteral(".lines")),
                         get_temp_path(m_tag + QStringLiteral(".time")), get_temp_path(m_tag + QStringLiteral(".modal")), id)) {
        m_processing = false;
        emit parsingFailed(analyser->failure());
        return;
    }
    SourceLineReader reader;
    if (!reader.open(path)) {
        analyser->abandon();
        m_processing = false;
        emit parsingFailed(QStringLiteral("Unable to read file.\n") + reader.errorString());
        return;
    }

    qint64 lineNumber = 0;
    qint64 bytes = 0;
    QString failure;
    SourceLine line;
    while (m_processing && m_threadRunning && reader.next(line)) {
        ++lineNumber;
        bytes += line.raw.size();
        const GcodeAnalyser::Result r = analyser->line(line, lineNumber);
        if (r == GcodeAnalyser::Result::Failed) {
            failure = analyser->failure();
            break;
        }
        if (r == GcodeAnalyser::Result::Ended)
            break;
        if ((lineNumber & 1023) == 0 && pace.now() - lastProgress > 500) {
            lastProgress = pace.now();
            emit fileBytesRead(bytes);
        }
    }
    if (failure.isEmpty() && reader.hasError())
        failure = QStringLiteral("Unable to read file.\n") + reader.errorString();
    if (!m_threadRunning) {
        // Quitting: the owner is shutting down and hears nothing more.
        analyser->abandon();
        m_processing = false;
        LOG_INFO() << "Analysis stopped at line" << lineNumber;
        return;
    }
    if (!analyser->end(lineNumber) && failure.isEmpty())
        failure = QStringLiteral("Unable to write temporary line buffer file.");
    if (failure.isEmpty() && !analyser->commit())
        failure = QStringLiteral("Unable to write temporary block buffer file.");
    if (!failure.isEmpty() && (analyser->outOfSpace() || analyser->writeFailed())) {
        // Out of room (or the disk filled up under us): what is written so far goes, and the
        // message says what the whole would need, projected from the part read.
        const qint64 written = analyser->bytesWritten();
        const qint64 projected = bytes > 0 ? qint64(double(written) * double(std::max(size, bytes)) / double(bytes)) : written;
        // The file system said it is full, or it nearly is (a write that fails with little
        // room left is taken to have run out of it).
        bool full = analyser->outOfSpace() || analyser->diskFull();
        if (!full) {
            const qint64 left = freeSpace();
            full = left >= 0 && left < kDiskFullBytes;
        }
        if (full) {
            analyser->abandon();
            removeAnalysisFiles(m_tag);
            LOG_INFO() << "Analysis stopped at line" << lineNumber << ": not enough free space";
            m_processing = false;
            // What fitted, when the disk filled before the space counted at the start was used.
            qint64 room = free >= 0 ? free : written;
            if (analyser->diskFull())
                room = std::min(room, written);
            emit parsingFailed(noSpaceMessage(std::max({projected, needed, written + 1}), room));
            return;
        }
    }
    if (!failure.isEmpty()) {
        analyser->abandon();
        LOG_INFO() << "Analysis failed:" << failure;
        m_processing = false;
        emit parsingFailed(failure);
        return;
    }

    info.valid = true;
    info.chunk_size = chunk_size;
    info.sourceLineCount = lineNumber;
    info.processedLineCount = analyser->processedLineCount();
    info.blockCount = analyser->blockCount();
    AnalysedSource source;
    source.path = fi.absoluteFilePath();
    source.size = size;
    source.modified = fi.lastModified().toMSecsSinceEpoch();
    // The info file, written last, is what makes the analysis valid.
    const qint64 written = analyser->bytesWritten();
    if (!saveGcodeInfo(info, m_tag, source, &diskFull)) {
        analyser->release();
        m_processing = false;
        if (diskFull) {
            removeAnalysisFiles(m_tag);
            LOG_INFO() << "Analysis of" << lineNumber << "lines stopped: not enough free space";
            emit parsingFailed(noSpaceMessage(std::max(needed, written + 1), std::min(free >= 0 ? free : written, written)));
            return;
        }
        emit parsingFailed(QStringLiteral("Unable to create temporary info file."));
        return;
    }
    const GcodeState &state = analyser->state();
    LOG_INFO() << "Analysed" << lineNumber << "lines," << info.processedLineCount << "prepared lines,"
               << info.blockCount << "blocks in" << clock.elapsed() << "ms; estimate" << state.totalTime << "s";
    emit fileBytesRead(size);
    emit totalLines(lineNumber);
    emit cuttingArea(QList<double>(state.cutting_volume.begin(), state.cutting_volume.end()));
    emit m0Messages(analyser->m0Messages());
    emit workEnvelopes(analyser->envelopeSpans());
    const double total = state.totalTime;
    analyser->release();
    m_processing = false;
    emit parsingComplete(total);
}
