#include "core/gcode/LineLexer.h"

#include "core/gcode/StreamLineRules.h"

bool LineLexer::fitsFrame(qint64 number, qsizetype body)
{
    // "N", the line number's digits, then the body. A body with room for any number (19
    // digits at most) needs no counting: nearly every line.
    static const qsizetype most = streamrules::maxLineBytes();
    if (1 + 19 + body <= most)
        return true;
    qsizetype digits = 1;
    for (qint64 n = number; n >= 10; n /= 10)
        ++digits;
    return 1 + digits + body <= most;
}

LineLexer::Kind LineLexer::lex(QByteArrayView text, qint64 number)
{
    using namespace gcodetext;
    m_count = 0;
    stripLine(text, m_stripped);
    const QByteArrayView stripped(m_stripped);
    if (stripped.isEmpty() || stripped == QByteArrayView("%") || stripped.front() == ';')
        return Ignored;
    // A line whose prepared form can never go to the board in one frame (a binary file
    // opened by mistake, say) is refused before the comment scan reads it.
    if (!fitsFrame(number, stripped.size()))
        return TooLong;
    QByteArrayView code = stripped;
    // A ";" inside a leading "(...)" must not cut the move after it.
    if (code.contains(';'))
        code = code.first(codeEnd(code));
    if (code.contains('(')) {
        removeComments(code, m_code);
        code = m_code;
    }
    // A line that starts with a comment is ignored only when nothing but comments follows;
    // "(pass 2) G1 X10" still moves.
    if (stripped.front() == '(' && (code.isEmpty() || code.front() == '('))
        return Ignored;
    const int count = splitWords(code, m_words, kMaxWords);
    if (count == 0)
        return Ignored;
    if (count > kMaxWords)
        return TooLong;
    m_count = count;
    return Code;
}
