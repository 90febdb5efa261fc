#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/state/MachineGate.h"
#include "procedures/common/StepDeadline.h"

#include <QObject>
#include <QString>
#include <array>
#include <optional>

class Clock;
class CommPort;
class ControllerModel;
class QTimer;

enum class ToolsetState {
    IDLE, RAISE_Z, WAIT_RAISE, WAIT_POS, WAIT_LOWER, WAIT_PROBE, WAIT_RAISE_FINE, WAIT_PROBE_FINE,
    WAIT_SAFE, TOOLSET_DONE
};

// The one tool-length measurement: raises Z, goes over the tool setter, probes it fast
// then slow and reports the machine Z at which the setter triggered. Owned by the
// ControllerModel for the life of the program and started by the tool panel and the
// tool changes. Each user connects its handlers before every start: the routine drops
// all receivers of its signals whenever a run ends.
class ToolsetController : public QObject {
    Q_OBJECT
public:
    explicit ToolsetController(ControllerModel *controller, const Clock *clock = nullptr);

    // Call only while idle (after construction or after a run ended). Holds the machine
    // until the run ends, inside `under` when a tool change measures its new tool; a
    // refused hold fails the run with the gate's reason. A turning spindle is stopped and
    // nothing moves until it stands.
    void start(Holder under = Holder::None);
    void reset();

    ToolsetState state() const { return m_state; }
    // Started and not yet ended.
    bool running() const { return m_active; }
    // The run's own door while it holds the machine: a starter's outcome handlers send the
    // results through it. None otherwise.
    GatedCommands *runHold() const { return m_hold.get(); }
    // Tests move time by hand.
    void setClock(const Clock *clock) { m_deadline.setClock(clock); }
    const StepDeadline &deadline() const { return m_deadline; }

    // The setter's approach point [X, Y, Z], machine mm.
    std::array<double, 3> get_toolset_location() const;

public slots:
    // One 100 ms step; public so tests can step without waiting.
    void service();

signals:
    void toolset_msg(const QString &text);
    void toolset_success(double value);
    void toolset_fail(const QString &text);

private:
    void set_timeout(double seconds, const QString &msg) { m_deadline.arm(seconds, msg); }
    bool check_timeout();
    void timeout(const QString &msg);
    void moveTo(double x, double y, double z, double feed);
    // Starts a probing move toward the Z limit; false (after the failure) for a speed
    // that is not above zero.
    bool startProbe(double speed, const QString &zeroSpeedText);
    // Tells the run's outcome and ends the run there and then, unless a handler started
    // the next one meanwhile.
    template <class Emit>
    void conclude(Emit &&emitOutcome);

    ControllerModel *controller;
    CommPort *comm;
    QTimer *timer;
    ToolsetState m_state = ToolsetState::IDLE;
    MachState mach_state = MachState::NONE;
    AxisVector mach_pos{0, 0, 0, 0};
    bool mach_pos_ready = false;
    bool steppers_running = false;
    std::optional<bool> toolset_status;
    double toolset_result = 0.0;
    StepDeadline m_deadline;
    bool m_active = false;
    quint64 m_run = 0; // counts the starts
    bool m_spindleStopping = false;
    std::unique_ptr<MachineHold> m_hold;
};
