#pragma once
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/state/HardwareState.h"
#include "procedures/common/Links.h"
#include "procedures/fsm/StateMachine.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace fsm {

// What the QObject classes that run a procedure's steps share: the machine, the bus
// connections, the clock, the step deadline and the plain board checks. `Host` is the QObject deriving from it
// (Q_OBJECT classes cannot be templates); its events need `next_step` and
// `timeout_occurred`, and it has a `timer` and a `timeout_message`. The host builds
// `m_machine` once its own members are set.
template <typename Host, typename S, typename E>
class MachineHost {
public:
    qint64 entry_time = 0; // clock ms
    double timeout = 0;    // s, 0: none

    S current() const { return m_machine->current(); }
    QString currentName() const { return QString::fromStdString(m_machine->currentName()); }
    bool isFinished() const { return m_machine->isFinished(); }
    Result trigger(E event) { return m_machine->trigger(event); }

    // One tick: the time-out first, then the next step.
    void step()
    {
        // An outcome handler may delete the controller (and this machine) synchronously.
        const QPointer<Host> alive(static_cast<Host *>(this));
        trigger(E::timeout_occurred);
        if (alive)
            trigger(E::next_step);
    }

    // Drops the bus connections; a second call does nothing.
    void disconnectBus()
    {
        dropLinks(m_busLinks);
    }

protected:
    using Machine = StateMachine<S, E>;

    Host &host() { return static_cast<Host &>(*this); }

    MachineHost(ControllerModel *controller_, const Clock *clock)
        : controller(controller_)
        , m_clock(Clock::or_system(clock))
    {
    }
    ~MachineHost() = default;
    MachineHost(const MachineHost &) = delete;
    MachineHost &operator=(const MachineHost &) = delete;

    double elapsedSeconds() const { return double(m_clock.now() - entry_time) / 1000.0; }
    bool is_timed_out() const { return timeout > 0 && elapsedSeconds() > timeout; }
    bool is_sysctrl_mode() { return controller->state->is_sysctrl_mode(); }
    bool is_mach_pos_fresh() { return controller->state->is_mach_pos_fresh(); }
    bool is_z_raised() const { return std::abs(controller->state->mach_pos[2]) < Host::EPSILON; }
    bool steppers_stopped() const { return controller->state->steppers_stopped(); }
    // Every axis within EPSILON of `target`; false without one.
    bool isAt(const std::optional<AxisVector> &target) const
    {
        if (!target)
            return false;
        const AxisVector &pos = controller->state->mach_pos;
        for (size_t i = 0; i < 4; ++i)
            if (!(std::abs(pos[i] - (*target)[i]) < Host::EPSILON))
                return false;
        return true;
    }

    // The current step's time limit and the failure it reports.
    void deadline(double seconds, const QString &text)
    {
        timeout = seconds;
        host().timeout_message = text;
    }
    // Fails the run through the time-out end, right after the current transition.
    void failNow(const QString &text)
    {
        if (m_failed)
            return;
        m_failed = true;
        m_failText = text;
        trigger(E::timeout_occurred);
    }
    // Stops stepping and the deadline.
    void finish()
    {
        timeout = 0;
        host().timer->stop();
    }

    ControllerModel *controller;
    const Clock &m_clock;
    bool m_failed = false;
    QString m_failText;
    QList<QMetaObject::Connection> m_busLinks;
    std::unique_ptr<Machine> m_machine;
};

} // namespace fsm
