/*
 * Builds the JSON messages in which the simulated board states the settings it holds. The family
 * table ties a setting number to its message name, number type and starting values; values() takes
 * each axis from the bytes stored in ConnectionState and falls back on the table. Reports after a
 * write depend on the flag set from the command line, whereas reportAll and microsteps leave that
 * check to their callers.
 */
#include "tools/board-sim/SettingsReports.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SimConnection.h"
#include "tools/board-sim/SimFrames.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr uint8_t kXml = 160;
bool g_enabled = false;

// Selects how stored bytes are decoded, as a float or a 32-bit integer, so it must match the
// format in which the setting is written.
enum class Kind { Real, Whole };

struct Family {
    uint8_t number;
    const char *parameter;
    Kind kind;
    std::array<double, 4> start; // the simulator's own values before any write
};

// Test values of the simulated machine, not of any real one.
const Family kFamilies[] = {
    {2, "microsteps", Kind::Whole, {16, 16, 16, 16}},
    {3, "inverted", Kind::Whole, {0, 0, 0, 0}},
    {4, "max_v", Kind::Real, {5000, 5000, 3000, 21600}},
    {5, "accel", Kind::Real, {750000, 750000, 500000, 750000}},
    {9, "min_travel", Kind::Real, {0, 0, -120, -720}},
    {10, "max_travel", Kind::Real, {800, 600, 0, 720}},
    {11, "steps", Kind::Real, {125, 125, 400, 38.889}},
    {13, "home_pos", Kind::Real, {0, 0, 0, 0}},
    {25, "hold", Kind::Whole, {40, 40, 40, 40}},
    {26, "run", Kind::Whole, {160, 160, 160, 160}},
};
// Kept out of the family table because its report carries a single value instead of four.
constexpr uint8_t kAxisEnable = 22;

// Assembles the value low byte first; missing bytes count as zero, so E8 03 gives 1000.
int32_t i32(const QByteArray &p)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4 && i < p.size(); ++i)
        bits |= uint32_t(uint8_t(p.at(i))) << (8 * i);
    return int32_t(bits);
}

QJsonArray values(const Family &f)
{
    QJsonArray out;
    const auto &written = connectionState().settings;
    for (uint8_t axis = 0; axis < 4; ++axis) {
        const auto it = written.find({f.number, axis});
        if (it == written.end()) {
            if (f.kind == Kind::Whole)
                out.append(int(f.start[axis]));
            else
                out.append(f.start[axis]);
        } else if (f.kind == Kind::Whole) {
            out.append(i32(it->second));
        } else {
            out.append(double(f32At(it->second, 0)));
        }
    }
    return out;
}

void send(BoardSim &sim, const QJsonObject &msg)
{
    sim.sendFrame(kXml, QJsonDocument(msg).toJson(QJsonDocument::Compact));
}

void report(BoardSim &sim, const Family &f)
{
    send(sim, QJsonObject{{"msgType", "settings"}, {"parameter", f.parameter}, {"value", values(f)}});
}

// The rotary switch: whichever axis index it was last written with.
void reportAxisEnable(BoardSim &sim)
{
    const int latest = connectionState().lastAxisEnable;
    // A negative value, which no axis index can have, is reported as 0.
    send(sim, QJsonObject{{"msgType", "settings"}, {"parameter", "axis_enable"}, {"value", latest >= 0 ? latest : 0}});
}

} // namespace

namespace SettingsReports {

void addOptions(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("report-settings"),
                      QStringLiteral("Report a setting family after each write of it, and all on request 128.")});
}

void applyOptions(const QCommandLineParser &parser)
{
    g_enabled = parser.isSet(QStringLiteral("report-settings"));
}

bool enabled()
{
    return g_enabled;
}

void afterWrite(BoardSim &sim, uint8_t number)
{
    if (!g_enabled)
        return;
    if (number == kAxisEnable) {
        reportAxisEnable(sim);
        return;
    }
    // A number that is not in the table produces no report.
    for (const Family &f : kFamilies) {
        if (f.number == number)
            report(sim, f);
    }
}

void reportAll(BoardSim &sim)
{
    for (const Family &f : kFamilies)
        report(sim, f);
    reportAxisEnable(sim);
}

QJsonArray microsteps()
{
    // Relies on microsteps staying the first entry of kFamilies; reordering the table would return
    // another family here.
    return values(kFamilies[0]);
}

} // namespace SettingsReports
