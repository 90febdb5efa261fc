/*
 * Builds raw board frames, turns signal emissions into comparable text and collects log messages,
 * so that a test can state an expected decode as plain strings. The payload helpers produce the
 * bytes that frame() wraps, and the result is fed to the object under test. A SignalRecorder must
 * be attached to that object first; it turns an emission into one line of text through formatArg,
 * so order and arguments are checked by comparing string lists. LogCapture works separately,
 * replacing the process-wide Qt message handler while it lives. Both collectors guard their lists
 * with a mutex.
 */
#pragma once
// Helpers for the event bus and command set tests: board frames, a recorder of every
// signal of an object in emission order, and a capture of the application log.
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtEndian>
#include <cstring>
#include <initializer_list>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace bustest {

// Takes ints so that callers can write 0xFA or 255 without a narrowing error. The low eight bits
// are kept, so -1 and 255 give the same byte.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v & 0xFF));
    return out;
}

// The float's bits go out lowest byte first whatever the host's byte order: 1.5 is 0x3FC00000 and
// becomes 00 00 C0 3F.
inline QByteArray f32(float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    char le[4];
    qToLittleEndian(bits, le);
    return QByteArray(le, 4);
}

inline QByteArray i32(qint32 v)
{
    char le[4];
    qToLittleEndian(v, le);
    return QByteArray(le, 4);
}

// A board frame: 01, one-byte total length, type, payload, FF.
inline QByteArray frame(int type, const QByteArray &payload = {})
{
    QByteArray out;
    out.append(char(0x01));
    // The length counts the four framing bytes too, so 16 payload bytes give 20. A payload must
    // stay at 251 bytes or fewer, since 252 + 4 no longer fits in the byte.
    out.append(char(payload.size() + 4));
    out.append(char(type));
    out.append(payload);
    out.append(char(0xFF));
    return out;
}

// The payload is two index bytes, six floats and a flag byte, 2 + 24 + 1 = 27 bytes, in the order
// of the parameters.
inline QByteArray statusLite(int state, int mode, float x, float y, float z, float a, float cur, float tgt,
                             bool spindle)
{
    QByteArray p;
    p.append(char(state));
    p.append(char(mode));
    for (float v : {x, y, z, a, cur, tgt})
        p.append(f32(v));
    p.append(char(spindle ? 1 : 0));
    return frame(176, p);
}

inline QString num(double d)
{
    // Seven significant digits hide the noise of a float widened to double: 6.35f prints as 6.35,
    // not 6.349999905.
    return QString::number(d, 'g', 7);
}

