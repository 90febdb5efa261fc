#pragma once
#include "tools/board-sim/BoardHandlers.h"

#include <QByteArray>
#include <cstdint>
#include <map>

// MDI lines (command 64) as the board takes them: a line that changes the units
// (">G20", ">G21") or the distance mode ("G90", "G91") is reported back at once, which
// the state restore waits for; "G54" to "G59" select the work coordinate system. Other
// lines are taken without effect. Laid over the
// machine's tables.
const std::map<uint8_t, CommandHandler> &mdiCommandHandlers();

// What a line (an MDI line or a program line as it runs) does to the work systems, as a
// board does: G10 L2 Pn sets system n's offsets (P0 the active one), G10 L20 Pn sets them
// so that the machine stands at the given work position, G54 to G59 (and G59.1 to G59.3)
// select the active system, and G92 sets the active system's offsets so that the machine
// stands at the given work position (this board keeps no separate G92 offset: G92.1 to
// G92.3 change nothing). Axis values in the board's units. An echoing board announces the
// active system's offsets after a change. True when the line held any of these words.
class BoardSim;
bool applyCoordinateWords(BoardSim &sim, const QByteArray &line);
// The board's units change (0 millimetres, 1 inches), reported back at once as after ">G20".
void changeUnits(BoardSim &sim, int units);
const std::map<uint8_t, ReportEncoder> &mdiReportEncoders();

// A line's code with its comments and spaces dropped, upper-cased: what a board reads words from.
QByteArray lineCode(const QByteArray &line);
