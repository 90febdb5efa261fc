/*
 * Frames items for a stream socket and splits the received bytes back into items. Incoming bytes
 * collect in m_in, decode moves each complete item to m_items, and takeItem hands them out in
 * order of arrival. Outgoing items are appended to m_out, and flush advances m_outPos over what
 * the socket accepted. There is no lock here, so threads that share a stream must take turns.
 */
#include "core/link/ItemStream.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace ipc {
QByteArray encode(uint8_t queue, const QByteArray &bytes)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    QByteArray out;
    out.reserve(kHeader + bytes.size());
    out.append(char(queue));
    // Lowest byte first: a length of 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(char((n >> (8 * i)) & 0xFF));
    out.append(bytes);
    return out;
}
} // namespace ipc

ItemStream::ItemStream(int fd)
    : m_fd(fd)
{
}

ItemStream::~ItemStream()
{
    close();
}

void ItemStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the stream closed, so a second close, such as the destructor's after an explicit one,
    // does nothing.
    m_fd = -1;
}

ItemStream::Io ItemStream::readAvailable()
{
    if (m_fd < 0)
        return Io::Closed;
    constexpr qsizetype kChunk = 64 * 1024;
    constexpr qsizetype kPerCall = 4 * 1024 * 1024;
    qsizetype total = 0;
    Io io = Io::Ok;
    // The cap keeps a fast peer from holding the caller here; what is left waits in the socket for
    // the next call.
    while (total < kPerCall) {
        const qsizetype old = m_in.size();
        m_in.resize(old + kChunk);
        const ssize_t n = ::recv(m_fd, m_in.data() + old, kChunk, MSG_DONTWAIT);
        // Trims the buffer to what arrived; after a failed read it is back at its old size, with
        // no stray bytes for decode.
        m_in.resize(old + (n > 0 ? n : 0));
        if (n > 0) {
            total += n;
            if (n < kChunk)
                break; // drained for now: a further recv would only say so, at a syscall's cost
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        io = Io::Closed; // end of stream or a socket error
        break;
    }
    decode();
    if (m_in.size() >= ipc::kHeader) {
        uint32_t n = 0;
        // decode stops at an oversized length without reporting it, so the header now at the front
        // is read again to turn that case into Closed.
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(static_cast<unsigned char>(m_in.at(1 + i))) << (8 * i);
        if (n > ipc::kMaxItem)
            io = Io::Closed;
    }
    return io;
}

void ItemStream::decode()
{
    qsizetype pos = 0;
    while (m_in.size() - pos >= ipc::kHeader) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(static_cast<unsigned char>(m_in.at(pos + 1 + i))) << (8 * i);
        // An incomplete item stays for the next read: with a length of 3 and 7 bytes present, only
        // 2 follow the header.
        if (n > ipc::kMaxItem || m_in.size() - pos - ipc::kHeader < qsizetype(n))
            break;
        m_items.push_back({static_cast<uint8_t>(m_in.at(pos)), m_in.mid(pos + ipc::kHeader, n)});
        pos += ipc::kHeader + n;
    }
    if (pos > 0)
        m_in.remove(0, pos);
}

bool ItemStream::takeItem(IpcItem &out)
{
    if (m_items.empty())
        return false;
    out = std::move(m_items.front());
    m_items.pop_front();
    return true;
}

void ItemStream::queue(uint8_t queue, const QByteArray &bytes)
{
    queueEncoded(ipc::encode(queue, bytes));
}

void ItemStream::queueEncoded(const QByteArray &encoded)
{
    // Dropping the sent part shifts the rest, so it waits until everything is sent or over 1 MiB
    // has gone.
    if (m_outPos > 0 && (m_outPos == m_out.size() || m_outPos > 1024 * 1024)) {
        m_out.remove(0, m_outPos);
        m_outPos = 0;
    }
    m_out.append(encoded);
}

ItemStream::Io ItemStream::flush()
{
    if (m_fd < 0)
        return Io::Closed;
    while (hasPending()) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_outPos, size_t(m_out.size() - m_outPos),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_outPos += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket is no error: hasPending stays true and the caller flushes again once the
        // socket is writable.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Io::Ok;
        return Io::Closed;
    }
    m_out.clear();
    m_outPos = 0;
    return Io::Ok;
}
