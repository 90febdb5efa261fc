#include "core/link/IpcChannel.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

IpcChannel::IpcChannel(int fd, ItemHandler onItem, ClosedHandler onClosed)
    : m_stream(fd)
    , m_onItem(std::move(onItem))
    , m_onClosed(std::move(onClosed))
{
    if (::pipe(m_wake) == 0) {
        for (int end : m_wake) {
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
            ::fcntl(end, F_SETFL, O_NONBLOCK);
        }
    }
    m_thread = std::thread([this] { run(); });
}

IpcChannel::~IpcChannel()
{
    stop();
    for (int end : m_wake)
        if (end >= 0)
            ::close(end);
}

void IpcChannel::send(uint8_t queue, const QByteArray &bytes)
{
    if (m_closed)
        return;
    const QByteArray encoded = ipc::encode(queue, bytes);
    {
        std::lock_guard lock(m_mutex);
        if (!m_stream.isOpen())
            return;
        // With nothing ahead of it the item goes straight onto the socket: waking the I/O
        // thread for every command costs more than the command (a line's round trip holds
        // several). What the socket does not take now, the I/O thread writes.
        qsizetype written = 0;
        if (m_outgoing.isEmpty() && !m_ioPending) {
            while (written < encoded.size()) {
                const ssize_t n = ::send(m_stream.fd(), encoded.constData() + written, size_t(encoded.size() - written),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    written += n;
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    break; // full, or the peer gone: the I/O thread finds out
            }
            if (written == encoded.size())
                return;
        }
        m_outgoing.append(encoded.constData() + written, encoded.size() - written);
    }
    wakeUp();
}

void IpcChannel::wakeUp()
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
}

void IpcChannel::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    wakeUp();
    m_thread.join();
    std::lock_guard lock(m_mutex); // a direct write never meets a closed (or reused) descriptor
    m_stream.close();
    m_closed = true;
}

void IpcChannel::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point stopDeadline{};
    bool peerGone = false;
    for (;;) {
        // The lock covers only handing the queue over, never a write: a sender (the GUI
        // thread with a feed hold) must not wait while this thread is descheduled mid-send.
        // m_ioPending stays set while this thread has bytes to write, so a sender's direct
        // write never lands between two parts of one item.
        QByteArray batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_outgoing);
            if (!batch.isEmpty())
                m_ioPending = true;
        }
        if (!batch.isEmpty())
            m_stream.queueEncoded(batch);
        if (m_stream.hasPending() && m_stream.flush() == ItemStream::Io::Closed) {
            peerGone = true;
            break;
        }
        if (!m_stream.hasPending()) {
            // What came in meanwhile stays queued; its sender's wake-up brings us back.
            std::lock_guard lock(m_mutex);
            if (m_outgoing.isEmpty())
                m_ioPending = false;
        }
        if (m_stop) {
            // Hand over what is already queued (a last close request), but never hang.
            if (stopDeadline == Clock::time_point{})
                stopDeadline = Clock::now() + std::chrono::milliseconds(500);
            if (!m_stream.hasPending() || Clock::now() >= stopDeadline)
                break;
        }
        pollfd fds[2] = {{m_stream.fd(), short(POLLIN | (m_stream.hasPending() ? POLLOUT : 0)), 0},
                         {m_wake[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, m_stop ? 50 : -1);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (::read(m_wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto io = m_stream.readAvailable();
            IpcItem item;
            while (m_stream.takeItem(item))
                m_onItem(std::move(item));
            if (io == ItemStream::Io::Closed) {
                peerGone = true;
                break;
            }
        }
    }
    m_closed = true;
    if (peerGone && !m_stop && m_onClosed)
        m_onClosed();
}
