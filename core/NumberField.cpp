/*
 * Checks a number against one field's range and builds the jog-speed field, whose upper bound
 * follows the stored axis velocities.
 */
#include "core/NumberField.h"

#include <algorithm>
#include <cmath>

std::optional<QString> NumberField::refusal(double value) const
{
    // NaN compares false with everything, so without its own test it would pass both range checks.
    if (std::isnan(value) || value > highest)
        return QString::fromLatin1(highMessage);
    if (value < lowest || (!lowestIncluded && value == lowest))
        return QString::fromLatin1(lowMessage);
    return std::nullopt;
}

NumberField NumberFields::jogSpeed(const QList<double> &axisVelocities)
{
    double fastest = 0;
    // Stops before the rotary axis: 3000, 5000, 800, 9000 gives a bound of 5000.
    for (qsizetype axis = 0; axis < 3 && axis < axisVelocities.size(); ++axis)
        if (std::isfinite(axisVelocities[axis]))
            fastest = std::max(fastest, axisVelocities[axis]);
    // No usable velocity stored: the general bound still holds.
    if (fastest <= 0 || fastest > kLargest)
        fastest = kLargest;
    return NumberField{0, fastest, "Speed must be positive", "Speed is above the axes' maximum velocity", false};
}
