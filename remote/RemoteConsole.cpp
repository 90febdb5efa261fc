/*
 * Writes diagnostics to standard output, flushing after each line so that they show at once even
 * through a pipe. clientLine limits how many lines get through before handing them to line(), and
 * clientText prepares the text that callers put into them.
 */
#include "remote/RemoteConsole.h"

#include <QElapsedTimer>
#include <cstdio>
#include <mutex>
#include <utility>

void RemoteConsole::line(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The limit is shared by all callers and threads. Of 25 lines within one second, 20 are written
// and 5 counted; the next call after that second first tells of the 5, then writes its own line.
void RemoteConsole::clientLine(const QString &text)
{
    static std::mutex guard;
    static QElapsedTimer window;
    static int written = 0;
    static qint64 left = 0;
    qint64 untold = 0;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (!window.isValid() || window.elapsed() >= 1000) {
            window.start();
            written = 0;
            untold = std::exchange(left, 0);
        }
        if (written >= kClientLinesPerSecond) {
            ++left;
            return;
        }
        ++written;
    }
    // Output happens after the lock is released, so a slow console does not hold up callers that
    // only need to be counted.
    if (untold > 0)
        line(QStringLiteral("(%1 more lines like these left out)").arg(untold));
    line(text);
}

QString RemoteConsole::clientText(const QString &text)
{
    // The cut counts characters before escaping, so the result can be longer than the limit.
    const bool cut = text.size() > kClientTextChars;
    const QString head = cut ? text.left(kClientTextChars) : text;
    QString out;
    out.reserve(head.size() + 8);
    for (const QChar c : head) {
        const char16_t u = c.unicode();
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0x1b)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (cut)
        out += QLatin1String("...");
    return out;
}
