// A real full disk: the analysis files' folder on a file system of 1 MB that fills while the
// analysis writes. The free-space query is told to report plenty, so only the failing write
// itself can tell. The small file system is a tmpfs mounted in a user and mount namespace of
// a child process (this test executable again), which needs no privileges; where such
// namespaces are not allowed the test is skipped.
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeParser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr char kChildVar[] = "QMX_DISK_FULL_PROGRAM";
constexpr char kDoneMarker[] = "disk-full analysis checked";

// Runs `then` in a new user and mount namespace with a 1 MB tmpfs mounted on `mountPoint`
// ("$1" in it; "$0" is `arg0`).
std::unique_ptr<QProcess> inSmallFileSystem(const QString &mountPoint, const QString &then, const QString &arg0,
                                            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("mount -t tmpfs -o size=1m none \"$1\" && ") + then, arg0,
                                         mountPoint});
    return p;
}

} // namespace

// The child: analyses the program on the full file system and checks what is left.
TEST(GcodeDiskFull, ChildAnalysisOnAFullDisk)
{
    const QString program = qEnvironmentVariable(kChildVar);
    if (program.isEmpty())
        GTEST_SKIP() << "runs only as the child of WriteThatFillsTheDiskFailsCleanly";
    const QString folder = analysisDirectory();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_LE(QStorageInfo(folder).bytesTotal(), 2 * 1024 * 1024) << "the analysis folder is not on the small file system";

    GcodeParser parser(nullptr, QStringLiteral("gcode"), true);
    constexpr qint64 kPlenty = qint64(64) * 1024 * 1024 * 1024;
    parser.setFreeSpaceQuery([](const QString &) { return kPlenty; });
    QString failure;
    bool completed = false;
    QObject::connect(&parser, &GcodeParser::parsingFailed, [&](const QString &t) { failure = t; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double) { completed = true; });
    parser.setFileName(program);
    parser.startParsing();
    parser.parserThread();

    EXPECT_FALSE(completed);
    const QRegularExpression message(
        QStringLiteral("^Not enough free space for the analysis files: (\\d+) MB needed, (\\d+) MB free\\.$"));
    const auto match = message.match(failure);
    ASSERT_TRUE(match.hasMatch()) << failure.toStdString();
    // What it would need is more than the disk had, and the figure is what fitted, not the
    // free space the query made up.
    EXPECT_GT(match.captured(1).toLongLong(), match.captured(2).toLongLong());
    EXPECT_LE(match.captured(2).toLongLong(), 1);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("^gcode\\."))).isEmpty()) << left.join(' ').toStdString();
    std::printf("%s\n", kDoneMarker);
}

TEST(GcodeDiskFull, WriteThatFillsTheDiskFailsCleanly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "no unshare tool to make a small file system without privileges";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mountPoint = dir.path() + QStringLiteral("/small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    {
        const auto probe = inSmallFileSystem(mountPoint, QStringLiteral("true"), QStringLiteral("sh"));
        if (!probe->waitForFinished(60000) || probe->exitStatus() != QProcess::NormalExit || probe->exitCode() != 0)
            GTEST_SKIP() << "user and mount namespaces are not available here: " << probe->readAll().trimmed().toStdString();
    }

    // A program whose analysis files take a few megabytes.
    QByteArray text = "G21 G90 G17 F1200\n";
    for (int i = 0; i < 60000; ++i)
        text += "G1 X" + QByteArray::number(100 + (i % 997) * 0.137, 'f', 3) + " Y" +
                QByteArray::number(50 + (i % 613) * 0.219, 'f', 3) + " Z-1.000\n";
    const QString program = dir.path() + QStringLiteral("/prog.nc");
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), program);
    env.insert(QStringLiteral("TMPDIR"), mountPoint);
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // The child's analysis folder is on the small file system: under TMPDIR.
    const auto child = inSmallFileSystem(
        mountPoint, QStringLiteral("exec \"$0\" --gtest_filter=GcodeDiskFull.ChildAnalysisOnAFullDisk"), self, env);
    ASSERT_TRUE(child->waitForFinished(300000));
    const QByteArray out = child->readAll();
    EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(kDoneMarker)) << out.toStdString();
}
