/*
 * Simulates motion, homing, probing, the tool setter and the spindle on a clock driven by tick.
 * Commands that take time record a target, a due time or a goal, and tick completes them as time
 * passes and sends the resulting reports. They use m_now, the time of the latest tick, as their
 * start. What a move will hit is decided when it starts, and endMove makes the result visible.
 * Position and machine state are kept in BoardState, while homed flags, work offsets and spindle
 * speeds go to ConnectionState, from which the connection requests are answered.
 */
#include "tools/board-sim/MachineModel.h"

#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/SimConnection.h"
#include "tools/board-sim/SimFrames.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Board mode (index of the status report).
constexpr uint8_t kModeIdle = 1;

// Status codes.
constexpr uint8_t kProbeFail = 16;
constexpr uint8_t kProbeSuccess = 17;
constexpr uint8_t kToolsetFail = 18;
constexpr uint8_t kToolsetSuccess = 19;
constexpr uint8_t kSteppersStarted = 68;
constexpr uint8_t kSteppersStopped = 69;

// Reports pushed unasked.
constexpr uint8_t kHomedReport = 188;
constexpr uint8_t kSpindleCurrentReport = 211;
constexpr uint8_t kSpindleTargetReport = 212;
constexpr uint8_t kToolsetResultReport = 217;
constexpr uint8_t kMposReport = 216;

constexpr float kSwitchBand = 0.5f;  // a switch is made this close to its mark
constexpr int kSpindleReportMs = 100;

// Board mode index for a system-mode command.
uint8_t boardModeFor(uint8_t commanded)
{
    // Commands 1 to 5 and 7 map to the number one higher. Anything else, such as 0 or 6, still
    // enters system control but with the idle mode.
    switch (commanded) {
    case 1: return 2; // homing
    case 2: return 3; // probing
    case 3: return 4; // tool set
    case 4: return 5; // tool change
    case 5: return 6; // jog distance
    case 7: return 8; // restore
    default: return kModeIdle;
    }
}

// All three numbers or nothing: "40,30,-60" gives a value, while "40,30" or "40,x,-60" gives none,
// so a caller never sees a half-read triple.
std::optional<std::array<float, 3>> parseTriple(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<float, 3> v{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[size_t(i)] = parts[i].toFloat(&ok);
        if (!ok)
            return std::nullopt;
    }
    return v;
}

const char *const kOptStartPos = "start-pos";
const char *const kOptLatency = "sysctrl-latency-ms";
const char *const kOptMoveMs = "move-ms";
const char *const kOptPlate = "plate";
const char *const kOptSetterZ = "setter-z";
const char *const kOptFault = "fault";
const char *const kOptEstop = "estop-at-move";
const char *const kOptHomed = "homed";
const char *const kOptHomeMoveMs = "home-move-ms";
const char *const kOptTelemetryMs = "homing-telemetry-ms";

constexpr uint8_t kHomingStatusReport = 164;
constexpr uint8_t kStallThresholdSetting = 27;
constexpr int16_t kDefaultThreshold = 150;
} // namespace

MachineModel &MachineModel::instance()
{
    static MachineModel model;
    return model;
}

void MachineModel::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QString::fromLatin1(kOptStartPos), QStringLiteral("Machine position at power-up."), QStringLiteral("X,Y,Z,A")},
        {QString::fromLatin1(kOptLatency), QStringLiteral("Time to enter system control (default 50)."),
         QStringLiteral("N")},
        {QString::fromLatin1(kOptMoveMs), QStringLiteral("Time every move takes (default 30)."), QStringLiteral("N")},
        {QString::fromLatin1(kOptPlate),
         QStringLiteral("Touch-plate faces the probe meets searching X, Y and Z (default 40,30,-60)."),
         QStringLiteral("X,Y,Z")},
        {QString::fromLatin1(kOptSetterZ), QStringLiteral("Machine Z where the tool setter triggers (default -55)."),
         QStringLiteral("Z")},
        {QString::fromLatin1(kOptFault),
         QStringLiteral("Misbehave: never-sysctrl, never-stop, no-probe-trigger, no-setter-trigger, "
                        "no-home-trigger, spindle-never-at-speed (repeatable)."),
         QStringLiteral("NAME")},
        {QString::fromLatin1(kOptEstop), QStringLiteral("The Nth move command hits an e-stop."), QStringLiteral("N")},
        {QString::fromLatin1(kOptHomed), QStringLiteral("All axes homed at power-up.")},
        {QString::fromLatin1(kOptHomeMoveMs), QStringLiteral("Time a home search takes (default: as --move-ms)."),
         QStringLiteral("N")},
        {QString::fromLatin1(kOptTelemetryMs),
         QStringLiteral("Period of the homing status sent while a home search runs (default 10)."),
         QStringLiteral("N")},
    });
}

