// The whole program's camera picture, with a video file standing in for the camera:
// frames reach clients in processes of their own, and quitting cleans the camera up.
// A program of its own, so the frames do not weigh on the timing of the other remote
// suites.
#include "support/QmxProgram.h"
#include "tests/remote/RemoteCameraSource.h"
#include "tests/remote/WsClientProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using remotetest::WsClientProcess;

TEST(RemoteCameraEndToEnd, FramesReachClientsAndQuittingCleansTheCameraUp)
{
    QTemporaryDir video;
    ASSERT_TRUE(remotetest::writeCameraVideo(video.filePath("camera.avi"), 3000, 160, 120));
    ProgramProcess program;
    ASSERT_TRUE(program.start({}, {QStringLiteral("QMX_TEST_CAMERA_FILE=") + video.filePath("camera.avi")}));
    static const QRegularExpression re(QStringLiteral("TEST remote listening: (\\d+)"));
    ASSERT_TRUE(waitUntil([&] { return re.match(QString::fromUtf8(program.output())).hasMatch(); }, 120000))
        << program.output().toStdString();
    const quint16 port = quint16(re.match(QString::fromUtf8(program.output())).captured(1).toUInt());

    WsClientProcess a;
    ASSERT_TRUE(a.start(port));
    ASSERT_TRUE(a.waitForPrefix("frame ", 3));
    const QStringList first = a.withPrefix("frame ").first().text.split(' ');
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[2], "160");
    EXPECT_EQ(first[3], "120");
    EXPECT_GT(first[4].toInt(), 0);
    a.send("close");
    ASSERT_TRUE(a.waitForPrefix("closed "));

    // A later client does not start again at 0.
    WsClientProcess b;
    ASSERT_TRUE(b.start(port));
    ASSERT_TRUE(b.waitForPrefix("frame ", 1));
    EXPECT_GT(b.withPrefix("frame ").first().text.split(' ').value(1).toInt(),
              a.withPrefix("frame ").last().text.split(' ').value(1).toInt());

    // A quit request is heard once the start-up is over (with no board the search ends
    // on the connection page).
    ASSERT_TRUE(waitUntil([&] { return program.output().contains("TEST page shown: CONNECT"); }, 120000));
    program.requestQuit();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_TRUE(QString::fromUtf8(program.output()).contains("WebCamera resources cleaned up."));
    EXPECT_EQ(program.exitCode(), 0);
}
