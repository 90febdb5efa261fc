// The whole program's remote servers against hostile clients in processes of their own
// (qmx-ws-client): bursts of requests, a client that never reads, connections that stay
// silent or send headers without end, and file commands aimed at the program's own files.
// Each client waits for the answer to its own last request, which comes after the ones
// before it: what came before that answer is what the burst cost. Idle clients that never
// answer a ping meet a server whose keep-alive ticks the test drives.
#include "tests/remote/RemoteProgramRig.h"
#include "tests/remote/RemoteServerBench.h"
#include "core/tools/ToolLibrary.h"
#include "remote/WebSocketConnection.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using remotetest::readFile;
using remotetest::writeFile;
using remotetest::WsClientProcess;

namespace {

constexpr int kStartMs = 120000;
const QString kVersion = QStringLiteral(R"(message {"command":"versionInfo")");
const QString kTable = QStringLiteral(R"(message {"command":"toolTable")");

QByteArray toolTable(const QList<QPair<int, QString>> &tools)
{
    QJsonArray list;
    for (const auto &[number, picture] : tools)
        list.append(QJsonObject{{"tool_number", number}, {"description", QStringLiteral("T%1").arg(number)},
                                {"atc_assignment", 0}, {"atc_slot", 0}, {"length", 10.0}, {"diameter", 6.0},
                                {"image_path", picture}});
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

} // namespace

class RemoteHostileClients : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(rig.start({}, kStartMs));
        program = rig.program;
        port = rig.wsPort;
        webPort = rig.webPort;
        home = rig.home;
    }
    static void TearDownTestSuite() { rig.stop(20000); }

    std::unique_ptr<WsClientProcess> connectClient(const QStringList &args = {}, quint16 to = 0)
    {
        return rig.client(args, to);
    }

    static inline remotetest::RemoteProgramRig rig;
    static inline ProgramProcess *program = nullptr;
    static inline quint16 port = 0;
    static inline quint16 webPort = 0;
    static inline QString home;
};

TEST_F(RemoteHostileClients, SilentConnectionsAreClosedAndBothServersCapTheirConnections)
{
    // First of the suite: a slot another test's client still holds while the server
    // notices its close would count against the cap.
    struct Case {
        const char *name;
        quint16 port;
        int cap;     // connections at once: four handshakes of one address; eight of one address
        bool oldest; // over the cap the oldest gives way to the newcomer
    };
    for (const Case &c : {Case{"websocket", port, WebSocketServer::kHandshakesPerAddress, true},
                          Case{"http", webPort, 8, true}}) {
        SCOPED_TRACE(c.name);
        const int count = c.cap + 4;
        auto probe = connectClient({"--tcp", QString::number(count)}, c.port);
        // Four are closed as the last four come, before any time-out closes the others;
        // then the silent ones go as well.
        ASSERT_TRUE(probe->waitForPrefix("closed ", 4));
        for (int i = 0; i < 4; ++i) {
            const int index = probe->withPrefix("closed ")[i].text.section(' ', 1, 1).toInt();
            if (c.oldest)
                EXPECT_LT(index, 4) << probe->withPrefix("closed ")[i].text.toStdString();
            else
                EXPECT_GE(index, c.cap) << probe->withPrefix("closed ")[i].text.toStdString();
        }
        ASSERT_TRUE(probe->waitForPrefix("closed ", count));
        EXPECT_EQ(probe->withPrefix("open ").size(), count);
    }
    // The servers still serve.
    auto after = connectClient();
    ASSERT_TRUE(after->waitForPrefix("telemetry "));
    after->send("close");
}

TEST_F(RemoteHostileClients, ABurstOfRefreshesCostsAFewTreesAndTheOthersAreStillServed)
{
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(writeFile(home + QStringLiteral("/gcode/many/part%1.nc").arg(i), "G0 X0\n"));
    auto honest = connectClient();
    auto hostile = connectClient();
    ASSERT_TRUE(honest->waitForPrefix("open "));
    ASSERT_TRUE(hostile->waitForPrefix("open "));

    QString burst;
    for (int i = 0; i < 300; ++i)
        burst += QStringLiteral("send {\"command\":\"refreshFileList\"}\n");
    hostile->send(burst + R"(send {"command":"requestVersion"})");
    honest->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(hostile->waitForPrefix(kVersion));
    ASSERT_TRUE(honest->waitForPrefix(kVersion));

    // The version is answered after every refresh before it: one walk answers all the
    // refreshes that came while another was under way.
    const qsizetype trees = hostile->withPrefix("tree ").size();
    EXPECT_GE(trees, 1);
    EXPECT_LE(trees, 30);
    EXPECT_TRUE(hostile->withPrefix("tree ").first().text.contains("part999.nc"));
    honest->send("close");
    hostile->send("close");
    QDir(home + "/gcode/many").removeRecursively();
}

// A client that sends faster than the server's slices serve it but reads its answers (a
// large upload on a busy panel does so) is served at its pace, not dropped as a flood.
TEST_F(RemoteHostileClients, AFastClientThatReadsItsAnswersIsServedNotDropped)
{
    auto fast = connectClient();
    ASSERT_TRUE(fast->waitForPrefix("open "));
    constexpr int kBurst = 1000; // far past the inbox's count of messages
    QString burst;
    for (int i = 0; i < kBurst; ++i)
        burst += QStringLiteral("send {\"command\":\"requestVersion\",\"n\":%1}\n").arg(i);
    fast->send(burst.chopped(1));
    ASSERT_TRUE(fast->waitForPrefix(kVersion, kBurst)) << fast->withPrefix(kVersion).size();
    EXPECT_TRUE(fast->withPrefix("closed ").isEmpty());
    fast->send("close");
}

