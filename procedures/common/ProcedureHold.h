#pragma once
#include "core/state/MachineGate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

// A procedure's hold of the machine, taken at its start, or the gate's reason for refusing
// it (the text the procedure fails with).
struct HoldAttempt {
    std::unique_ptr<MachineHold> hold;
    QString refusal;
};

// `under`: the holder the procedure runs inside (a job for a tool change in a program, a
// tool change for its tool measurement), or None for a procedure of its own.
inline HoldAttempt takeHold(MachineGate *gate, Holder kind, Holder under = Holder::None)
{
    HoldAttempt out;
    if (!gate) {
        out.refusal = QStringLiteral("No machine is connected.");
        return out;
    }
    QObject context;
    QObject::connect(
        gate, &MachineGate::refused, &context, [&out](const QString &text) { out.refusal = text; },
        Qt::DirectConnection);
    out.hold = gate->holdUnder(kind, under);
    if (!out.hold && out.refusal.isEmpty())
        out.refusal = QStringLiteral("Machine not ready");
    return out;
}

// Tells a run's outcome. A run of its own keeps its hold while its starter's handlers send
// the results through it (the offsets a measurement found, the mode left) and lets go after
// them; a run nested in another's hold lets go first, so the outer one goes on at once.
// `owner` may be deleted by a handler.
template <class Emit>
void tellOutcome(QObject *owner, std::unique_ptr<MachineHold> &hold, Emit &&emitOutcome)
{
    if (!hold || hold->nested()) {
        hold.reset();
        emitOutcome();
        return;
    }
    const QPointer<QObject> alive(owner);
    const MachineHold *mine = hold.get();
    emitOutcome();
    // A handler may have started the next run, with a hold of its own.
    if (alive && hold.get() == mine)
        hold.reset();
}

// The board's spindle turns (its last reported speed).
template <class State>
bool spindleTurning(const State *state)
{
    return state && state->spindle_current != 0;
}
