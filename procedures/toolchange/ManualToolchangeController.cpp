/*
 * Runs one tool change as a state machine: `start` takes the machine, and a 100 ms single-shot
 * timer then calls `poll`, which does the work of the current state and moves on once its
 * condition is met. Position, motion, spindle speed and work offsets from the bus are only stored,
 * for the next `poll` to read. Two answers come from outside the timer: the operator's OK enters
 * `user_complete`, and the tool setter leaves its outcome in `toolset_result`. A finished run goes
 * through `reset`, which releases the hold, drops the links and emits `run_ended`. `m_ended` stays
 * set after that, so the object serves a single run.
 */
#include "procedures/toolchange/ManualToolchangeController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/NumberFormat.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/common/Links.h"
#include "procedures/common/ProcedureHold.h"
#include "procedures/common/SettingLists.h"
#include "procedures/common/ToolHeight.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/kit/MessageBox.h"
#include "core/MessageArgs.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>

namespace {
// Armed from two places: `user_complete` after a removal and `poll` after a measured change.
const QString kRaiseLostText = QStringLiteral("Lost communication with controller (Raise Z axis)");
// Shared by the sideways return at Z 0 and the final lowering.
const QString kReturnText = QStringLiteral("Failed to return to original position");
} // namespace

// `controller_` must not be null: its `comm` and `hwEvents` are used right here.
ManualToolchangeController::ManualToolchangeController(QObject *parent, ControllerModel *controller_,
                                                       const Clock *clock)
    : QObject(parent)
    , controller(controller_)
    , comm(controller_->comm)
    , timer(new QTimer(this))
    , m_deadline(clock)
{
    timer->setInterval(100);
    // Single shot, and started again only at the end of a step, so a step that blocks in the
    // warning box is not entered a second time by the timer.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ManualToolchangeController::poll);

    // The box is handed `m_warningBox`, through which `closeWarning` can reach it while it is
    // open. A parent that is not a widget gives the box a null parent.
    show_warning = [this](const QString &title, const QString &text) {
        MessageBox box(qobject_cast<QWidget *>(this->parent()), title, text, m_warningBox);
    };

    HardwareEvents *bus = controller->hwEvents;
    // The links are kept in a list so that `reset` can drop them together; a run that has ended
    // then no longer reacts to the bus, not even to an abort.
    m_busLinks << connect(bus, &HardwareEvents::mach_pos, this,
                          [this](AxisVector pos) {
                              mach_pos = pos;
                              mach_pos_ready = true;
                          })
               << connect(bus, &HardwareEvents::steppers_started, this, [this] { steppers_running = true; })
               << connect(bus, &HardwareEvents::steppers_stopped, this, [this] { steppers_running = false; })
               << connect(bus, &HardwareEvents::wcs_offset, this, [this](AxisVector offset) { wcs = offset; })
               << connect(bus, &HardwareEvents::spindle_current, this, [this](int rpm) { spindle_speed = rpm; })
               << connect(bus, &HardwareEvents::abort, this, &ManualToolchangeController::abortHandler);
    comm->requestMpos();
}

std::array<double, 3> ManualToolchangeController::get_toolchange_location() const
{
    const Settings &s = *controller->settings;
    return {settingAt(s, MachSettings::manual_toolchange_location, 0),
            settingAt(s, MachSettings::manual_toolchange_location, 1),
            settingAt(s, MachSettings::manual_toolchange_location, 2)};
}

// This and the next helpers all send the same message type and differ only in their payload: a
// string is status text, a card enum picks a card, a plain int is a row, and a `TaggedValue`
// carries a target or a position.
void ManualToolchangeController::status_msg(const QString &text)
{
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE, QVariantList{text});
}

// The cast back to the enum matters: a bare int in the payload is what `set_checked` sends for a
// row.
void ManualToolchangeController::show_card(int card)
{
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE,
                                QVariantList{QVariant::fromValue(ManualToolChangeCards(card))});
}

void ManualToolchangeController::set_checked(int row)
{
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE, QVariantList{row});
}

void ManualToolchangeController::update_target(double x, double y, double z)
{
    const TaggedValue target{QStringLiteral("target"), QVariantList{x, y, z}};
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE, QVariantList{QVariant::fromValue(target)});
}

