// The server's side of one WebSocket over loopback: the opening handshake, messages in
// frames, pings, the closing handshake, and a client that breaks the protocol, each
// against bytes a test client writes itself.
#include "remote/WebSocketConnection.h"
#include "support/BoardSimFixture.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using boardsim::waitUntil;

namespace {

const QByteArray kKey = "dGhlIHNhbXBsZSBub25jZQ==";

QByteArray upgrade(const QByteArray &extra = {}, const QByteArray &key = kKey, const QByteArray &requestLine = "GET /chat HTTP/1.1")
{
    return requestLine + "\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: " + key + "\r\nOrigin: http://example.com\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// A client frame: masked unless told otherwise, `first` the byte of FIN, RSV and opcode.
QByteArray frame(quint8 first, const QByteArray &payload, bool masked = true, qint64 declared = -1)
{
    const quint64 n = declared >= 0 ? quint64(declared) : quint64(payload.size());
    QByteArray out(1, char(first));
    const char maskBit = masked ? char(0x80) : char(0);
    if (n < 126) {
        out += char(maskBit | char(n));
    } else if (n < 65536) {
        out += char(maskBit | 126);
        char len[2];
        qToBigEndian<quint16>(quint16(n), len);
        out.append(len, 2);
    } else {
        out += char(maskBit | 127);
        char len[8];
        qToBigEndian<quint64>(n, len);
        out.append(len, 8);
    }
    if (!masked)
        return out + payload;
    const char mask[4] = {0x37, char(0xFA), 0x21, 0x3D};
    out.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ mask[i % 4]);
    return out;
}

QByteArray text(const QByteArray &payload) { return frame(0x81, payload); }

QByteArray closePayload(quint16 code, const QByteArray &reason = {})
{
    QByteArray out(2, '\0');
    qToBigEndian<quint16>(code, out.data());
    return out + reason;
}

// What a server frame says: its opcode and payload (unmasked, as a server sends).
struct ServerFrame {
    int opcode = -1;
    QByteArray payload;
    quint16 closeCode() const { return payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 0; }
};

} // namespace

class WebSocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        QObject::connect(&listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = listener.nextPendingConnection()) {
                server = new WebSocketConnection(s, &owner);
                server->setMaxMessageBytes(1024 * 1024);
                server->setLingerMs(lingerMs);
                QObject::connect(server, &WebSocketConnection::textMessageReceived,
                                 [this](const QByteArray &m) { received << m; });
                QObject::connect(server, &WebSocketConnection::disconnected, [this] { ++disconnects; });
            }
        });
    }

    // A raw client connected, its handshake written; true once the server is open.
    bool openRaw(const QByteArray &request = upgrade())
    {
        server = nullptr;
        disconnects = 0;
        in.clear();
        received.clear();
        raw = std::make_unique<QTcpSocket>();
        raw->connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!raw->waitForConnected(10000))
            return false;
        raw->write(request);
        return waitUntil([&] { return server && (server->isOpen() || disconnects > 0); }) && server->isOpen();
    }

    // The server's answer to the handshake, up to its blank line.
    QByteArray answerHead()
    {
        waitUntil([&] { return in.contains("\r\n\r\n") || (readIn(), in.contains("\r\n\r\n")); });
        const qsizetype end = in.indexOf("\r\n\r\n");
        const QByteArray head = in.left(end + 4);
        in.remove(0, end + 4);
        return head;
    }

    void readIn()
    {
        if (raw)
            in += raw->readAll();
    }

    // The next frame from the server; an empty one (opcode -1) when none came.
    ServerFrame nextFrame()
    {
        ServerFrame f;
        waitUntil([&] {
            readIn();
            if (in.size() < 2)
                return raw->state() != QAbstractSocket::ConnectedState && (readIn(), in.size() < 2);
            const int shortLen = in[1] & 0x7F;
            const int lenBytes = shortLen == 126 ? 2 : shortLen == 127 ? 8 : 0;
            if (in.size() < 2 + lenBytes)
                return false;
            const quint64 len = shortLen == 126 ? qFromBigEndian<quint16>(in.constData() + 2)
                                : shortLen == 127 ? qFromBigEndian<quint64>(in.constData() + 2)
                                                  : quint64(shortLen);
            if (quint64(in.size()) < quint64(2 + lenBytes) + len)
                return false;
            f.opcode = in[0] & 0x0F;
            f.payload = in.mid(2 + lenBytes, qsizetype(len));
            in.remove(0, 2 + lenBytes + qsizetype(len));
            return true;
        });
        return f;
    }

    bool waitForTcpEnd()
    {
        return waitUntil([&] {
            readIn();
            return raw->state() == QAbstractSocket::UnconnectedState;
        });
    }

    QObject owner;
    QTcpServer listener;
    WebSocketConnection *server = nullptr;
    std::unique_ptr<QTcpSocket> raw;
    QByteArray in;
    QList<QByteArray> received;
    int disconnects = 0;
    int lingerMs = WebSocketConnection::kLingerMs;
};

