#pragma once
#include <QByteArray>
#include <cstdint>
#include <deque>

// Queue items as they cross a Unix stream socket between processes: one byte naming
// the queue, the item's length as unsigned 32-bit little-endian, then the bytes.
namespace ipc {
enum Queue : uint8_t {
    Cmd = 'C',    // GUI -> serial child: "open <tag> <port>", "close"
    Status = 'S', // serial child -> GUI: "ready 0", "open_success <tag> <bytes dropped>", "open_fail <tag>",
                  // "comm_error <tag>", "closed <tag>"
    Tx = 'T',     // GUI -> serial child: bytes to write unchanged
    Urgent = 'U', // GUI -> serial child: bytes written ahead of every waiting frame and line
    Rx = 'R',     // serial child -> GUI: bytes as one read returned them
    Sender = 'L', // streamer -> serial child: one program-line frame
    Ack = 'A',    // serial child -> streamer: "ACK" or "NACK"
};
inline constexpr uint32_t kMaxItem = 16u << 20; // far above any frame or firmware block
inline constexpr int kHeader = 5;

QByteArray encode(uint8_t queue, const QByteArray &bytes);
} // namespace ipc

struct IpcItem {
    uint8_t queue = 0;
    QByteArray bytes;
};

// One end of an item stream on a socket, without blocking: reads whatever waits and
// splits it into items, and writes queued items as far as the socket takes them.
class ItemStream {
public:
    enum class Io { Ok, Closed };

    explicit ItemStream(int fd);
    ~ItemStream();
    ItemStream(const ItemStream &) = delete;
    ItemStream &operator=(const ItemStream &) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Reads what waits (bounded per call). Closed on end of stream, a socket error or
    // an item too large to be real; items decoded before that can still be taken.
    Io readAvailable();
    bool takeItem(IpcItem &out);
    bool hasItems() const { return !m_items.empty(); }

    void queue(uint8_t queue, const QByteArray &bytes);
    void queueEncoded(const QByteArray &encoded);
    // Writes as much of the queued bytes as the socket takes now.
    Io flush();
    bool hasPending() const { return m_outPos < m_out.size(); }

private:
    void decode();

    int m_fd = -1;
    QByteArray m_in;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    std::deque<IpcItem> m_items;
};
