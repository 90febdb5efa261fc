#pragma once
// The compact encoding of the prepared lines in a chunk of "<tag>.lines". A line is a run of
// tokens ended by an end byte. A word (a capital letter and a plain decimal number, such as
// "X335.972") is stored as its letter and the difference of its digits from the same letter's
// last number in the chunk, so "G1" again costs one byte and a move of a few millimetres two or
// three; anything else is stored as it is. Each chunk starts from an empty state, so a chunk
// decodes alone, and every line comes back byte for byte.
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace linecodec {

// The largest encoding of `bytes` bytes of text (one call of Encoder::encode): at most two
// bytes a character, but a short word may cost up to ten when its letter's last number, from
// a line before, was long: 26 letters at most.
constexpr qsizetype maxEncodedBytes(qsizetype bytes) { return 2 * bytes + 16 + 26 * 10; }
constexpr char kEndOfLine = char(0xE0);

class Encoder {
public:
    void reset();
    // Writes the tokens of `text` at `out` (maxEncodedBytes(text.size()) free); returns the end.
    // A line may be encoded in parts; the caller ends it with kEndOfLine.
    char *encode(char *out, QByteArrayView text);

private:
    qint64 m_value[26] = {};
    quint8 m_decimals[26] = {};
};

class Decoder {
public:
    void reset();
    // Reads one line's tokens from [p, end), appending its text to `out` (nothing when `out`
    // is null: the line is skipped, the state still follows it); nullptr when damaged.
    const char *decode(const char *p, const char *end, QByteArray *out);

private:
    qint64 m_value[26] = {};
    quint8 m_decimals[26] = {};
};

} // namespace linecodec
