#include "remote/WebSocketConnection.h"

#include "remote/WebServer.h"

#include <QCryptographicHash>
#include <QList>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// What the socket itself may hold unread: half a piece. The rest waits in the system's
// socket buffer, not in this process: eight clients sending large messages held a
// megabyte each here besides the message they were putting together. Below the
// allocator's mapped-block size, its room is not mapped and unmapped with every read.
constexpr qint64 kSocketBufferBytes = WebSocketConnection::kReadPiece / 2;
// Room for the unused bytes kept between reads; a connection with nothing unused keeps
// no more than this, and reads no more than this at a time outside a large frame (a
// frame's head is read so, and its payload then straight into the message).
constexpr qsizetype kKeptInBytes = 16 * 1024;
// A frame with at least this much still to come is read straight into its payload.
constexpr qint64 kDirectBytes = 64 * 1024;

enum Opcode { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const char *data, qint64 size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    qint64 i = 0;
    while (i < size) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + more >= size)
            return false;
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

bool validCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// The comma-separated tokens of a header value, lower case.
QList<QByteArray> tokens(const QByteArray &value)
{
    QList<QByteArray> out;
    for (const QByteArray &part : value.split(','))
        out << part.trimmed().toLower();
    return out;
}

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_peer(socket->peerAddress())
    , m_peerPort(socket->peerPort())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketConnection::readSome);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &WebSocketConnection::bytesWritten);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_lingering)
            shutWritingWhenWritten();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketConnection::socketGone);
    m_readTimer = new QTimer(this);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(0);
    connect(m_readTimer, &QTimer::timeout, this, &WebSocketConnection::readSome);
    m_spareTimer = new QTimer(this);
    m_spareTimer->setSingleShot(true);
    m_spareTimer->setInterval(kSpareMs);
    connect(m_spareTimer, &QTimer::timeout, this, [this] { m_spare = QByteArray(); });
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, &WebSocketConnection::socketGone, Qt::QueuedConnection);
    else if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readSome, Qt::QueuedConnection);
}

WebSocketConnection::~WebSocketConnection()
{
    // The socket is a child: it goes with this, and what it would say then is not heard.
    disconnect(m_socket, nullptr, this, nullptr);
}

qint64 WebSocketConnection::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void WebSocketConnection::setReadingPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    // What waits in the socket is read in a turn of its own, not inside the caller.
    if (!paused && !m_reading)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readSome, Qt::QueuedConnection);
}

void WebSocketConnection::resumeReading()
{
    if (!throttled())
        return;
    m_throttled = false;
    m_readHeld = false;
    if (!m_reading)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readSome, Qt::QueuedConnection);
}

void WebSocketConnection::sendTextMessage(const QByteArray &utf8)
{
    if (m_state == State::Open)
        writeFrame(Text, utf8);
}

void WebSocketConnection::flush()
{
    if (m_state == State::Open)
        m_socket->flush();
}

void WebSocketConnection::ping(const QByteArray &payload)
{
    if (m_state != State::Open)
        return;
    m_pingClock.start();
    writeFrame(Ping, payload.left(125));
}

void WebSocketConnection::close(quint16 code, const QString &reason)
{
    if (m_state == State::Handshake) {
        abort();
        return;
    }
    if (m_state != State::Open)
        return;
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    // A control frame holds 125 bytes; the reason is cut on a character's edge.
    QByteArray text = reason.toUtf8();
    while (text.size() > 123) {
        text.chop(1);
        while (!text.isEmpty() && (quint8(text.back()) & 0xC0) == 0x80)
            text.chop(1);
        if (!text.isEmpty() && quint8(text.back()) >= 0xC0)
            text.chop(1);
    }
    writeFrame(Close, payload + text);
    m_closeSent = true;
    leaveOpen(State::Closing);
    // A paused client is read again for its answer to the close.
    if (m_paused && !m_reading)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readSome, Qt::QueuedConnection);
}

void WebSocketConnection::abort()
{
    m_socket->abort();
    socketGone();
}

void WebSocketConnection::leaveOpen(State to)
{
    const bool wasOpen = m_state == State::Handshake || m_state == State::Open;
    m_state = to;
    if (wasOpen)
        emit finished();
}

void WebSocketConnection::socketGone()
{
    if (m_gone)
        return;
    m_gone = true;
    m_lingering = false;
    leaveOpen(State::Closed);
    emit disconnected();
}

