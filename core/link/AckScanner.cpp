/*
 * Cuts a byte stream into frames and turns the few kinds the streamer needs into text items and
 * acknowledgements. A frame is a start byte, its total length, a type, the payload and an end
 * byte. feed() appends to the kept buffer and scan() consumes it from the front, so an unfinished
 * frame waits there for the next call.
 */
#include "core/link/AckScanner.h"

namespace {
constexpr char kStart = 0x01;
constexpr unsigned char kEnd = 0xFF;
constexpr unsigned char kStatusCode = 161;
constexpr unsigned char kPlannerAck = 65;
constexpr unsigned char kPlannerNack = 66;
constexpr unsigned char kProgramEnd = 67;
constexpr unsigned char kStreamBuffer = 213;
constexpr unsigned char kCurrentLine = 215;
constexpr int kMinFrame = 4;

// Drops bytes from `from` up to the next start byte (or all of them).
void resync(QByteArray &buffer, qsizetype from)
{
    const qsizetype next = buffer.indexOf(kStart, from);
    if (next < 0)
        buffer.clear();
    else
        buffer.remove(0, next);
}
} // namespace

AckScanner::Result AckScanner::scan(QByteArray &buffer)
{
    Result result;
    while (!buffer.isEmpty()) {
        if (buffer.at(0) != kStart) {
            resync(buffer, 0);
            continue;
        }
        if (buffer.size() < kMinFrame)
            break;
        const int length = static_cast<unsigned char>(buffer.at(1));
        if (length < kMinFrame) {
            // Byte 0 is a start byte here, so the search begins at 1; from 0 it would find the
            // same byte and loop forever.
            resync(buffer, 1);
            continue;
        }
        if (buffer.size() < length)
            break;
        if (static_cast<unsigned char>(buffer.at(length - 1)) != kEnd) {
            resync(buffer, 1);
            continue;
        }
        const auto type = static_cast<unsigned char>(buffer.at(2));
        // Payload byte i; in a 4-byte frame byte(0) is the end byte 0xFF, which matches no code
        // below.
        const auto byte = [&](int i) { return static_cast<unsigned char>(buffer.at(3 + i)); };
        if (type == kStatusCode) {
            const auto code = byte(0);
            if (code == kPlannerAck) {
                result.acks.push_back(Ack::Accept);
                result.items.emplace_back("ACK");
            } else if (code == kPlannerNack) {
                result.acks.push_back(Ack::Refuse);
                result.items.emplace_back("NACK");
            } else if (code == kProgramEnd && length == 5) {
                result.items.emplace_back("END");
            }
        } else if (type == kStreamBuffer && length == 6) {
            result.items.push_back("LEVEL " + QByteArray::number(byte(0)) + ' ' + QByteArray::number(byte(1)));
        } else if (type == kCurrentLine && length == 8) {
            // Lowest byte first: payload 2C 01 00 00 gives 44 + 256 = 300, and FF FF FF FF gives
            // -1.
            const auto line = qint32(quint32(byte(0)) | quint32(byte(1)) << 8 | quint32(byte(2)) << 16
                                     | quint32(byte(3)) << 24);
            result.items.push_back("LINE " + QByteArray::number(line));
        }
        // Frames of other types are dropped here too, without an item.
        buffer.remove(0, length);
    }
    result.usedUp = buffer.isEmpty();
    return result;
}

AckScanner::Result AckScanner::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    return scan(m_buffer);
}
