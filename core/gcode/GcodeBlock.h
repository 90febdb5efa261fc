#pragma once
#include <QString>
#include <array>
#include <optional>

// One analysed move (for an arc, one of its segments) with the modal state in force,
// its absolute target in millimetres (A in degrees) and its estimated times.
struct GcodeBlock {
    qint64 blocknum = 0;    // ordinal within the analysis, in file order (0: the origin block)
    qint64 linenum = 0;     // source line number from 1 (0 for the origin block)
    QString stripped_line;  // upper-cased, white space removed (empty for arc segments)
    QString gcode_line;     // the source line as read, line end included (empty for arc segments)
    int units = 0;          // 0 the line was written in millimetres, 1 in inches
    bool axisCommand = false;
    std::optional<int> motionMode;             // 0, 1, 2, 3 or 28
    std::array<double, 4> axisValues{};        // X, Y, Z (mm) and A (degrees)
    std::array<std::optional<double>, 3> arcValues; // I, J, K in mm, relative to the arc's start
    std::optional<double> radius;
    std::optional<double> toolValue;
    std::optional<double> spindleSpeed;
    std::optional<double> feedRate;            // mm/min
    std::optional<int> spindleDirection;       // 1, -1, 0
    std::optional<int> planeSelect;            // 0 XY, 1 ZX, 2 YZ
    std::optional<int> distanceMode;           // 0 absolute, 1 incremental
    std::optional<int> feedMode;               // 93 or 94, recorded only
    std::optional<int> coordSelect;            // 54 to 59, recorded only
    double blockTime = 0;                      // seconds
    double totalTime = 0;                      // seconds from the program start
    bool sysop = false;                        // the line holds M0, M3, M4, M5 or M6
    int non_modal_command = 0;                 // 0, 53 or 92
    double dwell_time = 0;                     // the P word of a G4 line, seconds
    QString comment;                           // first parenthesised comment, trimmed

    bool operator==(const GcodeBlock &) const = default;
};
