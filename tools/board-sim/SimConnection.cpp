// The requests a freshly connected program sends, answered as a healthy board does.
#include "tools/board-sim/SimConnection.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SettingsReports.h"
#include "tools/board-sim/SimFrames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace {

enum Cmd : uint8_t {
    CMD_MANUAL_ZERO = 17, CMD_REQUEST_OFFSETS = 23, CMD_SET_WORK_OFFSET = 24, CMD_CURRENT_WCS = 25,
    CMD_SET_OUTPUT = 48, CMD_TOOL_DIAMETER_SET = 81, CMD_TOOL_OFFSET_SET = 82, CMD_SPINDLE_OFFSET_SET = 119,
    CMD_ALL_SETTINGS = 128, CMD_ONE_SETTING = 129, CMD_MODIFY_SETTING = 130,
};

enum Report : uint8_t {
    XML = 160, WCS_OFFSETS_LITE = 178, DISTANCE_MODE_LITE = 179, PROBE_LITE = 180, TOOLSET_LITE = 181,
    OUTPUTS_LITE = 186, UNITS_LITE = 187, HOMED_LITE = 188, MOTOR_ERRORS_LITE = 190, CURRENT_WCS = 194,
    TOOL_DIAMETER = 208, TOOL_OFFSET = 209, SPINDLE_STATE = 210, SPINDLE_CURRENT = 211, SPINDLE_TARGET = 212,
    MPOS_LITE = 216,
};

// Setting numbers the board reports by name (command 129).
constexpr uint8_t kHoldCurrentReport = 79;
constexpr uint8_t kRunCurrentReport = 80;
constexpr uint8_t kSerialNumberReport = 88;
constexpr uint8_t kMicrostepsReport = 91;
// Setting numbers written by the settings sync whose values those reports carry.
constexpr uint8_t kHoldCurrentSetting = 25;
constexpr uint8_t kRunCurrentSetting = 26;
constexpr uint8_t kAxisEnableSetting = 22;
constexpr uint8_t kToolChangeModeSetting = 16;

// Reads the low byte first and treats missing bytes as zero: a lone A0 gives 160, and four FF
// bytes give -1.
int32_t readI32(const QByteArray &p)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4 && i < p.size(); ++i)
        bits |= uint32_t(uint8_t(p.at(i))) << (8 * i);
    return int32_t(bits);
}

QByteArray u8(uint8_t v)
{
    return QByteArray(1, char(v));
}

void sendJson(BoardSim &sim, const QJsonObject &msg)
{
    sim.sendFrame(XML, QJsonDocument(msg).toJson(QJsonDocument::Compact));
}

// Four per-axis values of a written setting, or `fallback` for axes never written.
QJsonArray axisSetting(uint8_t number, int fallback)
{
    // The result has four entries even if one axis was written: after 200 is written to axis 1 of
    // the run current, it is 160, 200, 160, 160.
    QJsonArray values;
    for (uint8_t axis = 0; axis < 4; ++axis) {
        const auto it = connectionState().settings.find({number, axis});
        values.append(it == connectionState().settings.end() ? fallback : readI32(it->second));
    }
    return values;
}

void answerSetting(BoardSim &sim, uint8_t number)
{
    QJsonObject msg{{"msgType", "settings"}};
    // The numbers asked for differ from those written: a request for 80 returns what was stored
    // under 26.
    switch (number) {
    case kHoldCurrentReport:
        msg["parameter"] = "hold";
        msg["value"] = axisSetting(kHoldCurrentSetting, 40);
        break;
    case kRunCurrentReport:
        msg["parameter"] = "run";
        msg["value"] = axisSetting(kRunCurrentSetting, 160);
        break;
    case kMicrostepsReport:
        msg["parameter"] = "microsteps";
        // With settings reports off, the answer stays at 16 per axis even after microsteps have
        // been written.
        msg["value"] = SettingsReports::enabled() ? SettingsReports::microsteps() : QJsonArray{16, 16, 16, 16};
        break;
    case kSerialNumberReport:
        msg["parameter"] = "serial_num";
        msg["value"] = connectionState().serialNumber;
        break;
    default:
        return; // a setting the simulator does not report
    }
    sendJson(sim, msg);
}

// A written spindle setting is reported back by name, as the board does, so the settings
// page shows what the board took.
static void reportSpindleSetting(BoardSim &sim, uint8_t number, int32_t value)
{
    const char *parameter = nullptr;
    switch (number) {
    case 14: parameter = "spindle_mode"; break;
    case 15: parameter = "spindle_delay"; break;
    case 20: parameter = "pwm_freq"; break;
    case 21: parameter = "pwm_max"; break;
    // Returning here keeps the null name out of the JSON and leaves writes of other settings
    // unanswered by this function.
    default: return;
    }
    sendJson(sim, QJsonObject{{"msgType", "settings"}, {"parameter", parameter}, {"value", value}});
}

