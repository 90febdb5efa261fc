/*
 * Runs a touch-plate probing sequence as a state machine: a single-shot timer calls poll(), which
 * performs at most one step, and bus events in between update the position, motion and probe
 * result that the next step reads. start() takes the machine hold and opens the page, then nothing
 * moves until user_confirm() passes its checks and beginSearch() leads into the Z search. An axis
 * is searched coarsely, backed off, searched finely and then given its position; X and Y follow Z
 * unless the mode is Z alone. Steps that wait on the machine run against m_deadline. Outcome
 * signals have to be emitted before reset(), because reset() disconnects their receivers.
 */
#include "procedures/probing/ProbingController.h"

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
#include "core/MessageArgs.h"

#include <QTimer>
#include <QVariantList>
#include <cmath>

namespace {
const QString kProbeMissText = QStringLiteral("Failed to detect probe block");
const QString kRaiseZText = QStringLiteral("Failed to raise Z axis");
constexpr double kFineDistance = 2.5;
constexpr double kFlatDefaultDiameter = 6.35;
} // namespace

// Links the bus events to the fields that poll() reads and keeps the connections in m_busLinks so
// that reset() can drop them together. The machine position is requested here, ahead of start().
ProbingController::ProbingController(QObject *parent, ControllerModel *controller_, ProbeModes mode,
                                     const Clock *clock)
    : QObject(parent)
    , controller(controller_)
    , comm(controller_->comm)
    , timer(new QTimer(this))
    , m_mode(mode)
    , m_deadline(clock)
{
    timer->setInterval(100);
    // Single shot, so the next step is timed from the end of the previous one and steps never
    // queue up behind a slow one.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ProbingController::poll);

    HardwareEvents *bus = controller->hwEvents;
    m_busLinks << connect(bus, &HardwareEvents::mach_state, this, [this](MachState s) { mach_state = s; })
               << connect(bus, &HardwareEvents::mach_pos, this,
                          [this](AxisVector pos) {
                              mach_pos = pos;
                              mach_pos_ready = true;
                          })
               << connect(bus, &HardwareEvents::steppers_started, this, [this] { steppers_running = true; })
               << connect(bus, &HardwareEvents::steppers_stopped, this, [this] { steppers_running = false; })
               << connect(bus, &HardwareEvents::probe_success, this, [this] { probe_result = true; })
               << connect(bus, &HardwareEvents::probe_fail, this, [this] { probe_result = false; })
               << connect(bus, &HardwareEvents::probe_start, this, &ProbingController::user_confirm)
               << connect(bus, &HardwareEvents::abort, this, &ProbingController::abortHandler);
    comm->requestMpos();
}

ProbingController::~ProbingController()
{
    // After reset() m_pageOpened is false, so the page is dismissed here only when the object goes
    // away in the middle of a run.
    if (m_pageOpened && controller)
        controller->dismiss_message(MessageTypes::PROBING);
}

void ProbingController::start()
{
    // Refused outright (not idle, or something else holds the machine): no page, nothing
    // sent, nothing moves.
    HoldAttempt attempt = takeHold(controller->gate, Holder::Probing);
    if (!attempt.hold) {
        LOG_WARNING() << "Probing refused: " << attempt.refusal;
        // Emitted before reset(), which would otherwise have disconnected the receiver that needs
        // the refusal text.
        emit probing_fail(attempt.refusal);
        reset();
        return;
    }
    m_hold = std::move(attempt.hold);
    m_tookMachine = true;
    // The operator is about to touch the tool: a turning spindle stops now.
    if (spindleTurning(controller->state))
        m_hold->spindleOff();
    LOG_INFO() << "Probing started, mode " << int(m_mode);
    // Waiting for the operator from the moment the page opens: a go-ahead tapped before the
    // first step was lost and left the page on its probing card for good.
    m_state = ProbingState::USER_WAIT;
    m_pageOpened = true;
    controller->display_message(MessageTypes::PROBING,
                                QVariantList{probeModeZOnly(m_mode), probeModeRotary(m_mode)});
    // No deadline is armed yet: the operator may take any amount of time, and poll() merely ticks
    // in USER_WAIT.
    timer->start();
}

