// Spindle, outputs, tool values, MDI, probing, controller settings and status requests.
#include "core/AppLog.h"
#include "core/link/CommandPayload.h"
#include "core/link/CommandSet.h"

#include <cmath>
#include <limits>

void CommandSet::setOutput(quint8 outputNum, bool outputState)
{
    _transmit(CommandPayload(48).u8(outputNum).flag(outputState).data());
}

void CommandSet::sendMdi(const QString &mdiString)
{
    _transmit(CommandPayload(64).text(mdiString).data());
}

void CommandSet::setToolDiameter(float newDiameter)
{
    // A refused value is neither transmitted nor announced, so listeners of the signal hear only
    // of diameters that were handed to _transmit.
    if (finiteOk("setToolDiameter", {newDiameter})) {
        _transmit(CommandPayload(81).f32(newDiameter).data());
        // Carries the float widened to double, not the number the operator typed: 0.1 arrives as
        // about 0.100000001, so listeners should not compare it for exact equality.
        emit tool_diameter_sent(double(newDiameter));
    }
}

void CommandSet::setToolOffset(float newOffset)
{
    if (finiteOk("setToolOffset", {newOffset})) {
        _transmit(CommandPayload(82).f32(newOffset).data());
        emit tool_offset_sent(double(newOffset));
    }
}

void CommandSet::setSpindleOffset(float newOffset)
{
    if (finiteOk("setSpindleOffset", {newOffset})) {
        _transmit(CommandPayload(119).f32(newOffset).data());
        emit spindle_offset_sent(double(newOffset));
    }
}

void CommandSet::spindleRelease() { sendType(112); }
void CommandSet::spindleForward() { sendType(113); }
void CommandSet::spindleReverse() { sendType(114); }
void CommandSet::spindleOff() { sendType(115); }

void CommandSet::spindleFrequency(float newFreq)
{
    // No signal follows this command, unlike the tool and spindle offsets above.
    if (finiteOk("spindleFrequency", {newFreq}))
        _transmit(CommandPayload(116).f32(newFreq).data());
}

void CommandSet::probeStart() { sendType(96); }
void CommandSet::toolsetStart() { sendType(97); }

// ---- numbered controller settings ----

bool CommandSet::isWritableSetting(quint8 settingNum)
{
    // The gaps are deliberate refusals: 0, 1, 12, 17, 18, 24 and everything from 29 up fall to the
    // default. A new setting must be added here before modifySetting will send it.
    switch (settingNum) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13:
    case 14: case 15: case 16: case 19: case 20: case 21: case 22: case 23: case 25: case 26:
    case 27: case 28:
        return true;
    default:
        return false;
    }
}

void CommandSet::requestAllSettings() { sendType(128); }

void CommandSet::requestOneSetting(quint8 settingNum)
{
    // Reading does not pass through isWritableSetting, so a request for setting 12 goes out
    // although modifySetting would refuse to change it.
    _transmit(CommandPayload(129).u8(settingNum).data());
}

// Checks the number, the axis and then the value, and transmits only when all three pass. Setting
// 5 on axis 1 with the whole number 200 becomes type 130, the bytes 5 and 1, then 200 as a 32-bit
// integer.
void CommandSet::modifySetting(quint8 settingNum, quint8 targetAxis, const SettingValue &settingValue)
{
    // Returns void, which lets each check log its reason and leave the method in a single return
    // statement.
    const auto refuse = [&](const QString &why) {
        LOG_ERROR() << QStringLiteral("modifySetting %1 axis %2: %3; not sent").arg(settingNum).arg(targetAxis).arg(why);
    };
    if (!isWritableSetting(settingNum))
        return refuse(QStringLiteral("no such setting"));
    // Axis indexes 0 to 3 pass; this applies to every setting, so the caller must give an index in
    // that range in each case.
    if (targetAxis > 3)
        return refuse(QStringLiteral("axis index out of range"));

    // The message is built up locally, so a refusal inside the switch below drops the half-filled
    // payload and nothing reaches the link.
    CommandPayload cmd(130);
    cmd.u8(settingNum).u8(targetAxis);
    switch (settingValue.kind()) {
    case SettingValue::Kind::Whole:
    case SettingValue::Kind::Flag:
        // Flags share the integer encoding with whole numbers, so the receiver cannot tell the two
        // kinds apart by their layout.
        cmd.i32(settingValue.whole());
        break;
    case SettingValue::Kind::Real: {
        const double v = settingValue.real();
        // The range is tested before the cast because converting a double beyond the float range
        // is undefined: 1e39 is finite as a double but is refused here. Values within range may
        // still be rounded to the nearest float.
        if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
            return refuse(QStringLiteral("%1 is not a 32-bit float").arg(v));
        cmd.f32(static_cast<float>(v));
        break;
    }
    case SettingValue::Kind::Invalid:
        return refuse(settingValue.reason());
    }
    _transmit(cmd.data());
    // Reached only after the send, since each refusal above has already returned. Any nonzero
    // value counts as on, and a real is tested as a real, so 0.5 reports true rather than being
    // cut to 0.
    if (settingNum == kRotarySwitch)
        emit rotary_switch_sent(settingValue.kind() == SettingValue::Kind::Real ? settingValue.real() != 0
                                                                                : settingValue.whole() != 0);
}

void CommandSet::saveSettings() { sendType(131); }

// ---- status and diagnostic requests ----

void CommandSet::requestStatusLite() { sendType(176); }
void CommandSet::requestWcsOffsets() { sendType(178); }
void CommandSet::requestDistanceMode() { sendType(179); }
void CommandSet::requestProbeState() { sendType(180); }
void CommandSet::requestToolsetState() { sendType(181); }
void CommandSet::requestVoltages() { sendType(182); }
void CommandSet::requestPacketLoss() { sendType(183); }
void CommandSet::requestInputs() { sendType(184); }
void CommandSet::requestTemperatures() { sendType(185); }
void CommandSet::requestOutputs() { sendType(186); }
void CommandSet::requestUnits() { sendType(187); }
void CommandSet::requestHomed() { sendType(188); }
void CommandSet::requestMotorErrors() { sendType(190); }
void CommandSet::requestHomeSwitches() { sendType(191); }
void CommandSet::requestToolDiameter() { sendType(208); }
void CommandSet::requestToolOffset() { sendType(209); }
void CommandSet::requestSpindleState() { sendType(210); }
void CommandSet::requestSpindleCurrent() { sendType(211); }
void CommandSet::requestSpindleTarget() { sendType(212); }
void CommandSet::requestStreamBuffer()
{
    // Counted with the send, so a fenced cycle start knows which answers came after it.
    const std::lock_guard lock(m_orderMutex);
    // Send and count stay under one lock, so another holder of m_orderMutex cannot find a request
    // that is sent but not yet counted.
    sendType(213);
    ++m_bufferRequests;
}
void CommandSet::requestMotorBuffer() { sendType(214); }
void CommandSet::requestCurrentLine() { sendType(215); }
void CommandSet::requestMpos() { sendType(216); }
void CommandSet::requestWatermarks() { sendType(165); }
