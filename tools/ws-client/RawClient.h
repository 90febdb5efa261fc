#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QTcpSocket;
class QTimer;

// The client side of the WebSocket protocol written out by hand over TCP, for what a
// library client will not do: leave pings unanswered, or read slowly.
class RawClient : public QObject {
public:
    RawClient(const QUrl &url, const QString &origin, bool answerPings, qint64 readRate, QObject *parent);

    void open();
    void sendText(const QByteArray &text);
    // One masked frame with `payload` (empty pings, pieces of a text never finished).
    void sendFrame(quint8 opcode, const QByteArray &payload, bool fin = true);
    // Bytes written as they are, after the handshake.
    void sendBytes(const QByteArray &bytes);
    void close();
    qint64 bytesToWrite() const;
    // Holding: nothing is read, so the kernel's window closes as for a client that never
    // reads; releasing reads what waited.
    void setHolding(bool hold);
    // Bytes handed to the system so far.
    qint64 bytesWritten() const { return m_written; }
    // Its close is sent: no frame goes after it.
    bool closing() const { return m_closing; }

    // The local address to connect from (none: the system's choice).
    QHostAddress bindAddress;
    // A text longer than this goes in frames of this many bytes, as a browser sends a
    // large message (0: one frame).
    qint64 frameBytes = 0;

    std::function<void()> onOpen;
    // A text and the time (ms on `clock`) its last byte reached this computer, as the
    // kernel tells (when it was read, with a read rate): neither this client's own work
    // on what came before it nor its wait for a CPU makes it late.
    std::function<void(const QByteArray &, qint64)> onText;
    std::function<qint64()> clock;
    std::function<void()> onPing;
    std::function<void()> onPong;
    std::function<void(int, const QString &)> onClosed;
    std::function<void()> onBytesWritten;

private:
    void readSome();
    void parse();

    QUrl m_url;
    QString m_origin;
    bool m_answerPings;
    qint64 m_readRate;
    QTcpSocket *m_socket;
    QTimer *m_readTimer = nullptr;
    QByteArray m_buffer;
    QByteArray m_message;
    qint64 m_readAt = 0; // when the bytes now parsed were read
    bool m_open = false;
    bool m_holding = false;
    bool m_closed = false;
    bool m_closing = false;
    qint64 m_written = 0;
    int m_closeCode = 1006;
    QString m_closeReason;
};
