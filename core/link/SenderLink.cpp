/*
 * Connects to a Unix stream socket, sends program-line frames and picks the acknowledgements out
 * of what comes back. All traffic goes through one ItemStream, created by a successful connect()
 * and destroyed by close(), which also runs when a write or read finds the link closed. putLine()
 * doesn't wait for an acknowledgement; takeAck() or drainAcks() fetches it later.
 */
#include "core/link/SenderLink.h"

#include "core/link/ItemStream.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Defined here because the header only forward-declares ItemStream, and unique_ptr needs the
// complete type to delete it.
SenderLink::SenderLink() = default;
SenderLink::~SenderLink() = default;

bool SenderLink::connect(const QString &socketPath)
{
    close();
    const QByteArray p = QFile::encodeName(socketPath);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed address supplies: a
    // 108-byte sun_path holds at most 107 bytes.
    if (p.isEmpty() || p.size() >= qsizetype(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    m_stream = std::make_unique<ItemStream>(fd);
    return true;
}

int SenderLink::fd() const
{
    return m_stream ? m_stream->fd() : -1;
}

bool SenderLink::hasWaiting() const
{
    return m_stream && m_stream->hasItems();
}

bool SenderLink::isConnected() const
{
    return m_stream && m_stream->isOpen();
}

void SenderLink::close()
{
    m_stream.reset();
}

bool SenderLink::putLine(const QByteArray &frame)
{
    if (!isConnected())
        return false;
    m_stream->queue(ipc::Sender, frame);
    // Returns only once the frame is flushed or the link has closed; the poll waits for room
    // instead of spinning.
    while (m_stream->hasPending()) {
        if (m_stream->flush() == ItemStream::Io::Closed) {
            close();
            return false;
        }
        if (m_stream->hasPending()) {
            pollfd pfd{m_stream->fd(), POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }
    return true;
}

std::optional<QString> SenderLink::nextAck()
{
    IpcItem item;
    // Items from any other queue are discarded on the way.
    while (m_stream && m_stream->takeItem(item))
        if (item.queue == ipc::Ack)
            return QString::fromLatin1(item.bytes);
    return std::nullopt;
}

std::optional<QString> SenderLink::takeAck(int timeoutMs)
{
    if (auto ack = nextAck())
        return ack;
    if (!isConnected())
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const bool closed = m_stream->readAvailable() == ItemStream::Io::Closed;
        if (auto ack = nextAck())
            return ack;
        // Acted on only after nextAck(), since close() would destroy acknowledgements that arrived
        // together with the hang-up.
        if (closed) {
            close();
            return std::nullopt;
        }
        // With a timeout of 0 this ends the call after one read, without polling.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return std::nullopt;
        pollfd pfd{m_stream->fd(), POLLIN, 0};
        ::poll(&pfd, 1, int(left));
    }
}

int SenderLink::drainAcks()
{
    int n = 0;
    while (takeAck(0))
        ++n;
    return n;
}