// A flood of messages that have no answer (files that are not there, commands the server
// does not know, paths it refuses) is read, not served past its client's budget: the
// client is closed once its inbox is full, and another client is answered meanwhile.
TEST_F(RemoteHostileClients, AFloodOfMessagesWithoutAnswerClosesItsClientNotTheServer)
{
    auto honest = connectClient();
    auto flood = connectClient({"--raw", "--pong"});
    ASSERT_TRUE(honest->waitForPrefix("open "));
    ASSERT_TRUE(flood->waitForPrefix("open "));
    const QStringList cheap{R"(send {"command":"deleteFile","filePath":"gone-%1.nc"})",
                            R"(send {"command":"noSuchCommand","n":%1})",
                            R"(send {"command":"previewFile","filePath":"../outside-%1.nc"})"};
    QString burst;
    for (int i = 0; i < 6000; ++i)
        burst += cheap[i % cheap.size()].arg(i) + QLatin1Char('\n');
    flood->send(burst + R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(flood->waitForPrefix("closed "));
    EXPECT_EQ(flood->withPrefix("closed ").first().text, "closed 1008 Too many requests");
    EXPECT_TRUE(flood->withPrefix(kVersion).isEmpty());
    honest->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(honest->waitForPrefix(kVersion));
    EXPECT_TRUE(honest->withPrefix("closed ").isEmpty());
    honest->send("close");
}

// A client frame that is not masked breaks the protocol: the server closes the client
// with a protocol error and takes nothing it sent, however well-formed the message.
TEST_F(RemoteHostileClients, AnUnmaskedFrameClosesItsClientAndIsNotServed)
{
    auto honest = connectClient();
    auto unmasked = connectClient({"--raw", "--pong"});
    ASSERT_TRUE(honest->waitForPrefix("open "));
    ASSERT_TRUE(unmasked->waitForPrefix("open "));
    const QByteArray request = R"({"command":"requestVersion"})";
    unmasked->send("bytes " + QString::fromLatin1((QByteArray(1, char(0x81)) + char(request.size()) + request).toHex()));
    ASSERT_TRUE(unmasked->waitForPrefix("closed "));
    EXPECT_TRUE(unmasked->withPrefix("closed ").first().text.startsWith("closed 1002 "))
        << unmasked->withPrefix("closed ").first().text.toStdString();
    EXPECT_TRUE(unmasked->withPrefix(kVersion).isEmpty());
    honest->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(honest->waitForPrefix(kVersion));
    honest->send("close");
}

// A description is a line of text and the table a bounded number of tools: a client
// cannot make the table file (read on every page load) grow without end, nor can a table
// file left past the bounds.
TEST_F(RemoteHostileClients, ToolDescriptionsAndTheToolCountAreBounded)
{
    const QString tools = home + "/gcode/tools";
    ASSERT_TRUE(writeFile(tools + "/tool_table.json", toolTable({{1, QString()}})));
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    const QString longText(ToolLibrary::kMaxDescriptionChars + 1, QLatin1Char('d'));
    const QString fits(ToolLibrary::kMaxDescriptionChars, QLatin1Char('f'));
    c->send(QStringLiteral(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"%1"})").arg(longText));
    c->send(QStringLiteral(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"%1"})").arg(fits));
    // Once, though the bus's notice of it comes back to the server too.
    ASSERT_TRUE(c->waitForPrefix(kTable, 1));
    EXPECT_FALSE(readFile(tools + "/tool_table.json").contains(longText.toUtf8()));
    EXPECT_TRUE(readFile(tools + "/tool_table.json").contains(fits.toUtf8()));
    // The long one changed nothing and sent nothing: the first table is the second edit's.
    EXPECT_TRUE(c->withPrefix(kTable).first().text.contains(fits));

    // A file past both bounds is read cut, and written back cut.
    QJsonArray many;
    for (int n = 1; n <= ToolLibrary::kMaxTools + 20; ++n)
        many.append(QJsonObject{{"tool_number", n}, {"description", QString(5000, QLatin1Char('x'))}, {"atc_assignment", 0},
                                {"atc_slot", 0}, {"length", 1.0}, {"diameter", 2.0}, {"image_path", ""}});
    ASSERT_TRUE(writeFile(tools + "/tool_table.json", QJsonDocument(many).toJson()));
    const qsizetype before = c->withPrefix(kTable).size();
    c->send(R"(send {"command":"requestToolTable"})");
    ASSERT_TRUE(c->waitForPrefix(kTable, int(before) + 1));
    const QJsonArray sent = QJsonDocument::fromJson(c->withPrefix(kTable).last().text.mid(8).toUtf8())
                                .object().value("tools").toArray();
    EXPECT_EQ(sent.size(), ToolLibrary::kMaxTools);
    EXPECT_EQ(sent.last().toObject().value("description").toString().size(), ToolLibrary::kMaxDescriptionChars);
    EXPECT_LT(QFileInfo(tools + "/tool_table.json").size(), 1024 * 1024);
    // No more tools than that.
    c->send(R"(send {"command":"addTool"})");
    c->send(R"(send {"command":"requestToolTable"})");
    ASSERT_TRUE(c->waitForPrefix(kTable, int(before) + 2));
    EXPECT_EQ(QJsonDocument::fromJson(c->withPrefix(kTable).last().text.mid(8).toUtf8())
                  .object().value("tools").toArray().size(), ToolLibrary::kMaxTools);
    c->send("close");
    QDir(tools).removeRecursively();
}

// The tool table's folder is the program's: the tree leaves it out, so the browser never
// offers to delete what the server would refuse.
TEST_F(RemoteHostileClients, TheTreeLeavesOutTheProgramsToolsFolder)
{
    const QString tools = home + "/gcode/tools";
    ASSERT_TRUE(writeFile(tools + "/tool_table.json", toolTable({{1, QString()}})));
    ASSERT_TRUE(writeFile(home + "/gcode/kept/a.nc", "G0 X1\n"));
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    c->send(R"(send {"command":"refreshFileList"})");
    ASSERT_TRUE(c->waitForPrefix("tree "));
    QStringList names;
    for (const QJsonValue &child : QJsonDocument::fromJson(c->withPrefix("tree ").last().text.mid(5).toUtf8())
                                       .object().value("children").toArray())
        names << child.toObject().value("name").toString();
    EXPECT_TRUE(names.contains("kept")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("tools")) << names.join(", ").toStdString();
    c->send("close");
    QDir(tools).removeRecursively();
    QDir(home + "/gcode/kept").removeRecursively();
}

TEST_F(RemoteHostileClients, TheToolTableKeepsWithinTheQueueLimitForAClientThatNeverReads)
{
    // Ten pictures just under the cap of one picture: the table carries as many as fit.
    const QString tools = home + "/gcode/tools";
    QList<QPair<int, QString>> entries;
    for (int n = 1; n <= 10; ++n) {
        const QString picture = tools + QStringLiteral("/big_%1.png").arg(n);
        ASSERT_TRUE(writeFile(picture, QByteArray(1000 * 1000, char('a' + n))));
        entries.append({n, picture});
    }
    ASSERT_TRUE(writeFile(tools + "/tool_table.json", toolTable(entries)));

    auto reader = connectClient();
    ASSERT_TRUE(reader->waitForPrefix("open "));
    reader->send(R"(send {"command":"requestToolTable"})");
    ASSERT_TRUE(reader->waitForPrefix(kTable));
    const QString message = reader->withPrefix(kTable).first().text.mid(8);
    EXPECT_LE(message.size(), 2 * 1024 * 1024);
    const QJsonArray sent = QJsonDocument::fromJson(message.toUtf8()).object().value("tools").toArray();
    ASSERT_EQ(sent.size(), 10);
    EXPECT_EQ(QByteArray::fromBase64(sent[0].toObject().value("image_data").toString().toLatin1()).size(), 1000 * 1000);
    EXPECT_TRUE(sent[9].toObject().value("image_data").isNull());

    // A client that asks fifteen times and reads nothing has at most the queue limit
    // and one table waiting for it; the rest is answered once it reads.
    auto sink = connectClient({"--raw", "--pong"});
    ASSERT_TRUE(sink->waitForPrefix("open "));
    QString burst = QStringLiteral("hold\n");
    for (int i = 0; i < 15; ++i)
        burst += QStringLiteral("send {\"command\":\"requestToolTable\"}\n");
    sink->send(burst + R"(send {"command":"requestVersion"})");
    // The honest client is served meanwhile.
    reader->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(reader->waitForPrefix(kVersion));
    sink->send("read");
    ASSERT_TRUE(sink->waitForPrefix(kVersion));
    EXPECT_LE(sink->withPrefix(kTable).size(), 8);
    reader->send("close");
    sink->send("close");
    QDir(tools).removeRecursively();
}

TEST_F(RemoteHostileClients, EndlessHeadersAreCutOffAndAWholeRequestIsAnswered)
{
    auto probe = connectClient({"--tcp", "2"}, webPort);
    ASSERT_TRUE(probe->waitForPrefix("open ", 2));
    probe->send("flood 0");
    probe->send(R"(write 1 GET / HTTP/1.1\r\nHost: localhost\r\n\r\n)");
    ASSERT_TRUE(probe->waitForPrefix("reply 1 "));
    EXPECT_TRUE(probe->withPrefix("reply 1 ").first().text.startsWith("reply 1 HTTP/1.1 "));
    ASSERT_TRUE(probe->waitForPrefix("closed 0 "));
    ASSERT_FALSE(probe->withPrefix("reply 0 ").isEmpty());
    EXPECT_EQ(probe->withPrefix("reply 0 ").first().text, "reply 0 HTTP/1.1 431 Request Header Fields Too Large");
}

// A request whose lines end in a bare LF, or whose Host is missing, empty or given twice,
// is answered 400 at once by both servers, not left waiting for its deadline nor served.
TEST_F(RemoteHostileClients, BareLineFeedsAndBadHostsAreAnsweredFourHundredAtOnce)
{
    const QString upgrade = QStringLiteral(
        R"(Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n)");
    struct Case {
        const char *name;
        quint16 port;
        QString request; // with \r and \n escapes, as the probe takes it
        const char *status;
    };
    const QList<Case> cases = {
        {"web: bare LF", webPort, R"(GET / HTTP/1.1\nHost: localhost\n\n)", "400"},
        {"web: a bare LF among CR LFs", webPort, R"(GET / HTTP/1.1\r\nHost: localhost\nAccept: */*\r\n\r\n)", "400"},
        {"web: HTTP/1.1 without Host", webPort, R"(GET / HTTP/1.1\r\n\r\n)", "400"},
        {"web: an empty Host", webPort, R"(GET / HTTP/1.1\r\nHost:\r\n\r\n)", "400"},
        {"web: two Host lines", webPort, R"(GET / HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n\r\n)", "400"},
        {"web: a Host that names no host", webPort, R"(GET / HTTP/1.1\r\nHost: a b\r\n\r\n)", "400"},
        {"web: HTTP/1.0 without Host", webPort, R"(GET / HTTP/1.0\r\n\r\n)", "200"},
        {"web: HTTP/1.1 with its Host", webPort, R"(GET / HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n)", "200"},
        {"websocket: bare LF", port, R"(GET / HTTP/1.1\nHost: localhost\n)" + QString(upgrade).replace("\\r", "") + R"(\n)", "400"},
        {"websocket: an empty Host", port, R"(GET / HTTP/1.1\r\nHost:\r\n)" + upgrade + R"(\r\n)", "400"},
        {"websocket: two Host lines", port, R"(GET / HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n)" + upgrade + R"(\r\n)", "400"},
        {"websocket: without Host", port, R"(GET / HTTP/1.1\r\n)" + upgrade + R"(\r\n)", "400"},
        {"websocket: with its Host", port, R"(GET / HTTP/1.1\r\nHost: [::1]:8080\r\n)" + upgrade + R"(\r\n)", "101"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A connection of its own: whatever one case leaves, the next does not meet it.
        auto probe = connectClient({"--tcp", "1"}, k.port);
        if (!probe->waitForPrefix("open 0")) {
            ADD_FAILURE() << "not connected";
            continue;
        }
        probe->send(QStringLiteral("write 0 ") + k.request);
        EXPECT_TRUE(waitUntil([&] { return !probe->withPrefix("reply 0 ").isEmpty() || !probe->withPrefix("closed 0 ").isEmpty(); }));
        const auto replies = probe->withPrefix("reply 0 ");
        if (replies.isEmpty()) {
            ADD_FAILURE() << "closed without an answer";
            continue;
        }
        EXPECT_TRUE(replies.first().text.startsWith(QStringLiteral("reply 0 HTTP/1.1 %1 ").arg(k.status)))
            << replies.first().text.toStdString();
    }
}

TEST_F(RemoteHostileClients, FileCommandsNeverReachTheToolTableNorTakeANameWithNul)
{
    const QString tools = home + "/gcode/tools";
    const QByteArray table = toolTable({{1, tools + "/tool_1.png"}});
    ASSERT_TRUE(writeFile(tools + "/tool_table.json", table));
    ASSERT_TRUE(writeFile(tools + "/tool_1.png", "picture"));
    ASSERT_TRUE(writeFile(home + "/gcode/a.nc", "G0 X1\n"));
    const QByteArray planted = toolTable({{9, QString()}});
    ASSERT_TRUE(writeFile(home + "/planted.json", planted));

    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    const QStringList lines{
        QStringLiteral("upload %1 tools/tool_table.json auto").arg(home + "/planted.json"),
        QStringLiteral("upload %1 gcode/tools/tool_1.png auto").arg(home + "/planted.json"),
        QStringLiteral("upload %1 tools/../tools/new.json auto").arg(home + "/planted.json"),
        R"(send {"command":"deleteFile","filePath":"tools/tool_table.json"})",
        R"(send {"command":"renameFile","filePath":"a.nc","newName":"tools/tool_table.json"})",
        R"(send {"command":"moveFile","sourcePath":"tools/tool_table.json","destPath":"stolen.json"})",
        R"(send {"command":"deleteFolder","folderPath":"tools"})",
        R"(send {"command":"createFolder","folderPath":"tools/sub"})",
        R"(send {"command":"downloadFile","filePath":"tools/tool_table.json"})",
        R"(send {"command":"previewFile","filePath":"tools/tool_table.json"})",
        // A NUL would end the name on the disk: b.nc and c.nc must not appear.
        R"(send {"command":"renameFile","filePath":"a.nc","newName":"b.nc\u0000.txt"})",
        R"(send {"command":"startUpload","fileName":"c.nc\u0000.txt","totalSize":3})",
        R"(send {"command":"uploadChunk","fileName":"c.nc\u0000.txt","chunkData":"YWJj","offset":0})",
        R"(send {"command":"finishUpload"})",
        R"(send {"command":"requestVersion"})",
    };
    for (const QString &line : lines)
        c->send(line);
    ASSERT_TRUE(c->waitForPrefix(kVersion));

    EXPECT_EQ(readFile(tools + "/tool_table.json"), table);
    EXPECT_EQ(readFile(tools + "/tool_1.png"), "picture");
    EXPECT_EQ(QDir(tools).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"tool_1.png", "tool_table.json"}));
    EXPECT_EQ(readFile(home + "/gcode/a.nc"), "G0 X1\n");
    for (const char *name : {"/gcode/stolen.json", "/gcode/b.nc", "/gcode/c.nc"})
        EXPECT_FALSE(QFileInfo::exists(home + name)) << name;
    EXPECT_TRUE(c->withPrefix("chunk ").isEmpty());
    EXPECT_TRUE(c->withPrefix(R"(message {"command":"filePreview")").isEmpty());

    // The table's own command still changes it, with its checks.
    c->send(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"Own"})");
    ASSERT_TRUE(c->waitForPrefix(kTable));
    EXPECT_TRUE(readFile(tools + "/tool_table.json").contains("\"Own\""));
    c->send("close");
    QDir(tools).removeRecursively();
}