// Stops at the first option it can't read and names it on standard error. Values read before that
// stay applied, so the state should not be used after a false return.
bool MachineModel::applyOptions(const QCommandLineParser &parser, BoardState &state)
{
    auto fail = [](const char *what) {
        std::fprintf(stderr, "qmx-board-sim: bad --%s\n", what);
        return false;
    };
    if (parser.isSet(QString::fromLatin1(kOptStartPos))) {
        const QStringList parts = parser.value(QString::fromLatin1(kOptStartPos)).split(QLatin1Char(','));
        if (parts.size() != 4)
            return fail(kOptStartPos);
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            state.position[size_t(i)] = parts[i].toFloat(&ok);
            if (!ok)
                return fail(kOptStartPos);
        }
    }
    bool ok = true;
    if (parser.isSet(QString::fromLatin1(kOptLatency))) {
        m_latencyMs = parser.value(QString::fromLatin1(kOptLatency)).toInt(&ok);
        if (!ok || m_latencyMs < 0)
            return fail(kOptLatency);
    }
    if (parser.isSet(QString::fromLatin1(kOptMoveMs))) {
        m_moveMs = parser.value(QString::fromLatin1(kOptMoveMs)).toInt(&ok);
        if (!ok || m_moveMs < 0)
            return fail(kOptMoveMs);
    }
    // Zero is a valid time here, which is why move tests for >= 0 when it chooses between this and
    // the general move time.
    if (parser.isSet(QString::fromLatin1(kOptHomeMoveMs))) {
        m_homeMoveMs = parser.value(QString::fromLatin1(kOptHomeMoveMs)).toInt(&ok);
        if (!ok || m_homeMoveMs < 0)
            return fail(kOptHomeMoveMs);
    }
    if (parser.isSet(QString::fromLatin1(kOptTelemetryMs))) {
        m_telemetryMs = parser.value(QString::fromLatin1(kOptTelemetryMs)).toInt(&ok);
        if (!ok || m_telemetryMs < 1)
            return fail(kOptTelemetryMs);
    }
    if (parser.isSet(QString::fromLatin1(kOptPlate))) {
        const auto plate = parseTriple(parser.value(QString::fromLatin1(kOptPlate)));
        if (!plate)
            return fail(kOptPlate);
        for (int i = 0; i < 3; ++i)
            m_plate[size_t(i)] = (*plate)[size_t(i)];
    }
    if (parser.isSet(QString::fromLatin1(kOptSetterZ))) {
        m_setterZ = parser.value(QString::fromLatin1(kOptSetterZ)).toFloat(&ok);
        if (!ok)
            return fail(kOptSetterZ);
    }
    // Counted from 1, so 1 makes the very first move command hit the e-stop; move treats 0 as no
    // such fault.
    if (parser.isSet(QString::fromLatin1(kOptEstop))) {
        m_faults.estopAtMove = parser.value(QString::fromLatin1(kOptEstop)).toInt(&ok);
        if (!ok || m_faults.estopAtMove < 1)
            return fail(kOptEstop);
    }
    if (parser.isSet(QString::fromLatin1(kOptHomed)))
        connectionState().homed = {1, 1, 1, 1};
    // The option may be repeated, and the faults add up.
    for (const QString &name : parser.values(QString::fromLatin1(kOptFault))) {
        if (name == QLatin1String("never-sysctrl"))
            m_faults.neverSystemControl = true;
        else if (name == QLatin1String("never-stop"))
            m_faults.neverStop = true;
        else if (name == QLatin1String("no-probe-trigger"))
            m_faults.noProbeTrigger = true;
        else if (name == QLatin1String("no-setter-trigger"))
            m_faults.noSetterTrigger = true;
        else if (name == QLatin1String("no-home-trigger"))
            m_faults.noHomeTrigger = true;
        else if (name == QLatin1String("spindle-never-at-speed"))
            m_faults.spindleNeverAtSpeed = true;
        else
            return fail(kOptFault);
    }
    return true;
}

