// Tool-length measurement and the manual tool change against qmx-board-sim.
#include "SimBench.h"
#include "core/state/MachineGate.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Collects what the handlers report. Either kind of outcome ends a wait; the counts stay separate
// so that a test can tell which one came and how often.
struct Result {
    int successes = 0;
    QList<double> values;
    QStringList failures;
    bool ended() const { return successes + failures.size() > 0; }
};

// As the tool panel: handlers joined before the start, the system mode left afterwards.
void startMeasurement(SimBench &b, Result &r, QObject &ctx)
{
    // The controller belongs to the model and stays after the measurement, so the handlers are
    // tied to ctx and go away with it.
    ToolsetController *ts = b.ctl()->toolset_controller;
    // Set before the start so that the deadlines run on the bench's clock, which a test can push
    // forward.
    ts->setClock(&b.clock);
    ControllerModel *ctl = b.ctl();
    QObject::connect(ts, &ToolsetController::toolset_success, &ctx, [&r, ctl](double v) {
        ++r.successes;
        r.values << v;
        // The measurement does not leave the system mode itself; both handlers do, which gives the
        // sysModeExit at the end of the transcript.
        ctl->comm->sysModeExit();
    });
    QObject::connect(ts, &ToolsetController::toolset_fail, &ctx, [&r, ctl](const QString &text) {
        r.failures << text;
        ctl->comm->sysModeExit();
    });
    ts->start();
}

TEST(ToolsetOnBoardSim, MeasurementWithItsDeadlineAndRetract)
{
    SimBench b;
    ASSERT_TRUE(b.start(1, {"--start-pos", "10,20,-30,0", "--setter-z", "-52.3"}));
    // X and Y of the setter, then the approach height: the tool goes to Z -40 fast and probes from
    // there.
    b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
    QObject ctx;
    Result r;
    b.mark();
    startMeasurement(b, r, ctx);
    ToolsetController *ts = b.ctl()->toolset_controller;
    // The coarse probe: 500 mm/min from the approach height -40 to the Z limit -100.
    ASSERT_TRUE(b.waitUntil([&] { return ts->state() == ToolsetState::WAIT_PROBE; }));
    // 60 mm at 500 mm/min take 7.2 s and another 2 s are allowed, which makes 9200 ms. The exact
    // match needs a clock that has not moved since the deadline was set.
    EXPECT_EQ(ts->deadline().remainingMs(), 9200);
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    // The handler sends sysModeExit while the outcome is being told, so the board gets time to
    // receive it before the transcript is read.
    b.settle();
    // The last number of a jog is its feed, 0 for the fast moves. Both probes aim at -100 and end
    // at the trigger; the second runs at 100 instead of 500 and gives the value.
    EXPECT_EQ(b.commands({"requestMpos"}),
              QStringList({"sysMode 3", "jogMpos 10 20 0 0 0", "jogMpos 100 200 0 0 0", "jogMpos 100 200 -40 0 0",
                           "sysMode 3", "toolsetStart", "jogMpos 100 200 -100 0 500",
                           // 2 mm above the coarse trigger at -52.3.
                           "jogMpos 100 200 -50.3 0 0", "sysMode 3", "toolsetStart", "jogMpos 100 200 -100 0 100",
                           "jogMpos 100 200 0 0 0", "sysModeExit"}));
    ASSERT_EQ(r.values.size(), 1);
    // -52.3 has no exact binary form, hence the tolerance.
    EXPECT_NEAR(r.values[0], -52.3, 1e-5);
    EXPECT_FALSE(ts->running());
}

