#pragma once
// What the analysis of a line needs of its text alone, nothing of the modal state: the line
// stripped, its code freed of comments and split into words. GcodeLexer does it on a thread of
// its own while the analysis follows the modal state over the lines lexed before.
#include "core/gcode/GcodeText.h"
#include "core/gcode/SourceLineReader.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct LexedLine {
    enum Kind : quint8 {
        Ignored, // nothing to send: empty, "%", a ";" or a comment only
        TooLong, // can never go to the board in one frame
        Code,    // words to analyse
    };
    Kind kind = Ignored;
    int firstWord = 0; // in the batch's words
    int wordCount = 0;
    qint64 offset = 0; // of the line in the file
    qsizetype raw = 0, rawBytes = 0, textBytes = 0; // the line with and without its end, in the batch's text
    qsizetype stripped = 0, strippedBytes = 0;
};

// One line's text lexed alone, into buffers reused for every line.
class LineLexer {
public:
    static constexpr int kMaxWords = 63;

    // Whether line `number` with a prepared body of `body` bytes fits one frame.
    static bool fitsFrame(qint64 number, qsizetype body);

    LexedLine::Kind lex(QByteArrayView text, qint64 number);
    // Of the last Code line: the stripped line, its code and its words (pointing into the code).
    QByteArrayView stripped() const { return m_strippedView; }
    QByteArrayView code() const { return m_codeView; }
    const gcodetext::Word *words() const { return m_words; }
    int wordCount() const { return m_count; }

private:
    QByteArray m_stripped;
    QByteArray m_code;
    QByteArrayView m_strippedView;
    QByteArrayView m_codeView;
    int m_count = 0;
    gcodetext::Word m_words[kMaxWords + 1];
};

// Lines lexed in a row, with their text and words in storage of the batch's own.
class LexedBatch {
public:
    std::vector<LexedLine> lines;
    std::vector<gcodetext::Word> words;

    void clear();
    // The text a line adds, and whether that still fits.
    static qsizetype textNeeded(const SourceLine &src, LexedLine::Kind kind, const LineLexer &lexer);
    bool fits(qsizetype bytes) const { return m_size + bytes <= m_capacity; }
    // Room for `bytes` bytes of text at least (only while empty).
    void reserveText(qsizetype bytes);
    // Adds a line as the lexer left it (its text must fit).
    void add(const SourceLine &src, LexedLine::Kind kind, const LineLexer &lexer);

    SourceLine source(const LexedLine &l) const;
    QByteArrayView stripped(const LexedLine &l) const { return QByteArrayView(m_text.get() + l.stripped, l.strippedBytes); }
    const gcodetext::Word *wordsOf(const LexedLine &l) const { return words.data() + l.firstWord; }

private:
    char *put(QByteArrayView bytes);

    std::unique_ptr<char[]> m_text; // never moves while the batch fills: the words point into it
    qsizetype m_capacity = 0;
    qsizetype m_size = 0;
};

// Reads a program and lexes its lines on a thread of its own, a few batches ahead of the
// analysis that takes them.
class GcodeLexer {
public:
    static constexpr int kBatchLines = 1024;
    static constexpr qsizetype kBatchText = 128 * 1024;
    static constexpr int kBatches = 8;
    // A lexer waiting for a batch to fill is woken when this many are free: waking a thread
    // is a system call, too dear for every batch.
    static constexpr int kWakeAtFree = 4;

    GcodeLexer() = default;
    ~GcodeLexer() { stop(); }
    GcodeLexer(const GcodeLexer &) = delete;
    GcodeLexer &operator=(const GcodeLexer &) = delete;

    // Opens the file and starts lexing; false with errorString() when it cannot be read.
    bool open(const QString &path);
    // The next batch, in file order; nullptr at the end of the file (or of a read error).
    // Each batch is handed back with done() before the next is asked for.
    const LexedBatch *next();
    void done(const LexedBatch *batch);
    // Stops the thread (at once, if the file is not read to its end).
    void stop();
    bool hasError() const { return m_error; }
    QString errorString() const { return m_errorText; }

private:
    void run();
    std::unique_ptr<LexedBatch> takeFree();
    bool hand(std::unique_ptr<LexedBatch> batch);
    void recycle(std::unique_ptr<LexedBatch> batch); // under the mutex

    SourceLineReader m_reader;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::unique_ptr<LexedBatch>> m_ready;
    std::deque<std::unique_ptr<LexedBatch>> m_free;
    std::unique_ptr<LexedBatch> m_current; // the batch the analysis holds
    int m_batches = 0;
    bool m_lexerWaits = false;
    bool m_analysisWaits = false;
    bool m_ended = false;
    bool m_stop = false;
    bool m_error = false;
    QString m_errorText;
};
