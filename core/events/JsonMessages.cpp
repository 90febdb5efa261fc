// The board's JSON messages (type XML): file count, homing telemetry, watermarks,
// controller settings and stored work offsets.
#include "core/AppLog.h"
#include "core/events/HardwareEvents.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

// Board text reaches printf as an argument and not as the format, so a percent sign in a broken
// message is printed as it stands.
void console(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe or a file is buffered in blocks; the flush makes each line appear at once.
    std::fflush(stdout);
}

// Accepts a number, a flag (1 or 0) or a numeric text with blanks around it, so " 2.5 " gives 2.5.
// Null, arrays, objects and other texts give nullopt, which keeps "not readable" apart from a real
// 0.
std::optional<double> toDouble(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// Whole numbers as the board may send them: numbers (truncated), flags and digit texts.
std::optional<int> toInt(const QJsonValue &v)
{
    if (v.isDouble()) {
        // The range is checked after truncation and before the cast, because casting a double that
        // does not fit an int is undefined. 2.9 gives 2 and -2.9 gives -2, while 3e9 gives
        // nullopt.
        const double d = std::trunc(v.toDouble());
        if (std::isfinite(d) && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())
            return static_cast<int>(d);
        return std::nullopt;
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString()) {
        bool ok = false;
        // Texts are stricter than numbers: "12" is read, but "2.9" is refused and not truncated.
        const int i = v.toString().trimmed().toInt(&ok);
        if (ok)
            return i;
    }
    return std::nullopt;
}

// Only a non-array gives nullopt. An empty array gives an empty list, which callers testing the
// optional pass on as a valid value.
std::optional<QVariantList> toList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    return v.toArray().toVariantList();
}

// Returns void so that a handler can log and leave in one statement. Both texts go into a single
// arg() call, so a "%1" inside the board's JSON is not expanded again.
void dropped(const QString &what, const QJsonObject &msg)
{
    LOG_WARNING() << QStringLiteral("JSON message dropped (%1): %2")
                         .arg(what, QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
}

} // namespace

// Decodes the payload in three stages: UTF-8, JSON object, then a branch chosen by msgType. Each
// branch converts all its fields before it emits, so a message with an unreadable field is dropped
// whole and receivers see no half of it. A msgType that matches no branch ends without a signal or
// a log line.
void HardwareEvents::jsonMessage(QByteArrayView p)
{
    // Stateless makes a character cut off at the end of the payload count as an error, where the
    // decoder would otherwise wait for its remaining bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy proxy; storing it as a QString runs the conversion, which has to
    // happen before hasError() is asked.
    const QString text = utf8.decode(p);
    if (utf8.hasError()) {
        console(QStringLiteral("Failed to decode unicode characters in message"));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON whose top level is an array is refused too, since the fields below are looked up
    // by name.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        console(QStringLiteral("Failed to decode: ") + text);
        return;
    }
    const QJsonObject msg = doc.object();
    const QString type = msg.value(QLatin1String("msgType")).toString();

    if (type == QLatin1String("fileCount")) {
        const auto count = toInt(msg.value(QLatin1String("Count")));
        // Tests whether a count was read, not its value: a Count of 0 is emitted.
        if (!count)
            return dropped(QStringLiteral("no file count"), msg);
        emit file_count(*count);
    } else if (type == QLatin1String("homingStatus")) {
        const auto t = toInt(msg.value(QLatin1String("torque")));
        const auto h = toInt(msg.value(QLatin1String("thresh")));
        const auto s = toInt(msg.value(QLatin1String("speed")));
        // With torque 40, thresh 25 and speed 12.7 the signals carry {40, 40}, {25, 25} and 12, as
        // the speed is truncated by toInt as well.
        if (!t || !h || !s)
            return dropped(QStringLiteral("incomplete homing status"), msg);
        // One reading for the axis: both motor slots carry it, so readers of either see it.
        emit torque(IntPair{*t, *t});
        emit stall_threshold(IntPair{*h, *h});
        emit homing_speed(*s);
    } else if (type == QLatin1String("watermark")) {
        const auto task = toInt(msg.value(QLatin1String("task")));
        const auto mark = toInt(msg.value(QLatin1String("watermark")));
        if (!task || !mark)
            return dropped(QStringLiteral("incomplete watermark"), msg);
        emit diag_watermark(Watermarks{*task, *mark});
    } else if (type == QLatin1String("settings")) {
        jsonSettings(msg);
    } else if (type == QLatin1String("offsets")) {
        const auto index = toInt(msg.value(QLatin1String("index")));
        const QJsonValue value = msg.value(QLatin1String("value"));
        if (!index || !value.isArray())
            return dropped(QStringLiteral("incomplete offsets"), msg);
        WorkOffset offset;
        offset.index = *index;
        for (const QJsonValue &item : value.toArray()) {
            const auto d = toDouble(item);
            // One unreadable element discards the whole offset, so the positions of the remaining
            // values cannot shift.
            if (!d)
                return dropped(QStringLiteral("offset is not a number"), msg);
            offset.values.append(*d);
            // Kept in step with `values`, one flag per element: [1, 2.5] gives true, false. A
            // numeric text or a flag is stored as its number but marked false, because its variant
            // is not a LongLong.
            offset.integers.append(item.toVariant().typeId() == QMetaType::LongLong);
        }
        emit work_offsets(offset);
    }
}

