// Homing against qmx-board-sim: what the board received, what the page was told, and
// how the run ended.
#include "SimBench.h"
#include "procedures/homing/HomingController.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

struct Result {
    int successes = 0;
    QStringList failures;
    // A run counts as ended on either outcome, so a wait on it also returns when the homing fails,
    // and the checks show the reason.
    bool ended() const { return successes + failures.size() > 0; }
};

// Starts a homing as the home page does: a new object per run, released on the outcome,
// and the board told to leave its system mode.
QPointer<HomingController> startHoming(SimBench &b, const QString &axis, Result &r, QObject &ctx)
{
    auto *h = new HomingController(b.ctl());
    ControllerModel *ctl = b.ctl();
    // The lambda writes to r by reference, so r has to live until the outcome has arrived.
    // Destroying ctx cuts the connection.
    QObject::connect(h, &HomingController::homing_success, &ctx, [&r, h, ctl] {
        ++r.successes;
        // The starter sends this, not the homing, which is why the expected command lists end with
        // "sysModeExit" after success and failure alike.
        ctl->comm->sysModeExit();
        // The signal is emitted by the object itself, so it is deleted later from the event loop
        // and not while its own code is still running.
        h->deleteLater();
    });
    QObject::connect(h, &HomingController::homing_fail, &ctx, [&r, h, ctl](const QString &text) {
        r.failures << text;
        ctl->comm->sysModeExit();
        h->deleteLater();
    });
    // The connections must be in place first, because a refusal is reported from inside this call.
    // The object still exists when the pointer is returned, as its deletion is deferred; the
    // QPointer turns null once it is gone.
    h->start(axis);
    return h;
}

QStringList stallAxis(int axis, const QString &coarse, const QString &backoff, const QString &fine)
{
    // Ten commands per axis, with setting 27 written before both searches.
    const QString a = QString::number(axis);
    return {"modifySetting 27 " + a + " 150", "requestHoming " + a, "jogDistance " + coarse, "requestHomeSwitches",
            "jogDistance " + backoff, "requestHomeSwitches", "modifySetting 27 " + a + " 100", "requestHoming " + a,
            "jogDistance " + fine, "requestHomeSwitches"};
}

QStringList switchAxis(int axis, const QString &coarse, const QString &backoff, const QString &fine)
{
    // Homing by switch needs no setting 27, which leaves eight commands per axis.
    const QString a = QString::number(axis);
    return {"requestHoming " + a, "jogDistance " + coarse, "requestHomeSwitches", "jogDistance " + backoff,
            "requestHomeSwitches", "requestHoming " + a, "jogDistance " + fine, "requestHomeSwitches"};
}

TEST(HomingOnBoardSim, Qmx1AllByStall)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0"}));
    QObject ctx;
    Result r;
    // Commands and pages are read from this point on, so what the start-up of the board exchanged
    // does not count.
    b.mark();
    startHoming(b, "all", r, ctx);
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    // The outcome handler has just sent "sysModeExit"; this gives it time to reach the board
    // before the commands are read.
    b.settle();

    QStringList expected{"sysMode 1", "requestHomeSwitches"};
    expected << stallAxis(2, "0 0 105 0 2000", "0 0 -5 0 0", "0 0 15 0 200") << "requestHomeSwitches"
             << stallAxis(0, "-125 0 0 0 2000", "5 0 0 0 0", "-15 0 0 0 200") << "requestHomeSwitches"
             << stallAxis(1, "0 -125 0 0 2000", "0 5 0 0 0", "0 -15 0 0 200") << "sysModeExit";
    // The homing asks for the switches again when an answer is late, so the number of repeats
    // depends on timing. Runs of equal commands are therefore collapsed, which also merges the
    // last check of one axis with the first of the next.
    EXPECT_EQ(b.commands(), collapseRepeats(expected));
    EXPECT_EQ(b.pages(), QStringList({"HOMING [all, 1]", "HOMING [IN PROGRESS]", "HOMING [[0, WAITING, grey]]",
                                      "HOMING [[1, WAITING, grey]]", "HOMING [[2, WAITING, grey]]",
                                      "HOMING [[2, Homing: Coarse, yellow]]", "HOMING [[2, Homing: Fine, yellow]]",
                                      "HOMING [[2, Complete: Stall Detected, green]]",
                                      "HOMING [[0, Homing: Coarse, yellow]]", "HOMING [[0, Homing: Fine, yellow]]",
                                      "HOMING [[0, Complete: Stall Detected, green]]",
                                      "HOMING [[1, Homing: Coarse, yellow]]", "HOMING [[1, Homing: Fine, yellow]]",
                                      "HOMING [[1, Complete: Stall Detected, green]]", "HOMING [COMPLETE]"}));
    EXPECT_EQ(r.successes, 1);
    EXPECT_TRUE(r.failures.isEmpty());
}

