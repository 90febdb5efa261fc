#pragma once
#include <QByteArray>
#include <vector>

// Picks the board's planner acknowledgements (status-code frames 01 05 A1 41|42 FF)
// out of the received byte stream, so the streamer learns of them without a round
// trip through the GUI process. With them, in the same order, the reports the streamer
// checks the board's planner against: stream-buffer level, current line, program end. Bytes are scanned as whole board frames; anything
// that is not one is skipped up to the next start byte, so acknowledgements that
// follow stray bytes are still found.
class AckScanner {
public:
    enum class Ack { Accept, Refuse };

    struct Result {
        std::vector<Ack> acks;
        // Everything for the streamer in the order received: "ACK", "NACK",
        // "LEVEL <level> <size>", "LINE <n>", "END".
        std::vector<QByteArray> items;
        bool usedUp = false; // the buffer was consumed completely
    };

    // Scans `buffer` in place: whole frames and skipped bytes are removed, an
    // incomplete frame at the end stays for the next read.
    static Result scan(QByteArray &buffer);

    // Appends `bytes` to the peek buffer and scans it.
    Result feed(const QByteArray &bytes);
    const QByteArray &pending() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

    static const char *text(Ack ack) { return ack == Ack::Accept ? "ACK" : "NACK"; }

private:
    QByteArray m_buffer;
};
