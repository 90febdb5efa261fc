#pragma once
#include <QString>
#include <QVariant>

// The numbers and texts of the motor drivers page. The board and the store hold mm,
// mm/min and mm/min² (degrees for the rotary axis A, index 3); rows show them in the
// machine units and the page's time unit. A number the board reported as a whole number
// and shown unconverted prints without a decimal point; every other number prints in its
// shortest form with at least one decimal.
namespace MotorRowText {

constexpr int kRotaryAxis = 3;

struct Number {
    double value = 0;
    bool whole = false; // printed without a decimal point
};

// A reported value as the board sent it (whole numbers and flags stay whole).
Number reported(const QVariant &value);
// A value of the store: always a decimal.
inline Number stored(double value) { return {value, false}; }

QString print(const Number &n);

enum class Row { Resolution, Velocity, Acceleration, Travel, HomingSpeed };

// The number a row shows (and the keypad proposes) for the held value `v`: converted to
// inches on X, Y, Z when not metric, to per second when not per minute; converted
// values are rounded to three decimals. Resolution: steps per inch are the value times
// 25.4, rounded.
Number inRowUnits(Row row, const Number &v, int axis, bool metric, bool perMinute);
// The held value for a number typed in the row's units (inverse of inRowUnits).
double toHeldUnits(Row row, double typed, int axis, bool metric, bool perMinute);

// Row texts.
QString resolutionText(const Number &v, int axis, bool metric);
QString velocityText(const Number &v, int axis, bool metric, bool perMinute);
QString accelerationText(const Number &v, int axis, bool metric, bool perMinute);
// Min travel, max travel, home position.
QString lengthText(const Number &v, int axis, bool metric);
QString homingSpeedText(double v, int axis, bool metric, bool perMinute, bool fine);
// A current register 0..255 as amperes: "1.0A".
QString currentText(int reg);
double registerToAmps(int reg);

// Steps per second that `maxVelocity` (per minute) asks at `resolution` and `microsteps`.
double stepRate(double maxVelocity, double resolution, int microsteps);
QString stepRateText(double stepsPerSecond);
bool stepRateDangerous(double stepsPerSecond);

} // namespace MotorRowText
