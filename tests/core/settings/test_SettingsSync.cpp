/*
 * Checks which setting frames sync_settings sends for each hardware mode, in which order and with
 * which bytes. Tests fill the store through Settings, capture the frames as hex text and compare
 * them with recorded fixture files or with single expected lines. Positions in the captured list
 * matter, since several checks pick frames by index. The last two tests leave the capture aside:
 * one hands the values to a port object, the other builds frames directly without any store.
 */
#include "SettingsTestUtil.h"

#include "core/settings/Settings.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Formats each frame as upper-case hex with spaces, the same form as the fixture lines, so frames
// can be compared as plain text. The sink is needed only during the call, which is why it may
// refer to the local list.
QStringList captureSync(const Settings &settings, int hardwareMode)
{
    QStringList lines;
    FrameSettingSink sink([&](const QByteArray &frame) { lines.append(QString::fromLatin1(frame.toHex(' ').toUpper())); });
    settings.sync_settings(sink, hardwareMode);
    return lines;
}

// Skipping empty parts drops the piece after a final newline. A file that can't be opened is
// reported and yields an empty list, so the comparison that follows fails as well.
QStringList fixtureLines(const char *name)
{
    QFile file(QStringLiteral(QMX_FIXTURES_DIR "/settings/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Setting number and axis of each captured frame, as "n/axis".
QStringList numbersOf(const QStringList &frames)
{
    QStringList out;
    for (const QString &line : frames) {
        // fromHex skips the spaces. In "01 0B 00 82 17 00 ..." byte 4 is 0x17 and byte 5 is 0,
        // which gives "23/0".
        const QByteArray bytes = QByteArray::fromHex(line.toLatin1());
        out.append(QStringLiteral("%1/%2").arg(quint8(bytes[4])).arg(quint8(bytes[5])));
    }
    return out;
}

class SettingsSyncTest : public ::testing::Test {
protected:
    void SetUp() override { clearStore(); }
    void TearDown() override { clearStore(); }
};

// Starts from an empty store and then adds the three driver keys one at a time. Nothing is cleared
// between the passes, so the mode 1 output grows from 39 frames to 39 + 3 * 4 = 51.
TEST_F(SettingsSyncTest, EmptyStoreMatchesCapturedFrames)
{
    Settings settings;
    const QStringList qmx2 = captureSync(settings, 2);
    ASSERT_EQ(qmx2.size(), 39);
    // Setting 23 on axis 0; the payload 00 00 7A 44 is 1000.0 as a little-endian 32-bit float.
    EXPECT_EQ(qmx2.first(), QStringLiteral("01 0B 00 82 17 00 00 00 7A 44 FF"));
    EXPECT_EQ(qmx2, fixtureLines("sync_qmx2_defaults.hex"));
    for (const QString &n : numbersOf(qmx2)) {
        const int number = n.section('/', 0, 0).toInt();
        EXPECT_TRUE(number != 2 && number != 25 && number != 26) << n.toStdString();
    }
    // A QMX-1 whose driver values were never chosen gets none: no current and full
    // steps would leave its motors without torque.
    EXPECT_EQ(captureSync(settings, 1), qmx2);

    // Chosen ones go out, each key on its own, between direction (3) and resolution (11).
    const struct {
        MachSettings key;
        int number;
    } drivers[] = {{MachSettings::run_current, 26}, {MachSettings::axis_microsteps, 2}, {MachSettings::hold_current, 25}};
    // run_current comes first although 26 is the highest number, so the first pass shows it going
    // out while the other two keys are still unset.
    for (const auto &d : drivers) {
        SCOPED_TRACE(d.number);
        // All zeros still count as chosen: what matters is that the key is stored, not that its
        // value differs from a default.
        settings.set_parameter(d.key, QList<int>{0, 0, 0, 0});
        QStringList numbers;
        for (const QString &n : numbersOf(captureSync(settings, 1)))
            numbers << n.section('/', 0, 0);
        EXPECT_EQ(numbers.count(QString::number(d.number)), 4);
        // The list is searched for whole entries, so "3" doesn't match "23". The first frame of
        // this setting must come after the last direction frame, and its last one before the first
        // resolution frame.
        EXPECT_EQ(numbers.indexOf(QString::number(d.number)) > numbers.lastIndexOf("3"), true);
        EXPECT_EQ(numbers.lastIndexOf(QString::number(d.number)) < numbers.indexOf("11"), true);
    }
    EXPECT_EQ(captureSync(settings, 1), fixtureLines("sync_qmx1_defaults.hex"));
    // The three keys are stored by now, yet mode 2 must still leave them out.
    EXPECT_EQ(captureSync(settings, 2), qmx2);
}

// Mixes typed values with texts, then reloads so that sync starts from what the file holds. Each
// frame must still carry the integer or float that its setting needs.
TEST_F(SettingsSyncTest, StoredValuesGoOutInTheirWireTypes)
{
    Settings settings;
    settings.set_parameter(MachSettings::axis_microsteps, QList<int>{4, 0, 6, 1});
    settings.set_parameter(MachSettings::axis_reversed, QStringList{"true", "false", "TRUE", "false"});
    settings.set_parameter(MachSettings::toolchange_mode, ToolChangeModes::rapid_change);
    settings.set_parameter(MachSettings::spindle_mode, QStringLiteral("3"));
    settings.set_parameter(MachSettings::hold_current, QList<int>{10, 20, 30, 40});
    settings.set_parameter(MachSettings::run_current, QList<int>{50, 60, 70, 80});
    settings.set_parameter(MachSettings::rotary_enable, QStringLiteral("true"));
    settings.set_parameter(MachSettings::input_inverted, 5);
    settings.set_parameter(MachSettings::probe_speed, QStringLiteral("250"));
    reloadStoreFromDisk();

    const QStringList frames = captureSync(Settings(), 1);
    ASSERT_EQ(frames.size(), 51);
    // Frames 9 to 12 are the direction axes, 13 to 16 microsteps, 17 to 20 hold and 21 to 24 run
    // current, so the slice from 12 starts at "3/3" and ends at "11/0".
    const QStringList order = numbersOf(frames);
    // Microsteps, hold and run currents sit between direction (3) and resolution (11).
    EXPECT_EQ(order.mid(12, 14),
              (QStringList{"3/3", "2/0", "2/1", "2/2", "2/3", "25/0", "25/1", "25/2", "25/3",
                           "26/0", "26/1", "26/2", "26/3", "11/0"}));
    EXPECT_EQ(frames[0], QStringLiteral("01 0B 00 82 17 00 00 00 7A 43 FF"));  // 250.0 as f32
    EXPECT_EQ(frames[4], QStringLiteral("01 0B 00 82 10 00 02 00 00 00 FF"));  // rapid_change
    EXPECT_EQ(frames[5], QStringLiteral("01 0B 00 82 0E 00 03 00 00 00 FF"));  // laser_pwm
    EXPECT_EQ(frames.mid(9, 4), (QStringList{"01 0B 00 82 03 00 01 00 00 00 FF", "01 0B 00 82 03 01 00 00 00 00 FF",
                                             "01 0B 00 82 03 02 01 00 00 00 FF", "01 0B 00 82 03 03 00 00 00 00 FF"}));
    // 2^n, not n.
    EXPECT_EQ(frames.mid(13, 4), (QStringList{"01 0B 00 82 02 00 10 00 00 00 FF", "01 0B 00 82 02 01 01 00 00 00 FF",
                                              "01 0B 00 82 02 02 40 00 00 00 FF", "01 0B 00 82 02 03 02 00 00 00 FF"}));
    // Frame 17 + 1 is the hold current of axis 1: 0x19 is 25 and 0x14 is the stored 20.
    EXPECT_EQ(frames[18], QStringLiteral("01 0B 00 82 19 01 14 00 00 00 FF"));
    EXPECT_EQ(frames[49], QStringLiteral("01 0B 00 82 16 00 01 00 00 00 FF"));
    EXPECT_EQ(frames[50], QStringLiteral("01 0B 00 82 1C 00 05 00 00 00 FF"));
}

// The two current lists are stored only so that their frames go out too and the output lines up
// with the 51 frames of the fixture.
TEST_F(SettingsSyncTest, BadStoredListsSendDefaultsNotGarbage)
{
    Settings settings;
    settings.set_parameter(MachSettings::axis_velocity, QList<double>{1000.0, 2000.0});
    settings.set_parameter(MachSettings::axis_microsteps, QList<int>{40, -1, 2, 2});
    settings.set_parameter(MachSettings::hold_current, QList<int>{0, 0, 0, 0});
    settings.set_parameter(MachSettings::run_current, QList<int>{0, 0, 0, 0});
    WarningCatcher warnings;
    const QStringList frames = captureSync(settings, 1);
    ASSERT_EQ(frames.size(), 51);
    // Out-of-range exponents go out as 1 and the short velocity list as the defaults,
    // so only the two good exponents differ from an empty store.
    QStringList expected = fixtureLines("sync_qmx1_defaults.hex");
    // Microstep frames start at index 13, so axes 2 and 3 are at 15 and 16. Their exponent 2 goes
    // out as 2^2 = 4.
    expected[15] = QStringLiteral("01 0B 00 82 02 02 04 00 00 00 FF");
    expected[16] = QStringLiteral("01 0B 00 82 02 03 04 00 00 00 FF");
    EXPECT_EQ(frames, expected);
    // Matches the three bad entries: the short velocity list and the exponents 40 and -1.
    EXPECT_EQ(warnings.lines().size(), 3);
}

TEST_F(SettingsSyncTest, CommandPortAdapterPassesIntegersAndDoubles)
{
    struct FakePort {
        QList<std::tuple<int, int, QVariant>> calls;
        void modifySetting(int number, int axis, const QVariant &value) { calls.append({number, axis, value}); }
    } port;
    Settings().sync_settings(&port, 2);
    ASSERT_EQ(port.calls.size(), 39);
    EXPECT_EQ(port.calls[0], std::make_tuple(23, 0, QVariant(1000.0)));
    // Checked apart from the tuple, because QVariant's == would also accept an int 1000 there.
    EXPECT_EQ(std::get<2>(port.calls[0]).typeId(), QMetaType::Double);
    EXPECT_EQ(std::get<2>(port.calls[5]).typeId(), QMetaType::Int);
    EXPECT_EQ(std::get<2>(port.calls[5]).toInt(), 255);
    EXPECT_EQ(port.calls.last(), std::make_tuple(28, 0, QVariant(0)));
}

// The argument's C++ type selects the payload: a qint32 goes out as an integer, a double as a
// 32-bit float, both little-endian. So -720.0, or 0xC4340000, becomes 00 00 34 c4.
TEST(SettingFrame, IntegerAndFloatPayloads)
{
    EXPECT_EQ(CommandSet::buildFrame(modifySettingTxData(14, 0, qint32(1))).toHex(' '),
              QByteArray("01 0b 00 82 0e 00 01 00 00 00 ff"));
    EXPECT_EQ(CommandSet::buildFrame(modifySettingTxData(9, 3, -720.0)).toHex(' '),
              QByteArray("01 0b 00 82 09 03 00 00 34 c4 ff"));
    // -2 is fe ff ff ff in two's complement; the fifth byte, ff, is the end of the frame and not
    // part of the value.
    EXPECT_EQ(CommandSet::buildFrame(modifySettingTxData(28, 0, qint32(-2))).toHex(' '),
              QByteArray("01 0b 00 82 1c 00 fe ff ff ff ff"));
}

} // namespace
