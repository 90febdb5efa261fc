#pragma once
#include "tools/board-sim/BoardHandlers.h"

// The commands and reports of the machine mechanics (MachineModel): system modes, moves,
// homing, probing, the tool setter, the spindle and the home-switch report. Merged into
// the simulator's tables; the connection requests (offsets, homed flags, speeds,
// position) fall through to SimConnection, whose state the model keeps current.
const std::map<uint8_t, CommandHandler> &machineCommandHandlers();
const std::map<uint8_t, ReportEncoder> &machineReportEncoders();