void answerOffsets(BoardSim &sim)
{
    const ConnectionState &c = connectionState();
    for (int index = 0; index < int(c.workOffsets.size()); ++index) {
        QJsonArray values;
        for (float v : c.workOffsets[size_t(index)])
            values.append(double(v));
        sendJson(sim, QJsonObject{{"msgType", "offsets"}, {"index", index}, {"value", values}});
    }
}

QByteArray f32Payload(float v)
{
    QByteArray p;
    appendF32(p, v);
    return p;
}

} // namespace

ConnectionState &connectionState()
{
    // One instance, created on first use, is shared by the MDI, settings and connection code, so a
    // change made through the reference is seen by all of them.
    static ConnectionState state;
    return state;
}

void echoActiveOffsets(BoardSim &sim)
{
    const ConnectionState &c = connectionState();
    // Two conditions must hold: the simulator is set to echo changes, and the program has enabled
    // asynchronous reports.
    if (c.offsetEcho != OffsetEcho::Changes || !sim.state().asyncReports)
        return;
    QByteArray p;
    // An index above 8 falls back to the first system, which keeps the read inside the nine
    // systems.
    for (float v : c.workOffsets[c.currentWcs < 9 ? c.currentWcs : 0])
        appendF32(p, v);
    sim.sendFrame(WCS_OFFSETS_LITE, p);
}

namespace {
// A changed value reported unasked, when the board echoes changes.
void echoChange(BoardSim &sim, uint8_t type, const QByteArray &payload)
{
    if (connectionState().offsetEcho == OffsetEcho::Changes && sim.state().asyncReports)
        sim.sendFrame(type, payload);
}
constexpr uint8_t kSpindleOffsetReport = 218;
} // namespace

