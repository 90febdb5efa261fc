// qmx-board-sim answers the requests of a fresh connection as a healthy board does.
#include "core/events/HardwareEvents.h"
#include "core/link/CommProcess.h"
#include "core/link/CommandSet.h"
#include "support/BoardSimFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

namespace {

class SimConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
        // Closes the loop: a request built by commands goes through cp to the simulator, and what
        // comes back is kept raw in rx and also decoded by bus.
        commands.setFrameSink([this](const QByteArray &f) { cp.transmit(f); });
        QObject::connect(&cp, &CommProcess::data_received, &ctx, [this](const QByteArray &d) {
            rx += d;
            bus.receiveData(d);
        });
    }
    void open(const QStringList &args)
    {
        ASSERT_TRUE(sim.start(args));
        ASSERT_TRUE(cp.openSerialPort(sim.link()));
    }
    // Types of the board frames received so far.
    QList<int> receivedTypes() const
    {
        QList<int> types;
        // Moves from frame to frame by the length byte, which counts the whole frame: after 01 08
        // d3 4e 20 00 00 ff the next one starts at 8.
        for (qsizetype at = 0; at + 3 < rx.size();) {
            // A frame that does not start with 01 means the walk is out of step. The -1 matches no
            // expected type, so the comparison in the test fails there.
            if (rx.at(at) != 0x01)
                return types << -1;
            // Types above 127 would turn negative as a signed char: b2 has to read as 178, not
            // -78.
            types << quint8(rx.at(at + 2));
            at += quint8(rx.at(at + 1));
        }
        return types;
    }

    BoardSimProcess sim;
    CommProcess cp;
    CommandSet commands;
    HardwareEvents bus;
    QObject ctx;
    QByteArray rx;
};

} // namespace

TEST_F(SimConnection, EveryRequestOfTheConnectionIsAnsweredAndDecoded)
{
    ASSERT_NO_FATAL_FAILURE(open({}));
    // The spies come before the first request, because a QSignalSpy records only what is emitted
    // after it is made.
    QSignalSpy offsets(&bus, &HardwareEvents::work_offsets);
    QSignalSpy hold(&bus, &HardwareEvents::settings_hold_current);
    QSignalSpy run(&bus, &HardwareEvents::settings_run_current);
    QSignalSpy micro(&bus, &HardwareEvents::settings_microsteps);
    QSignalSpy serial(&bus, &HardwareEvents::settings_serial_num);
    QSignalSpy toolOffset(&bus, &HardwareEvents::tool_offset);
    QSignalSpy wcs(&bus, &HardwareEvents::wcs_current);
    QSignalSpy units(&bus, &HardwareEvents::current_units);
    QSignalSpy homed(&bus, &HardwareEvents::home_state);
    QSignalSpy motor(&bus, &HardwareEvents::motor_error);
    QSignalSpy target(&bus, &HardwareEvents::spindle_target);
    QSignalSpy position(&bus, &HardwareEvents::mach_pos);

    commands.modifySetting(25, 2, 77); // hold current of Z, read back by setting 79
    // Read back near the end by requestToolOffset, which must still give 12.5 although a spindle
    // offset of 3 is set right after.
    commands.setToolOffset(12.5f);
    commands.setSpindleOffset(3.0f);
    commands.requestWcsOffsets();
    commands.requestDistanceMode();
    commands.requestProbeState();
    commands.requestToolsetState();
    commands.requestOutputs();
    commands.requestOffsets();
    for (quint8 n : {79, 80, 91})
        commands.requestOneSetting(n);
    commands.requestMotorErrors();
    commands.enableAsync();
    commands.requestHomed();
    commands.requestUnits();
    commands.requestCurrentWcs();
    commands.requestSpindleState();
    commands.requestSpindleCurrent();
    commands.requestSpindleTarget();
    commands.requestToolDiameter();
    commands.requestToolOffset();
    commands.requestOneSetting(88);
    commands.requestMpos();

    // In order of the requests. Many answers carry the number of their request, but offsets and
    // settings come back as type 160: nine frames for requestOffsets and three for settings 79, 80
    // and 91, then one more for setting 88. The two offset setters, modifySetting and enableAsync
    // add nothing to the list, and requestCurrentWcs is answered by 194.
    const QList<int> expected{178, 179, 180, 181, 186, 160, 160, 160, 160, 160, 160, 160, 160, 160, 160, 160, 160,
                              190, 188, 187, 194, 210, 211, 212, 208, 209, 160, 216};
    ASSERT_TRUE(waitUntil([&] { return receivedTypes().size() >= expected.size(); })) << receivedTypes().size();
    // The wait ends at 28 frames or more, so this full comparison also catches an extra frame or a
    // changed order.
    EXPECT_EQ(receivedTypes(), expected);

    EXPECT_EQ(offsets.count(), 9);
    // ASSERT rather than EXPECT, as the next line reads the first signal and must not index an
    // empty spy.
    ASSERT_EQ(hold.count(), 1);
    // The 77 written to axis 2 stands at index 2, and the other axes keep 40.
    EXPECT_EQ(hold.at(0).at(0).toList(), (QVariantList{40, 40, 77, 40}));
    EXPECT_EQ(run.count(), 1);
    EXPECT_EQ(micro.count(), 1);
    ASSERT_EQ(serial.count(), 1);
    EXPECT_EQ(serial.at(0).at(0).toString(), "A425091600010001");
    ASSERT_EQ(toolOffset.count(), 1);
    // 12.5 has an exact binary form, so it survives the trip through a 32-bit float and can be
    // compared as a double.
    EXPECT_DOUBLE_EQ(toolOffset.at(0).at(0).toDouble(), 12.5);
    ASSERT_EQ(wcs.count(), 1);
    EXPECT_EQ(wcs.at(0).at(0).toString(), "G54");
    ASSERT_EQ(units.count(), 1);
    EXPECT_EQ(units.at(0).at(0).toString(), "metric");
    EXPECT_EQ(homed.count(), 1);
    EXPECT_EQ(motor.count(), 1);
    EXPECT_EQ(target.count(), 1);
    EXPECT_EQ(position.count(), 1);
}
