#pragma once
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class ItemStream;

// A streamer process's end of the serial child's sender and acknowledgement queues,
// reached over CommProcess::streamerSocketPath(). The child writes each program line
// to the board and sends every planner acknowledgement ("ACK" or "NACK") to the
// client that put the line written last. One thread at a time.
class SenderLink {
public:
    SenderLink();
    ~SenderLink();
    SenderLink(const SenderLink &) = delete;
    SenderLink &operator=(const SenderLink &) = delete;

    bool connect(const QString &socketPath);
    bool isConnected() const;
    void close();

    // Puts one whole program-line frame on the sender queue. False when the link is gone.
    bool putLine(const QByteArray &frame);
    // Takes the next acknowledgement, waiting up to `timeoutMs` (0: only look).
    std::optional<QString> takeAck(int timeoutMs = 0);
    // Takes and discards every acknowledgement waiting now; returns how many.
    int drainAcks();
    // The socket, readable when an acknowledgement arrives; -1 when not connected.
    int fd() const;
    // Something already read waits to be taken.
    bool hasWaiting() const;

private:
    std::optional<QString> nextAck();

    std::unique_ptr<ItemStream> m_stream;
};