TEST(ToolsetOnBoardSim, FaultSwitches)
{
    struct Case {
        const char *fault;
        // never-sysctrl waits in IDLE, because the controller does not leave that state until the
        // board has given it the mode.
        ToolsetState waitFor;
        // How far the clock is pushed once waitFor is reached: 1 ms past a limit of 2 or 5 s. With
        // 0 the failure comes without a push.
        qint64 jumpMs;
        const char *text;
    };
    const Case cases[] = {
        {"no-setter-trigger", ToolsetState::IDLE, 0, "Failed to probe tool setter."},
        {"never-sysctrl", ToolsetState::IDLE, 2001, "Failed to enter toolset mode"},
        {"never-stop", ToolsetState::WAIT_RAISE, 5001, "Failed to reach safe Z height."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        SimBench b;
        ASSERT_TRUE(b.start(1, {"--start-pos", "10,20,-30,0", "--fault", c.fault}));
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        QObject ctx;
        Result r;
        startMeasurement(b, r, ctx);
        ToolsetController *ts = b.ctl()->toolset_controller;
        if (c.jumpMs) {
            ASSERT_TRUE(b.waitUntil([&] { return ts->state() == c.waitFor; }));
            // The clock is not pushed during this pause, so the run must still be open; otherwise
            // the jump below would prove nothing about the deadline.
            b.settle(300);
            EXPECT_FALSE(r.ended());
            b.clock.advance(c.jumpMs);
        }
        ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
        EXPECT_EQ(r.failures, QStringList({c.text}));
    }
}

class ManualChangeOnBoardSim : public ::testing::Test {
protected:
    // A homed machine at (300, 150, -50), tool 3 in the spindle (offset -10), tool 5 asked
    // for; spindle reference offset -2; the setter triggers at machine Z -55.
    bool boot(const QStringList &extra = {})
    {
        if (!b.start(1, QStringList{"--homed", "--start-pos", "300,150,-50,0"} + extra))
            return false;
        b.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        HardwareState *st = b.state();
        // Tool numbers and offsets are written straight into the tracker, so no earlier tool
        // change or measurement is needed to get here.
        st->set_value(QStringLiteral("current_tool"), 3);
        st->set_value(QStringLiteral("next_tool"), 5);
        st->set_value(QStringLiteral("tool_offset"), -10.0);
        st->set_value(QStringLiteral("spindle_offset"), -2.0);
        // The change runs its measurement on this shared controller, so both must follow the same
        // clock.
        b.ctl()->toolset_controller->setClock(&b.clock);
        return b.waitUntil([&] { return b.bus()->is_machine_homed(); });
    }

    // A failed ASSERT leaves just this helper; the calling test goes on, marked as failed.
    void spindleAt(int rpm)
    {
        b.ctl()->comm->spindleFrequency(float(rpm));
        b.ctl()->comm->spindleForward();
        // Waits for the reported speed, not just the command, so that the change begins with a
        // spindle known to be turning.
        ASSERT_TRUE(b.waitUntil([&] { return b.state()->spindle_target == rpm && b.state()->spindle_current == rpm; }));
    }

    // As the run page: a new object per change, released on the outcome, system mode left
    // on success.
    QPointer<ManualToolchangeController> startChange(bool returnToLoc, double speed, bool unload)
    {
        // ctx is the parent, so a change that ends without an outcome is still freed with the
        // fixture.
        auto *m = new ManualToolchangeController(&ctx, b.ctl(), &b.clock);
        // Stands in for the modal box: returning at once counts as the operator's OK, and the text
        // is kept for the checks.
        m->show_warning = [this](const QString &title, const QString &text) { boxes << title + ": " + text; };
        ControllerModel *ctl = b.ctl();
        QObject::connect(m, &ManualToolchangeController::change_success, &ctx, [this, m, ctl] {
            ++r.successes;
            ctl->comm->sysModeExit();
            // Deleted later because the object is still inside its own signal here. The deletion
            // then clears the QPointer that the caller holds.
            m->deleteLater();
        });
        QObject::connect(m, &ManualToolchangeController::change_fail, &ctx, [this, m, ctl](const QString &t) {
            r.failures << t;
            ctl->comm->sysModeExit();
            m->deleteLater();
        });
        // The place to return to is the start position of boot(); its Z still belongs to the old
        // tool's length.
        m->start(returnToLoc, AxisVector{300, 150, -50, 0}, speed, unload);
        return m;
    }

    // The operator presses OK on the page once it asks.
    void confirmOnPage(const QString &card)
    {
        ASSERT_TRUE(b.waitUntil([&] { return b.pages().contains("MANUAL_TOOL_CHANGE [" + card + "]"); }));
        // The card's page comes before the prompt that names the tool, so the rest of the pages
        // get a moment before OK is pressed.
        b.settle(150);
        emit b.bus()->user_toolchange_confirm();
    }

    // The page requests without the live position updates (their number follows timing).
    QStringList pagesWithoutPositions() const
    {
        QStringList out;
        // Live updates carry "(pos,". The "(target," pages come once per move and stay in the
        // list.
        for (const QString &p : b.pages())
            if (!p.contains("(pos,"))
                out << p;
        return out;
    }

    // Declared before ctx and so destroyed after it: a controller still owned by ctx is deleted
    // while its bench exists.
    SimBench b;
    QObject ctx;
    Result r;
    QStringList boxes;
};

TEST_F(ManualChangeOnBoardSim, FullChangeWithReturnLowersWithTheNewOffset)
{
    ASSERT_TRUE(boot());
    // Gives the change a running spindle to stop and to bring back. It comes before mark(), so
    // these commands are not in the transcript.
    spindleAt(12000);
    b.mark();
    startChange(true, 12000, false);
    confirmOnPage("MANUAL_CHANGE");
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }, 60000));
    b.settle();

    // X and Y change at Z 0 throughout, and the spindle turns again before the last descent, so
    // the tool does not reach the work standing still. The retract to -53 is 2 mm above the
    // trigger at -55.
    EXPECT_EQ(b.commands({"requestMpos"}),
              // The spindle stops at once; the mode and the moves wait for the warning's OK.
              QStringList({"spindleOff", "sysMode 4", "jogMpos 300 150 0 0 0", "spindleOff", "jogMpos 10 20 0 0 0",
                           "jogMpos 10 20 -30 0 0",
                           // Measuring the new tool.
                           "jogMpos 10 20 0 0 0", "jogMpos 100 200 0 0 0", "jogMpos 100 200 -40 0 0", "sysMode 3",
                           "toolsetStart", "jogMpos 100 200 -100 0 500", "jogMpos 100 200 -53 0 0", "sysMode 3",
                           "toolsetStart", "jogMpos 100 200 -100 0 100", "jogMpos 100 200 0 0 0",
                           // Spindle offset -2 plus the trigger height -55.
                           "requestWcsOffsets", "setToolOffset -57", "jogMpos 300 150 0 0 0",
                           "spindleFrequency 12000", "spindleForward",
                           // -50 less the old offset -10, plus the new -57.
                           "jogMpos 300 150 -97 0 0", "sysModeExit"}));
    // GOTO_POS stands here twice, for the way to the change position and for the way back.
    EXPECT_EQ(pagesWithoutPositions(),
              QStringList({"MANUAL_TOOL_CHANGE", "MANUAL_TOOL_CHANGE [Manual Tool Change]",
                           "MANUAL_TOOL_CHANGE [Raising tool.]", "MANUAL_TOOL_CHANGE [SAFE_Z]",
                           "MANUAL_TOOL_CHANGE [Switching spindle off.]", "MANUAL_TOOL_CHANGE [SPINDLE_OFF]",
                           "MANUAL_TOOL_CHANGE [0]", "MANUAL_TOOL_CHANGE [Moving to manual tool change position.]",
                           "MANUAL_TOOL_CHANGE [(target, [10, 20, 0])]", "MANUAL_TOOL_CHANGE [GOTO_POS]",
                           "MANUAL_TOOL_CHANGE [1]", "MANUAL_TOOL_CHANGE [(target, [10, 20, -30])]",
                           "MANUAL_TOOL_CHANGE [MANUAL_CHANGE]", "MANUAL_TOOL_CHANGE [2]",
                           "MANUAL_TOOL_CHANGE [Requested tool: T5\nChange tool and press OK to continue]",
                           "MANUAL_TOOL_CHANGE [TOOLSET]", "MANUAL_TOOL_CHANGE [3]",
                           "MANUAL_TOOL_CHANGE [Moving to tool setter position.]",
                           "MANUAL_TOOL_CHANGE [Probing tool setter.]",
                           "MANUAL_TOOL_CHANGE [Coarse probe success, retracting for fine probe.]",
                           "MANUAL_TOOL_CHANGE [Probing tool setter (fine speed).]", "MANUAL_TOOL_CHANGE [Success]",
                           "MANUAL_TOOL_CHANGE [4]", "MANUAL_TOOL_CHANGE [GOTO_POS]",
                           "MANUAL_TOOL_CHANGE [Returning to work position.]",
                           "MANUAL_TOOL_CHANGE [(target, [300, 150, 0])]", "MANUAL_TOOL_CHANGE [Restoring spindle.]",
                           "MANUAL_TOOL_CHANGE [SPINDLE_ON]", "MANUAL_TOOL_CHANGE [(target, [300, 150, -97])]",
                           "dismiss"}));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(r.successes, 1);
    // The requested tool 5 has become the current one.
    EXPECT_EQ(b.state()->get_value(QStringLiteral("current_tool")).toInt(), 5);
}

