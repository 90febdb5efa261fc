/*
 * Turns the board's wire messages into actions on the simulator and its state into report
 * payloads. Two tables, keyed by message type, carry this: a command handler changes BoardState or
 * calls into BoardSim, and a report encoder only reads the state. Handlers that answer with a
 * report go through sendReport, which looks the encoder up in the second table. Both tables start
 * from the entries here, take in the machine's, and are then overlaid by the magazine's and the
 * MDI ones, so the order of merging decides who serves a type. A list of tickers adds the work
 * done on each turn of the loop.
 */
#include "tools/board-sim/BoardHandlers.h"

#include "tools/board-sim/AtcMagazine.h"
#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MachineHandlers.h"
#include "tools/board-sim/MachineModel.h"
#include "tools/board-sim/MdiLines.h"
#include "tools/board-sim/SimFrames.h"

#include <algorithm>
#include <cstring>

namespace {
// --- report encoders ---

QByteArray encodeIdent(const BoardState &s)
{
    QByteArray p;
    // The model goes out counted from 0, so model 1 is sent as byte 0 and model 2 as byte 1.
    p.append(char(s.model - 1));
    for (uint8_t v : s.version)
        p.append(char(v));
    return p;
}

QByteArray encodeStatusLite(const BoardState &s)
{
    QByteArray p;
    // A pinned value replaces the real one in the report only; machState and sysMode keep changing
    // underneath, and the handlers act on those.
    p.append(char(s.pinnedState >= 0 ? s.pinnedState : s.machState));
    p.append(char(s.pinnedMode >= 0 ? s.pinnedMode : s.sysMode));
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

void onProgramLine(BoardSim &sim, const QByteArray &payload)
{
    BoardState &s = sim.state();
    // The fill is raised before the line is handed on, and the acknowledgement goes out last. With
    // a capacity of 16, a line arriving at fill 15 is accepted and makes it 16; the next one is
    // counted as refused and leaves the planner as it was.
    if (s.plannerFill < s.plannerCapacity) {
        ++s.plannerFill;
        sim.lineAccepted(payload);
        sim.acknowledgeLine(true);
    } else {
        ++s.refusedLines;
        sim.acknowledgeLine(false);
    }
}

void onCycleStart(BoardSim &sim, const QByteArray &)
{
    sim.startCycle();
}

void onFeedHold(BoardSim &sim, const QByteArray &)
{
    sim.holdCycle();
}

// A stop ends any motion under way, a streamed program's and a procedure's move alike.
void onCycleStop(BoardSim &sim, const QByteArray &)
{
    MachineModel::instance().stopMotion(sim);
    sim.stopCycle();
}

// An abort stops both the machine model's motion and a streamed program.
void onAbort(BoardSim &sim, const QByteArray &payload)
{
    // The machine's own table is asked here, not commandHandlers(): there CMD_ABORT leads back to
    // this function, which would call itself without end.
    const auto &machine = machineCommandHandlers();
    if (auto it = machine.find(sim::CMD_ABORT); it != machine.end())
        it->second(sim, payload);
    sim.stopCycle();
}

void onBufferRequest(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(sim::STREAM_BUFFER);
}

void onMotorBufferRequest(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(sim::MOTOR_BUFFER);
}

void onCurrentLineRequest(BoardSim &sim, const QByteArray &)
{
    sim.sendReport(sim::CURRENT_LINE);
}

QByteArray encodeStreamBuffer(const BoardState &s)
{
    QByteArray p;
    // Each count has one byte on the wire, so it is capped; 300 would otherwise wrap to 44.
    p.append(char(std::min(s.plannerFill, 255)));
    p.append(char(std::min(s.plannerCapacity, 255)));
    return p;
}

QByteArray encodeMotorBuffer(const BoardState &s)
{
    QByteArray p;
    // The first byte is 1 only while lines are planned and the board is in CYCLE; lines waiting in
    // another state report 0.
    p.append(char(s.plannerFill > 0 && s.machState == sim::ST_CYCLE ? 1 : 0));
    p.append(char(1));
    return p;
}

QByteArray encodeCurrentLine(const BoardState &s)
{
    QByteArray p;
    for (int i = 0; i < 4; ++i)
        p.append(char((uint32_t(s.currentLine) >> (8 * i)) & 0xFF));
    return p;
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
            {sim::CMD_FEED_HOLD, onFeedHold},
            {sim::CMD_CYCLE_STOP, onCycleStop},
            {sim::CMD_CYCLE_START, onCycleStart},
            {sim::CMD_STREAM_BUFFER, onBufferRequest},
            {sim::CMD_MOTOR_BUFFER, onMotorBufferRequest},
            {sim::CMD_CURRENT_LINE, onCurrentLineRequest},
        };
        // insert() keeps an entry that is already there, so a handler listed above wins over the
        // machine's for the same type. The loops below assign and therefore replace, with MDI last
        // and so ahead of the magazine.
        t.insert(machineCommandHandlers().begin(), machineCommandHandlers().end());
        // The magazine and the MDI modal state lie over the machine.
        for (const auto &[type, handler] : atcCommandHandlers())
            t[type] = handler;
        for (const auto &[type, handler] : mdiCommandHandlers())
            t[type] = handler;
        // Set after the merges, so that no overlay can take the abort away from the handler that
        // stops both the motion and the program.
        t[sim::CMD_ABORT] = onAbort;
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
            {sim::STREAM_BUFFER, encodeStreamBuffer},
            {sim::MOTOR_BUFFER, encodeMotorBuffer},
            {sim::CURRENT_LINE, encodeCurrentLine},
        };
        t.insert(machineReportEncoders().begin(), machineReportEncoders().end());
        for (const auto &[type, encoder] : atcReportEncoders())
            t[type] = encoder;
        for (const auto &[type, encoder] : mdiReportEncoders())
            t[type] = encoder;
        return t;
    }();
    return table;
}

const std::vector<Ticker> &tickers()
{
    // The machine model runs first, so the magazine's tick comes after the model's work for the
    // same turn.
    static const std::vector<Ticker> list{
        [](BoardSim &sim, qint64 nowMs) { MachineModel::instance().tick(sim, nowMs); },
        [](BoardSim &sim, qint64 nowMs) { AtcMagazine::instance().tick(sim, nowMs); },
    };
    return list;
}
