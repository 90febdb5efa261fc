/*
 * Simulates a tool magazine whose collet nuts move between the spindle and a row of pockets. The
 * command line sets up the pockets and the sensor, the spindle commands set the turning direction,
 * and tick() compares the machine position with the pockets to decide when a nut changes place.
 * The resulting spindle state feeds the sensor bit in the inputs report, and the contents can be
 * mirrored to a JSON file. All of this works on one shared instance, so the options have to be
 * applied before the simulation moves.
 */
#include "tools/board-sim/AtcMagazine.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MachineModel.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <cmath>
#include <cstdio>

namespace {
constexpr uint8_t kInputsReport = 184;
// Applied to X and Y separately, so the zone is a square: a pocket at X 100 matches from 99.5 to
// 100.5.
constexpr float kPocketBand = 0.5f; // the spindle is over a pocket this close to its centre

const char *const kOptPocket = "atc-pocket";
const char *const kOptSpindleNut = "atc-spindle-nut";
const char *const kOptSensorInput = "atc-sensor-input";
const char *const kOptSensorZ = "atc-sensor-z";
const char *const kOptEngageZ = "atc-engage-z";
const char *const kOptState = "atc-state";

QString opt(const char *name)
{
    return QString::fromLatin1(name);
}

// A part that isn't a number becomes 0 and clears ok, while the rest is still read. Callers must
// test ok before using the values; empty text gives one bad part, not an empty list.
std::vector<float> numbers(const QString &text, bool *ok)
{
    std::vector<float> out;
    *ok = true;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool good = false;
        out.push_back(part.trimmed().toFloat(&good));
        *ok = *ok && good;
    }
    return out;
}
} // namespace

AtcMagazine &AtcMagazine::instance()
{
    static AtcMagazine magazine;
    return magazine;
}

void AtcMagazine::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {opt(kOptPocket), QStringLiteral("A magazine pocket at machine X,Y; N 0 leaves it empty (repeatable)."),
         QStringLiteral("X,Y[,N]")},
        {opt(kOptSpindleNut), QStringLiteral("A collet nut is on the spindle at power-up.")},
        {opt(kOptSensorInput), QStringLiteral("Input 0-7 of the collet sensor (default 0)."), QStringLiteral("N")},
        {opt(kOptSensorZ), QStringLiteral("Spindle Z band in which the sensor sees a nut (default -42,-46)."),
         QStringLiteral("TOP,BOTTOM")},
        {opt(kOptEngageZ), QStringLiteral("Depth a plunge must reach to engage a pocket (default -60)."),
         QStringLiteral("Z")},
        {opt(kOptState), QStringLiteral("JSON file rewritten with the magazine's contents on every change."),
         QStringLiteral("FILE")},
    });
}

// Stops at the first bad option and returns false, with the options before it already stored.
// Pockets are appended, so a second call would add them again.
bool AtcMagazine::applyOptions(const QCommandLineParser &parser)
{
    auto fail = [](const char *what) {
        std::fprintf(stderr, "qmx-board-sim: bad --%s\n", what);
        return false;
    };
    bool ok = true;
    for (const QString &value : parser.values(opt(kOptPocket))) {
        const std::vector<float> v = numbers(value, &ok);
        // "10,20" is a pocket with a nut and "10,20,0" an empty one; a third value other than 0 or
        // 1 is refused.
        if (!ok || v.size() < 2 || v.size() > 3 || (v.size() == 3 && v[2] != 0 && v[2] != 1))
            return fail(kOptPocket);
        m_pockets.push_back({v[0], v[1], v.size() < 3 || v[2] != 0});
    }
    m_spindleNut = parser.isSet(opt(kOptSpindleNut));
    if (parser.isSet(opt(kOptSensorInput))) {
        m_sensorInput = parser.value(opt(kOptSensorInput)).toInt(&ok);
        if (!ok || m_sensorInput < 0 || m_sensorInput > 7)
            return fail(kOptSensorInput);
    }
    if (parser.isSet(opt(kOptSensorZ))) {
        const std::vector<float> v = numbers(parser.value(opt(kOptSensorZ)), &ok);
        // Z falls as the spindle goes down, so the top is the larger number: "-42,-46" passes and
        // "-46,-42" is refused.
        if (!ok || v.size() != 2 || v[1] > v[0])
            return fail(kOptSensorZ);
        m_senseTop = v[0];
        m_senseBottom = v[1];
    }
    if (parser.isSet(opt(kOptEngageZ))) {
        m_engageZ = parser.value(opt(kOptEngageZ)).toFloat(&ok);
        if (!ok)
            return fail(kOptEngageZ);
    }
    m_statePath = parser.value(opt(kOptState));
    // Writes the starting contents, so a reader finds a file before the first plunge.
    writeState();
    return true;
}

