#pragma once
#include <QByteArrayView>
#include <QtEndian>
#include <cstring>

// Fixed-offset reads from a board payload. The dispatcher checks each layout's length
// before a decoder runs, so offsets are always inside the payload.
namespace payload {

inline quint8 u8(QByteArrayView p, qsizetype at)
{
    return static_cast<quint8>(p[at]);
}

inline qint8 s8(QByteArrayView p, qsizetype at)
{
    return static_cast<qint8>(static_cast<quint8>(p[at]));
}

inline quint16 u16be(QByteArrayView p, qsizetype at)
{
    return qFromBigEndian<quint16>(p.data() + at);
}

inline qint16 i16be(QByteArrayView p, qsizetype at)
{
    return qFromBigEndian<qint16>(p.data() + at);
}

inline qint16 i16le(QByteArrayView p, qsizetype at)
{
    return qFromLittleEndian<qint16>(p.data() + at);
}

inline qint32 i32le(QByteArrayView p, qsizetype at)
{
    return qFromLittleEndian<qint32>(p.data() + at);
}

inline quint32 u32le(QByteArrayView p, qsizetype at)
{
    return qFromLittleEndian<quint32>(p.data() + at);
}

inline double f32le(QByteArrayView p, qsizetype at)
{
    const quint32 bits = u32le(p, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return static_cast<double>(value);
}

} // namespace payload
