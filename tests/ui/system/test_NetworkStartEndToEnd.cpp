// The whole program on a Raspberry Pi panel (a device-tree model of the test's own) whose
// network tool hangs: the network tab and the status bar ask it at start-up, and the
// remote servers listen all the same, while its first question is still unanswered.
#include "ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using toolstubs::ToolStubs;

TEST(NetworkStartEndToEnd, AHungNetworkToolDoesNotHoldUpTheRemoteServers)
{
    ToolStubs stubs;
    // Every nmcli command hangs until the tool's time limit ends it.
    for (const char *key : {"scan", "ssids", "inuse", "saved", "devstatus", "other"})
        stubs.set(QStringLiteral("nmcli-%1.sleep").arg(QLatin1String(key)), "600");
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
    ASSERT_TRUE(waitUntil([&] {
        return program.output().contains("TEST remote listening") && program.output().contains("TEST web listening");
    }, 120000)) << program.output().toStdString();
    // The tools of one question run one after another, and the next nmcli starts only once
    // the one before it has answered or met its time limit: a start that waited for nmcli
    // would have asked it more than once by now.
    const QStringList asked = stubs.lines("nmcli");
    EXPECT_LE(asked.size(), 1) << asked.join('\n').toStdString();

    program.requestQuit();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
}
