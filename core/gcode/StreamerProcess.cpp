/*
 * Runs a program streamer as its own process and gives StreamerMachine its real ports. The entry
 * point reads the arguments, wraps the inherited socket as the command and status channel,
 * connects to the serial child's socket and runs the machine until the channel closes. Both
 * adapters hand out items already read before they wait on a descriptor, which is why each pairs
 * pollFd() with hasWaiting(). The prepared lines come from the analysis on disk, through a factory
 * the machine calls with the tag.
 */
#include "core/gcode/StreamerProcess.h"

#include "core/Clock.h"
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/StreamerMachine.h"
#include "core/link/ItemStream.h"
#include "core/link/SenderLink.h"

#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>

// --- command and status queues ---

SocketStreamerChannel::SocketStreamerChannel(int fd)
    : m_stream(std::make_unique<ItemStream>(fd))
{
}

SocketStreamerChannel::~SocketStreamerChannel() = default;

std::optional<QByteArray> SocketStreamerChannel::takeCommand(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    IpcItem item;
    for (;;) {
        // Items read earlier go first: poll() sees only bytes still in the socket and would not
        // wake for these. Items of other queues are dropped.
        while (m_stream->takeItem(item))
            if (item.queue == ipc::Cmd)
                return std::move(item.bytes);
        if (m_closed)
            return std::nullopt;
        // The read that finds the socket closed may also have brought commands, so they are handed
        // out before m_closed is set.
        const bool gone = m_stream->readAvailable() == ItemStream::Io::Closed;
        while (m_stream->takeItem(item))
            if (item.queue == ipc::Cmd)
                return std::move(item.bytes);
        if (gone) {
            m_closed = true;
            return std::nullopt;
        }
        // Each turn waits only for what is left: of 50 ms with 20 gone, poll() gets 30. A time-out
        // of 0 still makes one read, and a negative one passes -1, which waits without limit.
        const qint64 left = timeoutMs < 0 ? -1 : timeoutMs - timer.elapsed();
        if (timeoutMs >= 0 && left <= 0)
            return std::nullopt;
        pollfd pfd{m_stream->fd(), POLLIN, 0};
        ::poll(&pfd, 1, int(left));
    }
}

int SocketStreamerChannel::pollFd() const
{
    return m_closed ? -1 : m_stream->fd();
}

bool SocketStreamerChannel::hasWaiting() const
{
    return m_stream->hasItems();
}

void SocketStreamerChannel::report(const QByteArray &item)
{
    if (m_closed)
        return;
    m_stream->queue(ipc::Status, item);
    // Blocks until the item is written or the peer is gone. The 100 ms only bounds one wait; the
    // flush is then tried again.
    while (m_stream->hasPending()) {
        if (m_stream->flush() == ItemStream::Io::Closed) {
            m_closed = true;
            return;
        }
        if (m_stream->hasPending()) {
            pollfd pfd{m_stream->fd(), POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }
}

// --- serial child's queues ---

SocketPlannerLink::SocketPlannerLink()
    : m_link(std::make_unique<SenderLink>())
{
}

SocketPlannerLink::~SocketPlannerLink() = default;

bool SocketPlannerLink::connect(const QString &socketPath)
{
    m_path = socketPath;
    return m_link->connect(socketPath);
}

bool SocketPlannerLink::putLine(const QByteArray &frame)
{
    // Only putting a line reconnects; the other calls use the connection as it stands. The path is
    // empty until connect() was called.
    if (!m_link->isConnected() && !m_path.isEmpty())
        m_link->connect(m_path);
    return m_link->putLine(frame);
}

std::optional<QString> SocketPlannerLink::takeAck(int timeoutMs)
{
    return m_link->takeAck(timeoutMs);
}

int SocketPlannerLink::drainAcks()
{
    return m_link->drainAcks();
}

int SocketPlannerLink::pollFd() const
{
    return m_link->fd();
}

bool SocketPlannerLink::hasWaiting() const
{
    return m_link->hasWaiting();
}

bool SocketPlannerLink::isOpen() const
{
    return m_link->isConnected();
}

// --- prepared lines ---

namespace {
class BufferLines final : public PreparedLines {
public:
    explicit BufferLines(const QString &tag)
        : m_tag(tag)
        , m_buffer(tag)
        , m_id(m_buffer.info.analysisId)
    {
    }

    bool valid() const override { return m_buffer.ready(); }
    qint64 sourceLineCount() const override { return m_buffer.info.sourceLineCount; }
    qint64 lineCount() const override { return m_buffer.info.processedLineCount; }
    bool rewind() override
    {
        m_buffer.loadLineCache();
        return m_buffer.ready();
    }
    bool readLine(QByteArray &line) override { return m_buffer.readLine(line); }
    qint64 indexOfSourceLine(qint64 line) override { return m_buffer.indexOfSourceLine(line); }
    bool unchanged() const override
    {
        // Reads the info from disk afresh; a missing or invalid one counts as changed, as does
        // another analysis id.
        const auto info = loadGcodeInfo(m_tag);
        return info && info->valid && info->analysisId == m_id;
    }
    QString errorString() const override { return m_buffer.errorString(); }

private:
    QString m_tag;
    // Must stay declared before m_id, whose initialiser reads it: members are built in declaration
    // order.
    GcodeLineBuffer m_buffer;
    quint64 m_id;
};
} // namespace

std::unique_ptr<PreparedLines> openPreparedLines(const QString &tag)
{
    return std::make_unique<BufferLines>(tag);
}

// --- the process ---

int streamer_process_main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "streamer: missing tag\n");
        return 2;
    }
    const QString tag = QString::fromUtf8(argv[2]);
    int channelFd = -1;
    QString linkPath;
    qint64 ackTimeoutMs = 0;
    // Options come in name and value pairs after the tag; unknown pairs and a last name without a
    // value are ignored.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--channel-fd") == 0)
            channelFd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--link") == 0)
            linkPath = QFile::decodeName(argv[i + 1]);
        else if (std::strcmp(argv[i], "--ack-timeout-ms") == 0)
            ackTimeoutMs = std::atoll(argv[i + 1]);
    }
    if (channelFd < 0) {
        std::fprintf(stderr, "streamer: missing --channel-fd\n");
        return 2;
    }
    // Without this, writing to a socket whose peer has gone would kill the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);

    // The machine keeps references to the channel and the link, so both are declared before it and
    // outlive it.
    SocketStreamerChannel channel(channelFd);
    SocketPlannerLink link;
    // Not fatal: putLine() tries a non-empty path again when a line is sent.
    if (!link.connect(linkPath))
        channel.report("log Streamer: can't reach the serial link process at " + QFile::encodeName(linkPath));
    // The serial child passes the board's planner reports in order with the acknowledgements.
    StreamerMachine machine(tag, channel, link, openPreparedLines, Clock::system(), ackTimeoutMs, true);
    machine.run();
    return 0;
}
