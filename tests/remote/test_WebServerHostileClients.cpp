// The HTTP server of the browser client against hostile clients in processes of their
// own (qmx-ws-client's plain TCP connections, from other loopback addresses standing for
// other machines) while a phone (curl) loads the client: a body that never ends,
// connections that hold every slot, and one pipelining thousands of requests without
// reading; and the deadlines of its connections, judged on a clock the tests drive.
#include "core/Clock.h"
#include "remote/WebFileServer.h"
#include "remote/WebServer.h"
#include "tests/remote/WsClientProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using boardsim::waitUntil;
using remotetest::WsClientProcess;

namespace {

// Resident memory of this process (the server runs in one of its threads), in MiB.
qint64 residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return 0;
}

class WebServerHostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh installs it)";
        const QString root = m_dir.path() + "/web";
        QDir().mkpath(root);
        write(root + "/index.html", "<!DOCTYPE html><title>client</title>");
        server = std::make_unique<WebServer>(0, root);
        ASSERT_TRUE(server->isListening());
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // `count` plain connections from `from`, all standing.
    std::unique_ptr<WsClientProcess> connections(int count, const QString &from)
    {
        auto probe = std::make_unique<WsClientProcess>();
        EXPECT_TRUE(probe->start(server->serverPort(), {"--tcp", QString::number(count), "--bind", from}));
        EXPECT_TRUE(probe->waitForPrefix("open ", count));
        return probe;
    }

    // A phone loading the page: the status and the body curl got.
    QByteArray phoneLoads()
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-s", "--max-time", "60", "-w", "\n%{http_code}",
                    QStringLiteral("http://127.0.0.1:%1/index.html").arg(server->serverPort())});
        // The wait is on the event loop: the server runs in its own thread, the clients in
        // their processes, and their lines are read as they come.
        waitUntil([&] { return curl.state() == QProcess::NotRunning; }, boardsim::kPatienceMs);
        return curl.readAllStandardOutput();
    }

    static constexpr const char *kPage = "<!DOCTYPE html><title>client</title>\n200";

    QTemporaryDir m_dir;
    std::unique_ptr<WebServer> server;
};

} // namespace

TEST_F(WebServerHostileClients, ABodyIsRefusedBeforeItIsRead)
{
    // A POST that declares 2,000,000,000 bytes and sends them with a blank line every 4 KB,
    // and requests that announce a body of any other kind.
    const qint64 before = residentMiB();
    auto flood = connections(1, "127.0.0.2");
    flood->send("body 0");
    ASSERT_TRUE(waitUntil([&] { return !flood->withPrefix("reply 0 ").isEmpty() || residentMiB() - before > 200; },
                          boardsim::kPatienceMs));
    ASSERT_FALSE(flood->withPrefix("reply 0 ").isEmpty()) << "grew by " << residentMiB() - before << " MiB";
    EXPECT_EQ(flood->withPrefix("reply 0 ").first().text, "reply 0 HTTP/1.1 413 Payload Too Large");
    ASSERT_TRUE(flood->waitForPrefix("closed 0 "));
    EXPECT_LT(residentMiB() - before, 50);

    const char *bodies[] = {
        R"(GET /index.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n)",
        R"(PUT /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello)",
    };
    for (const char *request : bodies) {
        auto probe = connections(1, "127.0.0.3");
        probe->send(QStringLiteral("write 0 ") + request);
        ASSERT_TRUE(probe->waitForPrefix("closed 0 ")) << request;
        ASSERT_FALSE(probe->withPrefix("reply 0 ").isEmpty()) << request;
        EXPECT_EQ(probe->withPrefix("reply 0 ").first().text, "reply 0 HTTP/1.1 413 Payload Too Large") << request;
    }
    EXPECT_EQ(phoneLoads(), kPage);
}

