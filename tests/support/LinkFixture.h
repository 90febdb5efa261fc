#pragma once
// Shared pieces of the end-to-end link tests: a real serial child process talking
// over a pty to qmx-board-sim.
#include "core/link/CommProcess.h"
#include "core/link/CommandSet.h"
#include "support/BoardSimFixture.h"

#include <gtest/gtest.h>

namespace linktest {

inline QByteArray programLine(const QByteArray &text)
{
    return CommandSet::buildFrame(char(0x41) + text);
}

inline const QByteArray kStatusRequest = QByteArray::fromHex("010500b0ff");

// Collects data_received in the test's thread.
struct Received {
    explicit Received(CommProcess &cp)
    {
        QObject::connect(&cp, &CommProcess::data_received, &ctx, [this](const QByteArray &d) { bytes += d; });
    }
    QObject ctx;
    QByteArray bytes;
};

// Counts a signal emitted from the link's forwarding threads, delivered queued into
// the test's thread (QSignalSpy would record it unguarded in the emitting thread).
struct Counter {
    template<typename Signal>
    Counter(CommProcess &cp, Signal signal)
    {
        QObject::connect(&cp, signal, &ctx, [this] { ++count; });
    }
    QObject ctx;
    int count = 0;
};

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override { CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x")); }

    // Starts the simulator and opens its port on `cp`.
    void connect(CommProcess &cp, const QStringList &simArgs = {})
    {
        ASSERT_TRUE(sim.start(simArgs));
        ASSERT_TRUE(cp.openSerialPort(sim.link()));
    }

    boardsim::BoardSimProcess sim;
};

} // namespace linktest