void ProbingController::user_confirm()
{
    // A second go-ahead finds the state already moved on and is ignored, so it cannot restart a
    // search under way.
    if (m_ended || m_state != ProbingState::USER_WAIT)
        return;
    // The page may have stayed open while the machine left IDLE or a job started: the
    // search is refused as a start would be.
    if (refusedUnlessReady())
        return;
    // Checked again although start() already stopped the spindle, since the page may have been
    // open for a while. The search then begins from poll() once the spindle is seen at rest, or
    // the run fails after 10 seconds.
    if (spindleTurning(controller->state)) {
        m_hold->spindleOff();
        m_state = ProbingState::SPINDLE_STOP;
        m_deadline.arm(10, QStringLiteral("Failed to disable spindle"));
        return;
    }
    beginSearch();
}

void ProbingController::beginSearch()
{
    emit probing_msg(QStringLiteral("Probe search on Z axis"));
    showCard(int(ProbingWizardCards::PROBE_Z), int(ProbingWizardCards::PROBE_ROTARY_Z));
    // Discards any position received while waiting for the operator; the start height and the
    // first search have to build on one read from now on.
    mach_pos_ready = false;
    m_state = ProbingState::START_COARSE_Z;
    // These 2 seconds cover both the change to SYSTEM_CTRL and the position read, as
    // START_COARSE_Z waits for the two in turn without arming again.
    m_deadline.arm(2, QStringLiteral("Failed to read machine position"));
}

// Returns true when the run has been refused and already ended, so the caller must return at once:
// m_hold is gone by then. A missing hardware state counts as not ready.
bool ProbingController::refusedUnlessReady()
{
    const HardwareState *st = controller->state;
    // A job or macro flagged as streaming is never probed under, whatever the hold says.
    if (st && st->mach_state == MachState::IDLE && !st->job_streaming && !st->macro_running && m_hold &&
        m_hold->holding())
        return false;
    LOG_WARNING() << "Probing refused: machine not ready";
    m_hold.reset();
    emit probing_fail(QStringLiteral("Machine not ready"));
    reset();
    return true;
}

void ProbingController::reset()
{
    // Makes poll() and user_confirm() return early from here on. start() does not clear it, so
    // another run needs a new object.
    m_ended = true;
    if (m_pageOpened)
        controller->dismiss_message(MessageTypes::PROBING);
    m_pageOpened = false;
    timer->stop();
    m_hold.reset();
    m_state = ProbingState::IDLE;
    m_deadline.disarm();
    disconnect(this, &ProbingController::probing_msg, nullptr, nullptr);
    disconnect(this, &ProbingController::probing_success, nullptr, nullptr);
    disconnect(this, &ProbingController::probing_fail, nullptr, nullptr);
    dropLinks(m_busLinks);
}

// Ends the run without probing_success or probing_fail; the receivers of those signals hear
// nothing about an abort.
void ProbingController::abortHandler()
{
    LOG_INFO() << "Probing aborted";
    reset();
}

void ProbingController::showCard(int flatCard, int rotaryCard)
{
    const auto card = ProbingWizardCards(probeModeRotary(m_mode) ? rotaryCard : flatCard);
    controller->display_message(MessageTypes::PROBING, QVariantList{QVariant::fromValue(card)});
}

// The hold is dropped before the signal, so a receiver no longer finds the machine held by this
// run. PROBE_DONE leaves the cleanup, including closing the page, to the next poll().
void ProbingController::fail(const QString &text)
{
    LOG_WARNING() << "Probing failed: " << text;
    m_hold.reset();
    emit probing_fail(text);
    m_state = ProbingState::PROBE_DONE;
}

// Sends a new request on every poll until a position event arrives. A step that gets false must
// leave without changing state, so that it is tried again 100 ms later.
bool ProbingController::freshPosition()
{
    if (mach_pos_ready)
        return true;
    comm->requestMpos();
    return false;
}

double ProbingController::toolDiameter() const
{
    return controller->state ? controller->state->get_value(QStringLiteral("tool_diameter")).toDouble() : 0.0;
}

void ProbingController::moveTo(double x, double y, double z, bool needFresh)
{
    // Set ahead of the board's own steppers_started report, because the next poll may come before
    // it and must not take the move for finished.
    steppers_running = true;
    m_hold->jogMpos(float(x), float(y), float(z), float(mach_pos[3]), 0.0f);
    // The stored position is from before the move, so the next step has to wait for a new one.
    // With needFresh false the flag stays as it was.
    if (needFresh)
        mach_pos_ready = false;
}

