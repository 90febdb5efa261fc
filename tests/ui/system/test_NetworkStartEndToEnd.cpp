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
    const toolstubs::HungNetworkPi pi(stubs, "600");
    ASSERT_TRUE(pi.ready());

    ProgramProcess program;
    ASSERT_TRUE(program.start({}, pi.environment()));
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