void ManualToolchangeController::update_position()
{
    const TaggedValue pos{QStringLiteral("pos"), QVariantList{mach_pos[0], mach_pos[1], mach_pos[2], mach_pos[3]}};
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE, QVariantList{QVariant::fromValue(pos)});
}

// Unlike `reset`, this emits no `run_ended`. `controller` is a QPointer and may already be null
// when the application is torn down, hence the check.
ManualToolchangeController::~ManualToolchangeController()
{
    closeWarning();
    if (m_pageOpened && controller)
        controller->dismiss_message(MessageTypes::MANUAL_TOOL_CHANGE);
}

void ManualToolchangeController::closeWarning()
{
    // Its OK would answer a change that is no more.
    if (m_warningBox)
        m_warningBox->done(QMessageBox::Cancel);
    m_warningBox = nullptr;
}

void ManualToolchangeController::start(bool returnToLoc, const std::optional<AxisVector> &location,
                                       double toolpath_speed, bool unloadOnly)
{
    // Both refusals emit before they call `reset`, because `reset` disconnects the listeners of
    // `change_fail`. The starter therefore gets the reason first and `run_ended` after it.
    if (!controller->hwEvents->is_machine_homed()) {
        LOG_WARNING() << "Manual tool change refused: machine not homed";
        emit change_fail(QStringLiteral("Machine not homed."));
        reset();
        return;
    }
    // `m_under` names the holder this change may run inside, so it has to be set before this call.
    HoldAttempt attempt = takeHold(controller->gate, Holder::ToolChange, m_under);
    if (!attempt.hold) {
        LOG_WARNING() << "Manual tool change refused: " << attempt.refusal;
        emit change_fail(attempt.refusal);
        reset();
        return;
    }
    m_hold = std::move(attempt.hold);
    m_started = true;
    HardwareState *st = controller->state;
    LOG_INFO() << "Manual tool change: next tool " << st->get_value(QStringLiteral("next_tool")).toInt()
               << (unloadOnly ? ", unload only" : "") << (returnToLoc ? ", returning" : "");

    m_pageOpened = true;
    controller->display_message(MessageTypes::MANUAL_TOOL_CHANGE);
    status_msg(QStringLiteral("Manual Tool Change"));

    unload_only = unloadOnly;
    return_to_loc = returnToLoc;
    last_position = location.value_or(AxisVector{0, 0, 0, 0});
    const double oldOffset = st->get_value(QStringLiteral("tool_offset")).toDouble();
    // The stored Z is made independent of the old tool by taking its offset out; SPINDLE_RESTORE
    // adds the new one. With Z -20 and an old offset of 5 this keeps -25, and a new offset of 8
    // later gives -17, which is 3 higher for the longer tool.
    if (return_to_loc)
        last_position[2] -= oldOffset;
    // Only a return with a new tool needs both heights. A removal never sets this flag.
    m_heightUnknown = return_to_loc && !unload_only && st->tool_height_unknown(oldOffset);
    spindle_toolpath_speed = toolpath_speed;

    // The spindle stops at once; nothing moves (not even the tool-change mode) before the
    // operator has answered the warning.
    spindle_target = st->spindle_target;
    // `spindle_target` was copied just before this stop, since RETURN_POS needs it to start the
    // spindle again.
    m_hold->spindleOff();
    m_state = ManualToolchangeState::WARN;
    // The warning may stay open for as long as the operator needs, so no deadline runs until it is
    // answered.
    m_deadline.disarm();
    mach_pos_ready = false;
    timer->start();
}

void ManualToolchangeController::closePage()
{
    // Closed before the outcome is told: whoever starts the next part of a change opens
    // its own page, which this one's late close must not take away.
    if (m_pageOpened)
        controller->dismiss_message(MessageTypes::MANUAL_TOOL_CHANGE);
    m_pageOpened = false;
}