TEST_F(ManualChangeOnBoardSim, UnloadWithoutReturn)
{
    ASSERT_TRUE(boot());
    b.mark();
    // No return, no spindle speed to restore, and the tool is taken out without a new one.
    startChange(false, 0, true);
    confirmOnPage("MANUAL_UNLOAD");
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    b.settle();
    // Without a new tool nothing is measured: the offset becomes 0, not the spindle's -2, and the
    // machine stays at the change position.
    EXPECT_EQ(b.commands({"requestMpos"}),
              QStringList({"spindleOff", "sysMode 4", "jogMpos 300 150 0 0 0", "spindleOff", "jogMpos 10 20 0 0 0",
                           "jogMpos 10 20 -30 0 0", "setToolOffset 0", "sysModeExit"}));
    // The prompt names the tool in the spindle, T3, although next_tool is 5.
    EXPECT_TRUE(b.pages().contains("MANUAL_TOOL_CHANGE [Remove tool T3 and press OK to continue]"));
    EXPECT_EQ(b.pages().last(), QStringLiteral("dismiss"));
    EXPECT_EQ(boxes, QStringList({"Tool: Program has requested removal of tool T3\nManual tool removal will now "
                                  "start.\nWARNING: Machine will move rapidly.\nClick OK when clear of machine."}));
    EXPECT_EQ(b.state()->get_value(QStringLiteral("current_tool")).toInt(), 0);
    EXPECT_EQ(r.successes, 1);
}