TEST_F(RemoteHostileClients, APreviewReadsAndSendsAtMostOnePiece)
{
    // Eight mebibytes without a line feed, and a short file.
    const QByteArray oneLine = "(one line)" + QByteArray(8 * 1024 * 1024, 'X');
    ASSERT_TRUE(writeFile(home + "/gcode/one line.nc", oneLine));
    ASSERT_TRUE(writeFile(home + "/gcode/short.nc", "G0 X1\nG0 X2"));
    auto c = connectClient();
    ASSERT_TRUE(c->waitForPrefix("open "));
    const QString preview = QStringLiteral(R"(message {"command":"filePreview")");
    c->send(R"(send {"command":"previewFile","filePath":"one line.nc"})");
    c->send(R"(send {"command":"previewFile","filePath":"short.nc"})");
    ASSERT_TRUE(c->waitForPrefix(preview, 2));
    QList<QByteArray> shown;
    for (const WsClientProcess::Line &line : c->withPrefix(preview))
        shown << QByteArray::fromBase64(QJsonDocument::fromJson(line.text.mid(8).toUtf8())
                                            .object().value("chunkData").toString().toLatin1());
    EXPECT_LE(shown[0].size(), WebSocketServer::kMaxPreviewBytes);
    EXPECT_GE(shown[0].size(), WebSocketServer::kMaxPreviewBytes - 1);
    EXPECT_TRUE(oneLine.startsWith(shown[0]));
    EXPECT_EQ(shown[1], "G0 X1\nG0 X2");
    c->send("close");
    QFile::remove(home + "/gcode/one line.nc");
    QFile::remove(home + "/gcode/short.nc");
}

