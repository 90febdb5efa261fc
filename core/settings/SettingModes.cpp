/*
 * Translates the two mode enumerations to and from the names and numbers they are stored as. Each
 * enumeration has a constant table of members and names, and two templates search whichever table
 * the public functions hand them. A new member needs a row in its table: without one its name
 * comes back empty and its stored name or number is not recognised.
 */
#include "core/settings/SettingModes.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr std::array<std::pair<ToolChangeModes, const char *>, 3> kToolChangeNames = {{
    {ToolChangeModes::disabled, "disabled"},
    {ToolChangeModes::manual, "manual"},
    {ToolChangeModes::rapid_change, "rapid_change"},
}};

constexpr std::array<std::pair<SpindleModes, const char *>, 6> kSpindleNames = {{
    {SpindleModes::ignore, "ignore"},
    {SpindleModes::manual, "manual"},
    {SpindleModes::output, "output"},
    {SpindleModes::calvera, "calvera"},
    {SpindleModes::laser_pwm, "laser_pwm"},
    {SpindleModes::huanyang, "huanyang"},
}};

// The whole number a value stands for: an integer, a whole float or numeric text.
std::optional<qint64> wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Anything larger would not fit the signed result, so it is refused before the cast.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // 2.0 gives 2 and 2.5 gives none. The limit of 1e15 lies below 2^53, where doubles still
        // hold every whole number exactly, and keeps the cast in range.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15)
            return std::nullopt;
        return qint64(d);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Tries the member itself, then the exact, case-sensitive name, then the number. The text "2"
// matches no name, is parsed as 2 and gives rapid_change from one table and calvera from the
// other; 99 gives none.
template <class E, size_t N>
std::optional<E> modeFromVariant(const QVariant &value, const std::array<std::pair<E, const char *>, N> &names)
{
    // A variant already holding the enumeration is returned without a look in the table.
    if (value.metaType() == QMetaType::fromType<E>())
        return value.value<E>();
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString();
        for (const auto &[member, name] : names) {
            if (text == QLatin1String(name))
                return member;
        }
    }
    if (const auto n = wholeNumber(value)) {
        for (const auto &[member, name] : names) {
            // Compared as 64-bit numbers: narrowing the stored value instead could make 4294967296
            // match the member numbered 0.
            if (qint64(member) == *n)
                return member;
        }
    }
    return std::nullopt;
}

template <class E, size_t N>
QString modeName(E mode, const std::array<std::pair<E, const char *>, N> &names)
{
    for (const auto &[member, name] : names) {
        if (member == mode)
            return QString::fromLatin1(name);
    }
    return {};
}

} // namespace

QString toolChangeModeName(ToolChangeModes mode)
{
    return modeName(mode, kToolChangeNames);
}

QString spindleModeName(SpindleModes mode)
{
    return modeName(mode, kSpindleNames);
}

std::optional<ToolChangeModes> toolChangeModeFromVariant(const QVariant &value)
{
    return modeFromVariant(value, kToolChangeNames);
}

std::optional<SpindleModes> spindleModeFromVariant(const QVariant &value)
{
    return modeFromVariant(value, kSpindleNames);
}
