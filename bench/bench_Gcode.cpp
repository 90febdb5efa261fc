// qmx-bench-gcode: speed and memory of the G-code analysis on CAM-like files of millions
// of lines, and a text dump of an analysis.
//
//   qmx-bench-gcode --generate N FILE   write a CAM-like program of N lines
//   qmx-bench-gcode FILE [--repeat R]   analyse it with GcodeParser; one JSON line of figures
//                                       (with the analysis files' size and a full block read)
//   qmx-bench-gcode --long-lines        time pathological lines of 100 KB and 1 MB
//   qmx-bench-gcode --dump FILE [--rates X,Y,Z,A]   the analysis as text (as the golden tests)
//   qmx-bench-gcode [benchmark flags]   the Google Benchmark cases below (2,000,000 lines)
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeDump.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"
#include "core/gcode/GcodeText.h"
#include "core/gcode/LineLexer.h"
#include "core/gcode/SourceLineReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// A small fixed-seed generator, so every run writes the same file.
struct Lcg {
    quint64 s = 0x2545F4914F6CDD1DULL;
    quint32 next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(s >> 33);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
    int below(int n) { return int(next() % quint32(n)); }
};

// Writes N lines: a header, then mostly G1 XYZ moves (F on some), G2/G3 arcs in the centre and
// the radius form, rapids, comments, an inch section in the middle, and M30 as the last line.
bool generate(qint64 n, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Lcg rng;
    QByteArray out;
    out.reserve(1 << 20);
    char line[160];
    double x = 0, y = 0, z = 5;
    const qint64 inchFrom = n / 2, inchTo = n / 2 + n / 20;
    bool inch = false;
    qint64 written = 0;
    auto put = [&](int len) {
        out.append(line, len);
        ++written;
        if (out.size() > (1 << 20) - 200) {
            f.write(out);
            out.clear();
        }
    };
    const char *header[] = {"%", "(CAM export - pocket and contour)", "G21 G90 G17 G94", "M3 S18000", "G0 Z5.000"};
    for (const char *h : header) {
        if (written < n - 1)
            put(std::snprintf(line, sizeof line, "%s\n", h));
    }
    while (written < n - 1) {
        if (written == inchFrom && !inch) {
            inch = true;
            put(std::snprintf(line, sizeof line, "G20 (inch section)\n"));
            continue;
        }
        if (written == inchTo && inch) {
            inch = false;
            put(std::snprintf(line, sizeof line, "G21\n"));
            continue;
        }
        const double u = inch ? 1 / 25.4 : 1.0;
        const int kind = rng.below(100);
        if (kind < 2) {
            put(std::snprintf(line, sizeof line, "(pass %lld)\n", static_cast<long long>(written)));
        } else if (kind < 6) {
            x = rng.uniform(0, 400);
            y = rng.uniform(0, 300);
            put(std::snprintf(line, sizeof line, inch ? "G0 X%.5f Y%.5f\n" : "G0 X%.3f Y%.3f\n", x * u, y * u));
        } else if (kind < 11) {
            // A quarter-to-half arc about a centre 1 to 4 mm away, in the centre form.
            const double r = rng.uniform(1, 4), a0 = rng.uniform(0, 6.283), da = rng.uniform(1.5, 3.0);
            const bool cw = rng.below(2) == 0;
            const double cx = x - r * std::cos(a0), cy = y - r * std::sin(a0);
            const double a1 = cw ? a0 - da : a0 + da;
            const double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
            put(std::snprintf(line, sizeof line, inch ? "G%d X%.5f Y%.5f I%.5f J%.5f\n" : "G%d X%.4f Y%.4f I%.4f J%.4f\n",
                             cw ? 2 : 3, ex * u, ey * u,
                               (cx - x) * u, (cy - y) * u));
            x = ex;
            y = ey;
        } else if (kind < 14) {
            // A shorter arc in the radius form.
            const double r = rng.uniform(1, 4), a0 = rng.uniform(0, 6.283), da = rng.uniform(0.5, 2.0);
            const bool cw = rng.below(2) == 0;
            const double cx = x - r * std::cos(a0), cy = y - r * std::sin(a0);
            const double a1 = cw ? a0 - da : a0 + da;
            const double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
            put(std::snprintf(line, sizeof line, inch ? "G%d X%.5f Y%.5f R%.5f\n" : "G%d X%.4f Y%.4f R%.4f\n", cw ? 2 : 3,
                             ex * u, ey * u, r * u));
            x = ex;
            y = ey;
        } else {
            x = std::clamp(x + rng.uniform(-3, 3), 0.0, 400.0);
            y = std::clamp(y + rng.uniform(-3, 3), 0.0, 300.0);
            z = std::clamp(z + rng.uniform(-0.2, 0.2), -12.0, 5.0);
            if (kind < 24)
                put(std::snprintf(line, sizeof line, inch ? "G1 X%.5f Y%.5f Z%.5f F%d\n" : "G1 X%.3f Y%.3f Z%.3f F%d\n",
                                 x * u, y * u, z * u,
                                   800 + rng.below(8) * 100));
            else
                put(std::snprintf(line, sizeof line, inch ? "G1 X%.5f Y%.5f Z%.5f\n" : "G1 X%.3f Y%.3f Z%.3f\n", x * u,
                                 y * u, z * u));
        }
    }
    if (inch)
        put(std::snprintf(line, sizeof line, "G21\n"));
    put(std::snprintf(line, sizeof line, "M30\n"));
    f.write(out);
    return f.error() == QFileDevice::NoError;
}