class RemoteKeepAlive : public remotetest::RemoteServerBench {
protected:
    // The ticks are the test's alone: the server's own 5 s timer would add to them on a
    // slow machine.
    void stopPingTimer()
    {
        for (QTimer *timer : server->findChildren<QTimer *>())
            if (timer->interval() == WebSocketServer::kPingMs)
                timer->stop();
    }
    std::unique_ptr<WsClientProcess> start(const QStringList &args = {})
    {
        auto c = std::make_unique<WsClientProcess>();
        EXPECT_TRUE(c->start(server->serverPort(), args));
        return c;
    }
};

TEST_F(RemoteKeepAlive, ClientsThatNeverAnswerAPingGiveTheirSlotsToAPhone)
{
    // The ticks are the test's alone: the server's own 5 s timer would add to them on a slow machine.
    for (QTimer *timer : server->findChildren<QTimer *>())
        if (timer->interval() == WebSocketServer::kPingMs)
            timer->stop();
    // One client that answers pings but sends nothing else and seven that never answer
    // a ping take the eight slots, one after the other.
    auto idle = start({"--raw", "--pong"});
    ASSERT_TRUE(idle->waitForPrefix("open "));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    std::vector<std::unique_ptr<WsClientProcess>> silent;
    for (int i = 0; i < 7; ++i) {
        silent.push_back(start({"--raw"}));
        ASSERT_TRUE(silent.back()->waitForPrefix("open "));
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == i + 2; }));
        clock.advance(10);
    }
    // A phone still gets in: the newest of the clients alike gives way.
    auto phone = start({"--raw", "--pong", "--bind", "127.0.0.2"});
    ASSERT_TRUE(phone->waitForPrefix("telemetry "));
    ASSERT_TRUE(silent.back()->waitForPrefix("closed "));
    EXPECT_EQ(silent.back()->withPrefix("closed ").first().text, "closed 1008 Too many clients");
    silent.pop_back();
    EXPECT_EQ(server->clientCount(), 8);

    // Pongs the server has read.
    int pongs = 0;
    for (WebSocketConnection *ws : server->findChildren<WebSocketConnection *>())
        QObject::connect(ws, &WebSocketConnection::pong, ws, [&pongs] { ++pongs; });
    for (int tick = 1; tick <= 5; ++tick) {
        server->send_pings();
        // Every client has had this ping; the one that answers has been heard.
        for (auto &c : silent)
            ASSERT_TRUE(c->waitForPrefix("ping", tick));
        ASSERT_TRUE(idle->waitForPrefix("ping", tick));
        ASSERT_TRUE(phone->waitForPrefix("ping", tick));
        ASSERT_TRUE(waitUntil([&] { return pongs >= 2 * tick; }));
        EXPECT_EQ(server->clientCount(), 8) << tick;
    }
    // The sixth tick since their last pong: the silent ones go, the one that answers stays.
    server->send_pings();
    EXPECT_EQ(server->clientCount(), 2);
    for (auto &c : silent)
        EXPECT_TRUE(c->waitForPrefix("closed "));
    auto again = start();
    ASSERT_TRUE(again->waitForPrefix("telemetry "));
    EXPECT_TRUE(again->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(idle->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
    EXPECT_EQ(server->clientCount(), 3);
}

// The keep-alive never closes a client that is plainly there: one that sends messages
// but never answers a ping, and one whose pongs wait unread because the server itself
// stopped reading it (its inbox past the pause mark, as for an upload faster than a busy
// server takes it).
TEST_F(RemoteKeepAlive, NoClientTheServerHearsFromOrStoppedReadingIsTimedOut)
{
    stopPingTimer();
    server->setBudgetClock(&clock); // held still: what is past a budget waits
    auto talker = start({"--raw"});
    auto filler = start({"--raw", "--pong"});
    ASSERT_TRUE(talker->waitForPrefix("open "));
    ASSERT_TRUE(filler->waitForPrefix("open "));
    const QString pad(4000, QLatin1Char('x'));
    const int count = WebSocketServer::kBudgetMessages + 600;
    for (int i = 0; i < count; ++i)
        filler->send(QStringLiteral(R"(send {"command":"requestVersion","n":%1,"pad":"%2"})").arg(i).arg(pad));
    const auto paused = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->readingPaused(); });
    };
    ASSERT_TRUE(waitUntil(paused));
    for (int tick = 1; tick <= WebSocketServer::kMaxMissedPings + 2; ++tick) {
        talker->send(R"(send {"command":"requestVersion"})");
        ASSERT_TRUE(talker->waitForPrefix(kVersion, tick));
        server->send_pings();
        ASSERT_TRUE(talker->waitForPrefix("ping", tick));
        ASSERT_TRUE(filler->waitForPrefix("ping", tick));
    }
    EXPECT_TRUE(paused());
    EXPECT_EQ(server->clientCount(), 2);
    // Time fills the budget: every message is served, and neither was closed.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1000);
        return filler->withPrefix(kVersion).size() >= count;
    }));
    EXPECT_TRUE(talker->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(filler->withPrefix("closed ").isEmpty());
}