void WebSocketConnection::readSome()
{
    if (m_lingering) {
        discardInput();
        return;
    }
    if (m_reading || m_gone)
        return;
    m_reading = true;
    qint64 readNow = 0;
    while (!m_gone && m_state != State::Closed) {
        // A paused client's messages wait; once the server closed, what comes is read
        // only for the client's answer to the close, paid for as any read.
        if (m_throttled || (m_paused && m_state != State::Closing))
            break;
        if (m_state == State::Handshake ? readHandshake() : readFrame())
            continue;
        if (m_state == State::Closed)
            break;
        if (m_inAt > 0) {
            m_in.remove(0, m_inAt);
            m_inAt = 0;
            // A large message's room is not kept for the small ones after it, nor an
            // idle connection's for nothing.
            if (m_in.isEmpty() && m_in.capacity() > kKeptInBytes)
                m_in = QByteArray();
            else if (m_in.capacity() > 4 * kReadPiece && m_in.size() < kReadPiece)
                m_in.squeeze();
        }
        // What was read and paid for is used; nothing more is read until paid for.
        if (m_readHeld)
            break;
        // A large frame is read a piece a turn: the rest waits for the next turn of the
        // event loop, so the thread's timers (the telemetry) come between its pieces.
        if (readNow >= kReadPiece && m_inFrame && m_frameLeft >= quint64(kDirectBytes)) {
            if (m_socket->bytesAvailable() > 0)
                m_readTimer->start();
            break;
        }
        const bool direct = m_inFrame && !m_frameDropped && m_in.isEmpty() && m_frameLeft >= quint64(kDirectBytes);
        // Only what is there, straight into the unused bytes, or for a large frame's
        // payload straight into the message, unmasked there: a read of a whole piece made
        // a piece's room for a pong of a few bytes, and kept it, and no copy of a large
        // message waits whole before it is unmasked.
        const bool largeFrame = m_inFrame && !m_frameDropped;
        const qint64 want = std::min({m_socket->bytesAvailable(), kReadPiece,
                                      direct ? qint64(m_frameLeft) : largeFrame ? kReadPiece : qint64(kKeptInBytes)});
        if (want <= 0)
            break;
        QByteArray &into = direct ? m_message : m_in;
        const qsizetype had = into.size();
        into.resize(had + qsizetype(want));
        const qint64 got = m_socket->read(into.data() + had, want);
        into.resize(had + qsizetype(std::max<qint64>(0, got)));
        if (got <= 0)
            break;
        if (direct) {
            unmaskTail(had);
            m_frameLeft -= quint64(got);
        }
        readNow += got;
        // Paid for as read, whatever it turns out to be: a text that is never finished
        // is never handled, and would cost nothing where messages are handled.
        if (m_state != State::Handshake && m_readGate && !m_readGate(got, 0))
            m_readHeld = true;
    }
    m_reading = false;
    judgeMessageClock();
}

void WebSocketConnection::judgeMessageClock()
{
    if (!m_messageTimer)
        return;
    if (!m_inMessage || m_state != State::Open) {
        m_messageTimer->stop();
        return;
    }
    // Bytes the client sent that the server has not read yet: the wait is the server's.
    const bool held = (m_paused || throttled()) && (m_socket->bytesAvailable() > 0 || m_inAt < m_in.size());
    if (held && m_messageTimer->isActive()) {
        m_messageLeftMs = std::max(0, m_messageTimer->remainingTime());
        m_messageTimer->stop();
    } else if (!held && !m_messageTimer->isActive()) {
        m_messageTimer->start(m_messageLeftMs);
    }
}

bool WebSocketConnection::readHandshake()
{
    // Lines end in CR LF: a bare LF is answered at once, not left to wait for an end
    // that never comes.
    for (qint64 lf = m_in.indexOf('\n', m_inAt); lf >= 0; lf = m_in.indexOf('\n', lf + 1)) {
        if (lf == m_inAt || m_in.at(lf - 1) != '\r') {
            refuseHandshake("400 Bad Request");
            return false;
        }
        if (lf + 2 < m_in.size() && m_in.at(lf + 1) == '\r' && m_in.at(lf + 2) == '\n')
            break;
    }
    const qint64 end = m_in.indexOf("\r\n\r\n", m_inAt);
    if (end < 0) {
        if (m_in.size() - m_inAt > kMaxHandshakeBytes)
            refuseHandshake("431 Request Header Fields Too Large");
        return false;
    }
    if (end - m_inAt > kMaxHandshakeBytes) {
        refuseHandshake("431 Request Header Fields Too Large");
        return false;
    }
    const QByteArray head = m_in.mid(m_inAt, end - m_inAt);
    m_inAt = end + 4;
    answerHandshake(head);
    return m_state == State::Open;
}