// Moves one axis towards an absolute machine position while the others keep their last read
// values, so mach_pos must be fresh when this is called.
void ProbingController::coarseSearch(int axis, double target)
{
    const double speed = std::abs(controller->settings->getDouble(MachSettings::probe_coarse));
    AxisVector to = mach_pos;
    const double from = to[size_t(axis)];
    to[size_t(axis)] = target;
    // Cleared before the probe is started; a result left from the previous search would otherwise
    // be taken as this one's hit.
    probe_result.reset();
    m_hold->sysModeProbing();
    m_hold->probeStart();
    steppers_running = true;
    m_hold->jogMpos(float(to[0]), float(to[1]), float(to[2]), float(to[3]), float(speed));
    // Speed is per minute, so the travel time is distance / (speed / 60), plus 2 seconds of
    // margin. From -10 to -110 at 300 that is 100 / 5 + 2 = 22 seconds.
    m_deadline.arm(std::abs(target - from) / (speed / 60.0) + 2.0, kProbeMissText);
}

void ProbingController::fineSearch(int axis)
{
    const double speed = std::abs(controller->settings->getDouble(MachSettings::probe_fine));
    float d[4] = {0, 0, 0, 0};
    // The fine search runs in the negative direction on whichever axis is given, which is why the
    // back-off before it is always positive.
    d[axis] = float(-kFineDistance);
    probe_result.reset();
    m_hold->sysModeProbing();
    m_hold->probeStart();
    steppers_running = true;
    m_hold->jogDistance(d[0], d[1], d[2], d[3], float(speed));
    m_deadline.arm(kFineDistance / (speed / 60.0) + 2.0, kProbeMissText);
}

// Empty means no result yet and the state stays put; true means a hit and the state is now next;
// false means a miss, with fail() already called. A hit also invalidates the position, so the next
// step reads where the probe stopped.
std::optional<bool> ProbingController::takeHit(ProbingState next)
{
    if (!probe_result)
        return std::nullopt;
    if (*probe_result) {
        emit probing_msg(QStringLiteral("Probe block detected"));
        mach_pos_ready = false;
        m_state = next;
        return true;
    }
    emit probing_msg(kProbeMissText);
    fail(kProbeMissText);
    return false;
}

// The position to assign to the axis while the tool touches the plate. Z is the plate value
// itself; X and Y add the tool radius, since the side of the tool touches and not its centre. With
// a plate value of 10 and a 6 mm tool, X becomes 13 on the flat plate and -10 + 3 = -7 on the
// rotary axis.
double ProbingController::axisValue(int axis) const
{
    const Settings &s = *controller->settings;
    const bool rotary = probeModeRotary(m_mode);
    const MachSettings key = rotary ? MachSettings::probe_rotary_offsets : MachSettings::probe_dimensions;
    const double plate = settingAt(s, key, axis);
    if (axis == 2)
        return plate;
    const double radius = toolDiameter() / 2.0;
    // On the rotary axis the X offset lies on the negative side of the axis line.
    const double base = (rotary && axis == 0) ? -plate : plate;
    return round_decimals(base + radius, 2);
}

