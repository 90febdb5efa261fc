// The whole program's remote server against clients in processes of their own
// (qmx-ws-client): telemetry timing, order and rate, the client cap, a foreign Origin,
// the keep-alive, path escapes in a fixture home, and file transfers both ways.
#include "tests/remote/RemoteProgramRig.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using remotetest::readFile;
using remotetest::writeFile;
using remotetest::WsClientProcess;

namespace {

constexpr int kStartMs = 120000;

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray out(size, 0);
    quint32 x = quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

QString crcHex(const QByteArray &bytes)
{
    return QStringLiteral("%1").arg(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())), 8, 16,
                                    QLatin1Char('0'));
}

} // namespace

// One program for the suite: it starts slowly under the sanitizers.
class RemoteEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No board: the remote server works whether or not one is connected.
        ASSERT_TRUE(rig.start({}, kStartMs));
        program = rig.program;
        port = rig.wsPort;
        webPort = rig.webPort;
        home = rig.home;
        // Timing is judged once the start-up is over: with no board the search ends on
        // the connection page.
        ASSERT_TRUE(waitUntil([] { return program->output().contains("TEST page shown: CONNECT"); }, kStartMs));
    }
    static void TearDownTestSuite() { rig.stop(20000); }

    std::unique_ptr<WsClientProcess> connectClient(const QStringList &args = {}) { return rig.client(args); }
    QString programOutput() { return rig.output(); }

    static inline remotetest::RemoteProgramRig rig;
    static inline ProgramProcess *program = nullptr;
    static inline quint16 port = 0;
    static inline quint16 webPort = 0; // pages of this port's HTTP server may connect
    static inline QString home;
};

TEST_F(RemoteEndToEnd, FirstTelemetryComesAfterAQuarterSecondWithTheKeysInOrder)
{
    // Three clients one after the other; the middle delay is judged, so one stall of a
    // loaded machine does not decide.
    QList<qint64> delays;
    for (int i = 0; i < 3; ++i) {
        auto c = connectClient();
        ASSERT_TRUE(c->waitForPrefix("telemetry "));
        const QString line = c->withPrefix("telemetry ").first().text;
        delays << line.section(' ', 1, 1).toLongLong();
        EXPECT_EQ(line.section(' ', 2), QStringLiteral(R"({"file_name":"","file_info":"","progress":0,"current_line":"0 / 0",)"
                                                       R"("elapsed_eta":"00:00:00","mach_state":"-","mach_pos":[0,0,0,0],)"
                                                       R"("wcs_offset":[0,0,0,0],"units":"metric"})"));
        c->send("close");
        EXPECT_TRUE(c->waitForPrefix("closed "));
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_GE(delays[1], 200) << delays[0] << " " << delays[1] << " " << delays[2];
    // A hang guard: the pace itself is the bench's.
    EXPECT_LE(delays[1], 2000) << delays[0] << " " << delays[1] << " " << delays[2];
}

TEST_F(RemoteEndToEnd, EightClientsGetTheTelemetryAndANinthTakesTheSlotOfOneIdle)
{
    // One after the other: one address has only a few handshakes under way at once, the
    // oldest giving way, and eight processes starting together on a loaded machine could
    // have more.
    std::vector<std::unique_ptr<WsClientProcess>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(connectClient());
        ASSERT_TRUE(clients.back()->waitForPrefix("open "));
    }
    // A full house makes room: one of the eight, all idle, gives way to the ninth.
    auto ninth = connectClient();
    ASSERT_TRUE(ninth->waitForPrefix("telemetry "));
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(clients.begin(), clients.end(), [](auto &c) { return !c->withPrefix("closed ").isEmpty(); }) == 1;
    }));
    const auto gone = std::find_if(clients.begin(), clients.end(), [](auto &c) { return !c->withPrefix("closed ").isEmpty(); });
    EXPECT_EQ((*gone)->withPrefix("closed ").first().text, "closed 1008 Too many clients");
    *gone = std::move(ninth);

    // Every client keeps getting telemetry, never faster than its quarter-second pace; how
    // close to the pace a loaded machine keeps is the bench's to judge.
    const qint64 from = WsClientProcess::testClock().elapsed();
    const auto since = [from](WsClientProcess &c) {
        QList<qint64> at;
        for (const auto &l : c.withPrefix("telemetry "))
            if (l.at >= from)
                at << l.at;
        return at;
    };
    for (auto &c : clients)
        ASSERT_TRUE(waitUntil([&] { return since(*c).size() >= 9; }, 60000)) << since(*c).size();
    for (auto &c : clients) {
        const QList<qint64> at = since(*c);
        QList<qint64> gaps;
        for (qsizetype i = 1; i < at.size(); ++i)
            gaps << at[i] - at[i - 1];
        std::sort(gaps.begin(), gaps.end());
        EXPECT_GE(gaps[gaps.size() / 2], 200) << gaps.size();
    }
    for (auto &c : clients)
        c->send("close");
    for (auto &c : clients)
        EXPECT_TRUE(c->waitForPrefix("closed "));
}

