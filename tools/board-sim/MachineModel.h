#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

class BoardSim;
class QCommandLineParser;
struct BoardState;

// The mechanics behind the simulated board, for the machine procedures: system modes
// entered after a latency, moves that take time and are framed by STEPPERS_STARTED and
// STEPPERS_STOPPED, home switches and stall homing, a touch plate, a tool setter, a
// spindle that ramps and reports its speed, and fault switches that make each of these
// misbehave. One board per process, so one model.
class MachineModel {
public:
    struct Faults {
        bool neverSystemControl = false; // mode requests are ignored
        bool neverStop = false;          // moves start but never end
        bool noProbeTrigger = false;     // the touch plate is never touched
        bool noSetterTrigger = false;    // the tool setter never triggers
        bool noHomeTrigger = false;      // home searches find neither switch nor stall
        bool spindleNeverAtSpeed = false; // the spindle stops at half its target
        int estopAtMove = -1;            // the Nth move command (from 1) hits an e-stop
    };

    static MachineModel &instance();

    // Options (registered with the simulator's parser) and their values.
    static void addOptions(QCommandLineParser &parser);
    // False with a message on stderr for a value that can't be used.
    bool applyOptions(const QCommandLineParser &parser, BoardState &state);

    // Called from the simulator's loop.
    void tick(BoardSim &sim, qint64 nowMs);
    // The spindle stops short of its target from now on (true), or reaches it again.
    void setSpindleNeverAtSpeed(bool on) { m_faults.spindleNeverAtSpeed = on; }

    // Command handlers (payload after the type byte).
    void sysMode(BoardSim &sim, const QByteArray &payload);
    void sysModeExit(BoardSim &sim);
    void requestHoming(const QByteArray &payload);
    void move(BoardSim &sim, const QByteArray &payload, bool absolute);
    void probeStart() { m_probeArmed = true; }
    void toolsetStart() { m_setterArmed = true; }
    void setAxisPosition(BoardSim &sim, const QByteArray &payload);
    void spindleFrequency(BoardSim &sim, const QByteArray &payload);
    void spindleRun(bool on);
    // The spindle turns at `rpm` from now on (0: stopped at once), as a board left running
    // reports it; the board's own restart stops it.
    void spindleTurning(float rpm);
    void abort(BoardSim &sim);
    // A cycle stop: the move or jog under way ends where it is; the state stays.
    void stopMotion(BoardSim &sim);
    // Speed jogs: fractions of the jog speed per axis, until a zero vector (or an abort).
    void jogSpeed(BoardSim &sim, const QByteArray &payload);
    void jogSetSpeed(const QByteArray &payload);

    // The home-switch report. The values the connection sequence also asks for (homed
    // flags, offsets, spindle speeds, position) live in the simulator's ConnectionState,
    // which answers those requests; this model keeps them up to date.
    QByteArray homeSwitchesReport(const BoardState &s) const;

private:
    enum class MoveKind { Plain, Probe, Setter, Home };
    struct Move {
        MoveKind kind = MoveKind::Plain;
        std::array<float, 4> to{};
        qint64 endMs = 0;
        bool hit = false; // the search found what it looked for
        int axis = -1;    // the searched axis
        qint64 startMs = 0;
        float speed = 0;  // mm/min (degrees/min for A)
    };

    void endMove(BoardSim &sim);
    // The homing status while a home search runs: the axis, with a QMX-1's stall telemetry.
    void sendHomingTelemetry(BoardSim &sim);
    void setSpindleActual(float rpm);
    // Where a search along `axis` from `from` to `to` stops, if it finds its mark at `mark`.
    static std::optional<float> reach(float from, float to, float mark);

    Faults m_faults;
    int m_latencyMs = 50;
    int m_moveMs = 30;
    int m_homeMoveMs = -1;     // home searches take this long (-1: as every move)
    int m_telemetryMs = 10;    // homing status period (QMX-1 stall telemetry, axis on both)
    qint64 m_lastTelemetry = 0;
    int m_telemetrySample = 0;
    int m_estopMoves = 0;
    // Touch-plate faces (machine coordinates) the probe touches when searching X, Y, Z.
    std::array<std::optional<float>, 3> m_plate{40.0f, 30.0f, -60.0f};
    float m_setterZ = -55.0f; // machine Z where the tool setter triggers
    // Home marks: X and Y at their minimum, Z at the top, A at every full turn.
    std::array<float, 4> m_home{0, 0, 0, 0};

    void stopJog(BoardSim &sim);

    qint64 m_now = 0;
    float m_jogRate = 2000; // mm/min (A: degrees/min) at a fraction of 1
    std::array<float, 4> m_jogVector{0, 0, 0, 0};
    bool m_jogging = false;
    qint64 m_lastJogTick = 0;
    std::optional<std::pair<uint8_t, qint64>> m_pendingMode; // board mode index, due time
    std::optional<Move> m_move;
    bool m_probeArmed = false;
    bool m_setterArmed = false;
    int m_homingAxis = -1;
    float m_spindleTarget = 0;
    float m_spindleActual = 0;
    bool m_spindleOn = false;
    qint64 m_lastSpindleReport = 0;
    bool m_spindleReported = true; // the last report matches the actual speed
};
