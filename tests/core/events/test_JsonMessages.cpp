// The board's JSON messages (type 160).
#include "core/events/BusTestKit.h"
#include "core/events/HardwareEvents.h"

#include <gtest/gtest.h>

using namespace bustest;

namespace {

// Builds a type 160 frame around the text. QByteArray(text) stops at the first zero byte, so a
// payload with raw bytes has to go to frame(160, ...) directly, as the non-UTF-8 case below does.
QByteArray json(const char *text)
{
    return frame(160, QByteArray(text));
}

// One message and everything the bus must emit for it. An empty signalLog is a real expectation:
// the message has to pass without a recorded signal.
struct JsonCase {
    // Points at a string literal, which lives as long as the program, so the struct owns nothing.
    const char *json;
    // Compared as a whole list, so a missing, extra or reordered signal fails the case.
    QStringList signalLog;
};

} // namespace

// Besides the mapping from parameter to signal, the table pins the conversions: a number may come
// as text ("0.5" gives 0.5, "5" gives 5), 1000.0 counts as the whole number 1000, and a numeric
// serial number 12345 comes out as the text "12345".
TEST(JsonMessages, MessagesAndSettings)
{
    // In homingStatus one value stands for a pair: torque 120 is reported as [120, 120] and thresh
    // 300 as [300, 300], while speed stays a single number.
    const std::vector<JsonCase> cases = {
        {R"({"msgType":"fileCount","Count":3})", {"file_count(3)"}},
        {R"({"msgType":"homingStatus","torque":120,"thresh":300,"speed":800})",
         {"torque([120, 120])", "stall_threshold([300, 300])", "homing_speed(800)"}},
        {R"({"msgType":"watermark","task":4,"watermark":512})", {"diag_watermark([4, 512])"}},
        {R"({"msgType":"offsets","index":2,"value":[1.5,-2,0,0]})", {"work_offsets((2, [1.5, -2, 0, 0]))"}},
        {R"({"msgType":"settings","parameter":"junction","value":0.02})", {"settings_junction(0.02)"}},
        {R"({"msgType":"settings","parameter":"arc","value":"0.5"})", {"settings_arc(0.5)"}},
        {R"({"msgType":"settings","parameter":"assigned_axis","value":[0,1,1,2,3]})",
         {"settings_axis([0, 1, 1, 2, 3])"}},
        {R"({"msgType":"settings","parameter":"steps","value":[800,800,800,200]})",
         {"settings_steps([800, 800, 800, 200])"}},
        {R"({"msgType":"settings","parameter":"max_v","value":[5000,5000,5000,21600]})",
         {"settings_max_v([5000, 5000, 5000, 21600])"}},
        {R"({"msgType":"settings","parameter":"accel","value":[1,2,3,4]})", {"settings_accel([1, 2, 3, 4])"}},
        {R"({"msgType":"settings","parameter":"min_travel","value":[0,0,-100,-720]})",
         {"settings_min_travel([0, 0, -100, -720])"}},
        {R"({"msgType":"settings","parameter":"max_travel","value":[100.5,100,0,720]})",
         {"settings_max_travel([100.5, 100, 0, 720])"}},
        {R"({"msgType":"settings","parameter":"home_v","value":[1,1,1,1]})", {"settings_home_v([1, 1, 1, 1])"}},
        {R"({"msgType":"settings","parameter":"home_pos","value":[0,0,0,0]})", {"settings_home_pos([0, 0, 0, 0])"}},
        {R"({"msgType":"settings","parameter":"inverted","value":[true,false,false,true]})",
         {"settings_inverted([true, false, false, true])"}},
        {R"({"msgType":"settings","parameter":"hold","value":[8,8,8,8]})", {"settings_hold_current([8, 8, 8, 8])"}},
        {R"({"msgType":"settings","parameter":"run","value":[16,16,16,16]})", {"settings_run_current([16, 16, 16, 16])"}},
        {R"({"msgType":"settings","parameter":"microsteps","value":[4,4,4,4]})", {"settings_microsteps([4, 4, 4, 4])"}},
        {R"({"msgType":"settings","parameter":"probe","value":[1,2,3]})", {"settings_probe([1, 2, 3])"}},
        {R"({"msgType":"settings","parameter":"spindle_mode","value":3})", {"settings_spindle_mode(3)"}},
        {R"({"msgType":"settings","parameter":"spindle_delay","value":"5"})", {"settings_spindle_delay(5)"}},
        {R"({"msgType":"settings","parameter":"pwm_freq","value":1000})", {"settings_pwm_freq(1000)"}},
        {R"({"msgType":"settings","parameter":"pwm_max","value":1000.0})", {"settings_pwm_max(1000)"}},
        {R"({"msgType":"settings","parameter":"serial_num","value":"QMX2-0042"})",
         {"settings_serial_num(\"QMX2-0042\")"}},
        {R"({"msgType":"settings","parameter":"serial_num","value":12345})", {"settings_serial_num(\"12345\")"}},
        {R"({"msgType":"settings","parameter":"axis_enable","value":"0"})", {"settings_rotary_enabled(false)"}},
        {R"({"msgType":"settings","parameter":"axis_enable","value":1})", {"settings_rotary_enabled(true)"}},
        {R"({"msgType":"settings","parameter":"probe_speed","value":250})", {"settings_probe_speed(250)"}},
        // Ignored: unknown parameter or type, no type at all.
        {R"({"msgType":"settings","parameter":"colour","value":1})", {}},
        {R"({"msgType":"weather","value":1})", {}},
        {R"({"Count":3})", {}},
    };
    for (const auto &c : cases) {
        // The expectation is shared by all rows, so the trace puts the JSON text into a failure to
        // tell which row broke.
        SCOPED_TRACE(c.json);
        // A new bus for each row keeps state apart: axis_enable "0" clears rotaryEnabled, and that
        // must not reach the next row.
        HardwareEvents bus;
        // Has to be attached before receiveData. The log is read straight after that call with no
        // event loop in between, so the signals must arrive during it.
        SignalRecorder rec(&bus);
        bus.receiveData(json(c.json));
        EXPECT_EQ(rec.log(), c.signalLog);
    }
}

