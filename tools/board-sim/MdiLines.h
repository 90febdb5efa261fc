#pragma once
#include "tools/board-sim/BoardHandlers.h"

#include <cstdint>
#include <map>

// MDI lines (command 64) as the board takes them: a line that changes the units
// (">G20", ">G21") or the distance mode ("G90", "G91") is reported back at once, which
// the state restore waits for; "G54" to "G59" select the work coordinate system. Other
// lines are taken without effect. Laid over the
// machine's tables.
const std::map<uint8_t, CommandHandler> &mdiCommandHandlers();
const std::map<uint8_t, ReportEncoder> &mdiReportEncoders();
