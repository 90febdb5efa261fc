/*
 * Turns binary board commands into one-line texts that tests can compare as string lists, and
 * filters such lists. The frame overload of describeCommand() checks the envelope and
 * commandsFromSimLog() parses log lines; both then pass type and payload to the other overload.
 * That one takes the name from bareName() or decodes the fields with a Reader, and adds the
 * payload in hex when it does not fit the expected layout. The filters go by the first word of
 * each text, so their names must agree with those produced here.
 */
#include "CommandTranscript.h"
#include "BoardSimFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace {

// Reads little-endian fields from front to back. A read past the end returns 0, consumes nothing
// and clears `m_ok` for good, so a caller can read all its fields and check once at the end.
class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    bool ok() const { return m_ok; }
    uint8_t u8()
    {
        if (m_pos + 1 > m_data.size()) {
            m_ok = false;
            return 0;
        }
        return uint8_t(m_data[m_pos++]);
    }
    uint32_t u32()
    {
        if (m_pos + 4 > m_data.size()) {
            m_ok = false;
            return 0;
        }
        uint32_t v = 0;
        // The bytes 96 00 00 00 give 150. The inner cast matters where char is signed: 0x96 would
        // otherwise widen to FFFFFF96 and spoil the upper bytes.
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(uint8_t(m_data[m_pos + i])) << (8 * i);
        m_pos += 4;
        return v;
    }
    qint32 i32() { return qint32(u32()); }
    float f32()
    {
        const uint32_t bits = u32();
        float f;
        // Copies the bit pattern instead of converting the number: 00 00 80 3F reads as 1.
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    bool atEnd() const { return m_pos == m_data.size(); }
    QByteArray rest() const { return m_data.mid(m_pos); }

private:
    QByteArray m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Seven significant digits hide the noise of widening to double: 0.1f prints as 0.1, not
// 0.1000000015. Trailing zeros go too, and 10000000 comes out as 1e+07.
QString num(float f)
{
    return QString::number(double(f), 'g', 7);
}

// Advances the caller's reader by four bytes a number. Numbers missing from a short payload print
// as 0, and describeCommand() then marks the text.
QString floats(Reader &r, int n)
{
    QStringList parts;
    for (int i = 0; i < n; ++i)
        parts << num(r.f32());
    return parts.join(QLatin1Char(' '));
}

// Names the types expected to have no payload; nullptr sends describeCommand() on to its switch.
// Nothing is read for these, so unexpected payload bytes still show up in the text.
const char *bareName(uint8_t type)
{
    switch (type) {
    case 3: return "requestAbort";
    case 5: return "requestCycleStop";
    case 6: return "requestCycleStart";
    case 8: return "enableAsync";
    case 9: return "disableAsync";
    case 11: return "sysModeExit";
    case 22: return "resetOverrides";
    case 96: return "probeStart";
    case 97: return "toolsetStart";
    case 113: return "spindleForward";
    case 114: return "spindleReverse";
    case 115: return "spindleOff";
    case 176: return "requestStatusLite";
    case 178: return "requestWcsOffsets";
    case 184: return "requestInputs";
    case 188: return "requestHomed";
    case 191: return "requestHomeSwitches";
    case 209: return "requestToolOffset";
    case 211: return "requestSpindleCurrent";
    case 216: return "requestMpos";
    default: return nullptr;
    }
}

} // namespace

QString describeCommand(uint8_t type, const QByteArray &payload)
{
    Reader r(payload);
    QString text;
    if (const char *name = bareName(type)) {
        text = QString::fromLatin1(name);
    } else {
        switch (type) {
        case 10: text = QStringLiteral("sysMode %1").arg(r.u8()); break;
        case 16: text = QStringLiteral("requestHoming %1").arg(r.u8()); break;
        case 19: {
            // Read in a statement of its own, so that the axis byte is taken before the float that
            // follows it.
            const uint8_t axis = r.u8();
            text = QStringLiteral("setAxisPosition %1 %2").arg(axis).arg(num(r.f32()));
            break;
        }
        case 32: text = QStringLiteral("jogDistance ") + floats(r, 5); break;
        case 33: text = QStringLiteral("jogSpeed ") + floats(r, 4); break;
        case 36: text = QStringLiteral("jogSetSpeed ") + num(r.f32()); break;
        case 37: text = QStringLiteral("jogMpos ") + floats(r, 5); break;
        case 38: text = QStringLiteral("jogPendant ") + floats(r, 4); break;
        case 48: {
            const uint8_t output = r.u8();
            text = QStringLiteral("setOutput %1 %2").arg(output).arg(r.u8());
            break;
        }
        // Text payloads return at once: the reader has not moved, and the check at the end would
        // take the whole text for leftover bytes.
        case 64: text = QStringLiteral("sendMdi ") + QString::fromUtf8(payload); return text;
        case 65: text = QStringLiteral("programLine ") + QString::fromUtf8(payload).trimmed(); return text;
        case 81: text = QStringLiteral("setToolDiameter ") + num(r.f32()); break;
        case 82: text = QStringLiteral("setToolOffset ") + num(r.f32()); break;
        case 116: text = QStringLiteral("spindleFrequency ") + num(r.f32()); break;
        case 119: text = QStringLiteral("setSpindleOffset ") + num(r.f32()); break;
        // The payload 1B 02 96 00 00 00 becomes "modifySetting 27 2 150".
        case 130: {
            const uint8_t setting = r.u8();
            const uint8_t axis = r.u8();
            text = QStringLiteral("modifySetting %1 %2 %3").arg(setting).arg(axis).arg(r.i32());
            break;
        }
        default:
            // An unnamed type keeps its number and hex: type 250 with payload "12" gives "cmd250
            // 3132". The filters below rely on this form of the name.
            return QStringLiteral("cmd%1 %2").arg(type).arg(QString::fromLatin1(payload.toHex()));
        }
    }
    // Catches payloads that are too short or too long: type 10 with bytes 01 02 gives "sysMode 1
    // (payload 0102)", which cannot equal the text of a well-formed command.
    if (!r.ok() || !r.atEnd())
        text += QStringLiteral(" (payload %1)").arg(QString::fromLatin1(payload.toHex()));
    return text;
}

