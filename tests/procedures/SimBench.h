#pragma once
// The whole back end against qmx-board-sim: a ControllerModel whose serial child opens
// the simulator's pty, the event bus decoding what it sends, status polling and the
// state model, as after a successful connection. Procedures run on their own timers in
// real time; their deadlines read a ManualClock that moves only when a test says so.
#include "ProcedureBench.h"
#include "support/BoardSimFixture.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"

#include <cstdio>
#include <memory>

// `list` with runs of the same entry shown once: how often a request is repeated while
// the board catches up depends on timing, not on the procedure.
inline QStringList collapseRepeats(const QStringList &list)
{
    QStringList out;
    for (const QString &s : list)
        if (out.isEmpty() || out.last() != s)
            out << s;
    return out;
}

class SimBench {
public:
    ~SimBench()
    {
        // The back end goes before the board it talks to.
        controller.reset();
        sim.stop();
    }

    // Starts the board with `args` and connects to it; false when that fails.
    bool start(int model, const QStringList &args = {})
    {
        startFromDefaults();
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        if (!sim.start(args + QStringList{QStringLiteral("--model"), QString::number(model)})) {
            std::fprintf(stderr, "SimBench: the simulator did not start\n");
            return false;
        }
        controller = std::make_unique<ControllerModel>();
        controller->toolset_controller = new ToolsetController(controller.get());
        QObject::connect(controller.get(), &ControllerModel::message_request, &m_context,
                         [this](const QVariantList &request) { m_pages << describePageRequest(request); });
        QObject::connect(controller.get(), &ControllerModel::message_dismiss, &m_context,
                         [this] { m_pages << QStringLiteral("dismiss"); });
        // Opening identifies the board (and tells the bus its model), as the search does;
        // its answer windows pass only while the board is idle, but the serial child's
        // own one-second window for opening the port is real time: a loaded machine may
        // miss it, and the next try is made.
        CommResult opened = CommResult::FAIL;
        for (int attempt = 0; attempt < 3 && opened != CommResult::SUCCESS; ++attempt)
            opened = controller->comm->openSerialPort(sim.link());
        if (opened != CommResult::SUCCESS) {
            std::fprintf(stderr, "SimBench: the simulator's port did not open as a board\n");
            return false;
        }
        controller->hwEvents->hardwareMode = model;
        controller->comm->enableAsync();
        controller->comm->requestHomed();
        controller->hwPolling->start_polling();
        // The state model answers its first IDLE report with an abort; procedures start
        // after it.
        const bool idle =
            boardsim::waitUntil([this] { return controller->state->mach_state == MachState::IDLE; }, 60000);
        if (!idle) {
            std::fprintf(stderr, "SimBench: no status report from the simulator\n");
            return false;
        }
        // That first IDLE sends the abort and the modal lines; the board has answered them
        // (units report included) once a status report arrives after it received them.
        if (!received() || !statusAfterNow()) {
            std::fprintf(stderr, "SimBench: the board did not answer the start-up lines\n");
            return false;
        }
        return true;
    }

    ControllerModel *ctl() const { return controller.get(); }
    HardwareEvents *bus() const { return controller->hwEvents; }
    HardwareState *state() const { return controller->state; }
    void set(MachSettings key, const QVariant &value) { controller->settings->set_parameter(key, value); }

    // Everything the board received from now on (what was sent before is in its log).
    void mark()
    {
        received();
        m_mark = int(sim.loggedCommands().size());
        m_pages.clear();
    }
    // The commands since the mark, without the status polling, the job sender's cycle stop
    // (its answer to every abort, not the procedure's) and the `drop` names, repeats shown once.
    QStringList commands(const QStringList &drop = {}) const
    {
        const QStringList all = withoutReadBacks(sim.loggedCommands().mid(m_mark));
        return collapseRepeats(withoutCommands(all, QStringList{QStringLiteral("requestStatusLite"), QStringLiteral("requestCycleStop"), QStringLiteral("cmd%1").arg(boardsim::kMarkerType)} + drop));
    }
    // Waits until the board has received every command sent from this thread so far:
    // read its log only after this.
    bool received()
    {
        const quint32 n = ++m_markers;
        controller->comm->cp->transmit(boardsim::markerFrame(n));
        return sim.waitForMarker(n);
    }
    const QStringList &pages() const { return m_pages; }

    bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
    {
        return boardsim::waitUntil(done, timeoutMs);
    }
    // Waits for a status report the board sends from now on: every answer it sent before
    // has then been handled.
    bool statusAfterNow(int timeoutMs = 60000)
    {
        int reports = 0;
        QObject ctx;
        QObject::connect(controller->hwEvents, &HardwareEvents::status_received, &ctx, [&reports] { ++reports; });
        // The first ones may have been on their way already.
        return boardsim::waitUntil([&reports] { return reports >= 3; }, timeoutMs);
    }
    // Lets the board answer whatever is still on its way, and makes sure it received
    // everything sent before.
    void settle(int ms = 300)
    {
        boardsim::waitUntil([] { return false; }, ms);
        received();
    }

    // Moves the clock on while `machine` (a procedure's steps) has no deadline open: its
    // dwells pass and its deadlines never do, so it waits for the board however slow the
    // computer is. Called from a wait's loop.
    template <class Machine>
    void passDwells(const Machine &machine)
    {
        if (machine.timeout == 0)
            clock.advance(100);
    }

    ManualClock clock{5'000'000};
    boardsim::BoardSimProcess sim;

private:
    QObject m_context;
    QStringList m_pages;
    int m_mark = 0;
    quint32 m_markers = 0;
    std::unique_ptr<ControllerModel> controller;
};
