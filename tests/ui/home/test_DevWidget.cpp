// The developer tab: the beta flag, the forced software update's version check, the
// runner-kill script, and Quit and the forced firmware update, both confirmed and refused
// while the machine works.
#include "HomeBench.h"
#include "ui/home/DevWidget.h"
#include "ui/kit/ResizableCheckButton.h"
#include "ui/kit/ResizablePushButton.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace hometest;

namespace {

// Replaces the widget's three outward actions with recorders, so a click neither starts a process
// nor ends the test run. The lambdas capture this, so the object must stay alive and in place for
// as long as the widget can call them.
struct Seams {
    QList<QStringList> runs;
    int quits = 0;
    int restarts = 0;
    void attach(DevWidget &w)
    {
        w.run = [this](const QString &program, const QStringList &args) {
            // The program goes in front of its arguments, so one list comparison covers the whole
            // command line.
            runs << (QStringList{program} + args);
            return ProcessResult{true, 0, QByteArray("stopped\n")};
        };
        w.quit = [this] { ++quits; };
        w.restart = [this] { ++restarts; };
    }
};

TEST(DevWidget, BetaFlagStartsClearAndFollowsTheButton)
{
    Bench b;
    // Saved as true first, so the false read below can only come from constructing the widget.
    b.settings()->save_beta_updates(true);
    DevWidget w(nullptr, b.ctl());
    EXPECT_FALSE(b.settings()->get_beta_updates());
    EXPECT_FALSE(w.betaButton->isChecked());
    w.resize(400, 600);
    w.show();
    QTest::mouseClick(w.betaButton, Qt::LeftButton);
    EXPECT_TRUE(b.settings()->get_beta_updates());
    QTest::mouseClick(w.betaButton, Qt::LeftButton);
    EXPECT_FALSE(b.settings()->get_beta_updates());
}

TEST(DevWidget, ForcedUpdateTakesOnlyAVersion)
{
    Bench b;
    DevWidget w(nullptr, b.ctl());
    // Three dot-separated numbers pass, with more than one digit allowed in each. The last case
    // shows that the text is not trimmed: a single leading space is enough to refuse it.
    struct Case {
        const char *typed;
        bool requested;
    } cases[] = {{"1.2.3", true}, {"10.20.300", true}, {"1.2", false}, {"1.2.3-beta", false},
                 {"../../x", false}, {"1.2.3; rm -rf /", false}, {" 1.2.3", false}};
    for (const Case &c : cases) {
        b.pages.clear();
        QList<Answers::Action> actions{type(QString::fromLatin1(c.typed))};
        // A refused version opens an error box after the input dialog, and that box needs an
        // answer of its own.
        if (!c.requested)
            actions << ok();
        Answers answers(actions);
        w.handle_force_update();
        if (c.requested) {
            ASSERT_EQ(b.pages.size(), 1) << c.typed;
            EXPECT_EQ(b.pages[0].value(0).value<MessageTypes>(), MessageTypes::UPDATE);
            EXPECT_EQ(b.pages[0].value(1).toList(), QVariantList{QString::fromLatin1(c.typed)});
        } else {
            EXPECT_TRUE(b.pages.isEmpty()) << c.typed;
            ASSERT_EQ(answers.seen.size(), 1) << c.typed;
            EXPECT_TRUE(answers.seen[0].startsWith(QLatin1String("Error|Invalid version number."))) << c.typed;
        }
    }
    // Cancelled: nothing.
    b.pages.clear();
    Answers answers({cancel()});
    w.handle_force_update();
    EXPECT_TRUE(b.pages.isEmpty());
}

TEST(DevWidget, KillRunnerRunsTheScriptWithArguments)
{
    Bench b;
    DevWidget w(nullptr, b.ctl());
    Seams seams;
    seams.attach(w);
    w.killButton->click();
    // Comparing the whole list also proves that one click runs the script exactly once.
    EXPECT_EQ(seams.runs, (QList<QStringList>{{"sudo", "sh", "/home/korvl/korvl/kill-runner.sh"}}));
}

TEST(DevWidget, KillRunnerWaitsOnlyItsTimeLimit)
{
    // The real runner: a command that would run far longer is ended at the limit.
    const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const ProcessResult result = runProcess(QStringLiteral("sleep"), {QStringLiteral("60")}, 300);
    // Without this check, a command that failed to launch would also return early and pass the
    // time check.
    EXPECT_TRUE(result.started);
    // Half of the 60 seconds the command sleeps: roomy enough for a slow machine, yet missed if
    // the call waits for the command to finish.
    EXPECT_LT(started.elapsed(), 30000);
}

TEST(DevWidget, QuitAndFirmwareUpdateAreConfirmedAndRefusedWhileBusy)
{
    Bench b;
    DevWidget w(nullptr, b.ctl());
    Seams seams;
    seams.attach(w);

    b.machState(MachState::CYCLE);
    {
        // One OK per click: while busy, each button shows its error and asks no question.
        Answers answers({ok(), ok()});
        w.quitButton->click();
        w.firmwareButton->click();
        EXPECT_EQ(answers.seen, (QStringList{"Error|Machine is busy, cannot quit.",
                                             "Error|Machine is busy, cannot update firmware."}));
    }
    // Both counters only go up, so a zero sum means that neither action ran.
    EXPECT_EQ(seams.quits + seams.restarts, 0);
    EXPECT_TRUE(b.takeCommands().isEmpty());

    for (MachState state : {MachState::IDLE, MachState::OFFLINE, MachState::NONE}) {
        b.machState(state);
        {
            // No declines each prompt, which must leave no quit, no restart and no command to the
            // board.
            Answers answers({press(QMessageBox::No), press(QMessageBox::No)});
            w.quitButton->click();
            w.firmwareButton->click();
        }
        EXPECT_EQ(seams.quits + seams.restarts, 0);
        EXPECT_TRUE(b.takeCommands().isEmpty());
    }

    // The loop above ended in NONE, so the idle state is set again.
    b.machState(MachState::IDLE);
    {
        Answers answers({press(QMessageBox::Yes)});
        w.quitButton->click();
    }
    EXPECT_EQ(seams.quits, 1);
    {
        // Yes accepts the question and OK closes the restart notice that follows, which is why the
        // notice is the last text seen.
        Answers answers({press(QMessageBox::Yes), ok()});
        w.firmwareButton->click();
        EXPECT_EQ(answers.seen.last(), "Restart|Application will now restart to install firmware.");
    }
    EXPECT_EQ(seams.restarts, 1);
    const QList<QByteArray> frames = b.takeFrames();
    // Other frames may be sent too, so one match is enough. The size test guards the read of index
    // 3, and the cast matters where char is signed: byte 240 would read as -16 and never match.
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [](const QByteArray &f) { return f.size() > 3 && quint8(f[3]) == 240; }));
}

} // namespace
