#pragma once
#include <QString>

// Rounds to `ndigits` decimals on the exact binary value, ties to even (0.125 -> 0.12,
// 0.375 -> 0.38), the way the operator's read-outs have always rounded.
double round_decimals(double value, int ndigits);

// Shortest text that reads back as the same double; a whole number keeps one decimal
// ("12.0"), a negative zero keeps its sign ("-0.0").
QString shortest_repr(double value);
