/*
 * Runs an analysis in the calling thread and prints its results as plain text, one item per line.
 * runAnalysis() collects what the parser reports by signals; writeAnalysisDump() adds what the
 * analysis left in the files of `tag`, in the order lines, times, blocks and modal states, and
 * closes with the envelope, total and M0 messages. The files are read back only after the parser
 * has returned without a failure. analysisDump() does the same into a string.
 */
#include "core/gcode/GcodeDump.h"

#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeModalState.h"
#include "core/gcode/GcodeParser.h"

#include <QBuffer>
#include <QTextStream>

namespace {
QString num(double v)
{
    // For -0.00001 this gives "-0.0000": 7 characters, 5 of them zeros, so only the sign and the
    // point are left over and the sign is dropped. "-0.5000" has 4 zeros and keeps it.
    QString s = QString::number(v, 'f', 4);
    if (s.startsWith(QLatin1Char('-')) && s.count(QLatin1Char('0')) == s.size() - 2)
        s.remove(0, 1); // no "-0.0000"
    return s;
}

template <typename T>
QString opt(const std::optional<T> &v)
{
    // A dash keeps an unset value apart from a real 0.
    if (!v)
        return QStringLiteral("-");
    if constexpr (std::is_same_v<T, double>)
        return num(*v);
    else
        return QString::number(*v);
}
} // namespace

AnalysisRun runAnalysis(const QString &path, const std::array<double, 4> &rates, const QString &tag)
{
    AnalysisRun a;
    GcodeParser parser(nullptr, tag, true);
    // Connected before parsing starts, since these results come only as signals. Without a
    // receiver object Qt calls the lambdas directly, so no event loop is needed; `a` is declared
    // before the parser and outlives it.
    QObject::connect(&parser, &GcodeParser::parsingFailed, [&](const QString &t) { a.failure = t; });
    QObject::connect(&parser, &GcodeParser::totalLines, [&](qint64 n) { a.lines = n; });
    QObject::connect(&parser, &GcodeParser::cuttingArea, [&](const QList<double> &v) { a.volume = v; });
    QObject::connect(&parser, &GcodeParser::m0Messages, [&](const QMap<qint64, QString> &m) { a.m0 = m; });
    QObject::connect(&parser, &GcodeParser::workEnvelopes, [&](const EnvelopeSpans &s) { a.spans = s; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double t) {
        a.ok = true;
        a.total = t;
    });
    parser.updateFeedRates({rates[0], rates[1], rates[2], rates[3]});
    parser.setFileName(path);
    parser.startParsing();
    // Called as a plain function instead of on a thread of its own, so the lambdas above fill `a`
    // during this call.
    parser.parserThread();
    return a;
}

bool writeAnalysisDump(const QString &path, const std::array<double, 4> &rates, const QString &tag, QIODevice &out)
{
    const AnalysisRun run = runAnalysis(path, rates, tag);
    const QString &failure = run.failure;
    const double total = run.total;
    const QList<double> &volume = run.volume;
    const QMap<qint64, QString> &m0 = run.m0;

    // The stream buffers its text and flushes when destroyed, so `out` has the whole dump only
    // after this function returns.
    QTextStream ts(&out);
    // A failed analysis is itself a result to print, hence true. False is kept for results that
    // cannot be read back; the output then ends with an "error" line after the parts already
    // written.
    if (!failure.isEmpty()) {
        ts << "failed\n" << failure;
        if (!failure.endsWith(QLatin1Char('\n')))
            ts << '\n';
        return true;
    }
    ts << "rates " << rates[0] << ' ' << rates[1] << ' ' << rates[2] << ' ' << rates[3] << '\n';
    GcodeLineBuffer lines(tag);
    if (!lines.ready()) {
        ts << "error lines: " << lines.errorString() << '\n';
        return false;
    }
    ts << "lines " << lines.info.processedLineCount << " of " << lines.info.sourceLineCount << '\n';
    QByteArray line;
    while (lines.readLine(line))
        ts << line << '\n';
    QString why;
    const auto times = getTimingInfo(tag, &why);
    if (!times) {
        ts << "error times: " << why << '\n';
        return false;
    }
    ts << "times " << times->size() << '\n';
    for (double t : *times)
        ts << num(t) << '\n';
    GcodeBlockIterator it(tag);
    if (!it.isValid()) {
        ts << "error blocks: " << it.errorString() << '\n';
        return false;
    }
    ts << "blocks " << it.count() << '\n';
    while (it.next()) {
        const GcodeBlock b = it.block();
        ts << 'b' << b.blocknum << " n" << b.linenum << " X" << num(b.axisValues[0]) << " Y" << num(b.axisValues[1])
           << " Z" << num(b.axisValues[2]) << " A" << num(b.axisValues[3]) << " F" << opt(b.feedRate) << " G"
           << opt(b.motionMode) << " plane" << opt(b.planeSelect) << " units" << b.units << " dist"
           << opt(b.distanceMode) << " cs" << opt(b.coordSelect) << " S" << opt(b.spindleSpeed) << " dir"
           << opt(b.spindleDirection) << " t" << num(b.totalTime) << '\n';
    }
    // next() also returns false at the normal end, so only this test tells a damaged chunk from a
    // finished list.
    if (it.failed()) {
        ts << "error blocks: " << it.errorString() << '\n';
        return false;
    }
    const auto modal = modalStates(tag, &why);
    if (!modal) {
        ts << "error modal: " << why << '\n';
        return false;
    }
    ts << "modal " << modal->size() << '\n';
    for (const GcodeModalState &m : *modal) {
        ts << "m n" << m.linenum << " units" << m.units << " plane" << m.plane << " dist" << m.distanceMode << " cs"
           << opt(m.coordSystem) << " F" << num(m.feedRate) << " S" << num(m.spindleSpeed) << " dir"
           << opt(m.spindleDirection) << " cool" << opt(m.coolant) << " T" << opt(m.tool) << " in" << opt(m.spindleTool)
           << " plunge" << opt(m.plungeFeed);
        // Unlike the other optional values, a missing feed mode prints nothing at all instead of a
        // dash.
        if (m.feedMode)
            ts << " G" << *m.feedMode;
        ts << '\n';
    }
    ts << "envelope";
    for (double v : volume)
        ts << ' ' << num(v);
    ts << "\ntotal " << num(total) << '\n';
    // QMap iterates by ascending key, which keeps the order of these lines the same from run to
    // run.
    for (auto i = m0.cbegin(); i != m0.cend(); ++i)
        ts << "m0 " << i.key() << ' ' << i.value() << '\n';
    return true;
}

QString analysisDump(const QString &path, const std::array<double, 4> &rates, const QString &tag)
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    // The result can be ignored because an error is written into the text itself. QTextStream
    // writes UTF-8 by default, which matches the decoding below.
    writeAnalysisDump(path, rates, tag, buf);
    buf.close();
    return QString::fromUtf8(data);
}
