// qmx-bench-gcode: speed and memory of the G-code analysis on CAM-like files of millions
// of lines, and a text dump of an analysis.
//
//   qmx-bench-gcode --generate [KIND] N FILE   write a program of N lines: cam (the default),
//                                       g1 or arc (ProgramGenerator.h)
//   qmx-bench-gcode FILE [--repeat R]   analyse it with GcodeParser; one JSON line of figures:
//                                       the stages (split, lexing, the same work with nothing
//                                       stored, the analysis), the files against the program
//                                       and the free-space estimate, a full block read
//   qmx-bench-gcode --long-lines        time pathological lines of 100 KB and 1 MB
//   qmx-bench-gcode --dump FILE [--rates X,Y,Z,A]   the analysis as text (as the golden tests)
//   qmx-bench-gcode [benchmark flags]   the Google Benchmark cases below (2,000,000 lines)
#include "bench/ProgramGenerator.h"
#include "core/gcode/ArcSegments.h"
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

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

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

// The same work as the analysis with nothing written: each line's words read, the modal
// state (motion, plane, units, distance, feed), the targets in millimetres, the arcs cut into
// the same chords (ArcSegments), the envelope and the time estimate, to the bit. This is the
// bound the analysis is measured against (`ratio_same_work`): what it costs beyond this is
// storing what it found.
struct SameWork {
    double total = 0;
    std::array<double, 8> volume{};
    qint64 blocks = 0;
};

SameWork sameWorkPass(const QString &path, const std::array<double, 4> &rates)
{
    SameWork out;
    SourceLineReader reader;
    if (!reader.open(path))
        return out;
    double pos[4] = {0, 0, 0, 0};
    double feed = 0;
    int motion = -1, plane = 0, units = 0, incremental = 0;
    out.blocks = 1;
    auto move = [&](const double (&to)[4], int mode) {
        double travel[4];
        for (int a = 0; a < 4; ++a) {
            travel[a] = to[a] - pos[a];
            pos[a] = to[a];
            out.volume[size_t(2 * a)] = std::min(out.volume[size_t(2 * a)], to[a]);
            out.volume[size_t(2 * a + 1)] = std::max(out.volume[size_t(2 * a + 1)], to[a]);
        }
        double rate = feed;
        if (mode == 0) {
            bool first = true;
            for (int a = 0; a < 4; ++a) {
                if (travel[a] != 0 && (first || rates[size_t(a)] < rate)) {
                    rate = rates[size_t(a)];
                    first = false;
                }
            }
            if (first)
                rate = 0;
        }
        const double distance = std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
        out.total += rate == 0 ? 0.0 : distance / (std::fabs(rate) / 60.0) * 1.1;
        ++out.blocks;
    };
    SourceLine line;
    while (reader.next(line)) {
        const char *p = line.text.data();
        const char *e = p + line.text.size();
        bool given[4] = {}, hasI = false, hasJ = false, hasK = false, hasR = false, moves = false, g4 = false;
        double v[4] = {}, ijk[3] = {}, R = 0, P = 0;
        int lineMotion = -1, lineUnits = units, linePlane = plane, lineInc = incremental;
        bool end = false;
        while (p < e) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\r' || c == '%') {
                ++p;
                continue;
            }
            if (c == ';')
                break;
            if (c == '(') {
                while (p < e && *p != ')')
                    ++p;
                ++p;
                continue;
            }
            const char letter = char(c & ~0x20);
            ++p;
            double x = 0;
            const auto r = std::from_chars(p, e, x);
            if (r.ec != std::errc())
                break;
            p = r.ptr;
            switch (letter) {
            case 'G': {
                const int g = int(x);
                if (g <= 3)
                    lineMotion = g;
                else if (g == 4)
                    g4 = true;
                else if (g >= 17 && g <= 19)
                    linePlane = g - 17;
                else if (g == 20 || g == 21)
                    lineUnits = g == 20;
                else if (g == 90 || g == 91)
                    lineInc = g - 90;
                break;
            }
            case 'M':
                end = end || x == 2 || x == 30;
                break;
            case 'X': case 'Y': case 'Z': case 'A': {
                const int a = letter == 'A' ? 3 : letter - 'X';
                given[a] = true;
                v[a] = x;
                moves = true;
                break;
            }
            case 'I': hasI = true; ijk[0] = x; break;
            case 'J': hasJ = true; ijk[1] = x; break;
            case 'K': hasK = true; ijk[2] = x; break;
            case 'R': hasR = true; R = x; break;
            case 'P': P = x; break;
            case 'F': feed = x * (lineUnits ? 25.4 : 1.0); break;
            default: break;
            }
        }
        if (end)
            break;
        if (g4 && P > 0)
            out.total += P;
        units = lineUnits;
        plane = linePlane;
        incremental = lineInc;
        if (lineMotion >= 0)
            motion = lineMotion;
        if (!(moves || lineMotion >= 0) || motion < 0)
            continue;
        const double scale = units ? 25.4 : 1.0;
        double to[4];
        for (int a = 0; a < 4; ++a) {
            const double w = a < 3 ? v[a] * scale : v[a];
            to[a] = !given[a] ? pos[a] : (incremental ? pos[a] + w : w);
        }
        if (motion == 2 || motion == 3) {
            int a0, a1, lin;
            ArcSegments::planeAxes(plane, a0, a1, lin);
            const double x = to[a0] - pos[a0], y = to[a1] - pos[a1];
            double i = 0, j = 0, radius = 0;
            if (hasR) {
                // Out of reach: the analyser refuses the program.
                if (!ArcSegments::centreFromRadius(x, y, R * scale, motion == 2, i, j, radius))
                    continue;
            } else {
                const bool has[3] = {hasI, hasJ, hasK};
                i = has[a0] ? ijk[a0] * scale : 0.0;
                j = has[a1] ? ijk[a1] * scale : 0.0;
                radius = std::hypot(i, j);
            }
            ArcSegments arc;
            arc.begin(pos, to, a0, a1, lin, motion == 2, i, j, radius, feed);
            double point[4], seconds = 0;
            while (arc.next(point, seconds)) {
                for (int a = 0; a < 4; ++a) {
                    pos[a] = point[a];
                    out.volume[size_t(2 * a)] = std::min(out.volume[size_t(2 * a)], point[a]);
                    out.volume[size_t(2 * a + 1)] = std::max(out.volume[size_t(2 * a + 1)], point[a]);
                }
                out.total += seconds;
                ++out.blocks;
            }
        }
        move(to, motion);
    }
    return out;
}

