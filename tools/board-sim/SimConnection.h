#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>
#include <map>
#include <utility>

class BoardSim;

// What the board announces unasked after a command changed an offset: a zero's new
// offsets only (the default), nothing at all, or every change (the active system's
// offsets, a system's stored offsets, the tool and spindle offsets, the tool diameter).
enum class OffsetEcho { Zero, Quiet, Changes };

// What a healthy board remembers of the requests a freshly connected program sends:
// the numbered settings and offsets it was given, and the values it reports back.
struct ConnectionState {
    float toolOffset = 0;
    float spindleOffset = 0;
    float toolDiameter = 6.35f;
    uint8_t outputs = 0;
    uint8_t units = 0;                    // 0 metric, 1 imperial
    uint8_t currentWcs = 0;               // 0 G54 .. 8 G59.3
    std::array<uint8_t, 4> homed{0, 0, 0, 0};
    uint8_t motorErrors = 0;
    bool spindleConnected = true;
    uint16_t spindleRpm = 0;
    uint16_t spindleTarget = 0;
    std::array<std::array<float, 4>, 9> workOffsets{};
    // Raw value bytes of every setting written (command 130), by (number, axis).
    std::map<std::pair<uint8_t, uint8_t>, QByteArray> settings;
    int lastAxisEnable = -1; // value of the last write of setting 22, whatever its axis
    OffsetEcho offsetEcho = OffsetEcho::Zero;
    const char *serialNumber = "A425091600010001";
};

// The simulator's one board.
ConnectionState &connectionState();

// The active system's offsets (WCS_OFFSETS_LITE), sent unasked when the board echoes
// changes and reports unasked.
void echoActiveOffsets(BoardSim &sim);

// Handles a command of the connection sequence that the main table does not know;
// false for any other type.
bool connectionFrame(BoardSim &sim, uint8_t type, const QByteArray &payload);
