// Payload decoders of the event bus: what each received message emits.
#include "core/events/BusTestKit.h"
#include "core/events/HardwareEvents.h"

#include <gtest/gtest.h>

using namespace bustest;

namespace {

// One table row: the name labels a failure, and signalLog is the complete expected recording, so
// an extra signal fails the row as much as a missing one. An empty list means the frame must emit
// nothing.
struct DecoderCase {
    const char *name;
    QByteArray frame;
    QStringList signalLog;
};

QByteArray f32s(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values)
        out += f32(v);
    return out;
}

// The detour through a signed value keeps the bits: 0xFFFFFFFF becomes -1 and goes out as FF FF FF
// FF.
QByteArray u32s(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 v : values)
        out += i32(qint32(v));
    return out;
}

// Each call decodes on a new bus, so values remembered from an earlier case cannot suppress a
// signal. The chunk may hold several frames back to back. The recorder is connected directly, so
// the log can be read as soon as receiveData returns.
QStringList run(const QByteArray &chunk)
{
    HardwareEvents bus;
    SignalRecorder rec(&bus);
    bus.receiveData(chunk);
    return rec.log();
}

} // namespace

// The steps share one bus because they test what it remembers from report to report. Each
// expectation depends on the reports before it, so the steps cannot be reordered or run alone.
TEST(Decoders, StatusLiteEmitsOnlyWhatChanged)
{
    HardwareEvents bus;
    SignalRecorder rec(&bus);
    bus.receiveData(statusLite(2, 2, 1.5f, -2, 0.25f, 90, 1000, 1200, true));
    EXPECT_EQ(rec.log(), (QStringList{"status_received()", "state_report(CYCLE)", "mach_pos([1.5, -2, 0.25, 90])",
                                      "current_speeds([1000, 1200])", "spindle_onoff(true)", "status_frame()",
                                      "system_mode(HOMING)", "mach_state(CYCLE)"}));
    // This empties the recording but not the bus, whose remembered values the next step compares
    // against.
    rec.clear();
    // The same report again: only what every report carries for the polling and the stream.
    bus.receiveData(statusLite(2, 2, 1.5f, -2, 0.25f, 90, 1000, 1200, true));
    EXPECT_EQ(rec.log(), (QStringList{"status_received()", "state_report(CYCLE)", "status_frame()"}));
    rec.clear();
    // A position request between two equal reports does not count as a change.
    bus.receiveData(frame(216, f32s({7, 8, 9, 10})));
    bus.receiveData(statusLite(2, 2, 1.5f, -2, 0.25f, 90, 1000, 1300, false));
    // The position is compared with the last status report, not with the 7, 8, 9, 10 just sent, so
    // no second mach_pos appears. The target speed went from 1200 to 1300, and current_speeds
    // carries both speeds although the current one stayed at 1000.
    EXPECT_EQ(rec.log(), (QStringList{"mach_pos([7, 8, 9, 10])", "status_received()", "state_report(CYCLE)",
                                      "current_speeds([1000, 1300])", "spindle_onoff(false)", "status_frame()"}));
    rec.clear();
    // A change of state alone, then back: each transition goes out.
    bus.receiveData(statusLite(1, 2, 1.5f, -2, 0.25f, 90, 1000, 1300, false)
                    + statusLite(2, 2, 1.5f, -2, 0.25f, 90, 1000, 1300, false));
    // Both reports arrive in one chunk and must still be handled one after the other: CYCLE to
    // IDLE, then back to CYCLE.
    EXPECT_EQ(rec.count("mach_state"), 2);
    EXPECT_EQ(rec.argsOf("mach_state", 0).value(0).value<MachState>(), MachState::IDLE);
    EXPECT_EQ(rec.argsOf("mach_state", 1).value(0).value<MachState>(), MachState::CYCLE);
    EXPECT_EQ(rec.count("system_mode"), 0);
    // A lost link is news once, and the next board's first report is news again.
    rec.clear();
    bus.link_lost();
    bus.receiveData(statusLite(2, 2, 1.5f, -2, 0.25f, 90, 1000, 1300, false));
    // After the loss, the spindle flag, the mode and the state go out again although the report
    // repeats the values from before it. Position and speeds are unchanged and stay silent, so the
    // loss does not reset everything the bus remembers.
    EXPECT_EQ(rec.log(), (QStringList{"state_report(NONE)", "mach_state(NONE)", "status_received()",
                                      "state_report(CYCLE)", "spindle_onoff(false)", "status_frame()",
                                      "system_mode(HOMING)", "mach_state(CYCLE)"}));
}

