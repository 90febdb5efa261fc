#pragma once
#include "core/gcode/StreamerPorts.h"

#include <QString>
#include <memory>

class ItemStream;
class SenderLink;

// Hidden first argument that makes the executable run as a program streamer:
//   qmx-x --qmx-streamer TAG --channel-fd N --link PATH [--ack-timeout-ms T]
// N is the inherited socket to the GcodeSender (commands in, status items out), PATH
// the serial child's streamer socket (sender and acknowledgement queues), T the time-out
// of the wait for an acknowledgement (default StreamerMachine::kAckTimeoutMs).
inline constexpr const char *kStreamerRole = "--qmx-streamer";

int streamer_process_main(int argc, char **argv);

// The command and status queues of a streamer process, on its inherited socket.
class SocketStreamerChannel final : public StreamerChannel {
public:
    explicit SocketStreamerChannel(int fd);
    ~SocketStreamerChannel() override;

    std::optional<QByteArray> takeCommand(int timeoutMs) override;
    bool closed() const override { return m_closed; }
    void report(const QByteArray &item) override;
    int pollFd() const override;
    bool hasWaiting() const override;

private:
    std::unique_ptr<ItemStream> m_stream;
    bool m_closed = false;
};

// The serial child's queues, through its streamer socket.
class SocketPlannerLink final : public PlannerLink {
public:
    SocketPlannerLink();
    ~SocketPlannerLink() override;
    bool connect(const QString &socketPath);

    // A link process that was restarted listens at the same path again: a line put
    // while the old connection is gone goes over a new one.
    bool putLine(const QByteArray &frame) override;
    std::optional<QString> takeAck(int timeoutMs) override;
    int drainAcks() override;
    bool isOpen() const override;
    int pollFd() const override;
    bool hasWaiting() const override;

private:
    std::unique_ptr<SenderLink> m_link;
    QString m_path;
};

// The prepared lines of a tag, as the analyser left them on disk.
std::unique_ptr<PreparedLines> openPreparedLines(const QString &tag);
