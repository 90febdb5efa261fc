/*
 * Homes one axis, or Z, X, Y and, with the rotary enabled, A in turn, as a run of small states
 * stepped by a timer. start() takes the machine's hold and makes the first poll; each poll looks
 * at what the bus handlers stored (steppers, switches, homing flags), sends at most one jog and
 * arms the timer again. An axis goes through a coarse search, a back-off and a fine search, judged
 * by home switches on board model 2 and for A, otherwise by the homing flags. The outcome signal
 * goes out before reset(), which cuts the signal's receivers and the bus links.
 */
#include "procedures/homing/HomingController.h"

#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/MessageTypes.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "procedures/common/Links.h"
#include "procedures/common/ProcedureHold.h"
#include "procedures/common/SettingLists.h"

#include <QTimer>
#include <cmath>

namespace {
// Home-switch bits of the switch report.
enum Switch { SW_X = 0, SW_Y1 = 1, SW_Y2 = 2, SW_Z = 3, SW_A = 4 };

struct AxisMoves {
    double initialBackoff; // QMX-2, when the switch is already made
    double backoff;        // between the coarse and the fine search
    // Runs against `backoff` and is longer, so the fine search passes the place where the coarse
    // one ended: X backs off +5 and then searches -15, up to 10 beyond it.
    double fine;
};
// X and Y search toward negative machine coordinates, Z and A upward.
constexpr AxisMoves kMoves[4] = {{+10, +5, -15}, {+10, +5, -15}, {-10, -5, +15}, {-30, -5, +20}};

constexpr int kStallThresholdSetting = 27;
} // namespace

HomingController::HomingController(ControllerModel *controller_)
    : QObject(controller_)
    , controller(controller_)
    , comm(controller_->comm)
    , timer(new QTimer(this))
{
    timer->setInterval(100);
    // Single shot, so polls never overlap: poll() arms it again at its end, and the HOMING_DONE
    // step returns before that, which is what stops the stepping.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &HomingController::poll);

    HardwareEvents *bus = controller->hwEvents;
    // Connected only here and dropped by reset(), so an instance serves one run: after a reset no
    // switch report would arrive and limit_valid would stay false.
    m_busLinks << connect(bus, &HardwareEvents::abort, this, &HomingController::abortHandler)
               << connect(bus, &HardwareEvents::steppers_started, this, [this] { steppers_running = true; })
               << connect(bus, &HardwareEvents::steppers_stopped, this, [this] { steppers_running = false; })
               << connect(bus, &HardwareEvents::limit_switches, this,
                          [this](int bits) {
                              // Answers come in the order asked: the first ones after a move
                              // may have been made before it.
                              if (m_switchRequests > 0)
                                  --m_switchRequests;
                              if (m_staleSwitchAnswers > 0) {
                                  --m_staleSwitchAnswers;
                                  return;
                              }
                              // Bit i of the report is Switch value i: bits = 6 (binary 00110)
                              // means that both Y switches are made and X, Z and A are open.
                              for (int i = 0; i < 5; ++i)
                                  limit_switch[size_t(i)] = (bits >> i) & 1;
                              limit_valid = true;
                          })
               << connect(bus, &HardwareEvents::home_state, this, [this](AxisFlags flags) { homing_state = flags; });
}

void HomingController::page(const QVariant &payload)
{
    controller->display_message(MessageTypes::HOMING, payload);
}

void HomingController::pageText(const QString &text)
{
    page(QVariantList{text});
}

void HomingController::axisRow(int row, const QString &text, const QString &colour)
{
    page(QVariantList{QVariant(QVariantList{row, text, colour})});
}

