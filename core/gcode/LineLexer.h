#pragma once
// What the analysis of a line needs of its text alone, nothing of the modal state: the line
// stripped, its code freed of comments and split into words.
#include "core/gcode/GcodeText.h"

class LineLexer {
public:
    static constexpr int kMaxWords = 63;

    enum Kind {
        Ignored, // nothing to send: empty, "%", a ";" or a comment only
        TooLong, // can never go to the board in one frame
        Code,    // words to analyse
    };

    // Whether line `number` with a prepared body of `body` bytes fits one frame.
    static bool fitsFrame(qint64 number, qsizetype body);

    // Lexes line `number`, into buffers reused for every line.
    Kind lex(QByteArrayView text, qint64 number);
    // Of the last Code line: the stripped line and its words (pointing into the buffers).
    QByteArrayView stripped() const { return m_stripped; }
    const gcodetext::Word *words() const { return m_words; }
    int wordCount() const { return m_count; }

private:
    QByteArray m_stripped;
    QByteArray m_code;
    int m_count = 0;
    gcodetext::Word m_words[kMaxWords + 1];
};