TEST_F(WebServerHostileClients, ConnectionsThatHoldEverySlotLeaveRoomForAPhone)
{
    // Each connection sends a whole request and never reads the answer: from one machine
    // they meet its own cap, from several the total one, which makes room by closing the
    // connection that has been idle longest.
    struct Case {
        const char *name;
        int machines;
        int each;
    };
    for (const Case &c : {Case{"one machine", 1, 40}, Case{"five machines", 5, 8}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<WsClientProcess>> holders;
        for (int m = 0; m < c.machines; ++m) {
            holders.push_back(connections(c.each, QStringLiteral("127.0.0.%1").arg(10 + m)));
            holders.back()->send("hold all");
            holders.back()->send(R"(write all GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n)");
        }
        EXPECT_EQ(phoneLoads(), kPage);
    }
}

namespace {

// The file server in this thread on a clock the test drives, its clients in processes of
// their own.
class WebFileServerOnAClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setClock(&clock);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }

    // One plain connection from another machine, standing and accepted.
    std::unique_ptr<WsClientProcess> connection()
    {
        auto probe = std::make_unique<WsClientProcess>();
        EXPECT_TRUE(probe->start(server.serverPort(), {"--tcp", "1", "--bind", "127.0.0.2"}));
        EXPECT_TRUE(probe->waitForPrefix("open 0"));
        EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
        return probe;
    }

    static QString escaped(QByteArray bytes) { return QString::fromLatin1(bytes.replace("\r", "\\r").replace("\n", "\\n")); }

    // The packaged client's files, and beside them a file as large as any served (16 MiB).
    static QString makeRoot(const QTemporaryDir &dir)
    {
        const QString packaged = QStringLiteral(QMX_SOURCE_DIR "/res/web");
        const QString root = dir.path() + "/web";
        QDir().mkpath(root);
        for (const QString &name : QDir(packaged).entryList(QDir::Files))
            QFile::copy(packaged + '/' + name, root + '/' + name);
        QFile large(root + "/large.bin");
        if (large.open(QIODevice::WriteOnly))
            large.resize(16 * 1024 * 1024);
        return root;
    }

    QTemporaryDir m_dir;
    const QString webRoot = makeRoot(m_dir);
    ManualClock clock{1'000'000};
    WebFileServer server{webRoot};
};

} // namespace