using Analysis = AnalysisRun;

Analysis analyse(const QString &path, const QString &tag, const std::array<double, 4> &rates = {5000, 5000, 5000, 21600})
{
    return runAnalysis(path, rates, tag);
}

int runFile(const QString &path, int repeat)
{
    const std::array<double, 4> rates{5000, 5000, 5000, 21600};
    splitPass(path); // brings the file into the page cache, as the analysis will find it
    double split = 1e100, splitText = 1e100, lex = 1e100, same = 1e100, seconds = 1e100, cpu = 1e100;
    qint64 lines = 0;
    Analysis a;
    SameWork bound;
    // Each repeat times every stage once, in turn, so a change of the machine's load touches
    // them alike; the best of each counts.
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
        bound = sameWorkPass(path, rates);
        same = std::min(same, t.nsecsElapsed() / 1e9);
        t.restart();
        const double cpu0 = threadCpuSeconds();
        a = analyse(path, QStringLiteral("bench"), rates);
        seconds = std::min(seconds, t.nsecsElapsed() / 1e9);
        cpu = std::min(cpu, threadCpuSeconds() - cpu0);
        if (!a.ok) {
            std::fprintf(stderr, "analysis failed: %s\n", qPrintable(a.failure));
            return 1;
        }
    }
    const auto info = loadGcodeInfo(QStringLiteral("bench"));
    const double rss = peakRssMb();
    // What the analysis left on disk, against the program and the estimate made before.
    qint64 filesBytes = 0;
    double fileMb[4] = {};
    int k = 0;
    for (const char *ext : {".nfo", ".lines", ".time", ".blk"}) {
        const qint64 bytes = QFileInfo(get_temp_path(QStringLiteral("bench") + QLatin1String(ext))).size();
        filesBytes += bytes;
        fileMb[k++] = double(bytes) / 1e6;
    }
    const double programBytes = double(QFileInfo(path).size());
    const qint64 estimate = GcodeParser::analysisBytesEstimate(path);
    // The bound did the same work: the same estimate and envelope to the bit.
    const bool sameResult = bound.total == a.total && a.volume.size() == 8
        && std::equal(bound.volume.begin(), bound.volume.end(), a.volume.begin())
        && info && bound.blocks == info->blockCount;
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
                "\"split_seconds\": %.4f, \"split_lines\": %lld, \"split_bytes_seconds\": %.4f, "
                "\"lex_seconds\": %.4f, \"same_work_seconds\": %.4f, \"same_work_matches\": %s, "
                "\"ratio_same_work\": %.2f, \"ratio_bytes\": %.2f, \"storing_seconds\": %.4f, "
                "\"analysis_thread_cpu_seconds\": %.4f, \"estimate_seconds\": %.1f, "
                "\"program_mb\": %.1f, \"files_mb\": %.1f, \"lines_mb\": %.1f, \"time_mb\": %.1f, \"blk_mb\": %.1f, "
                "\"files_to_program\": %.2f, \"free_space_estimate_mb\": %.1f, \"estimate_to_files\": %.2f, "
                "\"read_blocks_per_second\": %.0f}\n",
                static_cast<long long>(a.lines), static_cast<long long>(prepared),
                static_cast<long long>(info ? info->blockCount : 0), seconds, double(a.lines) / seconds, rss, limit,
                splitText, static_cast<long long>(lines), split, lex, same, sameResult ? "true" : "false",
                seconds / same, seconds / split, seconds - same, cpu, a.total, programBytes / 1e6,
                double(filesBytes) / 1e6, fileMb[1], fileMb[2], fileMb[3], double(filesBytes) / programBytes,
                double(estimate) / 1e6, double(estimate) / double(filesBytes), double(readBlocks) / readSeconds);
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
        benchprograms::generate(QStringLiteral("cam"), kLines, program);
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
    state.SetItemsProcessed(state.iterations() * a.lines);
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
    if (args.size() >= 3 && args[0] == QLatin1String("--generate")) {
        // --generate [KIND] N FILE
        const bool named = args.size() == 4;
        const QString kind = named ? args[1] : QStringLiteral("cam");
        bool ok = false;
        const qint64 n = args[named ? 2 : 1].toLongLong(&ok);
        if (!ok || !benchprograms::generate(kind, n, args.last())) {
            std::fprintf(stderr, "cannot write %s (kinds: %s)\n", qPrintable(args.last()),
                         qPrintable(benchprograms::kinds().join(QLatin1Char(' '))));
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