// Looks the parameter up in tables keyed by the board's name for it; the table decides both the
// conversion and the signal. A new parameter of one of these three kinds needs only a row. The
// tables are tried in order, so a name belongs in just one of them. An unknown name is ignored
// silently.
void HardwareEvents::jsonSettings(const QJsonObject &msg)
{
    const QString param = msg.value(QLatin1String("parameter")).toString();
    const QJsonValue value = msg.value(QLatin1String("value"));
    // Undefined means the key is absent. An explicit null passes here and is refused later by the
    // converters.
    if (value.isUndefined())
        return dropped(QStringLiteral("no value"), msg);

    using ListSignal = void (HardwareEvents::*)(const QVariantList &);
    static const QHash<QString, ListSignal> lists = {
        {QStringLiteral("assigned_axis"), &HardwareEvents::settings_axis},
        {QStringLiteral("steps"), &HardwareEvents::settings_steps},
        {QStringLiteral("max_v"), &HardwareEvents::settings_max_v},
        {QStringLiteral("accel"), &HardwareEvents::settings_accel},
        {QStringLiteral("min_travel"), &HardwareEvents::settings_min_travel},
        {QStringLiteral("max_travel"), &HardwareEvents::settings_max_travel},
        {QStringLiteral("home_v"), &HardwareEvents::settings_home_v},
        {QStringLiteral("home_pos"), &HardwareEvents::settings_home_pos},
        {QStringLiteral("inverted"), &HardwareEvents::settings_inverted},
        {QStringLiteral("hold"), &HardwareEvents::settings_hold_current},
        {QStringLiteral("run"), &HardwareEvents::settings_run_current},
        {QStringLiteral("microsteps"), &HardwareEvents::settings_microsteps},
        {QStringLiteral("probe"), &HardwareEvents::settings_probe},
    };
    using IntSignal = void (HardwareEvents::*)(int);
    static const QHash<QString, IntSignal> ints = {
        {QStringLiteral("spindle_mode"), &HardwareEvents::settings_spindle_mode},
        {QStringLiteral("spindle_delay"), &HardwareEvents::settings_spindle_delay},
        {QStringLiteral("pwm_freq"), &HardwareEvents::settings_pwm_freq},
        {QStringLiteral("pwm_max"), &HardwareEvents::settings_pwm_max},
    };
    using DoubleSignal = void (HardwareEvents::*)(double);
    static const QHash<QString, DoubleSignal> doubles = {
        {QStringLiteral("junction"), &HardwareEvents::settings_junction},
        {QStringLiteral("arc"), &HardwareEvents::settings_arc},
        {QStringLiteral("probe_speed"), &HardwareEvents::settings_probe_speed},
    };

    if (const auto it = lists.constFind(param); it != lists.cend()) {
        const auto list = toList(value);
        if (!list)
            return dropped(QStringLiteral("value is not a list"), msg);
        // A signal is an ordinary member function and `emit` expands to nothing, so calling
        // through the pointer emits the signal found in the table.
        emit(this->*it.value())(*list);
    } else if (const auto it = ints.constFind(param); it != ints.cend()) {
        const auto i = toInt(value);
        if (!i)
            return dropped(QStringLiteral("value is not a whole number"), msg);
        emit(this->*it.value())(*i);
    } else if (const auto it = doubles.constFind(param); it != doubles.cend()) {
        const auto d = toDouble(value);
        if (!d)
            return dropped(QStringLiteral("value is not a number"), msg);
        emit(this->*it.value())(*d);
    } else if (param == QLatin1String("serial_num")) {
        // Going through a variant lets the serial number arrive as a text or as a number: 1234
        // becomes "1234".
        emit settings_serial_num(value.toVariant().toString());
    } else if (param == QLatin1String("axis_enable")) {
        const auto i = toInt(value);
        if (!i)
            return dropped(QStringLiteral("value is not a whole number"), msg);
        // Stored before the signal goes out, so a receiver that reads the flag in response finds
        // the new value. Any whole number other than 0 counts as enabled.
        rotaryEnabled = *i != 0;
        emit settings_rotary_enabled(*i != 0);
    }
}
