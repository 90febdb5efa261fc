// What a test does to the board while it runs: raw bytes, machine states, held or
// swallowed acknowledgements, unplugging and plugging back in at the same path.
#include "tools/board-sim/BoardSim.h"
#include "tools/board-sim/MdiLines.h"
#include "tools/board-sim/MachineModel.h"
#include "tools/board-sim/SimConnection.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr uint8_t kProbeState = 180;
constexpr uint8_t kMotorErrors = 190;
constexpr uint8_t kHomedReport = 188;
} // namespace

void BoardSim::readControl()
{
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        m_controlOpen = false; // nobody controls us: serve the board alone
        return;
    }
    m_controlBuffer.append(buf, n);
    for (qsizetype nl = m_controlBuffer.indexOf('\n'); nl >= 0; nl = m_controlBuffer.indexOf('\n')) {
        const QByteArray line = m_controlBuffer.left(nl).trimmed();
        m_controlBuffer.remove(0, nl + 1);
        if (!line.isEmpty())
            control(line);
    }
}

void BoardSim::control(const QByteArray &line)
{
    const qsizetype sp = line.indexOf(' ');
    const QByteArray word = sp < 0 ? line : line.left(sp);
    const QByteArray arg = sp < 0 ? QByteArray() : line.mid(sp + 1).trimmed();
    if (word == "raw") {
        writeRaw(QByteArray::fromHex(arg));
    } else if (word == "state") {
        setMachState(arg.toInt());
    } else if (word == "pin-state") {
        // "pin-state N [M]": reports say state N (and mode M) until "unpin".
        const QList<QByteArray> parts = arg.split(' ');
        m_state.pinnedState = parts.value(0).toInt();
        m_state.pinnedMode = parts.size() > 1 ? parts[1].toInt() : -1;
    } else if (word == "unpin") {
        m_state.pinnedState = m_state.pinnedMode = -1;
    } else if (word == "probe") {
        // The probe input as the plate test sees it: 1 touching, 0 open.
        writeOut(boardFrame(kProbeState, QByteArray(1, char(arg.toInt() != 0 ? 1 : 0))));
    } else if (word == "pos") {
        // The machine position the next status reports carry (X,Y,Z,A in mm).
        const QList<QByteArray> parts = arg.split(',');
        if (parts.size() != 4) {
            std::fprintf(stderr, "qmx-board-sim: pos needs X,Y,Z,A\n");
            return;
        }
        for (int i = 0; i < 4; ++i)
            m_state.position[size_t(i)] = parts[i].toFloat();
    } else if (word == "motor-error") {
        // The closed-loop drives' fault flags (bits X, Y1, Y2, Z, A), reported at once and
        // in answer to later requests; the board's state is left to a "state" line.
        connectionState().motorErrors = uint8_t(arg.toInt());
        writeOut(boardFrame(kMotorErrors, QByteArray(1, char(connectionState().motorErrors))));
    } else if (word == "reset") {
        // The board restarts: planner and program gone, IDLE, and its identity sent unasked.
        m_state.planned.clear();
        m_state.plannerFill = 0;
        m_state.machState = sim::ST_IDLE;
        m_lastDrain = m_clock.nsecsElapsed();
        sendReport(sim::IDENT);
    } else if (word == "power-cycle") {
        // Off and on again: a reset that also loses what the board keeps only while
        // powered (tool and spindle offsets, homing, a turning spindle). Its identity goes
        // out only on a link that is there.
        m_state.planned.clear();
        m_state.plannerFill = 0;
        m_state.machState = sim::ST_IDLE;
        m_lastDrain = m_clock.nsecsElapsed();
        ConnectionState &c = connectionState();
        c.toolOffset = 0;
        c.spindleOffset = 0;
        c.homed = {0, 0, 0, 0};
        MachineModel::instance().spindleTurning(0);
        if (m_master >= 0)
            sendReport(sim::IDENT);
    } else if (word == "spindle") {
        // "spindle RPM": the spindle turns (and reports its speed every 100 ms), as after a
        // program that was left running; 0 stops it.
        MachineModel::instance().spindleTurning(arg.toFloat());
    } else if (word == "drain-ms") {
        // "drain-ms N": one planned line completes every N ms from now on (0: none do, so a
        // board in CYCLE stays there with what its planner holds).
        m_opt.drainMs = arg.toDouble();
        m_lastDrain = m_clock.nsecsElapsed();
    } else if (word == "units") {
        // "units 0|1": the board's units change as if something else had set them (its own
        // routine, another program), reported back at once.
        changeUnits(*this, arg.toInt() == 1 ? 1 : 0);
    } else if (word == "dump") {
        // What the board holds of the values the program keeps a picture of, for a test to
        // hold that picture against.
        const ConnectionState &c = connectionState();
        QByteArray offsets;
        for (const auto &system : c.workOffsets) {
            QByteArray row;
            for (float v : system)
                row += (row.isEmpty() ? "" : ",") + QByteArray::number(double(v), 'g', 9);
            offsets += (offsets.isEmpty() ? "[" : ",[") + row + "]";
        }
        QByteArray position;
        for (float v : m_state.position)
            position += (position.isEmpty() ? "" : ",") + QByteArray::number(double(v), 'g', 9);
        log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"board\":{\"wcs\":" +
            QByteArray::number(c.currentWcs) + ",\"offsets\":[" + offsets + "],\"tool_offset\":" +
            QByteArray::number(double(c.toolOffset), 'g', 9) + ",\"spindle_offset\":" +
            QByteArray::number(double(c.spindleOffset), 'g', 9) + ",\"position\":[" + position + "]}}");
    } else if (word == "note") {
        // Nothing but the log entry: a test's or bench's mark on the simulator's clock.
    } else if (word == "wander") {
        // Every unasked status report from now on finds X moved on by this many mm.
        m_discovery.setWander(arg.toFloat());
    } else if (word == "async-ms") {
        // Unasked status reports every N ms from now on (0: none).
        m_discovery.setAsyncMs(arg.toInt());
    } else if (word == "homed") {
        // "homed X,Y,Z,A" (1 homed, 0 not): the board's homed flags, reported at once.
        const QList<QByteArray> parts = arg.split(',');
        if (parts.size() != 4) {
            std::fprintf(stderr, "qmx-board-sim: homed needs X,Y,Z,A\n");
            return;
        }
        std::array<uint8_t, 4> &homed = connectionState().homed;
        for (int i = 0; i < 4; ++i)
            homed[size_t(i)] = parts[i].toInt() != 0 ? 1 : 0;
        writeOut(boardFrame(kHomedReport, QByteArray(reinterpret_cast<const char *>(homed.data()), 4)));
    } else if (word == "on-running-line") {
        // "on-running-line C1;C2": controls run at the next line accepted while the program runs.
        for (const QByteArray &c : arg.split(';'))
            if (!c.trimmed().isEmpty())
                m_onRunningLine << c.trimmed();
    } else if (word == "drop-in-refill") {
        // "drop-in-refill K": once the board next runs dry, it drops its job (planner emptied,
        // IDLE, as a short e-stop or its stop input does) right after accepting the K-th line
        // of the refill, whatever cycle start is on its way.
        m_dropInRefill = std::max(1, arg.toInt());
        m_refillAccepted = -1;
    } else if (word == "drop-job") {
        // The same at once.
        dropJob("control");
    } else if (word == "spindle-short") {
        // "spindle-short 1": the spindle stops at half its target from now on, as the
        // spindle-never-at-speed fault; "spindle-short 0" lets it reach it again.
        MachineModel::instance().setSpindleNeverAtSpeed(arg.toInt() != 0);
    } else if (word == "hold-acks") {
        m_holdAcks = true;
    } else if (word == "release-acks") {
        m_holdAcks = false;
        writeRaw(m_heldAcks);
        m_heldAcks.clear();
    } else if (word == "pause-reading") {
        // A board busy elsewhere: what the program writes waits in the pty until it fills,
        // and the program's writer then waits with its queue behind it.
        m_readPaused = true;
    } else if (word == "resume-reading") {
        m_readPaused = false;
    } else if (word == "unplug") {
        if (m_master >= 0)
            closePty();
        m_unplugged = true;
    } else if (word == "plug") {
        if (m_master < 0) {
            m_parser = ProgramFrameParser([this](uint8_t t, const QByteArray &p) { onFrame(t, p); },
                                          [this](const QByteArray &b) { onRaw(b); });
            if (!openPty()) {
                std::fprintf(stderr, "qmx-board-sim: plug failed\n");
                return;
            }
        }
        m_unplugged = false;
    } else {
        std::fprintf(stderr, "qmx-board-sim: unknown control \"%s\"\n", line.constData());
        return;
    }
    // Logged once done, so a test knows the board has acted on it.
    QByteArray escaped = line;
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"control\":\"" + escaped + "\"}");
}

