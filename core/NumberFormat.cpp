/*
 * Rounds doubles and turns them into text, leaving the digit work to the standard library's
 * conversions.
 */
#include "core/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

double round_decimals(double value, int ndigits)
{
    if (!std::isfinite(value))
        return value;
    // glibc's printf expands the exact binary value and rounds ties to even.
    char buf[512];
    // The largest double has 309 digits before the point, so the buffer leaves ample room for
    // decimals.
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
    return std::strtod(buf, nullptr);
}

QString shortest_repr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[512];
    // Fixed form never yields an exponent, so 1e21 comes out as 22 digits before ".0" is added.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}
