/*
 * Turns the loosely typed parameter record of a tool changer into checked values, and writes
 * single entries back. A record is a map in the settings, found by changer number, with its
 * entries under the names from `atcParameterName`. `AtcRecord::read` takes a copy, its getters
 * give a value or none, and `problem` uses the same conversions to tell the operator why a record
 * cannot serve. Readers and `storeAtcParameter` share the name functions, so what one stores the
 * other finds.
 */
#include "procedures/atc/RapidChangeAtcParameters.h"

#include "core/settings/Settings.h"

#include <cmath>

namespace {

using P = RapidChangeAtcParameters;

// A bool is turned away because QVariant would convert it to 0 or 1. Numeric text such as "12.5"
// passes, while "nan" and "inf", which Qt also parses, fail the finite check.
std::optional<double> toNumber(const QVariant &v)
{
    if (!v.isValid() || v.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Text is refused before the conversion is tried. The empty list returned for anything unusable
// fails the size checks in `atcPocketList`.
QVariantList toList(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString || !v.canConvert<QVariantList>())
        return {};
    return v.value<QVariantList>();
}

} // namespace

// These strings are the keys of stored records: changing one would leave values already saved
// under the old name unread.
QString atcParameterName(RapidChangeAtcParameters key)
{
    switch (key) {
    case P::coordinates: return QStringLiteral("coordinates");
    case P::reference_height: return QStringLiteral("reference_height");
    case P::engage_height: return QStringLiteral("engage_height");
    case P::load_height: return QStringLiteral("load_height");
    case P::unload_height: return QStringLiteral("unload_height");
    case P::feed_rate: return QStringLiteral("feed_rate");
    case P::load_rpm: return QStringLiteral("load_rpm");
    case P::unload_rpm: return QStringLiteral("unload_rpm");
    case P::sensor_input: return QStringLiteral("sensor_input");
    case P::third_strike: return QStringLiteral("third_strike");
    }
    return {};
}

QString atcRecordKey(int changer)
{
    return QStringLiteral("rapidchange_atc_parameters%1").arg(changer);
}

bool isAtcChanger(int changer)
{
    return changer >= 1 && changer <= kAtcChangers;
}

bool isAtcSlot(int slot)
{
    return slot >= 1 && slot <= kAtcSlots;
}

QVariantMap defaultAtcRecord()
{
    QVariantList pockets;
    // Each pair is wrapped in a QVariant to stay one element; appending the bare list would splice
    // its numbers in and give eight loose zeros instead of four pairs.
    for (int i = 0; i < kAtcSlots; ++i)
        pockets.append(QVariant(QVariantList{0.0, 0.0}));
    return {
        {atcParameterName(P::coordinates), pockets},
        {atcParameterName(P::reference_height), 0.0},
        {atcParameterName(P::engage_height), 0.0},
        {atcParameterName(P::load_height), 0.0},
        {atcParameterName(P::unload_height), 0.0},
        {atcParameterName(P::feed_rate), 1000.0},
        {atcParameterName(P::load_rpm), 1800.0},
        {atcParameterName(P::unload_rpm), 2100.0},
        {atcParameterName(P::sensor_input), 0},
        {atcParameterName(P::third_strike), false},
    };
}

std::initializer_list<RapidChangeAtcParameters> atcChangeKeys()
{
    // Static because an initializer_list does not own its array: a local one would be gone once
    // the function returns.
    static constexpr std::initializer_list<P> keys{P::coordinates, P::reference_height, P::engage_height,
                                                  P::load_height, P::unload_height, P::feed_rate,
                                                  P::load_rpm, P::unload_rpm, P::sensor_input};
    return keys;
}

// All or nothing: one bad coordinate or a list of three pockets gives none, so no caller works
// with a partly filled set. Entries beyond the first two of a pair are ignored.
std::optional<AtcPockets> atcPocketList(const QVariant &coordinates)
{
    const QVariantList list = toList(coordinates);
    if (list.size() != kAtcSlots)
        return std::nullopt;
    AtcPockets out{};
    for (int i = 0; i < kAtcSlots; ++i) {
        const QVariantList pair = toList(list.at(i));
        if (pair.size() < 2)
            return std::nullopt;
        const auto x = toNumber(pair.at(0));
        const auto y = toNumber(pair.at(1));
        if (!x || !y)
            return std::nullopt;
        out[size_t(i)] = {*x, *y};
    }
    return out;
}

// Three decimals, halves away from zero: -52.34567 becomes -52345.67, rounds to -52346 and gives
// -52.346.
double roundTo3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

// The number is kept even when out of range, so that `problem` can name it.
AtcRecord AtcRecord::read(const Settings &settings, int changer)
{
    if (!isAtcChanger(changer))
        return AtcRecord(changer, {});
    return AtcRecord(changer, settings.getMap(atcRecordKey(changer)));
}

std::optional<double> AtcRecord::number(RapidChangeAtcParameters key) const
{
    return toNumber(m_values.value(atcParameterName(key)));
}

// Slots count from 1 and the array from 0, so slot 3 is element 2. An unreadable pocket elsewhere
// in the list makes this one unavailable too.
std::optional<AtcPocket> AtcRecord::pocket(int slot) const
{
    if (!isAtcSlot(slot))
        return std::nullopt;
    const auto pockets = atcPocketList(m_values.value(atcParameterName(P::coordinates)));
    if (!pockets)
        return std::nullopt;
    return (*pockets)[size_t(slot - 1)];
}

// Accepts whole numbers only: 7 passes, 2.5 and 8 give none. The range matters because the result
// is used as an index into the board's input flags.
std::optional<int> AtcRecord::sensorInput() const
{
    const auto n = number(P::sensor_input);
    if (!n || *n != std::floor(*n) || *n < 0 || *n >= kBoardInputs)
        return std::nullopt;
    return int(*n);
}

bool AtcRecord::thirdStrike() const
{
    return m_values.value(atcParameterName(P::third_strike)).toBool();
}

// Tests only that a value reads as its kind. The range of `sensor_input` is left to `problem`,
// which can then quote the number.
bool AtcRecord::readable(RapidChangeAtcParameters key) const
{
    switch (key) {
    case P::coordinates: return atcPocketList(m_values.value(atcParameterName(key))).has_value();
    case P::third_strike: return true;
    default: return number(key).has_value();
    }
}

// Goes from the coarse to the fine: changer number, empty record, unreadable values, sensor range.
// Unreadable keys are gathered first, so the operator sees them in one message.
QString AtcRecord::problem(std::initializer_list<RapidChangeAtcParameters> keys) const
{
    if (!isAtcChanger(m_changer))
        return QStringLiteral("ATC %1 does not exist (changers are numbered 1 to %2).").arg(m_changer).arg(kAtcChangers);
    if (m_values.isEmpty())
        return QStringLiteral("ATC %1 parameters are not set.").arg(m_changer);
    QStringList bad;
    for (P key : keys)
        if (!readable(key))
            bad << atcParameterName(key);
    if (!bad.isEmpty())
        return QStringLiteral("ATC %1 parameters missing or invalid: %2.").arg(m_changer).arg(bad.join(QStringLiteral(", ")));
    // `number(key)` can be dereferenced here, since an unreadable key has already returned above.
    for (P key : keys) {
        if (key == P::sensor_input && !sensorInput()) {
            return QStringLiteral("ATC %1 sensor input %2 is not an input 0 to %3.")
                .arg(m_changer)
                .arg(*number(key))
                .arg(kBoardInputs - 1);
        }
    }
    return {};
}

// The map is read afresh on each call, so two stores in a row both last. The changer number is not
// checked here; callers pass one from 1 to 4.
void storeAtcParameter(Settings &settings, int changer, RapidChangeAtcParameters key, const QVariant &value)
{
    const QString recordKey = atcRecordKey(changer);
    QVariantMap record = settings.getMap(recordKey);
    record.insert(atcParameterName(key), value);
    settings.set_parameter(recordKey, record);
}
