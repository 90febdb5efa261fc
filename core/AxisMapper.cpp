/*
 * Converts the axis letters X, Y, Z and A, in either case, to the indices 0 to 3 and back; an
 * unknown letter throws, an index outside the range gives nullopt.
 */
#include "core/AxisMapper.h"

#include <stdexcept>

int getAxisNum(QChar axis)
{
    switch (axis.toUpper().unicode()) {
    case 'X': return 0;
    case 'Y': return 1;
    case 'Z': return 2;
    case 'A': return 3;
    default: break;
    }
    throw std::invalid_argument("unknown axis letter");
}

int getAxisNum(const QString &axis)
{
    if (axis.size() != 1)
        throw std::invalid_argument("unknown axis letter");
    return getAxisNum(axis.at(0));
}

std::optional<QString> getAxisName(int axis)
{
    static const char *names[] = {"X", "Y", "Z", "A"};
    if (axis < 0 || axis > 3)
        return std::nullopt;
    return QString::fromLatin1(names[axis]);
}
