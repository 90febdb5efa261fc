// The camera picture for remote clients, with a video file standing in for the camera:
// frames are JPEG of the source's size, counted across clients coming and going, read
// only while a client is connected, skipped for a client with data still queued, and
// the worker is cleaned up at shutdown.
#include "remote/WebCamera.h"
#include "tests/remote/RemoteCameraSource.h"
#include "tests/remote/RemoteServerBench.h"
#include "tests/remote/WsClientProcess.h"

#include <QThread>
#include <opencv2/imgcodecs.hpp>

using namespace remotetest;

namespace {

QList<QJsonObject> frames(const TestClient &c)
{
    QList<QJsonObject> out;
    for (const QJsonObject &m : c.messages)
        if (m.contains("frame_number"))
            out << m;
    return out;
}

} // namespace

class WebCameraTest : public RemoteServerBench {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(video.isValid());
        ASSERT_TRUE(writeCameraVideo(video.filePath("camera.avi"), frameCount(), kWidth, kHeight));
        qputenv("QMX_TEST_CAMERA_FILE", sourceFile().toLocal8Bit());
        RemoteServerBench::SetUp();
        ASSERT_NE(server->camera(), nullptr);
    }
    void TearDown() override { qunsetenv("QMX_TEST_CAMERA_FILE"); }
    virtual int frameCount() const { return 2000; }
    virtual QString sourceFile() const { return video.filePath("camera.avi"); }

    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;
    QTemporaryDir video;
};

TEST_F(WebCameraTest, FramesAreJpegOfTheSourcesSizeCountedAcrossClients)
{
    // No client: nothing is read.
    boardsim::waitUntil([] { return false; }, 400);
    EXPECT_EQ(server->camera()->frame_count(), 0);

    TestClient *a = client();
    ASSERT_TRUE(a->waitFor([&] { return frames(*a).size() >= 5; }));
    int last = -1;
    for (qsizetype i = 0; i < a->messages.size(); ++i) {
        const QJsonObject &m = a->messages[i];
        if (!m.contains("frame_number"))
            continue;
        static const QRegularExpression keys(QStringLiteral("\"([a-z_]+)\":"));
        QStringList order;
        for (auto it = keys.globalMatch(a->texts[i]); it.hasNext();)
            order << it.next().captured(1);
        EXPECT_EQ(order, (QStringList{"frame_number", "image_data", "width", "height"}));
        EXPECT_EQ(m.value("width").toInt(), kWidth);
        EXPECT_EQ(m.value("height").toInt(), kHeight);
        const QByteArray jpeg = QByteArray::fromBase64(m.value("image_data").toString().toLatin1());
        ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
        const cv::Mat decoded = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.cols, kWidth);
        EXPECT_EQ(decoded.rows, kHeight);
        // Every frame read is counted: the number is the file's frame index.
        const int number = m.value("frame_number").toInt();
        EXPECT_NEAR(decoded.at<cv::Vec3b>(kHeight - 1, 0)[0], number % 256, 6);
        EXPECT_GT(number, last);
        last = number;
    }
    // Reading starts with the first client at the file's first frame; a frame made while the
    // client's first messages were still queued is skipped for it, as for any busy client.
    EXPECT_LE(frames(*a).first().value("frame_number").toInt(), 2);

    // The last client leaves: reading stops.
    a->ws.close();
    ASSERT_TRUE(boardsim::waitUntil([&] { return server->clientCount() == 0; }, 60000));
    boardsim::waitUntil([] { return false; }, 200);
    const int idle = server->camera()->frame_count();
    boardsim::waitUntil([] { return false; }, 800);
    EXPECT_LE(server->camera()->frame_count(), idle + 1);
    const int lastOfA = frames(*a).last().value("frame_number").toInt();

    // A later client goes on from there.
    TestClient *b = client();
    ASSERT_TRUE(b->waitFor([&] { return frames(*b).size() >= 3; }));
    EXPECT_GT(frames(*b).first().value("frame_number").toInt(), lastOfA);
    EXPECT_LE(frames(*b).first().value("frame_number").toInt(), idle + 2);

    // Shutdown cleans the worker up and ends its thread. Frames already on their way may still
    // arrive; none read after it.
    const int made = server->camera()->frame_count();
    server->shutdown();
    EXPECT_EQ(server->camera(), nullptr);
    boardsim::waitUntil([] { return false; }, 300);
    EXPECT_LE(frames(*b).last().value("frame_number").toInt(), made);
}