void WebSocketConnection::answerHandshake(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || request[0] != "GET" || !request[2].startsWith("HTTP/1.")
        || request[2] == "HTTP/1.0") {
        refuseHandshake("400 Bad Request");
        return;
    }
    QByteArray upgrade, connection, version, key;
    QList<QByteArray> hosts;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A folded or nameless line is not a header this server reads.
        if (colon <= 0 || line[0] == ' ' || line[0] == '\t') {
            refuseHandshake("400 Bad Request");
            return;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        auto add = [&value](QByteArray &to) { to = to.isEmpty() ? value : to + ", " + value; };
        if (name == "upgrade")
            add(upgrade);
        else if (name == "connection")
            add(connection);
        else if (name == "sec-websocket-version")
            version = value;
        else if (name == "sec-websocket-key")
            key = value;
        else if (name == "host")
            hosts << value;
        else if (name == "origin" || (name == "sec-websocket-origin" && m_origin.isEmpty()))
            m_origin = QString::fromUtf8(value);
    }
    if (!WebServer::hostFieldsValid(hosts, true) || !tokens(upgrade).contains("websocket") || !tokens(connection).contains("upgrade")) {
        refuseHandshake("400 Bad Request");
        return;
    }
    if (version != "13") {
        refuseHandshake("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n");
        return;
    }
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 16) {
        refuseHandshake("400 Bad Request");
        return;
    }
    m_target = request[1];
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                    "Upgrade: websocket\r\n"
                    "Connection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    m_state = State::Open;
    emit opened();
}

void WebSocketConnection::refuseHandshake(const QByteArray &status, const QByteArray &extraHeaders)
{
    m_socket->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: 0\r\n" + extraHeaders + "\r\n");
    endAfterWrites();
}

bool WebSocketConnection::readFrame()
{
    if (m_inFrame)
        return readPayload();
    const char *p = m_in.constData() + m_inAt;
    const qint64 available = m_in.size() - m_inAt;
    if (available < 2)
        return false;
    const quint8 b0 = quint8(p[0]);
    const quint8 b1 = quint8(p[1]);
    const bool fin = b0 & 0x80;
    const int opcode = b0 & 0x0F;
    const bool control = opcode & 0x8;
    if (b0 & 0x70) {
        fail(CloseProtocolError, QStringLiteral("Reserved bits set"));
        return false;
    }
    if (!(b1 & 0x80)) {
        fail(CloseProtocolError, QStringLiteral("Frame not masked"));
        return false;
    }
    if (opcode != Continuation && opcode != Text && opcode != Binary && opcode != Close && opcode != Ping
        && opcode != Pong) {
        fail(CloseProtocolError, QStringLiteral("Reserved opcode"));
        return false;
    }
    const int shortLength = b1 & 0x7F;
    const qint64 lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    const qint64 headBytes = 2 + lengthBytes + 4;
    if (available < headBytes)
        return false;
    quint64 length = quint64(shortLength);
    if (shortLength == 126)
        length = qFromBigEndian<quint16>(p + 2);
    else if (shortLength == 127)
        length = qFromBigEndian<quint64>(p + 2);
    if (length >> 63) {
        fail(CloseProtocolError, QStringLiteral("Bad length"));
        return false;
    }
    if (control && (!fin || length > 125)) {
        fail(CloseProtocolError, QStringLiteral("Bad control frame"));
        return false;
    }
    if (!control) {
        if (opcode == Continuation && !m_inMessage) {
            fail(CloseProtocolError, QStringLiteral("Continuation without a message"));
            return false;
        }
        if (opcode != Continuation && m_inMessage) {
            fail(CloseProtocolError, QStringLiteral("New message inside another"));
            return false;
        }
        // Judged on the head, before the payload is waited for.
        const quint64 before = opcode == Continuation ? quint64(m_message.size()) : 0;
        if (length > quint64(m_maxMessage) || before + length > quint64(m_maxMessage)) {
            fail(CloseTooMuchData, QStringLiteral("Message too big"));
            return false;
        }
    }
    const char *mask = p + 2 + lengthBytes;
    if (!control) {
        // A data frame is taken in as its bytes come, unmasked piece by piece.
        m_inFrame = true;
        m_frameFin = fin;
        m_frameOpcode = opcode;
        m_frameLeft = length;
        std::memcpy(m_frameMask, mask, 4);
        m_frameLength = length;
        // Once the server has closed, what comes is only read past, for the client's
        // answer: nothing of it is kept.
        m_frameDropped = m_state != State::Open;
        if (!m_frameDropped && opcode != Continuation) {
            startMessage(qsizetype(length));
        } else if (!m_frameDropped && quint64(m_message.capacity() - m_message.size()) < length) {
            m_message.reserve(qsizetype(std::min<qint64>(m_maxMessage, std::max<qint64>(m_message.size() + qint64(length),
                                                                                         2 * m_message.capacity()))));
        }
        m_frameStart = m_message.size();
        m_inAt += headBytes;
        return readPayload();
    }
    if (quint64(available - headBytes) < length)
        return false;

    // A control frame (125 bytes at most) is taken whole.
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    const char *in = p + headBytes;
    char *out = payload.data();
    for (quint64 i = 0; i < length; ++i)
        out[i] = char(in[i] ^ mask[i % 4]);
    m_inAt += headBytes + qint64(length);
    ++m_framesRead;
    if (opcode != Close && m_readGate && !m_readGate(0, 1))
        m_throttled = true;
    handleControl(opcode, payload);
    return m_state != State::Closed;
}

