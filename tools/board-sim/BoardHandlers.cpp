#include "tools/board-sim/BoardHandlers.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MachineHandlers.h"
#include "tools/board-sim/MachineModel.h"

#include <cstring>

namespace {
void appendF32(QByteArray &out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out.append(char((bits >> (8 * i)) & 0xFF));
}

// --- report encoders ---

QByteArray encodeIdent(const BoardState &s)
{
    QByteArray p;
    p.append(char(s.model - 1));
    for (uint8_t v : s.version)
        p.append(char(v));
    return p;
}

QByteArray encodeStatusLite(const BoardState &s)
{
    QByteArray p;
    p.append(char(s.machState));
    p.append(char(s.sysMode));
    for (float v : s.position)
        appendF32(p, v);
    appendF32(p, s.currentFeed);
    appendF32(p, s.targetFeed);
    p.append(char(s.spindleOn ? 1 : 0));
    return p;
}

// --- command handlers ---

void onIdent(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(sim::IDENT);
}

void onDisableAsync(BoardSim &sim, const QByteArray &)
{
    sim.state().asyncReports = false;
}

void onStatusRequest(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(sim::STATUS_LITE);
}

void onProgramLine(BoardSim &sim, const QByteArray &)
{
    BoardState &s = sim.state();
    if (s.plannerFill < s.plannerCapacity) {
        ++s.plannerFill;
        sim.sendStatusCode(sim::PLANNER_ACK);
    } else {
        sim.sendStatusCode(sim::PLANNER_NACK);
    }
}
} // namespace

const std::map<uint8_t, CommandHandler> &commandHandlers()
{
    static const std::map<uint8_t, CommandHandler> table = [] {
        std::map<uint8_t, CommandHandler> t{
            {sim::CMD_IDENT, onIdent},
            {sim::CMD_DISABLE_ASYNC, onDisableAsync},
            {sim::CMD_PROGRAM_LINE, onProgramLine},
            {sim::CMD_STATUS_LITE, onStatusRequest},
        };
        t.insert(machineCommandHandlers().begin(), machineCommandHandlers().end());
        return t;
    }();
    return table;
}

const std::map<uint8_t, ReportEncoder> &reportEncoders()
{
    static const std::map<uint8_t, ReportEncoder> table = [] {
        std::map<uint8_t, ReportEncoder> t{
            {sim::IDENT, encodeIdent},
            {sim::STATUS_LITE, encodeStatusLite},
        };
        t.insert(machineReportEncoders().begin(), machineReportEncoders().end());
        return t;
    }();
    return table;
}

const std::vector<Ticker> &tickers()
{
    static const std::vector<Ticker> list{
        [](BoardSim &sim, qint64 nowMs) { MachineModel::instance().tick(sim, nowMs); },
    };
    return list;
}