TEST_F(RemoteEndToEnd, AForeignOriginIsRefusedWithPolicyViolation)
{
    auto evil = connectClient({"--origin", "http://evil.example"});
    ASSERT_TRUE(evil->waitForPrefix("closed "));
    EXPECT_EQ(evil->withPrefix("closed ").first().text, "closed 1008 Origin not allowed");
    EXPECT_TRUE(evil->withPrefix("telemetry ").isEmpty());

    // The page of the program's own HTTP server (on a test port here, 8000 for real);
    // the usual port of another server is foreign.
    auto other = connectClient({"--origin", "http://localhost:8000"});
    ASSERT_TRUE(other->waitForPrefix("closed "));
    EXPECT_EQ(other->withPrefix("closed ").first().text, "closed 1008 Origin not allowed");
    auto own = connectClient({"--origin", QStringLiteral("http://localhost:%1").arg(webPort)});
    ASSERT_TRUE(own->waitForPrefix("telemetry "));
    own->send("close");
    EXPECT_TRUE(own->waitForPrefix("closed "));
}

TEST_F(RemoteEndToEnd, SilentClientIsClosedAndAStalledUploadTimesOut)
{
    // Both take about half a minute; they run side by side.
    auto silent = connectClient({"--raw"});
    auto uploader = connectClient();
    ASSERT_TRUE(silent->waitForPrefix("open "));
    ASSERT_TRUE(uploader->waitForPrefix("open "));
    ASSERT_TRUE(writeFile(home + "/gcode/stalled.nc", "old contents"));
    uploader->send(R"(send {"command":"startUpload","fileName":"stalled.nc","totalSize":100})");
    const qint64 opened = silent->withPrefix("open ").first().at;
    const qint64 started = WsClientProcess::testClock().elapsed();

    ASSERT_TRUE(silent->waitForPrefix("closed ", 1, 60000));
    const qint64 closedAfter = silent->withPrefix("closed ").first().at - opened;
    // The sixth tick after the last pong: 25 to 30 s, plus what six late ticks of a
    // loaded sanitizer build add (the exact rule is checked in the server's own tests).
    EXPECT_GE(closedAfter, 24500);
    EXPECT_LE(closedAfter, 36000);
    EXPECT_GE(silent->withPrefix("ping").size(), 5);

    ASSERT_TRUE(uploader->waitForPrefix("message ", 1, 60000));
    const auto error = uploader->withPrefix("message ").first();
    EXPECT_EQ(error.text, R"(message {"command":"uploadError","message":"Upload timed out"})");
    EXPECT_GE(error.at - started, 29000);
    EXPECT_EQ(readFile(home + "/gcode/stalled.nc"), "old contents");
    // The answering client outlived the silent one.
    EXPECT_FALSE(uploader->finished());
    uploader->send("close");
}