TEST_F(WebCameraTest, AClientWithDataQueuedMissesFramesUntilItsDownloadEnds)
{
    TestClient *fast = client();
    ASSERT_TRUE(fast->waitFor([&] { return frames(*fast).size() >= 1; }));
    // An 8 MB download read at 2 MB/s keeps that client's connection full for seconds.
    writeFile(QStringLiteral("gcode/big.nc"), QByteArray(8 * 1024 * 1024, 'G'));
    WsClientProcess slow;
    ASSERT_TRUE(slow.start(server->serverPort(), {QStringLiteral("--raw"), QStringLiteral("--pong"),
                                                  QStringLiteral("--read-rate"), QStringLiteral("2000000")}));
    ASSERT_TRUE(slow.waitForPrefix(QStringLiteral("open")));
    slow.send(QStringLiteral("download gcode/big.nc %1").arg(video.filePath("copy.nc")));
    const int fastBefore = int(frames(*fast).size());
    ASSERT_TRUE(slow.waitForPrefix(QStringLiteral("download-done"), 1, 120000));
    // Lines come in the order the server sent them: frames between the first piece and
    // the end of the download were sent while the download filled the connection.
    int during = 0;
    bool downloading = false;
    for (const WsClientProcess::Line &line : slow.lines()) {
        if (line.text.startsWith(QLatin1String("chunk ")))
            downloading = true;
        else if (line.text.startsWith(QLatin1String("download-done")))
            break;
        else if (downloading && line.text.startsWith(QLatin1String("frame ")))
            ++during;
    }
    EXPECT_LE(during, 3);
    EXPECT_GE(frames(*fast).size() - fastBefore, 15);
    // After the download the slow client gets frames again.
    EXPECT_TRUE(slow.waitForPrefix(QStringLiteral("frame "), slow.withPrefix(QStringLiteral("frame ")).size() + 2));
}

class WebCameraEndOfStream : public WebCameraTest {
protected:
    int frameCount() const override { return 6; }
};

TEST_F(WebCameraEndOfStream, AFailedReadEndsTheStreamForGood)
{
    boardsim::StdoutToFile console;
    TestClient *a = client();
    // The six frames are read, then the seventh read fails.
    const bool failed =
        a->waitFor([&] { return console.contents().contains("Camera read failed; camera stream stopped\n"); });
    console.restore();
    ASSERT_TRUE(failed) << console.contents().toStdString();
    EXPECT_EQ(server->camera()->frame_count(), 6);
    // Every frame was handed to the server before the failed read; those the client got
    // have come once the answer to a later request has; some may still come before that
    // answer. A client still busy with the previous message misses a frame (a loaded
    // machine), so only the order is fixed.
    ASSERT_TRUE(a->answered());
    const QList<QJsonObject> got = frames(*a);
    ASSERT_FALSE(got.isEmpty());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_LE(got[i].value("frame_number").toInt(), 5);
        if (i > 0) {
            EXPECT_GT(got[i].value("frame_number").toInt(), got[i - 1].value("frame_number").toInt());
        }
    }
    EXPECT_TRUE(a->quietFor(600));
    EXPECT_EQ(frames(*a).size(), got.size());
    EXPECT_EQ(server->camera()->frame_count(), 6);
    a->ws.close();
    ASSERT_TRUE(boardsim::waitUntil([&] { return server->clientCount() == 0; }, 60000));
    // The folder tree sent for a's leaving may reach b; only frames must not.
    TestClient *b = client();
    b->quietFor(600);
    EXPECT_TRUE(frames(*b).isEmpty());
}

class WebCameraNotOpened : public WebCameraTest {
protected:
    QString sourceFile() const override { return video.filePath("unplugged.avi"); }
};

TEST_F(WebCameraNotOpened, ACaptureThatDidNotOpenSendsNoFrames)
{
    TestClient *a = client();
    a->send({{"command", "requestVersion"}});
    ASSERT_TRUE(a->waitForCommand("versionInfo"));
    EXPECT_TRUE(a->quietFor(600));
    EXPECT_TRUE(frames(*a).isEmpty());
    EXPECT_EQ(server->camera()->frame_count(), 0);
}
