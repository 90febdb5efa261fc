#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>
#include <QtGlobal>
#include <deque>
#include <map>
#include <vector>

class BoardSim;

// What the simulated board knows about itself; report encoders read it, command
// handlers change it.
struct BoardState {
    int model = 1;                        // 1 QMX-1, 2 QMX-2
    std::array<uint8_t, 3> version{1, 6, 3};
    uint8_t machState = 1;                // index into MachState (1 IDLE)
    uint8_t sysMode = 1;                  // index into SysMode (1 IDLE)
    std::array<float, 4> position{0, 0, 0, 0};
    float currentFeed = 0;
    float targetFeed = 0;
    bool spindleOn = false;
    bool asyncReports = true;
    int plannerCapacity = 16;
    int plannerFill = 0;
    // Streaming: planned lines run only in CYCLE, after a cycle start.
    bool streamMode = false;
    std::deque<QByteArray> planned;
    int32_t currentLine = 0;
    int64_t refusedLines = 0;
    // Status reports show these (when not negative) whatever the board does meanwhile:
    // a test holds the program in one state while the board still acts on commands.
    int pinnedState = -1;
    int pinnedMode = -1;
    // A program's M6: the board's tool-change mode (setting 16 until the program writes
    // it; 0 goes on at once), whether it waits for the system-mode exit, and how it goes
    // on after that exit (-1: IDLE until a cycle start; else CYCLE after that many ms).
    int toolChangeMode = 0;
    bool toolChangeWait = false;
    int changeResumeMs = -1;
    qint64 changeResumeAtNs = -1;
};

// Board message types and status codes the simulator speaks.
namespace sim {
enum Msg : uint8_t {
    IDENT = 1, STATUS_CODE = 161, STATUS_LITE = 176, STREAM_BUFFER = 213, MOTOR_BUFFER = 214, CURRENT_LINE = 215,
    TOOL_SELECT = 192, PAUSE_STARTED = 220
};
enum Code : uint8_t { TOOLCHANGE_REQ = 20, PLANNER_ACK = 65, PLANNER_NACK = 66, PROGRAM_END = 67 };
enum Cmd : uint8_t {
    CMD_IDENT = 1, CMD_ABORT = 3, CMD_FEED_HOLD = 4, CMD_CYCLE_STOP = 5, CMD_CYCLE_START = 6, CMD_ENABLE_ASYNC = 8,
    CMD_DISABLE_ASYNC = 9, CMD_PROGRAM_LINE = 0x41, CMD_STATUS_LITE = 176, CMD_STREAM_BUFFER = 213,
    CMD_MOTOR_BUFFER = 214, CMD_CURRENT_LINE = 215
};
// Machine states by their wire index.
enum State : uint8_t {
    ST_IDLE = 1, ST_CYCLE = 2, ST_HOLD = 3, ST_STARVED = 5, ST_ENTER_SYSTEM_CTRL = 7, ST_SYSTEM_CTRL = 8,
    ST_MOTOR_ERROR = 9, ST_ESTOP = 10, ST_TOOLCHANGE_START = 18, ST_SPINDLE_ERROR = 20
};
// States the board stays in until they are cleared: a stop or an abort does not end them.
inline bool isFault(uint8_t state)
{
    return state == ST_MOTOR_ERROR || state == ST_ESTOP || state == ST_SPINDLE_ERROR;
}
} // namespace sim

// One handler per command type the board understands. To teach the simulator a
// command, add an entry here (and an encoder below when it answers with a report).
using CommandHandler = void (*)(BoardSim &sim, const QByteArray &payload);
const std::map<uint8_t, CommandHandler> &commandHandlers();

// One encoder per report type: the payload of that report from the board's state.
using ReportEncoder = QByteArray (*)(const BoardState &state);
const std::map<uint8_t, ReportEncoder> &reportEncoders();

// Work done on every pass of the simulator's loop (timed behaviour), with the time
// since start in milliseconds.
using Ticker = void (*)(BoardSim &sim, qint64 nowMs);
const std::vector<Ticker> &tickers();
