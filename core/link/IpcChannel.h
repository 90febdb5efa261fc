#pragma once
#include "core/link/ItemStream.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// The GUI process's end of the socket to a child process. send() writes an item at once
// when nothing waits ahead of it and the socket takes it, else appends it to an outgoing
// buffer that an I/O thread writes; it never blocks its caller. Received items are handed
// to `onItem` in the I/O thread, and `onClosed` runs once when the peer goes away.
class IpcChannel {
public:
    using ItemHandler = std::function<void(IpcItem &&)>;
    using ClosedHandler = std::function<void()>;

    // Takes ownership of `fd`.
    IpcChannel(int fd, ItemHandler onItem, ClosedHandler onClosed);
    ~IpcChannel();
    IpcChannel(const IpcChannel &) = delete;
    IpcChannel &operator=(const IpcChannel &) = delete;

    // Any thread. Dropped once the channel is closed.
    void send(uint8_t queue, const QByteArray &bytes);
    // Writes what is still queued (bounded wait), then closes the socket.
    void stop();
    bool isClosed() const { return m_closed; }

private:
    void run();
    void wakeUp();

    ItemStream m_stream;
    ItemHandler m_onItem;
    ClosedHandler m_onClosed;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    QByteArray m_outgoing;
    bool m_ioPending = false; // the stream holds bytes the socket has not taken yet
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
    std::thread m_thread;
};