void BoardSim::setMachState(int index)
{
    // Also how an e-stop (or a drive fault) is released: a stop or an abort leaves it.
    const bool running = m_state.machState == sim::ST_CYCLE || m_state.machState == sim::ST_STARVED;
    m_state.machState = uint8_t(index);
    // An e-stop throws away whatever the planner held: a job it cut short, released before
    // anything stopped it, is a dropped one.
    if (index == sim::ST_ESTOP) {
        if (m_state.streamMode && (running || !m_state.planned.empty()))
            m_pastDrop = true;
        m_state.planned.clear();
        m_state.plannerFill = 0;
    }
    m_lastDrain = m_clock.nsecsElapsed();
}

void BoardSim::acknowledgeLine(bool accepted)
{
    QByteArray frame = boardFrame(sim::STATUS_CODE, QByteArray(1, char(accepted ? sim::PLANNER_ACK : sim::PLANNER_NACK)));
    if (accepted && m_opt.swallowAck > 0 && m_acceptedCount == m_opt.swallowAck) {
        // A frame the link cannot tell from a real one, with the acknowledgement inside:
        // what a corrupted length byte makes of it.
        frame = boardFrame(0, frame.left(4));
        log("{\"t\":" + QByteArray::number(m_clock.elapsed()) + ",\"event\":\"ack_swallowed\",\"accepted\":"
            + QByteArray::number(m_acceptedCount) + "}");
    }
    if (m_holdAcks) {
        m_heldAcks += frame;
        return;
    }
    writeOut(frame);
}