void HomingController::start(const QString &axis)
{
    // Refused outright: nothing is sent and nothing moves when the gate refuses the hold
    // (the machine isn't idle, or something else holds it).
    HoldAttempt attempt = takeHold(controller->gate, Holder::Homing);
    if (!attempt.hold) {
        LOG_WARNING() << "Homing refused: " << attempt.refusal;
        pageText(QStringLiteral("ERROR"));
        emit homing_fail(attempt.refusal);
        reset();
        return;
    }
    m_hold = std::move(attempt.hold);

    static const QStringList targets{QStringLiteral("all"), QStringLiteral("X"), QStringLiteral("Y"),
                                     QStringLiteral("Z"), QStringLiteral("A")};
    // The hold is already taken at this point, so this refusal has to give it back before telling
    // the starter.
    if (!targets.contains(axis)) {
        LOG_ERROR() << "Homing asked for unknown axis " << axis;
        m_hold.reset();
        emit homing_fail(QStringLiteral("Invalid homing axis"));
        reset();
        return;
    }

    // Read once and kept for the whole run, so every axis is judged by the same method, switches
    // or homing flags.
    hardwareMode = controller->hwEvents->hardwareMode.load();
    if (axis == QLatin1String("all")) {
        target_axis = QStringLiteral("Z");
        home_all = true;
    } else {
        target_axis = axis;
        home_all = false;
    }
    LOG_INFO() << "Homing " << axis << " on board model " << hardwareMode;

    page(QVariantList{axis, hardwareMode});
    pageText(QStringLiteral("IN PROGRESS"));
    if (hardwareMode == 1) {
        if (home_all) {
            for (int i = 0; i < 3; ++i)
                axisRow(i, QStringLiteral("WAITING"), QStringLiteral("grey"));
        } else {
            // A page for one axis has a single row.
            axisRow(0, QStringLiteral("WAITING"), QStringLiteral("grey"));
        }
    }
    // A turning spindle stops before anything moves.
    if (spindleTurning(controller->state))
        m_hold->spindleOff();
    m_hold->sysModeHoming();
    limit_valid = false;
    m_switchRequests = 0;
    m_staleSwitchAnswers = 0;
    abort_pending = false;
    m_state = HomingState::IDLE;
    poll();
}

// Ends the run for good. The timer may still be pending; abort_pending sends that last poll
// straight to HOMING_DONE, so that no step goes on to use the hold released here. Emit any outcome
// before calling this, since the receivers of both signals are disconnected. Calling it again does
// no harm, and happens when an aborted run's last poll arrives.
void HomingController::reset()
{
    abort_pending = true;
    m_state = HomingState::IDLE;
    m_hold.reset();
    disconnect(this, &HomingController::homing_success, nullptr, nullptr);
    disconnect(this, &HomingController::homing_fail, nullptr, nullptr);
    dropLinks(m_busLinks);
}

void HomingController::abortHandler()
{
    pageText(QStringLiteral("ABORTED"));
    m_hold.reset();
    emit homing_fail(QStringLiteral("Homing Aborted"));
    reset();
}

// Lets go of the hold first, so a handler of homing_fail can take the machine itself. The clean-up
// is left to the next poll, which finds HOMING_DONE and calls reset().
void HomingController::fail(const QString &text)
{
    LOG_WARNING() << "Homing failed: " << text;
    pageText(QStringLiteral("FAILED"));
    m_hold.reset();
    emit homing_fail(text);
    m_state = HomingState::HOMING_DONE;
}

// 0 to 3 for X, Y, Z and A. start() lets no other letter through and replaces "all" by "Z";
// jogAxis() and the kMoves lookups index with the result unchecked.
int HomingController::axisIndex() const
{
    static const QString letters = QStringLiteral("XYZA");
    return int(letters.indexOf(target_axis));
}

bool HomingController::mechanicalAxis() const
{
    const int i = axisIndex();
    return i >= 0 && i <= 2;
}

bool HomingController::qmx1Rows() const
{
    return hardwareMode == 1 && mechanicalAxis();
}

bool HomingController::machInSystemControl() const
{
    return controller->state && controller->state->mach_state == MachState::SYSTEM_CTRL;
}

// Counts the reports still owed by the board; the limit_switches handler counts them down again.
// Polls may ask several times before the first answer comes, so more than one can be outstanding.
void HomingController::requestSwitches()
{
    ++m_switchRequests;
    comm->requestHomeSwitches();
}

void HomingController::jogAxis(double distance, double speed)
{
    // Every answer still owed was asked for before this move and may show the switches as they
    // were. With 2 outstanding, the next two reports are dropped and the third one counts.
    // Assigned rather than added, because m_switchRequests still includes older stale ones.
    m_staleSwitchAnswers = m_switchRequests;
    float d[4] = {0, 0, 0, 0};
    d[axisIndex()] = float(distance);
    if (m_hold)
        m_hold->jogDistance(d[0], d[1], d[2], d[3], float(speed));
}

