/*
 * Checks the bytes that CommandSet hands to its frame sink, using tables of calls and expected
 * results. One table pairs calls with the exact frame they must produce, another pairs calls
 * holding impossible values with a piece of the error they must log. In both, a row's function
 * runs on a fresh CommandSet whose sink collects frames while a LogCapture gathers errors, so a
 * call sends one frame and logs nothing, or sends nothing and logs one error. Two further tests
 * cover how serial numbers are cut and how a QVariant's stored type decides a setting value's
 * kind.
 */
#include "core/events/BusTestKit.h"
#include "core/link/CommandSet.h"

#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using bustest::LogCapture;

namespace {

// A CommandSet with its output kept in memory, so no port or board is needed.
struct Captured {
    CommandSet cs;
    QList<QByteArray> frames;
    Captured()
    {
        // The sink holds the address of this object, so a Captured has to stay where it was built;
        // a copied sink would still append to the frames of the first one.
        cs.setFrameSink([this](const QByteArray &f) { frames << f; });
    }
};

QString hex(const QByteArray &b)
{
    // Gives upper-case pairs split by single spaces, such as "01 05 00 03 FF", so the expected
    // strings in the table must be written in just that form.
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

struct BuilderCase {
    const char *call;
    // Takes the CommandSet as an argument instead of capturing one, which lets the table be built
    // once and each row run on a new object.
    std::function<void(CommandSet &)> send;
    const char *bytes;
};

// NaN is false in every ordered comparison, so a check such as "x > limit" would let it through.
// It is therefore tried separately from infinity.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Every command with the exact frame it puts on the wire.
const std::vector<BuilderCase> &builderCases()
{
    // A frame is 01, its total length, 00, the command, the payload and FF. jogDistance carries
    // five 32-bit floats, so its length is 4 + 20 + 1 = 25, written 19. Numbers go low byte first:
    // 2.5 is 00 00 20 40 and 1000 is E8 03 00 00. A payload is not escaped, as filePacket shows
    // with an FF in its middle, so the end of a frame follows from the length and not from the
    // first FF. The command number alone does not name the call: 07 serves both motorReset and
    // progProbe.
    static const std::vector<BuilderCase> cases = {
        {"requestAbort", [](CommandSet &c) { c.requestAbort(); }, "01 05 00 03 FF"},
        {"requestFeedHold", [](CommandSet &c) { c.requestFeedHold(); }, "01 05 00 04 FF"},
        {"requestCycleStop", [](CommandSet &c) { c.requestCycleStop(); }, "01 05 00 05 FF"},
        {"requestCycleStart", [](CommandSet &c) { c.requestCycleStart(); }, "01 05 00 06 FF"},
        {"increaseFeedOverride", [](CommandSet &c) { c.increaseFeedOverride(); }, "01 05 00 14 FF"},
        {"decreaseFeedOverride", [](CommandSet &c) { c.decreaseFeedOverride(); }, "01 05 00 15 FF"},
        {"increaseSpindleOverride", [](CommandSet &c) { c.increaseSpindleOverride(); }, "01 05 00 1A FF"},
        {"decreaseSpindleOverride", [](CommandSet &c) { c.decreaseSpindleOverride(); }, "01 05 00 1B FF"},
        {"resetOverrides", [](CommandSet &c) { c.resetOverrides(); }, "01 05 00 16 FF"},

        {"sysMode(0)", [](CommandSet &c) { c.sysMode(quint8(0)); }, "01 06 00 0A 00 FF"},
        {"sysMode(JOG_DISTANCE)", [](CommandSet &c) { c.sysMode(SysModes::JOG_DISTANCE); }, "01 06 00 0A 05 FF"},
        {"sysModeHoming", [](CommandSet &c) { c.sysModeHoming(); }, "01 06 00 0A 01 FF"},
        {"sysModeProbing", [](CommandSet &c) { c.sysModeProbing(); }, "01 06 00 0A 02 FF"},
        {"sysModeToolset", [](CommandSet &c) { c.sysModeToolset(); }, "01 06 00 0A 03 FF"},
        {"sysModeToolChange", [](CommandSet &c) { c.sysModeToolChange(); }, "01 06 00 0A 04 FF"},
        {"sysModeRestore", [](CommandSet &c) { c.sysModeRestore(); }, "01 06 00 0A 07 FF"},
        {"sysModeExit", [](CommandSet &c) { c.sysModeExit(); }, "01 05 00 0B FF"},

        {"motorReset(4)", [](CommandSet &c) { c.motorReset(4); }, "01 06 00 07 04 FF"},
        {"setAxisHomed(2,true)", [](CommandSet &c) { c.setAxisHomed(2, true); }, "01 07 00 0D 02 01 FF"},
        {"setAxisHomed(3,false)", [](CommandSet &c) { c.setAxisHomed(3, false); }, "01 07 00 0D 03 00 FF"},
        {"requestHoming(1)", [](CommandSet &c) { c.requestHoming(1); }, "01 06 00 10 01 FF"},
        {"manualZero(3)", [](CommandSet &c) { c.manualZero(3); }, "01 06 00 11 03 FF"},
        {"adjustStall(+x)", [](CommandSet &c) { c.adjustStall(QStringLiteral("+x")); }, "01 07 00 12 2B 78 FF"},
        {"setAxisPosition(2,-1)", [](CommandSet &c) { c.setAxisPosition(2, -1.0f); }, "01 0A 00 13 02 00 00 80 BF FF"},
        {"requestOffsets", [](CommandSet &c) { c.requestOffsets(); }, "01 05 00 17 FF"},
        {"setWorkOffset(1,0,2.5)", [](CommandSet &c) { c.setWorkOffset(1, 0, 2.5f); },
         "01 0B 00 18 01 00 00 00 20 40 FF"},
        {"requestCurrentWcs", [](CommandSet &c) { c.requestCurrentWcs(); }, "01 05 00 19 FF"},

        {"jogDistance(1,-1,0.5,2,1000)", [](CommandSet &c) { c.jogDistance(1, -1, 0.5, 2, 1000); },
         "01 19 00 20 00 00 80 3F 00 00 80 BF 00 00 00 3F 00 00 00 40 00 00 7A 44 FF"},
        {"jogDistance(1,2,3,4) speed 0", [](CommandSet &c) { c.jogDistance(1, 2, 3, 4); },
         "01 19 00 20 00 00 80 3F 00 00 00 40 00 00 40 40 00 00 80 40 00 00 00 00 FF"},
        {"jogSpeed", [](CommandSet &c) { c.jogSpeed({100, 0, -1, 0}); },
         "01 15 00 21 00 00 C8 42 00 00 00 00 00 00 80 BF 00 00 00 00 FF"},
        {"jogSetSpeed(1000)", [](CommandSet &c) { c.jogSetSpeed(1000); }, "01 09 00 24 00 00 7A 44 FF"},
        {"jogMpos(0,0,-10,0,100)", [](CommandSet &c) { c.jogMpos(0, 0, -10, 0, 100); },
         "01 19 00 25 00 00 00 00 00 00 00 00 00 00 20 C1 00 00 00 00 00 00 C8 42 FF"},
        {"jogPendant", [](CommandSet &c) { c.jogPendant({0.5f, 0, 0, 0}); },
         "01 15 00 26 00 00 00 3F 00 00 00 00 00 00 00 00 00 00 00 00 FF"},

        {"setOutput(2,false)", [](CommandSet &c) { c.setOutput(2, false); }, "01 07 00 30 02 00 FF"},
        {"setOutput(1,true)", [](CommandSet &c) { c.setOutput(1, true); }, "01 07 00 30 01 01 FF"},
        {"sendMdi(G0 X1)", [](CommandSet &c) { c.sendMdi(QStringLiteral("G0 X1")); },
         "01 0A 00 40 47 30 20 58 31 FF"},
        {"sendMdi(utf8)", [](CommandSet &c) { c.sendMdi(QStringLiteral("\u00e9")); }, "01 07 00 40 C3 A9 FF"},
        {"setToolDiameter(3)", [](CommandSet &c) { c.setToolDiameter(3); }, "01 09 00 51 00 00 40 40 FF"},
        {"setToolOffset(-10)", [](CommandSet &c) { c.setToolOffset(-10); }, "01 09 00 52 00 00 20 C1 FF"},
        {"setSpindleOffset(10)", [](CommandSet &c) { c.setSpindleOffset(10); }, "01 09 00 77 00 00 20 41 FF"},
        {"spindleRelease", [](CommandSet &c) { c.spindleRelease(); }, "01 05 00 70 FF"},
        {"spindleForward", [](CommandSet &c) { c.spindleForward(); }, "01 05 00 71 FF"},
        {"spindleReverse", [](CommandSet &c) { c.spindleReverse(); }, "01 05 00 72 FF"},
        {"spindleOff", [](CommandSet &c) { c.spindleOff(); }, "01 05 00 73 FF"},
        {"spindleFrequency(24000)", [](CommandSet &c) { c.spindleFrequency(24000); }, "01 09 00 74 00 80 BB 46 FF"},
        {"probeStart", [](CommandSet &c) { c.probeStart(); }, "01 05 00 60 FF"},
        {"toolsetStart", [](CommandSet &c) { c.toolsetStart(); }, "01 05 00 61 FF"},

        {"requestAllSettings", [](CommandSet &c) { c.requestAllSettings(); }, "01 05 00 80 FF"},
        {"requestOneSetting(88)", [](CommandSet &c) { c.requestOneSetting(88); }, "01 06 00 81 58 FF"},
        {"modifySetting(14,0,true)", [](CommandSet &c) { c.modifySetting(14, 0, true); },
         "01 0B 00 82 0E 00 01 00 00 00 FF"},
        {"modifySetting(2,3,16)", [](CommandSet &c) { c.modifySetting(2, 3, 16); }, "01 0B 00 82 02 03 10 00 00 00 FF"},
        {"modifySetting(28,0,-1)", [](CommandSet &c) { c.modifySetting(28, 0, -1); },
         "01 0B 00 82 1C 00 FF FF FF FF FF"},
        {"modifySetting(4,1,2.0) as f32", [](CommandSet &c) { c.modifySetting(4, 1, 2.0); },
         "01 0B 00 82 04 01 00 00 00 40 FF"},
        {"modifySetting variant double", [](CommandSet &c) { c.modifySetting(23, 0, SettingValue::fromVariant(2.5)); },
         "01 0B 00 82 17 00 00 00 20 40 FF"},
        {"modifySetting variant int", [](CommandSet &c) { c.modifySetting(15, 0, SettingValue::fromVariant(5)); },
         "01 0B 00 82 0F 00 05 00 00 00 FF"},
        {"modifySetting variant flag", [](CommandSet &c) { c.modifySetting(22, 0, SettingValue::fromVariant(false)); },
         "01 0B 00 82 16 00 00 00 00 00 FF"},
        {"modifySetting variant uint", [](CommandSet &c) { c.modifySetting(20, 0, SettingValue::fromVariant(1000u)); },
         "01 0B 00 82 14 00 E8 03 00 00 FF"},
        {"saveSettings", [](CommandSet &c) { c.saveSettings(); }, "01 05 00 83 FF"},

        {"requestStatusLite", [](CommandSet &c) { c.requestStatusLite(); }, "01 05 00 B0 FF"},
        {"requestWcsOffsets", [](CommandSet &c) { c.requestWcsOffsets(); }, "01 05 00 B2 FF"},
        {"requestDistanceMode", [](CommandSet &c) { c.requestDistanceMode(); }, "01 05 00 B3 FF"},
        {"requestProbeState", [](CommandSet &c) { c.requestProbeState(); }, "01 05 00 B4 FF"},
        {"requestToolsetState", [](CommandSet &c) { c.requestToolsetState(); }, "01 05 00 B5 FF"},
        {"requestVoltages", [](CommandSet &c) { c.requestVoltages(); }, "01 05 00 B6 FF"},
        {"requestPacketLoss", [](CommandSet &c) { c.requestPacketLoss(); }, "01 05 00 B7 FF"},
        {"requestInputs", [](CommandSet &c) { c.requestInputs(); }, "01 05 00 B8 FF"},
        {"requestTemperatures", [](CommandSet &c) { c.requestTemperatures(); }, "01 05 00 B9 FF"},
        {"requestOutputs", [](CommandSet &c) { c.requestOutputs(); }, "01 05 00 BA FF"},
        {"requestUnits", [](CommandSet &c) { c.requestUnits(); }, "01 05 00 BB FF"},
        {"requestHomed", [](CommandSet &c) { c.requestHomed(); }, "01 05 00 BC FF"},
        {"requestMotorErrors", [](CommandSet &c) { c.requestMotorErrors(); }, "01 05 00 BE FF"},
        {"requestHomeSwitches", [](CommandSet &c) { c.requestHomeSwitches(); }, "01 05 00 BF FF"},
        {"requestToolDiameter", [](CommandSet &c) { c.requestToolDiameter(); }, "01 05 00 D0 FF"},
        {"requestToolOffset", [](CommandSet &c) { c.requestToolOffset(); }, "01 05 00 D1 FF"},
        {"requestSpindleState", [](CommandSet &c) { c.requestSpindleState(); }, "01 05 00 D2 FF"},
        {"requestSpindleCurrent", [](CommandSet &c) { c.requestSpindleCurrent(); }, "01 05 00 D3 FF"},
        {"requestSpindleTarget", [](CommandSet &c) { c.requestSpindleTarget(); }, "01 05 00 D4 FF"},
        {"requestStreamBuffer", [](CommandSet &c) { c.requestStreamBuffer(); }, "01 05 00 D5 FF"},
        {"requestMotorBuffer", [](CommandSet &c) { c.requestMotorBuffer(); }, "01 05 00 D6 FF"},
        {"requestCurrentLine", [](CommandSet &c) { c.requestCurrentLine(); }, "01 05 00 D7 FF"},
        {"requestMpos", [](CommandSet &c) { c.requestMpos(); }, "01 05 00 D8 FF"},
        {"requestWatermarks", [](CommandSet &c) { c.requestWatermarks(); }, "01 05 00 A5 FF"},

        {"enableAsync", [](CommandSet &c) { c.enableAsync(); }, "01 05 00 08 FF"},
        {"disableAsync", [](CommandSet &c) { c.disableAsync(); }, "01 05 00 09 FF"},

        {"fileCount", [](CommandSet &c) { c.fileCount(); }, "01 05 00 90 FF"},
        {"fileInfo", [](CommandSet &c) { c.fileInfo(); }, "01 05 00 91 FF"},
        {"fileTarget", [](CommandSet &c) { c.fileTarget(0x01020304u); }, "01 09 00 92 04 03 02 01 FF"},
        {"fileStartUpload", [](CommandSet &c) { c.fileStartUpload(QStringLiteral("a.nc")); },
         "01 09 00 93 61 2E 6E 63 FF"},
        {"filePacket", [](CommandSet &c) { c.filePacket(bustest::bytes({0x00, 0xFF, 0x01})); },
         "01 08 00 94 00 FF 01 FF"},
        {"fileFinishUpload", [](CommandSet &c) { c.fileFinishUpload(); }, "01 05 00 95 FF"},
        {"fileDelete", [](CommandSet &c) { c.fileDelete(QStringLiteral("a")); }, "01 06 00 96 61 FF"},
        {"fileOpen", [](CommandSet &c) { c.fileOpen(); }, "01 05 00 97 FF"},
        {"sdStartStreaming", [](CommandSet &c) { c.sdStartStreaming(); }, "01 05 00 98 FF"},

        {"progConnectEut", [](CommandSet &c) { c.progConnectEut(true); }, "01 06 00 02 01 FF"},
        {"progBootloaderSelect", [](CommandSet &c) { c.progBootloaderSelect(false); }, "01 06 00 03 00 FF"},
        {"progInputControl", [](CommandSet &c) { c.progInputControl(0x5A); }, "01 06 00 04 5A FF"},
        {"progHomeSwitchControl", [](CommandSet &c) { c.progHomeSwitchControl(3); }, "01 06 00 05 03 FF"},
        {"progPowerControl", [](CommandSet &c) { c.progPowerControl(true); }, "01 06 00 06 01 FF"},
        {"progProbe", [](CommandSet &c) { c.progProbe(false); }, "01 06 00 07 00 FF"},
        {"progToolset", [](CommandSet &c) { c.progToolset(true); }, "01 06 00 08 01 FF"},
        {"progScopeCapture", [](CommandSet &c) { c.progScopeCapture(); }, "01 05 00 0A FF"},
        {"progStatusRequest", [](CommandSet &c) { c.progStatusRequest(); }, "01 05 00 F1 FF"},
        {"prog_serial", [](CommandSet &c) { c.prog_serial(QStringLiteral("SN1")); }, "01 09 00 F1 53 4E 31 00 FF"},
        {"progSetSpindleEnable", [](CommandSet &c) { c.progSetSpindleEnable(true); }, "01 06 00 F3 01 FF"},
        {"progSelectEncoder", [](CommandSet &c) { c.progSelectEncoder(2); }, "01 06 00 F4 02 FF"},

        {"jdq4_request_status", [](CommandSet &c) { c.jdq4_request_status(); }, "01 05 00 02 FF"},
    };
    // The table is a static local, so it is built on the first call and the returned reference
    // stays valid afterwards.
    return cases;
}

} // namespace

// Add a row to the table for a new command. modifySetting rows have a fixed shape: setting, axis
// and a four-byte value, so setting 14, axis 0, true becomes 0E 00 01 00 00 00 and the length is
// 0B whatever the value's kind. Text goes out as UTF-8, so one accented letter gives two payload
// bytes, C3 A9, and a length of 07.
TEST(CommandSetBuilders, EveryCommandSendsItsExactFrame)
{
    for (const auto &c : builderCases()) {
        // Names the row in any failure below, which would otherwise show only the shared line of
        // the loop.
        SCOPED_TRACE(c.call);
        Captured cap;
        // Has to exist before the call, so that an error logged while sending is caught.
        LogCapture log;
        c.send(cap.cs);
        // Guards first() against an empty list. A failure here leaves the whole test, so the rows
        // after it are not run.
        ASSERT_EQ(cap.frames.size(), 1);
        // Compared as std::string, which googletest prints as readable text when the frames
        // differ.
        EXPECT_EQ(hex(cap.frames.first()).toStdString(), c.bytes);
        EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join('\n').toStdString();
    }
}

// The limit counts characters, and the zero byte behind them comes on top of it.
TEST(CommandSetBuilders, SerialNumberIsCutAtThirtyOneCharactersNotBytes)
{
    Captured cap;
    cap.cs.prog_serial(QString(40, QLatin1Char('7')));
    // The command byte, 31 of the 40 digits and the closing zero: 33 bytes.
    QByteArray expected = QByteArray::fromHex("F1") + QByteArray(31, '7') + QByteArray(1, '\0');
    ASSERT_EQ(cap.frames.size(), 1);
    // Drops the three bytes ahead of the command and the FF at the end. The frame has 3 + 33 + 1 =
    // 37 bytes, and 37 - 4 leaves the 33 expected.
    EXPECT_EQ(cap.frames[0].mid(3, cap.frames[0].size() - 4), expected);

    // Without this, frames[0] would still be the first serial number and the size check would see
    // two frames.
    cap.frames.clear();
    cap.cs.prog_serial(QString(40, QChar(0x00E9))); // two UTF-8 bytes each
    ASSERT_EQ(cap.frames.size(), 1);
    // Starts one byte later than the slice above, so the command is left out too: of 4 + 63 + 1 =
    // 68 bytes, 63 remain.
    const QByteArray payload = cap.frames[0].mid(4, cap.frames[0].size() - 5);
    EXPECT_EQ(payload.size(), 31 * 2 + 1);
    // Once the closing zero is gone, the bytes decode to 31 whole characters, which shows that the
    // cut did not fall inside a two-byte one.
    EXPECT_EQ(QString::fromUtf8(payload.chopped(1)), QString(31, QChar(0x00E9)));
}

struct Refusal {
    const char *call;
    std::function<void(CommandSet &)> send;
    // A piece of the expected message, not all of it, so the wording around it can change without
    // touching the table.
    const char *logged;
};

// The refused values sit next to accepted ones in the frame table: motorReset takes 4 but not 5,
// setAxisHomed takes axis 3 but not 4, and sysMode takes 5 and 7 but neither 6 nor 8. One bad
// number is enough to hold back a whole command, as in jogMpos, where the four positions are fine
// and only the feed is NaN.
TEST(CommandSetBuilders, ImpossibleValuesAreLoggedAndNothingIsSent)
{
    // The setting rows mark the edge of the four-byte value. 3000000000 would fit an unsigned
    // 32-bit number but is over 2147483647, the signed limit, and is refused. 1e300 is finite as a
    // double yet far beyond the largest float, about 3.4e38, so it is refused along with NaN.
    const std::vector<Refusal> cases = {
        {"sysMode(6)", [](CommandSet &c) { c.sysMode(quint8(6)); }, "mode 6"},
        {"sysMode(8)", [](CommandSet &c) { c.sysMode(quint8(8)); }, "mode 8"},
        {"motorReset(5)", [](CommandSet &c) { c.motorReset(5); }, "motor driver 5"},
        {"setAxisHomed(4)", [](CommandSet &c) { c.setAxisHomed(4, true); }, "axis 4"},
        {"requestHoming(4)", [](CommandSet &c) { c.requestHoming(4); }, "axis 4"},
        {"manualZero(255)", [](CommandSet &c) { c.manualZero(255); }, "axis 255"},
        {"setAxisPosition(4)", [](CommandSet &c) { c.setAxisPosition(4, 1); }, "axis 4"},
        {"setAxisPosition(NaN)", [](CommandSet &c) { c.setAxisPosition(0, kNaN); }, "not a finite number"},
        {"setWorkOffset axis 4", [](CommandSet &c) { c.setWorkOffset(0, 4, 1); }, "axis 4"},
        {"setWorkOffset inf", [](CommandSet &c) { c.setWorkOffset(0, 1, kInf); }, "not a finite number"},
        {"jogDistance inf", [](CommandSet &c) { c.jogDistance(0, 0, kInf, 0); }, "jogDistance"},
        {"jogSpeed NaN", [](CommandSet &c) { c.jogSpeed({0, kNaN, 0, 0}); }, "jogSpeed"},
        {"jogSetSpeed NaN", [](CommandSet &c) { c.jogSetSpeed(kNaN); }, "jogSetSpeed"},
        {"jogMpos NaN feed", [](CommandSet &c) { c.jogMpos(0, 0, 0, 0, kNaN); }, "jogMpos"},
        {"jogPendant -inf", [](CommandSet &c) { c.jogPendant({0, 0, 0, -kInf}); }, "jogPendant"},
        {"setToolDiameter NaN", [](CommandSet &c) { c.setToolDiameter(kNaN); }, "setToolDiameter"},
        {"setToolOffset inf", [](CommandSet &c) { c.setToolOffset(kInf); }, "setToolOffset"},
        {"setSpindleOffset NaN", [](CommandSet &c) { c.setSpindleOffset(kNaN); }, "setSpindleOffset"},
        {"spindleFrequency inf", [](CommandSet &c) { c.spindleFrequency(kInf); }, "spindleFrequency"},
        {"modifySetting unknown number", [](CommandSet &c) { c.modifySetting(1, 0, 5); }, "no such setting"},
        {"modifySetting axis 4", [](CommandSet &c) { c.modifySetting(14, 4, 1); }, "axis index"},
        {"modifySetting text", [](CommandSet &c) { c.modifySetting(14, 0, SettingValue::fromVariant(QStringLiteral("1"))); },
         "QString"},
        {"modifySetting no value", [](CommandSet &c) { c.modifySetting(14, 0, SettingValue::fromVariant(QVariant())); },
         "no setting value"},
        {"modifySetting 64-bit", [](CommandSet &c) { c.modifySetting(20, 0, qint64(1) << 40); }, "does not fit 32 bits"},
        {"modifySetting huge unsigned", [](CommandSet &c) { c.modifySetting(20, 0, SettingValue::fromVariant(quint64(3000000000u))); },
         "does not fit 32 bits"},
        {"modifySetting beyond float", [](CommandSet &c) { c.modifySetting(4, 0, 1e300); }, "32-bit float"},
        {"modifySetting NaN", [](CommandSet &c) { c.modifySetting(4, 0, std::numeric_limits<double>::quiet_NaN()); },
         "32-bit float"},
        {"filePacket too long", [](CommandSet &c) { c.filePacket(QByteArray(70000, 'x')); }, "too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // New for each row, so a frame or error from one call cannot be counted against the next.
        Captured cap;
        LogCapture log;
        c.send(cap.cs);
        EXPECT_TRUE(cap.frames.isEmpty());
        // Exactly one error: a silent refusal fails, and so does one that is reported twice.
        // ASSERT also protects first() on the next line.
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors().first().contains(QLatin1String(c.logged))) << log.errors().first().toStdString();
    }
}

// The kind decides the bytes sent, so it has to follow the stored type and not the value.
TEST(CommandSetBuilders, SettingValueKindFollowsTheStoredType)
{
    // A bool has to be recognised as its own type, although C++ would convert it to a whole number
    // without complaint.
    EXPECT_EQ(SettingValue::fromVariant(true).kind(), SettingValue::Kind::Flag);
    EXPECT_EQ(SettingValue::fromVariant(7).kind(), SettingValue::Kind::Whole);
    // The sign must survive the way through the 64-bit type, since negative settings are sent too:
    // -1 goes out as FF FF FF FF.
    EXPECT_EQ(SettingValue::fromVariant(qlonglong(-3)).whole(), -3);
    // 2.0 stays Real although nothing follows its point. As a whole number it would be sent as 02
    // 00 00 00, as a float it is 00 00 00 40, and the two are not interchangeable.
    EXPECT_EQ(SettingValue::fromVariant(2.0).kind(), SettingValue::Kind::Real);
    EXPECT_EQ(SettingValue::fromVariant(1.5f).kind(), SettingValue::Kind::Real);
    // QVariant itself could convert this text to a number, but text is not taken as a value. In
    // the refusal table, modifySetting given the text "1" logs the type name QString and sends
    // nothing.
    EXPECT_EQ(SettingValue::fromVariant(QStringLiteral("2.0")).kind(), SettingValue::Kind::Invalid);
    EXPECT_EQ(SettingValue::fromVariant(QVariantList{1, 2}).kind(), SettingValue::Kind::Invalid);
}
