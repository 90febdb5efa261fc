// The four analysis files: what the readers get back, random access through the chunk index,
// and the refusal of files that are foreign, stale, cut short or from another analysis.
#include "tests/core/gcode/GcodeTestSupport.h"

#include "core/gcode/ChunkFile.h"
#include "core/gcode/GcodeModalState.h"

#include <QRandomGenerator>

#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray bigProgram(int lines)
{
    // Moves with an arc every 50 lines and a comment every 7, so chunks hold lines and
    // blocks unevenly.
    QByteArray text = "G21 F1200\n";
    for (int i = 2; i <= lines; ++i) {
        if (i % 7 == 0)
            text += "(c)\n";
        else if (i % 50 == 0)
            text += "G2 I5 J0\n"; // a full circle where the tool stands
        else
            text += "G1 X" + QByteArray::number(i % 100) + " Y" + QByteArray::number(i % 37) + '\n';
    }
    return text;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QString tagFile(const char *ext) { return get_temp_path(QStringLiteral("gcode") + QLatin1String(ext)); }

// All four readers accept the tag's files.
bool allReadersAccept()
{
    GcodeLineBuffer lines(QStringLiteral("gcode"));
    GcodeBlockIterator blocks(QStringLiteral("gcode"));
    return lines.ready() && blocks.isValid() && getTimingInfo(QStringLiteral("gcode")).has_value();
}

} // namespace

TEST_F(GcodeTest, BlocksReadBackWholeInOrder)
{
    const Analysis a = analyse(bigProgram(5000));
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    GcodeBlockIterator it(QStringLiteral("gcode"));
    ASSERT_TRUE(it.isValid());
    const auto info = loadGcodeInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(info && info->valid);
    EXPECT_EQ(info->chunk_size, 1000);
    EXPECT_EQ(info->sourceLineCount, 5000);
    EXPECT_EQ(it.count(), info->blockCount);
    EXPECT_GT(it.count(), 5000); // arcs add segments
    qint64 n = 0, lastLine = 0;
    double lastTotal = 0;
    while (it.next()) {
        const GcodeBlock b = it.block();
        EXPECT_EQ(b.blocknum, n);
        EXPECT_EQ(it.record().linenum, b.linenum);
        EXPECT_GE(b.linenum, lastLine);
        EXPECT_GE(b.totalTime, lastTotal);
        lastLine = b.linenum;
        lastTotal = b.totalTime;
        ++n;
    }
    EXPECT_FALSE(it.failed());
    EXPECT_EQ(n, it.count());
    EXPECT_DOUBLE_EQ(lastTotal, a.total);
}

TEST_F(GcodeTest, PreparedLinesAndTimesReadBack)
{
    const QByteArray text = bigProgram(3000);
    ASSERT_TRUE(analyse(text).ok);
    const QStringList prepared = readPreparedLines();
    const auto times = getTimingInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(times);
    EXPECT_EQ(prepared.size(), times->size() + 1); // the final M2 has no entry
    EXPECT_EQ(prepared.first(), QStringLiteral("N1G21F1200"));
    EXPECT_EQ(prepared.last(), QStringLiteral("N3000M2"));
    for (int i = 1; i < times->size(); ++i)
        EXPECT_GE(times->at(i), times->at(i - 1));
}

TEST_F(GcodeTest, TheTimeListReadsBackExactlyAcrossItsChunks)
{
    // More prepared lines than one chunk of the time file holds: every running total comes
    // back to the bit, across the chunk's edge and after it.
    constexpr int kMoves = 70000;
    QByteArray text = "G1 F600\n";
    for (int i = 1; i <= kMoves; ++i)
        text += "G1 X" + QByteArray::number(i % 2) + '\n';
    ASSERT_TRUE(analyse(text).ok);
    const auto times = getTimingInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(times);
    ASSERT_EQ(times->size(), kMoves + 1);
    // 1 mm at 600 mm/min, with the estimate's 10 %.
    const double each = 1.0 / (600.0 / 60.0) * 1.1;
    double total = 0;
    EXPECT_EQ(times->at(0), 0.0);
    for (int i = 1; i <= kMoves; ++i) {
        total += each;
        ASSERT_EQ(times->at(i), total) << "line " << i + 1;
    }
    ChunkFileReader r;
    ASSERT_TRUE(r.open(get_temp_path(QStringLiteral("gcode.time")), "TIME", 0));
    EXPECT_GT(r.chunkCount(), 1);
}