// CPU seconds of the calling thread so far (a figure that does not depend on other load).
double threadCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// The plain pass: every line of the file through the shared splitting helper, each line
// turned into text (as the analyser and the text viewer take their lines). Without
// `decode` only the bytes are found, which is printed beside it as the lower bound.
qint64 splitPass(const QString &path, bool decode = false)
{
    SourceLineReader reader;
    if (!reader.open(path))
        return -1;
    SourceLine line;
    qint64 n = 0;
    qint64 bytes = 0;
    while (reader.next(line)) {
        ++n;
        if (decode)
            bytes += SourceLineReader::decode(line.text).size();
        else
            bytes += line.text.size();
    }
    benchmark::DoNotOptimize(bytes);
    return n;
}

// The analysis' first stage alone: every line split and lexed (stripped, comments out, words
// and their numbers read), nothing analysed or written. What the rest costs is the analysis
// less this. Returns the number of words.
qint64 lexPass(const QString &path)
{
    SourceLineReader reader;
    if (!reader.open(path))
        return -1;
    SourceLine line;
    LineLexer lexer;
    qint64 n = 0, words = 0;
    while (reader.next(line)) {
        if (lexer.lex(line.text, ++n) == LineLexer::Code)
            words += lexer.wordCount();
    }
    benchmark::DoNotOptimize(words);
    return words;
}

struct Analysis {
    bool ok = false;
    QString failure;
    qint64 sourceLines = 0;
    double total = 0;
};

Analysis analyse(const QString &path, const QString &tag, const std::array<double, 4> &rates = {5000, 5000, 5000, 21600})
{
    Analysis a;
    GcodeParser parser(nullptr, tag, true);
    QObject::connect(&parser, &GcodeParser::parsingFailed, [&](const QString &t) { a.failure = t; });
    QObject::connect(&parser, &GcodeParser::totalLines, [&](qint64 n) { a.sourceLines = n; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double t) {
        a.ok = true;
        a.total = t;
    });
    parser.updateFeedRates({rates[0], rates[1], rates[2], rates[3]});
    parser.setFileName(path);
    parser.startParsing();
    parser.parserThread();
    return a;
}