template <typename C, typename F>
QString listOf(const C &items, F fmt)
{
    QStringList parts;
    for (const auto &item : items)
        parts << fmt(item);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

// Picks the text form by exact meta type. A lone bool prints as true or false, flags inside an
// array as 1 or 0.
inline QString formatArg(const QVariant &v)
{
    const QMetaType t = v.metaType();
    const auto b = [](bool x) { return x ? QStringLiteral("1") : QStringLiteral("0"); };
    const auto i = [](auto x) { return QString::number(x); };
    if (t == QMetaType::fromType<bool>())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (t == QMetaType::fromType<double>())
        return num(v.toDouble());
    if (t == QMetaType::fromType<QString>())
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    if (t == QMetaType::fromType<MachState>())
        return machStateName(v.value<MachState>());
    if (t == QMetaType::fromType<SysMode>())
        return sysModeName(v.value<SysMode>());
    if (t == QMetaType::fromType<AxisVector>())
        return listOf(v.value<AxisVector>(), num);
    if (t == QMetaType::fromType<DoublePair>())
        return listOf(v.value<DoublePair>(), num);
    if (t == QMetaType::fromType<AxisFlags>())
        return listOf(v.value<AxisFlags>(), b);
    if (t == QMetaType::fromType<MotorFlags>())
        return listOf(v.value<MotorFlags>(), b);
    if (t == QMetaType::fromType<InputFlags>())
        return listOf(v.value<InputFlags>(), b);
    if (t == QMetaType::fromType<Temperatures>())
        return listOf(v.value<Temperatures>(), i);
    if (t == QMetaType::fromType<IntPair>())
        return listOf(v.value<IntPair>(), i);
    if (t == QMetaType::fromType<Watermarks>())
        return listOf(v.value<Watermarks>(), i);
    if (t == QMetaType::fromType<QList<double>>())
        return listOf(v.value<QList<double>>(), num);
    if (t == QMetaType::fromType<WorkOffset>()) {
        const auto w = v.value<WorkOffset>();
        return QStringLiteral("(%1, %2)").arg(w.index).arg(listOf(w.values, num));
    }
    if (t == QMetaType::fromType<ScopeData>()) {
        const auto s = v.value<ScopeData>();
        return QStringLiteral("(%1, %2)").arg(s.channel).arg(listOf(s.samples, i));
    }
    if (t == QMetaType::fromType<QVariantList>())
        return listOf(v.toList(), formatArg);
    // A type without a branch above ends here, and one that QVariant cannot convert gives an empty
    // string, so a new custom signal argument needs its own branch.
    return v.toString();
}

// Records every signal of an object, in emission order, as "name(arg, arg)".
class SignalRecorder : public QObject {
public:
    explicit SignalRecorder(QObject *source)
    {
        const QMetaObject *mo = source->metaObject();
        // Starts at the methods of the source's own class, so inherited signals such as
        // destroyed() are not recorded.
        for (int idx = mo->methodOffset(); idx < mo->methodCount(); ++idx) {
            const QMetaMethod m = mo->method(idx);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            // Taken before the push, so the k-th signal gets QObject's method count plus k and
            // m_signals[k] describes it. No such slot is declared; qt_metacall below answers for
            // the number.
            const int slot = QObject::staticMetaObject.methodCount() + int(m_signals.size());
            m_signals.push_back(m);
            // A direct connection runs the recorder inside the emission, which keeps the order and
            // the argument pointers valid.
            QMetaObject::connect(source, idx, this, slot, Qt::DirectConnection);
        }
    }

    int qt_metacall(QMetaObject::Call call, int id, void **argv) override
    {
        // The base class subtracts its own method count, which leaves the index into m_signals, or
        // a negative id if it handled the call itself.
        id = QObject::qt_metacall(call, id, argv);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        const QMetaMethod &m = m_signals.at(id);
        QStringList parts;
        QVariantList values;
        for (int p = 0; p < m.parameterCount(); ++p) {
            // argv[0] is the place for a return value, so the arguments start at argv[1].
            const QVariant v(m.parameterMetaType(p), argv[p + 1]);
            values << v;
            parts << formatArg(v);
        }
        QMutexLocker lock(&m_mutex);
        m_names << QString::fromLatin1(m.name());
        m_args << values;
        m_log << QString::fromLatin1(m.name()) + QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
        return -1;
    }

    QStringList log() const
    {
        QMutexLocker lock(&m_mutex);
        return m_log;
    }
    QStringList names() const
    {
        QMutexLocker lock(&m_mutex);
        return m_names;
    }
    // Arguments of the n-th recorded emission of `name`.
    QVariantList argsOf(const QString &name, int n = 0) const
    {
        QMutexLocker lock(&m_mutex);
        for (int k = 0; k < m_names.size(); ++k) {
            // n counts down on matching names alone, so n = 1 skips the first match and returns
            // the second. Too few matches give an empty list.
            if (m_names[k] == name && n-- == 0)
                return m_args[k];
        }
        return {};
    }
    int count(const QString &name) const { return int(names().count(name)); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_log.clear();
        m_names.clear();
        m_args.clear();
    }

private:
    QList<QMetaMethod> m_signals;
    mutable QMutex m_mutex;
    QStringList m_log;
    QStringList m_names;
    QList<QVariantList> m_args;
};

// Captures the lines of the application log ("QMX1") while alive.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler goes in, so that the first message already finds its target. The
        // pointer is shared, so captures must not overlap.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList lines(QtMsgType type) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const auto &entry : m_entries) {
            if (entry.first == type)
                out << entry.second;
        }
        return out;
    }
    QStringList errors() const { return lines(QtCriticalMsg); }
    QStringList warnings() const { return lines(QtWarningMsg); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_entries.clear();
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
    {
        LogCapture *self = current();
        // Messages of other categories are dropped while a capture is alive; they are not passed
        // on to the previous handler.
        if (!self || !ctx.category || std::strcmp(ctx.category, "QMX1") != 0)
            return;
        QMutexLocker lock(&self->m_mutex);
        self->m_entries.append({type, msg});
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_entries;
};

} // namespace bustest
