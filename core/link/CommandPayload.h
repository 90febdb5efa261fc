/*
 * Assembles the body of one board command in a byte buffer. The constructor puts the type byte
 * first and each chained call appends its field without padding or separator, so the order of the
 * calls is the wire layout.
 */
#pragma once
#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstring>

// Type byte and payload of one board command, fields appended in wire order.
class CommandPayload {
public:
    explicit CommandPayload(quint8 type) { m_data.append(char(type)); }

    CommandPayload &u8(quint8 v)
    {
        m_data.append(char(v));
        return *this;
    }
    CommandPayload &flag(bool v) { return u8(v ? 1 : 0); }
    CommandPayload &i32(qint32 v)
    {
        char le[4];
        qToLittleEndian(v, le);
        m_data.append(le, 4);
        return *this;
    }
    CommandPayload &u32(quint32 v)
    {
        char le[4];
        qToLittleEndian(v, le);
        m_data.append(le, 4);
        return *this;
    }
    CommandPayload &f32(float v)
    {
        // Copies the float's bits unchanged so that u32 sets the byte order: 1.0f goes out as 00
        // 00 80 3F.
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    CommandPayload &text(const QString &s)
    {
        m_data.append(s.toUtf8());
        return *this;
    }
    CommandPayload &bytes(const QByteArray &b)
    {
        m_data.append(b);
        return *this;
    }

    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};