TEST_F(WebSocketConnectionTest, TheHandshakeAnswersTheKeyAndKeepsTheOriginAndTarget)
{
    ASSERT_TRUE(openRaw());
    const QByteArray head = answerHead();
    EXPECT_TRUE(head.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << head.constData();
    // The accept value of the key in RFC 6455's own example.
    EXPECT_TRUE(head.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << head.constData();
    EXPECT_FALSE(head.contains("Sec-WebSocket-Extensions")); // no compression is taken on
    EXPECT_EQ(server->origin(), "http://example.com");
    EXPECT_EQ(server->requestTarget(), "/chat");
}

TEST_F(WebSocketConnectionTest, ALibraryClientTalksBothWaysAndAnswersPings)
{
    QWebSocket client;
    QSignalSpy texts(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(listener.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return server && server->isOpen() && client.state() == QAbstractSocket::ConnectedState; }));
    // Small, 16-bit and 64-bit lengths, and text beyond ASCII.
    const QList<QByteArray> sizes{"héllo ✓ 𝄞", QByteArray(300, 'a'), QByteArray(70000, 'b')};
    for (const QByteArray &m : sizes)
        client.sendTextMessage(QString::fromUtf8(m));
    ASSERT_TRUE(waitUntil([&] { return received.size() == sizes.size(); }));
    EXPECT_EQ(received, sizes);
    for (const QByteArray &m : sizes)
        server->sendTextMessage(m);
    ASSERT_TRUE(waitUntil([&] { return texts.size() == sizes.size(); }));
    for (int i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(texts[i][0].toString().toUtf8(), sizes[i]);
    QSignalSpy pongs(server, &WebSocketConnection::pong);
    server->ping("are you there");
    ASSERT_TRUE(waitUntil([&] { return pongs.size() == 1; }));
    EXPECT_EQ(pongs[0][1].toByteArray(), "are you there");
    client.close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }));
}

TEST_F(WebSocketConnectionTest, FragmentsMakeOneMessageAndPingsBetweenThemAreAnswered)
{
    ASSERT_TRUE(openRaw());
    answerHead();
    // "€" (E2 82 AC) split across the frames: only the whole message must be UTF-8.
    raw->write(frame(0x01, "price: \xE2\x82") + frame(0x89, "mid") + frame(0x00, "\xAC 5") + frame(0x80, "!"));
    const ServerFrame pong = nextFrame();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "mid");
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0], "price: \xE2\x82\xAC 5!");
}

TEST_F(WebSocketConnectionTest, AClientsCloseIsAnsweredAndTheServerEndsTheConnection)
{
    ASSERT_TRUE(openRaw());
    answerHead();
    raw->write(frame(0x88, closePayload(1001, "bye")));
    const ServerFrame answer = nextFrame();
    EXPECT_EQ(answer.opcode, 0x8);
    EXPECT_EQ(answer.closeCode(), 1001);
    EXPECT_TRUE(waitForTcpEnd());
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }));
    // A message after the close is not taken.
    EXPECT_TRUE(received.isEmpty());
}

