// System modes, axes, homing, zeroing, work offsets and jogging.
#include "core/AppLog.h"
#include "core/link/CommandPayload.h"
#include "core/link/CommandSet.h"

// Modes 0 to 5 and 7 pass. The other mode methods end up here, which keeps the check in one place.
void CommandSet::sysMode(quint8 mode)
{
    // 6 is no mode of the board; 7 is the restore mode.
    if (mode > 7 || mode == 6) {
        LOG_ERROR() << QStringLiteral("sysMode: mode %1 does not exist; not sent").arg(mode);
        return;
    }
    _transmit(CommandPayload(10).u8(mode).data());
}

// The cast selects the quint8 overload; without it this method would call itself.
void CommandSet::sysMode(SysModes mode) { sysMode(static_cast<quint8>(mode)); }
void CommandSet::sysModeHoming() { sysMode(SysModes::HOMING); }
void CommandSet::sysModeProbing() { sysMode(SysModes::PROBING); }
void CommandSet::sysModeToolset() { sysMode(SysModes::TOOL_SET); }
void CommandSet::sysModeToolChange() { sysMode(SysModes::TOOL_CHANGE); }
// Goes in as a plain number and so takes the checked overload directly.
void CommandSet::sysModeRestore() { sysMode(quint8(7)); }
void CommandSet::sysModeExit() { sendType(11); }

void CommandSet::motorReset(quint8 driver)
{
    // Drivers 0 to 4 pass, so 5 is the first index refused. The caller gets no result, only a log
    // entry.
    if (driver > 4) {
        LOG_ERROR() << QStringLiteral("motorReset: motor driver %1 does not exist; not sent").arg(driver);
        return;
    }
    _transmit(CommandPayload(7).u8(driver).data());
}

void CommandSet::setAxisHomed(quint8 axis, bool homeState)
{
    if (axisOk("setAxisHomed", axis))
        _transmit(CommandPayload(13).u8(axis).flag(homeState).data());
}

void CommandSet::requestHoming(quint8 axis)
{
    if (axisOk("requestHoming", axis))
        _transmit(CommandPayload(16).u8(axis).data());
}

void CommandSet::manualZero(quint8 axis)
{
    if (axisOk("manualZero", axis))
        _transmit(CommandPayload(17).u8(axis).data());
}

void CommandSet::adjustStall(const QString &dir)
{
    _transmit(CommandPayload(18).text(dir).data());
}

void CommandSet::setAxisPosition(quint8 axis, float newPosition)
{
    // The axis is tested first, and a refused axis ends the test before the value is looked at.
    if (axisOk("setAxisPosition", axis) && finiteOk("setAxisPosition", {newPosition}))
        _transmit(CommandPayload(19).u8(axis).f32(newPosition).data());
}

void CommandSet::requestOffsets() { sendType(23); }

void CommandSet::setWorkOffset(quint8 offsetIndex, quint8 offsetAxis, float offsetValue)
{
    // Only the axis and the value are checked; offsetIndex goes out as given, so a valid index is
    // the caller's duty.
    if (axisOk("setWorkOffset", offsetAxis) && finiteOk("setWorkOffset", {offsetValue}))
        _transmit(CommandPayload(24).u8(offsetIndex).u8(offsetAxis).f32(offsetValue).data());
}

void CommandSet::requestCurrentWcs() { sendType(25); }

void CommandSet::jogDistance(float x, float y, float z, float a, float speed)
{
    // One test covers all five numbers, so a single NaN holds back the whole jog instead of
    // letting the other axes move without it.
    if (finiteOk("jogDistance", {x, y, z, a, speed}))
        _transmit(CommandPayload(32).f32(x).f32(y).f32(z).f32(a).f32(speed).data());
}

void CommandSet::jogSpeed(const AxisFloats &targetSpeeds)
{
    const auto &v = targetSpeeds;
    // Elements 0 to 3 are written in index order, and that order is the only thing that ties a
    // speed to its axis on the wire.
    if (finiteOk("jogSpeed", {v[0], v[1], v[2], v[3]}))
        _transmit(CommandPayload(33).f32(v[0]).f32(v[1]).f32(v[2]).f32(v[3]).data());
}

void CommandSet::jogSetSpeed(float new_speed)
{
    if (finiteOk("jogSetSpeed", {new_speed}))
        _transmit(CommandPayload(36).f32(new_speed).data());
}

void CommandSet::jogMpos(float x, float y, float z, float a, float f)
{
    // The payload has the same five-float layout as jogDistance. Only type 37 against 32 separates
    // them, so a swapped number would still look well formed.
    if (finiteOk("jogMpos", {x, y, z, a, f}))
        _transmit(CommandPayload(37).f32(x).f32(y).f32(z).f32(a).f32(f).data());
}

void CommandSet::jogPendant(const AxisFloats &targetDelta)
{
    const auto &v = targetDelta;
    // Shares its four-float layout with jogSpeed; type 38 marks the values as deltas, type 33 as
    // speeds.
    if (finiteOk("jogPendant", {v[0], v[1], v[2], v[3]}))
        _transmit(CommandPayload(38).f32(v[0]).f32(v[1]).f32(v[2]).f32(v[3]).data());
}
