/*
 * Converts motor settings between the units they are held in and the units a row shows, and
 * formats them as text. inRowUnits and toHeldUnits are the two directions, and the text functions
 * add the unit suffix to a printed number. A Number carries its whole flag along, so an
 * unconverted integer prints without a decimal point while a converted value loses the flag. The
 * functions keep no state; axis and unit choices come in with each call.
 */
#include "ui/settings/MotorRowText.h"

#include "core/NumberFormat.h"

#include <cmath>

namespace MotorRowText {

namespace {
constexpr double kInch = 25.4;

// The rotary axis is held in degrees, so it is never converted to inches, whatever the machine
// units are.
bool inches(int axis, bool metric)
{
    return !metric && axis != kRotaryAxis;
}

Number rounded3(double v)
{
    return {round_decimals(v, 3), false};
}
} // namespace

// Flags and integer types are marked whole; anything else, including a numeric string, becomes a
// decimal. A value that cannot be converted reads as 0.
Number reported(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return {value.toDouble(), true};
    default:
        return {value.toDouble(), false};
    }
}

QString print(const Number &n)
{
    // The limit lies below 2^53, where a double still holds every integer exactly, and keeps the
    // cast within qlonglong. NaN, infinities and larger values take the general form.
    if (n.whole && std::isfinite(n.value) && std::abs(n.value) < 9.0e15)
        return QString::number(static_cast<qlonglong>(n.value));
    return shortest_repr(n.value);
}

Number inRowUnits(Row row, const Number &v, int axis, bool metric, bool perMinute)
{
    const bool inch = inches(axis, metric);
    switch (row) {
    case Row::Resolution:
        return inch ? rounded3(v.value * kInch) : v;
    case Row::Velocity:
    case Row::HomingSpeed:
        if (perMinute)
            return inch ? rounded3(v.value / kInch) : v;
        // A held 2540 mm/min shows as 100.0 in/min, or as 1.667 in/s after dividing by 25.4 and by
        // 60.
        return rounded3((inch ? v.value / kInch : v.value) / 60.0);
    case Row::Acceleration:
        if (perMinute)
            return inch ? rounded3(v.value / kInch) : v;
        // Acceleration has time squared in its unit, so the factor is 60 * 60.
        return rounded3((inch ? v.value / kInch : v.value) / 3600.0);
    case Row::Travel:
        return inch ? rounded3(v.value / kInch) : v;
    }
    return v;
}

double toHeldUnits(Row row, double typed, int axis, bool metric, bool perMinute)
{
    const bool inch = inches(axis, metric);
    switch (row) {
    case Row::Resolution:
        return inch ? typed / kInch : typed;
    case Row::Velocity: {
        const double v = inch ? typed * kInch : typed;
        return perMinute ? v : v * 60.0;
    }
    case Row::Acceleration: {
        const double v = inch ? typed * kInch : typed;
        return perMinute ? v : v * 3600.0;
    }
    case Row::Travel:
        return inch ? typed * kInch : typed;
    // A typed 1 in/s is held as 1 * 25.4 * 60 = 1524 mm/min. Only the per-second case is rounded,
    // to three decimals.
    case Row::HomingSpeed: {
        const double v = inch ? typed * kInch : typed;
        return perMinute ? v : round_decimals(v * 60.0, 3);
    }
    }
    return typed;
}

QString resolutionText(const Number &v, int axis, bool metric)
{
    if (axis == kRotaryAxis)
        return print(v) + QStringLiteral(" steps/deg");
    if (metric)
        return print(v) + QStringLiteral(" steps/mm");
    return print({v.value * kInch, false}) + QStringLiteral(" steps/in");
}

QString velocityText(const Number &v, int axis, bool metric, bool perMinute)
{
    const QString text = print(inRowUnits(Row::Velocity, v, axis, metric, perMinute));
    if (axis == kRotaryAxis)
        return text + (perMinute ? QStringLiteral(" deg/min") : QStringLiteral(" deg/s"));
    if (metric)
        return text + (perMinute ? QStringLiteral(" mm/min") : QStringLiteral(" mm/s"));
    return text + (perMinute ? QStringLiteral(" in/min") : QStringLiteral(" in/s"));
}

QString accelerationText(const Number &v, int axis, bool metric, bool perMinute)
{
    const QString text = print(inRowUnits(Row::Acceleration, v, axis, metric, perMinute));
    if (axis == kRotaryAxis)
        return text + (perMinute ? QStringLiteral(" deg/min²") : QStringLiteral(" deg/s²"));
    if (metric)
        return text + (perMinute ? QStringLiteral(" mm/min²") : QStringLiteral(" mm/s²"));
    return text + (perMinute ? QStringLiteral(" in/min²") : QStringLiteral(" in/s²"));
}

QString lengthText(const Number &v, int axis, bool metric)
{
    if (axis == kRotaryAxis)
        return print(v) + QStringLiteral(" deg");
    // Millimetres are cut to one decimal but keep the whole flag, so a reported 300 prints "300
    // mm" and a stored 300 prints "300.0 mm".
    if (metric)
        return print({round_decimals(v.value, 1), v.whole}) + QStringLiteral(" mm");
    return print(rounded3(v.value / kInch)) + QStringLiteral(" in");
}

QString homingSpeedText(double v, int axis, bool metric, bool perMinute, bool fine)
{
    if (axis == kRotaryAxis) {
        const QString unit = perMinute ? QStringLiteral("deg/min") : QStringLiteral("deg/s");
        const Number n = perMinute ? stored(v) : rounded3(v / 60.0);
        // The fine row has always read without the blank.
        return print(n) + (fine ? unit : QStringLiteral(" ") + unit);
    }
    // The time unit is converted first and lengthText then does the length, so its rounding
    // applies: 500 mm/min per second is 8.333, shown as "8.3 mm/s".
    const double perUnit = perMinute ? v : v / 60.0;
    return lengthText(stored(perUnit), axis, metric) + (perMinute ? QStringLiteral("/min") : QStringLiteral("/s"));
}

double registerToAmps(int reg)
{
    // The register's full scale of 255 equals 5 A, so 51 gives 1.0.
    return round_decimals(reg / 255.0 * 5.0, 2);
}

QString currentText(int reg)
{
    return shortest_repr(registerToAmps(reg)) + QStringLiteral("A");
}

double stepRate(double maxVelocity, double resolution, int microsteps)
{
    // 6000 mm/min at 80 steps/mm and 16 microsteps is 100 * 80 * 16 = 128000 steps per second,
    // printed as "128.0 kHz" and above the danger limit.
    return maxVelocity / 60.0 * resolution * microsteps;
}

QString stepRateText(double f)
{
    // Exactly 10000 still prints in Hz, as the comparison is strict.
    if (f > 10000)
        return QString::number(f / 1000.0, 'f', 1) + QStringLiteral(" kHz");
    return QString::number(f, 'f', 0) + QStringLiteral(" Hz");
}

bool stepRateDangerous(double f)
{
    return f > 100000;
}

} // namespace MotorRowText
