// Decoders of homing telemetry, task watermarks and the programmer fixture's reports.
#include "core/events/HardwareEvents.h"
#include "core/events/PayloadReader.h"

using namespace payload;

// dispatch passes on no payload under 13 bytes, which these offsets need: one byte, four 16-bit
// values and a float.
void HardwareEvents::homingMessage(QByteArrayView p)
{
    emit homing_axis(u8(p, 0));
    emit torque(IntPair{i16le(p, 1), i16le(p, 3)});
    emit stall_threshold(IntPair{i16le(p, 5), i16le(p, 7)});
    emit homing_speed(f32le(p, 9));
}

void HardwareEvents::watermarkMessage(QByteArrayView p)
{
    Watermarks values;
    values.reserve(15);
    // Fifteen 4-byte counters fill the 60-byte layout; the list holds 64-bit values, so counts
    // above 2147483647 stay positive.
    for (int i = 0; i < 15; ++i)
        values.append(u32le(p, i * 4));
    emit diag_watermark(values);
}

void HardwareEvents::progStatusMessage(QByteArrayView p)
{
    // One bit per state: flags of 0x05 report USB connected and power control on, the other three
    // off.
    const quint8 flags = u8(p, 0);
    emit prog_usb_connected(flags & 0x01);
    emit prog_bootloader_enabled(flags & 0x02);
    emit prog_pwr_ctrl_state(flags & 0x04);
    emit prog_probe_state(flags & 0x08);
    emit prog_toolset_state(flags & 0x10);
    emit prog_encoder_count(IntPair{u8(p, 1), i32le(p, 2)});
    emit prog_status_received(true);
    emit prog_output_state(u8(p, 6));
}

void HardwareEvents::progScopeMessage(QByteArrayView p)
{
    ScopeData data;
    data.channel = u8(p, 0);
    // The layout's minimum of one byte keeps this from going negative; a payload with only the
    // channel gives an empty sample list.
    data.samples.reserve(p.size() - 1);
    for (qsizetype i = 1; i < p.size(); ++i)
        data.samples.append(u8(p, i));
    emit prog_scope_data(data);
}