// Returns true for a type it recognises, even when the payload is too short and gets ignored, and
// false for any other type. Most report types double as requests: receiving the number of a report
// means its current value is wanted.
bool connectionFrame(BoardSim &sim, uint8_t type, const QByteArray &payload)
{
    ConnectionState &c = connectionState();
    switch (type) {
    case sim::CMD_ENABLE_ASYNC:
        // Until this arrives the echo functions stay silent, while direct requests are answered
        // regardless.
        sim.state().asyncReports = true;
        break;
    case CMD_MODIFY_SETTING:
        // The payload is the setting number, the axis and then the value, of which at least one
        // byte is required.
        if (payload.size() >= 3) {
            const uint8_t number = uint8_t(payload.at(0));
            // The bytes are stored undecoded because some families hold floats and others
            // integers; each reader picks the decoding.
            c.settings[{number, uint8_t(payload.at(1))}] = payload.mid(2);
            // Settings are keyed by number and axis, which does not tell which write came last, so
            // the latest value is kept separately.
            if (number == kAxisEnableSetting)
                c.lastAxisEnable = readI32(payload.mid(2));
            if (number == kToolChangeModeSetting)
                sim.state().toolChangeMode = readI32(payload.mid(2));
            reportSpindleSetting(sim, number, readI32(payload.mid(2)));
            // This has to follow the store above, since the report is built from the stored
            // settings. The spindle numbers reported just before are not in its table, so one
            // write yields at most one report.
            SettingsReports::afterWrite(sim, number);
        }
        break;
    case CMD_ALL_SETTINGS:
        if (SettingsReports::enabled())
            SettingsReports::reportAll(sim);
        break;
    case CMD_ONE_SETTING:
        if (!payload.isEmpty())
            answerSetting(sim, uint8_t(payload.at(0)));
        break;
    case CMD_TOOL_OFFSET_SET:
        // A payload shorter than a float leaves the old value in place and sends no echo; the
        // spindle offset and tool diameter follow the same rule.
        if (payload.size() >= 4) {
            c.toolOffset = f32At(payload, 0);
            echoChange(sim, TOOL_OFFSET, f32Payload(c.toolOffset));
        }
        break;
    case CMD_SPINDLE_OFFSET_SET:
        if (payload.size() >= 4) {
            c.spindleOffset = f32At(payload, 0);
            echoChange(sim, kSpindleOffsetReport, f32Payload(c.spindleOffset));
        }
        break;
    case CMD_TOOL_DIAMETER_SET:
        if (payload.size() >= 4) {
            c.toolDiameter = f32At(payload, 0);
            echoChange(sim, TOOL_DIAMETER, f32Payload(c.toolDiameter));
        }
        break;
    case CMD_SET_OUTPUT:
        // The first byte is the output number and the second is on or off. Eight outputs fit the
        // one-byte mask, so larger numbers are ignored; output 3 maps to bit value 8, and the
        // other bits are preserved.
        if (payload.size() >= 2 && uint8_t(payload.at(0)) < 8) {
            const uint8_t bit = uint8_t(1u << uint8_t(payload.at(0)));
            c.outputs = payload.at(1) ? uint8_t(c.outputs | bit) : uint8_t(c.outputs & ~bit);
        }
        break;
    case CMD_SET_WORK_OFFSET:
        // The payload is system index, axis, then a float from byte 2, hence six bytes. The checks
        // on both indexes guard the array access; index 1 with axis 2 addresses Z of G55.
        if (payload.size() >= 6 && uint8_t(payload.at(0)) < 9 && uint8_t(payload.at(1)) < 4) {
            const uint8_t index = uint8_t(payload.at(0));
            c.workOffsets[index][uint8_t(payload.at(1))] = f32At(payload, 2);
            // An echoing board tells the system it changed, and the active one's offsets.
            if (c.offsetEcho == OffsetEcho::Changes && sim.state().asyncReports) {
                QJsonArray values;
                for (float v : c.workOffsets[index])
                    values.append(double(v));
                sendJson(sim, QJsonObject{{"msgType", "offsets"}, {"index", int(index)}, {"value", values}});
                // This frame carries no system index and describes the active system, so a change
                // to an inactive one shows only in the JSON message above.
                echoActiveOffsets(sim);
            }
        }
        break;
    case CMD_MANUAL_ZERO:
        // The axis's current position becomes its work zero; the board announces the
        // active system's new offsets.
        if (!payload.isEmpty() && uint8_t(payload.at(0)) < 4) {
            auto &offsets = c.workOffsets[c.currentWcs < 9 ? c.currentWcs : 0];
            // Work position is machine position minus offset, so an axis standing at 120 gets the
            // offset 120 and then reads 0.
            offsets[uint8_t(payload.at(0))] = sim.state().position[uint8_t(payload.at(0))];
            // Looser than the test in echoActiveOffsets: any mode except Quiet announces a manual
            // zero, not just the one that echoes changes.
            if (sim.state().asyncReports && c.offsetEcho != OffsetEcho::Quiet) {
                QByteArray p;
                for (float v : offsets)
                    appendF32(p, v);
                sim.sendFrame(WCS_OFFSETS_LITE, p);
            }
        }
        break;
    case CMD_REQUEST_OFFSETS:
        answerOffsets(sim);
        break;
    case CMD_CURRENT_WCS:
        // Sends the zero-based index, so 0 stands for G54, not the G number itself.
        sim.sendFrame(CURRENT_WCS, u8(c.currentWcs));
        break;
    // Sent whatever the echo mode, because the program asked for it.
    case WCS_OFFSETS_LITE: {
        QByteArray p;
        for (float v : c.workOffsets[c.currentWcs < 9 ? c.currentWcs : 0])
            appendF32(p, v);
        sim.sendFrame(WCS_OFFSETS_LITE, p);
        break;
    }
    // These three are answered with a fixed 0 here. The distance mode that G90 and G91 set is
    // reported through the MDI tables instead.
    case DISTANCE_MODE_LITE:
    case PROBE_LITE:
    case TOOLSET_LITE:
        sim.sendFrame(type, u8(0));
        break;
    case OUTPUTS_LITE:
        sim.sendFrame(OUTPUTS_LITE, u8(c.outputs));
        break;
    case UNITS_LITE:
        sim.sendFrame(UNITS_LITE, u8(c.units));
        break;
    case HOMED_LITE:
        // Copies four raw bytes, one flag per axis, so the homed array must keep one-byte elements
        // and at least four of them.
        sim.sendFrame(HOMED_LITE, QByteArray(reinterpret_cast<const char *>(c.homed.data()), 4));
        break;
    case MOTOR_ERRORS_LITE:
        sim.sendFrame(MOTOR_ERRORS_LITE, u8(c.motorErrors));
        break;
    case TOOL_DIAMETER:
        sim.sendFrame(TOOL_DIAMETER, f32Payload(c.toolDiameter));
        break;
    case TOOL_OFFSET:
        sim.sendFrame(TOOL_OFFSET, f32Payload(c.toolOffset));
        break;
    case SPINDLE_STATE:
        sim.sendFrame(SPINDLE_STATE, u8(c.spindleConnected ? 1 : 0));
        break;
    case SPINDLE_CURRENT: {
        QByteArray p;
        appendU16be(p, c.spindleRpm);
        // The second field is a constant 0; only the first follows the simulated spindle.
        appendU16be(p, 0);
        sim.sendFrame(SPINDLE_CURRENT, p);
        break;
    }
    case SPINDLE_TARGET: {
        QByteArray p;
        appendU16be(p, c.spindleTarget);
        sim.sendFrame(SPINDLE_TARGET, p);
        break;
    }
    case MPOS_LITE: {
        QByteArray p;
        // These are machine coordinates: the active work offsets are not subtracted.
        for (float v : sim.state().position)
            appendF32(p, v);
        sim.sendFrame(MPOS_LITE, p);
        break;
    }
    default:
        return false;
    }
    return true;
}