QString describeCommand(const QByteArray &frame)
{
    // The size is tested first, because the bytes at 1 to 3 are read below without further checks.
    if (frame.size() < 5 || uint8_t(frame[0]) != 0x01 || uint8_t(frame[frame.size() - 1]) != 0xFF)
        return QStringLiteral("?");
    // The length field counts the whole frame, envelope included: 01 05 00 B0 FF has length 5,
    // type 176 and no payload, and reads "requestStatusLite".
    const int length = uint8_t(frame[1]) | (uint8_t(frame[2]) << 8);
    if (length != frame.size())
        return QStringLiteral("?");
    return describeCommand(uint8_t(frame[3]), frame.mid(4, frame.size() - 5));
}

// A file that cannot be opened gives an empty list, just like a log without commands.
QStringList commandsFromSimLog(const QString &path)
{
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject obj = QJsonDocument::fromJson(line).object();
        // Also passes over a line that is not valid JSON, such as a half-written last one, since
        // it parses to an empty object.
        if (!obj.contains(QLatin1String("type")))
            continue;
        out << describeCommand(uint8_t(obj.value(QLatin1String("type")).toInt()),
                               QByteArray::fromHex(obj.value(QLatin1String("payload")).toString().toLatin1()));
    }
    return out;
}

QStringList withoutCommands(const QStringList &commands, const QStringList &names)
{
    QStringList out;
    for (const QString &c : commands) {
        // Compares the whole first word: "sysMode" removes "sysMode 1" but leaves "sysModeExit".
        if (!names.contains(c.section(QLatin1Char(' '), 0, 0)))
            out << c;
    }
    return out;
}

// Drops a read-back only while the latest command other than a poll or a dropped read-back was a
// change. From setToolOffset 2, requestMpos, requestToolOffset, requestHomed, sysMode 1,
// requestHomed it keeps setToolOffset 2, requestMpos, sysMode 1 and the last requestHomed.
QStringList withoutReadBacks(const QStringList &commands)
{
    // These must match the first words describeCommand() writes; giving a "cmd" type a proper name
    // there means adding that name here.
    static const QStringList changes{QStringLiteral("setAxisPosition"), QStringLiteral("setWorkOffset"),
                                     QStringLiteral("manualZero"),      QStringLiteral("setToolOffset"),
                                     QStringLiteral("setToolDiameter"), QStringLiteral("setAxisHomed"),
                                     QStringLiteral("sendMdi"),         QStringLiteral("cmd17"),
                                     QStringLiteral("cmd24"),           QStringLiteral("cmd64")};
    static const QStringList readBacks{QStringLiteral("requestWcsOffsets"),   QStringLiteral("requestOffsets"),
                                       QStringLiteral("requestCurrentWcs"),   QStringLiteral("requestUnits"),
                                       QStringLiteral("requestDistanceMode"), QStringLiteral("requestToolOffset"),
                                       QStringLiteral("requestToolDiameter"), QStringLiteral("requestHomed"),
                                       QStringLiteral("cmd23"),               QStringLiteral("cmd25"),
                                       QStringLiteral("cmd178"),              QStringLiteral("cmd179"),
                                       QStringLiteral("cmd187"),              QStringLiteral("cmd188"),
                                       QStringLiteral("cmd208"),              QStringLiteral("cmd209")};
    // The program's polling goes on meanwhile: a poll between a change and its read-back
    // (a loaded machine) leaves the read-back a read-back.
    static const QStringList polls{QStringLiteral("requestStatusLite"), QStringLiteral("requestMpos"),
                                   QStringLiteral("requestInputs"), QStringLiteral("requestSpindleCurrent"),
                                   QStringLiteral("requestCycleStop"), QStringLiteral("cmd") + QString::number(boardsim::kMarkerType)};
    QStringList out;
    bool afterChange = false;
    for (const QString &c : commands) {
        const QString name = c.section(QLatin1Char(' '), 0, 0);
        // Leaves `afterChange` set, so a run of several read-backs after one change is dropped
        // whole.
        if (afterChange && readBacks.contains(name))
            continue;
        // Polls leave the state alone; another command starts a new stretch if it is a change and
        // ends the current one if not.
        if (!polls.contains(name))
            afterChange = changes.contains(name);
        out << c;
    }
    return out;
}
