#include "core/gcode/GcodeParser.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/gcode/GcodeAnalyser.h"
#include "core/gcode/GcodeAnalysisFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

GcodeParser::GcodeParser(QObject *parent, const QString &tag, bool testMode)
    : QObject(parent), m_tag(tag), m_testMode(testMode)
{
    qRegisterMetaType<QMap<qint64, QString>>("QMap<qint64,QString>");
    qRegisterMetaType<QList<double>>("QList<double>");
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

    QElapsedTimer clock;
    clock.start();
    const Clock &pace = Clock::or_system(m_clock);
    qint64 lastProgress = pace.now();
    LOG_INFO() << "Analysing" << path << "under tag" << m_tag;

    const quint64 id = newAnalysisId();
    GcodeInfo info;
    info.analysisId = id;
    if (!saveGcodeInfo(info, m_tag)) {
        m_processing = false;
        emit parsingFailed(QStringLiteral("Unable to create temporary info file."));
        return;
    }
    if (!m_analyser)
        m_analyser = std::make_unique<GcodeAnalyser>();
    GcodeAnalyser *analyser = m_analyser.get();
    analyser->setRates(rates);
    if (!analyser->begin(get_temp_path(m_tag + QStringLiteral(".blk")), get_temp_path(m_tag + QStringLiteral(".lines")),
                         id)) {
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
    if (!saveGcodeInfo(info, m_tag)) {
        analyser->release();
        m_processing = false;
        emit parsingFailed(QStringLiteral("Unable to create temporary info file."));
        return;
    }
    if (!saveTimingInfo(analyser->times(), m_tag, id)) {
        analyser->release();
        m_processing = false;
        emit parsingFailed(QStringLiteral("Unable  to create temporary timing file."));
        return;
    }
    const GcodeState &state = analyser->state();
    LOG_INFO() << "Analysed" << lineNumber << "lines," << info.processedLineCount << "prepared lines,"
               << info.blockCount << "blocks in" << clock.elapsed() << "ms; estimate" << state.totalTime << "s";
    emit fileBytesRead(size);
    emit totalLines(lineNumber);
    emit cuttingArea(QList<double>(state.cutting_volume.begin(), state.cutting_volume.end()));
    emit m0Messages(analyser->m0Messages());
    const double total = state.totalTime;
    analyser->release();
    m_processing = false;
    emit parsingComplete(total);
}
