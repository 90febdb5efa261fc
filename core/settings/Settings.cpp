/*
 * Reads and writes the program's settings and sends the machine's numbered ones to a SettingSink.
 * A read looks first in a process-wide map of values whose save failed, then in the store, and
 * get_parameter converts the result by the defaults table or falls back to the default. Every
 * write goes through the list form of write, which saves the waiting values along with the new
 * ones. For three driver lists a mask of chosen axes is stored beside the list, and sync_settings
 * uses it to decide which axes to send.
 */
#include "core/settings/Settings.h"

#include "core/AppLog.h"
#include "core/settings/SettingDefaults.h"
#include "core/store/StoreErrors.h"
#include "core/store/StoreWriter.h"
#include "core/tools/ToolLibrary.h"

#include <QDir>
#include <algorithm>
#include <map>
#include <mutex>

namespace {

// What the store can keep and read back: enumeration members by name, typed lists as
// plain lists, nested items likewise.
QVariant storable(const QVariant &value)
{
    // Compared by metatype because the enumerations are user types without a fixed type id. The
    // stored name is what toolChangeModeFromVariant and spindleModeFromVariant turn back into a
    // member.
    if (value.metaType() == QMetaType::fromType<ToolChangeModes>())
        return toolChangeModeName(value.value<ToolChangeModes>());
    if (value.metaType() == QMetaType::fromType<SpindleModes>())
        return spindleModeName(value.value<SpindleModes>());
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList items = value.toList();
        for (QVariant &item : items)
            item = storable(item);
        return items;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = storable(it.value());
        return map;
    }
    // Typed lists such as QList<int> become a QVariantList and go round once more, which also
    // treats their items. Texts, byte arrays and text lists are kept as they are, whatever
    // conversions Qt offers for them.
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray
        && value.typeId() != QMetaType::QStringList && value.canConvert<QVariantList>()) {
        return storable(QVariant(value.value<QVariantList>()));
    }
    return value;
}

// The driver values the sync sends only for the axes that were given one: the store
// keeps which axes those are beside the list.
QString chosenAxesKey(const QString &key)
{
    // run_current gives "run_current_axes"; a key that has no axis mask gives an empty string,
    // which callers test for.
    static const QStringList driverKeys{machSettingName(MachSettings::axis_microsteps),
                                        machSettingName(MachSettings::hold_current),
                                        machSettingName(MachSettings::run_current)};
    return driverKeys.contains(key) ? key + QStringLiteral("_axes") : QString();
}

// Values whose save failed, shared by every Settings object of the process (as the store's
// file is): read in place of the file's until a later write lands them.
struct Unsaved {
    std::mutex mutex;
    std::map<QString, QVariant> values;
};

// Hold the mutex whenever values is read or changed, and let it go before touching the store, as
// the methods below do.
Unsaved &unsaved()
{
    static Unsaved u;
    return u;
}

// The temporary QDebug ends with its statement, so the text is complete when it is returned. The
// result names the variant's type as well as its value and is meant for log lines.
QString describe(const QVariant &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

} // namespace

Settings::Settings(QObject *parent)
    : QObject(parent)
    , m_store(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(kOrganization),
              QLatin1String(kApplication))
{
}

// A key whose only write failed counts as stored, since its value is waiting in memory.
bool Settings::has(const QString &key) const
{
    {
        Unsaved &u = unsaved();
        std::lock_guard lock(u.mutex);
        if (u.values.count(key))
            return true;
    }
    return m_store.contains(key);
}

// Returns the raw value, unconverted; a key found in neither place gives an invalid variant.
// Memory goes first because it is newer than the file after a failed save.
QVariant Settings::valueOf(const QString &key) const
{
    {
        Unsaved &u = unsaved();
        std::lock_guard lock(u.mutex);
        if (const auto it = u.values.find(key); it != u.values.end())
            return it->second;
    }
    return m_store.value(key);
}

bool Settings::isStored(const SettingKey &key) const
{
    return has(key.name());
}

