/*
 * Answers questions about single G-code lines and wraps a line's bytes in a frame. The feed and
 * tool-change reads work on the comment-free copy that codeOf builds, while the coordinate check
 * walks the raw bytes with its own comment skipping, so a change to the comment rules has to be
 * made in both places. Nothing is kept between calls, so the order of calls does not matter.
 */
#include "core/gcode/StreamLineRules.h"

#include "core/gcode/GcodeText.h"
#include "core/link/CommandSet.h"

namespace streamrules {

namespace {
constexpr char kProgramLine = 0x41;
constexpr int kMaxWords = 63;

qsizetype digitsAt(QByteArrayView s, qsizetype i)
{
    qsizetype n = 0;
    while (i + n < s.size() && gcodetext::isDigit(s[i + n]))
        ++n;
    return n;
}
} // namespace

QByteArray codeOf(QByteArrayView line)
{
    QByteArray stripped;
    gcodetext::stripLine(line, stripped);
    QByteArray code;
    if (stripped.contains('(') || stripped.contains('['))
        gcodetext::removeComments(stripped, code);
    else
        code = std::move(stripped);
    // Searched only after the comments are gone, so a ";" inside one cuts nothing: "G1(a;b)X2"
    // gives "G1X2".
    const qsizetype semi = code.indexOf(';');
    if (semi >= 0)
        code.truncate(semi);
    return code;
}

QByteArray feedWord(QByteArrayView line)
{
    const QByteArray code = codeOf(line);
    for (qsizetype i = code.indexOf('F'); i >= 0; i = code.indexOf('F', i + 1)) {
        // F, then optional digits, an optional ".", and at least one digit.
        const qsizetype whole = digitsAt(code, i + 1);
        qsizetype end = i + 1 + whole;
        if (end < code.size() && code[end] == '.') {
            const qsizetype frac = digitsAt(code, end + 1);
            // A point counts only with a digit behind it: "F1500." gives "F1500", and "F." leaves
            // end at i + 1, so the search moves to the next "F".
            if (frac > 0)
                end += 1 + frac;
        }
        if (end > i + 1)
            return code.mid(i, end - i);
    }
    return {};
}

bool isToolChange(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.front() == ';' || trimmed.front() == '(')
        return false;
    const QByteArray code = codeOf(line);
    gcodetext::Word words[kMaxWords];
    const int count = gcodetext::splitWords(code, words, kMaxWords);
    for (int k = 0; k < count && k < kMaxWords; ++k) {
        const gcodetext::Word &w = words[k];
        if (w.letterLen == 1 && w.letter[0] == 'M' && w.value == 6.0)
            return true;
    }
    return false;
}

bool changesCoordinates(QByteArrayView line)
{
    // The comment runs and the ";" as removeComments and codeEnd see them.
    bool parenOpen = false, bracketOpen = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An opener without a closer is noted once; no later one of its kind can have a closer
        // either, so the rest of the line is not searched again.
        if ((c == '(' && !parenOpen) || (c == '[' && !bracketOpen)) {
            const qsizetype closer = line.sliced(i + 1).indexOf(c == '(' ? ')' : ']');
            if (closer >= 0) {
                // Lands on the closer itself, and the loop's ++i steps past it.
                i += 1 + closer;
                continue;
            }
            (c == '(' ? parenOpen : bracketOpen) = true;
            continue;
        }
        if (c == ';')
            return false;
        if (c != 'G' && c != 'g')
            continue;
        const qsizetype n = digitsAt(line, i + 1);
        int value = 0;
        // Stopping at 1000 keeps long digit runs from overflowing, and no case is that large.
        for (qsizetype k = i + 1; k < i + 1 + n && value < 1000; ++k)
            value = value * 10 + (line[k] - '0');
        i += n;
        // Digits end at a point, so "G92.1" reads as 92.
        switch (n > 0 ? value : -1) {
        case 10:
        case 20:
        case 21:
        case 43:
        case 49:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
        case 92:
            return true;
        default:
            break;
        }
    }
    return false;
}

QByteArray lineNumberWord(QByteArrayView line)
{
    if (line.isEmpty() || line.front() != 'N')
        return {};
    // A bare "N" comes back as "N", so callers that drop the first character get an empty number.
    return line.first(1 + digitsAt(line, 1)).toByteArray();
}

qsizetype maxLineBytes()
{
    // The frame's start, two length bytes and end, and the type byte.
    return CommandSet::kMaxFrame - 4 - 1;
}

QByteArray programLineFrame(QByteArrayView line)
{
    QByteArray txData;
    txData.reserve(line.size() + 1);
    txData.append(kProgramLine);
    txData.append(line);
    return CommandSet::buildFrame(txData);
}

} // namespace streamrules
