// Frame reassembly of the event bus: chunking, resynchronisation after stray or
// corrupted bytes, the buffer reset, bootloader replies and the homed view.
#include "core/Clock.h"
#include "core/events/BusTestKit.h"
#include "core/events/HardwareEvents.h"
#include "support/BoardSimFixture.h"

#include <gtest/gtest.h>

using namespace bustest;
using boardsim::waitUntil;

namespace {

const QByteArray kUnits = frame(187, bytes({0}));  // current_units("metric")
const QByteArray kProbe = frame(180, bytes({1}));  // probe_state(1)
const QByteArray kStatus = statusLite(1, 1, 1, 2, 3, 4, 0, 0, false);
// The first report of an unpaced bus: every value is news, the transitions come last.
const QStringList kStatusSignals = {"status_received()",       "state_report(IDLE)",     "mach_pos([1, 2, 3, 4])",
                                    "current_speeds([0, 0])", "spindle_onoff(false)",   "status_frame()",
                                    "system_mode(IDLE)",       "mach_state(IDLE)"};

struct ChunkCase {
    const char *name;
    QList<QByteArray> chunks;
    QStringList signalLog;
    QString pendingHex;
    QStringList errors;
};

struct Bus : ::testing::Test {
    HardwareEvents bus;
    SignalRecorder rec{&bus};
    LogCapture log;
};

} // namespace