// A key without a table entry gives an invalid variant even if something is stored under it, which
// is why beta_updates, force_update and the atc keys are read through valueOf further down.
QVariant Settings::get_parameter(const SettingKey &parameter) const
{
    const SettingDef *def = findSettingDef(parameter.name());
    if (!def)
        return QVariant();
    if (!has(def->key))
        return settingDefault(*def);
    const QVariant stored = valueOf(def->key);
    if (const auto value = convertStoredSetting(*def, stored))
        return *value;
    // The unusable value stays in the store; only this read gets the default, so the warning
    // returns at each read until the key is written again.
    LOG_WARNING() << QStringLiteral("Setting \"%1\": stored value %2 is not a %3; using the default")
                         .arg(def->key, describe(stored), settingTypeName(def->type));
    return settingDefault(*def);
}

// The value is not checked against the key's type here; a mismatch shows up only when
// get_parameter converts it.
void Settings::set_parameter(const SettingKey &parameter, const QVariant &value)
{
    // A whole list gives every axis its value.
    const QString axesKey = chosenAxesKey(parameter.name());
    QList<std::pair<QString, QVariant>> values;
    // The mask is rewritten only when one is stored and leaves an axis out, because a list without
    // a mask already counts as chosen for all axes. Both keys go in one write so that the list and
    // its mask are saved together.
    if (!axesKey.isEmpty() && has(axesKey) && chosenAxes(parameter.name()) != kAllAxes)
        values.append({axesKey, kAllAxes});
    values.append({parameter.name(), storable(value)});
    write(values, parameter.name());
}

bool Settings::write(const QString &key, const QVariant &value)
{
    return write({{key, value}}, key);
}

// Saves the given values plus those left over from failed writes, so one good save clears the
// backlog. If probe_fine failed earlier, a later write of jog_speeds carries both. Where a key is
// in both sets, the given value wins.
bool Settings::write(const QList<std::pair<QString, QVariant>> &values, const QString &what)
{
    Unsaved &u = unsaved();
    QList<std::pair<QString, QVariant>> all;
    // What memory held of each key when the write began: a write that lands replaces it.
    std::map<QString, QVariant> waiting;
    {
        std::lock_guard lock(u.mutex);
        // The map is copied under the lock and the save runs without it, so readers are not held
        // up by the file.
        waiting = u.values;
        for (const auto &[key, value] : u.values) {
            const bool newer = std::any_of(values.begin(), values.end(), [&key](const auto &v) { return v.first == key; });
            if (!newer)
                all.append({key, value});
        }
    }
    all += values;
    QString why;
    if (StoreWriter::setValues(m_store, all, &why)) {
        {
            // Landed, unless another write has put a newer value in memory meanwhile.
            std::lock_guard lock(u.mutex);
            // This also drops the old waiting copy of a key just written, which would otherwise
            // hide the file's new value from valueOf. If memory held 100 at the start and another
            // write left 200 there during the save, the two differ and 200 stays.
            for (const auto &[key, was] : waiting) {
                if (const auto it = u.values.find(key); it != u.values.end() && it->second == was)
                    u.values.erase(it);
            }
        }
        StoreErrors::instance().succeeded(QLatin1String(kApplication));
        return true;
    }
    {
        // The program goes on with the new values; the file keeps the last saved copy.
        std::lock_guard lock(u.mutex);
        // The older waiting values need no copying here, as a failed save leaves them in the map.
        for (const auto &[key, value] : values)
            u.values[key] = value;
    }
    StoreErrors::instance().failed(QLatin1String(kApplication), QStringLiteral("the setting \"%1\"").arg(what), why);
    return false;
}

// Changes one axis and stores the whole list. An axis outside 0 to 3 is ignored without a message.
void Settings::set_axis_value(const SettingKey &parameter, int axis, const QVariant &value)
{
    if (axis < 0 || axis > 3)
        return;
    // With nothing stored this is the default list, so the other axes are stored with their
    // defaults.
    QVariantList list = getList(parameter);
    if (list.size() < 4) {
        // A short stored list is filled from the defaults so every axis keeps a value.
        const SettingDef *def = findSettingDef(parameter.name());
        const QVariantList defaults = def ? settingDefault(*def).toList() : QVariantList();
        // A stored axis_resolution of {100.0, 100.0} becomes {100.0, 100.0, 125.0, 38.889}: the
        // missing positions take the defaults of the same axes, and 0 stands in where the defaults
        // have none.
        for (qsizetype i = list.size(); i < 4; ++i)
            list << (i < defaults.size() ? defaults[i] : QVariant(0));
    }
    list[axis] = value;
    const QString axesKey = chosenAxesKey(parameter.name());
    // With the axes: a list stored without them would count for all four.
    QList<std::pair<QString, QVariant>> values;
    // The mask is worked out before the list is stored, while chosenAxes can still tell that there
    // was none. Setting axis 2 first gives 0 | 4 = 4, and setting axis 0 afterwards gives 4 | 1 =
    // 5.
    if (!axesKey.isEmpty())
        values.append({axesKey, chosenAxes(parameter.name()) | (1 << axis)});
    values.append({parameter.name(), storable(QVariant(list))});
    write(values, parameter.name());
}

