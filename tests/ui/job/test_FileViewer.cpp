// The G-code text viewer: its line index, the rows it shows, the chunk cache and the
// jumps, against real files; and its rows against the analyser's source lines.
#include "core/gcode/GcodeTestSupport.h"
#include "ui/job/FileLinesModel.h"
#include "ui/job/FileLinesReader.h"
#include "ui/job/FileLinesView.h"
#include "ui/job/FileViewerWidget.h"
#include "support/BoardSimFixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QPointer>
#include <QThread>
#include <QScrollBar>
#include <QSignalSpy>
#include <QImage>
#include <gtest/gtest.h>
#include <optional>

namespace {

using boardsim::waitUntil;

// Writes `count` numbered lines; `offsets` gets the byte offset of every 1000th line's start.
QString writeLines(const QString &path, int count, QList<qint64> *offsets = nullptr, const char *end = "\n")
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        if (offsets && i % 1000 == 0)
            offsets->append(all.size());
        all += "G1 X" + QByteArray::number(i + 1) + end;
    }
    if (offsets && count % 1000 == 0)
        offsets->append(all.size());
    f.write(all);
    return path;
}

QString cellText(const QAbstractItemModel &m, int row, int column)
{
    return m.data(m.index(row, column)).toString();
}

bool waitReady(FileLinesModel *model)
{
    return waitUntil([model] { return model->is_ready(); });
}

class FileViewerTest : public GcodeTest {
protected:
    QString file(const QString &name) const { return tempDir() + QLatin1Char('/') + name; }
    // The viewer on screen with `path` read to its end and its rows taken.
    static bool openShown(FileViewerWidget &viewer, const QString &path, QSize size = {600, 400})
    {
        viewer.resize(size);
        viewer.show();
        viewer.open_file(path);
        if (!waitReady(viewer.model))
            return false;
        QApplication::processEvents();
        return true;
    }
};

TEST_F(FileViewerTest, IndexOfFilesOfEverySize)
{
    struct Case {
        int lines;
        int offsets;
        QList<int> reports;
    };
    const Case cases[] = {
        {0, 1, {0}},
        {1, 1, {1}},
        {2000, 3, {2000}},
        {2500, 3, {2500}},
        {250000, 251, {100000, 200000, 250000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        QList<qint64> expectedOffsets;
        const QString path = writeLines(file(QStringLiteral("n%1.nc").arg(c.lines)), c.lines, &expectedOffsets);
        FileLinesModel model;
        // Qt's own check of the model's signals and counts (it reads every row: small files only).
        std::optional<QAbstractItemModelTester> tester;
        if (c.lines < 10000)
            tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy reports(&model, &FileLinesModel::lines_read);
        model.set_file(path);
        model.open_file();
        ASSERT_TRUE(waitReady(&model));
        EXPECT_EQ(model.rowCount(), c.lines);
        EXPECT_EQ(model.file_line_count, c.lines);
        EXPECT_EQ(model.chunk_offsets.size(), c.offsets);
        EXPECT_EQ(model.chunk_offsets, expectedOffsets);
        QList<int> seen;
        for (const QList<QVariant> &r : reports)
            seen << r.at(0).toInt();
        EXPECT_EQ(seen, c.reports);
        if (c.lines == 0) {
            EXPECT_EQ(model.highlighted_row(), -1);
            continue;
        }
        EXPECT_EQ(model.highlighted_row(), 0);
        EXPECT_EQ(cellText(model, c.lines - 1, 0), QString::number(c.lines));
        EXPECT_EQ(cellText(model, c.lines - 1, 1), QStringLiteral("G1 X%1").arg(c.lines));
        EXPECT_EQ(cellText(model, c.lines / 2, 1), QStringLiteral("G1 X%1").arg(c.lines / 2 + 1));
        EXPECT_LE(model.peak_cached_lines(), 5000);
    }
}

TEST_F(FileViewerTest, RowsAreTheAnalysersSourceLinesWhateverTheLineEnds)
{
    // LF, CRLF and lone CR mixed, blank lines, indentation, and one byte that is not UTF-8.
    const QByteArray text = "G21\r\n"
                            "G0 X1\r"
                            "  G0 X2 (indented)\n"
                            "\r\n"
                            "G0 X3 (caf\xE9 au lait)\r"
                            "G0 X4\r\r"
                            "G0 Y1 (\xC3\xA9t\xC3\xA9)\n"
                            "\tG0 X5\t\r\n"
                            "G0 X6\n\r"
                            "G0 X7";
    const QString path = program(text);
    const Analysis analysis = analyseFile(path);
    ASSERT_TRUE(analysis.ok) << analysis.failure.toStdString();

    FileLinesModel model(3, 2); // small chunks, so the lines after the bad byte come from a seek
    model.set_file(path);
    model.open_file();
    ASSERT_TRUE(waitReady(&model));
    ASSERT_EQ(model.rowCount(), analysis.lines);

    QSet<int> moveRows;
    for (const GcodeBlock &b : readBlocks()) {
        if (b.linenum == 0 || b.gcode_line.isEmpty())
            continue;
        const int row = int(b.linenum - 1);
        moveRows.insert(row);
        EXPECT_EQ(cellText(model, row, 1), b.gcode_line.trimmed()) << "source line " << b.linenum;
    }
    EXPECT_EQ(model.rowCount(), 12);
    EXPECT_EQ(moveRows.size(), 8);
    EXPECT_EQ(cellText(model, 4, 1), QStringLiteral("G0 X3 (caf\uFFFD au lait)"));
    EXPECT_EQ(cellText(model, 7, 1), QStringLiteral("G0 Y1 (\u00e9t\u00e9)"));
    EXPECT_EQ(cellText(model, 8, 1), QStringLiteral("G0 X5"));
    EXPECT_EQ(cellText(model, 11, 1), QStringLiteral("G0 X7"));
    for (int row : {3, 6, 10})
        EXPECT_EQ(cellText(model, row, 1), QString()) << "blank row " << row;
}

TEST_F(FileViewerTest, CellsLooksAndHighlight)
{
    const QString path = writeLines(file(QStringLiteral("crlf.nc")), 30, nullptr, "  \r\n");
    FileLinesModel model;
    model.set_file(path);
    model.open_file();
    ASSERT_TRUE(waitReady(&model));
    EXPECT_EQ(cellText(model, 0, 1), QStringLiteral("G1 X1"));
    EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Line"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Text"));
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    auto background = [&](int row, int column) { return model.data(model.index(row, column), Qt::BackgroundRole).value<QColor>(); };
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model.jump_to_line(5).isValid());
    EXPECT_EQ(changed.size(), 2); // the old highlighted row and the new one
    EXPECT_EQ(background(4, 0), QColor(200, 255, 200));
    EXPECT_EQ(background(4, 1), QColor(200, 255, 200));
    EXPECT_EQ(background(0, 1), QColor(200, 200, 200));
    EXPECT_EQ(background(1, 0), QColor(150, 150, 150));

    // Outside the file: refused, highlight kept.
    EXPECT_FALSE(model.jump_to_line(0).isValid());
    EXPECT_FALSE(model.jump_to_line(31).isValid());
    EXPECT_EQ(model.highlighted_row(), 4);
}

