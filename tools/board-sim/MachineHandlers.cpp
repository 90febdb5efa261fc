/*
 * Connects command and report numbers to the machine mechanics through two lookup tables. The
 * handlers keep no state of their own: they pass the board and the payload, where needed, to the
 * one shared MachineModel, so a command sees the moves, jogs and armed searches left by earlier
 * ones.
 */
#include "tools/board-sim/MachineHandlers.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MachineModel.h"

namespace {
MachineModel &model()
{
    return MachineModel::instance();
}

// For a request answered by the report of the same number; the payload is ignored and the content
// is left to that report's encoder.
template <uint8_t Type>
void answer(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(Type);
}
} // namespace

const std::map<uint8_t, CommandHandler> &machineCommandHandlers()
{
    // Built on the first call and kept, so the returned reference stays valid. Types 32 and 38
    // move by a distance, 37 to an absolute position; 113 and 114 both start the spindle.
    static const std::map<uint8_t, CommandHandler> table{
        {3, [](BoardSim &sim, const QByteArray &) { model().abort(sim); }},
        {10, [](BoardSim &sim, const QByteArray &p) { model().sysMode(sim, p); }},
        {11, [](BoardSim &sim, const QByteArray &) { model().sysModeExit(sim); }},
        {16, [](BoardSim &, const QByteArray &p) { model().requestHoming(p); }},
        {19, [](BoardSim &sim, const QByteArray &p) { model().setAxisPosition(sim, p); }},
        {32, [](BoardSim &sim, const QByteArray &p) { model().move(sim, p, false); }},
        {33, [](BoardSim &sim, const QByteArray &p) { model().jogSpeed(sim, p); }},
        {36, [](BoardSim &, const QByteArray &p) { model().jogSetSpeed(p); }},
        {37, [](BoardSim &sim, const QByteArray &p) { model().move(sim, p, true); }},
        {38, [](BoardSim &sim, const QByteArray &p) { model().move(sim, p, false); }},
        {96, [](BoardSim &, const QByteArray &) { model().probeStart(); }},
        {97, [](BoardSim &, const QByteArray &) { model().toolsetStart(); }},
        {113, [](BoardSim &, const QByteArray &) { model().spindleRun(true); }},
        {114, [](BoardSim &, const QByteArray &) { model().spindleRun(true); }},
        {115, [](BoardSim &, const QByteArray &) { model().spindleRun(false); }},
        {116, [](BoardSim &sim, const QByteArray &p) { model().spindleFrequency(sim, p); }},
        {191, answer<191>},
    };
    return table;
}

const std::map<uint8_t, ReportEncoder> &machineReportEncoders()
{
    static const std::map<uint8_t, ReportEncoder> table{
        {191, [](const BoardState &s) { return model().homeSwitchesReport(s); }},
    };
    return table;
}
