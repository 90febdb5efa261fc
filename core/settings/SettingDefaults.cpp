/*
 * Keeps the table of known keys, each with its type and default, and turns raw stored values into
 * those types. The table is built once, on first use, and findSettingDef looks entries up through
 * a hash of their positions. A caller finds the entry first, then passes it to
 * convertStoredSetting for a value that is stored, or to settingDefault when there is none or the
 * conversion gives none. Conversion goes item by item through convertOne, which picks one
 * converter by type. Nothing changes the table after it is built, so pointers to its entries stay
 * good while the program runs.
 */
#include "core/settings/SettingDefaults.h"

#include "core/settings/MachSettings.h"
#include "core/settings/SettingModes.h"

#include <QDir>
#include <QHash>
#include <cmath>
#include <limits>

namespace {

QVariantList doubles(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

QVariantList ints(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list.append(v);
    return list;
}

// Gives one copy of the value per position, for lists whose items all start out equal; a count of
// zero or less gives an empty list.
QVariantList repeated(const QVariant &value, int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(value);
    return list;
}

// Works out from the default whether the key holds one value or a list of them. Decimal with
// doubles({54.0, 54.0, 15.0}) becomes a list of decimals, while Decimal with 1000.0 is a single
// value.
SettingDef settingDef(const QString &key, SettingType type, const QVariant &def)
{
    // For List and Pair a plain list could be one value rather than many, so it does not count
    // here; keys holding several rows or pairs go through listOf, which sets the mark itself.
    const bool isList = def.typeId() == QMetaType::QVariantList
        && type != SettingType::List && type != SettingType::Pair;
    return SettingDef{key, type, isList, def};
}

SettingDef settingDef(MachSettings key, SettingType type, const QVariant &def)
{
    return settingDef(machSettingName(key), type, def);
}

// Rows and pairs: the default is a list of lists.
SettingDef listOf(const QString &key, SettingType type, const QVariantList &rows)
{
    return SettingDef{key, type, true, rows};
}

QList<SettingDef> buildDefs()
{
    using M = MachSettings;
    using T = SettingType;

    // Sixteen rows of three numbers, the third running from 1 to 16: a = 2, b = 3 gives {2, 3, 7}.
    // The QVariant around each row keeps it a single item; a bare list would pick the append
    // overload that splices its numbers into the outer list.
    QVariantList toolTableRev1;
    for (int a = 1; a <= 4; ++a) {
        for (int b = 1; b <= 4; ++b)
            toolTableRev1.append(QVariant(ints({a, b, 4 * (a - 1) + b})));
    }
    // Twelve pairs, "Macro1" to "Macro12", each with an invalid variant as its second item. toPair
    // checks only that there are two items, so such a pair still counts as one.
    QVariantList macros;
    for (int slot = 1; slot <= 12; ++slot)
        macros.append(QVariant(QVariantList{QStringLiteral("Macro%1").arg(slot), QVariant()}));
    QVariantList warmup;
    for (int rpm : {500, 3000, 6000, 12000, 18000})
        warmup.append(QVariant(ints({rpm, 5})));

    // Defaults are handed out without passing through convertOne, so each literal must already
    // have the type its SettingType converts to: 1000.0 for a Decimal, 1000 for an Integer, the
    // enumeration member itself for a mode.
    QList<SettingDef> defs = {
        settingDef(M::imperial_units, T::Flag, false),
        settingDef(M::probe_speed, T::Decimal, 1000.0),
        settingDef(M::probe_dimensions, T::Decimal, doubles({54.0, 54.0, 15.0})),
        settingDef(M::jog_speeds, T::Decimal, doubles({500.0, 2000.0, 5000.0, 10000.0})),
        settingDef(M::output_labels, T::Text, QVariantList{QStringLiteral("OUT0"), QStringLiteral("OUT1"),
                                                     QStringLiteral("OUT2"), QStringLiteral("OUT3")}),
        settingDef(M::origin_prompt, T::Flag, true),
        settingDef(M::wcs_zero_prompt, T::Flag, true),
        settingDef(M::jog_dist_metric, T::Decimal, doubles({0.1, 1.0, 10.0, 100.0})),
        settingDef(M::jog_dist_imperial, T::Decimal, doubles({0.005, 0.05, 0.5, 5.0})),
        settingDef(M::toolset_enable, T::Flag, false),
        settingDef(M::toolset_location, T::Decimal, doubles({0.0, 0.0, 0.0})),
        settingDef(M::toolchange_mode, T::ToolChangeMode, QVariant::fromValue(ToolChangeModes::disabled)),
        settingDef(M::manual_toolchange_location, T::Decimal, doubles({0.0, 0.0, 0.0})),
        settingDef(M::spindle_mode, T::SpindleMode, QVariant::fromValue(SpindleModes::ignore)),
        settingDef(M::spindle_delay, T::Integer, 0),
        settingDef(M::pwm_frequency, T::Integer, 1000),
        settingDef(M::pwm_max, T::Integer, 1000),
        settingDef(M::axis_reversed, T::Flag, repeated(false, 4)),
        settingDef(M::axis_microsteps, T::Integer, ints({0, 0, 0, 0})),
        settingDef(M::axis_resolution, T::Decimal, doubles({125.0, 125.0, 125.0, 38.889})),
        settingDef(M::axis_velocity, T::Decimal, doubles({5000.0, 5000.0, 5000.0, 21600.0})),
        settingDef(M::axis_acceleration, T::Decimal, repeated(750000.0, 4)),
        settingDef(M::axis_min_travel, T::Decimal, doubles({0.0, 0.0, 0.0, -720.0})),
        settingDef(M::axis_max_travel, T::Decimal, doubles({100.0, 100.0, -100.0, 720.0})),
        settingDef(M::axis_home_coarse, T::Decimal, doubles({-2000.0, -2000.0, 2000.0, -2000.0})),
        settingDef(M::axis_home_fine, T::Decimal, doubles({-200.0, -200.0, 200.0, -200.0})),
        settingDef(M::axis_home_position, T::Decimal, repeated(0.0, 4)),
        settingDef(M::rotary_enable, T::Flag, false),
    };
    // Four separate keys, rapidchange_atc_parameters1 to rapidchange_atc_parameters4, each holding
    // an empty map until one is stored.
    for (int n = 1; n <= 4; ++n)
        defs.append(settingDef(QStringLiteral("rapidchange_atc_parameters%1").arg(n), T::Map, QVariantMap()));
    // Integer entries must stay within 32 bits, or toInteger refuses them when they are read back.
    // The largest here, 512 * 1024 * 1024 = 536870912, fits below the limit of 2147483647.
    defs += {
        settingDef(M::wifi_external, T::Flag, false),
        settingDef(M::last_serial, T::Text, QStringLiteral("A425091600010001")),
        listOf(QStringLiteral("tool_table_rev1"), T::List, toolTableRev1),
        settingDef(M::probe_coarse, T::Decimal, 1000.0),
        settingDef(M::probe_fine, T::Decimal, 100.0),
        settingDef(M::probe_rotary_coarse, T::Decimal, 1000.0),
        settingDef(M::probe_rotary_fine, T::Decimal, 100.0),
        settingDef(M::probe_rotary_offsets, T::Decimal, doubles({125.0, 55.0, 35.0})),
        settingDef(M::rotary_orientation, T::Integer, 0),
        settingDef(M::toolset_coarse, T::Decimal, 500.0),
        settingDef(M::toolset_fine, T::Decimal, 100.0),
        listOf(QStringLiteral("macros"), T::Pair, macros),
        settingDef(QStringLiteral("offset_names"), T::Text, repeated(QString(), 9)),
        settingDef(QStringLiteral("gamepad"), T::Text, QStringLiteral("None")),
        listOf(machSettingName(M::calvera_spindle_warmup), T::List, warmup),
        settingDef(M::hold_current, T::Integer, ints({0, 0, 0, 0})),
        settingDef(M::run_current, T::Integer, ints({0, 0, 0, 0})),
        settingDef(M::stall_threshold, T::Integer, ints({100, 100, 100, 100})),
        settingDef(M::stall_threshold_coarse, T::Integer, ints({150, 150, 150, 150})),
        settingDef(M::stall_threshold_fine, T::Integer, ints({100, 100, 100, 100})),
        settingDef(M::delete_prompt, T::Flag, true),
        // The home folder is looked up at each read.
        settingDef(M::root_file_path, T::Text, QString()),
        settingDef(M::wizard_completed, T::Flag, false),
        settingDef(M::input_inverted, T::Integer, 0),
        // The remote server: the most clients at once and the largest upload (512 MiB).
        settingDef(QStringLiteral("remote_max_clients"), T::Integer, 8),
        settingDef(QStringLiteral("remote_max_upload_bytes"), T::Integer, 512 * 1024 * 1024),
        // The maker's update server (version files and update archives) and download page.
        // Both must be supplied for a real installation: ".invalid" never resolves.
        settingDef(QStringLiteral("update_server_url"), T::Text, QStringLiteral("https://updates.invalid")),
        settingDef(QStringLiteral("update_download_page_url"), T::Text, QStringLiteral("https://updates.invalid/download")),
    };
    return defs;
}

// Bool is not counted as a number, so each converter that accepts flags has a branch of its own
// for them.
bool isNumberType(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isTextType(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

// A single stored flag: the flag true, a number equal to 1, or exactly "True" or "true".
bool flagFromSingle(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Only 1 counts as true: a stored 1.0 is true, a stored 2 is false.
    if (isNumberType(value))
        return value.toDouble() == 1.0;
    if (isTextType(value)) {
        const QString text = value.toString();
        return text == QLatin1String("True") || text == QLatin1String("true");
    }
    return false;
}

// An item of a stored flag list: text "true" in any case, or a flag as it is.
bool flagFromItem(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Looser than flagFromSingle, which takes just two spellings: "TRUE" is true as a list item
    // and false as a single value.
    if (isTextType(value))
        return value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // Numbers end here too, so a 1 inside a flag list reads as false.
    return false;
}

// Converts to a 32-bit integer or gives none; a value out of range is refused, not clamped.
// Floating values lose their fraction toward zero (3.9 gives 3, -3.9 gives -3), but text must be a
// whole decimal number: " 42 " gives 42 and "3.9" gives none.
std::optional<QVariant> toInteger(const QVariant &value)
{
    constexpr qint64 lo = std::numeric_limits<qint32>::min();
    constexpr qint64 hi = std::numeric_limits<qint32>::max();
    qint64 n = 0;
    if (value.typeId() == QMetaType::Bool) {
        n = value.toBool() ? 1 : 0;
    } else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // The range is tested before the cast because casting a double that does not fit the
        // integer type is undefined. The test uses the truncated value, so 2147483647.9 still
        // passes as 2147483647.
        if (!std::isfinite(d) || std::trunc(d) < double(lo) || std::trunc(d) > double(hi))
            return std::nullopt;
        n = qint64(std::trunc(d));
    } else if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong u = value.toULongLong();
        // Compared while still unsigned: a number above the signed 64-bit maximum could turn
        // negative in the cast and then look small enough.
        if (u > qulonglong(hi))
            return std::nullopt;
        n = qint64(u);
    } else if (isNumberType(value)) {
        n = value.toLongLong();
    } else if (isTextType(value)) {
        bool ok = false;
        n = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Catches what the signed and text branches let through: "3000000000" parses as a 64-bit
    // number but does not fit 32 bits.
    if (n < lo || n > hi)
        return std::nullopt;
    return QVariant(int(n));
}

// Flags become 1.0 or 0.0. Text is parsed with a point as the decimal sign whatever the system's
// locale, so "1.5" converts and "1,5" gives none.
std::optional<QVariant> toDecimal(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return QVariant(value.toBool() ? 1.0 : 0.0);
    if (isNumberType(value))
        return QVariant(value.toDouble());
    if (isTextType(value)) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return QVariant(d);
    }
    return std::nullopt;
}

// Numbers, flags and byte arrays are turned into text; lists, maps and invalid values give none.
std::optional<QVariant> toText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value;
    if (isTextType(value) || isNumberType(value) || value.typeId() == QMetaType::Bool)
        return QVariant(value.toString());
    return std::nullopt;
}

// Only the outer shape is checked. The items of a row keep whatever types the store gave them, so
// a reader of rows converts the items itself.
std::optional<QVariant> toList(const QVariant &value)
{
    if (!isStoredList(value))
        return std::nullopt;
    return QVariant(storedListItems(value));
}

std::optional<QVariant> toPair(const QVariant &value)
{
    if (!isStoredList(value))
        return std::nullopt;
    const QVariantList items = storedListItems(value);
    // Exactly two items, of any type; one or three make the value unusable.
    if (items.size() != 2)
        return std::nullopt;
    return QVariant(items);
}

std::optional<QVariant> toMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return value;
    // A hash is copied into a QVariantMap so that callers meet one map type only.
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return QVariant(map);
    }
    return std::nullopt;
}