bool AtcMagazine::nutSeen(const BoardState &s) const
{
    const float z = s.position[2];
    // The small margin keeps rounding from losing a position that sits on the edge of the band.
    return m_spindleNut && z <= m_senseTop + 1e-3f && z >= m_senseBottom - 1e-3f;
}

QByteArray AtcMagazine::inputsReport(const BoardState &s) const
{
    // Idle inputs read high; the sensor pulls its input low while it sees a nut.
    uint8_t bits = 0xFF;
    if (nutSeen(s))
        bits &= uint8_t(~(1u << m_sensorInput));
    return QByteArray(1, char(bits));
}

// Acts on entering a pocket, not on being in one. m_inPocket remembers the last result, with -1
// for none.
void AtcMagazine::tick(BoardSim &sim, qint64)
{
    const BoardState &s = sim.state();
    int pocket = -1;
    if (s.position[2] <= m_engageZ + 1e-3f) {
        for (size_t i = 0; i < m_pockets.size(); ++i)
            if (std::abs(s.position[0] - m_pockets[i].x) <= kPocketBand
                && std::abs(s.position[1] - m_pockets[i].y) <= kPocketBand)
                pocket = int(i);
    }
    // Staying down in one pocket exchanges a nut at most once. The spindle must leave the pocket,
    // by rising above the engage depth or moving aside, before it can act there again.
    if (pocket == m_inPocket)
        return;
    m_inPocket = pocket;
    if (pocket < 0)
        return;
    // A new plunge into a pocket: the turning spindle screws the nut off or on.
    ++m_plunges;
    Pocket &p = m_pockets[size_t(pocket)];
    // A nut moves only if one side has it and the other is free, so none is lost or doubled. Any
    // other plunge is merely counted.
    if (s.spindleOn && m_direction < 0 && m_spindleNut && !p.nut) {
        m_spindleNut = false;
        p.nut = true;
    } else if (s.spindleOn && m_direction > 0 && !m_spindleNut && p.nut) {
        m_spindleNut = true;
        p.nut = false;
    }
    // Needed even when no nut moved, because the plunge count has changed.
    writeState();
}

void AtcMagazine::writeState() const
{
    if (m_statePath.isEmpty())
        return;
    QJsonArray pockets;
    for (const Pocket &p : m_pockets)
        pockets.append(p.nut);
    const QJsonObject state{{QStringLiteral("spindle_nut"), m_spindleNut},
                            {QStringLiteral("pockets"), pockets},
                            {QStringLiteral("plunges"), m_plunges}};
    // QSaveFile writes to a temporary file and replaces the target on commit, so a reader never
    // meets half-written JSON.
    QSaveFile file(m_statePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// The signs passed here must match tick(): 113 gives the direction that picks a nut up, 114 the
// one that drops it. 115 sets 0, which does neither.
const std::map<uint8_t, CommandHandler> &atcCommandHandlers()
{
    static const std::map<uint8_t, CommandHandler> table{
        {113,
         [](BoardSim &, const QByteArray &) {
             MachineModel::instance().spindleRun(true);
             AtcMagazine::instance().spindleDirection(1);
         }},
        {114,
         [](BoardSim &, const QByteArray &) {
             MachineModel::instance().spindleRun(true);
             AtcMagazine::instance().spindleDirection(-1);
         }},
        {115,
         [](BoardSim &, const QByteArray &) {
             MachineModel::instance().spindleRun(false);
             AtcMagazine::instance().spindleDirection(0);
         }},
        {kInputsReport, [](BoardSim &sim, const QByteArray &) { sim.sendReport(kInputsReport); }},
    };
    return table;
}

const std::map<uint8_t, ReportEncoder> &atcReportEncoders()
{
    // Uses the same number as the command that requests the report, so the two tables must stay in
    // step.
    static const std::map<uint8_t, ReportEncoder> table{
        {kInputsReport, [](const BoardState &s) { return AtcMagazine::instance().inputsReport(s); }},
    };
    return table;
}
