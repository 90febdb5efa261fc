// The HTTP server of the browser client: which request paths name which files (nothing
// outside the web root, however written or linked), the answers it gives over a real
// socket, its stop within two seconds, a port in use; and the whole program serving its
// client, asked with curl.
#include "remote/WebFileServer.h"
#include "remote/WebServer.h"
#include "support/BoardSimFixture.h"
#include "support/QmxProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using boardsim::waitUntil;
using qmxprogram::ProgramProcess;

namespace {

// Creates the parent folders first, so a path such as js/app.js needs no separate step. True means
// that write() took all the bytes; a failed open or a short write gives false.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A web root with a page, a script in a folder, a link inside and links out, and a
// secret beside it.
class WebRoot {
public:
    // The first writeFile also creates the web folder, which must exist before a link can be
    // placed in it. The link targets are absolute paths.
    WebRoot()
    {
        writeFile(root() + "/index.html", "<!DOCTYPE html><title>client</title>");
        writeFile(root() + "/app.css", "body{}");
        // These 13 bytes are the Content-Length that the HEAD test expects, so a change here must
        // be made there too.
        writeFile(root() + "/js/app.js", "'use strict';");
        writeFile(root() + "/js/page one.html", "spaced");
        // One level above the root, where a single ".." that got through would reach it. Its text
        // is what the socket test searches the answers for.
        writeFile(m_dir.path() + "/secret.txt", "top secret");
        QDir().mkpath(root() + "/empty");
        QFile::link(root() + "/js/app.js", root() + "/alias.js");
        QFile::link(m_dir.path() + "/secret.txt", root() + "/leak.txt");
        // Makes /up/secret.txt a path with no dot segment that still leads outside, so a check of
        // the path's text alone would let it through.
        QFile::link(m_dir.path(), root() + "/up");
        QFile::link(QStringLiteral("/etc"), root() + "/etc");
    }
    QString root() const { return m_dir.path() + "/web"; }
    // The root with all links resolved. The temporary folder may itself lie behind a link, and
    // resolve() is expected to give paths below this form of the root.
    QString canonicalRoot() const { return QFileInfo(root()).canonicalFilePath(); }

private:
    // Deletes the whole tree when the WebRoot goes, so in the tests it is declared before the
    // server that reads from it.
    QTemporaryDir m_dir;
};

// One raw request; the whole answer (the server closes or the time runs out).
QByteArray rawRequest(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The text returned on failure has no status line or headers, so a comparison with an expected
    // status fails and no port or path is mistaken for a good one.
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 60000))
        return "<no connection>";
    socket.write(request);
    QByteArray answer;
    // A complete answer: headers and as many body bytes as Content-Length says.
    waitUntil([&] {
        // An answer may arrive in several parts, so each check appends what has come in and judges
        // the whole again.
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        // Without the blank line the headers are incomplete, and the wait goes on unless the
        // connection has ended, after which nothing more can come.
        if (end < 0)
            return socket.state() != QAbstractSocket::ConnectedState;
        static const QRegularExpression len(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption);
        const auto m = len.match(QString::fromLatin1(answer.left(end)));
        // A HEAD answer states the length of a body that is not sent; waiting for those bytes
        // would use up the 20 seconds unless the server closed first.
        const bool head = request.startsWith("HEAD");
        // The body starts 4 bytes after `end`, past the blank line. For /js/app.js the wait is
        // over once answer.size() - end - 4 reaches 13. Without a Content-Length the headers alone
        // are enough.
        return !m.hasMatch() || head || answer.size() - end - 4 >= m.captured(1).toLongLong();
    }, 20000);
    return answer;
}

