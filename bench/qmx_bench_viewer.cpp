// qmx-bench-viewer FILE
// qmx-bench-viewer --generate N FILE
//
// Opens FILE in the text viewer's model, waits for its line index, then jumps to 1,000
// random lines (each jump showing a screenful of rows around the line, as the view would)
// and scrolls the whole file a screenful at a time. Prints one JSON line: lines, seconds
// to index, MB/s of the index pass, the most lines ever cached, milliseconds per jump
// (median, max), seconds to scroll, peak memory (resident set) before and after.
// With --generate it first writes a program of N lines (mixed line ends) to FILE.
#include "ui/job/FileLinesModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kScreenRows = 40;
constexpr int kJumps = 1000;

// Peak resident set in kB, from the kernel's bookkeeping of this process.
qint64 peak_rss_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool generate(qint64 lines, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block;
    block.reserve(1 << 20);
    char buf[96];
    for (qint64 i = 0; i < lines; ++i) {
        // Mostly LF; every 7th line CRLF and every 11th a lone CR, as files from mixed tools.
        const char *end = i % 11 == 10 ? "\r" : i % 7 == 6 ? "\r\n" : "\n";
        int n;
        if (i % 50 == 0)
            n = std::snprintf(buf, sizeof buf, "(pass %lld)%s", i / 50, end);
        else
            n = std::snprintf(buf, sizeof buf, "G1 X%.3f Y%.3f Z%.3f F1500%s", double(i % 1000) * 0.25,
                              double(i % 777) * 0.5, -double(i % 13) * 0.1, end);
        block.append(buf, n);
        if (block.size() > (1 << 20) - 128) {
            if (f.write(block) != block.size())
                return false;
            block.clear();
        }
    }
    return f.write(block) == block.size();
}

// What the view asks for when it shows rows [first, first + kScreenRows).
void show_screen(FileLinesModel &model, int first, qint64 &chars)
{
    const int last = std::min(first + kScreenRows, model.rowCount()) - 1;
    model.set_visible_range(first, last);
    for (int row = first; row <= last; ++row)
        chars += model.data(model.index(row, 1)).toString().size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--generate")) {
        bool ok = false;
        const qint64 n = args[1].toLongLong(&ok);
        if (!ok || n < 0 || !generate(n, args[2])) {
            std::fprintf(stderr, "could not write %lld lines to %s\n", n, qPrintable(args[2]));
            return 1;
        }
        args = {args[2]};
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: qmx-bench-viewer FILE | --generate N FILE\n");
        return 2;
    }
    const QString path = args[0];
    const qint64 size = QFileInfo(path).size();
    const qint64 rssBefore = peak_rss_kb();

    FileLinesModel model(1000, 5);
    model.set_file(path);
    QEventLoop wait;
    QObject::connect(&model, &FileLinesModel::ready, &wait, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    model.open_file();
    wait.exec();
    const double indexSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 lines = model.file_line_count;

    qint64 chars = 0;
    std::vector<double> jumpMs;
    std::mt19937_64 random(20261214);
    if (lines > 0) {
        std::uniform_int_distribution<qint64> pick(1, lines);
        for (int i = 0; i < kJumps; ++i) {
            const int line = int(pick(random));
            clock.restart();
            const QModelIndex cell = model.jump_to_line(line);
            if (cell.isValid())
                show_screen(model, std::max(0, cell.row() - kScreenRows / 2), chars);
            jumpMs.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    std::sort(jumpMs.begin(), jumpMs.end());

    clock.restart();
    for (int first = 0; first < model.rowCount(); first += kScreenRows)
        show_screen(model, first, chars);
    const double scrollSeconds = clock.nsecsElapsed() / 1e9;

    QJsonObject out;
    out[QStringLiteral("file")] = path;
    out[QStringLiteral("bytes")] = double(size);
    out[QStringLiteral("lines")] = double(lines);
    out[QStringLiteral("rows")] = model.rowCount();
    out[QStringLiteral("index_seconds")] = indexSeconds;
    out[QStringLiteral("index_mb_per_s")] = indexSeconds > 0 ? size / 1e6 / indexSeconds : 0.0;
    out[QStringLiteral("chunk_offsets")] = double(model.chunk_offsets.size());
    out[QStringLiteral("max_lines_cached")] = model.peak_cached_lines();
    out[QStringLiteral("jump_ms_median")] = jumpMs.empty() ? 0.0 : jumpMs[jumpMs.size() / 2];
    out[QStringLiteral("jump_ms_max")] = jumpMs.empty() ? 0.0 : jumpMs.back();
    out[QStringLiteral("scroll_seconds")] = scrollSeconds;
    out[QStringLiteral("chars_shown")] = double(chars);
    out[QStringLiteral("peak_rss_mb_before_open")] = rssBefore / 1024.0;
    out[QStringLiteral("peak_rss_mb")] = peak_rss_kb() / 1024.0;
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
