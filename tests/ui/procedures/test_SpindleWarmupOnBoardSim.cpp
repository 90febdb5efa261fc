// The warm-up page as the page host shows it, on qmx-board-sim, timed by a driven clock:
// what the board received, and that a more urgent page replacing it stops the spindle.
#include "procedures/SimBench.h"

#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageSpindleWarmup.h"
#include "ui/shell/MessageView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class WarmupOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.start(2));
        host = std::make_unique<MessageView>(nullptr, bench.ctl());
        QObject::connect(bench.ctl(), &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(bench.ctl(), &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
        bench.ctl()->display_message(MessageTypes::SPINDLE_WARMUP);
        page = qobject_cast<MessageSpindleWarmup *>(host->current_widget.data());
        ASSERT_TRUE(page);
        page->setClock(&bench.clock);
        // Ticks come quickly; the stages' time is the driven clock's.
        page->timer->setInterval(10);
        bench.mark();
    }
    QStringList spindle() const
    {
        QStringList out = bench.commands();
        out.removeIf([](const QString &c) { return !c.startsWith(QLatin1String("spindle")); });
        return out;
    }
    bool boardGot(const QString &command)
    {
        return bench.waitUntil([&] { return spindle().contains(command); }, 60000);
    }

    SimBench bench;
    std::unique_ptr<MessageView> host;
    MessageSpindleWarmup *page = nullptr;
};

TEST_F(WarmupOnSim, FiveStagesThenOffThenTheHostClosesThePage)
{
    page->start_button->click();
    ASSERT_TRUE(boardGot("spindleForward"));
    for (const char *next : {"spindleFrequency 3000", "spindleFrequency 6000", "spindleFrequency 12000",
                             "spindleFrequency 18000", "spindleOff"}) {
        // Nothing moves on before the stage's five minutes are up.
        bench.clock.advance(299'000);
        bench.waitUntil([] { return false; }, 100);
        ASSERT_FALSE(spindle().contains(QString::fromLatin1(next))) << next;
        bench.clock.advance(1'000);
        ASSERT_TRUE(boardGot(QString::fromLatin1(next))) << next;
    }
    EXPECT_TRUE(host->current_message.has_value()) << "closing takes three more seconds";
    bench.clock.advance(3'000);
    ASSERT_TRUE(bench.waitUntil([&] { return !host->current_message.has_value(); }));
    bench.settle();
    EXPECT_EQ(spindle(), (QStringList{"spindleFrequency 500", "spindleForward", "spindleFrequency 3000",
                                      "spindleFrequency 6000", "spindleFrequency 12000", "spindleFrequency 18000",
                                      "spindleOff"}));
}

TEST_F(WarmupOnSim, AMotorErrorPageReplacingTheRunningWarmupStopsTheSpindle)
{
    page->start_button->click();
    ASSERT_TRUE(boardGot("spindleForward"));
    bench.ctl()->display_message(MessageTypes::MOTOR_ERROR,
                                 QVariantList{QVariant::fromValue(QList<bool>{true, false, false, false, false})});
    ASSERT_TRUE(bench.waitUntil([&] { return host->current_message == MessageTypes::MOTOR_ERROR; }));
    // The host deletes the page it replaced once control is back in the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(boardGot("spindleOff"));
    bench.settle();
    EXPECT_EQ(spindle(), (QStringList{"spindleFrequency 500", "spindleForward", "spindleOff"}));
}

} // namespace