QByteArray get(quint16 port, const QByteArray &path, const QByteArray &method = "GET")
{
    // The path is put into the request line exactly as given. An HTTP library might tidy
    // "/../secret.txt" before sending, and the server's own check would then not be tested.
    return rawRequest(port, method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

QByteArray statusLine(const QByteArray &answer)
{
    return answer.left(answer.indexOf("\r\n"));
}

QByteArray body(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    // An answer without the blank line counts as having no body, which looks the same as an empty
    // one; the HEAD test therefore checks the status as well.
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

QByteArray header(const QByteArray &answer, const QByteArray &name)
{
    // Cut at the blank line so that text in the body cannot pass for a header. Splitting at '\n'
    // leaves a '\r' on the lines, which trimmed() takes off along with the space after the colon.
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        // The colon is part of the comparison, so a longer header name with the same beginning
        // does not match. Case is ignored, and the first match wins.
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

} // namespace

TEST(WebFileServer, ServesOnlyRegularFilesInsideTheRoot)
{
    WebRoot web;
    const QString root = web.canonicalRoot();
    struct Case {
        const char *path;
        std::optional<QString> file; // relative to the root; nothing: refused
    } cases[] = {
        {"/", QStringLiteral("index.html")},
        {"/index.html", QStringLiteral("index.html")},
        {"/js/app.js", QStringLiteral("js/app.js")},
        {"/js/page%20one.html", QStringLiteral("js/page one.html")},
        {"//js//app.js", QStringLiteral("js/app.js")},
        {"/alias.js", QStringLiteral("js/app.js")}, // a link that stays inside
        {"/js/", std::nullopt},                     // a folder without an index
        {"/empty", std::nullopt},
        {"/missing.html", std::nullopt},
        {"/../secret.txt", std::nullopt},
        {"/../../etc/passwd", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},
        {"/%2E%2E/%2E%2E/etc/passwd", std::nullopt},
        {"/..%2fsecret.txt", std::nullopt},
        {"/js/../index.html", std::nullopt}, // dot segments are refused, even inside
        {"/./index.html", std::nullopt},
        {"/js%2f..%2f..%2fsecret.txt", std::nullopt},
        {"/..\\secret.txt", std::nullopt},
        {"/index.html%00.js", std::nullopt},
        {"/leak.txt", std::nullopt},       // a link to a file outside
        {"/up/secret.txt", std::nullopt},  // through a linked folder outside
        {"/etc/passwd", std::nullopt},
        {"etc/passwd", std::nullopt},       // not absolute
        {"/%252e%252e/secret.txt", std::nullopt}, // decoded once: a name with % in it
    };
    for (const Case &c : cases) {
        // Called directly, without a socket, so a wrong answer here lies in the path rules and not
        // in the HTTP handling.
        const std::optional<QString> got = WebFileServer::resolve(root, c.path);
        // A refusal where a file was expected shows as "<refused>" in the failure. In the other
        // branch the message reads *got, which is sound because it is evaluated when the
        // expectation fails, that is, when got holds a path.
        if (c.file)
            EXPECT_EQ(got.value_or(QStringLiteral("<refused>")), root + '/' + *c.file) << c.path;
        else
            EXPECT_FALSE(got) << c.path << " gave " << got->toStdString();
    }
    // canonicalFilePath() gives an empty string for a folder that does not exist, so an empty root
    // has to refuse even an ordinary path.
    EXPECT_FALSE(WebFileServer::resolve(QString(), "/index.html"));
}

TEST(WebServer, AnswersWithTypesRefusesEscapesAndOtherMethods)
{
    WebRoot web;
    // Port 0 lets the system pick a free one, so the test cannot collide with another server;
    // serverPort() then tells which it was.
    WebServer server(0, web.root());
    ASSERT_TRUE(server.isListening());
    const quint16 port = server.serverPort();

    const QByteArray index = get(port, "/");
    EXPECT_EQ(statusLine(index), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(index, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body(index), "<!DOCTYPE html><title>client</title>");
    EXPECT_EQ(header(get(port, "/app.css"), "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(header(get(port, "/js/app.js"), "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(header(get(port, "/js/app.js"), "X-Content-Type-Options"), "nosniff");

    // HEAD: the headers of a GET, no body.
    const QByteArray head = get(port, "/js/app.js", "HEAD");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(head, "Content-Length"), "13");
    EXPECT_TRUE(body(head).isEmpty());

    // An escape gets the same 404 as a missing file, so the status does not reveal that something
    // exists there. "root:" would show that /etc/passwd had been sent.
    for (const char *path : {"/../secret.txt", "/%2e%2e/secret.txt", "/leak.txt", "/up/secret.txt", "/../../etc/passwd",
                             "/etc/passwd"}) {
        const QByteArray answer = get(port, path);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << path;
        EXPECT_FALSE(answer.contains("top secret")) << path;
        EXPECT_FALSE(answer.contains("root:")) << path;
    }
    // The file exists and a GET would serve it, so the refusal can come from the method alone.
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        const QByteArray answer = get(port, "/index.html", method);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 405 Method Not Allowed") << method;
        EXPECT_EQ(header(answer, "Allow"), "GET, HEAD") << method;
    }
}

TEST(WebServer, StopsWithinTwoSecondsWithAClientConnected)
{
    WebRoot web;
    auto server = std::make_unique<WebServer>(0, web.root());
    ASSERT_TRUE(server->isListening());
    const quint16 port = server->serverPort();
    // A client that opened a connection and sends nothing.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }, 60000));

    QElapsedTimer timer;
    timer.start();
    server->stop();
    // The idle client has sent no request, so stop() must not wait for it to finish one.
    EXPECT_LT(timer.elapsed(), WebServer::kStopWaitMs);
    EXPECT_FALSE(server->isListening());
    server->stop(); // twice is harmless
    // Nobody listens there any more, and the idle connection was closed.
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 60000));
    QTcpSocket late;
    // With no listener the system refuses the connection and the socket falls back to unconnected.
    // One that was accepted and left standing would fail the wait.
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }, 60000));
}

