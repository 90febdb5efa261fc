#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

// The server's side of one WebSocket (RFC 6455) over a TCP connection it was given: the
// opening handshake, then text messages in both directions, pings and the closing
// handshake. It is strict where the protocol asks a server to be: a client frame that is
// not masked, has reserved bits or opcodes, a control frame that is long or fragmented,
// text that is not UTF-8 or a message past the size limit closes the connection with the
// matching code. Nothing is read from the network while reading is paused, so a client
// that sends faster than it is served is held back by TCP.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    enum CloseCode : quint16 {
        CloseNormal = 1000,
        CloseGoingAway = 1001,
        CloseProtocolError = 1002,
        CloseWrongDatatype = 1003,
        CloseBadPayload = 1007,
        ClosePolicyViolated = 1008,
        CloseTooMuchData = 1009,
    };

    // The longest request line with its headers of the opening handshake.
    static constexpr qint64 kMaxHandshakeBytes = 16 * 1024;
    // Bytes taken from the socket at a time.
    static constexpr qint64 kReadPiece = 256 * 1024;
    // Every byte read is paid for as it is read; a piece of a text message carrying
    // fewer than this many bytes costs as much as a message besides.
    static constexpr qint64 kPaidPieceBytes = 4096;
    // A client that asks pings faster than it reads the pongs gets none past this.
    static constexpr qint64 kMaxPongBacklog = 64 * 1024;

    // Takes `socket` (connected, nothing read from it yet) as its child.
    explicit WebSocketConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    bool isOpen() const { return m_state == State::Open; }
    // True once the TCP connection has ended (disconnected() was emitted).
    bool tcpEnded() const { return m_gone; }
    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }
    // The handshake's Origin header (empty without one) and request target.
    QString origin() const { return m_origin; }
    QByteArray requestTarget() const { return m_target; }

    // The largest message (all its frames together) a client may send.
    void setMaxMessageBytes(qint64 bytes) { m_maxMessage = bytes; }
    // A message in pieces not finished within this closes the connection (policy). Only
    // time in which the server waits for the client counts: while it holds bytes the
    // client sent unread (reading paused or throttled), the clock stands.
    static constexpr int kMaxMessageMs = 30000;
    void setMaxMessageMs(int ms) { m_maxMessageMs = ms; }
    // A connection that ends from this side (failed, refused, or its closing handshake
    // done) sends its last words, shuts its sending side and reads on, throwing away what
    // comes, until the client ends its side or this long has passed (then it is cut off):
    // closing a socket with input unread resets the connection, and a client that was
    // still sending lost the close frame and its reason.
    static constexpr int kLingerMs = 2000;
    void setLingerMs(int ms) { m_lingerMs = ms; }
    // Asked with the bytes of every read from the socket once the handshake is done
    // (`messages` 0; what is read past or thrown away after a close too), and with one
    // message for every frame that is not the last of a text message nor a piece of at
    // least kPaidPieceBytes (control frames, small pieces, binary); false stops reading
    // until resumeReading().
    void setReadGate(std::function<bool(qint64 bytes, int messages)> gate) { m_readGate = std::move(gate); }
    void resumeReading();
    bool throttled() const { return m_throttled || m_readHeld; }
    // Every frame read from the client, counted: any of them shows it is there.
    quint64 framesRead() const { return m_framesRead; }
    // The last large message's room is kept this long for the next one.
    static constexpr int kSpareMs = 2000;
    // Room this connection holds for what it read and has not made a message of yet.
    qint64 inputRoomBytes() const { return m_in.capacity() + m_message.capacity() + m_spare.capacity(); }

    // One text message of UTF-8 bytes; ignored once closing.
    void sendTextMessage(const QByteArray &utf8);
    void ping(const QByteArray &payload = {});
    // Writes what waits to the network now, as far as it takes it without waiting.
    void flush();
    // Starts the closing handshake: the close frame goes out, messages that come after it
    // are dropped, and the connection ends when the client answers (or goes).
    void close(quint16 code = CloseNormal, const QString &reason = {});
    // Ends the connection at once.
    void abort();

    qint64 bytesToWrite() const;
    // While paused no byte is taken from the socket; its buffer and the network hold them.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }

signals:
    void opened();
    void textMessageReceived(const QByteArray &utf8);
    void pong(quint64 elapsedMs, const QByteArray &payload);
    void bytesWritten(qint64 bytes);
    // Once, when the connection stops taking messages for good: the server closed or
    // failed it, the closing handshake is done, a handshake was refused, or the TCP
    // connection ended. Its TCP connection may stay a while after (see kLingerMs).
    void finished();
    // Once, when the TCP connection has ended (whichever side ended it, handshake or not),
    // after finished().
    void disconnected();

private:
    enum class State { Handshake, Open, Closing, Closed };

    void readSome();
    // Each returns false when it needs more bytes than are here.
    bool readHandshake();
    bool readFrame();
    // Takes the data frame's payload from what was read; true once the frame is whole.
    bool readPayload();
    // Unmasks the frame's bytes in the message from `from` on.
    void unmaskTail(qsizetype from);
    // A new message's room for a first frame of `length` bytes.
    void startMessage(qsizetype length);
    void keepSpare(const QByteArray &message);
    void answerHandshake(const QByteArray &head);
    void refuseHandshake(const QByteArray &status, const QByteArray &extraHeaders = {});
    void handleControl(int opcode, const QByteArray &payload);
    // Fails the connection: a close frame with `code`, then the end of the connection.
    void fail(quint16 code, const QString &reason);
    void writeFrame(int opcode, const QByteArray &payload);
    // What is written goes out, then the connection lingers until the client ends it (or
    // kLingerMs ends it).
    void endAfterWrites();
    // Once all is written, the sending side is shut: the client reads to the end.
    void shutWritingWhenWritten();
    // While lingering: what comes is read and thrown away, so the client's end is seen
    // and closing leaves nothing unread.
    void discardInput();
    // From the handshake or open to `to`, telling finished() once.
    void leaveOpen(State to);
    void socketGone();
    // Runs the unfinished message's clock while the server waits for the client, and
    // stops it while the server holds what the client sent.
    void judgeMessageClock();

    QTcpSocket *m_socket;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    State m_state = State::Handshake;
    bool m_paused = false;
    bool m_gone = false;
    bool m_reading = false;
    bool m_lingering = false;
    bool m_writingShut = false;
    int m_lingerMs = kLingerMs;

    QByteArray m_in;     // bytes taken from the socket, not yet used
    qint64 m_inAt = 0;   // where the unused ones start

    // The data frame being read: where its payload starts in the message (it is read
    // there, unmasked), what is still to come.
    bool m_inFrame = false;
    bool m_frameFin = false;
    int m_frameOpcode = 0;
    quint64 m_frameLeft = 0;
    char m_frameMask[4] = {};
    quint64 m_frameLength = 0;
    qsizetype m_frameStart = 0;
    bool m_frameDropped = false; // read past, not kept
    QTimer *m_readTimer = nullptr; // reads on in the next turn of the event loop

    // The message being put together from its frames.
    bool m_inMessage = false;
    int m_messageOpcode = 0;
    QByteArray m_message;
    qint64 m_maxMessage = 4 * 1024 * 1024;
    QByteArray m_spare; // the last large message, its room for the next
    QTimer *m_spareTimer = nullptr;

    QString m_origin;
    QByteArray m_target;
    QElapsedTimer m_pingClock;
    bool m_closeSent = false;
    bool m_throttled = false; // frames wait until resumeReading()
    bool m_readHeld = false;  // the socket is not read until resumeReading()
    quint64 m_framesRead = 0;
    std::function<bool(qint64, int)> m_readGate;
    int m_maxMessageMs = kMaxMessageMs;
    QTimer *m_messageTimer = nullptr;
    int m_messageLeftMs = 0; // of the unfinished message's time, what is left
};