TEST_F(GcodeTest, ExactMultipleOfTheChunkSize)
{
    // 1999 moves and the final M2: exactly two full chunks, and no empty third one.
    QByteArray text;
    for (int i = 0; i < 1999; ++i)
        text += "G0 X" + QByteArray::number(i) + '\n';
    ASSERT_TRUE(analyse(text).ok);
    GcodeLineBuffer buffer(QStringLiteral("gcode"));
    ASSERT_TRUE(buffer.ready());
    EXPECT_EQ(buffer.info.processedLineCount, 2000);
    QByteArray line, last;
    int n = 0;
    while (buffer.readLine(line)) {
        last = line;
        ++n;
    }
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(last, QByteArray("N1999M2"));
    EXPECT_TRUE(buffer.errorString().isEmpty());
    buffer.loadLineCache(); // reopens from the start
    ASSERT_TRUE(buffer.readLine(line));
    EXPECT_EQ(line, QByteArray("N1G0X0"));
}

TEST_F(GcodeTest, RandomAccessThroughTheChunkIndex)
{
    ASSERT_TRUE(analyse(bigProgram(5000)).ok);
    const QList<GcodeBlock> all = readBlocks();

    GcodeBlockIterator it(QStringLiteral("gcode"));
    for (qint64 target : {qint64(0), qint64(999), qint64(1000), qint64(3210), all.size() - 1}) {
        ASSERT_TRUE(it.seek(target));
        ASSERT_TRUE(it.next());
        EXPECT_EQ(it.block(), all[target]);
    }
    // The first block of a source line, as the start at a line looks for it.
    for (qint64 line : {qint64(1), qint64(2), qint64(1050), qint64(4999), qint64(5000)}) {
        const qint64 found = it.findLine(line);
        const auto expected = std::find_if(all.begin(), all.end(), [&](const GcodeBlock &b) { return b.linenum >= line; });
        EXPECT_EQ(found, expected - all.begin()) << "line " << line;
        if (found < it.count()) {
            ASSERT_TRUE(it.next());
            EXPECT_EQ(it.blocknum(), found);
        }
    }
    EXPECT_EQ(it.findLine(6000), it.count());
    EXPECT_FALSE(it.next());

    GcodeLineBuffer lines(QStringLiteral("gcode"));
    const QStringList prepared = readPreparedLines();
    for (qint64 index : {qint64(0), qint64(1500), qint64(999), prepared.size() - 1}) {
        ASSERT_TRUE(lines.seek(index));
        EXPECT_EQ(lines.readLine().second, prepared[index]);
    }
    EXPECT_EQ(lines.indexOfSourceLine(7), 6); // line 7 is a comment: the next prepared line
    EXPECT_EQ(prepared[6], QStringLiteral("N8G1X8Y8"));
    EXPECT_EQ(lines.indexOfSourceLine(1), 0);
    EXPECT_EQ(lines.indexOfSourceLine(100000), prepared.size());
}

TEST_F(GcodeTest, TruncatedFilesAreRefused)
{
    ASSERT_TRUE(analyse(bigProgram(3000)).ok);
    ASSERT_TRUE(allReadersAccept());
    for (const char *ext : {".nfo", ".lines", ".blk", ".time"}) {
        const QByteArray whole = readFile(tagFile(ext));
        for (qsizetype cut : {qsizetype(0), qsizetype(10), qsizetype(40), whole.size() / 2, whole.size() - 41,
                              whole.size() - 1}) {
            if (cut < 0 || cut >= whole.size())
                continue;
            writeFile(tagFile(ext), whole.left(cut));
            EXPECT_FALSE(allReadersAccept()) << ext << " cut to " << cut;
        }
        writeFile(tagFile(ext), whole);
        ASSERT_TRUE(allReadersAccept());
    }
}