// Picks the converter for one value or one list item; listItem matters only for flags, whose two
// readings differ.
std::optional<QVariant> convertOne(SettingType type, const QVariant &value, bool listItem)
{
    switch (type) {
    case SettingType::Flag:
        // A flag conversion never gives none: text or a number that is not recognised reads as
        // false, not as the key's default.
        return QVariant(listItem ? flagFromItem(value) : flagFromSingle(value));
    case SettingType::Integer:
        return toInteger(value);
    case SettingType::Decimal:
        return toDecimal(value);
    case SettingType::Text:
        return toText(value);
    case SettingType::ToolChangeMode:
        if (const auto mode = toolChangeModeFromVariant(value))
            return QVariant::fromValue(*mode);
        return std::nullopt;
    case SettingType::SpindleMode:
        if (const auto mode = spindleModeFromVariant(value))
            return QVariant::fromValue(*mode);
        return std::nullopt;
    case SettingType::List:
        return toList(value);
    case SettingType::Pair:
        return toPair(value);
    case SettingType::Map:
        return toMap(value);
    }
    return std::nullopt;
}

} // namespace

// A list of texts has a type id of its own, so both ids must be tested wherever a stored value may
// be a list.
bool isStoredList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// Gives both list kinds one form, with each text boxed as a variant. Test the value with
// isStoredList first, as the callers do.
QVariantList storedListItems(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList items;
        for (const QString &text : value.toStringList())
            items.append(text);
        return items;
    }
    return value.toList();
}

