#pragma once
// Byte-level helpers for one G-code line, shared by the analyser and the block reader so
// both derive the stripped line and the comment the same way. No allocation per line on
// the common (ASCII) path.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace gcodetext {

constexpr bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The line upper-cased with every white-space character removed, as UTF-8 in `out`.
// `text` may hold undecodable bytes; they become U+FFFD. Returns false when the line was
// not plain ASCII (then `out` was built through full Unicode case mapping).
bool stripLine(QByteArrayView text, QByteArray &out);

// Valid UTF-8 for `raw`: the bytes themselves when they already are, else re-encoded with
// U+FFFD for every undecodable sequence. `scratch` holds the re-encoded copy.
QByteArrayView validUtf8(QByteArrayView raw, QByteArray &scratch);

// The text between the line's first "(" and the next ")" (the rest of the line when no ")"
// follows), trimmed; empty when the line holds no "(".
QString lineComment(QByteArrayView raw);

// Removes from `code` every run that starts with "(" and ends at the nearest ")", or starts
// with "[" and ends at the nearest "]" (an opener without its closer after it stays), writing
// the rest to `out`. Linear in the size of `code`.
void removeComments(QByteArrayView code, QByteArray &out);

// Where the code of `line` ends: its first ";" that is not inside a comment run (as
// `removeComments` sees them), or its size. "(a;b) G1 X10" keeps its move. Linear in the
// size of `line`.
qsizetype codeEnd(QByteArrayView line);

struct Word {
    const char *letter;
    int letterLen;
    const char *number;
    int numberLen;
    bool isInt;
    double value;
};

// Splits a stripped line into words: a number is an optional "-", digits and optionally "."
// and digits; the text before each number is that word's letter; text after the last number
// is dropped. Returns the number of words found, or maxWords + 1 when there are more.
int splitWords(QByteArrayView code, Word *words, int maxWords);

// Parses "-?\d+(\.\d+)?" exactly (correctly rounded).
double parseNumber(const char *b, const char *e);

// A number as it was parsed: an integer without a fraction, a decimal in its shortest
// round-trip form ("38.2", "5.0").
QString numberText(const Word &w);

} // namespace gcodetext
