// Decoders of the status report, the position, the homed and motor-error flags and the
// board's status and error codes.
#include "core/AppLog.h"
#include "core/events/BoardMessages.h"
#include "core/events/HardwareEvents.h"
#include "core/events/PayloadReader.h"

#include <cstdio>

using namespace payload;

void HardwareEvents::statusLiteMessage(QByteArrayView p)
{
    emit status_received();
    const MachState state = machStateFromIndex(u8(p, 0));
    const SysMode mode = sysModeFromIndex(u8(p, 1));
    // The position is lost on an e-stop: no axis counts as homed until the board says so.
    if (state == MachState::ESTOP)
        clearHomedAxes(0x0F);
    // The stream's own flow needs every report (a STARVED that lasts is news once).
    emit state_report(state);

    // Only what changed goes on, and the screen takes only the newest of it; all of it once
    // a receiver has joined since the last report.
    const bool all = m_announceAll.exchange(false);
    StatusFrame frame;
    frame.report = true;
    const AxisVector pos{f32le(p, 2), f32le(p, 6), f32le(p, 10), f32le(p, 14)};
    if (all || pos != current_mcs) {
        current_mcs = pos;
        frame.position = pos;
    }
    const double current = f32le(p, 18);
    const double target = f32le(p, 22);
    if (all || current != current_speed || target != target_speed) {
        current_speed = current;
        target_speed = target;
        frame.speeds = DoublePair{current, target};
    }
    const bool spindle = u8(p, 26) != 0;
    if (all || m_lastSpindle != spindle) {
        m_lastSpindle = spindle;
        frame.spindle = spindle;
    }
    offerFrame(frame);

    // Transitions are never coalesced: each reaches its receivers, in order, after the
    // values of the report that brought it.
    const bool modeChanged = all || m_lastMode != mode;
    const bool stateChanged = all || m_lastState != state;
    if (!modeChanged && !stateChanged)
        return;
    flushFrame();
    if (modeChanged) {
        m_lastMode = mode;
        emit system_mode(mode);
    }
    if (stateChanged) {
        m_lastState = state;
        emit mach_state(state);
    }
}

void HardwareEvents::mposMessage(QByteArrayView p)
{
    // An answer to a request: always passed on at once, and not a change of the status
    // stream; a position still waiting for the screen is older than this one.
    flushFrame();
    emit mach_pos(AxisVector{f32le(p, 0), f32le(p, 4), f32le(p, 8), f32le(p, 12)});
}

void HardwareEvents::homedMessage(QByteArrayView p)
{
    AxisFlags flags{};
    quint8 bits = 0;
    for (int axis = 0; axis < 4; ++axis) {
        flags[axis] = u8(p, axis) != 0;
        if (flags[axis])
            bits |= quint8(1u << axis);
    }
    current_home_state.store(bits);
    emit home_state(flags);
}

void HardwareEvents::motorErrorsMessage(QByteArrayView p)
{
    const quint8 bits = u8(p, 0);
    MotorFlags errors{};
    for (int i = 0; i < 5; ++i)
        errors[i] = (bits >> i) & 1;
    // Drivers X, Y1, Y2, Z, A to axes X, Y, Y, Z, A: a faulted motor loses its axis's home.
    quint8 lost = 0;
    if (errors[0]) lost |= 0x01;
    if (errors[1] || errors[2]) lost |= 0x02;
    if (errors[3]) lost |= 0x04;
    if (errors[4]) lost |= 0x08;
    clearHomedAxes(lost);
    emit motor_error(errors);
}

void HardwareEvents::statusCode(QByteArrayView p)
{
    switch (static_cast<STATUS_CODES>(u8(p, 0))) {
    case STATUS_CODES::SETTINGS_SAVED: emit eeprom_complete(); break;
    case STATUS_CODES::PROBE_FAIL: emit probe_fail(); break;
    case STATUS_CODES::PROBE_SUCCESS: emit probe_success(); break;
    case STATUS_CODES::TOOLSET_FAIL: emit toolset_fail(); break;
    case STATUS_CODES::TOOLSET_SUCCESS: emit toolset_success(); break;
    case STATUS_CODES::TOOLCHANGE_REQ: emit toolchange_request(); break;
    case STATUS_CODES::PLANNER_ACK: emit planner_ack(); break;
    case STATUS_CODES::PLANNER_NACK: emit planner_nack(); break;
    case STATUS_CODES::PROGRAM_END: emit prog_end(); break;
    case STATUS_CODES::STEPPERS_STARTED: emit steppers_started(); break;
    case STATUS_CODES::STEPPERS_STOPPED: emit steppers_stopped(); break;
    case STATUS_CODES::STEPPER_ERROR: emit stepper_error(); break;
    default: break;
    }
}

void HardwareEvents::errorCode(QByteArrayView p)
{
    const QString text = QStringLiteral("Error line %1: %2").arg(u32le(p, 1)).arg(errorCodeText(u8(p, 0)));
    LOG_ERROR() << text;
    emit hardware_error(text);
}

void HardwareEvents::errorBuffer(QByteArrayView p)
{
    // Invalid UTF-8 is shown with replacement characters rather than lost.
    const QString text = QString::fromUtf8(p);
    std::printf("Error buffer: %s\n", qPrintable(text));
    std::fflush(stdout);
    emit error_buffer(text);
    LOG_ERROR() << "Gcode error buffer: " + text;
}