// A bus that compared its first report with zero-initialised members would see no change here and
// leave out the position, the speeds and the spindle flag.
TEST(Decoders, FirstStatusReportOfZerosStillCountsAsAChange)
{
    EXPECT_EQ(run(statusLite(1, 1, 0, 0, 0, 0, 0, 0, false)),
              (QStringList{"status_received()", "state_report(IDLE)", "mach_pos([0, 0, 0, 0])",
                           "current_speeds([0, 0])", "spindle_onoff(false)", "status_frame()", "system_mode(IDLE)",
                           "mach_state(IDLE)"}));
}

// State 30 and mode 9 have no name and must fall back to NONE and UNDEFINED, while state 24 and
// mode 8 still have one. Both reports go through the same bus, and contains() ignores the other
// signals they cause.
TEST(Decoders, OutOfRangeStateAndModeIndexes)
{
    const QStringList log = run(statusLite(30, 9, 0, 0, 0, 0, 0, 0, false) + statusLite(24, 8, 0, 0, 0, 0, 0, 0, false));
    EXPECT_TRUE(log.contains("mach_state(NONE)"));
    EXPECT_TRUE(log.contains("system_mode(UNDEFINED)"));
    EXPECT_TRUE(log.contains("mach_state(OFFLINE)"));
    EXPECT_TRUE(log.contains("system_mode(RESTORE)"));
}

