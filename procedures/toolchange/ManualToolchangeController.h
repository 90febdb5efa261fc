#pragma once
#include "core/events/EventTypes.h"
#include "core/state/MachineGate.h"
#include "procedures/common/StepDeadline.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

class Clock;
class CommPort;
class ControllerModel;
class QMessageBox;
class QTimer;

enum class ManualToolchangeState {
    WARN, IDLE, SAFE_Z, SPINDLE_SAFE, WAIT_POS, WAIT_LOWER, WAIT_USER, TOOLSET, OFFSET, WAIT_CLEAR, RETURN_RAISE,
    RETURN_WAIT, RETURN_POS, SPINDLE_RESTORE, RETURN_LOWER, CHANGE_DONE
};

// One tool change by hand: stop the spindle, warn the operator, and only once the warning
// is answered enter the tool-change mode, raise to machine Z 0, go to the manual tool-change position, wait for the change (or removal) and the
// operator's OK on the MANUAL_TOOL_CHANGE page, measure the new tool on the tool setter,
// set its offset and, when asked, go back to where the change was requested, restore
// the spindle and lower to the height compensated for the new tool. Built anew for
// every run; an abort on the bus ends it without an outcome.
class ManualToolchangeController : public QObject {
    Q_OBJECT
public:
    ManualToolchangeController(QObject *parent, ControllerModel *controller, const Clock *clock = nullptr);
    // A run released before its last step still closes its page.
    ~ManualToolchangeController() override;

    // The holder this change runs inside (a program's change: Holder::Job); set before
    // `start`. The change holds the machine from its start until its outcome is told.
    void set_hold_under(Holder under) { m_under = under; }
    // The change's own door while it holds the machine: a starter's outcome handlers send
    // the results through it. None otherwise.
    GatedCommands *runHold() const { return m_hold.get(); }

    // `location`: the machine position [X, Y, Z, A] to return to; needed only with
    // `return_to_loc`. `toolpath_speed`: the spindle speed the program ran at (0: leave
    // the spindle off).
    void start(bool return_to_loc = false, const std::optional<AxisVector> &location = std::nullopt,
               double toolpath_speed = 0, bool unload_only = false);
    // The operator's OK; acts only while waiting for it.
    void user_complete();
    void reset();

    // The setting `manual_toolchange_location`, read afresh: [X, Y, Z] machine mm.
    std::array<double, 3> get_toolchange_location() const;

    ManualToolchangeState state() const { return m_state; }
    // `start` took the machine: the operator may have been at the spindle since.
    bool started() const { return m_started; }
    // The operator was asked to change the tool: from then on the spindle may hold either.
    bool operatorAsked() const { return m_operatorAsked; }
    bool ended() const { return m_ended; }
    void setClock(const Clock *clock) { m_deadline.setClock(clock); }
    const StepDeadline &deadline() const { return m_deadline; }

    // The warning box shown before the machine moves at all; it returns
    // once the operator pressed OK. Replaced in tests.
    std::function<void(const QString &title, const QString &text)> show_warning;

public slots:
    // One 100 ms step; public so tests can step without waiting.
    void poll();

signals:
    void change_success();
    void change_fail(const QString &text);
    // The run is over, however it ended (an abort tells no outcome): once, from `reset`.
    void run_ended();

private:
    void abortHandler();
    bool m_started = false;
    bool m_operatorAsked = false;
    void closePage();
    void closeWarning();
    void status_msg(const QString &text);
    void show_card(int card);
    void set_checked(int row);
    void update_target(double x, double y, double z);
    void update_position();
    void fail(const QString &text);
    bool freshPosition();
    // A move to machine coordinates with feed 0.
    void moveTo(double x, double y, double z, double a);
    // Waits for the end of motion, showing the position meanwhile when `live`.
    bool motionEnded(bool live);
    void connectToolsetter();
    void disconnectToolsetter();

    QPointer<ControllerModel> controller;
    CommPort *comm;
    QTimer *timer;
    ManualToolchangeState m_state = ManualToolchangeState::IDLE;
    bool return_to_loc = false;
    bool unload_only = false;
    AxisVector last_position{0, 0, 0, 0};
    double spindle_toolpath_speed = 0;
    int spindle_target = 0;
    AxisVector mach_pos{0, 0, 0, 0};
    bool mach_pos_ready = false;
    bool steppers_running = false;
    std::optional<AxisVector> wcs;
    int spindle_speed = 0;
    std::optional<bool> toolset_result;
    double toolset_measurement = 0;
    // The tool offset this change sent to the board; the return height uses it.
    std::optional<double> m_newToolOffset;
    // No spindle reference and no measured offset for the old tool: the return stops at
    // safe Z over the work and the change fails with the reason.
    bool m_heightUnknown = false;
    StepDeadline m_deadline;
    bool m_ended = false;
    bool m_pageOpened = false;
    QList<QMetaObject::Connection> m_busLinks;
    QMetaObject::Connection m_confirmLink;
    QList<QMetaObject::Connection> m_toolsetLinks;
    Holder m_under = Holder::None;
    // The warning box while it is open: an abort closes it with the run.
    QPointer<QMessageBox> m_warningBox;
    bool m_endTold = false;
    std::unique_ptr<MachineHold> m_hold;
};