TEST_F(GcodeTest, ForeignAndStaleFilesAreRefused)
{
    ASSERT_TRUE(analyse(bigProgram(1200)).ok);
    const QByteArray blk = readFile(tagFile(".blk"));
    const QByteArray time = readFile(tagFile(".time"));

    // Text, random bytes, another kind of analysis file, an older format version.
    QByteArray random(blk.size(), '\0');
    for (char &c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    QByteArray stale = blk;
    stale[8] = char(0); // the version field
    for (const QByteArray &bad : {QByteArray("G1 X1\nG1 X2\n"), random, time, stale}) {
        writeFile(tagFile(".blk"), bad);
        GcodeBlockIterator it(QStringLiteral("gcode"));
        EXPECT_FALSE(it.isValid());
        EXPECT_FALSE(it.next());
        EXPECT_FALSE(it.errorString().isEmpty());
    }
    writeFile(tagFile(".blk"), blk);
    EXPECT_TRUE(allReadersAccept());

    // A chunk whose length no longer matches the index.
    QByteArray damaged = blk;
    damaged[32 + 8] = char(damaged[32 + 8] + 1);
    writeFile(tagFile(".blk"), damaged);
    GcodeBlockIterator it(QStringLiteral("gcode"));
    ASSERT_TRUE(it.isValid()); // the index itself is sound
    qint64 n = 0;
    while (it.next())
        ++n;
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(it.failed());
}

TEST_F(GcodeTest, FilesOfAnotherAnalysisAreRefused)
{
    ASSERT_TRUE(analyse("G0 X1\n").ok);
    const QByteArray oldBlk = readFile(tagFile(".blk"));
    const QByteArray oldLines = readFile(tagFile(".lines"));
    const QByteArray oldModal = readFile(tagFile(".modal"));
    ASSERT_TRUE(analyse("G0 X2\n").ok);
    ASSERT_TRUE(allReadersAccept());
    writeFile(tagFile(".blk"), oldBlk);
    EXPECT_FALSE(GcodeBlockIterator(QStringLiteral("gcode")).isValid());
    writeFile(tagFile(".lines"), oldLines);
    EXPECT_FALSE(GcodeLineBuffer(QStringLiteral("gcode")).ready());
    writeFile(tagFile(".modal"), oldModal);
    QString why;
    EXPECT_FALSE(modalStateAt(QStringLiteral("gcode"), 2, &why));
    EXPECT_FALSE(why.isEmpty());
}

// The modal state at a line is the one after every line before it, found through the chunk
// index: a feed on a line of its own before every move fills several chunks.
TEST_F(GcodeTest, ModalStateAtALineAcrossItsChunks)
{
    QByteArray text = "G21 G90\nG55\n";
    for (int i = 0; i < 3000; ++i)
        text += "F" + QByteArray::number(100 + i) + "\nG1 X" + QByteArray::number(i) + "\n";
    ASSERT_TRUE(analyse(text).ok);
    for (int i : {0, 1022, 1023, 2046, 2999}) {
        SCOPED_TRACE(i);
        const qint64 move = 4 + 2 * i;
        QString why;
        const auto at = modalStateAt(QStringLiteral("gcode"), move, &why);
        ASSERT_TRUE(at) << why.toStdString();
        EXPECT_EQ(at->linenum, move - 1);
        EXPECT_EQ(at->feedRate, 100 + i);
        EXPECT_EQ(at->coordSystem, 55);
    }
    // Before the first line that changes anything: the interpreter's start.
    EXPECT_EQ(modalStateAt(QStringLiteral("gcode"), 2), GcodeModalState{});
}

TEST_F(GcodeTest, FailedAnalysisLeavesNothingReadable)
{
    ASSERT_TRUE(analyse("G0 X1\n").ok);
    // Fails on line 2500, after chunks of lines and blocks went to disk.
    QByteArray text = bigProgram(2499) + "G1 X1 X2\n";
    const Analysis a = analyse(text);
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.failure.startsWith(QLatin1String("Error: Axis word repeated.\nLine 2500:\n")));
    const auto info = loadGcodeInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->valid);
    EXPECT_FALSE(GcodeLineBuffer(QStringLiteral("gcode")).ready());
    EXPECT_FALSE(GcodeBlockIterator(QStringLiteral("gcode")).isValid());
    EXPECT_FALSE(getTimingInfo(QStringLiteral("gcode"))); // the previous time list no longer counts
}

