// GcodeParser as its owners use it: the signals and their order, the worker loop in a named
// QThread, progress at most twice a second, and quitting during an analysis.
#include "tests/core/gcode/GcodeTestSupport.h"

#include "core/Clock.h"
#include "support/BoardSimFixture.h"

#include <QSignalSpy>
#include <QThread>

#include <cmath>

namespace {

// Moves 10 ms at every reading: the analysis paces itself by it, so the test sees the same
// reports however loaded the machine is.
class TickingClock final : public Clock {
public:
    // Each reading moves the time on, so 500 ms pass in fifty readings, whoever makes them: a test
    // that reads the clock itself advances it as well.
    qint64 now() const override { return m_now += 10; }

private:
    // Mutable because now() is const in the interface yet has to advance it, atomic so that
    // readings from different threads each get their own step.
    mutable std::atomic<qint64> m_now{0};
};

// Records the name of every signal of a parser in the order it arrives.
struct SignalLog {
    QStringList order;
    QList<qint64> progress;
    QString thread;

    // The slots capture `this`, so the log must stay in place until the parser has sent its last
    // signal. With Qt::DirectConnection each slot runs in the emitting thread, whatever thread the
    // parser belongs to, which is what makes `thread` the name of the thread that did the work.
    explicit SignalLog(GcodeParser &p, Qt::ConnectionType type = Qt::AutoConnection)
    {
        QObject::connect(&p, &GcodeParser::fileName, &p, [this] { order << "fileName"; }, type);
        QObject::connect(&p, &GcodeParser::fileSize, &p, [this] { order << "fileSize"; }, type);
        QObject::connect(&p, &GcodeParser::fileBytesRead, &p, [this](qint64 n) {
            order << "fileBytesRead";
            progress << n;
        }, type);
        QObject::connect(&p, &GcodeParser::totalLines, &p, [this] { order << "totalLines"; }, type);
        QObject::connect(&p, &GcodeParser::currentLine, &p, [this] { order << "currentLine"; }, type);
        QObject::connect(&p, &GcodeParser::cuttingArea, &p, [this] { order << "cuttingArea"; }, type);
        QObject::connect(&p, &GcodeParser::m0Messages, &p, [this] { order << "m0Messages"; }, type);
        QObject::connect(&p, &GcodeParser::parsingComplete, &p, [this] {
            order << "parsingComplete";
            thread = QThread::currentThread()->objectName();
        }, type);
        QObject::connect(&p, &GcodeParser::parsingFailed, &p, [this] { order << "parsingFailed"; }, type);
    }
    // The order with repeated progress reports folded into one.
    QStringList folded() const
    {
        QStringList out;
        for (const QString &s : order) {
            // Only a progress report directly after another is dropped: fileSize, fileBytesRead,
            // fileBytesRead, totalLines becomes fileSize, fileBytesRead, totalLines. Another
            // signal sent twice stays double, so a comparison still catches it.
            if (out.isEmpty() || out.last() != s || s != QLatin1String("fileBytesRead"))
                out << s;
        }
        return out;
    }
};

// Meant for parsers built with `true` as their third argument: parserThread() then serves the
// request made just before and returns. It all happens in the calling thread, so the results can
// be checked straight afterwards.
void runOnce(GcodeParser &p, const QString &path)
{
    p.setFileName(path);
    p.startParsing();
    p.parserThread();
}

} // namespace

TEST_F(GcodeTest, SuccessSignalsComeInOrderWithTheirValues)
{
    const QByteArray text = "G21\nG0 X10 Y-5\nM0 (Check clamps)\nG1 Z-2 F600\n";
    const QString path = program(text);
    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    SignalLog log(parser);
    QSignalSpy name(&parser, &GcodeParser::fileName), size(&parser, &GcodeParser::fileSize),
        bytes(&parser, &GcodeParser::fileBytesRead), lines(&parser, &GcodeParser::totalLines),
        area(&parser, &GcodeParser::cuttingArea), m0(&parser, &GcodeParser::m0Messages),
        done(&parser, &GcodeParser::parsingComplete), current(&parser, &GcodeParser::currentLine);
    parser.updateFeedRates({5000, 5000, 5000, 21600});
    runOnce(parser, path);

    // So small a program gets a single progress report, the closing one with the full size, so the
    // order is compared unfolded.
    EXPECT_EQ(log.order, (QStringList{"fileName", "fileSize", "fileBytesRead", "totalLines", "cuttingArea", "m0Messages",
                                      "parsingComplete"}));
    EXPECT_EQ(name.at(0).at(0).toString(), path);
    EXPECT_EQ(size.at(0).at(0).toLongLong(), text.size());
    EXPECT_EQ(bytes.last().at(0).toLongLong(), text.size());
    EXPECT_EQ(lines.at(0).at(0).toLongLong(), 4);
    // Lowest and highest value per axis: X 0 to 10, Y -5 to 0, Z -2 to 0, then a fourth axis that
    // stays at 0. The starting point counts, otherwise X would begin at 10.
    EXPECT_EQ(area.at(0).at(0).value<QList<double>>(), (QList<double>{0, 10, -5, 0, -2, 0, 0, 0}));
    EXPECT_EQ((m0.at(0).at(0).value<QMap<qint64, QString>>()), (QMap<qint64, QString>{{3, QStringLiteral("Check clamps")}}));
    // The rapid is the diagonal of 10 and 5, about 11.18 mm, at 5000 / 60 mm/s; the cut is 2 mm at
    // F600, which is 10 mm/s. Each time is raised by a tenth: 0.148 s + 0.22 s, about 0.368 s.
    EXPECT_NEAR(done.at(0).at(0).toDouble(), std::sqrt(125.0) / (5000 / 60.0) * 1.1 + 2 / 10.0 * 1.1, 1e-9);
    EXPECT_EQ(current.count(), 0);
}