// Whether the search that just ended reached its reference. A is judged by its switch on every
// board model. On model 2, Y needs both of its switches, as one alone means that only one side has
// arrived; on other models X, Y and Z rely on the last home_state report.
bool HomingController::searchFound() const
{
    const int i = axisIndex();
    if (i == 3)
        return limit_switch[SW_A];
    if (hardwareMode == 2) {
        switch (i) {
        case 0: return limit_switch[SW_X];
        case 1: return limit_switch[SW_Y1] && limit_switch[SW_Y2];
        default: return limit_switch[SW_Z];
        }
    }
    return homing_state[size_t(i)];
}

QString HomingController::coarseMissText() const
{
    const int i = axisIndex();
    if (i == 3)
        return QStringLiteral("Failed to detect A home switch");
    if (hardwareMode != 2)
        return QStringLiteral("Failed to detect %1 stall").arg(target_axis);
    // Reached only when the two Y switches are not both made, so if one is made the other is the
    // one missing.
    if (i == 1) {
        if (limit_switch[SW_Y1])
            return QStringLiteral("Failed to detect Y2 home switch");
        if (limit_switch[SW_Y2])
            return QStringLiteral("Failed to detect Y1 home switch");
        return QStringLiteral("Failed to detect Y1 and Y2 home switches");
    }
    return QStringLiteral("Failed to detect %1 home switch").arg(target_axis);
}

QString HomingController::fineMissText() const
{
    const int i = axisIndex();
    if (i == 3)
        return QStringLiteral("Failed to detect A home sensor");
    if (hardwareMode != 2)
        return QStringLiteral("Failed to detect %1 stall").arg(target_axis);
    if (i == 1)
        return limit_switch[SW_Y1] ? QStringLiteral("Failed to detect Y2 home sensor")
                                   : QStringLiteral("Failed to detect Y1 home sensor");
    return QStringLiteral("Failed to detect %1 home sensor").arg(target_axis);
}

// An empty text means that the axis has left its switch. For Y either switch still made is a
// failure, and Y1 is named if both are.
QString HomingController::backoffText() const
{
    switch (axisIndex()) {
    case 0:
        return limit_switch[SW_X] ? QStringLiteral("Failed to back off X home sensor") : QString();
    case 1:
        if (limit_switch[SW_Y1])
            return QStringLiteral("Failed to back off Y1 home sensor");
        return limit_switch[SW_Y2] ? QStringLiteral("Failed to back off Y2 home sensor") : QString();
    case 2:
        return limit_switch[SW_Z] ? QStringLiteral("Failed to back off Z home sensor") : QString();
    default:
        return limit_switch[SW_A] ? QStringLiteral("Failed to back off A home sensor") : QString();
    }
}

// With "all", Z comes first, so it has gone up before X and Y travel. A is skipped when the rotary
// is not enabled, while a request for A alone is not checked for that.
void HomingController::nextAxisOrSucceed()
{
    QString next;
    if (home_all) {
        if (target_axis == QLatin1String("Z"))
            next = QStringLiteral("X");
        else if (target_axis == QLatin1String("X"))
            next = QStringLiteral("Y");
        else if (target_axis == QLatin1String("Y") && controller->state && controller->state->rotary_enabled)
            next = QStringLiteral("A");
    }
    if (next.isEmpty()) {
        LOG_INFO() << "Homing complete";
        pageText(QStringLiteral("COMPLETE"));
        m_hold.reset();
        emit homing_success();
        m_state = HomingState::HOMING_DONE;
        return;
    }
    target_axis = next;
    // The stored report belongs to the axis just finished; IDLE asks for a new one before the next
    // axis is judged.
    limit_valid = false;
    m_state = HomingState::IDLE;
}

// True once the move has ended and a report asked for after it has come in, which takes at least
// two polls. Callers clear limit_valid after each jog, or the report from before the move would
// pass as the result. Stall-homed axes wait for the report too, though searchFound() doesn't read
// it for them.
bool HomingController::moveSettled()
{
    if (steppers_running)
        return false;
    if (!limit_valid) {
        requestSwitches();
        return false;
    }
    return true;
}