// May run more than once for the same run, for example when a `change_fail` handler calls it and
// `poll` calls it again after a timeout. `m_endTold` keeps `run_ended` to a single emission.
// `m_ended` is set first so that code resumed by closing the warning box already sees the run as
// over.
void ManualToolchangeController::reset()
{
    m_ended = true;
    timer->stop();
    closeWarning();
    m_hold.reset();
    if (m_pageOpened)
        controller->dismiss_message(MessageTypes::MANUAL_TOOL_CHANGE);
    m_pageOpened = false;
    wcs.reset();
    m_state = ManualToolchangeState::IDLE;
    m_deadline.disarm();
    // All listeners of the two outcome signals go, including the starter's, so an outcome has to
    // be emitted before this point.
    disconnect(this, &ManualToolchangeController::change_success, nullptr, nullptr);
    disconnect(this, &ManualToolchangeController::change_fail, nullptr, nullptr);
    disconnect(m_confirmLink);
    dropLinks(m_busLinks);
    disconnectToolsetter();
    if (!m_endTold) {
        m_endTold = true;
        emit run_ended();
    }
}

// Ends the run without `change_fail`; a starter learns of an abort only through `run_ended`.
void ManualToolchangeController::abortHandler()
{
    LOG_INFO() << "Manual tool change aborted";
    reset();
}

// Leaves the cleanup to the next `poll`, which finds CHANGE_DONE and calls `reset`. The page stays
// open until then.
void ManualToolchangeController::fail(const QString &text)
{
    LOG_WARNING() << "Manual tool change failed: " << text;
    tellOutcome(this, m_hold, [&] { emit change_fail(text); });
    m_state = ManualToolchangeState::CHANGE_DONE;
}

// Callers clear `mach_pos_ready` when they need a report newer than that moment. Until one arrives
// each poll asks again and stays in its state, and the step's deadline ends a silent link.
bool ManualToolchangeController::freshPosition()
{
    if (mach_pos_ready)
        return true;
    comm->requestMpos();
    return false;
}

// `steppers_running` is set here rather than left to the bus: a poll that came before
// `steppers_started` would otherwise take the move as already finished. Needs a held machine, as
// `m_hold` is used unchecked.
void ManualToolchangeController::moveTo(double x, double y, double z, double a)
{
    steppers_running = true;
    m_hold->jogMpos(float(x), float(y), float(z), float(a), 0.0f);
}

bool ManualToolchangeController::motionEnded(bool live)
{
    if (!steppers_running)
        return true;
    if (live)
        update_position();
    return false;
}

// Connected anew for each measurement, because the tool setter's own `reset` disconnects every
// listener of its signals. Either outcome removes the links first, so one measurement leaves one
// result.
void ManualToolchangeController::connectToolsetter()
{
    ToolsetController *ts = controller->toolset_controller;
    m_toolsetLinks << connect(ts, &ToolsetController::toolset_msg, this, &ManualToolchangeController::status_msg)
                   << connect(ts, &ToolsetController::toolset_success, this,
                              [this](double value) {
                                  disconnectToolsetter();
                                  toolset_measurement = value;
                                  toolset_result = true;
                              })
                   << connect(ts, &ToolsetController::toolset_fail, this, [this](const QString &) {
                          disconnectToolsetter();
                          toolset_result = false;
                      });
}

void ManualToolchangeController::disconnectToolsetter()
{
    dropLinks(m_toolsetLinks);
}

// The state check makes a second OK harmless: the first one has already moved the run out of
// WAIT_USER.
void ManualToolchangeController::user_complete()
{
    if (m_ended || m_state != ManualToolchangeState::WAIT_USER)
        return;
    HardwareState *st = controller->state;
    if (unload_only) {
        // After a removal the machine is recorded as holding tool 0 with offset 0.
        // `m_newToolOffset` becomes 0.0 and not empty, so the return height is computed for the
        // bare spindle instead of from a stale `tool_offset`.
        st->set_value(QStringLiteral("current_tool"), 0);
        emit controller->hwEvents->tool_num(0);
        m_hold->setToolOffset(0.0f);
        m_newToolOffset = 0.0;
        mach_pos_ready = false;
        if (return_to_loc) {
            m_state = ManualToolchangeState::RETURN_RAISE;
            m_deadline.arm(2, kRaiseLostText);
        } else {
            LOG_INFO() << "Tool removed";
            m_state = ManualToolchangeState::CHANGE_DONE;
            closePage();
            tellOutcome(this, m_hold, [this] { emit change_success(); });
        }
        return;
    }
    // Cleared and connected before the start, since a refused `start` emits `toolset_fail` at
    // once, inside the call. The next poll then finds the result in the TOOLSET state.
    toolset_result.reset();
    m_state = ManualToolchangeState::TOOLSET;
    show_card(int(ManualToolChangeCards::TOOLSET));
    set_checked(3);
    connectToolsetter();
    // Far longer than the setter's own step deadlines, which normally report a failure first.
    m_deadline.arm(10000, QStringLiteral("Tool set failed."));
    // The setter's hold is taken under this change's own, which stays in place during the
    // measurement.
    controller->toolset_controller->start(Holder::ToolChange);
}

