// Decoders of the fixed-layout reports: overrides, offsets, inputs and outputs, tool and
// spindle values, buffer levels.
#include "core/AppLog.h"
#include "core/events/HardwareEvents.h"
#include "core/events/PayloadReader.h"

#include <cmath>
#include <optional>

using namespace payload;

namespace {

// Percentage fill of a board buffer; nothing when the board reports no size.
std::optional<int> fillPercent(int level, int size)
{
    // A size of 0 would divide by zero. Otherwise the fraction is dropped, so 5 of 32 gives 500 /
    // 32 = 15, and a level above the size is not capped at 100.
    if (size == 0)
        return std::nullopt;
    return level * 100 / size;
}

} // namespace

void HardwareEvents::overrideMessage(QByteArrayView p)
{
    // Both bytes go out as received, 0 to 255, with no scaling or limit.
    emit feed_override(u8(p, 0));
    emit spindle_override(u8(p, 1));
}

void HardwareEvents::wcsOffsetMessage(QByteArrayView p)
{
    // Four little-endian floats, one every 4 bytes, so the layout must be at least 16 bytes long;
    // f32le widens each to double without changing its value.
    emit wcs_offset(AxisVector{f32le(p, 0), f32le(p, 4), f32le(p, 8), f32le(p, 12)});
}

void HardwareEvents::distanceModeMessage(QByteArrayView p)
{
    emit dist_mode(u8(p, 0) == 0 ? QStringLiteral("ABS") : QStringLiteral("INC"));
}

void HardwareEvents::probeStateMessage(QByteArrayView p)
{
    emit probe_state(u8(p, 0) != 0 ? 1 : 0);
}

void HardwareEvents::toolsetStateMessage(QByteArrayView p)
{
    emit toolset_state(u8(p, 0) != 0 ? 1 : 0);
}

void HardwareEvents::voltageMessage(QByteArrayView p)
{
    emit voltage(DoublePair{f32le(p, 0), f32le(p, 4)});
}

void HardwareEvents::packetLossMessage(QByteArrayView p)
{
    emit spindle_packet_loss(u8(p, 0));
}

void HardwareEvents::inputsMessage(QByteArrayView p)
{
    const quint8 bits = u8(p, 0);
    // Bit i becomes inputs[i], lowest bit first: 0x05 sets inputs 0 and 2 and clears the other
    // six.
    InputFlags inputs{};
    for (int i = 0; i < 8; ++i)
        inputs[i] = (bits >> i) & 1;
    emit gpio_inputs(inputs);
}

void HardwareEvents::temperaturesMessage(QByteArrayView p)
{
    Temperatures degrees{};
    // The bytes are signed, so readings below zero come through: 0xF6 is -10, where u8 would give
    // 246.
    for (int i = 0; i < 5; ++i)
        degrees[i] = s8(p, i);
    emit temperature(degrees);
}

void HardwareEvents::outputsMessage(QByteArrayView p)
{
    const quint8 bits = u8(p, 0);
    OutputFlags outputs{};
    // Only the low four bits are used: 0x1A sets outputs 1 and 3, and its bit 4 is dropped.
    for (int i = 0; i < 4; ++i)
        outputs[i] = (bits >> i) & 1;
    emit gpio_output(outputs);
}

void HardwareEvents::unitsMessage(QByteArrayView p)
{
    emit current_units(u8(p, 0) == 0 ? QStringLiteral("metric") : QStringLiteral("imperial"));
}

void HardwareEvents::homeSwitchesMessage(QByteArrayView p)
{
    // The byte is passed on whole, not split into flags as inputsMessage does.
    emit limit_switches(u8(p, 0));
}

void HardwareEvents::toolSelectMessage(QByteArrayView p)
{
    emit tool_select(i32le(p, 0));
}

void HardwareEvents::currentWcsMessage(QByteArrayView p)
{
    const int index = u8(p, 0);
    QString wcs;
    // 255 sends a null string. 0 to 5 give G54 to G59, and from 6 on the suffix counts up from 1:
    // 6 gives G59.1, 8 gives G59.3.
    if (index == 255)
        wcs = QString();
    else if (index <= 5)
        wcs = QStringLiteral("G%1").arg(54 + index);
    else
        wcs = QStringLiteral("G59.%1").arg(index - 5);
    emit wcs_current(wcs);
}

void HardwareEvents::toolDiameterMessage(QByteArrayView p)
{
    emit tool_diameter(f32le(p, 0));
}

void HardwareEvents::toolOffsetMessage(QByteArrayView p)
{
    emit tool_offset(f32le(p, 0));
}

void HardwareEvents::spindleStateMessage(QByteArrayView p)
{
    emit spindle_connected(u8(p, 0) != 0);
}

void HardwareEvents::spindleCurrentMessage(QByteArrayView p)
{
    emit spindle_current(u16be(p, 0));
    // The torque arrives in tenths and loses its sign: -125 is sent as 12.5. Widening to int
    // before std::abs keeps -32768 in range.
    emit spindle_torque(std::abs(static_cast<int>(i16be(p, 2))) / 10.0);
}

void HardwareEvents::spindleTargetMessage(QByteArrayView p)
{
    emit spindle_target(u16be(p, 0));
}

void HardwareEvents::streamBufferMessage(QByteArrayView p)
{
    // Counted before the size check, so a report ignored for its size of 0 still counts.
    ++streamBufferReports;
    const int level = u8(p, 0);
    const int size = u8(p, 1);
    const std::optional<int> percent = fillPercent(level, size);
    if (!percent) {
        LOG_DEBUG() << "Stream buffer report with size 0 ignored";
        return;
    }
    emit stream_level(*percent);
    emit planner_update(IntPair{level, size});
}

void HardwareEvents::motorBufferMessage(QByteArrayView p)
{
    // The same sum as for the stream buffer, but the raw level and size are not sent on.
    const std::optional<int> percent = fillPercent(u8(p, 0), u8(p, 1));
    if (!percent) {
        LOG_DEBUG() << "Motor buffer report with size 0 ignored";
        return;
    }
    emit motor_level(*percent);
}

void HardwareEvents::currentLineMessage(QByteArrayView p)
{
    emit current_line(i32le(p, 0));
}

void HardwareEvents::toolsetResultMessage(QByteArrayView p)
{
    emit toolset_result(f32le(p, 0));
}

void HardwareEvents::spindleOffsetMessage(QByteArrayView p)
{
    emit spindle_offset(f32le(p, 0));
}

void HardwareEvents::dwellTimerMessage(QByteArrayView p)
{
    emit dwell_timer(f32le(p, 0));
}

void HardwareEvents::pauseStartedMessage(QByteArrayView)
{
    emit pause_started();
}