void HomingController::poll()
{
    if (abort_pending)
        m_state = HomingState::HOMING_DONE;

    const int axis = axisIndex();
    const Settings &settings = *controller->settings;
    switch (m_state) {
    case HomingState::IDLE:
        if (spindleTurning(controller->state))
            break;
        // The one request of `start` is answered in the board's own time: asking again
        // would leave copies on their way that re-enter the mode after the run's exit.
        if (!machInSystemControl())
            break;
        if (!limit_valid) {
            requestSwitches();
            break;
        }
        // Only model 2 checks for an axis already standing on its switch; elsewhere the coarse
        // search starts directly.
        m_state = hardwareMode == 2 ? HomingState::INITIAL_SENSOR_CHECK : HomingState::COARSE_START;
        break;

    case HomingState::INITIAL_SENSOR_CHECK: {
        bool made = false;
        switch (axis) {
        case 0: made = limit_switch[SW_X]; break;
        // One made Y switch is enough to back off first, unlike in searchFound(), where both are
        // needed.
        case 1: made = limit_switch[SW_Y1] || limit_switch[SW_Y2]; break;
        case 2: made = limit_switch[SW_Z]; break;
        default: made = limit_switch[SW_A]; break;
        }
        if (made) {
            // Set by hand, since the board's steppers_started comes later: a poll in between would
            // otherwise take the move for finished. The same holds for the other jogs below.
            steppers_running = true;
            jogAxis(kMoves[axis].initialBackoff, 0);
            m_state = HomingState::SENSOR_BACKOFF;
        } else {
            m_state = HomingState::COARSE_START;
        }
        break;
    }

    case HomingState::SENSOR_BACKOFF:
        if (!steppers_running)
            m_state = HomingState::COARSE_START;
        break;

    case HomingState::COARSE_START: {
        steppers_running = true;
        if (qmx1Rows()) {
            m_hold->modifySetting(kStallThresholdSetting, quint8(axis),
                                intSettingAt(settings, MachSettings::stall_threshold_coarse, axis));
            axisRow(axis, QStringLiteral("Homing: Coarse"), QStringLiteral("yellow"));
        }
        m_hold->requestHoming(quint8(axis));
        // X and Y search past their full travel: 300 gives -325. Z goes upward, which needs its
        // travel stored as a negative number: -100 gives +105. A searches one whole turn. A
        // missing entry reads as 0, leaving X only -25.
        const double travel = settingAt(settings, MachSettings::axis_max_travel, axis);
        double search = 0;
        switch (axis) {
        case 0:
        case 1: search = -travel - 25; break;
        case 2: search = -travel + 5; break;
        default: search = 360; break;
        }
        jogAxis(search, std::abs(settingAt(settings, MachSettings::axis_home_coarse, axis)));
        limit_valid = false;
        m_state = HomingState::COARSE_HOMING;
        break;
    }

    case HomingState::COARSE_HOMING:
        if (!moveSettled())
            break;
        if (!searchFound()) {
            fail(coarseMissText());
            break;
        }
        steppers_running = true;
        jogAxis(kMoves[axis].backoff, 0);
        limit_valid = false;
        m_state = HomingState::COARSE_BACKOFF;
        break;

    case HomingState::COARSE_BACKOFF:
        if (!moveSettled())
            break;
        // A stall-homed axis has no switch to look at.
        if (hardwareMode == 2 || axis == 3) {
            const QString text = backoffText();
            if (!text.isEmpty()) {
                fail(text);
                break;
            }
        }
        m_state = HomingState::FINE_WAIT;
        break;

    case HomingState::FINE_WAIT:
        if (machInSystemControl())
            m_state = HomingState::FINE_START;
        break;

    case HomingState::FINE_START:
        // Asked again although FINE_WAIT has just seen the mode: a timer interval lies between the
        // two steps, and the mode may have changed in it.
        if (!machInSystemControl())
            break;
        steppers_running = true;
        if (qmx1Rows()) {
            m_hold->modifySetting(kStallThresholdSetting, quint8(axis),
                                intSettingAt(settings, MachSettings::stall_threshold_fine, axis));
            axisRow(axis, QStringLiteral("Homing: Fine"), QStringLiteral("yellow"));
        }
        m_hold->requestHoming(quint8(axis));
        jogAxis(kMoves[axis].fine, std::abs(settingAt(settings, MachSettings::axis_home_fine, axis)));
        limit_valid = false;
        m_state = HomingState::FINE_HOMING;
        break;

    case HomingState::FINE_HOMING:
        if (!moveSettled())
            break;
        if (!searchFound()) {
            fail(fineMissText());
            break;
        }
        if (qmx1Rows())
            axisRow(axis, QStringLiteral("Complete: Stall Detected"), QStringLiteral("green"));
        nextAxisOrSucceed();
        break;

    // Reached one poll after a success or failure was told, or through abort_pending. Returning
    // here leaves the timer unarmed.
    case HomingState::HOMING_DONE:
        reset();
        return;
    }
    timer->start();
}