TEST_F(GcodeTest, MissingFilesAreReportedToTheCaller)
{
    QString why;
    EXPECT_FALSE(getTimingInfo(QStringLiteral("gcode"), &why));
    EXPECT_FALSE(why.isEmpty());
    GcodeLineBuffer buffer(QStringLiteral("gcode"));
    EXPECT_FALSE(buffer.ready());
    EXPECT_EQ(buffer.info, GcodeInfo{});
    EXPECT_EQ(buffer.readLine(), (std::pair<bool, QString>{false, QString()}));
    EXPECT_FALSE(GcodeBlockIterator(QStringLiteral("gcode")).isValid());
}

TEST_F(GcodeTest, FilesLiveInAPrivateFolder)
{
    const QString dir = analysisDirectory();
    ASSERT_FALSE(dir.isEmpty());
    // The user's folder, and in it this program's own.
    const QString user = QDir::tempPath() + QStringLiteral("/qmx-x-") + QString::number(geteuid());
    EXPECT_EQ(QFileInfo(dir).absolutePath(), user);
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith(QStringLiteral("run-%1-").arg(::getpid())));
    EXPECT_EQ(get_temp_path(QStringLiteral("gcode.blk")), dir + QStringLiteral("/gcode.blk"));
    for (const QString &folder : {user, dir}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        // Opened up by someone: made private again.
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        EXPECT_EQ(analysisDirectory(), dir);
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

namespace {
constexpr const char *kOtherCopyVar = "QMX_TEST_OTHER_COPY_PROGRAM";
} // namespace

// The child: another copy of the program, run by the same user, analyses its own program.
TEST(GcodeOtherCopy, ChildAnalysesItsOwnProgram)
{
    const QString program = qEnvironmentVariable(kOtherCopyVar);
    if (program.isEmpty())
        GTEST_SKIP() << "runs only as the child of TwoCopiesOfTheProgramKeepTheirOwnAnalyses";
    const Analysis a = analyseFile(program);
    ASSERT_TRUE(a.ok) << a.failure.toStdString();
    std::printf("other copy done\n");
}

TEST_F(GcodeTest, TwoCopiesOfTheProgramKeepTheirOwnAnalyses)
{
    const Analysis mine = analyse("G0 X1\nG1 X2 F100\n");
    ASSERT_TRUE(mine.ok) << mine.failure.toStdString();
    const auto before = loadGcodeInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(before && before->valid);

    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOtherCopyVar), program("G0 Y7\nG0 Y8\nG0 Y9\n", QStringLiteral("other.nc")));
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=GcodeOtherCopy.ChildAnalysesItsOwnProgram")});
    ASSERT_TRUE(other.waitForFinished(300000));
    const QByteArray out = other.readAll();
    ASSERT_EQ(other.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains("other copy done")) << out.toStdString();

    // This copy's analysis is the one it made: the streamer would send these lines.
    const auto after = loadGcodeInfo(QStringLiteral("gcode"));
    ASSERT_TRUE(after && after->valid);
    EXPECT_EQ(after->analysisId, before->analysisId);
    EXPECT_EQ(readPreparedLines(), (QStringList{QStringLiteral("N1G0X1"), QStringLiteral("N2G1X2F100"),
                                                QStringLiteral("N2M2")}));
}