// A `break` without a change of `m_state` means "wait and look again in 100 ms". A state that
// moves on starts its motion or request, sets the next state and arms that state's deadline.
void ManualToolchangeController::poll()
{
    timer->stop();
    if (m_ended)
        return;
    // CHANGE_DONE is left out because its outcome has been told; a deadline passing now would add
    // a failure after it.
    if (m_state != ManualToolchangeState::CHANGE_DONE && m_deadline.passed()) {
        const QString text = m_deadline.text();
        LOG_WARNING() << "Manual tool change timed out: " << text;
        tellOutcome(this, m_hold, [&] { emit change_fail(text); });
        reset();
        return;
    }

    HardwareState *st = controller->state;
    const auto L = get_toolchange_location();
    // `p` is a reference, so it shows the latest bus report, while `S` keeps the return position
    // with the old offset already removed from Z.
    const AxisVector &p = mach_pos;
    const AxisVector &S = last_position;
    switch (m_state) {
    case ManualToolchangeState::WARN: {
        QString text;
        if (unload_only) {
            text = QStringLiteral("Program has requested removal of tool T%1\nManual tool removal will now start.\n"
                                  "WARNING: Machine will move rapidly.\nClick OK when clear of machine.")
                       .arg(st->get_value(QStringLiteral("current_tool")).toInt());
        } else {
            text = QStringLiteral("Program has requested tool T%1\nManual tool change will now start.\n"
                                  "WARNING: Machine will move rapidly during tool change.\n"
                                  "Click OK when clear of machine.")
                       .arg(st->get_value(QStringLiteral("next_tool")).toInt());
        }
        // The box runs its own event loop: the bus keeps updating the fields, an abort
        // may end the run and the starter may even release this object meanwhile.
        QPointer<ManualToolchangeController> self(this);
        LOG_INFO() << "Manual tool change: waiting for the operator's OK to the warning";
        // A copy: the box's loop may see this object released, and its function with it.
        if (const auto warn = show_warning)
            warn(QStringLiteral("Tool"), text);
        // `self` is tested first, as `m_ended` cannot be read once the object is gone. A warning
        // closed by an abort also leaves here, before any move.
        if (!self || m_ended)
            return;
        m_hold->sysModeToolChange();
        m_deadline.arm(2, QStringLiteral("Failed to enter tool change mode."));
        // The machine may have been moved while the box was open, so the position must be reported
        // again before the raise is planned from it.
        mach_pos_ready = false;
        // From here IDLE means waiting for the tool-change mode. The deadline just armed covers
        // both the mode and the position report.
        m_state = ManualToolchangeState::IDLE;
        break;
    }

    case ManualToolchangeState::IDLE:
        // The request went out with the operator's OK; asking again on every poll before
        // the board has answered would only queue more of them.
        if (st->mach_state != MachState::SYSTEM_CTRL)
            break;
        if (!freshPosition())
            break;
        // Already at Z 0 there is no move and so no stop event to wait for; the flag is cleared by
        // hand and SAFE_Z passes at its next poll.
        if (p[2] != 0.0) {
            moveTo(p[0], p[1], 0.0, p[3]);
            status_msg(QStringLiteral("Raising tool."));
            show_card(int(ManualToolChangeCards::SAFE_Z));
        } else {
            steppers_running = false;
        }
        m_state = ManualToolchangeState::SAFE_Z;
        m_deadline.arm(5, QStringLiteral("Failed to reach safe Z height"));
        break;

    case ManualToolchangeState::SAFE_Z:
        if (!motionEnded(true))
            break;
        m_hold->spindleOff();
        status_msg(QStringLiteral("Switching spindle off."));
        show_card(int(ManualToolChangeCards::SPINDLE_OFF));
        set_checked(0);
        m_state = ManualToolchangeState::SPINDLE_SAFE;
        m_deadline.arm(8, QStringLiteral("Failed to disable spindle"));
        break;

    case ManualToolchangeState::SPINDLE_SAFE: {
        // The stop command is repeated on each poll until the reported speed is 0. The move to the
        // change position starts only after that.
        if (spindle_speed != 0) {
            m_hold->spindleOff();
            break;
        }
        const auto loc = get_toolchange_location();
        status_msg(QStringLiteral("Moving to manual tool change position."));
        update_target(loc[0], loc[1], 0.0);
        update_position();
        show_card(int(ManualToolChangeCards::GOTO_POS));
        set_checked(1);
        // Travels sideways at Z 0 and lowers in the next state, so the tool is never moved
        // sideways and down together.
        if (p[0] != loc[0] || p[1] != loc[1])
            moveTo(loc[0], loc[1], 0.0, p[3]);
        else
            steppers_running = false;
        m_state = ManualToolchangeState::WAIT_POS;
        m_deadline.arm(10, QStringLiteral("Failed to reach tool change position"));
        break;
    }

    case ManualToolchangeState::WAIT_POS:
        if (!motionEnded(true))
            break;
        update_target(L[0], L[1], L[2]);
        update_position();
        if (p[2] != L[2])
            moveTo(L[0], L[1], L[2], p[3]);
        else
            steppers_running = false;
        m_state = ManualToolchangeState::WAIT_LOWER;
        m_deadline.arm(5, QStringLiteral("Failed to reach manual tool change position"));
        break;

    case ManualToolchangeState::WAIT_LOWER:
        if (!motionEnded(false))
            break;
        // Dropping an earlier link first keeps one OK from calling `user_complete` twice.
        disconnect(m_confirmLink);
        m_confirmLink = connect(controller->hwEvents, &HardwareEvents::user_toolchange_confirm, this,
                                &ManualToolchangeController::user_complete);
        m_operatorAsked = true;
        if (unload_only) {
            show_card(int(ManualToolChangeCards::MANUAL_UNLOAD));
            set_checked(2);
            status_msg(QStringLiteral("Remove tool T%1 and press OK to continue")
                           .arg(st->get_value(QStringLiteral("current_tool")).toInt()));
        } else {
            show_card(int(ManualToolChangeCards::MANUAL_CHANGE));
            set_checked(2);
            status_msg(QStringLiteral("Requested tool: T%1\nChange tool and press OK to continue")
                           .arg(st->get_value(QStringLiteral("next_tool")).toInt()));
        }
        m_state = ManualToolchangeState::WAIT_USER;
        m_deadline.arm(10000, QStringLiteral("Manual tool change timeout."));
        break;

    // Nothing to do here but let the deadline run; `user_complete` changes the state.
    case ManualToolchangeState::WAIT_USER:
        break;

    case ManualToolchangeState::TOOLSET:
        // An empty value means the measurement is still running, false that it failed.
        if (!toolset_result)
            break;
        if (*toolset_result) {
            // Emptied so that only an answer to this request fills it again. OFFSET uses its
            // arrival as the sign that the board has replied.
            wcs.reset();
            comm->requestWcsOffsets();
            mach_pos_ready = false;
            m_state = ManualToolchangeState::OFFSET;
            m_deadline.arm(2, QStringLiteral("Lost communication with controller (tool offset)"));
        } else {
            show_card(int(ManualToolChangeCards::ERROR));
            status_msg(QStringLiteral("Measure tool length failed."));
            fail(QStringLiteral("Measure tool length with tool setter failed."));
        }
        break;

    case ManualToolchangeState::OFFSET: {
        if (!wcs) {
            comm->requestWcsOffsets();
            break;
        }
        if (!freshPosition())
            break;
        // With a `spindle_offset` of 50 and a measurement of -12.3456789 the sum is 37.6543211,
        // rounded to 37.65432. The unrounded float conversion happens only for the board; the
        // double is kept for the return height.
        const double offset =
            round_decimals(st->get_value(QStringLiteral("spindle_offset")).toDouble() + toolset_measurement, 5);
        m_hold->setToolOffset(float(offset));
        m_newToolOffset = offset;
        const int tool = st->get_value(QStringLiteral("next_tool")).toInt();
        // The tool number is recorded only now, after the measurement; a failed one leaves
        // `current_tool` as it was.
        st->set_value(QStringLiteral("current_tool"), tool);
        emit controller->hwEvents->tool_num(tool);
        mach_pos_ready = false;
        set_checked(4);
        show_card(int(ManualToolChangeCards::GOTO_POS));
        status_msg(QStringLiteral("Returning to work position."));
        LOG_INFO() << "Tool " << tool << " offset " << offset;
        if (return_to_loc) {
            m_state = ManualToolchangeState::RETURN_RAISE;
            m_deadline.arm(2, kRaiseLostText);
        } else {
            m_state = ManualToolchangeState::CHANGE_DONE;
            closePage();
            tellOutcome(this, m_hold, [this] { emit change_success(); });
        }
        break;
    }

    case ManualToolchangeState::RETURN_RAISE:
        if (!freshPosition())
            break;
        // The setter or the operator may have left Z anywhere, so the way back starts with a raise
        // from the freshly reported position.
        if (p[2] != 0.0) {
            moveTo(p[0], p[1], 0.0, p[3]);
            update_target(p[0], p[1], 0.0);
            update_position();
        } else {
            steppers_running = false;
        }
        m_state = ManualToolchangeState::RETURN_WAIT;
        m_deadline.arm(5, QStringLiteral("Failed to raise Z axis to safe position"));
        break;

    case ManualToolchangeState::RETURN_WAIT:
        if (!motionEnded(true))
            break;
        // Sent even if the machine is already there. Z stays at 0, since the spindle must be
        // running before the tool goes down.
        moveTo(S[0], S[1], 0.0, S[3]);
        update_target(S[0], S[1], 0.0);
        update_position();
        m_state = ManualToolchangeState::RETURN_POS;
        m_deadline.arm(25, kReturnText);
        break;

    case ManualToolchangeState::RETURN_POS:
        if (!motionEnded(true))
            break;
        // Over the work at safe Z: lowering needs both tools' heights.
        if (m_heightUnknown) {
            // The tool stays at Z 0 and the spindle off; the next poll cleans up.
            fail(noSpindleReferenceText());
            break;
        }
        // A toolpath speed of 0 means the program ran without the spindle. It stays off, and the
        // speed check in the next state is skipped too.
        if (spindle_toolpath_speed > 0) {
            m_hold->spindleFrequency(float(spindle_target));
            m_hold->spindleForward();
        }
        status_msg(QStringLiteral("Restoring spindle."));
        show_card(int(ManualToolChangeCards::SPINDLE_ON));
        m_state = ManualToolchangeState::SPINDLE_RESTORE;
        m_deadline.arm(8, QStringLiteral("Failed to restore spindle state"));
        break;

    case ManualToolchangeState::SPINDLE_RESTORE: {
        // The wait ends within 5 percent of the overridden speed. A target of 10000 at 120 percent
        // is 12000, so 11500 passes and 11300 keeps waiting. `target > 0` also guards the
        // division.
        const double target = double(spindle_target) * st->spindle_override / 100.0;
        if (spindle_toolpath_speed > 0 && target > 0 && std::abs(spindle_speed - target) / target > 0.05)
            break;
        // The new tool's offset, as just sent: the board's report of it may not be in yet,
        // and the old one would lower a longer tool into the work.
        const double offset = m_newToolOffset.value_or(st->get_value(QStringLiteral("tool_offset")).toDouble());
        const double top = settingAt(*controller->settings, MachSettings::axis_min_travel, 2);
        // The stored Z has no tool offset in it, so the new one is added here, and the result is
        // capped at `top`.
        const double z = std::min(S[2] + offset, top);
        moveTo(S[0], S[1], z, S[3]);
        update_target(S[0], S[1], z);
        update_position();
        m_state = ManualToolchangeState::RETURN_LOWER;
        m_deadline.arm(25, kReturnText);
        break;
    }

    case ManualToolchangeState::RETURN_LOWER:
        if (!motionEnded(true))
            break;
        update_position();
        LOG_INFO() << "Manual tool change complete";
        m_state = ManualToolchangeState::CHANGE_DONE;
        closePage();
        tellOutcome(this, m_hold, [this] { emit change_success(); });
        break;

    case ManualToolchangeState::WAIT_CLEAR:
        break;

    case ManualToolchangeState::CHANGE_DONE:
        // One poll after the outcome was told, the links, the timer and the hold go.
        reset();
        return;
    }
    // An outcome handler may have called `reset` during this step; the timer must then stay
    // stopped.
    if (!m_ended)
        timer->start();
}