TEST_F(RemoteEndToEnd, PathEscapesAreRefusedAndTheFileSystemIsUntouched)
{
    ASSERT_TRUE(writeFile(home + "/notes.txt", "private\n"));
    ASSERT_TRUE(writeFile(home + "/gcode2/a.nc", "sibling\n"));
    ASSERT_TRUE(writeFile(home + "/outside/secret.txt", "secret\n"));
    QDir().mkpath(home + "/gcode");
    ASSERT_TRUE(QFile::link(home + "/outside", home + "/gcode/evil"));
    const QByteArray payload = "G0 X0\n";
    ASSERT_TRUE(writeFile(home + "/upload.nc", payload));

    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    for (const QString &p : {QStringLiteral("../notes.txt"), QStringLiteral("/etc/passwd"), QStringLiteral("../gcode2/a.nc"),
                             QStringLiteral("evil/x")}) {
        c->send(QStringLiteral(R"(send {"command":"downloadFile","filePath":"%1"})").arg(p));
        c->send(QStringLiteral(R"(send {"command":"previewFile","filePath":"%1"})").arg(p));
        if (p != QLatin1String("/etc/passwd")) {
            c->send(QStringLiteral(R"(send {"command":"deleteFile","filePath":"%1"})").arg(p));
            c->send(QStringLiteral(R"(send {"command":"createFolder","folderPath":"%1/new"})").arg(p));
            c->send(QStringLiteral("upload %1 %2 auto").arg(home + "/upload.nc", p));
        }
    }
    c->send(R"(send {"command":"deleteFolder","folderPath":"gcode"})");
    c->send(R"(send {"command":"deleteFolder","folderPath":"evil"})");
    // gcode/../gcode2/a.nc names a subfolder of the G-code folder.
    c->send(QStringLiteral("upload %1 gcode/../gcode2/a.nc auto").arg(home + "/upload.nc"));
    c->send(R"(send {"command":"refreshFileList"})");
    ASSERT_TRUE(c->waitForPrefix("tree "));
    ASSERT_TRUE(waitUntil([&] { return readFile(home + "/gcode/gcode2/a.nc") == payload; }));

    EXPECT_TRUE(c->withPrefix("message ").isEmpty());
    EXPECT_TRUE(c->withPrefix("chunk ").isEmpty());
    EXPECT_EQ(readFile(home + "/notes.txt"), "private\n");
    EXPECT_EQ(readFile(home + "/gcode2/a.nc"), "sibling\n");
    EXPECT_EQ(QDir(home + "/outside").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    EXPECT_FALSE(QFileInfo::exists(home + "/new"));
    EXPECT_TRUE(QFileInfo(home + "/gcode").isDir());
    EXPECT_TRUE(QFileInfo(home + "/gcode/evil").isSymLink());
    EXPECT_TRUE(programOutput().contains("Security violation: Attempt to delete root folder"));
    EXPECT_TRUE(programOutput().contains("Security violation: Path " + home + "/notes.txt is outside base directory "
                                         + home + "/gcode"));
    c->send("close");
}

TEST_F(RemoteEndToEnd, TransfersBothWaysWithTheirChecks)
{
    const QByteArray small = pattern(150000, 1);
    ASSERT_TRUE(writeFile(home + "/gcode/parts/d.nc", small));
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));

    c->send(QStringLiteral("download parts/d.nc %1").arg(home + "/got.nc"));
    ASSERT_TRUE(c->waitForPrefix("download-done "));
    QStringList pieces;
    for (const auto &l : c->withPrefix("chunk "))
        pieces << l.text;
    EXPECT_EQ(pieces, (QStringList{"chunk 0 65536", "chunk 65536 65536", "chunk 131072 18928"}));
    EXPECT_EQ(c->withPrefix("download-done ").first().text, "download-done d.nc 150000 " + crcHex(small));
    EXPECT_EQ(readFile(home + "/got.nc"), small);

    // 50 MiB with the right checksum: an identical file, and the file page refreshes.
    const QByteArray big = pattern(50 * 1024 * 1024, 2);
    ASSERT_TRUE(writeFile(home + "/big.bin", big));
    const qsizetype refreshes = programOutput().count("TEST file page refresh");
    c->send(QStringLiteral("upload %1 big.nc auto").arg(home + "/big.bin"));
    ASSERT_TRUE(waitUntil([&] { return programOutput().count("TEST file page refresh") > refreshes; }, 300000))
        << programOutput().right(3000).toStdString() << "\nclient:\n" << [&] {
               QString all;
               for (const auto &l : c->lines())
                   all += l.text.left(200) + '\n';
               return all.right(3000).toStdString();
           }();
    EXPECT_EQ(QFileInfo(home + "/gcode/big.nc").size(), big.size());
    EXPECT_TRUE(readFile(home + "/gcode/big.nc") == big);

    // A wrong checksum leaves the file of that name as it was.
    ASSERT_TRUE(writeFile(home + "/other.bin", pattern(1000, 3)));
    c->send(QStringLiteral("upload %1 big.nc 0x12345678").arg(home + "/other.bin"));
    const QString uploadError = QStringLiteral(R"(message {"command":"uploadError")");
    ASSERT_TRUE(c->waitForPrefix(uploadError, 1));
    EXPECT_EQ(c->withPrefix(uploadError).last().text, R"(message {"command":"uploadError","message":"Checksum mismatch"})");
    EXPECT_EQ(QFileInfo(home + "/gcode/big.nc").size(), big.size());

    // More than the upload cap (512 MiB) is refused before a byte is sent.
    c->send(R"(send {"command":"startUpload","fileName":"huge.nc","totalSize":536870913})");
    ASSERT_TRUE(c->waitForPrefix(uploadError, 2));
    EXPECT_EQ(c->withPrefix(uploadError).last().text, R"(message {"command":"uploadError","message":"File too large"})");
    EXPECT_FALSE(QFileInfo::exists(home + "/gcode/huge.nc"));
    c->send("close");
}

