#pragma once
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>

// Tool-change mode; the number is what the board receives as setting 16.
enum class ToolChangeModes : int {
    disabled = 0,
    manual = 1,
    rapid_change = 2,
};

// Spindle mode; the number is what the board receives as setting 14.
enum class SpindleModes : int {
    ignore = 255,
    manual = 0,
    output = 1,
    calvera = 2,
    laser_pwm = 3,
    huanyang = 4,
};

Q_DECLARE_METATYPE(ToolChangeModes)
Q_DECLARE_METATYPE(SpindleModes)

// Member names, as stored ("rapid_change", "laser_pwm").
QString toolChangeModeName(ToolChangeModes mode);
QString spindleModeName(SpindleModes mode);

// A member from a stored value: the member itself, its name, or its number (whole
// number or numeric text). None for anything else.
std::optional<ToolChangeModes> toolChangeModeFromVariant(const QVariant &value);
std::optional<SpindleModes> spindleModeFromVariant(const QVariant &value);
