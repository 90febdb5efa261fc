/*
 * Rebuilds frames from serial chunks of any size and reports the status ones. receiveData joins
 * each chunk to the kept remainder, processMessage cuts out complete frames and returns the
 * unfinished tail, and decodeStatus prints the count and emits the switches.
 */
#include "core/link/JDQ4.h"

#include "core/AppLog.h"

#include <QtEndian>
#include <cstdio>

namespace {
// Start, length and type bytes, four for the count, two for the switches and the terminator.
constexpr int kStatusFrameLength = 10;
}

JDQ4::JDQ4(QObject *parent)
    : QObject(parent)
{
}

void JDQ4::receiveData(const QByteArray &data)
{
    rxBuffer.append(data);
    rxBuffer = processMessage(rxBuffer);
}

QByteArray JDQ4::processMessage(const QByteArray &rxData)
{
    qsizetype pos = 0;
    while (pos < rxData.size()) {
        const qsizetype rest = rxData.size() - pos;
        if (static_cast<quint8>(rxData[pos]) != MSG_START) {
            // Skip to the next start byte; what follows it is decoded with the next chunk.
            const qsizetype next = rxData.indexOf(char(MSG_START), pos + 1);
            return next < 0 ? QByteArray() : rxData.mid(next);
        }
        if (rest < 4)
            return rxData.mid(pos);
        // The length covers the whole frame, so with 10 the terminator sits at index 9.
        bytes_expected = static_cast<quint8>(rxData[pos + 1]);
        // A length below 4 cannot hold a type and a terminator.
        if (bytes_expected < 4)
            return {};
        if (rest < bytes_expected)
            return rxData.mid(pos);
        if (static_cast<quint8>(rxData[pos + bytes_expected - 1]) != MSG_TERMINATOR)
            return {};
        const QByteArray frame = rxData.mid(pos, bytes_expected);
        if (static_cast<quint8>(frame[2]) == quint8(MSG_JDQ4::STATUS))
            decodeStatus(frame);
        pos += bytes_expected;
    }
    return {};
}

void JDQ4::decodeStatus(const QByteArray &frame)
{
    if (frame.size() < kStatusFrameLength) {
        LOG_WARNING() << QStringLiteral("Short JDQ-4 status frame dropped: %1 bytes").arg(frame.size());
        return;
    }
    const qint32 count = qFromLittleEndian<qint32>(frame.constData() + 3);
    // The first frame has no predecessor and gives 0. Subtracting in 64 bits keeps a jump between
    // the 32-bit extremes from overflowing.
    const qint64 change = m_lastCount ? qint64(count) - *m_lastCount : 0;
    m_lastCount = count;
    std::printf("Encoder: %d [%lld]\n", count, static_cast<long long>(change));
    std::fflush(stdout);
    emit switch_update(qFromLittleEndian<quint16>(frame.constData() + 7));
}