// Bit n of the result stands for axis n. Zero means the key has never been stored, so no axis was
// chosen.
int Settings::chosenAxes(const QString &key) const
{
    if (!has(key))
        return 0;
    const QString axesKey = chosenAxesKey(key);
    // A list stored whole (a profile, an earlier version of the program) holds all four.
    if (axesKey.isEmpty() || !has(axesKey))
        return kAllAxes;
    bool ok = false;
    const int mask = valueOf(axesKey).toInt(&ok);
    // A mask that cannot be read as a number counts as all axes, and bits beyond the axes are
    // dropped.
    return ok ? (mask & kAllAxes) : kAllAxes;
}

void Settings::set_parameter(const SettingKey &parameter, ToolChangeModes value)
{
    set_parameter(parameter, QVariant::fromValue(value));
}

void Settings::set_parameter(const SettingKey &parameter, SpindleModes value)
{
    set_parameter(parameter, QVariant::fromValue(value));
}

// This and the getters below read the value already converted by get_parameter. They report no
// error: a key without a default gives false, zero or an empty result.
bool Settings::getBool(const SettingKey &key) const
{
    return get_parameter(key).toBool();
}

int Settings::getInt(const SettingKey &key) const
{
    return get_parameter(key).toInt();
}

double Settings::getDouble(const SettingKey &key) const
{
    return get_parameter(key).toDouble();
}

QString Settings::getString(const SettingKey &key) const
{
    return get_parameter(key).toString();
}

QVariantList Settings::getList(const SettingKey &key) const
{
    return get_parameter(key).toList();
}

QVariantMap Settings::getMap(const SettingKey &key) const
{
    return get_parameter(key).toMap();
}

QList<bool> Settings::getBoolList(const SettingKey &key) const
{
    QList<bool> out;
    for (const QVariant &item : getList(key))
        out.append(item.toBool());
    return out;
}

QList<int> Settings::getIntList(const SettingKey &key) const
{
    QList<int> out;
    for (const QVariant &item : getList(key))
        out.append(item.toInt());
    return out;
}

QList<double> Settings::getDoubleList(const SettingKey &key) const
{
    QList<double> out;
    for (const QVariant &item : getList(key))
        out.append(item.toDouble());
    return out;
}

QStringList Settings::getStringList(const SettingKey &key) const
{
    QStringList out;
    for (const QVariant &item : getList(key))
        out.append(item.toString());
    return out;
}

// get_parameter already returns the member inside a variant, both for a converted value and for
// the default, so the lookup normally succeeds at its first test.
ToolChangeModes Settings::getToolChangeMode() const
{
    return toolChangeModeFromVariant(get_parameter(MachSettings::toolchange_mode)).value_or(ToolChangeModes::disabled);
}

SpindleModes Settings::getSpindleMode() const
{
    return spindleModeFromVariant(get_parameter(MachSettings::spindle_mode)).value_or(SpindleModes::ignore);
}

QString Settings::get_gcode_root() const
{
    const QString root = getString(MachSettings::root_file_path);
    // A missing key already gets this folder from settingDefault; the test covers a path that was
    // stored empty.
    if (root.isEmpty())
        return QDir::homePath() + QStringLiteral("/gcode");
    return root;
}

