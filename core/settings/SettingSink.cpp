/*
 * Packs a numbered setting into seven bytes, a command byte, number, axis and four value bytes,
 * and hands the framed result to a FrameSink.
 */
#include "core/settings/SettingSink.h"

#include <QtEndian>
#include <cstring>

QByteArray modifySettingTxData(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue)
{
    QByteArray tx;
    tx.reserve(7);
    tx.append(char(130));
    tx.append(char(settingNum));
    tx.append(char(targetAxis));
    char bytes[4];
    if (const auto *whole = std::get_if<qint32>(&settingValue)) {
        qToLittleEndian<qint32>(*whole, bytes);
    } else {
        // The float's bits are copied unchanged and then ordered like an integer: 1.0 is
        // 0x3F800000 and goes out as 00 00 80 3F.
        const float f = float(std::get<double>(settingValue));
        quint32 bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian<quint32>(bits, bytes);
    }
    tx.append(bytes, 4);
    return tx;
}

FrameSettingSink::FrameSettingSink(FrameSink sink)
    : m_sink(std::move(sink))
{
}

void FrameSettingSink::modifySetting(quint8 settingNum, quint8 targetAxis, const SyncValue &settingValue)
{
    if (m_sink)
        m_sink(CommandSet::buildFrame(modifySettingTxData(settingNum, targetAxis, settingValue)));
}