TEST_F(GcodeTest, FailureSignalsEndTheAnalysis)
{
    // One parser goes through all four failures, so each case also shows that the failure before
    // it left the parser usable. The spies keep collecting across the cases, hence last(); only
    // the log is cleared.
    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    SignalLog log(parser);
    QSignalSpy failed(&parser, &GcodeParser::parsingFailed);
    QSignalSpy names(&parser, &GcodeParser::fileName);
    QSignalSpy sizes(&parser, &GcodeParser::fileSize);

    // No file set.
    parser.startParsing();
    parser.parserThread();
    EXPECT_EQ(log.order, (QStringList{"fileName", "parsingFailed"}));
    EXPECT_EQ(names.last().at(0).toString(), QStringLiteral("Not selected"));
    EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("No file specified"));

    // A file that is not there.
    log.order.clear();
    runOnce(parser, tempDir() + QStringLiteral("/missing.nc"));
    EXPECT_EQ(log.order, (QStringList{"fileName", "fileSize", "parsingFailed"}));
    EXPECT_EQ(sizes.last().at(0).toLongLong(), 0);
    EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("Unable to read file size"));

    // A folder: it has a size but cannot be read as a program.
    log.order.clear();
    runOnce(parser, tempDir());
    EXPECT_EQ(log.order, (QStringList{"fileName", "fileSize", "parsingFailed"}));
    EXPECT_TRUE(failed.last().at(0).toString().startsWith(QLatin1String("Unable to read file.")));

    // A dialect error.
    log.order.clear();
    // The message quotes the offending line with its own CR LF, and the line number counts from 1.
    runOnce(parser, program("G21\nG1 X1 X2\r\n"));
    EXPECT_EQ(log.order, (QStringList{"fileName", "fileSize", "parsingFailed"}));
    EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("Error: Axis word repeated.\nLine 2:\nG1 X1 X2\r\n"));
}

TEST_F(GcodeTest, FailureBeforeTheAnalysisKeepsThePreviousFiles)
{
    ASSERT_TRUE(analyse("G0 X1\n").ok);
    const Analysis a = analyseFile(tempDir() + QStringLiteral("/missing.nc"));
    EXPECT_EQ(a.failure, QStringLiteral("Unable to read file size"));
    // N1M2 is the closing M2, which the analysis adds under the number of the last source line.
    // Both lines come from the first run.
    EXPECT_EQ(readPreparedLines(), (QStringList{"N1G0X1", "N1M2"}));
}

TEST_F(GcodeTest, WorkerLoopRunsInItsNamedThread)
{
    for (const QString &tag : {QStringLiteral("gcode"), QStringLiteral("macro")}) {
        QThread thread;
        thread.setObjectName(GcodeParser::threadNameFor(tag));
        // Created without a parent, because Qt does not move an object that has one to another
        // thread. The deleteLater tied to finished() disposes of it instead.
        auto *parser = new GcodeParser(nullptr, tag);
        SignalLog log(*parser, Qt::DirectConnection);
        parser->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, parser, &GcodeParser::parserThread);
        QObject::connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
        // Counted here, in this thread: a spy would be written from the parser's thread.
        QObject here;
        int done = 0;
        // Connected after the log on purpose: slots are called in the order of connection, so
        // log.thread is already written when this call is queued, and may be read once `done` has
        // changed.
        QObject::connect(parser, &GcodeParser::parsingComplete, &here, [&] { ++done; }, Qt::QueuedConnection);
        thread.start();

        parser->setFileName(program("G0 X1\nG0 X2\n"));
        parser->startParsing();
        ASSERT_TRUE(boardsim::waitUntil([&] { return done == 1; }, 60000));
        EXPECT_EQ(log.thread, tag == QLatin1String("gcode") ? QStringLiteral("ParserThread") : QStringLiteral("MacroParser"));

        // The loop stays up for the next request.
        parser->setFileName(program("G0 X3\n"));
        parser->startParsing();
        ASSERT_TRUE(boardsim::waitUntil([&] { return done == 2; }, 60000));
        EXPECT_EQ(readPreparedLines(tag), (QStringList{"N1G0X3", "N1M2"}));

        // parserThread() holds the thread from started() onwards, so the event loop cannot end
        // before the parser has been told to leave its own loop. With quit() alone the wait below
        // would time out.
        parser->quit_parser();
        thread.quit();
        EXPECT_TRUE(thread.wait(2000));
    }
}