void MachineModel::tick(BoardSim &sim, qint64 nowMs)
{
    // Set before anything else, as the telemetry below and commands handled after this pass take
    // their time from it.
    m_now = nowMs;
    BoardState &s = sim.state();
    if (m_pendingMode && nowMs >= m_pendingMode->second) {
        // A fault that came meanwhile keeps the board out of system control.
        if (!sim::isFault(s.machState)) {
            s.machState = sim::ST_SYSTEM_CTRL;
            s.sysMode = m_pendingMode->first;
        }
        // Dropped whether or not it was applied, so a mode blocked by a fault does not take effect
        // later, once the fault has gone.
        m_pendingMode.reset();
    }
    // Telemetry goes before the end of the move, because endMove clears m_move and a last sample
    // could then no longer be sent.
    if (m_move && m_move->kind == MoveKind::Home && nowMs - m_lastTelemetry >= m_telemetryMs) {
        m_lastTelemetry = nowMs;
        sendHomingTelemetry(sim);
    }
    // With never-stop set, time alone doesn't finish a move, but a further move command still
    // does, as move calls endMove itself.
    if (m_move && !m_faults.neverStop && nowMs >= m_move->endMs)
        endMove(sim);
    if (m_jogging) {
        // The position follows the jog's speed; status reports show it.
        const float minutes = float(nowMs - m_lastJogTick) / 60000.0f;
        for (size_t i = 0; i < 4; ++i)
            s.position[i] += m_jogVector[i] * m_jogRate * minutes;
    }
    // Kept up to date even without a jog, so a new one does not cover the idle time before it in
    // one leap.
    m_lastJogTick = nowMs;

    // The spindle ramps a fifth of its target every report period and reports its speed.
    if (nowMs - m_lastSpindleReport >= kSpindleReportMs) {
        m_lastSpindleReport = nowMs;
        float goal = m_spindleOn ? m_spindleTarget : 0.0f;
        if (m_faults.spindleNeverAtSpeed && m_spindleOn)
            goal = m_spindleTarget / 2;
        // A target of 10000 gives steps of 2000 and full speed after five periods. The floor of
        // 1000 keeps the step at 200 or more; without it a target of 0 would give a step of 0 and
        // a turning spindle would never slow down.
        const float step = std::max(m_spindleTarget, 1000.0f) / 5;
        // The min and max stop exactly at the goal, so the speed doesn't swing around it and
        // really reaches 0, which the check for the last report relies on.
        if (m_spindleActual < goal)
            setSpindleActual(std::min(goal, m_spindleActual + step));
        else if (m_spindleActual > goal)
            setSpindleActual(std::max(goal, m_spindleActual - step));
        // Follows the actual speed and not the command: it stays true while the spindle runs down.
        s.spindleOn = m_spindleActual > 0;
        // Report while it turns, and once more when it has stopped.
        if (m_spindleActual > 0 || !m_spindleReported) {
            QByteArray p;
            appendU16be(p, connectionState().spindleRpm);
            appendU16be(p, 0);
            sim.sendFrame(kSpindleCurrentReport, p);
            m_spindleReported = m_spindleActual == 0;
        }
    }
}

void MachineModel::sysMode(BoardSim &sim, const QByteArray &payload)
{
    if (payload.isEmpty() || m_faults.neverSystemControl)
        return;
    BoardState &s = sim.state();
    if (sim::isFault(s.machState))
        return;
    const uint8_t mode = boardModeFor(uint8_t(payload[0]));
    // Commands repeated while the board is still entering don't pass this test: they replace the
    // pending mode and start the latency again.
    if (s.machState == sim::ST_SYSTEM_CTRL) {
        s.sysMode = mode; // a change of mode inside system control is immediate
        return;
    }
    // Only the entering state is set now; with a latency of 50 and m_now at 1000, the first tick
    // at 1050 or later completes it.
    s.machState = sim::ST_ENTER_SYSTEM_CTRL;
    m_pendingMode = std::make_pair(mode, m_now + m_latencyMs);
}

