#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What the streamer process talks to. The process itself joins these to its command
// and status sockets and to the serial child's sender and acknowledgement queues;
// tests put fakes in their place.

// The GUI side's two queues: commands in, status items out.
class StreamerChannel {
public:
    virtual ~StreamerChannel() = default;
    // Next command, waiting up to `timeoutMs` (negative: until one comes or the
    // channel closes). Nothing on time-out or once closed.
    virtual std::optional<QByteArray> takeCommand(int timeoutMs) = 0;
    // The GUI side has gone: the process ends.
    virtual bool closed() const = 0;
    virtual void report(const QByteArray &item) = 0;
    // A descriptor readable when a command comes (-1: none), and whether one was read
    // already: with both ports' descriptors a busy pass polls instead of asking in vain.
    virtual int pollFd() const { return -1; }
    virtual bool hasWaiting() const { return false; }
};

// The serial child's sender and acknowledgement queues.
class PlannerLink {
public:
    virtual ~PlannerLink() = default;
    // Puts one program-line frame on the sender queue; false when the link is gone.
    virtual bool putLine(const QByteArray &frame) = 0;
    // "ACK" or "NACK", waiting up to `timeoutMs`; nothing on time-out or when gone.
    virtual std::optional<QString> takeAck(int timeoutMs) = 0;
    // Discards every acknowledgement waiting now.
    virtual int drainAcks() = 0;
    virtual bool isOpen() const = 0;
    // As StreamerChannel's, for acknowledgements.
    virtual int pollFd() const { return -1; }
    virtual bool hasWaiting() const { return false; }
};

// The prepared lines of one analysis tag, read front to back.
class PreparedLines {
public:
    virtual ~PreparedLines() = default;
    virtual bool valid() const = 0;
    virtual qint64 sourceLineCount() const = 0;
    virtual qint64 lineCount() const = 0;
    // Reads from the first line again; false when the file can no longer be read.
    virtual bool rewind() = 0;
    // The next line; false at the end or on a failure (then valid() turns false).
    virtual bool readLine(QByteArray &line) = 0;
    // Index of the first line whose source number is `line` or more; lineCount() when none.
    virtual qint64 indexOfSourceLine(qint64 line) = 0;
    // The analysis files on disk are still the ones loaded (not rewritten since).
    virtual bool unchanged() const = 0;
    virtual QString errorString() const = 0;
};

using PreparedLinesFactory = std::function<std::unique_ptr<PreparedLines>(const QString &tag)>;