// Follows the state behind settings_rotary_enabled through both directions on one bus, so the
// second message starts from the flag the first one cleared.
TEST(JsonMessages, AxisEnableDrivesTheRotaryFlag)
{
    HardwareEvents bus;
    // The flag starts out true; without this check the false below could be the initial value and
    // not the message's effect.
    EXPECT_TRUE(bus.rotaryEnabled.load());
    bus.receiveData(json(R"({"msgType":"settings","parameter":"axis_enable","value":"0"})"));
    EXPECT_FALSE(bus.rotaryEnabled.load());
    // 2 and not 1, so that a number other than 0 is shown to switch the flag on, not just an exact
    // 1.
    bus.receiveData(json(R"({"msgType":"settings","parameter":"axis_enable","value":2})"));
    EXPECT_TRUE(bus.rotaryEnabled.load());
}

// Each bad message shares one receiveData call with a good frame. The good frame's signal must be
// the only one, which shows both that the bad message emits nothing and that the bytes after it
// are still read.
TEST(JsonMessages, UndecodableMessagesAreDroppedAndTheBusGoesOn)
{
    // A frame without payload whose signal, pause_started(), marks that reading went on.
    const QByteArray next = frame(220);
    // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. Partly good messages are
    // dropped whole: torque 1 without the other homing values gives no torque signal, and [1,"x"]
    // gives no offsets for its valid first element.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"not UTF-8", frame(160, bytes({'{', 0xC3, 0x28, '}'}))},
        {"not JSON", json(R"({"msgType":"fileCount","Count":)")},
        {"not an object", json("[1,2]")},
        {"empty", frame(160)},
        {"count is no number", json(R"({"msgType":"fileCount","Count":"many"})")},
        {"homing status incomplete", json(R"({"msgType":"homingStatus","torque":1})")},
        {"offsets without values", json(R"({"msgType":"offsets","index":1})")},
        {"offset value not a number", json(R"({"msgType":"offsets","index":1,"value":[1,"x"]})")},
        {"list setting not a list", json(R"({"msgType":"settings","parameter":"steps","value":800})")},
        {"whole setting not a number", json(R"({"msgType":"settings","parameter":"spindle_mode","value":"abc"})")},
        {"decimal setting not a number", json(R"({"msgType":"settings","parameter":"junction","value":[1]})")},
        {"setting without value", json(R"({"msgType":"settings","parameter":"pwm_max"})")},
        {"axis_enable not a number", json(R"({"msgType":"settings","parameter":"axis_enable","value":"yes"})")},
    };
    for (const auto &[name, bad] : cases) {
        SCOPED_TRACE(name);
        HardwareEvents bus;
        SignalRecorder rec(&bus);
        // The bad frame goes first; the other way round, the good frame's signal would say nothing
        // about recovery.
        bus.receiveData(bad + next);
        EXPECT_EQ(rec.log(), QStringList{"pause_started()"});
        // Matters most for axis_enable "yes": text that is no number must leave the flag at its
        // initial true, not be taken as 0.
        EXPECT_TRUE(bus.rotaryEnabled.load());
    }
}