int runFile(const QString &path, int repeat)
{
    splitPass(path); // brings the file into the page cache, as the analysis will find it
    double split = 1e100, splitText = 1e100, lex = 1e100, seconds = 1e100, cpu = 1e100;
    qint64 lines = 0;
    Analysis a;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        lines = splitPass(path);
        split = std::min(split, t.nsecsElapsed() / 1e9);
        t.restart();
        splitPass(path, true);
        splitText = std::min(splitText, t.nsecsElapsed() / 1e9);
        t.restart();
        lexPass(path);
        lex = std::min(lex, t.nsecsElapsed() / 1e9);
        t.restart();
        const double cpu0 = threadCpuSeconds();
        a = analyse(path, QStringLiteral("bench"));
        seconds = std::min(seconds, t.nsecsElapsed() / 1e9);
        cpu = std::min(cpu, threadCpuSeconds() - cpu0);
        if (!a.ok) {
            std::fprintf(stderr, "analysis failed: %s\n", qPrintable(a.failure));
            return 1;
        }
    }
    const auto info = loadGcodeInfo(QStringLiteral("bench"));
    const double rss = peakRssMb();
    // What the analysis left on disk, against the program.
    qint64 filesBytes = 0;
    for (const char *ext : {".nfo", ".lines", ".time", ".blk"})
        filesBytes += QFileInfo(get_temp_path(QStringLiteral("bench") + QLatin1String(ext))).size();
    const double programBytes = double(QFileInfo(path).size());
    // One full read of the block records, as the 3D view does.
    double readSeconds = 1e100;
    qint64 readBlocks = 0;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        GcodeBlockIterator it(QStringLiteral("bench"));
        double sum = 0;
        readBlocks = 0;
        while (it.next()) {
            sum += it.record().axis[0];
            ++readBlocks;
        }
        benchmark::DoNotOptimize(sum);
        readSeconds = std::min(readSeconds, t.nsecsElapsed() / 1e9);
    }
    const qint64 prepared = info ? info->processedLineCount : 0;
    const double limit = 64.0 + 8.0 * double(prepared) / (1024.0 * 1024.0);
    std::printf("{\"source_lines\": %lld, \"prepared_lines\": %lld, \"blocks\": %lld, \"seconds\": %.4f, "
                "\"lines_per_second\": %.0f, \"peak_rss_mb\": %.1f, \"rss_limit_mb\": %.1f, "
                "\"split_seconds\": %.4f, \"split_lines\": %lld, \"ratio\": %.2f, \"split_bytes_seconds\": %.4f, "
                "\"ratio_bytes\": %.2f, \"lex_seconds\": %.4f, \"ratio_lex_bytes\": %.2f, "
                "\"analysis_thread_cpu_seconds\": %.4f, \"estimate_seconds\": %.1f, "
                "\"files_mb\": %.1f, \"files_to_program\": %.2f, \"read_blocks_per_second\": %.0f}\n",
                static_cast<long long>(a.sourceLines), static_cast<long long>(prepared),
                static_cast<long long>(info ? info->blockCount : 0), seconds, double(a.sourceLines) / seconds, rss, limit,
                splitText, static_cast<long long>(lines), seconds / splitText, split, seconds / split, lex, lex / split, cpu,
                a.total,
                double(filesBytes) / 1e6, double(filesBytes) / programBytes, double(readBlocks) / readSeconds);
    return 0;
}

// Pathological lines: runs of "(" or "[" without closers before a ";", digits, spaces. Times
// the comment scan alone and the analysis of a program of that one line; both grow in
// proportion to the line's length.
int runLongLines()
{
    QTemporaryDir dir;
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    struct Kind {
        const char *name;
        QByteArray (*make)(qsizetype);
    };
    const Kind kinds[] = {
        {"open_parens", [](qsizetype n) { return QByteArray(n, '(') + ";"; }},
        {"open_mixed", [](qsizetype n) { return QByteArray(n / 2, '(') + QByteArray(n - n / 2, '[') + ";"; }},
        {"digits", [](qsizetype n) { return "G1 X" + QByteArray(n, '7'); }},
        {"spaces", [](qsizetype n) { return QByteArray(n, ' ') + "G1 X1"; }},
    };
    for (qsizetype size : {qsizetype(100 * 1024), qsizetype(1024 * 1024)}) {
        for (const Kind &k : kinds) {
            const QByteArray line = k.make(size);
            QElapsedTimer t;
            t.start();
            QByteArray out;
            const qsizetype end = gcodetext::codeEnd(line);
            gcodetext::removeComments(QByteArrayView(line).first(end), out);
            const double scan = t.nsecsElapsed() / 1e9;
            const QString path = dir.path() + QStringLiteral("/long.nc");
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            f.write(line + "\n");
            f.close();
            t.restart();
            const Analysis a = analyse(path, QStringLiteral("bench"));
            const double seconds = t.nsecsElapsed() / 1e9;
            std::printf("{\"line\": \"%s\", \"bytes\": %lld, \"scan_seconds\": %.6f, \"analysis_seconds\": %.4f, "
                        "\"result\": \"%s\"}\n",
                        k.name, static_cast<long long>(line.size()), scan, seconds,
                        a.ok ? "analysed" : qPrintable(a.failure.section(QLatin1Char('\n'), 0, 0)));
        }
    }
    return 0;
}

