#pragma once
#include <QString>

// The remote server's diagnostics: plain lines on standard output, not the application
// log. Text that came from a client goes through clientText first.
class RemoteConsole {
public:
    static constexpr int kClientTextChars = 200;

    // Lines a client's messages cause (unknown commands, refused paths): at most this many
    // a second get out, the rest are counted and told as one line, so a flood of bad
    // requests never floods the console.
    static constexpr int kClientLinesPerSecond = 20;

    static void line(const QString &text);
    static void clientLine(const QString &text);
    // Client text made safe for a console line: control characters escaped (\n, \t,
    // \xNN, \uNNNN) and cut to kClientTextChars characters ("..." marks a cut).
    static QString clientText(const QString &text);
};