void MachineModel::sysModeExit(BoardSim &sim)
{
    BoardState &s = sim.state();
    // The pending entry is dropped before the e-stop check, so an exit cancels it even when
    // nothing else changes.
    m_pendingMode.reset();
    if (s.machState == sim::ST_ESTOP)
        return;
    s.machState = sim::ST_IDLE;
    s.sysMode = kModeIdle;
    // An armed search that was never used must not turn a later ordinary move into a probe, setter
    // or home move.
    m_probeArmed = m_setterArmed = false;
    m_homingAxis = -1;
    sim.toolChangeExited();
}

void MachineModel::abort(BoardSim &sim)
{
    // Motion stops where it is; an e-stop stays until the board is reset.
    stopJog(sim);
    if (m_move) {
        // Dropped without endMove: the target is not taken over, and no probe result or homed flag
        // comes of it.
        m_move.reset();
        sim.sendStatusCode(kSteppersStopped);
    }
    m_pendingMode.reset();
    m_probeArmed = m_setterArmed = false;
    m_homingAxis = -1;
    sim.state().toolChangeWait = false;
    sim.state().changeResumeAtNs = -1;
    if (sim.state().machState != sim::ST_ESTOP) {
        sim.state().machState = sim::ST_IDLE;
        sim.state().sysMode = kModeIdle;
    }
}

// Unlike abort, this leaves the machine state, a pending mode and an armed probe or setter alone.
// The position it reports for a dropped move does not include that move's travel, as just endMove
// applies it.
void MachineModel::stopMotion(BoardSim &sim)
{
    stopJog(sim);
    if (m_move) {
        m_move.reset();
        QByteArray mpos;
        for (float v : sim.state().position)
            appendF32(mpos, v);
        sim.sendFrame(kMposReport, mpos);
        sim.sendStatusCode(kSteppersStopped);
    }
    m_homingAxis = -1;
}

void MachineModel::jogSpeed(BoardSim &sim, const QByteArray &payload)
{
    const BoardState &s = sim.state();
    std::array<float, 4> v{};
    bool moving = false;
    for (int i = 0; i < 4; ++i) {
        // Each axis carries a signed share of the jog rate, limited to full speed either way, so
        // 2.5 counts as 1.
        v[size_t(i)] = std::clamp(f32At(payload, 4 * i), -1.0f, 1.0f);
        moving = moving || v[size_t(i)] != 0;
    }
    // All zeros means stop. This comes before the state check so that a jog can be ended in any
    // state.
    if (!moving) {
        stopJog(sim);
        return;
    }
    // The board jogs only when it is free to.
    if (s.machState != sim::ST_IDLE && s.machState != sim::ST_SYSTEM_CTRL)
        return;
    // A jog under way takes the new direction without stopping; the start code is sent only when
    // motion begins.
    m_jogVector = v;
    if (!m_jogging) {
        m_jogging = true;
        m_lastJogTick = m_now;
        sim.sendStatusCode(kSteppersStarted);
    }
}

void MachineModel::jogSetSpeed(const QByteArray &payload)
{
    const float rate = f32At(payload, 0);
    // Zero, negative and NaN values fail this test and leave the previous rate in place.
    if (rate > 0)
        m_jogRate = rate;
}

// Callers needn't know whether a jog is running: without one, no position or stop code is sent.
void MachineModel::stopJog(BoardSim &sim)
{
    m_jogVector = {0, 0, 0, 0};
    if (!m_jogging)
        return;
    m_jogging = false;
    QByteArray mpos;
    for (float v : sim.state().position)
        appendF32(mpos, v);
    sim.sendFrame(kMposReport, mpos);
    sim.sendStatusCode(kSteppersStopped);
}

