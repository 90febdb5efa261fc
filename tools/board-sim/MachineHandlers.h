#pragma once
#include "tools/board-sim/BoardHandlers.h"

// The commands and reports of the machine mechanics (MachineModel): system modes, moves,
// homing, probing, the tool setter, the spindle and the position, switch and offset
// reports. Merged into the simulator's tables.
const std::map<uint8_t, CommandHandler> &machineCommandHandlers();
const std::map<uint8_t, ReportEncoder> &machineReportEncoders();
