#include "remote/RemoteConsole.h"

#include <cstdio>

void RemoteConsole::line(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString RemoteConsole::clientText(const QString &text)
{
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
