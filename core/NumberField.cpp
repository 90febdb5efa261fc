#include "core/NumberField.h"

#include <cmath>

std::optional<QString> NumberField::refusal(double value) const
{
    if (std::isnan(value) || value > highest)
        return QString::fromLatin1(highMessage);
    if (value < lowest || (!lowestIncluded && value == lowest))
        return QString::fromLatin1(lowMessage);
    return std::nullopt;
}