// Frames that make no message (empty pings, pieces of a text) cost their sender's budget
// as messages do; a text whose pieces never end is closed after a time.
TEST_F(RemoteKeepAlive, FramesThatMakeNoMessageCostTheBudgetAndAnUnfinishedTextCloses)
{
    server->setBudgetClock(&clock);
    server->setMessageDeadlineMs(300);
    auto pinger = start({"--raw", "--pong"});
    ASSERT_TRUE(pinger->waitForPrefix("open "));
    pinger->send("frames ping 2000");
    ASSERT_TRUE(pinger->waitForPrefix("pong", WebSocketServer::kBudgetMessages));
    // Past the budget nothing more is read, so nothing more is answered.
    const auto throttled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); });
    };
    ASSERT_TRUE(waitUntil(throttled));
    EXPECT_LE(pinger->withPrefix("pong").size(), WebSocketServer::kBudgetMessages + 1);
    // A second's budget later, a second's worth more.
    clock.advance(1000);
    ASSERT_TRUE(pinger->waitForPrefix("pong", 2 * WebSocketServer::kBudgetMessages));
    ASSERT_TRUE(waitUntil(throttled));
    EXPECT_LE(pinger->withPrefix("pong").size(), 2 * WebSocketServer::kBudgetMessages + 2);

    auto pieces = start({"--raw", "--pong"});
    ASSERT_TRUE(pieces->waitForPrefix("open "));
    pieces->send("frames piece 10");
    ASSERT_TRUE(pieces->waitForPrefix("closed "));
    EXPECT_EQ(pieces->withPrefix("closed ").first().text, "closed 1008 Message not finished in time");
}

// A browser sends a large message in several frames: an upload sent so, with the
// budget's clock standing still, goes through on its bytes alone, while small pieces
// of a text still cost a message each.
TEST_F(RemoteKeepAlive, AnUploadInFramesIsPaidByItsBytesNotFrameByFrame)
{
    server->setBudgetClock(&clock);
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    // 48 pieces of 64 KiB, each message in five or six frames: far more frames than a
    // second's messages, far fewer bytes than a second's.
    QByteArray bytes(48 * WebSocketServer::kChunkBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 5);
    ASSERT_TRUE(remotetest::writeFile(home + "/framed.bin", bytes));
    auto page = start({"--raw", "--pong", "--frame-bytes", "16384"});
    ASSERT_TRUE(page->waitForPrefix("open "));
    page->send(QStringLiteral("upload %1 framed.nc auto").arg(home + "/framed.bin"));
    ASSERT_TRUE(waitUntil([&] { return uploaded.count() == 1; }));
    EXPECT_EQ(remotetest::readFile(home + "/gcode/framed.nc"), bytes);
    EXPECT_TRUE(page->withPrefix("closed ").isEmpty());

    // Pieces of 100 bytes cost a message each: past a second's worth nothing more is read.
    auto small = start({"--raw", "--pong", "--frame-bytes", "100"});
    ASSERT_TRUE(small->waitForPrefix("open "));
    const QString text = QStringLiteral("{\"command\":\"requestVersion\",\"pad\":\"%1\"}")
                             .arg(QString(WebSocketServer::kBudgetMessages * 100, QLatin1Char('x')));
    small->send(QStringLiteral("send ") + text);
    const auto throttled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); });
    };
    ASSERT_TRUE(waitUntil(throttled));
    clock.advance(1000);
    ASSERT_TRUE(small->waitForPrefix(kVersion));
}

// A phone that only listens (answers pings, takes its telemetry) is never the one a full
// house closes: clients from eight other addresses that come again and again make room
// for each other, or are turned away.
TEST_F(RemoteKeepAlive, ClientsComingBackFromEightAddressesNeverCloseAListeningPhone)
{
    auto phone = start({"--raw", "--pong", "--bind", "127.0.0.10"});
    ASSERT_TRUE(phone->waitForPrefix("telemetry "));
    std::vector<std::unique_ptr<WsClientProcess>> others;
    for (int round = 0; round < 3; ++round) {
        for (int a = 2; a <= 9; ++a) {
            others.push_back(start({"--raw", "--pong", "--bind", QStringLiteral("127.0.0.%1").arg(a)}));
            WsClientProcess &o = *others.back();
            ASSERT_TRUE(waitUntil([&] { return !o.withPrefix("telemetry ").isEmpty() || !o.withPrefix("closed ").isEmpty(); }))
                << round << " " << a;
            if (!o.withPrefix("closed ").isEmpty()) {
                EXPECT_EQ(o.withPrefix("closed ").first().text, "closed 1008 Too many clients");
                continue;
            }
            o.send(R"(send {"command":"requestVersion"})");
            ASSERT_TRUE(waitUntil([&] { return !o.withPrefix(kVersion).isEmpty() || !o.withPrefix("closed ").isEmpty(); }));
        }
    }
    EXPECT_EQ(server->clientCount(), 8);
    // The phone still listens: telemetry keeps coming after all that.
    const int seen = int(phone->withPrefix("telemetry ").size());
    ASSERT_TRUE(phone->waitForPrefix("telemetry ", seen + 2));
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
}

