#include "core/gcode/LineCodec.h"

#include "core/gcode/GcodeFileFormat.h"

#include <cstring>

using gcodefmt::getVarint;
using gcodefmt::putVarint;

namespace linecodec {

namespace {
// Token bytes: the top three bits say what follows, the low five name the letter (A = 0) or
// hold a short literal's length.
enum Op : quint8 {
    SameWord = 0x00,  // the letter's last number again
    DeltaWord = 0x20, // same decimals, varint difference from the last number
    NewWord = 0x40,   // a decimals byte, then the number as a varint
    Literal = 0x60,   // length in the low bits (0: a varint length follows), then the bytes
    End = 0xE0,
};
constexpr int kMaxDigits = 18; // every such number fits a qint64
constexpr qint64 kLimit = 1000000000000000000LL;

quint64 zigzag(qint64 v) { return (quint64(v) << 1) ^ quint64(v >> 63); }
qint64 unzigzag(quint64 v) { return qint64(v >> 1) ^ -qint64(v & 1); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// A plain number after the letter at `i`: an optional "-", digits without a leading zero
// (a lone "0" aside), optionally "." and at least one digit; no "-0". Sets the value as an
// integer of `decimals` places and the end; false for anything else.
bool parseWord(const char *s, qsizetype i, qsizetype n, qint64 &value, int &decimals, qsizetype &end)
{
    qsizetype j = i + 1;
    const bool negative = j < n && s[j] == '-';
    if (negative)
        ++j;
    const qsizetype intStart = j;
    quint64 v = 0;
    int digits = 0;
    while (j < n && isDigit(s[j])) {
        if (++digits > kMaxDigits)
            return false;
        v = v * 10 + quint64(s[j] - '0');
        ++j;
    }
    const qsizetype intLen = j - intStart;
    if (intLen == 0 || (intLen > 1 && s[intStart] == '0'))
        return false;
    decimals = 0;
    if (j < n && s[j] == '.') {
        ++j;
        const qsizetype fracStart = j;
        while (j < n && isDigit(s[j])) {
            if (++digits > kMaxDigits)
                return false;
            v = v * 10 + quint64(s[j] - '0');
            ++j;
        }
        decimals = int(j - fracStart);
        if (decimals == 0)
            return false;
    }
    if (negative && v == 0)
        return false;
    value = negative ? -qint64(v) : qint64(v);
    end = j;
    return true;
}

// Appends the text of a number of `decimals` places.
void render(QByteArray &out, qint64 value, int decimals)
{
    char buf[24];
    char *e = buf + sizeof buf;
    char *p = e;
    quint64 v = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    int written = 0;
    while (v > 0 || written <= decimals) {
        if (written == decimals && decimals > 0)
            *--p = '.';
        *--p = char('0' + v % 10);
        v /= 10;
        ++written;
    }
    if (value < 0)
        *--p = '-';
    out.append(p, e - p);
}

char *putLiteral(char *out, const char *s, qsizetype len)
{
    if (len <= 0)
        return out;
    if (len < 32) {
        *out++ = char(Literal | len);
    } else {
        *out++ = char(Literal);
        out = putVarint(out, quint64(len));
    }
    std::memcpy(out, s, size_t(len));
    return out + len;
}
} // namespace

void Encoder::reset()
{
    std::memset(m_value, 0, sizeof m_value);
    std::memset(m_decimals, 0, sizeof m_decimals);
}

char *Encoder::encode(char *out, QByteArrayView text)
{
    const char *s = text.data();
    const qsizetype n = text.size();
    qsizetype literalFrom = 0;
    qsizetype i = 0;
    while (i < n) {
        qint64 value = 0;
        int decimals = 0;
        qsizetype end = 0;
        if (!isLetter(s[i]) || !parseWord(s, i, n, value, decimals, end)) {
            ++i;
            continue;
        }
        out = putLiteral(out, s + literalFrom, i - literalFrom);
        const int letter = s[i] - 'A';
        if (decimals != m_decimals[letter]) {
            *out++ = char(NewWord | letter);
            *out++ = char(decimals);
            out = putVarint(out, zigzag(value));
        } else if (value == m_value[letter]) {
            *out++ = char(SameWord | letter);
        } else {
            *out++ = char(DeltaWord | letter);
            out = putVarint(out, zigzag(qint64(quint64(value) - quint64(m_value[letter]))));
        }
        m_value[letter] = value;
        m_decimals[letter] = quint8(decimals);
        i = literalFrom = end;
    }
    return putLiteral(out, s + literalFrom, n - literalFrom);
}

void Decoder::reset()
{
    std::memset(m_value, 0, sizeof m_value);
    std::memset(m_decimals, 0, sizeof m_decimals);
}

const char *Decoder::decode(const char *p, const char *e, QByteArray *out)
{
    while (p < e) {
        const quint8 token = quint8(*p++);
        const quint8 op = token & 0xE0;
        const int low = token & 0x1F;
        if (op == End)
            return low == 0 ? p : nullptr;
        if (op == Literal) {
            quint64 len = quint64(low);
            if (len == 0 && (!(p = getVarint(p, e, len)) || len == 0))
                return nullptr;
            if (len > quint64(e - p))
                return nullptr;
            if (out)
                out->append(p, qsizetype(len));
            p += len;
            continue;
        }
        if (low >= 26)
            return nullptr;
        qint64 value = m_value[low];
        int decimals = m_decimals[low];
        if (op == NewWord) {
            if (p >= e || quint8(*p) > kMaxDigits)
                return nullptr;
            decimals = quint8(*p++);
        } else if (op != SameWord && op != DeltaWord) {
            return nullptr;
        }
        if (op != SameWord) {
            quint64 v = 0;
            if (!(p = getVarint(p, e, v)))
                return nullptr;
            value = op == NewWord ? unzigzag(v) : qint64(quint64(value) + quint64(unzigzag(v)));
            if (value >= kLimit || value <= -kLimit)
                return nullptr;
        }
        m_value[low] = value;
        m_decimals[low] = quint8(decimals);
        if (out) {
            out->append(char('A' + low));
            render(*out, value, decimals);
        }
    }
    return nullptr;
}

} // namespace linecodec