TEST_F(FileViewerTest, AMissingOrVanishedFileShowsNothingItCannotRead)
{
    FileLinesModel missing;
    missing.set_file(file(QStringLiteral("nothing-here.nc")));
    missing.open_file();
    ASSERT_TRUE(waitReady(&missing));
    EXPECT_EQ(missing.rowCount(), 0);
    EXPECT_FALSE(missing.jump_to_line(1).isValid());

    const QString path = writeLines(file(QStringLiteral("gone.nc")), 3000);
    FileLinesModel model;
    model.set_file(path);
    model.open_file();
    ASSERT_TRUE(waitReady(&model));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(model.rowCount(), 3000);
    EXPECT_EQ(cellText(model, 0, 1), QStringLiteral("G1 X1"));  // cached
    EXPECT_EQ(cellText(model, 1500, 1), QString());              // would need the file
    EXPECT_EQ(cellText(model, 1500, 0), QStringLiteral("1501"));
}

TEST_F(FileViewerTest, AJumpBeforeTheIndexIsReadyIsMadeWhenItIs)
{
    const QString path = writeLines(file(QStringLiteral("restore.nc")), 20000);
    FileViewerWidget viewer;
    viewer.resize(600, 400);
    viewer.show();
    viewer.jump_to_line(10); // no file yet: nothing happens
    viewer.open_file(path);
    // Still indexing: the events that would deliver the reader's end have not run yet.
    ASSERT_FALSE(viewer.model->is_ready());
    viewer.jump_to_line(5000);
    ASSERT_TRUE(waitReady(viewer.model));
    QApplication::processEvents();
    EXPECT_EQ(viewer.model->highlighted_row(), 4999);
    EXPECT_EQ(viewer.lines_view->currentIndex().row(), 4999);
    const QRect cell = viewer.lines_view->visualRect(viewer.model->index(4999, 1));
    EXPECT_TRUE(viewer.lines_view->viewport()->rect().contains(cell)) << "row 5000 not on screen";

    viewer.highlight_line(19999);
    EXPECT_EQ(viewer.lines_view->currentIndex().row(), 19998);
    EXPECT_EQ(viewer.model->highlighted_row(), 19998);
}