// A full house makes room for a newcomer from an address that has not been turned away
// (a phone opening the page) by closing a client that talks, of an address that holds
// several or comes and goes; a listener and a transfer in progress stay, and an address
// that was turned away and comes back is refused, not given the phone's place. Each row
// has addresses of its own and ends with every client gone.
TEST_F(RemoteKeepAlive, AFullHouseKeepsListenersTransfersAndAPhoneAndTurnsAwayWhoComesBack)
{
    stopPingTimer();
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    struct Member {
        int host;    // 127.0.<row>.<host>
        bool talks;  // sends a message once in
        int comings; // connections before the one that stays (an address that comes and goes)
        bool uploads; // holds an upload open
    };
    struct Case {
        const char *name;
        QList<Member> members; // eight, in the order they connect
        int closedHost;        // the one closed for the phone
    };
    const QList<Case> cases = {
        {"eight addresses that talk",
         {{2, true, 0, false}, {3, true, 0, false}, {4, true, 0, false}, {5, true, 0, false},
          {6, true, 0, false}, {7, true, 0, false}, {8, true, 0, false}, {9, true, 0, false}}, 9},
        {"seven listeners and one that comes and goes",
         {{2, false, 0, false}, {3, false, 0, false}, {4, false, 0, false}, {5, false, 0, false},
          {6, false, 0, false}, {7, false, 0, false}, {8, false, 0, false}, {9, false, 2, false}}, 9},
        {"an upload open beside a client of its address",
         {{2, false, 0, false}, {3, false, 0, false}, {4, false, 0, false}, {5, false, 0, false},
          {6, false, 0, false}, {7, false, 0, false}, {8, false, 0, false}, {2, false, 0, true}}, 2},
    };
    // A row that fails returns from here: its clients go, and the next row starts clean.
    const auto runRow = [&](const Case &k, int row) {
        auto addr = [row](int host) { return QStringLiteral("127.0.%1.%2").arg(row).arg(host); };
        std::vector<std::unique_ptr<WsClientProcess>> members;
        for (const Member &m : k.members) {
            for (int i = 0; i < m.comings; ++i) {
                auto once = start({"--raw", "--pong", "--bind", addr(m.host)});
                ASSERT_TRUE(once->waitForPrefix("open "));
                once->send("close");
                ASSERT_TRUE(once->waitForPrefix("closed "));
            }
            members.push_back(start({"--raw", "--pong", "--bind", addr(m.host)}));
            ASSERT_TRUE(members.back()->waitForPrefix("open "));
            if (m.talks) {
                members.back()->send(R"(send {"command":"requestVersion"})");
                ASSERT_TRUE(members.back()->waitForPrefix(kVersion));
            }
            if (m.uploads) {
                members.back()->send(R"(send {"command":"startUpload","fileName":"kept.nc","totalSize":3})");
                members.back()->send(R"(send {"command":"requestVersion"})");
                ASSERT_TRUE(members.back()->waitForPrefix(kVersion));
            }
        }
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 8; }));

        auto phone = start({"--raw", "--pong", "--bind", addr(20)});
        ASSERT_TRUE(phone->waitForPrefix("telemetry "));
        int closedAt = -1;
        ASSERT_TRUE(waitUntil([&] {
            for (size_t i = 0; i < members.size(); ++i)
                if (!members[i]->withPrefix("closed ").isEmpty())
                    closedAt = int(i);
            return closedAt >= 0;
        }));
        EXPECT_EQ(k.members[closedAt].host, k.closedHost);
        EXPECT_FALSE(k.members[closedAt].uploads);
        EXPECT_EQ(members[size_t(closedAt)]->withPrefix("closed ").first().text, "closed 1008 Too many clients");

        // It comes back, again and again: refused each time, and the phone stays.
        for (int again = 0; again < 3; ++again) {
            auto back = start({"--raw", "--pong", "--bind", addr(k.members[closedAt].host)});
            ASSERT_TRUE(back->waitForPrefix("closed "));
            EXPECT_EQ(back->withPrefix("closed ").first().text, "closed 1008 Too many clients");
        }
        const int seen = int(phone->withPrefix("telemetry ").size());
        ASSERT_TRUE(phone->waitForPrefix("telemetry ", seen + 2));
        EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
        for (size_t i = 0; i < members.size(); ++i)
            EXPECT_TRUE(int(i) == closedAt || members[i]->withPrefix("closed ").isEmpty()) << i;

        // The upload kept its place and ends as any other.
        for (size_t i = 0; i < members.size(); ++i) {
            if (!k.members[int(i)].uploads)
                continue;
            const int before = int(uploaded.count());
            members[i]->send(R"(send {"command":"uploadChunk","fileName":"kept.nc","chunkData":"YWJj","offset":0})");
            members[i]->send(R"(send {"command":"finishUpload"})");
            ASSERT_TRUE(waitUntil([&] { return uploaded.count() == before + 1; }));
            EXPECT_EQ(remotetest::readFile(home + "/gcode/kept.nc"), "abc");
        }
    };
    int row = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        runRow(k, ++row);
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    }
}

// A lone client is held by its own budget, not by the one the server shares: the shared
// budget at half a client's bytes held a page's upload to a third of its speed.
TEST_F(RemoteKeepAlive, ALoneSenderIsHeldByItsOwnBudgetOnly)
{
    server->setBudgetClock(&clock);
    const QString file = home + "/large.json";
    const QByteArray head = R"({"command":"requestVersion","pad":")";
    ASSERT_TRUE(remotetest::writeFile(file, head + QByteArray(WebSocketServer::kMaxMessageBytes - 1 - head.size() - 2, 'p') + "\"}"));
    auto sender = start({"--raw", "--pong"});
    ASSERT_TRUE(sender->waitForPrefix("open "));
    sender->send("repeat-file " + file);
    const auto throttled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); });
    };
    ASSERT_TRUE(waitUntil(throttled));
    // Its second of bytes is answered, less the message that found it spent and the one
    // being read.
    const int withinItsBudget = int(WebSocketServer::kBudgetBytes / WebSocketServer::kMaxMessageBytes) - 2;
    EXPECT_TRUE(waitUntil([&] { return int(sender->withPrefix(kVersion).size()) >= withinItsBudget; }))
        << sender->withPrefix(kVersion).size();
    EXPECT_TRUE(sender->withPrefix("closed ").isEmpty());
}

// Eight clients each sending messages near the size cap, each within its own budgets,
// are held to the server's budget all together: with the budget's clock standing still
// the server stops reading them once it is spent, and time lets the rest through.
TEST_F(RemoteKeepAlive, EightClientsAtTheSizeCapAreHeldToTheServersBudget)
{
    server->setBudgetClock(&clock);
    const QString file = home + "/large.json";
    const QByteArray head = R"({"command":"requestVersion","pad":")";
    ASSERT_TRUE(remotetest::writeFile(file, head + QByteArray(WebSocketServer::kMaxMessageBytes - 1 - head.size() - 2, 'p') + "\"}"));
    constexpr int kEach = 4;
    std::vector<std::unique_ptr<WsClientProcess>> senders;
    for (int i = 0; i < 8; ++i) {
        senders.push_back(start({"--raw", "--pong", "--bind", QStringLiteral("127.0.4.%1").arg(i + 2)}));
        ASSERT_TRUE(senders.back()->waitForPrefix("open "));
    }
    for (auto &c : senders)
        for (int n = 0; n < kEach; ++n)
            c->send("send-file " + file);
    const auto answered = [&] {
        int n = 0;
        for (auto &c : senders)
            n += int(c->withPrefix(kVersion).size());
        return n;
    };
    // Every sender is either served in full or no longer read.
    const auto settled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        int held = int(std::count_if(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); }));
        for (auto &c : senders)
            held += c->withPrefix(kVersion).size() == kEach ? 1 : 0;
        return held >= 8;
    };
    ASSERT_TRUE(waitUntil(settled));
    // What was read fits the server's second of bytes and a piece of each sender's.
    const qint64 readAtMost = WebSocketServer::kServerBudgetBytes + 8 * WebSocketConnection::kReadPiece;
    EXPECT_LE(answered(), int(readAtMost / (WebSocketServer::kMaxMessageBytes - 1))) << answered();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1000);
        return answered() == 8 * kEach;
    }));
    for (auto &c : senders)
        EXPECT_TRUE(c->withPrefix("closed ").isEmpty());
}

