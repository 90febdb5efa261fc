#pragma once
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/state/MachineGate.h"
#include "procedures/common/StepDeadline.h"
#include "procedures/probing/ProbeModes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class Clock;
class CommPort;
class ControllerModel;
class QTimer;

enum class ProbingState {
    IDLE, USER_WAIT, START_COARSE_Z, WAIT_COARSE_Z, RAISE_FINE_Z, WAIT_RAISE_FINE_Z, WAIT_FINE_Z, SET_POS_Z,
    RAISE_X, POSITION_COARSE_X, LOWER_X, START_COARSE_X, WAIT_COARSE_X, POSITION_FINE_X, WAIT_POSITION_FINE_X,
    WAIT_FINE_X, SET_POS_X, RAISE_Y, POSITION_COARSE_Y, LOWER_Y, START_COARSE_Y, WAIT_COARSE_Y, POSITION_FINE_Y,
    WAIT_POSITION_FINE_Y, WAIT_FINE_Y, SET_POS_Y, BACKOFF_Y, START_COMPLETE, RAISE_COMPLETE, WAIT_COMPLETE,
    PROBE_DONE, SPINDLE_STOP
};

// One touch-plate probing: Z, or Z then X then Y. Each axis gets a coarse probe search,
// a 2 mm back-off and a fine 2.5 mm search, then its work position is set from the plate
// (X and Y plus the tool radius); Z goes back to where it started. The PROBING page walks
// the operator to the plate and raises `probe_start` on the bus, the cue for the first
// move. Built anew for every run; the starter leaves the system mode on either outcome.
// An abort on the bus ends the run without an outcome.
class ProbingController : public QObject {
    Q_OBJECT
public:
    ProbingController(QObject *parent, ControllerModel *controller, ProbeModes mode, const Clock *clock = nullptr);
    // A run released before its last step still closes its page.
    ~ProbingController() override;

    // Holds the machine until the run ends; a turning spindle is stopped at once and the
    // search waits until it stands.
    void start();
    // The operator's go-ahead; acts only while waiting for it.
    void user_confirm();
    void reset();

    ProbeModes mode() const { return m_mode; }
    ProbingState state() const { return m_state; }
    bool ended() const { return m_ended; }
    // The run held the machine (its start was not refused).
    bool tookMachine() const { return m_tookMachine; }
    void setClock(const Clock *clock) { m_deadline.setClock(clock); }
    const StepDeadline &deadline() const { return m_deadline; }

public slots:
    // One 100 ms step; public so tests can step without waiting.
    void poll();

signals:
    void probing_msg(const QString &text);
    void probing_success();
    void probing_fail(const QString &text);

private:
    // Ends the run with "Machine not ready" unless the machine is IDLE and this run holds it.
    bool refusedUnlessReady();
    // The first search, once the spindle stands.
    void beginSearch();
    void abortHandler();
    void showCard(int flatCard, int rotaryCard);
    void fail(const QString &text);
    // Waits for the end of motion and then a fresh position; false while waiting.
    bool motionEnded() const { return !steppers_running; }
    bool freshPosition();
    double toolDiameter() const;
    // A positioning move to machine coordinates; `fresh` false keeps the last report
    // counting as fresh (the back-offs after a position is set).
    void moveTo(double x, double y, double z, bool needFresh = true);
    // Probe search toward an absolute target at the coarse speed.
    void coarseSearch(int axis, double target);
    // Fine 2.5 mm search toward negative on the axis.
    void fineSearch(int axis);
    // The probe's answer: true hit, false miss (failed), none while waiting.
    std::optional<bool> takeHit(ProbingState next);
    double axisValue(int axis) const;

    QPointer<ControllerModel> controller;
    CommPort *comm;
    QTimer *timer;
    ProbeModes m_mode;
    ProbingState m_state = ProbingState::IDLE;
    MachState mach_state = MachState::NONE;
    AxisVector mach_pos{0, 0, 0, 0};
    bool mach_pos_ready = false;
    bool steppers_running = false;
    std::optional<bool> probe_result;
    double start_height = 0;
    StepDeadline m_deadline;
    bool m_ended = false;
    bool m_tookMachine = false;
    bool m_pageOpened = false;
    QList<QMetaObject::Connection> m_busLinks;
    std::unique_ptr<MachineHold> m_hold;
};
