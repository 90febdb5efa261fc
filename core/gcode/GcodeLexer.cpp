/*
 * Reads a program on a background thread, classifies each line, splits its code into words and
 * passes the results to the analysis in batches. run() lexes a line into reused buffers and copies
 * it into a batch; hand() queues the batch, next() lends it out and done() returns it for
 * takeFree() to fill again. m_mutex guards the two queues and the flags, while a batch's contents
 * belong to whichever side holds it. The limited number of batches holds the lexer back when the
 * analysis is slower.
 */
#include "core/gcode/GcodeLexer.h"

#include "core/gcode/StreamLineRules.h"

#include <algorithm>
#include <cstring>

using gcodetext::Word;

bool LineLexer::fitsFrame(qint64 number, qsizetype body)
{
    // "N", the line number's digits, then the body.
    qsizetype digits = 1;
    for (qint64 n = number; n >= 10; n /= 10)
        ++digits;
    return 1 + digits + body <= streamrules::maxLineBytes();
}

LexedLine::Kind LineLexer::lex(QByteArrayView text, qint64 number)
{
    using namespace gcodetext;
    // Cleared first and set again only for Code, so an ignored or refused line reports no words.
    m_count = 0;
    stripLine(text, m_stripped);
    const QByteArrayView stripped(m_stripped);
    if (stripped.isEmpty() || stripped == QByteArrayView("%") || stripped.front() == ';')
        return LexedLine::Ignored;
    // A line whose prepared form can never go to the board in one frame (a binary file
    // opened by mistake, say) is refused before the comment scan reads it.
    if (!fitsFrame(number, stripped.size()))
        return LexedLine::TooLong;
    QByteArrayView code = stripped;
    // A ";" inside a leading "(...)" must not cut the move after it.
    if (code.contains(';'))
        code = code.first(codeEnd(code));
    // Taking comments out puts the code in m_code; otherwise it stays a view into m_stripped.
    // LexedBatch tells the two cases apart by address.
    if (code.contains('(')) {
        removeComments(code, m_code);
        code = m_code;
    }
    // A line that starts with a comment is ignored only when nothing but comments follows;
    // "(pass 2) G1 X10" still moves.
    if (stripped.front() == '(' && (code.isEmpty() || code.front() == '('))
        return LexedLine::Ignored;
    const int count = splitWords(code, m_words, kMaxWords);
    if (count == 0)
        return LexedLine::Ignored;
    if (count > kMaxWords)
        return LexedLine::TooLong;
    m_count = count;
    m_strippedView = stripped;
    m_codeView = code;
    return LexedLine::Code;
}

void LexedBatch::clear()
{
    lines.clear();
    words.clear();
    m_size = 0;
}

void LexedBatch::reserveText(qsizetype bytes)
{
    // Growing drops the old buffer without copying it, which would leave words already pointing
    // there dangling; hence the batch must be empty.
    if (bytes <= m_capacity)
        return;
    m_text = std::make_unique_for_overwrite<char[]>(size_t(bytes));
    m_capacity = bytes;
    m_size = 0;
}

// Must count exactly what add() stores, since put() checks no bounds. Raw 30 and stripped 20 bytes
// need 50 when the code lies inside the stripped line, but 62 when removing comments left a
// separate 12-byte code.
qsizetype LexedBatch::textNeeded(const SourceLine &src, LexedLine::Kind kind, const LineLexer &lexer)
{
    qsizetype n = src.raw.size();
    if (kind == LexedLine::Code) {
        n += lexer.stripped().size();
        // The code is a part of the stripped line unless comments were taken out of it.
        if (lexer.code().data() < lexer.stripped().data()
            || lexer.code().data() >= lexer.stripped().data() + lexer.stripped().size())
            n += lexer.code().size();
    }
    return n;
}

char *LexedBatch::put(QByteArrayView bytes)
{
    char *p = m_text.get() + m_size;
    if (!bytes.isEmpty())
        std::memcpy(p, bytes.data(), size_t(bytes.size()));
    m_size += bytes.size();
    return p;
}

void LexedBatch::add(const SourceLine &src, LexedLine::Kind kind, const LineLexer &lexer)
{
    LexedLine l;
    l.kind = kind;
    l.offset = src.offset;
    l.raw = m_size;
    l.rawBytes = src.raw.size();
    l.textBytes = src.text.size();
    put(src.raw);
    if (kind == LexedLine::Code) {
        const QByteArrayView stripped = lexer.stripped();
        const QByteArrayView code = lexer.code();
        l.stripped = m_size;
        l.strippedBytes = stripped.size();
        const char *newStripped = put(stripped);
        // The words point into the code: moved with it into the batch.
        const char *from = stripped.data();
        const char *to = newStripped;
        if (code.data() < stripped.data() || code.data() >= stripped.data() + stripped.size()) {
            from = code.data();
            to = put(code);
        }
        l.firstWord = int(words.size());
        l.wordCount = lexer.wordCount();
        for (int k = 0; k < l.wordCount; ++k) {
            // Only the base changes: a word 4 bytes into the lexer's buffer ends up 4 bytes into
            // the batch's copy, and so outlives the next lex().
            Word w = lexer.words()[k];
            w.letter = to + (w.letter - from);
            w.number = to + (w.number - from);
            words.push_back(w);
        }
    }
    lines.push_back(l);
}

