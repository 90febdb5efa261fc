#pragma once
#include <QByteArray>
#include <QObject>
#include <functional>

// Where a framed command goes: the serial child's transmit queue in the program,
// a capture in tests.
using FrameSink = std::function<void(const QByteArray &frame)>;

// Frames board commands. Every command builder ends in `_transmit`.
class CommandSet : public QObject {
    Q_OBJECT
public:
    static constexpr uint8_t MSG_START = 0x01;
    static constexpr uint8_t MSG_END = 0xFF;
    static constexpr int kMaxFrame = 0xFFFF;

    explicit CommandSet(QObject *parent = nullptr);

    void setFrameSink(FrameSink sink);

    // Frame for `txData` (type byte + payload): 01, LE16 total length, txData, FF.
    // Empty when the frame would not fit a 16-bit length.
    static QByteArray buildFrame(const QByteArray &txData);

    // Frames and hands the frame to the sink. A frame longer than 65,535 bytes is
    // refused with a log line: its length would wrap and the board would misread it.
    void _transmit(const QByteArray &txData);

    // Request the machine position (answered by MPOS_LITE).
    void requestMpos() { _transmit(QByteArray(1, char(216))); }

protected:
    FrameSink m_sink;
};
