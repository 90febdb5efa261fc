/*
 * Converts between numbers and the text of numeric entries, independent of the operator's locale.
 * float_text writes the shortest digits that read back to the same double, and read_number parses
 * with a point as the decimal sign. negate_entry uses both, except for plain digits, which it
 * handles as text.
 */
#include "ui/kit/NumberText.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdlib>

QString float_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string s(buf, sci.ptr);
    const auto epos = s.find('e');
    // Reads the signed number after the e: "1.5e-05" gives -5.
    const int exponent = std::atoi(s.c_str() + epos + 1);
    // So 0.0001 is written out in full, while 1e16 stays "1e+16".
    if (exponent < -4 || exponent >= 16)
        return QString::fromStdString(s); // to_chars already writes e-05 / e+16
    auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, int(fixed.ptr - buf));
    // A whole number gets a fraction: 5 becomes "5.0".
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> read_number(const QString &text)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || text.trimmed().isEmpty())
        return std::nullopt;
    return v;
}

bool is_digits_only(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar ch : text)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    return true;
}

std::optional<QString> negate_entry(const QString &text)
{
    // Working on the text keeps whole numbers whole and long ones exact: "007" becomes "-7", and
    // "000" becomes "0" without a sign.
    if (is_digits_only(text)) {
        QString digits = text;
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        if (digits == QLatin1String("0"))
            return digits;
        return QLatin1Char('-') + digits;
    }
    const auto v = read_number(text);
    if (!v)
        return std::nullopt;
    // Other numbers are rewritten on the way: "-5" becomes "5.0".
    return float_text(-*v);
}
