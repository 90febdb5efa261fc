/*
 * Turns the board's state and mode numbers into enum values, and those values into texts. Both
 * directions rest on one rule: the enum order, the table order and the wire index are the same.
 * Each function checks the range first, so a number outside it yields a fallback and no read past
 * a table.
 */
#include "core/events/MachState.h"

namespace {

struct StateText {
    const char *name;
    const char *text;
};

// Rows are found by position: index 9 is MachState::MOTOR_ERROR and shows "Closed-Loop Motor
// Error". A surplus row does not compile, but a missing one does and leaves null pointers in the
// last entry, so change enum, count and table together.
constexpr StateText kStates[kMachStateCount] = {
    {"TIMEOUT", "Comm Timeout"},
    {"IDLE", "Ready"},
    {"CYCLE", "Running"},
    {"HOLD", "Hold"},
    {"STOPPING", "Pausing"},
    {"STARVED", "Buffering"},
    {"RESUME", "Resume"},
    {"ENTER_SYSTEM_CTRL", "Activate System Control"},
    {"SYSTEM_CTRL", "System Control"},
    {"MOTOR_ERROR", "Closed-Loop Motor Error"},
    {"ESTOP", "E-Stop"},
    {"MDI_EXECUTING", "MDI Executing"},
    {"SPINDLE_CHANGE", "Spindle Change"},
    {"SPINDLE_DELAY", "Spindle Delay"},
    {"SPINDLE_USER_ON", "Spindle On"},
    {"SPINDLE_USER_OFF", "Spindle Off"},
    {"SPINDLE_SPINWAIT", "Spindle Wait"},
    {"SPINDLE_COMPLETE", "Spindle Ready"},
    {"TOOLCHANGE_START", "Tool Change Starting"},
    {"RESTORE", "Restore Mode"},
    {"SPINDLE_ERROR", "Spindle Communication Error"},
    {"DWELL_START", "Dwell Start"},
    {"DWELL", "Dwell"},
    {"NONE", "-"},
    {"OFFLINE", "USB Disconnected"},
};

constexpr const char *kModes[kSysModeCount] = {
    "UNDEFINED", "IDLE", "HOMING", "PROBING", "TOOL_SET", "TOOL_CHANGE", "JOG_DISTANCE", "JOG_SPEED", "RESTORE",
};

} // namespace

MachState machStateFromIndex(int index)
{
    // 24 still maps to OFFLINE; 25 is the first index to fall back.
    if (index < 0 || index >= kMachStateCount)
        return MachState::NONE;
    return static_cast<MachState>(index);
}

SysMode sysModeFromIndex(int index)
{
    if (index < 0 || index >= kSysModeCount)
        return SysMode::UNDEFINED;
    return static_cast<SysMode>(index);
}

QString GetMachStateDescription(MachState key)
{
    // The enum can hold any int through a cast, so the index is checked here again.
    const int i = static_cast<int>(key);
    if (i < 0 || i >= kMachStateCount)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kStates[i].text);
}

QString machStateName(MachState key)
{
    const int i = static_cast<int>(key);
    if (i < 0 || i >= kMachStateCount)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kStates[i].name);
}

QString sysModeName(SysMode mode)
{
    const int i = static_cast<int>(mode);
    // The fallback equals the name of mode 0, so the text alone does not tell an out-of-range mode
    // from UNDEFINED.
    if (i < 0 || i >= kSysModeCount)
        return QStringLiteral("UNDEFINED");
    return QString::fromLatin1(kModes[i]);
}