void WebSocketConnection::unmaskTail(qsizetype from)
{
    // Bytes from `from` on are the frame's next ones, still masked; the mask counts from
    // the frame's first byte.
    char *out = m_message.data();
    const qsizetype end = m_message.size();
    const auto key = [this](qsizetype i) { return m_frameMask[(i - m_frameStart) % 4]; };
    qsizetype i = from;
    for (; i < end && (i - m_frameStart) % 4; ++i)
        out[i] ^= key(i);
    quint64 key8;
    std::memcpy(&key8, m_frameMask, 4);
    std::memcpy(reinterpret_cast<char *>(&key8) + 4, m_frameMask, 4);
    for (; i + 8 <= end; i += 8) {
        quint64 word;
        std::memcpy(&word, out + i, 8);
        word ^= key8;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < end; ++i)
        out[i] ^= key(i);
}

void WebSocketConnection::startMessage(qsizetype length)
{
    // The last large message's room serves the next once the server is done with it:
    // a client sending large messages one after the other reuses one buffer.
    if (length >= qsizetype(kDirectBytes) && m_spare.isDetached() && m_spare.capacity() >= length) {
        m_message = std::exchange(m_spare, QByteArray());
        m_message.resize(0);
        m_spareTimer->stop();
        return;
    }
    m_message = QByteArray();
    m_message.reserve(length);
}

void WebSocketConnection::keepSpare(const QByteArray &message)
{
    if (message.capacity() < qsizetype(kDirectBytes))
        return;
    // Shared with the server until it is done with the message; freed when no large
    // message came for a while.
    m_spare = message;
    m_spareTimer->start();
}

bool WebSocketConnection::readPayload()
{
    const qint64 available = m_in.size() - m_inAt;
    const qint64 take = std::min<qint64>(available, qint64(m_frameLeft));
    if (take > 0) {
        if (!m_frameDropped) {
            const qsizetype had = m_message.size();
            m_message.append(m_in.constData() + m_inAt, qsizetype(take));
            unmaskTail(had);
        }
        m_inAt += take;
        m_frameLeft -= quint64(take);
    }
    if (m_frameLeft > 0)
        return false;
    m_inFrame = false;
    const bool fin = m_frameFin;
    const int opcode = m_frameOpcode;
    const quint64 length = m_frameLength;
    ++m_framesRead;

    // Its bytes were paid for as they were read. Frames that make no text message cost
    // their sender a message besides; the last frame of a text message costs one where
    // the message is handled, and a piece of one that carries a share of its bytes costs
    // no more: a browser sends a large message (an upload piece) in several frames,
    // which held a page's upload to a few MB/s.
    const bool text = (opcode == Continuation ? m_messageOpcode : opcode) == Text;
    const bool paidWithMessage = text && (fin || length >= quint64(kPaidPieceBytes));
    if (!paidWithMessage && m_readGate && !m_readGate(0, 1))
        m_throttled = true;

    if (opcode != Continuation) {
        m_inMessage = true;
        m_messageOpcode = opcode;
        if (!fin) {
            // A message in pieces has a time to be finished in, counted while the server
            // waits for the client (judged once the bytes read so far are used).
            if (!m_messageTimer) {
                m_messageTimer = new QTimer(this);
                m_messageTimer->setSingleShot(true);
                connect(m_messageTimer, &QTimer::timeout, this, [this] {
                    if (m_inMessage)
                        fail(ClosePolicyViolated, QStringLiteral("Message not finished in time"));
                });
            }
            m_messageTimer->stop();
            m_messageLeftMs = m_maxMessageMs;
        }
    }
    if (!fin)
        return true;
    m_inMessage = false;
    if (m_messageTimer)
        m_messageTimer->stop();
    const QByteArray message = std::exchange(m_message, QByteArray());
    keepSpare(message);
    // Once the server has closed, the client's late messages are not its business.
    if (m_state != State::Open)
        return true;
    if (m_messageOpcode == Text) {
        if (!validUtf8(message.constData(), message.size())) {
            fail(CloseBadPayload, QStringLiteral("Text is not UTF-8"));
            return false;
        }
        emit textMessageReceived(message);
    }
    // Binary messages carry nothing this server reads.
    return m_state != State::Closed;
}