TEST_F(GcodeTest, FoldersOfEndedProgramsGoRunningOnesStay)
{
    // The user's folder as programs leave it: one that was killed (its lock free), one that
    // runs (its lock held), one being made (no lock yet), and the files of an older build.
    const QString user = QDir::tempPath() + QStringLiteral("/qmx-x-") + QString::number(geteuid());
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/run-1-dead")));
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/run-2-alive")));
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/run-3-new")));
    ::chmod(QFile::encodeName(user).constData(), 0700);
    for (const char *name : {"/run-1-dead/lock", "/run-1-dead/gcode.lines", "/run-2-alive/lock", "/run-2-alive/gcode.lines",
                             "/run-3-new/gcode.nfo", "/gcode.blk", "/macro.nfo.old", "/notes.txt"})
        writeFile(user + QLatin1String(name), "x");
    const int held = ::open(QFile::encodeName(user + QStringLiteral("/run-2-alive/lock")).constData(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // This program makes its folder in a user's folder it had not used yet.
    const QString dir = analysisDirectory();
    ASSERT_FALSE(dir.isEmpty());
    ::close(held);
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/run-1-dead")));
    EXPECT_TRUE(QFileInfo::exists(user + QStringLiteral("/run-2-alive/gcode.lines")));
    EXPECT_TRUE(QFileInfo::exists(user + QStringLiteral("/run-3-new/gcode.nfo")));
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/gcode.blk")));
    EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/macro.nfo.old")));
    EXPECT_TRUE(QFileInfo::exists(user + QStringLiteral("/notes.txt")));
    // Its own folder is locked while it runs: another program's sweep leaves it.
    const int mine = ::open(QFile::encodeName(dir + QStringLiteral("/lock")).constData(), O_RDWR);
    ASSERT_GE(mine, 0);
    EXPECT_NE(::flock(mine, LOCK_EX | LOCK_NB), 0);
    ::close(mine);
}

TEST_F(GcodeTest, PlantedLinkIsRefused)
{
    // Another user creates the folder name as a link to a place of theirs.
    const QString target = tempDir() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(target));
    const QString dir = QDir::tempPath() + QStringLiteral("/qmx-x-") + QString::number(geteuid());
    ASSERT_TRUE(QFile::link(target, dir));
    QString why;
    EXPECT_TRUE(analysisDirectory(&why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("not a folder")));
    EXPECT_TRUE(get_temp_path(QStringLiteral("gcode.nfo")).isEmpty());
    const Analysis a = analyse("G0 X1\n");
    EXPECT_EQ(a.failure, QStringLiteral("Unable to create temporary info file."));
    EXPECT_TRUE(QDir(target).entryList(QDir::Files).isEmpty()); // nothing written through the link
}

TEST_F(GcodeTest, FolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    const QString dir = QDir::tempPath() + QStringLiteral("/qmx-x-") + QString::number(geteuid());
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 4242, 4242), 0);
    QString why;
    EXPECT_TRUE(analysisDirectory(&why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("another user")));
    EXPECT_FALSE(analyse("G0 X1\n").ok);
}

TEST_F(GcodeTest, DamagedBytesNeverCrashAReader)
{
    ASSERT_TRUE(analyse(bigProgram(2500)).ok);
    const QByteArray blk = readFile(tagFile(".blk"));
    const QByteArray lines = readFile(tagFile(".lines"));
    QRandomGenerator rng(7);
    for (int round = 0; round < 60; ++round) {
        QByteArray b = blk, l = lines;
        for (int k = 0; k < 4; ++k) {
            b[rng.bounded(int(b.size()))] = char(rng.bounded(256));
            l[rng.bounded(int(l.size()))] = char(rng.bounded(256));
        }
        writeFile(tagFile(".blk"), b);
        writeFile(tagFile(".lines"), l);
        // Whatever survives the checks is read to its end without reading out of bounds.
        GcodeBlockIterator it(QStringLiteral("gcode"));
        while (it.next())
            (void)it.block();
        it.findLine(1234);
        GcodeLineBuffer buffer(QStringLiteral("gcode"));
        QByteArray line;
        while (buffer.readLine(line)) {
        }
        buffer.indexOfSourceLine(2000);
    }
}