// Bit fields are listed lowest bit first: 0x16 is binary 10110 and gives [0, 1, 1, 0, 1]. Of the
// outputs byte 0xFA the low four bits count, giving [0, 1, 0, 1]. Flag bytes are set by any of the
// nonzero values tried, so a probe byte of 5 reads as 1.
TEST(Decoders, FixedLayoutReports)
{
    QByteArray marks;
    for (quint32 i = 1; i <= 14; ++i)
        marks += u32s({i * 100});
    // The fifteenth value has its top bit set to prove that the marks are unsigned; a signed
    // decode would print -1. Together they fill 15 * 4 = 60 bytes.
    marks += u32s({0xFFFFFFFFu});

    // Most numbers are little-endian, as in the homing status, where FB FF is -5 and 2C 01 is 300.
    // The spindle reports are big-endian: 2E E0 is 12000, and FF 38 is -200, which comes out as a
    // torque of 20. Buffer levels are whole percentages rounded down, so 3 of 8 gives 37, and a
    // size of 0 emits nothing at all.
    const std::vector<DecoderCase> cases = {
        {"overrides", frame(177, bytes({120, 90})), {"feed_override(120)", "spindle_override(90)"}},
        {"wcs offsets", frame(178, f32s({1, 2, -3.5f, 4})), {"wcs_offset([1, 2, -3.5, 4])"}},
        {"distance ABS", frame(179, bytes({0})), {"dist_mode(\"ABS\")"}},
        {"distance INC", frame(179, bytes({2})), {"dist_mode(\"INC\")"}},
        {"probe on", frame(180, bytes({5})), {"probe_state(1)"}},
        {"probe off", frame(180, bytes({0})), {"probe_state(0)"}},
        {"tool setter", frame(181, bytes({1})), {"toolset_state(1)"}},
        {"voltages", frame(182, f32s({24, 5})), {"voltage([24, 5])"}},
        {"packet loss", frame(183, bytes({7})), {"spindle_packet_loss(7)"}},
        {"inputs", frame(184, bytes({0x81})), {"gpio_inputs([1, 0, 0, 0, 0, 0, 0, 1])"}},
        {"temperatures", frame(185, bytes({25, 0xFF, 0x80, 0x7F, 0})), {"temperature([25, -1, -128, 127, 0])"}},
        {"outputs", frame(186, bytes({0xFA})), {"gpio_output([0, 1, 0, 1])"}},
        {"metric", frame(187, bytes({0})), {"current_units(\"metric\")"}},
        {"imperial", frame(187, bytes({3})), {"current_units(\"imperial\")"}},
        {"homed", frame(188, bytes({1, 1, 0, 2})), {"home_state([1, 1, 0, 1])"}},
        {"motor errors", frame(190, bytes({0x16})), {"motor_error([0, 1, 1, 0, 1])"}},
        {"home switches", frame(191, bytes({0x1F})), {"limit_switches(31)"}},
        {"tool select", frame(192, i32(12)), {"tool_select(12)"}},
        {"wcs none", frame(194, bytes({255})), {"wcs_current(\"\")"}},
        {"wcs G54", frame(194, bytes({0})), {"wcs_current(\"G54\")"}},
        {"wcs G59", frame(194, bytes({5})), {"wcs_current(\"G59\")"}},
        {"wcs G59.1", frame(194, bytes({6})), {"wcs_current(\"G59.1\")"}},
        {"wcs G59.3", frame(194, bytes({8})), {"wcs_current(\"G59.3\")"}},
        {"tool diameter", frame(208, f32s({6.35f})), {"tool_diameter(6.35)"}},
        {"tool offset", frame(209, f32s({-12.5f})), {"tool_offset(-12.5)"}},
        {"spindle connected", frame(210, bytes({1})), {"spindle_connected(true)"}},
        {"spindle current", frame(211, bytes({0x2E, 0xE0, 0xFF, 0x38})), {"spindle_current(12000)", "spindle_torque(20)"}},
        {"spindle target", frame(212, bytes({0x5D, 0xC0})), {"spindle_target(24000)"}},
        {"stream buffer", frame(213, bytes({3, 8})), {"stream_level(37)", "planner_update([3, 8])"}},
        {"stream buffer size 0", frame(213, bytes({5, 0})), {}},
        {"motor buffer", frame(214, bytes({8, 16})), {"motor_level(50)"}},
        {"motor buffer size 0", frame(214, bytes({1, 0})), {}},
        {"current line", frame(215, i32(1234)), {"current_line(1234)"}},
        {"position", frame(216, f32s({1, 2, 3, 4})), {"mach_pos([1, 2, 3, 4])"}},
        {"tool setter result", frame(217, f32s({-33.5f})), {"toolset_result(-33.5)"}},
        {"spindle offset", frame(218, f32s({100.25f})), {"spindle_offset(100.25)"}},
        {"dwell", frame(219, f32s({2.5f})), {"dwell_timer(2.5)"}},
        {"pause", frame(220), {"pause_started()"}},
        {"homing status", frame(164, bytes({2, 100, 0, 0xFB, 0xFF, 0x2C, 0x01, 0x36, 0x01}) + f32s({500})),
         {"homing_axis(2)", "torque([100, -5])", "stall_threshold([300, 310])", "homing_speed(500)"}},
        {"watermarks", frame(165, marks),
         {"diag_watermark([100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 4294967295])"}},
        {"programmer status", frame(241, bytes({0x15, 1}) + i32(-3) + bytes({9})),
         {"prog_usb_connected(true)", "prog_bootloader_enabled(false)", "prog_pwr_ctrl_state(true)",
          "prog_probe_state(false)", "prog_toolset_state(true)", "prog_encoder_count([1, -3])",
          "prog_status_received(true)", "prog_output_state(9)"}},
        {"programmer scope", frame(242, bytes({3, 10, 20, 255})), {"prog_scope_data((3, [10, 20, 255]))"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.frame), c.signalLog);
    }
}

