// The warm-up page's stage table and its edits, with the commands it sends captured.
#include "ui/home/HomeBench.h"

#include "core/Clock.h"
#include "core/settings/Settings.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageSpindleWarmup.h"

#include <QLCDNumber>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

using hometest::Answers;

namespace {

QStringList texts(const std::array<ResizablePushButton *, MessageSpindleWarmup::kStages> &buttons)
{
    QStringList out;
    for (ResizablePushButton *b : buttons)
        out << b->text();
    return out;
}

// Reads the table back from the settings, so a test sees what was stored and not just what the
// buttons show. Each entry is a pair of speed and minutes.
QVariantList storedTable(hometest::Bench &bench)
{
    return bench.settings()->getList(MachSettings::calvera_spindle_warmup);
}

// A stored table with fewer than five stages is dropped as a whole, not filled up: stage 1 shows
// 500 RPM, not the stored 1.
TEST(SpindleWarmup, DefaultTableAndAShortStoredTableIsReplaced)
{
    for (const auto orientation : {ScreenOrientation::PORTRAIT, ScreenOrientation::LANDSCAPE}) {
        hometest::Bench bench(orientation);
        bench.settings()->set_parameter(MachSettings::calvera_spindle_warmup,
                                        QVariant(QVariantList{QVariantList{1, 1}, QVariantList{2, 2}, QVariantList{3, 3}}));
        MessageSpindleWarmup page(nullptr, bench.ctl());
        EXPECT_EQ(texts(page.rpm_buttons), (QStringList{"500 RPM", "3000 RPM", "6000 RPM", "12000 RPM", "18000 RPM"}));
        EXPECT_EQ(texts(page.time_buttons), QStringList(5, "5 min"));
        EXPECT_EQ(storedTable(bench).size(), 5) << "the default is stored at once";
        EXPECT_EQ(page.status->text(), "Ready: Click START to begin spindle warm-up");
        EXPECT_EQ(page.countdown->digitCount(), 5);
        EXPECT_TRUE(bench.takeCommands().isEmpty());
    }
}

TEST(SpindleWarmup, EditsAreCutToWholeNumbersAndChecked)
{
    hometest::Bench bench;
    MessageSpindleWarmup page(nullptr, bench.ctl());
    // The number is cut before its sign is checked: -0.5 becomes 0 and is accepted, while -5 is
    // refused. For the time, 99 is the highest value accepted and 100 the first refused.
    struct Case {
        bool rpm;
        int stage;
        QString typed;
        // Title and text of the expected box, joined by a bar.
        QString box;      // "" when accepted
        QString shown;    // the stage button afterwards
    } cases[] = {
        {true, 1, "1500.9", "", "1500 RPM"},
        {true, 2, "-0.5", "", "0 RPM"},
        {true, 3, "-5", "Error|Target RPM must be positive", "6000 RPM"},
        {false, 1, "99", "", "99 min"},
        {false, 2, "100", "Error|Time must less than 99 minutes", "5 min"},
        {false, 3, "-1", "Error|Time must be positive", "5 min"},
        {false, 4, "0", "", "0 min"},
        // The spindle keypad's rule: no speed that would not be sent as typed.
        {true, 4, "1e30", "Error|Target RPM is too large", "12000 RPM"},
        {true, 5, "30000", "", "30000 RPM"},
        {false, 5, "1e30", "Error|Time must less than 99 minutes", "5 min"},
    };
    // The cases share one page and edits stay in place. Each button is edited once, so a refused
    // entry must leave the stage's default showing.
    for (const Case &c : cases) {
        // The second action answers the error box, so it is queued only where one is expected.
        QList<Answers::Action> actions{hometest::type(c.typed)};
        if (!c.box.isEmpty())
            actions << hometest::ok();
        Answers answers(actions);
        (c.rpm ? page.rpm_buttons : page.time_buttons)[c.stage - 1]->click();
        EXPECT_EQ(answers.seen, c.box.isEmpty() ? QStringList{} : QStringList{c.box}) << c.typed.toStdString();
        EXPECT_EQ((c.rpm ? page.rpm_buttons : page.time_buttons)[c.stage - 1]->text(), c.shown) << c.typed.toStdString();
    }
    // Cancel changes nothing; the store holds what the buttons show.
    {
        Answers answers({hometest::cancel()});
        page.rpm_buttons[4]->click();
    }
    EXPECT_EQ(page.rpm_buttons[4]->text(), "30000 RPM");
    const QVariantList stored = storedTable(bench);
    // Stage 1 had both its speed and its time accepted; in stage 2 the speed was cut to 0 and the
    // refused time left the default of 5.
    EXPECT_EQ(stored.value(0).toList(), (QVariantList{1500, 99}));
    EXPECT_EQ(stored.value(1).toList(), (QVariantList{0, 5}));
    EXPECT_EQ(stored.value(3).toList(), (QVariantList{12000, 0}));
    EXPECT_EQ(stored.value(4).toList(), (QVariantList{30000, 5}));
    // Stage numbers outside 1..5 are ignored without a keypad.
    page.handle_set_rpm(0);
    page.handle_set_time(6);
}

TEST(SpindleWarmup, StagesRunOnTheClockAndTheSpindleNeverRunsOnUnattended)
{
    hometest::Bench bench;
    ManualClock clock(1'000'000);
    auto page = std::make_unique<MessageSpindleWarmup>(nullptr, bench.ctl());
    // Set before START, so that the stage's end is worked out on the test's clock and no real
    // minutes have to pass.
    page->setClock(&clock);
    QSignalSpy dismissed(page.get(), &MessageSpindleWarmup::dismiss);
    // The page stayed open while the machine took up other work: START is refused.
    for (const auto &[state, jobStreaming] : {std::pair{MachState::CYCLE, false}, std::pair{MachState::IDLE, true}}) {
        // Each pass breaks one condition alone: first the machine is busy with no job streaming,
        // then it is IDLE while a job streams.
        bench.machState(state);
        bench.state()->job_streaming = jobStreaming;
        hometest::Answers answers({hometest::ok()});
        page->handle_start();
        EXPECT_EQ(answers.seen, QStringList{"Error|Error starting spindle warm-up.\nMachine is not ready."});
        EXPECT_TRUE(bench.takeCommands().isEmpty());
        EXPECT_TRUE(page->start_button->isEnabled());
    }
    // The last pass left the job flag set, and START needs both conditions to hold.
    bench.state()->job_streaming = false;
    bench.machState(MachState::IDLE);
    page->handle_start();
    // The speed goes out before the start command, so the spindle starts at the speed of stage 1.
    EXPECT_EQ(bench.takeCommands(), (QStringList{"spindleFrequency 500", "spindleForward"}));
    EXPECT_EQ(page->status->text(), "Warming Up: Stage 1");
    EXPECT_FALSE(page->start_button->isEnabled());
    EXPECT_EQ(page->rpm_buttons[0]->objectName(), "MessageWarmupDisabled");

    // A tick a second in: 4:59 left, nothing sent.
    clock.advance(1000);
    page->handle_timer();
    EXPECT_EQ(page->time_remaining, 299);
    EXPECT_TRUE(bench.takeCommands().isEmpty());
    // Together with the first second this makes 300,000 ms, exactly the 5 minutes of stage 1.
    // Stage 2 then begins with its full 300 seconds and sends only a new speed, as the spindle is
    // already turning.
    clock.advance(299'000);
    page->handle_timer();
    EXPECT_EQ(page->stage, 2);
    EXPECT_EQ(page->time_remaining, 300);
    EXPECT_EQ(bench.takeCommands(), QStringList{"spindleFrequency 3000"});
    EXPECT_TRUE(page->spindleRunning());

    // Replaced by another page half-way: the spindle stops with it.
    page.reset();
    // Destroying the page is what sends the stop. No dismiss is raised, since the page did not ask
    // to be closed.
    EXPECT_EQ(bench.takeCommands(), QStringList{"spindleOff"});
    EXPECT_EQ(dismissed.count(), 0);
}

// CANCEL sends spindleOff even though START was not pressed. The page remembers that it has
// switched the spindle off, so its destruction afterwards adds no second command.
TEST(SpindleWarmup, CancelStopsTheSpindleAbortsAndCloses)
{
    hometest::Bench bench;
    auto page = std::make_unique<MessageSpindleWarmup>(nullptr, bench.ctl());
    QSignalSpy dismissed(page.get(), &MessageSpindleWarmup::dismiss);
    QSignalSpy aborted(bench.bus(), &HardwareEvents::abort);
    page->cancel_button->click();
    EXPECT_EQ(bench.takeCommands(), QStringList{"spindleOff"});
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(aborted.count(), 1);
    page.reset();
    EXPECT_TRUE(bench.takeCommands().isEmpty()) << "nothing more once it was switched off";
}

} // namespace
