// The whole program on a Raspberry Pi panel (a device-tree model of the test's own) whose
// network tool hangs: the network tab is built with the settings page, its refreshes wait
// on a stub nmcli that sleeps 20 s, and quitting neither waits for it nor leaves it behind.
#include "ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QDir>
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

TEST(NetworkQuitEndToEnd, AHangingNetworkToolNeitherHoldsTheQuitNorOutlivesIt)
{
    ToolStubs stubs;
    // Every nmcli command hangs until the tool's time limit ends it.
    for (const char *key : {"scan", "ssids", "inuse", "saved", "devstatus", "other"})
        stubs.set(QStringLiteral("nmcli-%1.sleep").arg(QLatin1String(key)), "20.456");
    stubs.set("udevadm.out", "P: /devices/platform/soc/mmc1/net/wlan0\nE: ID_BUS=sdio\n");
    stubs.set("hostname.out", "192.168.1.20\n");
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model"));
    {
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    }

    ProgramProcess program;
    ASSERT_TRUE(program.start({}, {QStringLiteral("QMX_TEST_DEVICE_TREE_MODEL=") + model}));
    // The network tab's first refresh hangs in nmcli while the pages are built; the quit is
    // asked for once they are (the remote server starts after them).
    ASSERT_TRUE(waitUntil([&] { return sleeperAlive(); }, 120000)) << stubs.lines("nmcli").join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return program.output().contains("TEST remote listening"); }, 120000))
        << program.output().toStdString();

    QElapsedTimer quitting;
    quitting.start();
    program.requestQuit();
    ASSERT_TRUE(program.waitForFinished(60000)) << program.output().right(3000).toStdString();
    const qint64 took = quitting.elapsed();
    std::printf("quit took %lld ms\n", static_cast<long long>(took));
    // Far below the tool's 20 s: the quit did not wait for it (the figure is printed above).
    EXPECT_LT(took, 10000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([] { return !sleeperAlive(); }, 5000)) << "the stub's sleep outlived the program";
}

} // namespace
