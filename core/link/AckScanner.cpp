#include "core/link/AckScanner.h"

namespace {
constexpr char kStart = 0x01;
constexpr unsigned char kEnd = 0xFF;
constexpr unsigned char kStatusCode = 161;
constexpr unsigned char kPlannerAck = 65;
constexpr unsigned char kPlannerNack = 66;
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
            resync(buffer, 1);
            continue;
        }
        if (buffer.size() < length)
            break;
        if (static_cast<unsigned char>(buffer.at(length - 1)) != kEnd) {
            resync(buffer, 1);
            continue;
        }
        if (static_cast<unsigned char>(buffer.at(2)) == kStatusCode) {
            const auto code = static_cast<unsigned char>(buffer.at(3));
            if (code == kPlannerAck)
                result.acks.push_back(Ack::Accept);
            else if (code == kPlannerNack)
                result.acks.push_back(Ack::Refuse);
        }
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
