#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

// The modal state an interpreter holds after a program's line: what a start at a later line
// must put back on the board before that line is sent (the position comes from the blocks).
// The analysis writes it to "<tag>.modal" after every line that changes it.
struct GcodeModalState {
    qint64 linenum = 0;               // the state after this source line (0: before the first)
    int units = 0;                    // 0 millimetres, 1 inches
    int plane = 0;                    // 0 XY, 1 ZX, 2 YZ
    int distanceMode = 0;             // 0 absolute, 1 incremental
    std::optional<int> coordSystem;   // 54 to 59, once the program has selected one
    double feedRate = 0;              // mm/min
    double spindleSpeed = 0;
    std::optional<int> spindleDirection; // 1, -1, 0 once an M3, M4 or M5 was written
    std::optional<int> coolant;       // once an M7, M8 or M9 was written: bit 0 mist, bit 1 flood
    std::optional<int> tool;          // the last T word
    std::optional<int> spindleTool;   // the tool the program's last M6 loaded
    std::optional<double> plungeFeed; // mm/min of the last fed move that went down in Z
    std::optional<int> feedMode;      // 93 or 94 once a G93 or G94 was written

    bool operator==(const GcodeModalState &) const = default;
};

// The state in force at source line `line` of the last successful analysis of `tag`: after
// every line before it. Nothing (with the reason) when "<tag>.modal" is missing, damaged or
// not of the valid analysis recorded in "<tag>.nfo".
std::optional<GcodeModalState> modalStateAt(const QString &tag, qint64 line, QString *error = nullptr);

// Every state the analysis of `tag` stored, in line order (dumps and tests).
std::optional<QList<GcodeModalState>> modalStates(const QString &tag, QString *error = nullptr);