TEST_F(Bus, ChunkSequences)
{
    const QByteArray bigLength = bytes({0x01, 0xFA, 0xB0, 0x00});
    QByteArray unitsRun;
    for (int i = 0; i < 50; ++i)
        unitsRun += kUnits;

    const std::vector<ChunkCase> cases = {
        {"two frames in one chunk", {kUnits + kProbe}, {"current_units(\"metric\")", "probe_state(1)"}, "", {}},
        {"frame over three chunks", {kStatus.left(2), kStatus.mid(2, 20), kStatus.mid(22)}, kStatusSignals, "", {}},
        {"one-byte tail kept", {kUnits + kProbe.left(1)}, {"current_units(\"metric\")"}, "01", {}},
        {"two-byte tail kept", {kUnits + kProbe.left(2)}, {"current_units(\"metric\")"}, "0105", {}},
        {"three-byte tail kept", {kUnits + kProbe.left(3)}, {"current_units(\"metric\")"}, "0105b4", {}},
        {"tail completed by next chunk", {kUnits + kProbe.left(3), kProbe.mid(3)},
         {"current_units(\"metric\")", "probe_state(1)"}, "", {}},
        {"type 189 skipped", {frame(189, bytes({3})) + kUnits}, {"current_units(\"metric\")"}, "", {}},
        {"identity frame: the board started afresh",
         {frame(1, "QMX-2") + kProbe}, {"board_identity()", "probe_state(1)"}, "", {}},
        {"types 2, 163 and unknown skipped",
         {frame(2) + frame(163, bytes({1})) + frame(250, bytes({9})) + kProbe},
         {"probe_state(1)"}, "", {}},
        {"junk before a frame", {bytes({0x33, 0x44}) + kUnits}, {"current_units(\"metric\")"}, "",
         {"Garbage in buffer: 3344"}},
        {"junk between frames", {kUnits + bytes({0xAA, 0xFF}) + kProbe}, {"current_units(\"metric\")", "probe_state(1)"},
         "", {"Garbage in buffer: aaff"}},
        {"junk only", {bytes({0x10, 0x20, 0x30})}, {}, "", {"Garbage in buffer: 102030"}},
        {"wrong end byte", {bytes({0x01, 0x06, 0xBB, 0x00, 0x00, 0x00}) + kUnits}, {"current_units(\"metric\")"}, "",
         {"Corrupted buffer: 0106bb000000"}},
        {"length below 4", {bytes({0x01, 0x02, 0x07, 0x08}) + kProbe}, {"probe_state(1)"}, "",
         {"Corrupted buffer: 01020708"}},
        {"corrupted then junk, one line", {bytes({0x01, 0x00, 0x55, 0x66}) + kUnits}, {"current_units(\"metric\")"}, "",
         {"Corrupted buffer: 01005566"}},
        {"drops on both sides of a good frame",
         {bytes({0x77}) + kUnits + bytes({0x01, 0x05, 0xBB, 0x00, 0x00}) + kProbe},
         {"current_units(\"metric\")", "probe_state(1)"}, "", {"Garbage in buffer: 77", "Corrupted buffer: 0105bb0000"}},
        {"a wrong length waits, then resynchronises", {bigLength, unitsRun},
         QStringList(QList<QString>(50, "current_units(\"metric\")")), "", {"Corrupted buffer: 01fab000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HardwareEvents bus;
        SignalRecorder rec(&bus);
        LogCapture log;
        for (const auto &chunk : c.chunks)
            bus.receiveData(chunk);
        EXPECT_EQ(rec.log(), c.signalLog);
        EXPECT_EQ(QString::fromLatin1(bus.pendingBytes().toHex()), c.pendingHex);
        EXPECT_EQ(log.errors(), c.errors);
    }
}

TEST_F(Bus, SplitFrameIsDecodedOnlyWhenItsLastByteArrives)
{
    bus.receiveData(kStatus.left(1));
    bus.receiveData(kStatus.mid(1, 29));
    EXPECT_TRUE(rec.log().isEmpty());
    EXPECT_EQ(bus.pendingBytes().size(), 30);
    bus.receiveData(kStatus.right(1));
    EXPECT_EQ(rec.log(), kStatusSignals);
    EXPECT_TRUE(bus.pendingBytes().isEmpty());
}

TEST_F(Bus, ResetDropsAHalfFrameOfALostLink)
{
    // Half a status report from the old link, then the link drops and comes back.
    bus.receiveData(kStatus.left(12));
    bus.reset_buffer();
    bus.receiveData(kUnits);
    EXPECT_EQ(rec.log(), QStringList{"current_units(\"metric\")"});
    EXPECT_TRUE(log.errors().isEmpty());
    EXPECT_TRUE(bus.pendingBytes().isEmpty());
}

TEST_F(Bus, WithoutResetAStaleHalfFrameCostsOnlyItself)
{
    bus.receiveData(kStatus.left(12));
    // The new link's bytes are read as the rest of the old frame until its length is
    // reached; then the bus resynchronises and the later reports come through.
    for (int i = 0; i < 10; ++i)
        bus.receiveData(kUnits);
    EXPECT_GE(rec.count("current_units"), 6);
    EXPECT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().startsWith("Corrupted buffer: 011fb0"));
}

TEST_F(Bus, BootloaderReplies)
{
    struct BootCase {
        const char *name;
        QList<QByteArray> chunks;
        QStringList signalLog;
        QString pendingHex;
    };
    const std::vector<BootCase> cases = {
        {"two replies in one chunk", {"*E*B"}, {"boot_erase_complete()", "boot_blank_ok()"}, ""},
        {"asterisk alone waits", {"*"}, {}, "2a"},
        {"reply split over chunks", {"*", "V"}, {"boot_verify_ok()"}, ""},
        {"second reply split", {"*E*", "B"}, {"boot_erase_complete()", "boot_blank_ok()"}, ""},
        {"every reply letter", {"*E*b*B*A*a*V*v*P*p"},
         {"boot_erase_complete()", "boot_blank_failed()", "boot_blank_ok()", "boot_address_ok()",
          "boot_address_fail()", "boot_verify_ok()", "boot_verify_fail()", "boot_program_ok()",
          "boot_program_fail()"},
         ""},
        {"framed report dropped", {kUnits}, {}, ""},
        // Leftovers of the framed link are dropped whole: an asterisk inside them is no reply.
        {"junk before a reply", {"xy*P"}, {}, ""},
        {"replies after dropped junk", {"xy*P", "*A"}, {"boot_address_ok()"}, ""},
        {"unknown letter skipped", {"*Z*A"}, {"boot_address_ok()"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HardwareEvents bus;
        SignalRecorder rec(&bus);
        LogCapture log;
        bus.set_bootloader_mode();
        for (const auto &chunk : c.chunks)
            bus.receiveData(chunk);
        EXPECT_EQ(rec.log(), c.signalLog);
        EXPECT_EQ(QString::fromLatin1(bus.pendingBytes().toHex()), c.pendingHex);
        EXPECT_TRUE(log.errors().isEmpty());
    }
}

TEST_F(Bus, BootloaderFlagIsConsultedBeforeEachMessage)
{
    // A frame decoded, then the search finds the bootloader behind the rest of the chunk.
    bus.receiveData(kUnits + kProbe.left(3));
    bus.bootloader_mode = true;
    bus.receiveData(kProbe.mid(3));
    bus.receiveData("*V");
    EXPECT_EQ(rec.log(), (QStringList{"current_units(\"metric\")", "boot_verify_ok()"}));
    bus.bootloader_mode = false;
    bus.receiveData(kProbe);
    EXPECT_EQ(rec.log(), (QStringList{"current_units(\"metric\")", "boot_verify_ok()", "probe_state(1)"}));
}

TEST_F(Bus, HardwareTypeIsStored)
{
    EXPECT_EQ(bus.hardwareMode.load(), 0);
    bus.set_hardware_type(2);
    EXPECT_EQ(bus.hardwareMode.load(), 2);
}

TEST_F(Bus, MachineHomedFollowsTheBoardAndTheRotarySetting)
{
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(frame(188, bytes({1, 1, 1, 0})));
    EXPECT_FALSE(bus.is_machine_homed()) << "A counts while the rotary axis is enabled";
    bus.receiveData(frame(160, R"({"msgType":"settings","parameter":"axis_enable","value":"0"})"));
    EXPECT_TRUE(bus.is_machine_homed());
    bus.receiveData(frame(160, R"({"msgType":"settings","parameter":"axis_enable","value":1})"));
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(frame(188, bytes({1, 1, 1, 1})));
    EXPECT_TRUE(bus.is_machine_homed());
}

TEST_F(Bus, EstopAndMotorErrorsUnhomeUntilTheBoardReportsHomedAgain)
{
    const QByteArray allHomed = frame(188, bytes({1, 1, 1, 1}));
    bus.receiveData(allHomed);
    ASSERT_TRUE(bus.is_machine_homed());

    bus.receiveData(statusLite(10, 1, 0, 0, 0, 0, 0, 0, false)); // ESTOP
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(statusLite(1, 1, 0, 0, 0, 0, 0, 0, false)); // IDLE again: still lost
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(allHomed);
    EXPECT_TRUE(bus.is_machine_homed());

    bus.receiveData(frame(190, bytes({0x00}))); // no errors: nothing changes
    EXPECT_TRUE(bus.is_machine_homed());
    bus.receiveData(frame(190, bytes({0x04}))); // Y2 faulted: Y lost
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(frame(160, R"({"msgType":"settings","parameter":"axis_enable","value":0})"));
    EXPECT_FALSE(bus.is_machine_homed());
    bus.receiveData(allHomed);
    bus.receiveData(frame(190, bytes({0x10}))); // A faulted with the rotary axis off
    EXPECT_TRUE(bus.is_machine_homed());
}

// One stray header must not blind the bus: a length its type can never have is judged
// at once, any other partial frame is dropped once no byte has come for a while.
TEST_F(Bus, StrayHeaderWithAnImpossibleLengthIsDroppedAtOnce)
{
    bus.receiveData(bytes({0x01, 0xFF, 0xB0}));
    EXPECT_TRUE(bus.pendingBytes().isEmpty());
    bus.receiveData(kStatus);
    EXPECT_EQ(rec.log(), kStatusSignals);
    EXPECT_EQ(log.errors(), QStringList{"Corrupted buffer: 01ffb0"});
    // Texts may be long: a JSON report's header waits for its bytes.
    bus.receiveData(bytes({0x01, 0xFF, 0xA0}));
    EXPECT_EQ(bus.pendingBytes().size(), 3);
}

TEST_F(Bus, PartialFrameIsDroppedFiftyMillisecondsAfterItsLastByte)
{
    ManualClock clock(1000);
    bus.setClock(&clock);
    // Type 0 may be any length: the header waits, and a status report behind it is read
    // as its body.
    bus.receiveData(bytes({0x01, 0x40, 0x00}));
    clock.advance(40);
    bus.receiveData(kStatus);
    clock.advance(HardwareEvents::kPartialFrameMs - 1);
    bus.drop_stale_partial();
    EXPECT_TRUE(rec.log().isEmpty());
    EXPECT_EQ(bus.pendingBytes().size(), 3 + kStatus.size());

    clock.advance(1);
    bus.drop_stale_partial();
    // Dropped from its first byte; the report behind it is found on its own start byte.
    EXPECT_EQ(rec.log(), kStatusSignals);
    EXPECT_TRUE(bus.pendingBytes().isEmpty());
    EXPECT_EQ(log.errors(), QStringList{"Corrupted buffer: 014000"});
}

TEST_F(Bus, QuietLinkAfterAStrayHeaderDecodesTheNextReportOnTime)
{
    // The bus's own timer, on real time.
    bus.receiveData(bytes({0x01, 0x40, 0x00}) + kStatus);
    ASSERT_TRUE(waitUntil([&] { return !rec.log().isEmpty(); }));
    EXPECT_EQ(rec.log(), kStatusSignals);
}

TEST_F(Bus, LostLinkDropsTheHalfFrameAndReturnsTheStateToNone)
{
    bus.receiveData(kStatus.left(12));
    bus.link_lost();
    EXPECT_TRUE(bus.pendingBytes().isEmpty());
    bus.receiveData(kUnits);
    EXPECT_EQ(rec.log(), (QStringList{"state_report(NONE)", "mach_state(NONE)", "current_units(\"metric\")"}));
}