TEST_F(FileViewerTest, WithoutAnEarlyJumpLineOneIsHighlightedAtTheTop)
{
    const QString path = writeLines(file(QStringLiteral("top.nc")), 5000);
    FileViewerWidget viewer;
    ASSERT_TRUE(openShown(viewer, path));
    EXPECT_EQ(viewer.lines_view->currentIndex().row(), 0);
    EXPECT_EQ(viewer.lines_view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(viewer.model->rowCount(), 5000);
}

// A second file replaces the first wherever the first's reader is: still reading, or
// ended with its rows not yet taken (a GUI thread held up on a loaded machine). The first
// model goes either way and nothing of it reaches the view.
TEST_F(FileViewerTest, ASecondFileReplacesTheFirstWhereverItsReaderIs)
{
    struct Case {
        const char *name;
        int firstLines;
        bool readToItsEnd;
    };
    const Case cases[] = {
        {"still being read", 300000, false},
        {"read to its end, not yet taken", 42, true},
    };
    const QString second = writeLines(file(QStringLiteral("second.nc")), 7);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const QString first_file = writeLines(file(QStringLiteral("first.nc")), k.firstLines);
        FileViewerWidget viewer;
        viewer.resize(600, 400);
        viewer.show();
        viewer.open_file(first_file);
        QPointer<FileLinesModel> first = viewer.model;
        if (k.readToItsEnd) {
            // No event is handled meanwhile, so the model has not heard of the end yet.
            while (!first->reader()->isFinished())
                QThread::msleep(1);
            ASSERT_TRUE(first->is_reading());
        }
        viewer.open_file(second);
        ASSERT_TRUE(waitReady(viewer.model));
        // The panel's event loop runs deferred deletions; the test's turns of it do not by themselves.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        }));
        QApplication::processEvents();
        EXPECT_EQ(viewer.lines_view->model(), viewer.model);
        EXPECT_EQ(viewer.model->rowCount(), 7);
        EXPECT_EQ(viewer.lines_view->currentIndex().row(), 0);
        EXPECT_EQ(cellText(*viewer.model, 6, 1), QStringLiteral("G1 X7"));
    }
}

TEST_F(FileViewerTest, ScrollingAMillionLinesKeepsAtMostFiveChunksCached)
{
    const int lines = 1000000;
    const QString path = writeLines(file(QStringLiteral("million.nc")), lines);
    FileViewerWidget viewer;
    ASSERT_TRUE(openShown(viewer, path, {600, 800}));
    FileLinesModel *model = viewer.model;
    ASSERT_EQ(model->rowCount(), lines);
    QScrollBar *bar = viewer.lines_view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // From the top to the bottom in uneven steps, painting at each stop.
    const int step = std::max(1, bar->maximum() / 97);
    for (int value = 0;; value = std::min(bar->maximum(), value + step)) {
        bar->setValue(value);
        viewer.lines_view->viewport()->repaint();
        const int top = viewer.lines_view->rowAt(0);
        ASSERT_GE(top, 0);
        ASSERT_EQ(cellText(*model, top, 1), QStringLiteral("G1 X%1").arg(top + 1));
        ASSERT_LE(model->cached_line_count(), 5000);
        // Only lines near the screen stay.
        for (int row : {top - 2001, top + 2100}) {
            if (row >= 0 && row < lines) {
                ASSERT_FALSE(model->is_cached(row)) << "row " << row << " with the top at " << top;
            }
        }
        if (value == bar->maximum())
            break;
    }
    const QRect last = viewer.lines_view->visualRect(model->index(lines - 1, 1));
    EXPECT_TRUE(viewer.lines_view->viewport()->rect().intersects(last)) << "the last line is not on screen";
    EXPECT_LE(model->peak_cached_lines(), 5000);
    // Reaching the bottom adds no rows once the index is complete.
    EXPECT_EQ(model->rowCount(), lines);
}

TEST_F(FileViewerTest, TheHighlightIsDrawnOnTheLineJumpedTo)
{
    const QString path = writeLines(file(QStringLiteral("drawn.nc")), 20000);
    FileViewerWidget viewer;
    ASSERT_TRUE(openShown(viewer, path));
    FileLinesView *view = viewer.lines_view;
    const QColor highlight(200, 255, 200);
    // The text cell's colour at its right end, clear of the text, as drawn on the screen.
    const auto drawn = [&](int row) {
        const QRect cell = view->visualRect(viewer.model->index(row, 1));
        if (!view->viewport()->rect().contains(cell))
            return QColor();
        const QImage shot = view->viewport()->grab().toImage();
        return QColor(shot.pixel(cell.right() - 2, cell.center().y()));
    };

    // Far down the file: scrolled to, drawn highlighted, its neighbours not.
    viewer.jump_to_line(5000);
    QApplication::processEvents();
    EXPECT_EQ(view->currentIndex().row(), 4999);
    EXPECT_EQ(drawn(4999), highlight);
    EXPECT_NE(drawn(4998), highlight);
    EXPECT_TRUE(drawn(4998).isValid());

    // A line already on the screen: no scroll, and the old line loses its highlight.
    const int top = view->topRow();
    viewer.highlight_line(4996);
    QApplication::processEvents();
    EXPECT_EQ(view->topRow(), top);
    EXPECT_EQ(drawn(4995), highlight);
    EXPECT_NE(drawn(4999), highlight);
    EXPECT_TRUE(drawn(4999).isValid());

    // The last line, and back to the first.
    viewer.jump_to_line(20000);
    QApplication::processEvents();
    EXPECT_EQ(drawn(19999), highlight);
    viewer.jump_to_line(1);
    QApplication::processEvents();
    EXPECT_EQ(view->rowAt(0), 0);
    EXPECT_EQ(drawn(0), highlight);
    EXPECT_EQ(view->indexAt(view->visualRect(viewer.model->index(0, 1)).center()), viewer.model->index(0, 1));
}

} // namespace
