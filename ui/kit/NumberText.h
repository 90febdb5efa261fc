#pragma once
#include <QString>
#include <optional>

// A double in the shortest text that reads back as the same value: whole numbers keep
// ".0" (5.0), and magnitudes below 1e-4 or from 1e16 use an exponent (1e-05, 1e+16).
QString float_text(double value);

// Reads a decimal number (optional sign, optional exponent) in the C locale, whatever
// the operator's locale: the keypad has a point key, never a comma.
std::optional<double> read_number(const QString &text);

// True when `text` is one or more ASCII digits.
bool is_digits_only(const QString &text);

// The sign key: digits only -> the negated integer written plainly (007 -> -7, 0 -> 0);
// another readable number -> its negation as float_text; otherwise nothing.
std::optional<QString> negate_entry(const QString &text);