void MachineModel::requestHoming(const QByteArray &payload)
{
    // This only arms the search. The next move whose longest travel is on this axis becomes the
    // home move; a number above 3 leaves an earlier request as it was.
    if (!payload.isEmpty() && uint8_t(payload[0]) < 4)
        m_homingAxis = uint8_t(payload[0]);
}

// Gives the mark if it lies on the way in either direction: from 0 to -80 a mark at -55 is met,
// from 0 to -50 it is not. The small margin keeps rounding from missing a mark right at either
// end.
std::optional<float> MachineModel::reach(float from, float to, float mark)
{
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    if (mark >= lo - 1e-4f && mark <= hi + 1e-4f)
        return mark;
    return std::nullopt;
}

void MachineModel::move(BoardSim &sim, const QByteArray &payload, bool absolute)
{
    BoardState &s = sim.state();
    if (s.machState == sim::ST_ESTOP)
        return;
    // Counts move commands of all kinds, except those ignored during an e-stop.
    ++m_estopMoves;
    if (m_faults.estopAtMove > 0 && m_estopMoves == m_faults.estopAtMove) {
        // The earlier move is completed first, so its target and result are reported before the
        // e-stop shows.
        if (m_move)
            endMove(sim);
        s.machState = sim::ST_ESTOP;
        m_pendingMode.reset();
        return;
    }
    if (m_move)
        endMove(sim); // a new command takes over from a move still under way

    // Read after endMove, which has put the earlier move's target here. Two relative moves of 10
    // from 0 therefore end at 20, even if the second comes while the first is running.
    const std::array<float, 4> from = s.position;
    Move mv;
    for (int i = 0; i < 4; ++i)
        mv.to[size_t(i)] = absolute ? f32At(payload, 4 * i) : from[size_t(i)] + f32At(payload, 4 * i);
    // The axis with the longest travel counts as the searching one. On a tie the lower index wins,
    // and -1 remains when nothing moves.
    int axis = -1;
    float longest = 0;
    for (int i = 0; i < 4; ++i) {
        const float d = std::abs(mv.to[size_t(i)] - from[size_t(i)]);
        if (d > longest) {
            longest = d;
            axis = i;
        }
    }

    if (m_probeArmed) {
        // The arming lasts for one move, whether or not it hits the plate.
        m_probeArmed = false;
        mv.kind = MoveKind::Probe;
        mv.axis = axis;
        if (axis >= 0 && axis < 3 && m_plate[size_t(axis)] && !m_faults.noProbeTrigger) {
            if (const auto at = reach(from[size_t(axis)], mv.to[size_t(axis)], *m_plate[size_t(axis)])) {
                // Only the searching axis is cut short at the plate; the others still go to their
                // full target.
                mv.to[size_t(axis)] = *at;
                mv.hit = true;
            }
        }
    } else if (m_setterArmed) {
        m_setterArmed = false;
        mv.kind = MoveKind::Setter;
        // The setter works on Z whatever the longest travel is, and just the Z target is
        // shortened.
        mv.axis = 2;
        if (!m_faults.noSetterTrigger) {
            if (const auto at = reach(from[2], mv.to[2], m_setterZ)) {
                mv.to[2] = *at;
                mv.hit = true;
            }
        }
    } else if (m_homingAxis >= 0 && axis == m_homingAxis) {
        // Used up only by a move along the requested axis; moves mainly along another axis leave
        // the request waiting.
        m_homingAxis = -1;
        mv.kind = MoveKind::Home;
        mv.axis = axis;
        if (!m_faults.noHomeTrigger) {
            const size_t a = size_t(axis);
            if (axis == 3) {
                // The rotary switch sits at every full turn.
                const float dir = mv.to[a] >= from[a] ? 1.0f : -1.0f;
                // From 370 going up the switch is at 720, going down at 360. A start exactly on a
                // full turn, such as 360, hits at once.
                const float turn = dir > 0 ? std::ceil(from[a] / 360.0f) * 360.0f
                                           : std::floor(from[a] / 360.0f) * 360.0f;
                if (const auto at = reach(from[a], mv.to[a], turn)) {
                    mv.to[a] = *at;
                    mv.hit = true;
                }
            } else if (const auto at = reach(from[a], mv.to[a], m_home[a])) {
                mv.to[a] = *at;
                mv.hit = true;
            }
        }
    }
    mv.startMs = m_now;
    // The duration does not depend on the distance. A home search has its own time if one was
    // given.
    mv.endMs = m_now + (mv.kind == MoveKind::Home && m_homeMoveMs >= 0 ? m_homeMoveMs : m_moveMs);
    // The speed is the fifth float, after four axis values of 4 bytes, so it is there only from 20
    // bytes on; otherwise it is 0.
    mv.speed = payload.size() >= 20 ? f32At(payload, 16) : 0;
    m_move = mv;
    sim.sendStatusCode(kSteppersStarted);
}