// The single payload byte of message 161 selects a signal without arguments. A null name marks a
// code that must emit nothing, and several of these sit right beside the used ranges, such as 0
// and 21.
TEST(Decoders, StatusCodes)
{
    const std::vector<std::pair<int, const char *>> cases = {
        {1, "eeprom_complete()"},   {16, "probe_fail()"},     {17, "probe_success()"},     {18, "toolset_fail()"},
        {19, "toolset_success()"},  {20, "toolchange_request()"}, {65, "planner_ack()"}, {66, "planner_nack()"},
        {67, "prog_end()"},         {68, "steppers_started()"}, {69, "steppers_stopped()"}, {70, "stepper_error()"},
        {0, nullptr},               {21, nullptr},            {144, nullptr},              {149, nullptr},
        {255, nullptr},
    };
    for (const auto &[code, signal] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(run(frame(161, bytes({code}))), signal ? QStringList{signal} : QStringList{});
    }
}

TEST(Decoders, ErrorCodeIsLoggedAndEmittedWithItsLine)
{
    struct Case {
        int code;
        quint32 line;
        const char *text;
    };
    for (const auto &c : {Case{15, 12, "Error line 12: Invalid arc radius"}, Case{200, 7, "Error line 7: Undefined error"},
                          Case{17, 0, "Error line 0: Undefined error"},
                          Case{254, 4000000000u, "Error line 4000000000: Machine not ready"}}) {
        // Declared inside the loop so that each case starts with an empty log and the handler is
        // restored before the next capture is installed.
        LogCapture log;
        EXPECT_EQ(run(frame(162, bytes({c.code}) + u32s({c.line}))),
                  QStringList{QStringLiteral("hardware_error(\"%1\")").arg(c.text)});
        EXPECT_EQ(log.errors(), QStringList{c.text});
    }
}

// The log line carries a prefix that the signal leaves out. In the broken text, C3 announces a
// two-byte character but 28 cannot continue it, so C3 becomes U+FFFD and 28 survives as an opening
// bracket.
TEST(Decoders, ErrorBufferText)
{
    LogCapture log;
    EXPECT_EQ(run(frame(166, "G1 X")), QStringList{"error_buffer(\"G1 X\")"});
    EXPECT_EQ(log.errors(), QStringList{"Gcode error buffer: G1 X"});
    // Broken UTF-8 still reaches the operator, with a replacement character.
    EXPECT_EQ(run(frame(166, bytes({'A', 0xC3, 0x28}))), QStringList{QStringLiteral("error_buffer(\"A\uFFFD(\")")});
}

TEST(Decoders, ShortPayloadIsDroppedWithALogLineAndTheNextFrameDecoded)
{
    // Pairs of message type and the smallest payload its decoder accepts. For 176 that is the 27
    // bytes statusLite builds; for 242 it is the channel byte alone, as the samples after it vary
    // in number. A new fixed-layout message belongs here too.
    const std::vector<std::pair<int, int>> layouts = {
        {161, 1},  {162, 5},  {164, 13}, {165, 60}, {176, 27}, {177, 2},  {178, 16}, {179, 1},  {180, 1},
        {181, 1},  {182, 8},  {183, 1},  {184, 1},  {185, 5},  {186, 1},  {187, 1},  {188, 4},  {190, 1},
        {191, 1},  {192, 4},  {194, 1},  {208, 4},  {209, 4},  {210, 1},  {211, 4},  {212, 2},  {213, 2},
        {214, 2},  {215, 4},  {216, 16}, {217, 4},  {218, 4},  {219, 4},  {241, 7},  {242, 1},
    };
    for (const auto &[type, size] : layouts) {
        SCOPED_TRACE(type);
        LogCapture log;
        // One byte below the minimum is the closest miss; where the minimum is 1, the payload is
        // empty. frame() still writes a matching length, so the frame itself is well formed and
        // the decoder has to notice the shortage.
        const QByteArray shortFrame = frame(type, QByteArray(size - 1, char(0x02)));
        // The pause frame needs no payload and shows that the parser is still in step. As its
        // signal must be the only one, the short frame cannot have emitted part of its values.
        EXPECT_EQ(run(shortFrame + frame(220)), QStringList{"pause_started()"});
        // Exactly one warning is allowed. The assertion has to be fatal, because the next line
        // calls first(), which needs a list that is not empty.
        ASSERT_EQ(log.warnings().size(), 1);
        EXPECT_TRUE(log.warnings().first().startsWith("Short ")) << log.warnings().first().toStdString();
    }
}