// Promises at least count items, so sync_settings can index the list without checking. A longer
// list is returned whole.
QVariantList Settings::axisList(MachSettings key, int count) const
{
    const QVariant value = get_parameter(key);
    if (value.typeId() == QMetaType::QVariantList && value.toList().size() >= count)
        return value.toList();
    // A short list would leave axes without a value; the board gets the defaults.
    LOG_WARNING() << QStringLiteral("Setting \"%1\" holds %2, not %3 values; sending the defaults")
                         .arg(machSettingName(key), describe(value))
                         .arg(count);
    // The whole list is replaced, including the axes that had a value. The key must have a table
    // entry whose default holds count items, since the pointer is used untested.
    return settingDefault(*findSettingDef(machSettingName(key))).toList();
}

// Sends the settings one by one and stores nothing. The type put into SyncValue decides the
// encoding on the wire: a double goes out as a float and a qint32 as an integer, so changing a
// cast here changes the bytes the board gets. A hardwareMode other than 1 leaves out the
// microsteps and both currents, and affects nothing else.
void Settings::sync_settings(SettingSink &sink, int hardwareMode) const
{
    using M = MachSettings;
    const auto flag = [](const QVariant &v) { return qint32(v.toBool() ? 1 : 0); };
    const auto decimals = [&](quint8 number, M key) {
        const QVariantList values = axisList(key, 4);
        for (quint8 axis = 0; axis < 4; ++axis)
            sink.modifySetting(number, axis, SyncValue(values[axis].toDouble()));
    };

    sink.modifySetting(23, 0, SyncValue(getDouble(M::probe_speed)));
    const QVariantList plate = axisList(M::probe_dimensions, 3);
    // The three dimensions are separate settings on axis 0: with the defaults, 6 and 7 get 54.0
    // and 8 gets 15.0.
    for (quint8 i = 0; i < 3; ++i)
        sink.modifySetting(quint8(6 + i), 0, SyncValue(plate[i].toDouble()));

    // The enumeration's own number is sent, so rapid_change goes out as 2, and on the next line
    // ignore as 255.
    sink.modifySetting(16, 0, SyncValue(qint32(getToolChangeMode())));
    sink.modifySetting(14, 0, SyncValue(qint32(getSpindleMode())));
    sink.modifySetting(15, 0, SyncValue(qint32(getInt(M::spindle_delay))));
    sink.modifySetting(20, 0, SyncValue(qint32(getInt(M::pwm_frequency))));
    sink.modifySetting(21, 0, SyncValue(qint32(getInt(M::pwm_max))));

    const QVariantList reversed = axisList(M::axis_reversed, 4);
    for (quint8 axis = 0; axis < 4; ++axis)
        sink.modifySetting(3, axis, SyncValue(flag(reversed[axis])));

    // The drivers' microstepping and currents go out only for the axes they were chosen for
    // (stored by the motor page or a profile): the store's defaults are full steps and no
    // current, which would leave a real board's motors without holding torque at every
    // connection.
    const auto chosen = [&](M key, quint8 axis) { return (chosenAxes(machSettingName(key)) >> axis) & 1; };
    if (hardwareMode == 1 && chosenAxes(machSettingName(M::axis_microsteps))) {
        const QVariantList microsteps = axisList(M::axis_microsteps, 4);
        for (quint8 axis = 0; axis < 4; ++axis) {
            if (!chosen(M::axis_microsteps, axis))
                continue;
            // The store keeps the power of two, not the divisor: 4 is sent as 1 << 4 = 16, and 0
            // as 1, a full step.
            int exponent = microsteps[axis].toInt();
            // The board takes the divisor itself; an exponent beyond 32 bits is no
            // microstep setting at all.
            if (exponent < 0 || exponent > 30) {
                LOG_WARNING() << QStringLiteral("Setting \"axis_microsteps\" axis %1: exponent %2 out of range; sending 1")
                                     .arg(axis)
                                     .arg(exponent);
                exponent = 0;
            }
            sink.modifySetting(2, axis, SyncValue(qint32(1) << exponent));
        }
    }
    for (auto [number, key] : {std::pair{quint8(25), M::hold_current}, std::pair{quint8(26), M::run_current}}) {
        // The same rule as for the microsteps, tested for each key by itself: the hold current may
        // go out while the run current does not.
        if (hardwareMode != 1 || !chosenAxes(machSettingName(key)))
            continue;
        const QVariantList values = axisList(key, 4);
        for (quint8 axis = 0; axis < 4; ++axis) {
            if (chosen(key, axis))
                sink.modifySetting(number, axis, SyncValue(qint32(values[axis].toInt())));
        }
    }

    // Unlike the driver values, these go out for all four axes even when nothing is stored, using
    // the defaults.
    decimals(11, M::axis_resolution);
    decimals(4, M::axis_velocity);
    decimals(5, M::axis_acceleration);
    decimals(9, M::axis_min_travel);
    decimals(10, M::axis_max_travel);
    decimals(13, M::axis_home_position);

    sink.modifySetting(kRotarySwitchSetting, kRotarySwitchAxis, SyncValue(flag(get_parameter(M::rotary_enable))));
    sink.modifySetting(28, 0, SyncValue(qint32(getInt(M::input_inverted))));
}

