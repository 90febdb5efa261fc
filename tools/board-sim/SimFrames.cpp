/*
 * Cuts the incoming byte stream into program frames and raw runs, and builds the board's frames
 * for the other direction. Incomplete frames wait in one buffer, so feed() takes pieces of any
 * size.
 */
#include "tools/board-sim/SimFrames.h"

ProgramFrameParser::ProgramFrameParser(FrameFn onFrame, RawFn onRaw)
    : m_onFrame(std::move(onFrame))
    , m_onRaw(std::move(onRaw))
{
}

void ProgramFrameParser::emitRaw(qsizetype n)
{
    m_onRaw(m_buffer.left(n));
    m_buffer.remove(0, n);
}

void ProgramFrameParser::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    while (!m_buffer.isEmpty()) {
        if (m_buffer.at(0) != 0x01) {
            const qsizetype next = m_buffer.indexOf(char(0x01));
            emitRaw(next < 0 ? m_buffer.size() : next);
            continue;
        }
        if (m_buffer.size() < 3)
            return;
        const int length = static_cast<unsigned char>(m_buffer.at(1)) | (static_cast<unsigned char>(m_buffer.at(2)) << 8);
        // Five bytes make an empty frame. On a shorter length only the 01 goes out as raw, and the
        // search resumes right behind it.
        if (length < 5) {
            emitRaw(1);
            continue;
        }
        if (m_buffer.size() < length)
            return;
        if (static_cast<unsigned char>(m_buffer.at(length - 1)) != 0xFF) {
            emitRaw(1);
            continue;
        }
        const auto type = static_cast<uint8_t>(m_buffer.at(3));
        const QByteArray payload = m_buffer.mid(4, length - 5);
        m_buffer.remove(0, length);
        m_onFrame(type, payload);
    }
}

QByteArray boardFrame(uint8_t type, const QByteArray &payload)
{
    const QByteArray body = payload.left(251);
    QByteArray frame;
    frame.append(char(0x01));
    // Counts the whole frame: 3 payload bytes give 7, and 251 give 255, the most one byte holds.
    frame.append(char(body.size() + 4));
    frame.append(char(type));
    frame.append(body);
    frame.append(char(0xFF));
    return frame;
}