TEST(WebServer, APortInUseLeavesItNotListening)
{
    QTcpServer taken;
    // Bound to all IPv4 and IPv6 interfaces, and held until the test ends, so the port stays taken
    // while the server tries it.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    WebRoot web;
    WebServer server(taken.serverPort(), web.root());
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.serverPort(), 0);
}

TEST(WebServer, ContentTypes)
{
    // The upper-case ending shows that the case of the extension does not matter.
    EXPECT_EQ(WebServer::contentType(QStringLiteral("a.SVG")), "image/svg+xml");
    EXPECT_EQ(WebServer::contentType(QStringLiteral("pic.png")), "image/png");
    EXPECT_EQ(WebServer::contentType(QStringLiteral("x.json")), "application/json");
    EXPECT_EQ(WebServer::contentType(QStringLiteral("noext")), "application/octet-stream");
}

// The whole program, asked with curl as a browser or a script would.
class WebServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without curl reports
        // these tests as skipped, not failed.
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            GTEST_SKIP() << "curl is not installed (scripts/install-deps.sh installs it)";
    }
    // Finds the port in the program's printed output: with `what` "web" it looks for "TEST web
    // listening: " and takes the digits after it. Returns 0 if the line has not come within 120
    // seconds, so callers compare with 0.
    static quint16 announced(ProgramProcess &program, const char *what)
    {
        const QRegularExpression re(QStringLiteral("TEST %1 listening: (\\d+)").arg(QLatin1String(what)));
        quint16 port = 0;
        waitUntil([&] {
            const auto m = re.match(QString::fromUtf8(program.output()));
            port = m.hasMatch() ? m.captured(1).toUShort() : 0;
            return port != 0;
        }, 120000);
        return port;
    }
    static QByteArray curl(const QStringList &args)
    {
        QProcess p;
        // curl's own limit of 30 seconds ends it well before the 60 seconds waited below, so a
        // server that hangs gives a short or empty output instead of a process still running.
        p.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30")} + args);
        // Blocks without running this thread's event loop, which is fine here because the server
        // is in another process.
        p.waitForFinished(60000);
        return p.readAllStandardOutput();
    }
};

TEST_F(WebServerEndToEnd, ServesTheClientAndNothingOutsideIt)
{
    ProgramProcess program;
    ASSERT_TRUE(program.start({}));
    const quint16 port = announced(program, "web");
    ASSERT_NE(port, 0) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains("Web Server thread started"));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    const QByteArray index = curl({base + "/"});
    EXPECT_TRUE(index.startsWith("<!DOCTYPE html>")) << index.left(200).toStdString();
    EXPECT_TRUE(index.contains("<script src=\"app.js\"></script>"));
    EXPECT_TRUE(curl({base + "/app.js"}).contains("new WebSocket"));
    // The body is thrown away and -w prints the type, so the output is the type alone and can be
    // compared whole.
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{content_type}", base + "/app.css"}), "text/css; charset=utf-8");

    for (const char *path : {"/../../etc/passwd", "/../../../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/..%2f..%2f..%2fetc/passwd", "/app.js/../../../../etc/passwd",
                             "//etc/passwd"}) {
        // --path-as-is keeps curl from resolving the dot segments itself: "/../../etc/passwd"
        // would otherwise leave as "/etc/passwd". -w adds the status on a line of its own after
        // the body, hence the "\n404" looked for below.
        const QByteArray answer = curl({"--path-as-is", "-w", "\n%{http_code}", base + QString::fromLatin1(path)});
        EXPECT_TRUE(answer.endsWith("\n404")) << path << ": " << answer.right(100).toStdString();
        EXPECT_FALSE(answer.contains("root:")) << path;
    }

    // Quitting stops it with the rest (once the start-up is over: the search for the
    // board ends on the connection page).
    ASSERT_TRUE(waitUntil([&] { return program.output().contains("TEST page shown: CONNECT"); }, 120000));
    program.requestQuit();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_TRUE(program.output().contains("Web server stopped"));
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(WebServerEndToEnd, WithItsPortTakenTheProgramRunsWithoutIt)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    ProgramProcess program;
    ASSERT_TRUE(program.start({}, {QStringLiteral("QMX_TEST_WEB_PORT=%1").arg(taken.serverPort())}));
    // The rest starts as ever: the WebSocket server listens and the board search ends on
    // the connection page.
    EXPECT_NE(announced(program, "remote"), 0);
    EXPECT_TRUE(waitUntil([&] { return program.output().contains("TEST page shown: CONNECT"); }, 120000))
        << program.output().toStdString();
    EXPECT_TRUE(program.output().contains("Web server could not listen on port"));
    // An absent line proves something only once start-up is over, so this comes after the wait for
    // the connection page.
    EXPECT_FALSE(program.output().contains("TEST web listening"));
    program.requestQuit();
    ASSERT_TRUE(program.waitForFinished(60000));
    // The failed listen must not show in the exit code either: the program quits as cleanly as
    // with its web server running.
    EXPECT_EQ(program.exitCode(), 0);
}