const QList<SettingDef> &settingDefs()
{
    // A local static is built on the first call, and the language makes that initialisation safe
    // when several threads arrive together.
    static const QList<SettingDef> defs = buildDefs();
    return defs;
}

const SettingDef *findSettingDef(const QString &key)
{
    // Maps each key to its position in the table. Keys must be unique there: of two entries with
    // the same key, the later one would be found.
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> h;
        const QList<SettingDef> &defs = settingDefs();
        for (qsizetype i = 0; i < defs.size(); ++i)
            h.insert(defs[i].key, i);
        return h;
    }();
    const auto it = index.constFind(key);
    if (it == index.cend())
        return nullptr;
    // Points into the shared table, so the caller must neither delete nor keep a changed copy
    // behind it.
    return &settingDefs()[*it];
}

QVariant settingDefault(const SettingDef &def)
{
    // The path is put together at each call from the current home folder, ignoring the value in
    // the table.
    if (def.key == machSettingName(MachSettings::root_file_path))
        return QVariant(QDir::homePath() + QStringLiteral("/gcode"));
    // QVariant and its lists are copied on write, so the caller's changes stay its own.
    return def.defaultValue;
}

// Accepts three shapes: an invalid value, a list, or a single value. The number of items is not
// checked, so a short list converts as it is and the caller must test its length.
std::optional<QVariant> convertStoredSetting(const SettingDef &def, const QVariant &stored)
{
    // The store reads an empty list back as an invalid value.
    if (!stored.isValid())
        return def.listDefault ? std::optional<QVariant>(QVariant(QVariantList())) : std::nullopt;

    QVariantList items;
    if (isStoredList(stored)) {
        items = storedListItems(stored);
    } else if (def.listDefault) {
        // A one-item text list is read back from the store as its single text.
        items.append(stored);
    } else {
        // A single value for a single-value key; false selects the stricter reading of flags.
        return convertOne(def.type, stored, false);
    }

    QVariantList converted;
    converted.reserve(items.size());
    // One item that does not convert rejects the whole list: {100.0, "x", 5.0} read as decimals
    // gives none, so a caller never receives a partly converted list. For a key of rows each item
    // must itself be a list, so a lone row {500, 5} stored in place of {{500, 5}} is refused.
    for (const QVariant &item : items) {
        const auto value = convertOne(def.type, item, true);
        if (!value)
            return std::nullopt;
        converted.append(*value);
    }
    return QVariant(converted);
}

// The words end up in the middle of a log sentence, after "is not a", hence the lower case.
QString settingTypeName(SettingType type)
{
    switch (type) {
    case SettingType::Flag: return QStringLiteral("flag");
    case SettingType::Integer: return QStringLiteral("integer");
    case SettingType::Decimal: return QStringLiteral("decimal");
    case SettingType::Text: return QStringLiteral("text");
    case SettingType::ToolChangeMode: return QStringLiteral("tool-change mode");
    case SettingType::SpindleMode: return QStringLiteral("spindle mode");
    case SettingType::List: return QStringLiteral("list");
    case SettingType::Pair: return QStringLiteral("pair");
    case SettingType::Map: return QStringLiteral("map");
    }
    return QString();
}
