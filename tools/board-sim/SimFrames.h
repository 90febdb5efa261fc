#pragma once
#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <functional>

// Splits the bytes the program sends into program frames (01, LE16 total length,
// type, payload, FF) and unframed runs (identity texts, bootloader bytes).
class ProgramFrameParser {
public:
    using FrameFn = std::function<void(uint8_t type, const QByteArray &payload)>;
    using RawFn = std::function<void(const QByteArray &bytes)>;

    ProgramFrameParser(FrameFn onFrame, RawFn onRaw);
    void feed(const QByteArray &bytes);

private:
    void emitRaw(qsizetype n);

    FrameFn m_onFrame;
    RawFn m_onRaw;
    QByteArray m_buffer;
};

// A board frame: 01, u8 total length, type, payload, FF. Payloads above 251 bytes
// can't be framed; they are cut.
QByteArray boardFrame(uint8_t type, const QByteArray &payload);

// Little-endian float appended to a report payload.
inline void appendF32(QByteArray &out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out.append(char((bits >> (8 * i)) & 0xFF));
}

inline void appendU16be(QByteArray &out, int v)
{
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

// Little-endian float at `offset` of a command payload; 0 when the payload is too short.
inline float f32At(const QByteArray &p, int offset)
{
    if (p.size() < offset + 4)
        return 0;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(uint8_t(p[offset + i])) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
