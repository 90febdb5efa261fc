/*
 * Speaks the client side of WebSocket directly on a TCP socket, driven by the Qt event loop.
 * open() connects and sends the upgrade request; readSome() then gathers bytes in m_buffer, and
 * parse() takes off first the HTTP reply and then whole frames, reporting through the callbacks.
 * Sending runs through sendFrame(), which masks and queues one frame. It does not check for the
 * handshake, so callers wait for onOpen before they send. A close from either side sets m_closing,
 * after which sendFrame() drops what it is given.
 */
#include "tools/ws-client/RawClient.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
constexpr int kReadTickMs = 100;
}

RawClient::RawClient(const QUrl &url, const QString &origin, bool answerPings, qint64 readRate, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_origin(origin)
    , m_answerPings(answerPings)
    , m_readRate(readRate)
    , m_socket(new QTcpSocket(this))
{
    if (m_readRate > 0) {
        // A small socket buffer makes the kernel's window close, so the server sees a
        // slow reader.
        m_socket->setReadBufferSize(qMax<qint64>(4096, m_readRate * kReadTickMs / 1000));
        m_readTimer = new QTimer(this);
        m_readTimer->setInterval(kReadTickMs);
        connect(m_readTimer, &QTimer::timeout, this, &RawClient::readSome);
    } else {
        connect(m_socket, &QTcpSocket::readyRead, this, &RawClient::readSome);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_written += bytes;
        if (onBytesWritten)
            onBytesWritten();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // What came before the end is read, as a browser does, unless held.
        if (!m_holding) {
            m_buffer += m_socket->readAll();
            parse();
        }
        // The flag is set before the callback runs, so onClosed is called at most once. A close
        // frame parsed just above has already replaced the default code 1006.
        if (!m_closed && onClosed) {
            m_closed = true;
            onClosed(m_closeCode, m_closeReason);
        }
    });
}

void RawClient::open()
{
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        QByteArray key(16, 0);
        for (char &c : key)
            c = char(QRandomGenerator::global()->bounded(256));
        QByteArray request = "GET " + (m_url.path().isEmpty() ? QByteArray("/") : m_url.path().toUtf8()) + " HTTP/1.1\r\n";
        request += "Host: " + m_url.host().toUtf8() + ':' + QByteArray::number(m_url.port()) + "\r\n";
        request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        request += "Sec-WebSocket-Key: " + key.toBase64() + "\r\nSec-WebSocket-Version: 13\r\n";
        if (!m_origin.isEmpty())
            request += "Origin: " + m_origin.toUtf8() + "\r\n";
        request += "\r\n";
        m_socket->write(request);
        if (m_readTimer)
            m_readTimer->start();
    });
    // Binding has to come before connectToHost(), which otherwise lets the system pick the local
    // address.
    if (!bindAddress.isNull())
        m_socket->bind(bindAddress);
    m_socket->connectToHost(m_url.host(), quint16(m_url.port()));
}

qint64 RawClient::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void RawClient::setHolding(bool hold)
{
    m_holding = hold;
    // Held, the socket takes no more than a byte from the system: the server's close and
    // the end of its stream wait there, and only a write tells of a reset connection.
    if (m_readRate <= 0)
        m_socket->setReadBufferSize(hold ? 1 : 0);
    // Bytes already waiting may cause no further readyRead, so they are fetched here. m_holding
    // must be cleared by then, or readSome() would return at once.
    if (!hold)
        readSome();
}