void WebSocketConnection::handleControl(int opcode, const QByteArray &payload)
{
    if (opcode == Ping) {
        if (m_state == State::Open && m_socket->bytesToWrite() <= kMaxPongBacklog)
            writeFrame(Pong, payload);
        return;
    }
    if (opcode == Pong) {
        emit pong(quint64(m_pingClock.isValid() ? m_pingClock.elapsed() : 0), payload);
        return;
    }
    // Close: its code, when there is one, must be one a peer may send, its reason UTF-8.
    if (payload.size() == 1) {
        fail(CloseProtocolError, QStringLiteral("Bad close frame"));
        return;
    }
    if (payload.size() >= 2) {
        const quint16 code = qFromBigEndian<quint16>(payload.constData());
        if (!validCloseCode(code)) {
            fail(CloseProtocolError, QStringLiteral("Bad close code"));
            return;
        }
        if (!validUtf8(payload.constData() + 2, payload.size() - 2)) {
            fail(CloseBadPayload, QStringLiteral("Close reason is not UTF-8"));
            return;
        }
    }
    if (!m_closeSent) {
        writeFrame(Close, payload.left(2));
        m_closeSent = true;
    }
    // The server ends the TCP connection once the closing handshake is done.
    endAfterWrites();
}

void WebSocketConnection::fail(quint16 code, const QString &reason)
{
    if (m_state == State::Open) {
        close(code, reason);
    }
    endAfterWrites();
}

void WebSocketConnection::endAfterWrites()
{
    if (m_lingering || m_gone)
        return;
    m_lingering = true;
    // What comes now is thrown away, paid for from here on.
    m_throttled = false;
    m_readHeld = false;
    // What was read is no longer anyone's business: its room goes now.
    m_in = QByteArray();
    m_inAt = 0;
    m_message = QByteArray();
    m_inMessage = false;
    m_spare = QByteArray();
    m_inFrame = false;
    m_frameLeft = 0;
    if (m_messageTimer)
        m_messageTimer->stop();
    QTimer::singleShot(m_lingerMs, this, [this] {
        if (!m_gone)
            abort();
    });
    leaveOpen(State::Closed);
    if (m_gone)
        return;
    shutWritingWhenWritten();
    // What waits already is read in a turn of its own, not inside the frame being read.
    QMetaObject::invokeMethod(this, &WebSocketConnection::discardInput, Qt::QueuedConnection);
}

void WebSocketConnection::shutWritingWhenWritten()
{
    if (m_writingShut || m_gone || m_socket->bytesToWrite() > 0)
        return;
    m_writingShut = true;
#ifdef Q_OS_UNIX
    // The close frame is followed by the end of the stream; the socket stays open for
    // reading, so the client's own end (or its last bytes) is still taken.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#else
    m_socket->disconnectFromHost();
#endif
}

void WebSocketConnection::discardInput()
{
    if (!m_lingering || m_gone)
        return;
    // Through a small scratch room: a read past what the socket holds also lets it take
    // more from the system. It is paid for as any read: clients refused again and again
    // that went on sending had the server's thread throw away all TCP carried.
    char scratch[16 * 1024];
    while (!m_gone && !m_readHeld) {
        const qint64 got = m_socket->read(scratch, sizeof scratch);
        if (got <= 0)
            break;
        if (m_readGate && !m_readGate(got, 0))
            m_readHeld = true;
    }
}

void WebSocketConnection::writeFrame(int opcode, const QByteArray &payload)
{
    char head[10];
    qint64 headBytes = 2;
    head[0] = char(0x80 | opcode);
    const qint64 length = payload.size();
    if (length < 126) {
        head[1] = char(length);
    } else if (length <= 0xFFFF) {
        head[1] = char(126);
        qToBigEndian<quint16>(quint16(length), head + 2);
        headBytes = 4;
    } else {
        head[1] = char(127);
        qToBigEndian<quint64>(quint64(length), head + 2);
        headBytes = 10;
    }
    m_socket->write(head, headBytes);
    if (length)
        m_socket->write(payload);
}