// Needs a move in m_move. Called early by a new command, it still takes the position straight to
// the target.
void MachineModel::endMove(BoardSim &sim)
{
    // Copied because the reset on the next line destroys the original, while the kind, axis and
    // hit are needed further down.
    const Move mv = *m_move;
    m_move.reset();
    BoardState &s = sim.state();
    s.position = mv.to;
    if (mv.kind == MoveKind::Home && mv.hit) {
        // Homing sets the machine position: A back to zero at its switch.
        if (mv.axis == 3)
            s.position[3] = 0;
        // A search that missed leaves the flag as it was and sends no result of its own, just the
        // position and the stop code.
        connectionState().homed[size_t(mv.axis)] = 1;
    }
    // Where the move ended comes before the news that it ended, so a listener that acts
    // on the stop already knows the position.
    QByteArray mpos;
    for (float v : s.position)
        appendF32(mpos, v);
    sim.sendFrame(kMposReport, mpos);
    sim.sendStatusCode(kSteppersStopped);
    switch (mv.kind) {
    case MoveKind::Plain:
        break;
    case MoveKind::Probe:
        sim.sendStatusCode(mv.hit ? kProbeSuccess : kProbeFail);
        break;
    case MoveKind::Setter:
        if (mv.hit) {
            QByteArray p;
            // The Z sent is where the setter cut the move short, since the position was already
            // updated above.
            appendF32(p, s.position[2]);
            sim.sendFrame(kToolsetResultReport, p);
            sim.sendStatusCode(kToolsetSuccess);
        } else {
            sim.sendStatusCode(kToolsetFail);
        }
        break;
    case MoveKind::Home:
        // A stall search that reached home is reported at once.
        if (mv.hit) {
            const auto &homed = connectionState().homed;
            sim.sendFrame(kHomedReport, QByteArray(reinterpret_cast<const char *>(homed.data()), 4));
        }
        break;
    }
}

// Needs a move in m_move, which tick checks before calling.
void MachineModel::sendHomingTelemetry(BoardSim &sim)
{
    const Move &mv = *m_move;
    const uint8_t axis = uint8_t(std::clamp(mv.axis, 0, 3));
    int16_t threshold = kDefaultThreshold;
    const auto &settings = connectionState().settings;
    // The setting is looked up per axis. If it is absent or shorter than 4 bytes, the default of
    // 150 stays.
    if (const auto it = settings.find({kStallThresholdSetting, axis}); it != settings.end() && it->second.size() >= 4) {
        int32_t v = 0;
        std::memcpy(&v, it->second.constData(), 4);
        // The limits also make sure that the value fits 16 bits.
        threshold = int16_t(std::clamp(v, 0, 4095));
    }
    // A steady load with some ripple, rising past the threshold as the axis stalls at home.
    ++m_telemetrySample;
    // At least 1, because a home search time of 0 would otherwise divide by zero.
    const double span = double(std::max<qint64>(1, mv.endMs - mv.startMs));
    const double progress = std::clamp(double(m_now - mv.startMs) / span, 0.0, 1.0);
    // With a threshold of 150 the load is 52.5 with a ripple of up to 12. In the last 15 percent
    // of a search that hits, up to 135 is added, which ends near 187.5 and so above the threshold;
    // a miss stays below 65.
    double torque = 0.35 * threshold + 0.08 * threshold * std::sin(m_telemetrySample * 0.6);
    if (mv.hit && progress > 0.85)
        torque += (progress - 0.85) / 0.15 * 0.9 * threshold;
    // A QMX-2 homes on switches: it reports the axis and speed, no stall sensing.
    if (sim.state().model != 1) {
        torque = 0;
        threshold = 0;
    }
    const auto master = int16_t(std::lround(torque));
    // The second value follows the first at 92 percent with a ripple of its own, so the two are
    // close but not equal.
    const auto slave = int16_t(std::lround(torque * 0.92 + 0.04 * threshold * std::cos(m_telemetrySample * 0.9)));
    QByteArray p;
    p.append(char(axis));
    // Each value goes low byte first, so a threshold of 150 is sent as 96 00, and it is sent
    // twice.
    for (int16_t v : {master, slave, threshold, threshold}) {
        p.append(char(uint16_t(v) & 0xFF));
        p.append(char(uint16_t(v) >> 8));
    }
    appendF32(p, mv.speed);
    sim.sendFrame(kHomingStatusReport, p);
}