// Each breach of the protocol closes the connection with its code; no message of it is
// taken, and the server ends the TCP connection.
TEST_F(WebSocketConnectionTest, ABreachOfTheProtocolClosesWithItsCode)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        quint16 code;
    };
    const QList<Case> cases{
        {"unmasked text", frame(0x81, "hi", false), 1002},
        {"RSV1 without an extension", frame(0xC1, "hi"), 1002},
        {"RSV3", frame(0x91, "hi"), 1002},
        {"reserved data opcode", frame(0x83, "hi"), 1002},
        {"reserved control opcode", frame(0x8B, "hi"), 1002},
        {"ping of 126 bytes", frame(0x89, QByteArray(126, 'p')), 1002},
        {"fragmented ping", frame(0x09, "p"), 1002},
        {"continuation first", frame(0x80, "hi"), 1002},
        {"new message inside one", frame(0x01, "a") + frame(0x81, "b"), 1002},
        {"length with its top bit", frame(0x81, {}, true, qint64(1) << 62) .replace(2, 1, "\x80"), 1002},
        {"message past the limit, judged on its head", frame(0x81, {}, true, 2 * 1024 * 1024), 1009},
        {"fragments past the limit", frame(0x01, QByteArray(700 * 1024, 'a')) + frame(0x80, QByteArray(400 * 1024, 'a')), 1009},
        {"bad UTF-8 byte", text("a\xFF"), 1007},
        {"overlong slash", text("\xC0\xAF"), 1007},
        {"surrogate", text("\xED\xA0\x80"), 1007},
        {"past U+10FFFF", text("\xF4\x90\x80\x80"), 1007},
        {"cut off sequence", text("ok\xE2\x82"), 1007},
        {"close of one byte", frame(0x88, "x"), 1002},
        {"close with a reserved code", frame(0x88, closePayload(1005)), 1002},
        {"close with an unknown code", frame(0x88, closePayload(2999)), 1002},
        {"close reason not UTF-8", frame(0x88, closePayload(1000, "\xFF")), 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(openRaw());
        answerHead();
        raw->write(c.bytes + text("after"));
        const ServerFrame close = nextFrame();
        EXPECT_EQ(close.opcode, 0x8);
        EXPECT_EQ(close.closeCode(), c.code);
        EXPECT_TRUE(waitForTcpEnd());
        EXPECT_TRUE(waitUntil([&] { return disconnects == 1; }));
        EXPECT_TRUE(received.isEmpty()) << received.value(0).constData();
    }
}