void ProbingController::poll()
{
    timer->stop();
    if (m_ended)
        return;
    // Tested before the step, so a probe result that arrives after the deadline no longer counts.
    // PROBE_DONE is exempt: a deadline still armed from the last step would otherwise report a
    // failure after the outcome was sent.
    if (m_state != ProbingState::PROBE_DONE && m_deadline.passed()) {
        const QString text = m_deadline.text();
        LOG_WARNING() << "Probing timed out: " << text;
        m_hold.reset();
        emit probing_fail(text);
        reset();
        return;
    }

    const Settings &settings = *controller->settings;
    // A reference, not a copy: it follows mach_pos, so each step must call freshPosition() before
    // it uses p.
    const AxisVector &p = mach_pos;
    switch (m_state) {
    case ProbingState::IDLE:
        m_state = ProbingState::USER_WAIT;
        break;

    case ProbingState::USER_WAIT:
        break;

    case ProbingState::SPINDLE_STOP:
        if (!spindleTurning(controller->state))
            beginSearch();
        break;

    case ProbingState::START_COARSE_Z: {
        // The mode request is repeated on each poll until the board reports SYSTEM_CTRL; no jog is
        // sent before that.
        if (mach_state != MachState::SYSTEM_CTRL) {
            m_hold->sysModeProbing();
            break;
        }
        if (!freshPosition())
            break;
        // Machine Z before anything has moved; START_COMPLETE brings the tool back to it.
        start_height = p[2];
        const double d = toolDiameter();
        // Only the flat Z-only mode replaces a diameter of 0 with the default; the other modes
        // pass on what the state holds.
        m_hold->setToolDiameter(float(m_mode == ProbeModes::PROBE_Z && d == 0.0 ? kFlatDefaultDiameter : d));
        coarseSearch(2, settingAt(settings, MachSettings::axis_max_travel, 2));
        m_state = ProbingState::WAIT_COARSE_Z;
        break;
    }

    case ProbingState::WAIT_COARSE_Z:
        // The return value is not needed: on a hit or a miss takeHit() has already set the next
        // state. The search deadline stays armed until the back-off replaces it.
        takeHit(ProbingState::RAISE_FINE_Z);
        break;

    case ProbingState::RAISE_FINE_Z:
        if (!freshPosition())
            break;
        moveTo(p[0], p[1], p[2] + 2);
        m_state = ProbingState::WAIT_RAISE_FINE_Z;
        m_deadline.arm(5, QStringLiteral("Failed to back off Z probe"));
        break;

    case ProbingState::WAIT_RAISE_FINE_Z:
        if (!motionEnded() || !freshPosition())
            break;
        fineSearch(2);
        m_state = ProbingState::WAIT_FINE_Z;
        break;

    case ProbingState::WAIT_FINE_Z:
        // An empty result compares unequal to true, so the new deadline is armed on a hit only and
        // the search keeps its own while it is still waiting.
        if (takeHit(ProbingState::SET_POS_Z) == true)
            m_deadline.arm(2, QStringLiteral("Failed to set Z position"));
        break;

    case ProbingState::SET_POS_Z:
        if (!freshPosition())
            break;
        // Assigned while the tool is still where the fine search stopped; after any further move
        // the plate value would no longer match the tool's place.
        m_hold->setAxisPosition(2, float(axisValue(2)));
        if (probeModeZOnly(m_mode)) {
            m_state = ProbingState::START_COMPLETE;
        } else {
            showCard(int(ProbingWizardCards::PROBE_X), int(ProbingWizardCards::PROBE_ROTARY_X));
            m_state = ProbingState::RAISE_X;
            m_deadline.arm(2, kRaiseZText);
        }
        break;

    case ProbingState::RAISE_X:
        if (!freshPosition())
            break;
        emit probing_msg(QStringLiteral("Probing X axis"));
        // First of three moves that bring the tool beside the plate: up 5, across, down 10. It
        // ends 5 below the height of the Z contact, so with contact at -50 it goes to -45 and then
        // -55, where the X search can meet the side.
        moveTo(p[0], p[1], p[2] + 5);
        m_state = ProbingState::POSITION_COARSE_X;
        m_deadline.arm(5, kRaiseZText);
        break;

    case ProbingState::POSITION_COARSE_X:
        if (!motionEnded() || !freshPosition())
            break;
        // The radius is added so the clearance is counted from the tool's edge: from X 100 with a
        // 6 mm tool the centre goes to 100 + 20 + 3 = 123. The coarse search then comes back
        // towards the minimum travel.
        moveTo(round_decimals(p[0] + 20 + toolDiameter() / 2, 3), p[1], p[2]);
        m_state = ProbingState::LOWER_X;
        m_deadline.arm(5, QStringLiteral("Failed to position X axis"));
        break;

    case ProbingState::LOWER_X:
        if (!motionEnded() || !freshPosition())
            break;
        moveTo(p[0], p[1], p[2] - 10);
        m_state = ProbingState::START_COARSE_X;
        m_deadline.arm(5, QStringLiteral("Failed to probe X axis"));
        break;

    case ProbingState::START_COARSE_X:
        if (!motionEnded() || !freshPosition())
            break;
        coarseSearch(0, settingAt(settings, MachSettings::axis_min_travel, 0));
        m_state = ProbingState::WAIT_COARSE_X;
        break;

    case ProbingState::WAIT_COARSE_X:
        takeHit(ProbingState::POSITION_FINE_X);
        break;

    case ProbingState::POSITION_FINE_X:
        if (!freshPosition())
            break;
        moveTo(p[0] + 2, p[1], p[2]);
        m_state = ProbingState::WAIT_POSITION_FINE_X;
        m_deadline.arm(5, QStringLiteral("Failed to back off X probe"));
        break;

    case ProbingState::WAIT_POSITION_FINE_X:
        if (!motionEnded() || !freshPosition())
            break;
        fineSearch(0);
        m_state = ProbingState::WAIT_FINE_X;
        break;

    case ProbingState::WAIT_FINE_X:
        if (takeHit(ProbingState::SET_POS_X) == true)
            m_deadline.arm(2, QStringLiteral("Failed to set X position"));
        break;

    case ProbingState::SET_POS_X:
        if (!freshPosition())
            break;
        // The position has to be assigned before the move below takes the tool off the plate.
        m_hold->setAxisPosition(0, float(axisValue(0)));
        showCard(int(ProbingWizardCards::PROBE_Y), int(ProbingWizardCards::PROBE_ROTARY_Y));
        moveTo(p[0] + 5, p[1], p[2], false);
        m_state = ProbingState::RAISE_Y;
        m_deadline.arm(2, QStringLiteral("Failed to back off X axis"));
        break;

    case ProbingState::RAISE_Y:
        if (!motionEnded() || !freshPosition())
            break;
        emit probing_msg(QStringLiteral("Probing Y axis"));
        moveTo(p[0], p[1], p[2] + 10);
        m_state = ProbingState::POSITION_COARSE_Y;
        m_deadline.arm(5, kRaiseZText);
        break;

    case ProbingState::POSITION_COARSE_Y: {
        if (!motionEnded() || !freshPosition())
            break;
        const double d = toolDiameter();
        // Moves X back across the plate and Y out beyond it in one jog, at the raised height. With
        // a 6 mm tool X changes by -15 - 6 = -21 and Y by 20 + 3 = +23.
        moveTo(round_decimals(p[0] - 15 - d, 3), round_decimals(p[1] + 20 + d / 2, 3), p[2]);
        m_state = ProbingState::LOWER_Y;
        m_deadline.arm(5, QStringLiteral("Failed to position for Y axis probe"));
        break;
    }

    case ProbingState::LOWER_Y:
        if (!motionEnded() || !freshPosition())
            break;
        // Undoes the raise of 10 from RAISE_Y, so Y is searched at the same height as X was.
        moveTo(p[0], p[1], p[2] - 10);
        m_state = ProbingState::START_COARSE_Y;
        m_deadline.arm(5, QStringLiteral("Failed to probe Y axis"));
        break;

    case ProbingState::START_COARSE_Y:
        if (!motionEnded() || !freshPosition())
            break;
        coarseSearch(1, settingAt(settings, MachSettings::axis_min_travel, 1));
        m_state = ProbingState::WAIT_COARSE_Y;
        break;

    case ProbingState::WAIT_COARSE_Y:
        takeHit(ProbingState::POSITION_FINE_Y);
        break;

    case ProbingState::POSITION_FINE_Y:
        if (!freshPosition())
            break;
        moveTo(p[0], p[1] + 2, p[2]);
        m_state = ProbingState::WAIT_POSITION_FINE_Y;
        m_deadline.arm(5, QStringLiteral("Failed to back off Y probe"));
        break;

    case ProbingState::WAIT_POSITION_FINE_Y:
        if (!motionEnded() || !freshPosition())
            break;
        fineSearch(1);
        m_state = ProbingState::WAIT_FINE_Y;
        break;

    case ProbingState::WAIT_FINE_Y:
        if (takeHit(ProbingState::SET_POS_Y) == true)
            m_deadline.arm(2, QStringLiteral("Failed to set Y position"));
        break;

    case ProbingState::SET_POS_Y:
        if (!freshPosition())
            break;
        m_hold->setAxisPosition(1, float(axisValue(1)));
        moveTo(p[0], p[1] + 5, p[2], false);
        m_state = ProbingState::START_COMPLETE;
        m_deadline.arm(2, QStringLiteral("Failed to back off Y axis"));
        break;

    case ProbingState::START_COMPLETE:
        // Reached from SET_POS_Z in the Z-only modes and from SET_POS_Y otherwise, so the motion
        // waited for is either the fine Z search or the Y back-off.
        if (!motionEnded() || !freshPosition())
            break;
        emit probing_msg(QStringLiteral("Returning to start height"));
        moveTo(p[0], p[1], start_height);
        m_state = ProbingState::WAIT_COMPLETE;
        m_deadline.arm(5, QStringLiteral("Failed to return to start Z height"));
        break;

    case ProbingState::WAIT_COMPLETE:
        if (!motionEnded())
            break;
        LOG_INFO() << "Probing complete";
        // Released before the signal, as in fail(), so a receiver can go on without this run still
        // holding the machine.
        m_hold.reset();
        emit probing_success();
        m_state = ProbingState::PROBE_DONE;
        break;

    case ProbingState::BACKOFF_Y:
    case ProbingState::RAISE_COMPLETE:
        break;

    case ProbingState::PROBE_DONE:
        // Runs one tick after the outcome was emitted, when disconnecting the receivers can no
        // longer lose it.
        reset();
        return;
    }
    if (!m_ended)
        timer->start();
}