void MachineModel::setAxisPosition(BoardSim &sim, const QByteArray &payload)
{
    if (payload.size() < 5 || uint8_t(payload[0]) > 3)
        return;
    // The work offset follows from where the machine is now.
    const size_t axis = uint8_t(payload[0]);
    ConnectionState &c = connectionState();
    // The offset is the machine position minus the wanted work position: at 120, asking for 20
    // stores 100. A coordinate system number of 9 or more falls back to the first entry.
    c.workOffsets[c.currentWcs < 9 ? c.currentWcs : 0][axis] = sim.state().position[axis] - f32At(payload, 1);
    echoActiveOffsets(sim);
}

void MachineModel::spindleFrequency(BoardSim &sim, const QByteArray &payload)
{
    // Limited to what 16 bits can hold, and the limited value is what gets reported: 70000 comes
    // back as 65535. The spindle is not started by this.
    m_spindleTarget = std::clamp(f32At(payload, 0), 0.0f, 65535.0f);
    connectionState().spindleTarget = uint16_t(std::lround(m_spindleTarget));
    QByteArray p;
    appendU16be(p, connectionState().spindleTarget);
    sim.sendFrame(kSpindleTargetReport, p);
}

// Changes to the actual speed go through here, so the rounded copy in ConnectionState keeps in
// step with it.
void MachineModel::setSpindleActual(float rpm)
{
    m_spindleActual = rpm;
    connectionState().spindleRpm = uint16_t(std::lround(std::clamp(rpm, 0.0f, 65535.0f)));
}

void MachineModel::spindleRun(bool on)
{
    m_spindleOn = on;
    // Makes tick send at least one more speed report, even if the spindle is already standing
    // still.
    m_spindleReported = false;
}

void MachineModel::spindleTurning(float rpm)
{
    m_spindleTarget = std::clamp(rpm, 0.0f, 65535.0f);
    connectionState().spindleTarget = uint16_t(std::lround(m_spindleTarget));
    // Sets the speed at once, without the ramp in tick; as it equals the target, the next tick has
    // nothing to change unless a fault lowers the goal.
    setSpindleActual(m_spindleTarget);
    spindleRun(m_spindleTarget > 0);
}

QByteArray MachineModel::homeSwitchesReport(const BoardState &s) const
{
    auto near = [&](int axis) { return std::abs(s.position[size_t(axis)] - m_home[size_t(axis)]) <= kSwitchBand; };
    // Takes A within one turn, whatever its sign: -0.3 gives 0.3 and 719.8 gives 359.8, and both
    // count as on the switch.
    const float turn = std::fmod(std::abs(s.position[3]), 360.0f);
    const bool aMade = turn <= kSwitchBand || turn >= 360.0f - kSwitchBand;
    uint8_t bits = aMade ? 1 << 4 : 0;
    // A QMX-1 has no switches on X, Y and Z: it homes them by stall.
    if (s.model == 2) {
        if (near(0))
            bits |= 1;
        // Y sets two bits, so a model 2 with all four axes at home reports 1 + 6 + 8 + 16 = 31.
        if (near(1))
            bits |= 2 | 4;
        if (near(2))
            bits |= 8;
    }
    return QByteArray(1, char(bits));
}
