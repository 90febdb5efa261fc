#include "tools/board-sim/MdiLines.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SimConnection.h"

#include <QString>

namespace {
constexpr uint8_t kMdi = 64;
constexpr uint8_t kDistanceModeReport = 179;
constexpr uint8_t kUnitsReport = 187;

bool g_incremental = false;

void onMdi(BoardSim &sim, const QByteArray &payload)
{
    QString line = QString::fromUtf8(payload).trimmed().toUpper();
    if (line.startsWith(QLatin1Char('>')))
        line.remove(0, 1);
    if (line == QLatin1String("G20") || line == QLatin1String("G21")) {
        connectionState().units = line == QLatin1String("G20") ? 1 : 0;
        sim.sendFrame(kUnitsReport, QByteArray(1, char(connectionState().units)));
    } else if (line == QLatin1String("G90") || line == QLatin1String("G91")) {
        g_incremental = line == QLatin1String("G91");
        sim.sendReport(kDistanceModeReport);
    } else if (line.size() == 3 && line.startsWith(QLatin1String("G5")) && line.at(2) >= QLatin1Char('4') &&
               line.at(2) <= QLatin1Char('9')) {
        // G54 to G59 select the work coordinate system whose offsets are reported from now on.
        connectionState().currentWcs = uint8_t(line.at(2).unicode() - '4');
        echoActiveOffsets(sim);
    }
}
} // namespace

const std::map<uint8_t, CommandHandler> &mdiCommandHandlers()
{
    static const std::map<uint8_t, CommandHandler> table{
        {kMdi, onMdi},
        {kDistanceModeReport, [](BoardSim &sim, const QByteArray &) { sim.sendReport(kDistanceModeReport); }},
    };
    return table;
}

const std::map<uint8_t, ReportEncoder> &mdiReportEncoders()
{
    static const std::map<uint8_t, ReportEncoder> table{
        {kDistanceModeReport, [](const BoardState &) { return QByteArray(1, char(g_incremental ? 1 : 0)); }},
    };
    return table;
}
