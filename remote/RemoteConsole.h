#pragma once
#include <QString>

// The remote server's diagnostics: plain lines on standard output, not the application
// log. Text that came from a client goes through clientText first.
class RemoteConsole {
public:
    static constexpr int kClientTextChars = 200;

    static void line(const QString &text);
    // Client text made safe for a console line: control characters escaped (\n, \t,
    // \xNN, \uNNNN) and cut to kClientTextChars characters ("..." marks a cut).
    static QString clientText(const QString &text);
};
