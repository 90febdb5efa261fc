#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The type a key's value is read as. A key whose default is a list holds a list of
// items of this type.
enum class SettingType {
    Flag,
    Integer,   // 32-bit signed
    Decimal,
    Text,
    ToolChangeMode,
    SpindleMode,
    List,      // a list item of its own (a row)
    Pair,      // a two-item list
    Map,
};

struct SettingDef {
    QString key;
    SettingType type = SettingType::Text;
    bool listDefault = false;
    QVariant defaultValue;
};

// The defaults table shared by every settings store object.
const QList<SettingDef> &settingDefs();
// The table entry of `key`, or null for a key without a default.
const SettingDef *findSettingDef(const QString &key);

// A fresh copy of the key's default, already in the key's type.
QVariant settingDefault(const SettingDef &def);

// A stored value converted by the key's type; none when it cannot be converted.
std::optional<QVariant> convertStoredSetting(const SettingDef &def, const QVariant &stored);

// Short name of a type for log lines ("decimal", "flag").
QString settingTypeName(SettingType type);

// True for the two list kinds the store hands back (QVariantList and QStringList).
bool isStoredList(const QVariant &value);
QVariantList storedListItems(const QVariant &value);