// Loads the tool library afresh at each call, so the answer follows its saved state. If loading
// fails, the reason is in slot.error; an unknown tool and one with an assignment of 0 or less both
// come back simply as not in a slot.
ToolSlot Settings::get_tool_slot(int tool_number) const
{
    ToolLibrary library;
    ToolSlot slot;
    if (!library.load_without_waiting(&slot.error))
        return slot;
    if (const auto tool = library.get_tool(tool_number); tool && tool->atc_assignment > 0) {
        slot.in_slot = true;
        slot.atc_assignment = tool->atc_assignment;
        slot.atc_slot = tool->atc_slot;
    }
    return slot;
}

bool Settings::get_beta_updates() const
{
    // The key has no table entry, so the value is read raw and its type tested here. A missing key
    // gives an invalid variant and therefore false.
    const QVariant value = valueOf(QStringLiteral("beta_updates"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString)
        return value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

void Settings::save_beta_updates(bool enableBeta)
{
    set_parameter(QStringLiteral("beta_updates"), enableBeta);
}

bool Settings::force_update() const
{
    // A flag stored in this process reads back as text after a restart; both count.
    const QVariant value = valueOf(QStringLiteral("force_update"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString)
        return value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

int Settings::get_atc_count() const
{
    const QString key = QStringLiteral("atc_count");
    if (!has(key))
        return 1;
    const QVariant stored = valueOf(key);
    bool ok = false;
    // Going through text accepts both a number and its text form: 2 and " 2 " give 2, while "two"
    // gives the fallback of 1. The range is not limited, so zero and negative counts are returned
    // as stored.
    const int count = stored.toString().trimmed().toInt(&ok);
    if (ok && stored.typeId() != QMetaType::Bool)
        return count;
    LOG_WARNING() << QStringLiteral("Setting \"atc_count\": stored value %1 is not an integer; using 1").arg(describe(stored));
    return 1;
}

void Settings::set_atc_count(int numAtc)
{
    set_parameter(QStringLiteral("atc_count"), numAtc);
}

QVariantList Settings::get_atc_coord() const
{
    const QString key = QStringLiteral("atc_coords");
    QVariantList row;
    row.append(QStringLiteral("ATC0"));
    for (int i = 0; i < 8; ++i)
        row.append(QStringLiteral("0"));
    // The fallback is a list with one row of nine texts, "ATC0" and eight "0". The inner QVariant
    // keeps the row a single item.
    const QVariantList fallback{QVariant(row)};
    if (!has(key))
        return fallback;
    const QVariant stored = valueOf(key);
    // A key that is present but invalid is an emptied list, so it gives no rows; only a missing or
    // unusable value gets the fallback row.
    if (!stored.isValid())
        return {};
    if (!isStoredList(stored)) {
        LOG_WARNING() << QStringLiteral("Setting \"atc_coords\": stored value %1 is not a list; using the default").arg(describe(stored));
        return fallback;
    }
    QVariantList rows = storedListItems(stored);
    // A row made up only of texts may come back as a QStringList; it is changed to a QVariantList
    // so that callers find one kind of row.
    for (QVariant &r : rows) {
        if (r.typeId() == QMetaType::QStringList)
            r = storedListItems(r);
    }
    return rows;
}

void Settings::set_atc_coord(const QVariantList &coords)
{
    set_parameter(QStringLiteral("atc_coords"), QVariant(coords));
}
