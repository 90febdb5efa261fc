/*
 * Prints one flushed line per call when QMX_TEST_HOOKS is defined, and is otherwise an empty
 * function, so callers need no conditionals.
 */
#include "ui/system/TestTrace.h"

#include <cstdio>

#ifdef QMX_TEST_HOOKS
void traceText(const char *page, const char *what, const QString &text)
{
    QString flat = text;
    // Backslashes are doubled first; in the other order the one written for a line break would be
    // doubled too.
    flat.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::printf("TEST %s %s: %s\n", page, what, flat.toUtf8().constData());
    std::fflush(stdout);
}
#else
void traceText(const char *, const char *, const QString &)
{
}
#endif
