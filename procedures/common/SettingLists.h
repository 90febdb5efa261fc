#pragma once
#include "core/settings/Settings.h"

#include <QList>

// Entry `index` of a list setting; 0 when the stored list is too short to have it
// (the store falls back to the key's default only when the value can't be read at all).
inline double settingAt(const Settings &settings, MachSettings key, int index)
{
    const QList<double> values = settings.getDoubleList(key);
    return index >= 0 && index < values.size() ? values.at(index) : 0.0;
}

inline int intSettingAt(const Settings &settings, MachSettings key, int index)
{
    const QList<int> values = settings.getIntList(key);
    return index >= 0 && index < values.size() ? values.at(index) : 0;
}