TEST_F(ManualChangeOnBoardSim, SetterNeverTriggers)
{
    ASSERT_TRUE(boot({"--fault", "no-setter-trigger"}));
    // Kept as a QPointer so that the wait below can see the deletion.
    QPointer<ManualToolchangeController> m = startChange(true, 0, false);
    confirmOnPage("MANUAL_CHANGE");
    // The page goes with the change itself, which is deleted after it told its outcome.
    ASSERT_TRUE(b.waitUntil([&] { return r.ended() && !m; }, 60000));
    EXPECT_EQ(r.failures, QStringList({"Measure tool length with tool setter failed."}));
    const QStringList pages = b.pages();
    // Compared from the end, because the number of live position pages before them varies.
    EXPECT_EQ(pages.mid(pages.size() - 3), QStringList({"MANUAL_TOOL_CHANGE [ERROR]",
                                                         "MANUAL_TOOL_CHANGE [Measure tool length failed.]",
                                                         "dismiss"}));
}

TEST_F(ManualChangeOnBoardSim, SpindleNeverBackAtSpeed)
{
    ASSERT_TRUE(boot({"--fault", "spindle-never-at-speed"}));
    // Half speed is all it reaches; the test only needs it turning.
    b.ctl()->comm->spindleFrequency(12000.0f);
    b.ctl()->comm->spindleForward();
    // spindleAt would wait for the full 12000 and fail; with this fault the speed settles at half
    // of it, 6000.
    ASSERT_TRUE(b.waitUntil([&] { return b.state()->spindle_target == 12000 && b.state()->spindle_current == 6000; }));
    QPointer<ManualToolchangeController> m = startChange(true, 12000, false);
    confirmOnPage("MANUAL_CHANGE");
    // m is tested first, since a change that ended early has already been deleted.
    ASSERT_TRUE(b.waitUntil([&] { return m && m->state() == ManualToolchangeState::SPINDLE_RESTORE; }, 60000));
    b.settle(700);
    EXPECT_FALSE(r.ended());
    // 1 ms past the 8 s allowed for the spindle. The 700 ms before it show that the change does
    // not give up sooner.
    b.clock.advance(8001);
    ASSERT_TRUE(b.waitUntil([&] { return r.ended(); }));
    EXPECT_EQ(r.failures, QStringList({"Failed to restore spindle state"}));
}