// Eight clients sending messages near the size cap as fast as TCP takes them spend the
// server's budget and are held by it, each within its own: a page's command and a phone
// that comes meanwhile are still read and answered, with the budget's clock standing
// still, and the senders stay held.
TEST_F(RemoteKeepAlive, ClientsAtTheSizeCapHoldBackNeitherAPagesCommandsNorAPhone)
{
    server->setBudgetClock(&clock);
    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 10);
    const QString file = home + "/large.json";
    const QByteArray head = R"({"command":"refreshStatus","pad":")";
    ASSERT_TRUE(remotetest::writeFile(file, head + QByteArray(WebSocketServer::kMaxMessageBytes - 1 - head.size() - 2, 'p') + "\"}"));
    auto page = start({"--raw", "--pong"});
    ASSERT_TRUE(page->waitForPrefix("open "));
    std::vector<std::unique_ptr<WsClientProcess>> senders;
    for (int i = 0; i < 8; ++i) {
        senders.push_back(start({"--raw", "--pong", "--brief", "--bind", QStringLiteral("127.0.4.%1").arg(i + 2)}));
        ASSERT_TRUE(senders.back()->waitForPrefix("open "));
        senders.back()->send("repeat-file " + file);
    }
    const auto held = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return int(std::count_if(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); }));
    };
    // The server's budget is spent: every sender is held.
    ASSERT_TRUE(waitUntil([&] { return held() == 8; })) << held();
    page->send(R"(send {"command":"requestVersion"})");
    ASSERT_TRUE(page->waitForPrefix(kVersion));
    auto phone = start({"--raw", "--pong", "--bind", "127.0.0.2"});
    ASSERT_TRUE(phone->waitForPrefix("open "));
    for (const char *command : {"refreshStatus", "requestVersion"})
        phone->send(QStringLiteral(R"(send {"command":"%1"})").arg(QLatin1String(command)));
    ASSERT_TRUE(phone->waitForPrefix(kVersion));
    EXPECT_EQ(held(), 8);
    for (auto &c : senders)
        EXPECT_TRUE(c->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(page->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());

    // The house is full. The phone opens the page again: its next message waits for the
    // tree of a large folder. One more client comes meanwhile, and a held sender makes room
    // for it, not the phone whose messages are waiting their turn.
    ASSERT_EQ(server->clientCount(), 10);
    for (int i = 0; i < WebSocketServer::kMaxFolders - 1; ++i)
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("%1/d%2").arg(base).arg(i)));
    auto newcomer = start({"--tcp", "1", "--bind", "127.0.0.3"});
    ASSERT_TRUE(newcomer->waitForPrefix("open 0"));
    const int versions = int(phone->withPrefix(kVersion).size());
    phone->send(R"(send {"command":"refreshFileList"})");
    phone->send(R"(send {"command":"requestVersion"})");
    newcomer->send(QStringLiteral("write 0 GET / HTTP/1.1\\r\\nHost: 127.0.0.1:%1\\r\\nUpgrade: websocket\\r\\n"
                                  "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n"
                                  "Sec-WebSocket-Version: 13\\r\\n\\r\\n")
                       .arg(server->serverPort()));
    ASSERT_TRUE(newcomer->waitForPrefix("reply 0 "));
    EXPECT_TRUE(newcomer->withPrefix("reply 0 ").first().text.startsWith("reply 0 HTTP/1.1 101 "));
    const auto closedSenders = [&] {
        return int(std::count_if(senders.begin(), senders.end(), [](auto &c) { return !c->withPrefix("closed ").isEmpty(); }));
    };
    ASSERT_TRUE(waitUntil([&] { return closedSenders() > 0 || !phone->withPrefix("closed ").isEmpty(); }));
    EXPECT_EQ(closedSenders(), 1);
    ASSERT_TRUE(phone->waitForPrefix(kVersion, versions + 1));
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
    EXPECT_TRUE(page->withPrefix("closed ").isEmpty());
}

// A large message is read a piece at a time, each piece unmasked as it comes: messages
// near the size cap, sent in one frame or in frames of an odd size (so frames, pieces and
// the mask's four bytes never line up), arrive byte for byte, and a client's small
// message between large ones is answered between them.
TEST_F(RemoteKeepAlive, LargeMessagesReadPieceByPieceArriveWholeAndInOrder)
{
    QSignalSpy uploaded(server.get(), &WebSocketServer::file_uploaded);
    QByteArray bytes(1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    ASSERT_TRUE(remotetest::writeFile(home + "/large.bin", bytes));
    const QList<std::pair<QStringList, QString>> senders = {
        {{"--raw", "--pong"}, "whole.nc"},
        {{"--raw", "--pong", "--frame-bytes", "100003"}, "framed.nc"},
    };
    for (const auto &[args, name] : senders) {
        auto c = start(args);
        ASSERT_TRUE(c->waitForPrefix("open ")) << name.toStdString();
        // The whole file in one piece of the upload: one message of about 1.4 MB.
        c->send(QStringLiteral("upload %1 %2 auto %3").arg(home + "/large.bin", name).arg(bytes.size()));
        const int before = int(uploaded.count());
        ASSERT_TRUE(waitUntil([&] { return uploaded.count() > before || !c->withPrefix("closed ").isEmpty(); }))
            << name.toStdString();
        EXPECT_EQ(remotetest::readFile(base + "/" + name), bytes) << name.toStdString();
        EXPECT_TRUE(c->withPrefix("closed ").isEmpty()) << name.toStdString();
    }

    ASSERT_TRUE(remotetest::writeFile(base + "/a.nc", "first"));
    ASSERT_TRUE(remotetest::writeFile(base + "/b.nc", "second"));
    ASSERT_TRUE(remotetest::writeFile(base + "/c.nc", "third"));
    const auto large = [&](const QString &name) {
        const QByteArray head = R"({"command":"previewFile","filePath":")" + name.toUtf8() + R"(","pad":")";
        const QString file = home + "/" + name + ".json";
        const QByteArray pad(WebSocketServer::kMaxMessageBytes - 1 - head.size() - 2, 'p');
        EXPECT_TRUE(remotetest::writeFile(file, head + pad + "\"}"));
        return file;
    };
    auto c = start({"--raw", "--pong"});
    ASSERT_TRUE(c->waitForPrefix("open "));
    c->send("send-file " + large("a.nc"));
    c->send(R"(send {"command":"previewFile","filePath":"b.nc"})");
    c->send("send-file " + large("c.nc"));
    const QString preview = QStringLiteral(R"(message {"command":"filePreview")");
    ASSERT_TRUE(c->waitForPrefix(preview, 3));
    QStringList seen;
    for (const auto &line : c->withPrefix(preview))
        seen << QString::fromUtf8(QByteArray::fromBase64(QJsonDocument::fromJson(line.text.mid(8).toUtf8())
                                                            .object().value("chunkData").toString().toLatin1()));
    EXPECT_EQ(seen, (QStringList{"first", "second", "third"}));
    EXPECT_TRUE(c->withPrefix("closed ").isEmpty());
}

// Pieces of at least 4 KiB of a text that never ends are paid for as they are read: a
// client closed at the size cap that comes back again and again meets a spent budget.
TEST_F(RemoteKeepAlive, PiecesOfATextThatNeverEndsArePaidAsTheyAreRead)
{
    server->setBudgetClock(&clock);
    const auto throttled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); });
    };
    // Each connection is closed at the cap: the server's budget covers this many.
    const int covered = int(WebSocketServer::kServerBudgetBytes / WebSocketServer::kMaxMessageBytes);
    std::unique_ptr<WsClientProcess> held;
    for (int i = 0; i <= covered + 2 && !held; ++i) {
        auto c = start({"--raw", "--pong"});
        ASSERT_TRUE(c->waitForPrefix("open "));
        c->send(QStringLiteral("frames piece 0 %1").arg(WebSocketConnection::kPaidPieceBytes));
        ASSERT_TRUE(waitUntil([&] { return !c->withPrefix("closed ").isEmpty() || throttled(); })) << i;
        if (c->withPrefix("closed ").isEmpty())
            held = std::move(c);
        else
            EXPECT_EQ(c->withPrefix("closed ").first().text, "closed 1009 Message too big") << i;
    }
    ASSERT_TRUE(held) << "every connection read to the cap for nothing";
    // Time pays for it: it is read to the cap and closed as the others.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1000);
        return !held->withPrefix("closed ").isEmpty();
    }));
    EXPECT_EQ(held->withPrefix("closed ").first().text, "closed 1009 Message too big");
}