TEST_F(WebSocketConnectionTest, AHandshakeItCannotTakeIsRefusedWithAnHttpAnswer)
{
    struct Case {
        const char *what;
        QByteArray request;
        QByteArray status;
    };
    const QList<Case> cases{
        {"POST", upgrade({}, kKey, "POST /chat HTTP/1.1"), "HTTP/1.1 400 "},
        {"HTTP/1.0", upgrade({}, kKey, "GET /chat HTTP/1.0"), "HTTP/1.1 400 "},
        {"key of 8 bytes", upgrade({}, "AAAAAAAAAAA="), "HTTP/1.1 400 "},
        {"key not base64", upgrade({}, "!!!!!!!!!!!!!!!!!!!!!!=="), "HTTP/1.1 400 "},
        {"no upgrade", "GET / HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400 "},
        {"version 8", upgrade().replace("Version: 13", "Version: 8"), "HTTP/1.1 426 "},
        {"folded header", upgrade(" folded\r\n"), "HTTP/1.1 400 "},
        {"endless headers", "GET / HTTP/1.1\r\n" + QByteArray(20000, 'h'), "HTTP/1.1 431 "},
        {"no Host", upgrade().replace("Host: server.example.com\r\n", ""), "HTTP/1.1 400 "},
        // Answered at once: the end of a head of bare LF line ends never comes.
        {"bare LF line ends", upgrade().replace("\r\n", "\n"), "HTTP/1.1 400 "},
        {"a bare LF after a CR LF line", upgrade("X-One: 1\n"), "HTTP/1.1 400 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(openRaw(c.request));
        const QByteArray head = answerHead();
        EXPECT_TRUE(head.startsWith(c.status)) << head.constData();
        if (c.status.contains("426")) {
            EXPECT_TRUE(head.contains("Sec-WebSocket-Version: 13\r\n"));
        }
        EXPECT_TRUE(waitForTcpEnd());
        EXPECT_TRUE(waitUntil([&] { return disconnects == 1; }));
    }
}

TEST_F(WebSocketConnectionTest, APausedConnectionTakesNothingUntilResumed)
{
    ASSERT_TRUE(openRaw());
    answerHead();
    server->setReadingPaused(true);
    raw->write(text("one") + text("two"));
    raw->flush();
    // The bytes reach the server's socket but are not taken while paused: a message sent
    // on its own afterwards and a ping are held behind them too.
    raw->write(frame(0x89, "p"));
    auto *socket = server->findChild<QTcpSocket *>();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(waitUntil([&] { return socket->bytesAvailable() >= 25; }));
    EXPECT_TRUE(received.isEmpty());
    server->setReadingPaused(false);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(nextFrame().opcode, 0xA);
}

// Memory goes with the message: between the small frames of an idle client a connection
// keeps no room for reading, a large message's room is kept only a while for the next
// one, and its socket holds no more than one piece unread.
TEST_F(WebSocketConnectionTest, NoReadingRoomIsKeptOnceWhatWasReadIsUsed)
{
    constexpr qint64 kKept = 16 * 1024;
    ASSERT_TRUE(openRaw());
    answerHead();
    auto *socket = server->findChild<QTcpSocket *>();
    ASSERT_TRUE(socket);
    EXPECT_LE(socket->readBufferSize(), WebSocketConnection::kReadPiece);
    // A pong's few bytes alone.
    raw->write(frame(0x89, "p"));
    ASSERT_EQ(nextFrame().opcode, 0xA);
    EXPECT_LE(server->inputRoomBytes(), kKept);
    // Half a megabyte in one frame, then in pieces, each followed by a ping.
    const QByteArray large(512 * 1024, 'x');
    for (const QByteArray &bytes : {text(large), frame(0x01, large.left(300001)) + frame(0x80, large.mid(300001))}) {
        received.clear();
        raw->write(bytes + frame(0x89, "q"));
        ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
        EXPECT_EQ(received.front(), large);
        ASSERT_EQ(nextFrame().opcode, 0xA);
        received.clear();
        EXPECT_TRUE(waitUntil([&] { return server->inputRoomBytes() <= kKept; })) << server->inputRoomBytes();
    }
}

TEST_F(WebSocketConnectionTest, TheServersCloseEndsTheConnectionOnceTheClientAnswers)
{
    ASSERT_TRUE(openRaw());
    answerHead();
    server->close(WebSocketConnection::ClosePolicyViolated, QString(200, QChar(0x00E9))); // a reason past 123 bytes
    const ServerFrame close = nextFrame();
    EXPECT_EQ(close.opcode, 0x8);
    EXPECT_EQ(close.closeCode(), 1008);
    EXPECT_LE(close.payload.size(), 125);
    EXPECT_EQ(QString::fromUtf8(close.payload.mid(2)).toUtf8(), close.payload.mid(2)); // cut on a character's edge
    server->sendTextMessage("not after a close");
    raw->write(text("late") + frame(0x88, closePayload(1008)));
    EXPECT_TRUE(waitForTcpEnd());
    EXPECT_TRUE(waitUntil([&] { return disconnects == 1; }));
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(in.isEmpty()) << in.toHex().constData();
}

// A connection the server ends lingers: its close goes out, its sending side is shut, and
// what the client still sends is read and thrown away, so a client busy sending reads the
// close and its reason afterwards instead of a reset. It ends on the client's end of the
// stream, or at the bound for a client that never ends its side.
TEST_F(WebSocketConnectionTest, AConnectionItEndsLingersUntilTheClientsEndOrTheBound)
{
    struct Case {
        const char *what;
        int lingerMs;
        bool clientEnds;
    };
    for (const Case &c : {Case{"the client reads and ends its side", 10 * 60 * 1000, true},
                          Case{"the client never ends its side", 300, false}}) {
        SCOPED_TRACE(c.what);
        lingerMs = c.lingerMs;
        ASSERT_TRUE(openRaw());
        answerHead();
        // Taking at most a byte, the client reads nothing and sees no end of the server's
        // stream (a Qt socket closes at once on it) until it reads again.
        raw->setReadBufferSize(1);
        int finished = 0;
        int disconnectsAtFinish = -1;
        QObject::connect(server, &WebSocketConnection::finished, [&] {
            ++finished;
            disconnectsAtFinish = disconnects;
        });
        // Past the size limit on its head, with megabytes of it still to come.
        raw->write(frame(0x81, QByteArray(3 * 1024 * 1024, 'x')));
        ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
        EXPECT_EQ(disconnectsAtFinish, 0);
        if (c.clientEnds) {
            // More after the close (no frames at all): all taken, none of it answered. Only
            // with the long bound: a short one may rightly end the connection meanwhile.
            raw->write(QByteArray(4 * 1024 * 1024, 'y'));
            ASSERT_TRUE(
                waitUntil([&] { return raw->bytesToWrite() == 0 || raw->state() != QAbstractSocket::ConnectedState; }));
            EXPECT_EQ(raw->state(), QAbstractSocket::ConnectedState) << raw->errorString().toStdString();
            raw->setReadBufferSize(0);
            const ServerFrame close = nextFrame();
            EXPECT_EQ(close.opcode, 0x8);
            EXPECT_EQ(close.closeCode(), 1009);
            EXPECT_EQ(close.payload.mid(2), "Message too big");
            // The server's stream ends after it; the client's end ends the connection.
            EXPECT_TRUE(waitForTcpEnd());
        }
        ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }));
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(received.isEmpty());
    }
}