// --- Google Benchmark cases on a generated 2,000,000-line file -------------------------

constexpr qint64 kLines = 2000000;

struct BenchFiles {
    QTemporaryDir dir;
    QString program;
    QByteArray savedTmp = qgetenv("TMPDIR");
    BenchFiles()
    {
        program = dir.path() + QStringLiteral("/cam.nc");
        generate(kLines, program);
        // The analysis files go to the same throw-away directory.
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
    }
    ~BenchFiles()
    {
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }
};

BenchFiles &files()
{
    static BenchFiles f;
    return f;
}

void BM_SplitLines(benchmark::State &state)
{
    const QString path = files().program;
    qint64 n = 0;
    for (auto _ : state)
        n = splitPass(path);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);

void BM_Analyse(benchmark::State &state)
{
    const QString path = files().program;
    Analysis a;
    for (auto _ : state)
        a = analyse(path, QStringLiteral("gcode"));
    if (!a.ok)
        state.SkipWithError(qPrintable(a.failure));
    state.SetItemsProcessed(state.iterations() * a.sourceLines);
    state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_Analyse)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times one full read of the analysis files per iteration; `readAll` returns how many
// items it read. The files are made first when they are not there yet.
template <typename ReadAll>
void timeReads(benchmark::State &state, ReadAll readAll)
{
    files();
    if (!GcodeBlockIterator(QStringLiteral("gcode")).isValid())
        analyse(files().program, QStringLiteral("gcode"));
    qint64 items = 0;
    for (auto _ : state)
        items = readAll();
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_ReadBlockRecords(benchmark::State &state)
{
    timeReads(state, [] {
        GcodeBlockIterator it(QStringLiteral("gcode"));
        double sum = 0;
        qint64 blocks = 0;
        while (it.next()) {
            sum += it.record().axis[0];
            ++blocks;
        }
        benchmark::DoNotOptimize(sum);
        return blocks;
    });
}
BENCHMARK(BM_ReadBlockRecords)->Unit(benchmark::kMillisecond);

void BM_ReadBlocksWhole(benchmark::State &state)
{
    timeReads(state, [] {
        GcodeBlockIterator it(QStringLiteral("gcode"));
        double sum = 0;
        qint64 blocks = 0;
        while (it.next()) {
            const GcodeBlock b = it.block();
            sum += b.axisValues[0] + b.gcode_line.size();
            ++blocks;
        }
        benchmark::DoNotOptimize(sum);
        return blocks;
    });
}
BENCHMARK(BM_ReadBlocksWhole)->Unit(benchmark::kMillisecond);

void BM_ReadPreparedLines(benchmark::State &state)
{
    timeReads(state, [] {
        GcodeLineBuffer buffer(QStringLiteral("gcode"));
        QByteArray line;
        qint64 lines = 0;
        while (buffer.readLine(line))
            ++lines;
        return lines;
    });
}
BENCHMARK(BM_ReadPreparedLines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--generate")) {
        bool ok = false;
        const qint64 n = args[1].toLongLong(&ok);
        if (!ok || n < 1 || !generate(n, args[2])) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
            return 1;
        }
        return 0;
    }
    if (args.size() >= 2 && args[0] == QLatin1String("--dump")) {
        std::array<double, 4> rates{};
        const int at = int(args.indexOf(QLatin1String("--rates")));
        if (at > 0 && at + 1 < args.size()) {
            const QStringList parts = args[at + 1].split(QLatin1Char(','));
            for (int i = 0; i < 4 && i < parts.size(); ++i)
                rates[size_t(i)] = parts[i].toDouble();
        }
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        return writeAnalysisDump(args[1], rates, QStringLiteral("dump"), out) ? 0 : 1;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--long-lines"))
        return runLongLines();
    if (!args.isEmpty() && !args[0].startsWith(QLatin1String("--"))) {
        int repeat = 1;
        const int at = int(args.indexOf(QLatin1String("--repeat")));
        if (at > 0 && at + 1 < args.size())
            repeat = std::max(1, args[at + 1].toInt());
        return runFile(args[0], repeat);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
