#pragma once
#include <QByteArray>
#include <cstdint>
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