TEST_F(RemoteEndToEnd, ToolEditsAndTheVersionReachTheClients)
{
    auto a = connectClient();
    auto b = connectClient();
    ASSERT_TRUE(a->waitForPrefix("open "));
    ASSERT_TRUE(b->waitForPrefix("open "));
    const QString table = QStringLiteral(R"(message {"command":"toolTable")");
    a->send(R"(send {"command":"requestToolTable"})");
    ASSERT_TRUE(a->waitForPrefix(table, 1));
    // One table a change: the bus's notice of it, heard back, sends none again.
    a->send(R"(send {"command":"addTool"})");
    ASSERT_TRUE(a->waitForPrefix(table, 2));
    ASSERT_TRUE(b->waitForPrefix(table, 1));
    EXPECT_EQ(b->withPrefix(table)[0].text, a->withPrefix(table)[1].text);
    const QJsonObject last = QJsonDocument::fromJson(a->withPrefix(table)[1].text.mid(8).toUtf8()).object();
    QList<int> numbers;
    for (const QJsonValue &t : last.value("tools").toArray())
        numbers << t.toObject().value("tool_number").toInt();
    EXPECT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers.value(1), 2);

    a->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(a->waitForPrefix(R"(message {"command":"versionInfo")"));
    EXPECT_EQ(a->withPrefix(R"(message {"command":"versionInfo")").first().text,
              R"(message {"command":"versionInfo","version":"1.6.3"})");
    EXPECT_EQ(a->withPrefix(table).size(), 2);
    EXPECT_EQ(b->withPrefix(table).size(), 1);

    a->send("close");
    b->send("close");
}

// A picture's file is small, its pixels need not be: one the panel would take seconds and
// hundreds of MB to decode is refused when a client stores it, with the reason, and the
// tool keeps its picture.
TEST_F(RemoteEndToEnd, AToolPictureTooLargeToDecodeIsRefusedWithItsReason)
{
    QImage large(5000, 5000, QImage::Format_Mono); // one bit a pixel: the test's own copy stays small
    large.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.save(&buffer, "PNG"));
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    c->send(QStringLiteral(R"(send {"command":"updateToolImage","tool_number":1,"image_data":"%1"})")
                .arg(QString::fromLatin1(png.toBase64())));
    const QString reason =
        QStringLiteral("Error updating image for tool 1: The picture is too large: 5000 x 5000 pixels, at most 4096 x 4096.");
    ASSERT_TRUE(waitUntil([&] { return programOutput().contains(reason); })) << programOutput().right(3000).toStdString();
    const QString table = QStringLiteral(R"(message {"command":"toolTable")");
    c->send(R"(send {"command":"requestToolTable"})");
    ASSERT_TRUE(c->waitForPrefix(table));
    const QJsonObject sent = QJsonDocument::fromJson(c->withPrefix(table).last().text.mid(8).toUtf8()).object();
    for (const QJsonValue &t : sent.value("tools").toArray())
        if (t.toObject().value("tool_number").toInt() == 1) {
            EXPECT_EQ(t.toObject().value("image_path").toString(), QString());
        }
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/gcode/tools/tool_1.png")));
    c->send("close");
}

TEST_F(RemoteEndToEnd, QuittingStopsTheServer)
{
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("telemetry "));
    program->requestQuit();
    // A hang guard, not a measure: the server's own stop waits for nothing.
    ASSERT_TRUE(program->waitForFinished(60000));
    EXPECT_TRUE(programOutput().contains("Websocket server stopped"));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << programOutput().right(6000).toStdString();
    // The client sees its connection end with the program.
    EXPECT_TRUE(c->waitForPrefix("closed ", 1, 10000));
}