// A client closed at the size cap while it goes on sending and reads nothing gets the
// close and its reason once it reads: the server reads on and throws away what comes,
// where closing its socket with that input unread reset the connection and the client saw
// it only as a failed write. Meanwhile the connection holds no client's place.
TEST_F(RemoteKeepAlive, AClientClosedWhileItSendsReadsTheCloseAndItsReasonLater)
{
    // Only the client's end ends the connection here.
    server->setLingerMs(10 * 60 * 1000);
    Settings().set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 1);
    auto sender = start({"--raw", "--pong"});
    ASSERT_TRUE(sender->waitForPrefix("open "));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    sender->send("hold");
    sender->send(QStringLiteral("frames piece 0 %1").arg(WebSocketConnection::kPaidPieceBytes));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    // It goes on sending, far past what the system's buffers hold.
    sender->send(QStringLiteral("written %1").arg(48 * 1024 * 1024));
    ASSERT_TRUE(waitUntil([&] { return !sender->withPrefix("written ").isEmpty() || !sender->withPrefix("closed ").isEmpty(); }));
    ASSERT_TRUE(sender->withPrefix("closed ").isEmpty()) << sender->withPrefix("closed ").first().text.toStdString();
    // The one client's place is a phone's meanwhile.
    auto phone = start({"--raw", "--pong", "--bind", "127.0.0.2"});
    ASSERT_TRUE(phone->waitForPrefix("telemetry "));
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
    EXPECT_EQ(server->clientCount(), 1);
    sender->send("read");
    ASSERT_TRUE(sender->waitForPrefix("closed "));
    EXPECT_EQ(sender->withPrefix("closed ").first().text, "closed 1009 Message too big");
    // Its end ended the lingering connection; the phone's is the one left.
    EXPECT_TRUE(waitUntil([&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::count_if(all.begin(), all.end(), [](WebSocketConnection *c) { return !c->tcpEnded(); }) == 1;
    }));
}

// Connections the server closed whose clients never end them wait at most a few of one
// address: past them the oldest is cut off, so a client that gets itself closed again and
// again holds no more of the server than that.
TEST_F(RemoteKeepAlive, ClosedConnectionsTheirClientNeverEndsWaitAFewOfOneAddressAtMost)
{
    server->setLingerMs(10 * 60 * 1000);
    const auto waiting = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return int(std::count_if(all.begin(), all.end(), [](WebSocketConnection *c) { return !c->isOpen() && !c->tcpEnded(); }));
    };
    std::vector<std::unique_ptr<WsClientProcess>> breakers;
    for (int i = 0; i < WebSocketServer::kLeavingPerAddress + 2; ++i) {
        breakers.push_back(start({"--raw", "--pong", "--bind", "127.0.0.3"}));
        ASSERT_TRUE(breakers.back()->waitForPrefix("open "));
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
        // Reads nothing more (so never sees the server's end), then sends an unmasked frame.
        breakers.back()->send("hold");
        breakers.back()->send("bytes 810161");
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
        EXPECT_EQ(waiting(), std::min(i + 1, WebSocketServer::kLeavingPerAddress)) << i;
    }
}

// A message in small pieces, sent at once, that the server reads slowly (its budget
// spent) is not closed as unfinished: only time in which the server waits for the client
// counts. A client that sends part of a message and stops is closed in that time.
TEST_F(RemoteKeepAlive, AMessageTheServerReadsSlowlyIsNotClosedAsUnfinished)
{
    server->setBudgetClock(&clock);
    server->setMessageDeadlineMs(300);
    const auto throttled = [&] {
        const auto all = server->findChildren<WebSocketConnection *>();
        return std::any_of(all.begin(), all.end(), [](WebSocketConnection *c) { return c->throttled(); });
    };
    auto slow = start({"--raw", "--pong", "--frame-bytes", "100"});
    ASSERT_TRUE(slow->waitForPrefix("open "));
    // More pieces than a second's messages: the rest waits unread for the budget.
    slow->send(QStringLiteral(R"(send {"command":"requestVersion","pad":"%1"})")
                   .arg(QString((WebSocketServer::kBudgetMessages + 50) * 100, QLatin1Char('x'))));
    ASSERT_TRUE(waitUntil(throttled));
    // A client that stops halfway is closed after the deadline of waiting for it...
    auto stops = start({"--raw", "--pong"});
    ASSERT_TRUE(stops->waitForPrefix("open "));
    stops->send("frames piece 10");
    ASSERT_TRUE(stops->waitForPrefix("closed "));
    EXPECT_EQ(stops->withPrefix("closed ").first().text, "closed 1008 Message not finished in time");
    // ...while the one the server held all that time is still there, and served once read.
    EXPECT_TRUE(slow->withPrefix("closed ").isEmpty());
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return !slow->withPrefix(kVersion).isEmpty() || !slow->withPrefix("closed ").isEmpty(); }));
    EXPECT_TRUE(slow->withPrefix("closed ").isEmpty()) << slow->withPrefix("closed ").first().text.toStdString();
    EXPECT_FALSE(slow->withPrefix(kVersion).isEmpty());
}

// Connections that drip a handshake byte by byte (the deadline counts from the
// connection, whatever comes) hold at most a few handshake places of their address: a
// phone from another address gets in every time.
TEST_F(RemoteKeepAlive, HandshakeDrippersNeverKeepAPhoneOut)
{
    auto drippers = start({"--tcp", "16"});
    ASSERT_TRUE(drippers->waitForPrefix("open ", 16));
    drippers->send("drip all");
    // Each past the first four of the address closed the oldest of them.
    ASSERT_TRUE(drippers->waitForPrefix("closed ", 12));
    // The four left still drip (they go at their deadline): the phone gets in beside them.
    auto phone = start({"--raw", "--pong", "--bind", "127.0.0.2"});
    ASSERT_TRUE(phone->waitForPrefix("telemetry "));
    EXPECT_TRUE(phone->withPrefix("closed ").isEmpty());
}

// The server works in a thread of its own: with the thread that made it (the GUI thread
// in the program) held, a client in another process is still served.
TEST(RemoteServerThread, AClientIsServedWhileTheGuiThreadIsHeld)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/gcode"));
    HardwareEvents bus;
    WebSocketServer server;
    server.setBaseFolder(tmp.path() + "/gcode");
    server.connectHardware(&bus);
    ASSERT_TRUE(server.startInOwnThread(0));
    EXPECT_EQ(server.thread()->objectName(), "RemoteServerThread");
    emit bus.mach_pos(AxisVector{1.5, 2, 3, 0});

    WsClientProcess c;
    ASSERT_TRUE(c.start(server.serverPort()));
    c.send(R"(send {"command":"requestVersion"})");
    // This thread only waits on the client's output from here on.
    ASSERT_TRUE(c.waitBlockingForPrefix(kVersion));
    ASSERT_TRUE(c.waitBlockingForPrefix("telemetry "));
    EXPECT_TRUE(c.withPrefix("telemetry ").first().text.contains("\"mach_pos\":[1.5,2,3,0]"));
    server.shutdown();
    EXPECT_EQ(server.thread(), QThread::currentThread());
}
