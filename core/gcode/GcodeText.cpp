#include "core/gcode/GcodeText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace gcodetext {

namespace {
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Per byte: its upper-case form, and whether it is kept (not ASCII white space).
constexpr auto kUpper = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = char((i >= 'a' && i <= 'z') ? i - 32 : i);
    return t;
}();
constexpr auto kKeep = [] {
    std::array<quint8, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = isAsciiSpace(char(i)) ? 0 : 1;
    return t;
}();

// The closer of a comment run: a run opened by "(" ends only at ")", one opened by "["
// only at "]" ("(Tool [1] D=6.35)" is one comment).
constexpr char closerOf(char opener) { return opener == '(' ? ')' : ']'; }

// The closer of the run whose opener `*p` is, or `e` when none follows.
const char *runCloser(const char *p, const char *e)
{
    const void *q = std::memchr(p + 1, closerOf(*p), size_t(e - p - 1));
    return q ? static_cast<const char *>(q) : e;
}
} // namespace

bool stripLine(QByteArrayView text, QByteArray &out)
{
    if (out.size() < text.size())
        out.resize(text.size());
    char *o = out.data();
    const quint8 *p = reinterpret_cast<const quint8 *>(text.data());
    const quint8 *e = p + text.size();
    quint8 high = 0;
    for (; p < e; ++p) {
        const quint8 c = *p;
        high |= c;
        *o = kUpper[c];
        o += kKeep[c];
    }
    if (!(high & 0x80)) {
        out.truncate(o - out.data());
        return true;
    }
    // Not plain ASCII: full Unicode upper-casing and white space, bad bytes as U+FFFD.
    const QString upper = QString::fromUtf8(text).toUpper();
    QString kept;
    kept.reserve(upper.size());
    for (QChar ch : upper) {
        if (!ch.isSpace())
            kept.append(ch);
    }
    out = kept.toUtf8();
    return false;
}

QByteArrayView validUtf8(QByteArrayView raw, QByteArray &scratch)
{
    for (char c : raw) {
        if (quint8(c) >= 0x80) {
            scratch = QString::fromUtf8(raw).toUtf8();
            return scratch;
        }
    }
    return raw;
}

QString lineComment(QByteArrayView raw)
{
    const qsizetype open = raw.indexOf('(');
    if (open < 0)
        return QString();
    QByteArrayView rest = raw.sliced(open + 1);
    const qsizetype close = rest.indexOf(')');
    if (close >= 0)
        rest = rest.first(close);
    return QString::fromUtf8(rest).trimmed();
}

qsizetype codeEnd(QByteArrayView line)
{
    const char *b = line.data();
    const char *e = b + line.size();
    // Once a run of a kind finds no closer, no later run of that kind can: searching again
    // for every opener would take time in the square of the line's length.
    bool parenOpen = false, bracketOpen = false;
    for (const char *p = b; p < e; ++p) {
        if (*p == ';')
            return p - b;
        if ((*p == '(' && !parenOpen) || (*p == '[' && !bracketOpen)) {
            if (const char *q = runCloser(p, e); q < e)
                p = q; // skip the whole comment run
            else
                (*p == '(' ? parenOpen : bracketOpen) = true;
        }
    }
    return line.size();
}

void removeComments(QByteArrayView code, QByteArray &out)
{
    out.resize(code.size());
    char *o = out.data();
    const char *p = code.data();
    const char *e = p + code.size();
    bool parenOpen = false, bracketOpen = false; // a run of that kind found no closer
    while (p < e) {
        const char c = *p;
        if ((c == '(' && !parenOpen) || (c == '[' && !bracketOpen)) {
            const char *q = runCloser(p, e);
            if (q < e) {
                p = q + 1;
                continue;
            }
            // No closer after it: the opener stays, and so will every later one of its kind.
            (c == '(' ? parenOpen : bracketOpen) = true;
        }
        *o++ = c;
        ++p;
    }
    out.resize(o - out.data());
}

double parseNumber(const char *b, const char *e)
{
    const bool neg = *b == '-';
    const char *p = b + (neg ? 1 : 0);
    quint64 mant = 0;
    int frac = 0;
    bool inFrac = false;
    bool exact = true;
    for (; p < e; ++p) {
        if (*p == '.') {
            inFrac = true;
            continue;
        }
        if (mant >= (quint64(1) << 53) / 10) {
            exact = false;
            break;
        }
        mant = mant * 10 + quint64(*p - '0');
        if (inFrac)
            ++frac;
    }
    if (exact && frac <= 22) {
        // Both operands are exact doubles, so one division rounds correctly.
        const double v = double(mant) / kPow10[frac];
        return neg ? -v : v;
    }
    double v = 0;
    if (std::from_chars(b, e, v).ec == std::errc::result_out_of_range) {
        // Hundreds of digits: too large for any double, or too small to be told from 0.
        bool large = false;
        for (const char *d = b + (neg ? 1 : 0); d < e && *d != '.'; ++d)
            large = large || *d != '0';
        v = large ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
    }
    return v;
}

int splitWords(QByteArrayView code, Word *words, int maxWords)
{
    const char *p = code.data();
    const char *e = p + code.size();
    int n = 0;
    while (p < e) {
        const char *q = p;
        while (q < e && !(isDigit(*q) || (*q == '-' && q + 1 < e && isDigit(q[1]))))
            ++q;
        if (q == e)
            break;
        if (n == maxWords)
            return maxWords + 1;
        // The number is read as it is scanned; only long ones go the slow, exact way.
        const bool neg = *q == '-';
        const char *r = q + (neg ? 1 : 0);
        quint64 mant = 0;
        int digits = 0;
        for (; r < e && isDigit(*r); ++r, ++digits)
            mant = mant * 10 + quint64(*r - '0');
        bool isInt = true;
        int frac = 0;
        if (r + 1 < e && *r == '.' && isDigit(r[1])) {
            isInt = false;
            for (++r; r < e && isDigit(*r); ++r, ++frac)
                mant = mant * 10 + quint64(*r - '0');
            digits += frac;
        }
        double value;
        if (digits <= 15) {
            value = double(mant) / kPow10[frac];
            if (neg)
                value = -value;
        } else {
            value = parseNumber(q, r);
        }
        words[n] = Word{p, int(q - p), q, int(r - q), isInt, value};
        ++n;
        p = r;
    }
    return n;
}

QString numberText(const Word &w)
{
    if (w.isInt) {
        // As an integer: no leading zeros, and no sign on zero.
        const char *p = w.number;
        const char *e = w.number + w.numberLen;
        const bool neg = *p == '-';
        if (neg)
            ++p;
        while (p + 1 < e && *p == '0')
            ++p;
        QString digits = QString::fromLatin1(p, e - p);
        return (neg && digits != QLatin1String("0")) ? QLatin1Char('-') + digits : digits;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, w.value);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QLatin1String(".0");
    return text;
}

} // namespace gcodetext
