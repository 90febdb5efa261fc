#pragma once
#include "core/settings/MachSettings.h"
#include "core/settings/SettingModes.h"
#include "core/settings/SettingSink.h"

#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <type_traits>

// A settings key: a MachSettings member (its name is the key) or a literal key text.
class SettingKey {
public:
    SettingKey(MachSettings key) : m_name(machSettingName(key)) {}
    SettingKey(const QString &key) : m_name(key) {}
    SettingKey(QLatin1String key) : m_name(key) {}
    SettingKey(const char *key) : m_name(QString::fromUtf8(key)) {}
    const QString &name() const { return m_name; }

private:
    QString m_name;
};

// Where a tool sits in an automatic tool changer. `error` is set when the tool table
// could not be read; the tool then counts as one without a slot.
struct ToolSlot {
    bool in_slot = false;
    int atc_assignment = 0;
    int atc_slot = 0;
    QString error;
};

// The main settings store ("Korvel" / "QMX-X"), per user, in the native format.
// Every object opens the same store, so a write through one is seen by all at once.
// The values live in the program first: a value whose save failed (a full disk) is what
// every object reads from then on, told once as not saved, and goes to the file with the
// next write that lands.
class Settings : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kOrganization = "Korvel";
    static constexpr const char *kApplication = "QMX-X";

    // The rotary switch is one setting of the whole board (it reports it as one value,
    // like its spindle and PWM settings), sent with axis index 0 wherever it is sent.
    static constexpr quint8 kRotarySwitchSetting = 22;
    static constexpr quint8 kRotarySwitchAxis = 0;

    explicit Settings(QObject *parent = nullptr);

    // The stored value converted to the key's type, or a fresh copy of the key's
    // default when nothing is stored or the stored value cannot be converted (logged).
    // An invalid QVariant for a key without a default, stored or not.
    // Flags read as bool, integers as int, decimals as double, texts as QString,
    // ToolChangeModes/SpindleModes as those enums, lists as QVariantList, maps as QVariantMap.
    QVariant get_parameter(const SettingKey &parameter) const;

    // Stores the value under the key as given; nothing is announced. Enumeration
    // members are stored by name and typed lists as plain lists.
    void set_parameter(const SettingKey &parameter, const QVariant &value);
    void set_parameter(const SettingKey &parameter, ToolChangeModes value);
    void set_parameter(const SettingKey &parameter, SpindleModes value);
    template <class T>
        requires(!std::is_same_v<T, QVariant>)
    void set_parameter(const SettingKey &parameter, const QList<T> &values)
    {
        QVariantList list;
        list.reserve(values.size());
        for (const T &v : values)
            list.append(QVariant::fromValue(v));
        set_parameter(parameter, QVariant(list));
    }

    // Stores `value` for one axis of a per-axis list. The drivers' microsteps and currents
    // also keep which axes were given a value: the sync sends only those.
    void set_axis_value(const SettingKey &parameter, int axis, const QVariant &value);
    // The axes (bits 0 X .. 3 A) whose value of `key` is stored; all four for any stored key
    // that does not keep its axes.
    int chosenAxes(const QString &key) const;
    static constexpr int kAllAxes = 0x0F;

    // A value is stored for the key (saved, or kept while its save failed).
    bool isStored(const SettingKey &key) const;

    // Typed reads through get_parameter.
    bool getBool(const SettingKey &key) const;
    int getInt(const SettingKey &key) const;
    double getDouble(const SettingKey &key) const;
    QString getString(const SettingKey &key) const;
    QVariantList getList(const SettingKey &key) const;
    QVariantMap getMap(const SettingKey &key) const;
    QList<bool> getBoolList(const SettingKey &key) const;
    QList<int> getIntList(const SettingKey &key) const;
    QList<double> getDoubleList(const SettingKey &key) const;
    QStringList getStringList(const SettingKey &key) const;
    ToolChangeModes getToolChangeMode() const;
    SpindleModes getSpindleMode() const;

    // The G-code root folder: `root_file_path`, or "<home>/gcode" when that is empty.
    QString get_gcode_root() const;

    // Sends the numbered machine settings to the board, in the board's order:
    // 51 commands for a QMX-1 (hardwareMode 1), 39 otherwise. Never saves them
    // permanently (command 131).
    void sync_settings(SettingSink &comm, int hardwareMode) const;
    // The same through any command port with `modifySetting(number, axis, value)`.
    template <class Comm>
        requires(!std::is_base_of_v<SettingSink, Comm> && !std::is_base_of_v<CommandSet, Comm>)
    void sync_settings(Comm *comm, int hardwareMode) const
    {
        CommSettingSink<Comm> sink(comm);
        sync_settings(static_cast<SettingSink &>(sink), hardwareMode);
    }

    // Looks the tool up in the tool table as it stands, never waiting for another thread's
    // save (ToolLibrary::load_without_waiting): asked on the GUI thread while the machine
    // moves. In a slot when the tool exists with a changer > 0.
    ToolSlot get_tool_slot(int tool_number) const;

    bool get_beta_updates() const;
    void save_beta_updates(bool enableBeta);
    bool force_update() const;
    int get_atc_count() const;
    void set_atc_count(int numAtc);
    QVariantList get_atc_coord() const;
    void set_atc_coord(const QVariantList &coords);

private:
    QVariantList axisList(MachSettings key, int count) const;
    bool write(const QString &key, const QVariant &value);
    // Writes `values` in one go, with every value still waiting for its save; a failure is
    // told as the setting `what`.
    bool write(const QList<std::pair<QString, QVariant>> &values, const QString &what);
    // What the program holds for `key`: the value waiting for its save, else the store's.
    bool has(const QString &key) const;
    QVariant valueOf(const QString &key) const;

    QSettings m_store;
};