SourceLine LexedBatch::source(const LexedLine &l) const
{
    SourceLine s;
    s.raw = QByteArrayView(m_text.get() + l.raw, l.rawBytes);
    s.text = s.raw.first(l.textBytes);
    s.offset = l.offset;
    return s;
}

bool GcodeLexer::open(const QString &path)
{
    // Joins an earlier thread first, so the state below can be reset without the mutex.
    stop();
    m_ready.clear();
    m_current.reset();
    m_free.clear();
    m_batches = 0;
    m_ended = m_stop = m_error = false;
    m_errorText.clear();
    if (!m_reader.open(path)) {
        m_error = true;
        m_errorText = m_reader.errorString();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void GcodeLexer::stop()
{
    {
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up. The join below must come before the reader is closed, because
        // run() still reads from it.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_reader.close();
}

std::unique_ptr<LexedBatch> GcodeLexer::takeFree()
{
    std::unique_lock lock(m_mutex);
    // With all eight batches in use the lexer sleeps until four are free or stop() is called.
    // run() gives its own batch away before asking, so the analysis can free enough of them.
    if (!m_stop && m_free.empty() && m_batches >= kBatches) {
        m_lexerWaits = true;
        m_cv.wait(lock, [&] { return m_stop || int(m_free.size()) >= kWakeAtFree; });
        m_lexerWaits = false;
    }
    if (m_stop)
        return nullptr;
    std::unique_ptr<LexedBatch> b;
    if (!m_free.empty()) {
        b = std::move(m_free.front());
        m_free.pop_front();
    } else {
        b = std::make_unique<LexedBatch>();
        b->lines.reserve(kBatchLines);
        b->words.reserve(kBatchLines * 6);
        ++m_batches;
    }
    lock.unlock();
    b->clear();
    b->reserveText(kBatchText);
    return b;
}

bool GcodeLexer::hand(std::unique_ptr<LexedBatch> batch)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        m_ready.push_back(std::move(batch));
        if (!m_analysisWaits)
            return true;
    }
    m_cv.notify_all();
    return true;
}

void GcodeLexer::run()
{
    LineLexer lexer;
    SourceLine line;
    qint64 number = 0;
    std::unique_ptr<LexedBatch> batch = takeFree();
    bool more = batch != nullptr;
    while (more) {
        more = m_reader.next(line);
        if (more) {
            ++number;
            const LexedLine::Kind kind = lexer.lex(line.text, number);
            const qsizetype need = LexedBatch::textNeeded(line, kind, lexer);
            if (!batch->fits(need)) {
                // The text is full: this line starts the next batch, which makes room for it.
                if (!batch->lines.empty() && (!hand(std::move(batch)) || !(batch = takeFree())))
                    return;
                // A line needing 200 KB gets a buffer of that size; a smaller one settles for the
                // usual 128 KB.
                batch->reserveText(std::max(kBatchText, need));
            }
            batch->add(line, kind, lexer);
            if (int(batch->lines.size()) < kBatchLines)
                continue;
        }
        // Reached with a full batch or at the end of the file, where a last partial batch is
        // handed over and no new one taken.
        if (!batch->lines.empty()) {
            if (!hand(std::move(batch)))
                return;
            if (more && !(batch = takeFree()))
                return;
        }
    }
    // Set after the last hand(), together with the error text, so next() drains the queue before
    // it reports the end.
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_error = m_reader.hasError();
    if (m_error)
        m_errorText = m_reader.errorString();
    m_cv.notify_all();
}

const LexedBatch *GcodeLexer::next()
{
    std::unique_lock lock(m_mutex);
    // A batch not returned with done() is taken back here, so the pointer from the previous call
    // is no longer valid.
    if (m_current)
        recycle(std::move(m_current));
    if (m_ready.empty() && !m_ended && !m_stop) {
        m_analysisWaits = true;
        m_cv.wait(lock, [&] { return !m_ready.empty() || m_ended || m_stop; });
        m_analysisWaits = false;
    }
    if (m_ready.empty())
        return nullptr;
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    return m_current.get();
}

void GcodeLexer::done(const LexedBatch *batch)
{
    std::lock_guard lock(m_mutex);
    if (m_current && m_current.get() == batch)
        recycle(std::move(m_current));
}

void GcodeLexer::recycle(std::unique_ptr<LexedBatch> batch)
{
    m_free.push_back(std::move(batch));
    if (m_lexerWaits && int(m_free.size()) >= kWakeAtFree)
        m_cv.notify_all();
}
