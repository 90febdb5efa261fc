#pragma once
#include <QMetaType>
#include <QString>

// The board's run state, in wire order: the status report carries the index.
enum class MachState : int {
    TIMEOUT, IDLE, CYCLE, HOLD, STOPPING, STARVED, RESUME, ENTER_SYSTEM_CTRL, SYSTEM_CTRL,
    MOTOR_ERROR, ESTOP, MDI_EXECUTING, SPINDLE_CHANGE, SPINDLE_DELAY, SPINDLE_USER_ON,
    SPINDLE_USER_OFF, SPINDLE_SPINWAIT, SPINDLE_COMPLETE, TOOLCHANGE_START, RESTORE,
    SPINDLE_ERROR, DWELL_START, DWELL, NONE, OFFLINE
};
inline constexpr int kMachStateCount = 25;

// The board's system-control mode, in wire order.
enum class SysMode : int {
    UNDEFINED, IDLE, HOMING, PROBING, TOOL_SET, TOOL_CHANGE, JOG_DISTANCE, JOG_SPEED, RESTORE
};
inline constexpr int kSysModeCount = 9;

// Wire index to state; 25 or more (or negative) is NONE.
MachState machStateFromIndex(int index);
// Wire index to mode; 9 or more (or negative) is UNDEFINED.
SysMode sysModeFromIndex(int index);

QString GetMachStateDescription(MachState key);
QString machStateName(MachState key);
QString sysModeName(SysMode mode);

Q_DECLARE_METATYPE(MachState)
Q_DECLARE_METATYPE(SysMode)