void RawClient::readSome()
{
    if (m_holding)
        return;
    // A rate of 50000 bytes a second gives 5000 per tick. The floor of 1 matters for tiny rates: 5
    // * 100 / 1000 is 0, which the next line would take as no limit and read everything.
    const qint64 budget = m_readRate > 0 ? qMax<qint64>(1, m_readRate * kReadTickMs / 1000) : -1;
    m_buffer += budget > 0 ? m_socket->read(budget) : m_socket->readAll();
    if (clock) {
        m_readAt = clock();
        // When the last byte received reached this computer (its kernel's count, in
        // ticks of a few ms): never before the bytes just read, and apart from how long
        // this process waited for a CPU to read them.
        tcp_info info{};
        socklen_t size = sizeof info;
        // Example: clock() says 5000 and the kernel counts 12 ms since data last came, so the time
        // is 4988. With a read rate the time of reading stands.
        if (budget < 0 && getsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            m_readAt -= qint64(info.tcpi_last_data_recv);
    }
    parse();
}

void RawClient::parse()
{
    if (!m_open) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        if (!head.startsWith("HTTP/1.1 101")) {
            // Set before abort(), which emits disconnected and so passes the code 0 and the
            // server's status line to onClosed.
            m_closeCode = 0;
            m_closeReason = QString::fromLatin1(head.left(head.indexOf('\r')));
            m_socket->abort();
            return;
        }
        m_open = true;
        if (onOpen)
            onOpen();
    }
    while (m_buffer.size() >= 2) {
        const quint8 b0 = quint8(m_buffer[0]);
        const quint8 b1 = quint8(m_buffer[1]);
        // Up to 125 the low seven bits are the length itself; 126 and 127 announce a 2-byte or
        // 8-byte big-endian length. Bytes 126, 0x01, 0x2C mean 300 with a 4-byte header. An
        // incomplete frame stays in m_buffer and is read again from its first byte when more
        // arrives.
        qint64 length = b1 & 0x7f;
        int header = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return;
            length = qFromBigEndian<quint16>(m_buffer.constData() + 2);
            header = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return;
            length = qint64(qFromBigEndian<quint64>(m_buffer.constData() + 2));
            header = 10;
        }
        if (m_buffer.size() < header + length)
            return;
        const QByteArray payload = m_buffer.mid(header, length);
        // Removed before the callbacks run, so one that leads back into parse() by releasing a
        // hold finds the next frame, not this one again.
        m_buffer.remove(0, header + length);
        const quint8 opcode = b0 & 0x0f;
        const bool fin = b0 & 0x80;
        if (opcode == 0x9) {
            if (onPing)
                onPing();
            if (m_answerPings)
                sendFrame(0xA, payload);
        } else if (opcode == 0xA) {
            if (onPong)
                onPong();
        } else if (opcode == 0x8) {
            m_closeCode = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1005;
            m_closeReason = QString::fromUtf8(payload.mid(2));
            // parse() also runs from the disconnected handler, when no answer can go out. The echo
            // must precede m_closing, which would make sendFrame() drop it.
            if (m_socket->state() == QAbstractSocket::ConnectedState) {
                sendFrame(0x8, payload.left(2));
                m_closing = true;
                m_socket->disconnectFromHost();
            }
            return;
        } else if (opcode == 0x1 || opcode == 0x0) {
            // Pieces gather here until one has the final bit; pings in between leave them alone.
            // onText gets a reference that is emptied right after the call.
            m_message += payload;
            if (fin) {
                if (onText)
                    onText(m_message, m_readAt);
                m_message.clear();
            }
        }
    }
}

void RawClient::sendFrame(quint8 opcode, const QByteArray &payload, bool fin)
{
    if (m_closing)
        return;
    QByteArray frame;
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const qint64 n = payload.size();
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n < 65536) {
        frame.append(char(0x80 | 126));
        char len[2];
        qToBigEndian<quint16>(quint16(n), len);
        frame.append(len, 2);
    } else {
        frame.append(char(0x80 | 127));
        char len[8];
        qToBigEndian<quint64>(quint64(n), len);
        frame.append(len, 8);
    }
    const quint32 maskValue = QRandomGenerator::global()->generate();
    char mask[4];
    qToBigEndian<quint32>(maskValue, mask);
    frame.append(mask, 4);
    // Eight bytes at a time: a client sending large messages as fast as it can spent
    // most of its time here, a CPU the server it measures then waited for.
    const qsizetype head = frame.size();
    frame.append(payload);
    char *out = frame.data() + head;
    // The 4-byte mask twice over. Copying with memcpy keeps its byte order on any machine and
    // allows for unaligned data.
    quint64 key8;
    std::memcpy(&key8, mask, 4);
    std::memcpy(reinterpret_cast<char *>(&key8) + 4, mask, 4);
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, out + i, 8);
        word ^= key8;
        std::memcpy(out + i, &word, 8);
    }
    // The words end at a multiple of 8, so the mask starts over in step: of 13 bytes, 8 to 12 take
    // mask bytes 0, 1, 2, 3, 0.
    for (; i < n; ++i)
        out[i] = char(out[i] ^ mask[i % 4]);
    m_socket->write(frame);
}

void RawClient::sendBytes(const QByteArray &bytes)
{
    m_socket->write(bytes);
}

void RawClient::sendText(const QByteArray &text)
{
    if (frameBytes <= 0 || text.size() <= frameBytes) {
        sendFrame(0x1, text);
        return;
    }
    // Ten bytes with frameBytes 4 go as 4, 4 and 2: opcode 0x1, then 0x0 twice, with the final bit
    // only on the last.
    for (qint64 at = 0; at < text.size(); at += frameBytes)
        sendFrame(at == 0 ? 0x1 : 0x0, text.mid(at, frameBytes), at + frameBytes >= text.size());
}

void RawClient::close()
{
    QByteArray code(2, 0);
    qToBigEndian<quint16>(1000, code.data());
    sendFrame(0x8, code);
    // Set only after the close frame is queued, since sendFrame() refuses frames from here on.
    // disconnectFromHost() still lets queued bytes go out first.
    m_closing = true;
    m_socket->flush();
    m_socket->disconnectFromHost();
}
