// The whole program on a Raspberry Pi panel (a device-tree model of the test's own) whose
// network tool hangs: the network tab is built with the settings page, its refreshes wait
// on a stub nmcli that sleeps 20 s, and quitting neither waits for it nor leaves it behind.
#include "ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using toolstubs::ToolStubs;

namespace {

// A duration of its own: the network tab's test looks for its stub's sleep across the machine.
bool sleeperAlive()
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs)) {
        QFile cmd(proc.filePath(pid + QStringLiteral("/cmdline")));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll() == QByteArray("sleep\0" "20.456\0", 13))
            return true;
    }
    return false;
}

// How long the program's main thread has waited, ready, for a processor (0 if unknown).
qint64 runQueueWaitMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() / 1000000 : 0;
}

// The program's own log, with its times: what a slow quit waited for.
QByteArray appLog(const QString &home)
{
    QDirIterator it(home, {QStringLiteral("app.log")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return {};
    QFile f(it.next());
    return f.open(QIODevice::ReadOnly) ? f.readAll().right(6000) : QByteArray();
}

TEST(NetworkQuitEndToEnd, AHangingNetworkToolNeitherHoldsTheQuitNorOutlivesIt)
{
    ToolStubs stubs;
    // Every nmcli command hangs until the tool's time limit ends it.
    const toolstubs::HungNetworkPi pi(stubs, "20.456");
    ASSERT_TRUE(pi.ready());

    ProgramProcess program;
    ASSERT_TRUE(program.start({}, pi.environment()));
    // The network tab's first refresh hangs in nmcli while the pages are built; the quit is
    // asked for once the program takes signals from its event loop.
    ASSERT_TRUE(waitUntil([&] { return sleeperAlive(); }, 120000)) << stubs.lines("nmcli").join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return program.output().contains("TEST signals ready"); }, 120000))
        << program.output().toStdString();

    const qint64 pid = program.pid();
    const qint64 queuedBefore = runQueueWaitMs(pid);
    qint64 queued = queuedBefore;
    QElapsedTimer quitting;
    quitting.start();
    program.requestQuit();
    // Sampled until the end: a loaded machine keeps a ready program waiting for a processor,
    // which is not time the quit spent waiting for the tool.
    while (!program.waitForFinished(20) && quitting.elapsed() < 60000)
        queued = std::max(queued, runQueueWaitMs(pid));
    ASSERT_FALSE(program.running()) << program.output().right(3000).toStdString();
    const qint64 took = quitting.elapsed();
    const qint64 own = took - (queued - queuedBefore);
    std::printf("quit took %lld ms, %lld ms of it not waiting for a processor\n", static_cast<long long>(took),
                static_cast<long long>(own));
    // Far below the tool's 15 s limit and its 20 s sleep: the quit did not wait for it.
    EXPECT_LT(own, 10000) << program.output().right(3000).toStdString() << appLog(program.home()).toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([] { return !sleeperAlive(); }, 60000)) << "the stub's sleep outlived the program";
}

} // namespace
