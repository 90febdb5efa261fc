// The HTTP server of the browser client against hostile clients in processes of their
// own (qmx-ws-client's plain TCP connections, from other loopback addresses standing for
// other machines) while a phone (curl) loads the client: a body that never ends, and
// connections that hold every slot.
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