TEST(HomingOnBoardSim, Qmx2AllWithZSwitchAlreadyMade)
{
    SimBench b;
    // Z starts on its switch.
    ASSERT_TRUE(b.start(2, {"--start-pos", "30,40,0,0"}));
    QObject ctx;
    Result r;
    b.mark();
    startHoming(b, "all", r, ctx);
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    b.settle();

    // The first check finds Z on its switch, so a move of -10 comes before the usual sequence. X
    // and Y start away from theirs and get no such move.
    QStringList expected{"sysMode 1", "requestHomeSwitches", "jogDistance 0 0 -10 0 0"};
    expected << switchAxis(2, "0 0 105 0 2000", "0 0 -5 0 0", "0 0 15 0 200") << "requestHomeSwitches"
             << switchAxis(0, "-125 0 0 0 2000", "5 0 0 0 0", "-15 0 0 0 200") << "requestHomeSwitches"
             << switchAxis(1, "0 -125 0 0 2000", "0 5 0 0 0", "0 -15 0 0 200") << "sysModeExit";
    EXPECT_EQ(b.commands(), collapseRepeats(expected));
    EXPECT_EQ(b.pages(), QStringList({"HOMING [all, 2]", "HOMING [IN PROGRESS]", "HOMING [COMPLETE]"}));
    EXPECT_EQ(r.successes, 1);
}

TEST(HomingOnBoardSim, FaultSwitches)
{
    struct Case {
        int model;
        const char *fault;
        const char *text;
    };
    // Z is the first axis of "all", so its search is the one that fails, and the run ends with
    // that single text. The same fault reads as a missing stall on model 1 and as a missing switch
    // on model 2.
    const Case cases[] = {
        {1, "no-home-trigger", "Failed to detect Z stall"},
        {2, "no-home-trigger", "Failed to detect Z home switch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SimBench b;
        ASSERT_TRUE(b.start(c.model, {"--start-pos", "50,50,-50,0", "--fault", c.fault}));
        QObject ctx;
        Result r;
        b.mark();
        startHoming(b, "all", r, ctx);
        ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.failures, QStringList({c.text}));
        EXPECT_EQ(b.pages().last(), QStringLiteral("HOMING [FAILED]"));
    }
}

TEST(HomingOnBoardSim, EstopDuringTheSearchAborts)
{
    SimBench b;
    // The first move (Z's coarse search) meets an e-stop.
    ASSERT_TRUE(b.start(1, {"--start-pos", "50,50,-50,0", "--estop-at-move", "1"}));
    QObject ctx;
    Result r;
    b.mark();
    startHoming(b, "all", r, ctx);
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.failures, QStringList({"Homing Aborted"}));
    EXPECT_EQ(b.pages().last(), QStringLiteral("HOMING [ABORTED]"));
    // Waits longer than the run needs, so that a command sent after the abort would show up in the
    // list.
    b.settle(500);
    // The comparison starts at Z's coarse search. If that was not sent, indexOf gives -1 and the
    // lists do not match.
    const QStringList sent = b.commands({"sendMdi"});
    // Nothing after the search but the starter's exit.
    EXPECT_EQ(sent.mid(sent.indexOf("jogDistance 0 0 105 0 2000")), QStringList({"jogDistance 0 0 105 0 2000",
                                                                                  "sysModeExit"}));
}

TEST(HomingOnBoardSim, RefusedWhileTheMachineIsBusy)
{
    SimBench b;
    ASSERT_TRUE(b.start(1));
    // Another part has the board in a system mode.
    b.ctl()->comm->sysModeProbing();
    // The gate judges by the reported machine state, so the homing must not start before system
    // control has been reported.
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->mach_state == MachState::SYSTEM_CTRL; }));
    QObject ctx;
    Result r;
    b.mark();
    // The failure is checked without a wait, since the refusal arrives during start(). The one
    // command after the mark is the starter's exit; the homing itself has sent nothing.
    startHoming(b, "all", r, ctx);
    // The gate refuses the procedure's hold and says why.
    EXPECT_EQ(r.failures, QStringList({"Machine is busy (System Control).\n"
                                       "Starting a machine procedure needs an idle machine."}));
    b.settle();
    EXPECT_EQ(b.commands(), QStringList({"sysModeExit"}));
    EXPECT_EQ(b.pages(), QStringList({"HOMING [ERROR]"}));
}

} // namespace