TEST_F(ManualChangeOnBoardSim, FaultSwitchesBeforeTheOperatorsOk)
{
    struct Case {
        const char *fault;
        ManualToolchangeState waitFor;
        qint64 jumpMs;
        const char *text;
    };
    const Case cases[] = {
        {"never-sysctrl", ManualToolchangeState::IDLE, 2001, "Failed to enter tool change mode."},
        {"never-stop", ManualToolchangeState::SAFE_Z, 5001, "Failed to reach safe Z height"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Each fault needs a bench started with its switch; the fixture's b is not started in this
        // test.
        SimBench sb;
        ASSERT_TRUE(sb.start(1, {"--homed", "--start-pos", "300,150,-50,0", "--fault", c.fault}));
        ASSERT_TRUE(sb.waitUntil([&] { return sb.bus()->is_machine_homed(); }));
        // Created directly instead of through startChange, which works on the fixture's bench.
        auto *m = new ManualToolchangeController(&ctx, sb.ctl(), &sb.clock);
        // The operator answers the warning at once: the faults come after it.
        m->show_warning = [](const QString &, const QString &) {};
        QStringList failures;
        QObject::connect(m, &ManualToolchangeController::change_fail, &ctx, [&](const QString &t) { failures << t; });
        m->start(true, AxisVector{300, 150, -50, 0}, 0, false);
        // The mode request is still unanswered in IDLE, and the raise is still unfinished in
        // SAFE_Z, so each case is held at the wait whose limit it checks.
        ASSERT_TRUE(sb.waitUntil([&] { return m->state() == c.waitFor; }));
        sb.settle(300);
        EXPECT_TRUE(failures.isEmpty());
        sb.clock.advance(c.jumpMs);
        ASSERT_TRUE(sb.waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList({c.text}));
        // ctx outlives this round's bench, so the controller has to go now. That also ends the
        // connection that refers to the local failures list.
        delete m;
    }
}

// An abort while the warning box waits for its OK: the box goes with the change, which tells
// its end (no outcome), and nothing more reaches the board: not the tool-change mode the OK
// would have asked for.
TEST_F(ManualChangeOnBoardSim, AnAbortWhileTheWarningIsUpClosesItAndNothingMoves)
{
    ASSERT_TRUE(boot());
    // startChange would replace the warning; here show_warning is left alone so that the real
    // message box opens.
    auto *m = new ManualToolchangeController(&ctx, b.ctl(), &b.clock);
    int ended = 0;
    QObject::connect(m, &ManualToolchangeController::run_ended, &ctx, [&ended] { ++ended; });
    QObject::connect(m, &ManualToolchangeController::change_success, &ctx, [this] { ++r.successes; });
    QObject::connect(m, &ManualToolchangeController::change_fail, &ctx, [this](const QString &t) { r.failures << t; });
    // Finds the box by the end of its text, so that another modal window is not taken for it.
    const auto warning = [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        return box && box->isVisible() && box->text().endsWith(QStringLiteral("Click OK when clear of machine.")) ? box
                                                                                                                 : nullptr;
    };
    // The box runs its own event loop: the operator's ABORT comes from within it.
    bool aborted = false;
    // The call that opens the box does not return while the box is up, so the test cannot go on to
    // send the abort; a timer firing inside the box's loop does it.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, &ctx, [&] {
        // The flag keeps it to one abort, although the timer fires every 10 ms.
        if (!aborted && warning()) {
            aborted = true;
            emit b.bus()->abort();
        }
    });
    operatorHand.start(10);
    b.mark();
    m->start(true, AxisVector{300, 150, -50, 0}, 0, false);
    // Both are needed: aborted shows that the box really came up, ended() that the change has
    // finished with it.
    ASSERT_TRUE(b.waitUntil([&] { return aborted && m->ended(); }));
    EXPECT_EQ(warning(), nullptr);
    EXPECT_EQ(ended, 1);
    b.settle();
    // Just the stop sent before the warning; the next command would have been sysMode 4, after the
    // OK.
    EXPECT_EQ(b.commands({"requestMpos"}), QStringList({"spindleOff"}));
    EXPECT_FALSE(r.ended());
    EXPECT_EQ(b.pages().last(), QStringLiteral("dismiss"));
    // The gate has to be free again, or the ended change would keep holding the machine.
    EXPECT_EQ(b.ctl()->gate->holder(), Holder::None);
    delete m;
    // Deleting a change that has already ended must not tell its end a second time.
    EXPECT_EQ(ended, 1);
}

TEST_F(ManualChangeOnBoardSim, EstopWhileMeasuringEndsEverythingQuietly)
{
    // The seventh move is the tool setter's coarse probe.
    ASSERT_TRUE(boot({"--estop-at-move", "7"}));
    b.mark();
    QPointer<ManualToolchangeController> m = startChange(true, 0, false);
    confirmOnPage("MANUAL_CHANGE");
    // No outcome is told after an emergency stop, so the closing of the page is the sign to wait
    // for.
    ASSERT_TRUE(b.waitUntil([&] { return b.pages().contains("dismiss"); }, 60000));
    // Time for a late outcome or command to show up before its absence is checked.
    b.settle(800);
    EXPECT_FALSE(r.ended());
    EXPECT_FALSE(b.ctl()->toolset_controller->running());
    const QStringList sent = b.commands({"requestMpos", "sendMdi"});
    // The probe stays the last command: no retract follows, and no sysModeExit, since that is sent
    // by the outcome handlers.
    EXPECT_EQ(sent.mid(sent.size() - 2), QStringList({"toolsetStart", "jogMpos 100 200 -100 0 500"}));
}

} // namespace
