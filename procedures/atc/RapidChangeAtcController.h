#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"
#include "procedures/atc/RapidChangeAtcAction.h"

#include <QObject>
#include <QString>

class Clock;
class ControllerModel;
class RapidChangeAtcStateMachine;
struct ToolSlot;

// One automatic tool change on a RapidChange ATC magazine: load, unload, or swap (the
// tool in the spindle put away, the requested one fetched). Built by a starter right
// before `start`: building it already enters the tool-change system mode and opens the
// page. The starter leaves the system mode after the outcome and calls `cleanup`. The
// change holds the machine from its building until its outcome is told, inside `under`
// for a change a program asked for (Holder::Job); a refused hold fails `start` with the
// gate's reason.
class RapidChangeAtcController : public QObject {
    Q_OBJECT
public:
    explicit RapidChangeAtcController(ControllerModel *controller, QObject *parent = nullptr,
                                      const Clock *clock = nullptr, Holder under = Holder::None);
    ~RapidChangeAtcController() override;

    ControllerModel *controller;
    RapidChangeAtcStateMachine *state_machine;

    // True: come back over the saved work position and lower to it at the end. Required.
    void set_return_to_location(bool flag);
    // The work position to come back to: the machine position and the tool offset in force
    // when the change was asked for, and the spindle speed then. Without it, the change
    // takes them where it begins; a change that a hand unload went before must be given
    // them, or it would come back to where the unload ended.
    void set_work_position(const AxisVector &machine_position, double tool_offset, double spindle_speed);
    // `tool_number`: the tool to load (the starter has stored it as "next_tool"); an
    // UNLOAD puts away the tool in the spindle. A refusal, or a request with nothing to
    // do, closes the page and emits its outcome from here.
    void start(RapidChangeAtcAction action, int tool_number);
    // Stops the timer, leaves the bus and releases the machine; once.
    void cleanup();
    // `start` accepted the change: its steps ran, and its ending booked what the spindle holds.
    bool ran() const;
    // The change's door to the machine; null once released or when refused.
    MachineHold *machineHold() const { return m_hold.get(); }
    void releaseHold() { m_hold.reset(); }
    // Tells the outcome (`emitOutcome`) and lets go of the machine: a change of its own after
    // its starter's handlers, which send the results through `machineHold()`.
    void endWith(const std::function<void()> &emitOutcome);

    // Why no change starts while the spindle's tool is unknown, and what the operator does.
    static QString unknownSpindleText();

    void set_action(RapidChangeAtcAction action);
    void set_unload_slot(int slot);
    void set_load_slot(int slot);
    void set_target_atc(int number);

signals:
    void status_msg(const QString &text);
    void change_success();
    void change_fail(const QString &text);

private:
    void refuse(const QString &text);
    void nothingToDo();
    // Why `slot` (of the current or the target tool, `whose`) cannot be used; empty when it can.
    QString pocketProblem(const ToolSlot &slot, const QString &whose) const;

    bool m_cleaned = false;
    std::unique_ptr<MachineHold> m_hold;
    QString m_refusal;
};