TEST_F(GcodeTest, ProgressAtMostTwiceASecond)
{
    QByteArray text;
    // A line has at most 18 bytes ("G1 X299 Y199 F900" and its end), so 400000 of them need 7.2 MB
    // at most and the text never has to be moved while it grows.
    text.reserve(12 * 1000 * 1000);
    for (int i = 0; i < 400000; ++i)
        text += "G1 X" + QByteArray::number(i % 300) + " Y" + QByteArray::number(i % 200) + " F900\n";
    const QString path = program(text);
    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    TickingClock clock;
    parser.setClock(&clock);
    SignalLog log(parser);
    QList<qint64> at;
    // Connected after the log, so at[i] belongs to progress[i]. Reading the clock here costs 10 ms
    // of its own.
    QObject::connect(&parser, &GcodeParser::fileBytesRead, &parser, [&] { at << clock.now(); });
    runOnce(parser, path);
    ASSERT_EQ(log.order.last(), QStringLiteral("parsingComplete"));
    // Three reports are the least that give the loop below a pair to time, as the last one is
    // exempt.
    ASSERT_GT(log.progress.size(), 2); // the clock passed 500 ms several times
    EXPECT_EQ(log.progress.last(), text.size());
    for (qsizetype i = 1; i < log.progress.size(); ++i) {
        EXPECT_GT(log.progress[i], log.progress[i - 1]);
        // The closing report comes when the file ends, however soon after the one before it.
        if (i + 1 < log.progress.size()) { // the last one is the closing report
            EXPECT_GT(at[i] - at[i - 1], 500);
        }
    }
    EXPECT_EQ(log.folded(), (QStringList{"fileName", "fileSize", "fileBytesRead", "totalLines", "cuttingArea",
                                         "m0Messages", "parsingComplete"}));
}

TEST_F(GcodeTest, QuitStopsARunningAnalysisSilently)
{
    QByteArray text;
    for (int i = 0; i < 600000; ++i)
        text += "G2 I5 J0 F900\n"; // 50 blocks a line: long enough to be stopped midway
    const QString path = program(text);
    QThread thread;
    thread.setObjectName(GcodeParser::threadNameFor(QStringLiteral("gcode")));
    auto *parser = new GcodeParser(nullptr, QStringLiteral("gcode"));
    parser->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, parser, &GcodeParser::parserThread);
    QObject::connect(&thread, &QThread::finished, parser, &QObject::deleteLater);
    // Counted here, in this thread: a spy would be written from the parser's thread.
    QObject here;
    int size = 0, done = 0, failed = 0;
    // fileSize precedes the reading of the program, so its arrival shows that the request was
    // taken up before the quit.
    QObject::connect(parser, &GcodeParser::fileSize, &here, [&] { ++size; }, Qt::QueuedConnection);
    QObject::connect(parser, &GcodeParser::parsingComplete, &here, [&] { ++done; }, Qt::QueuedConnection);
    QObject::connect(parser, &GcodeParser::parsingFailed, &here, [&] { ++failed; }, Qt::QueuedConnection);
    thread.start();
    parser->setFileName(path);
    parser->startParsing();
    ASSERT_TRUE(boardsim::waitUntil([&] { return size > 0; }, 60000));
    parser->quit_parser();
    thread.quit();
    // A hang guard: an analysis that went on to the end would report it below.
    ASSERT_TRUE(thread.wait(60000));
    // Delivers whatever the parser queued before its thread ended. Without it a late completion or
    // failure would still be waiting, and the zeros below would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(failed, 0);
    // A stopped analysis must not leave blocks behind that could be opened as a finished job.
    EXPECT_FALSE(GcodeBlockIterator(QStringLiteral("gcode")).isValid());
}