TEST_F(WebFileServerOnAClock, ARequestHasTenSecondsFromItsFirstByteAndAnIdleConnectionTen)
{
    // Times are from the connection's opening. Each step first judges the deadlines at its
    // time (the connection must stand), then sends; the connection must stand one
    // millisecond before `closedAt` and be gone at it.
    struct Step {
        qint64 at;
        QByteArray bytes;
        bool answered = false; // the bytes end a request
    };
    struct Case {
        const char *name;
        QList<Step> steps;
        qint64 closedAt;
    } cases[] = {
        {"a header byte now and then, after waiting idle",
         {{3000, "G"}, {5000, "ET / HT"}, {8000, "TP/1.1\r\nHost"}, {11000, ": x\r\nX-Pad: a"}, {12999, "aaaa\r\nX"}},
         13000},
        {"a request whole within its time is answered, then the connection idles",
         {{1000, "GET /index.html HTTP/1.1\r\n"}, {6000, "Host: x\r\n"}, {10999, "\r\n", true}},
         10999 + WebServer::kIdleMs},
        {"the next request has its own time",
         {{0, "GET /app.css HTTP/1.1\r\nHost: x\r\n\r\n", true}, {9999, "G"}, {15000, "ET /"}},
         9999 + WebServer::kHeaderMs},
        {"an idle connection", {}, WebServer::kIdleMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connection();
        const qint64 opened = clock.now();
        qint64 pending = 0; // bytes of the request under way
        int answers = 0;
        for (const Step &step : c.steps) {
            clock.set(opened + step.at);
            server.checkDeadlines();
            ASSERT_EQ(server.connectionCount(), 1) << "closed before " << step.at;
            client->send("write 0 " + escaped(step.bytes));
            if (step.answered) {
                ++answers;
                ASSERT_TRUE(client->waitForPrefix("reply 0 HTTP/1.1 200 OK", answers));
                pending = 0;
            } else {
                // Judged at this time only once the server has the bytes.
                pending += step.bytes.size();
                ASSERT_TRUE(waitUntil([&] { return server.bytesWaiting() == pending; }));
            }
        }
        clock.set(opened + c.closedAt - 1);
        server.checkDeadlines();
        EXPECT_EQ(server.connectionCount(), 1);
        clock.set(opened + c.closedAt);
        server.checkDeadlines();
        EXPECT_EQ(server.connectionCount(), 0);
        EXPECT_TRUE(client->waitForPrefix("closed 0 "));
        EXPECT_EQ(client->withPrefix("reply 0 HTTP/").size(), answers); // an answer's status line
    }
}

TEST_F(WebFileServerOnAClock, APipelinerThatNeverReadsHoldsNeitherThePhoneNorMemory)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh installs it)";
    const QStringList files{"index.html", "app.js", "app.css", "icon.svg"};
    qint64 largest = 0;
    for (const QString &name : files)
        largest = std::max(largest, QFileInfo(webRoot + '/' + name).size());
    ASSERT_GT(largest, 0);

    // Pipelined requests, none of whose answers are read: once the network's buffers are
    // full the server holds what it answered.
    struct Case {
        const char *name;
        const char *request;
        int times;
    };
    for (const Case &c : {Case{"the client's script", "GET /app.js", 20000}, Case{"a large file", "GET /large.bin", 20}}) {
        SCOPED_TRACE(c.name);
        auto pipeliner = connection();
        pipeliner->send("hold 0");
        pipeliner->send(QStringLiteral(R"(repeat 0 %1 %2 HTTP/1.1\r\nHost: x\r\n\r\n)").arg(c.times).arg(c.request));
        ASSERT_TRUE(waitUntil([&] { return server.bytesUnsent() > 0; }));

        // A phone loads the page and its files on one connection meanwhile; what the
        // server holds unsent is watched throughout.
        QTemporaryDir phoneDir;
        QStringList args{"-s", "--max-time", "120"};
        for (const QString &name : files)
            args << "-o" << phoneDir.filePath(name) << QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(name);
        QProcess phone;
        phone.start(QStringLiteral("curl"), args);
        qint64 mostUnsent = 0;
        ASSERT_TRUE(waitUntil([&] {
            mostUnsent = std::max(mostUnsent, server.bytesUnsent());
            return phone.state() == QProcess::NotRunning;
        }));
        EXPECT_EQ(phone.exitCode(), 0);
        for (const QString &name : files) {
            QFile served(phoneDir.filePath(name)), original(webRoot + '/' + name);
            ASSERT_TRUE(original.open(QIODevice::ReadOnly));
            EXPECT_TRUE(served.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(served.readAll(), original.readAll()) << name.toStdString();
        }

        // All while the pipeliner's answers still wait unread, no more held at any time
        // than its cap and one answer, and one answer to the phone on its way.
        EXPECT_TRUE(pipeliner->withPrefix("closed 0").isEmpty());
        EXPECT_GT(server.bytesUnsent(), 0);
        EXPECT_LE(mostUnsent, WebServer::kMaxUnsentBytes + 2 * (largest + 1024)) << "held " << mostUnsent;

        pipeliner.reset();
        ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 0; }));
    }
}

TEST_F(WebFileServerOnAClock, ALargeFileIsSentWholeInPiecesAndTheNextAnswerAfterIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh installs it)";
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    const auto curl = [&](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral("curl"), QStringList{"-s", "--max-time", "120"} + args);
        waitUntil([&] { return p.state() == QProcess::NotRunning; });
        return p.readAllStandardOutput();
    };
    // Both on one connection, the second once the first is in.
    QTemporaryDir got;
    const QByteArray written = curl({"-w", "%{http_code} %{num_connects}\n", "-o", got.filePath("large.bin"),
                                     base + "large.bin", "-o", got.filePath("index.html"), base + "index.html"});
    EXPECT_EQ(written, "200 1\n200 0\n");
    for (const QString &name : {QStringLiteral("large.bin"), QStringLiteral("index.html")}) {
        QFile served(got.filePath(name)), original(webRoot + '/' + name);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_TRUE(served.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(served.size(), original.size()) << name.toStdString();
        EXPECT_TRUE(served.readAll() == original.readAll()) << name.toStdString();
    }
    // A HEAD states the length and sends none of it.
    const QByteArray head = curl({"-I", base + "large.bin"});
    EXPECT_TRUE(head.contains("Content-Length: 16777216\r\n")) << head.toStdString();
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << head.toStdString();
}
