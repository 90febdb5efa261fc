// How the composition root joins the search to the event bus.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "support/BoardSimFixture.h"

#include <gtest/gtest.h>

namespace {
void feed(HardwareEvents *bus, const QByteArray &bytes)
{
    QMetaObject::invokeMethod(bus, "receiveData", Qt::BlockingQueuedConnection, Q_ARG(QByteArray, bytes));
}
} // namespace

TEST(DiscoveryWiring, OpeningAPortDropsTheHalfFrameOfTheLastDevice)
{
    CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x"));
    ControllerModel model;
    QObject ctx;
    int acks = 0;
    QObject::connect(model.hwEvents, &HardwareEvents::planner_ack, &ctx, [&] { ++acks; });

    // Without an open in between, the two pieces make one frame.
    feed(model.hwEvents, QByteArray::fromHex("0105a1"));
    feed(model.hwEvents, QByteArray::fromHex("41ff"));
    ASSERT_TRUE(boardsim::waitUntil([&] { return acks == 1; }));

    // The search opened another port: the first piece belonged to the old device.
    feed(model.hwEvents, QByteArray::fromHex("0105a1"));
    emit model.comm->port_opened(QStringLiteral("/dev/other"));
    feed(model.hwEvents, QByteArray::fromHex("41ff"));
    boardsim::waitUntil([] { return false; }, 300);
    EXPECT_EQ(acks, 1);
    model.shutdown();
}
