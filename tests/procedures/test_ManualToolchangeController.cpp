/*
 * Plays whole manual tool changes against a scripted board and checks the frames sent, the pages
 * shown to the operator and the outcome signals. The fixture fills in settings and tool numbers,
 * make() builds a change whose warning box is only recorded, and drive() alternates one controller
 * step with one board answer. The board acts on the frames it takes from the bench and answers
 * through bus signals, so each run is a closed loop. None of these helpers advances bench.clock;
 * the deadline test does so by hand and can therefore hit a limit to the millisecond.
 */
#include "ProcedureBench.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "procedures/toolset/ToolsetController.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// A board for the tool change, played from the commands sent: it enters system control
// when asked, answers position and work-offset requests, ends every move at once (a move
// toward Z with the tool-setter cycle armed stops on the setter at `setterZ` and reports
// the trigger), and its spindle reaches any commanded speed at once.
class FakeChangeBoard {
public:
    // `start` is the machine position the board reports until its first move. The bench is held by
    // reference, so it must outlive the board.
    FakeChangeBoard(ProcedureBench &bench, AxisVector start) : pos(start), b(bench) {}

    // Machine Z where the tool meets the setter. The value must lie between the measuring start
    // (-40 in this fixture) and the end of the search (-100) for the touch to be plausible,
    // because the board does not check it against the commanded travel.
    double setterZ = -55;
    bool setterTriggers = true;
    // A silent board still records what it is sent; it just stops answering. That is how a step is
    // left waiting for its deadline.
    bool silent = false;
    int systemControlLag = 0; // polls before a sysMode request is answered
    // Everything sent since the board was built, in order. It keeps growing over several drive()
    // calls, so a test can check one run played in two parts.
    QStringList frames;
    AxisVector pos;

    // One turn of the board: takes the frames waiting on the bench, records them and answers each
    // in order. Frames the controller sends in reaction to these answers are not in `sent`, so
    // they wait for the next call.
    void respond()
    {
        // The countdown runs before new frames are read, so a mode request is answered one call
        // later at the earliest. With a lag of 4 the counter starts at 5 and the state arrives on
        // the fifth call after the request. It also runs ahead of the silent check, so a request
        // already pending is still answered.
        if (m_enteringIn > 0 && --m_enteringIn == 0)
            b.machState(MachState::SYSTEM_CTRL);
        const QStringList sent = b.takeFrames();
        frames << sent;
        if (silent)
            return;
        for (const QString &f : sent) {
            const QStringList w = f.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("sysMode")) {
                // Matches any mode number, so the tool setter's "sysMode 3" is answered the same
                // way as the change's own "sysMode 4".
                m_enteringIn = systemControlLag + 1;
            } else if (f == QLatin1String("requestMpos")) {
                b.pos(pos[0], pos[1], pos[2], pos[3]);
            } else if (f == QLatin1String("requestWcsOffsets")) {
                emit b.bus()->wcs_offset(AxisVector{1, 2, 3, 0});
            } else if (f == QLatin1String("toolsetStart")) {
                setterArmed = true;
            } else if (f == QLatin1String("spindleOff")) {
                emit b.bus()->spindle_current(0);
            } else if (w[0] == QLatin1String("spindleFrequency")) {
                // Setting a speed reports nothing yet; the value comes back only once
                // "spindleForward" is sent, so the two must arrive in that order.
                rpm = w[1].toInt();
            } else if (f == QLatin1String("spindleForward")) {
                emit b.bus()->spindle_current(rpm);
            } else if (w[0] == QLatin1String("jogMpos")) {
                AxisVector to{w[1].toDouble(), w[2].toDouble(), w[3].toDouble(), w[4].toDouble()};
                b.started();
                // Three outcomes in one value: empty for a plain move, true for a touch, false for
                // a search that ran to its end without one.
                std::optional<bool> trigger;
                if (setterArmed) {
                    // Arming lasts for one move. The fine search therefore needs its own
                    // "toolsetStart", and the retract between the two searches is an ordinary jog.
                    setterArmed = false;
                    trigger = setterTriggers;
                    if (setterTriggers)
                        to[2] = setterZ;
                }
                pos = to;
                // Stop and final position go out before the setter's verdict, so a controller
                // reacting to the verdict already knows where the move ended.
                b.stopped();
                b.pos(pos[0], pos[1], pos[2], pos[3]);
                if (trigger && *trigger) {
                    emit b.bus()->toolset_result(setterZ);
                    emit b.bus()->toolset_success();
                } else if (trigger) {
                    emit b.bus()->toolset_fail();
                }
            }
        }
    }

private:
    ProcedureBench &b;
    int m_enteringIn = 0;
    bool setterArmed = false;
    int rpm = 0;
};

// Common ground for the tests: a homed, idle machine holding tool 3 with tool 5 requested, plus
// lists that collect warnings, tool numbers and outcomes.
class ManualChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench.homed(true, true, true, true);
        // Change position and setter position are machine coordinates; both appear unchanged in
        // the expected jogs, first at Z 0 and then at their own Z.
        bench.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        bench.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
        HardwareState *st = bench.state();
        st->set_value(QStringLiteral("current_tool"), 3);
        st->set_value(QStringLiteral("next_tool"), 5);
        // The two offsets feed the sums checked below: the old tool offset is taken out of the
        // saved Z, and the spindle offset is added to the setter reading.
        st->set_value(QStringLiteral("tool_offset"), -10.0);
        st->set_value(QStringLiteral("spindle_offset"), -2.0);
        st->spindle_target = 12000;
        st->spindle_override = 100;
        bench.machState(MachState::IDLE);
        // The tool setter is a separate controller with its own clock pointer; it has to share the
        // bench clock or its deadlines would run on other time than the change's.
        bench.ctl()->toolset_controller->setClock(&bench.clock);
        QObject::connect(bench.bus(), &HardwareEvents::tool_num, &ctx, [this](int t) { toolNums << t; });
    }

    // Builds a change wired to the fixture's recorders. Call it after a test has altered the
    // settings or state it needs, and before start().
    ManualToolchangeController *make()
    {
        auto *m = new ManualToolchangeController(&ctx, bench.ctl(), &bench.clock);
        // Stands in for the modal box. onBox runs while the controller is still inside its call,
        // which lets a test make something happen with the warning open.
        m->show_warning = [this](const QString &title, const QString &text) {
            boxes << title + QStringLiteral(": ") + text;
            if (onBox)
                onBox();
        };
        QObject::connect(m, &ManualToolchangeController::change_success, &ctx, [this] { ++successes; });
        QObject::connect(m, &ManualToolchangeController::change_fail, &ctx,
                         [this](const QString &t) { failures << t; });
        // Construction asks for the position once. Taking that frame here lets the tests' frame
        // lists begin with what start() sends.
        EXPECT_EQ(bench.takeFrames(), QStringList({"requestMpos"}));
        bench.takePages();
        return m;
    }

    // Polls the change (and the tool setter while it measures), answering after each,
    // until the change ends, waits for the operator, or enters `stop`.
    void drive(ManualToolchangeController *m, FakeChangeBoard &board,
               std::optional<ManualToolchangeState> stop = std::nullopt, bool confirm = true)
    {
        ToolsetController *ts = bench.ctl()->toolset_controller;
        // The bound ends a run that gets stuck, so the test fails on its expectations instead of
        // hanging.
        for (int i = 0; i < 300 && !m->ended(); ++i) {
            m->poll();
            if (ts->running())
                ts->service();
            // Checked after the step but before the answer: the frames sent on entering `stop` are
            // recorded and left unanswered, so the controller stays in that step when drive()
            // returns.
            if (stop && m->state() == *stop)
                board.silent = true;
            board.respond();
            if (board.silent)
                return;
            if (m->state() == ManualToolchangeState::WAIT_USER) {
                // Without `confirm` the change is left at the operator's prompt, and a later
                // drive() call can pick it up from there.
                if (!confirm)
                    return;
                emit bench.bus()->user_toolchange_confirm();
            }
        }
    }

    ProcedureBench bench;
    // Receiver context for the connections and parent argument for the controllers. Declared after
    // `bench`, it is destroyed first, so nothing hung on it outlives the bench it uses.
    QObject ctx;
    QStringList boxes;
    std::function<void()> onBox;
    QList<int> toolNums;
    int successes = 0;
    QStringList failures;
};

TEST_F(ManualChangeTest, ProgramChangeWithReturnLowersWithTheNewOffset)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    // Arguments in use here: return afterwards, the position to return to, and the spindle speed
    // to restore.
    m->start(true, AxisVector{300, 150, -50, 0}, 12000);
    drive(m, board);

    // The exact order matters, not just the set of frames. In the setter part, the coarse search
    // runs from Z -40 toward -100 at feed 500 and stops at -55, the tool lifts 2 to -53, the fine
    // search at feed 100 touches at -55 again, and Z goes to 0 before any sideways travel.
    EXPECT_EQ(board.frames, QStringList({
        // The spindle stops at once; the tool-change mode and the moves wait for the warning's OK.
        "spindleOff", "sysMode 4", "requestMpos", "jogMpos 300 150 0 0 0", "spindleOff",
        "jogMpos 10 20 0 0 0", "jogMpos 10 20 -30 0 0",
        // The tool setter measures the new tool.
        "jogMpos 10 20 0 0 0", "jogMpos 100 200 0 0 0", "jogMpos 100 200 -40 0 0", "sysMode 3", "toolsetStart",
        "jogMpos 100 200 -100 0 500", "jogMpos 100 200 -53 0 0", "sysMode 3", "toolsetStart",
        "jogMpos 100 200 -100 0 100", "jogMpos 100 200 0 0 0",
        // Offset = spindle offset -2 + measurement -55.
        "requestWcsOffsets", "requestMpos", "setToolOffset -57", "requestMpos",
        "jogMpos 300 150 0 0 0", "spindleFrequency 12000", "spindleForward",
        // Saved Z -50 less the old offset -10, plus the new offset -57.
        "jogMpos 300 150 -97 0 0"}));
    // Wording and order of the pages are both fixed here, and the tool setter's progress texts
    // show up on the same tool-change page. The "pos" entries are positions the board reported:
    // the first travel shows target [10, 20, 0] with pos [300, 150, 0, 0], where the raise had
    // ended.
    EXPECT_EQ(bench.takePages(), QStringList({
        "MANUAL_TOOL_CHANGE", "MANUAL_TOOL_CHANGE [Manual Tool Change]",
        "MANUAL_TOOL_CHANGE [Raising tool.]", "MANUAL_TOOL_CHANGE [SAFE_Z]",
        "MANUAL_TOOL_CHANGE [Switching spindle off.]", "MANUAL_TOOL_CHANGE [SPINDLE_OFF]", "MANUAL_TOOL_CHANGE [0]",
        "MANUAL_TOOL_CHANGE [Moving to manual tool change position.]",
        "MANUAL_TOOL_CHANGE [(target, [10, 20, 0])]", "MANUAL_TOOL_CHANGE [(pos, [300, 150, 0, 0])]",
        "MANUAL_TOOL_CHANGE [GOTO_POS]", "MANUAL_TOOL_CHANGE [1]",
        "MANUAL_TOOL_CHANGE [(target, [10, 20, -30])]", "MANUAL_TOOL_CHANGE [(pos, [10, 20, 0, 0])]",
        "MANUAL_TOOL_CHANGE [MANUAL_CHANGE]", "MANUAL_TOOL_CHANGE [2]",
        "MANUAL_TOOL_CHANGE [Requested tool: T5\nChange tool and press OK to continue]",
        "MANUAL_TOOL_CHANGE [TOOLSET]", "MANUAL_TOOL_CHANGE [3]",
        "MANUAL_TOOL_CHANGE [Moving to tool setter position.]", "MANUAL_TOOL_CHANGE [Probing tool setter.]",
        "MANUAL_TOOL_CHANGE [Coarse probe success, retracting for fine probe.]",
        "MANUAL_TOOL_CHANGE [Probing tool setter (fine speed).]", "MANUAL_TOOL_CHANGE [Success]",
        "MANUAL_TOOL_CHANGE [4]", "MANUAL_TOOL_CHANGE [GOTO_POS]",
        "MANUAL_TOOL_CHANGE [Returning to work position.]",
        "MANUAL_TOOL_CHANGE [(target, [300, 150, 0])]", "MANUAL_TOOL_CHANGE [(pos, [100, 200, 0, 0])]",
        "MANUAL_TOOL_CHANGE [Restoring spindle.]", "MANUAL_TOOL_CHANGE [SPINDLE_ON]",
        "MANUAL_TOOL_CHANGE [(target, [300, 150, -97])]", "MANUAL_TOOL_CHANGE [(pos, [300, 150, 0, 0])]",
        "MANUAL_TOOL_CHANGE [(pos, [300, 150, -97, 0])]", "dismiss"}));
    EXPECT_EQ(boxes, QStringList({"Tool: Program has requested tool T5\nManual tool change will now start.\n"
                                  "WARNING: Machine will move rapidly during tool change.\n"
                                  "Click OK when clear of machine."}));
    EXPECT_EQ(successes, 1);
    EXPECT_TRUE(failures.isEmpty());
    // The new number is announced once, and the stored tool moves from 3 to 5.
    EXPECT_EQ(toolNums, QList<int>({5}));
    EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), 5);
}

TEST_F(ManualChangeTest, ChangeFromThePanelEndsAfterTheOffset)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    // With no arguments there is no position to go back to and no speed to restore, so the offset
    // is the last thing sent.
    m->start();
    drive(m, board);
    // The offset is again -2 + -55 = -57. It follows fresh work offsets and a fresh position,
    // which is why those two requests are part of the check.
    const QStringList tail = board.frames.mid(board.frames.size() - 3);
    EXPECT_EQ(tail, QStringList({"requestWcsOffsets", "requestMpos", "setToolOffset -57"}));
    EXPECT_TRUE(board.frames.filter("spindleForward").isEmpty());
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(bench.pages().last(), QStringLiteral("dismiss"));
}

TEST_F(ManualChangeTest, UnloadWithoutReturnEndsAtTheOperatorsOk)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {0, 0, 0, 0});
    // A position and a speed are passed, but the first argument is false, so neither is used: the
    // frame list has no jog to 300 150 and no spindle start. The last argument selects unloading.
    m->start(false, AxisVector{300, 150, -50, 0}, 12000, true);
    drive(m, board);
    // Unloading skips the tool setter altogether. After the OK the offset is cleared to 0 instead
    // of being measured.
    EXPECT_EQ(board.frames, QStringList({"spindleOff", "sysMode 4", "requestMpos", "spindleOff",
                                         "jogMpos 10 20 0 0 0", "jogMpos 10 20 -30 0 0", "setToolOffset 0"}));
    const QStringList pages = bench.takePages();
    // Z was already at 0: no raise and no SAFE_Z card.
    EXPECT_TRUE(pages.filter("SAFE_Z").isEmpty());
    EXPECT_TRUE(pages.contains("MANUAL_TOOL_CHANGE [MANUAL_UNLOAD]"));
    EXPECT_TRUE(pages.contains("MANUAL_TOOL_CHANGE [Remove tool T3 and press OK to continue]"));
    EXPECT_EQ(pages.last(), QStringLiteral("dismiss"));
    EXPECT_EQ(boxes, QStringList({"Tool: Program has requested removal of tool T3\nManual tool removal will now "
                                  "start.\nWARNING: Machine will move rapidly.\nClick OK when clear of machine."}));
    // Tool 0 stands for an empty spindle, both in the announcement and in the stored state. The
    // texts above name T3, the tool being removed, not the requested T5.
    EXPECT_EQ(toolNums, QList<int>({0}));
    EXPECT_EQ(bench.state()->get_value(QStringLiteral("current_tool")).toInt(), 0);
    EXPECT_EQ(successes, 1);
}

// A board slow to enter system control is asked once: a request on every poll until it
// answers would queue more of them on the board.
TEST_F(ManualChangeTest, ASlowBoardIsAskedForSystemControlOnce)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {0, 0, 0, 0});
    // The answer comes five board turns after the request, so the controller is polled several
    // times while it waits. The clock stands still meanwhile, so its 2000 ms limit is not touched.
    board.systemControlLag = 4;
    m->start(false, AxisVector{300, 150, -50, 0}, 12000, true);
    drive(m, board);
    EXPECT_EQ(board.frames.count("sysMode 4"), 1) << board.frames.join(", ").toStdString();
    EXPECT_TRUE(board.frames.contains("jogMpos 10 20 -30 0 0"));
}

TEST_F(ManualChangeTest, ReturnHeightNeverAboveTheTopOfZ)
{
    // Makes the new offset positive: 100 + -55 = 45. The saved Z without the old offset is -50 +
    // 10 = -40, so the plain sum is 5 and has to be cut to 0.
    bench.state()->set_value(QStringLiteral("spindle_offset"), 100.0);
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    m->start(true, AxisVector{300, 150, -50, 0}, 0);
    drive(m, board);
    // -40 + 45 would be above machine Z 0.
    EXPECT_EQ(board.frames.last(), QStringLiteral("jogMpos 300 150 0 0 0"));
    // A saved speed of 0 means the spindle was not running, so the return must not command one.
    EXPECT_TRUE(board.frames.filter("spindleFrequency").isEmpty());
    EXPECT_EQ(successes, 1);
}

TEST_F(ManualChangeTest, RefusedWhenNotHomed)
{
    // One axis that is not homed is enough to refuse the change, before any frame or page goes
    // out.
    bench.homed(true, true, false, true);
    ManualToolchangeController *m = make();
    m->start(true, AxisVector{1, 2, 3, 0}, 100);
    EXPECT_EQ(failures, QStringList({"Machine not homed."}));
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_TRUE(bench.takePages().isEmpty());
    // A refused change must stay dead: neither a later poll nor an operator's OK may wake it.
    m->poll();
    emit bench.bus()->user_toolchange_confirm();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
}

TEST_F(ManualChangeTest, EveryStepDeadline)
{
    // One step to get stuck in, the longest time it may take in milliseconds, and the failure text
    // expected after that.
    struct Case {
        ManualToolchangeState stop;
        qint64 ms;
        const char *text;
        bool unload = false; // an unload leaves Z low, so the return has a raise to wait for
    };
    // Limits are per step and start when the step is entered. The two long ones, 10,000,000 ms or
    // about 2 h 47 min, cover the operator's work and the measurement, which has shorter limits of
    // its own or none that matter here.
    const Case cases[] = {
        {ManualToolchangeState::IDLE, 2000, "Failed to enter tool change mode."},
        {ManualToolchangeState::SAFE_Z, 5000, "Failed to reach safe Z height"},
        {ManualToolchangeState::SPINDLE_SAFE, 8000, "Failed to disable spindle"},
        {ManualToolchangeState::WAIT_POS, 10000, "Failed to reach tool change position"},
        {ManualToolchangeState::WAIT_LOWER, 5000, "Failed to reach manual tool change position"},
        {ManualToolchangeState::WAIT_USER, 10'000'000, "Manual tool change timeout."},
        {ManualToolchangeState::TOOLSET, 10'000'000, "Tool set failed."},
        {ManualToolchangeState::OFFSET, 2000, "Lost communication with controller (tool offset)"},
        {ManualToolchangeState::RETURN_RAISE, 2000, "Lost communication with controller (Raise Z axis)", true},
        {ManualToolchangeState::RETURN_WAIT, 5000, "Failed to raise Z axis to safe position", true},
        {ManualToolchangeState::RETURN_POS, 25000, "Failed to return to original position"},
        {ManualToolchangeState::SPINDLE_RESTORE, 8000, "Failed to restore spindle state"},
        {ManualToolchangeState::RETURN_LOWER, 25000, "Failed to return to original position"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One board for every case: a new controller model per case costs a child process.
        ProcedureBench &b = bench;
        b.takeFrames();
        b.takePages();
        b.homed(true, true, true, true);
        b.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
        b.state()->spindle_target = 12000;
        // The previous case left the shared board in system control, and a change starts from an
        // idle machine.
        b.machState(MachState::IDLE);
        ToolsetController *ts = b.ctl()->toolset_controller;
        ts->setClock(&b.clock);
        ManualToolchangeController m(&ctx, b.ctl(), &b.clock);
        m.show_warning = [](const QString &, const QString &) {};
        QStringList f;
        QObject::connect(&m, &ManualToolchangeController::change_fail, &ctx, [&](const QString &t) { f << t; });
        FakeChangeBoard board(b, {300, 150, -50, 0});
        // An earlier case may have ended with a reported speed of 0; this gives each case a
        // turning spindle again. The drain after it also removes the request sent by the
        // constructor.
        emit b.bus()->spindle_current(12000);
        b.takeFrames();
        m.start(true, AxisVector{300, 150, -50, 0}, 12000, c.unload);
        // Play the board until the step is entered; it then falls silent.
        for (int i = 0; i < 300 && m.state() != c.stop; ++i) {
            m.poll();
            if (ts->running())
                ts->service();
            // Leaves before the board can answer, otherwise the answer could carry the controller
            // straight past the step under test.
            if (m.state() == c.stop)
                break;
            board.respond();
            if (m.state() == ManualToolchangeState::WAIT_USER && c.stop != ManualToolchangeState::WAIT_USER)
                emit b.bus()->user_toolchange_confirm();
        }
        ASSERT_EQ(m.state(), c.stop);
        board.silent = true;
        // A spindle that does not stop: the change waits for it until its deadline.
        if (c.stop == ManualToolchangeState::SPINDLE_SAFE)
            emit b.bus()->spindle_current(12000);
        // Both sides of the limit are checked: for SAFE_Z, 5000 ms is still in time and 5001 ms
        // fails. A limit changed by a single millisecond breaks its case.
        b.clock.advance(c.ms);
        m.poll();
        EXPECT_TRUE(f.isEmpty());
        b.clock.advance(1);
        m.poll();
        EXPECT_EQ(f, QStringList({c.text}));
        EXPECT_EQ(b.pages().last(), QStringLiteral("dismiss"));
        // The tool setter belongs to the shared bench, not to this case's controller, so a
        // measurement left half done would carry over into the next case.
        ts->reset();
    }
}

TEST_F(ManualChangeTest, FailedMeasurement)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    // The armed move now runs to its commanded end and the board reports a failure instead of a
    // touch.
    board.setterTriggers = false;
    m->start(true, AxisVector{300, 150, -50, 0}, 12000);
    drive(m, board);
    EXPECT_EQ(failures, QStringList({"Measure tool length with tool setter failed."}));
    const QStringList pages = bench.takePages();
    EXPECT_EQ(pages.mid(pages.size() - 3), QStringList({"MANUAL_TOOL_CHANGE [ERROR]",
                                                         "MANUAL_TOOL_CHANGE [Measure tool length failed.]",
                                                         "dismiss"}));
    // A failed measurement must leave the old offset in place and announce no new tool.
    EXPECT_TRUE(board.frames.filter("setToolOffset").isEmpty());
    EXPECT_TRUE(toolNums.isEmpty());
}

TEST_F(ManualChangeTest, AbortWhileTheWarningIsOpenSendsNothingMore)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    // The abort arrives while the controller is still inside show_warning, so after the box
    // returns it must notice that the change is over before sending the mode request or a move.
    onBox = [this] { emit bench.bus()->abort(); };
    m->start(true, AxisVector{300, 150, -50, 0}, 12000);
    drive(m, board, std::nullopt, false);
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(board.frames.last(), QStringLiteral("spindleOff"));
    EXPECT_EQ(bench.pages().last(), QStringLiteral("dismiss"));
    // Clears what was sent earlier, so the empty check below speaks only for the poll and the late
    // OK.
    bench.takeFrames();
    m->poll();
    emit bench.bus()->user_toolchange_confirm();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_EQ(successes, 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ManualChangeTest, AbortDuringMeasurementStopsBoth)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    m->start(true, AxisVector{300, 150, -50, 0}, 12000);
    // Stops with the measurement under way, when two controllers are active and both have to hear
    // the abort.
    drive(m, board, ManualToolchangeState::TOOLSET);
    ToolsetController *ts = bench.ctl()->toolset_controller;
    ASSERT_TRUE(ts->running());
    bench.takeFrames();
    emit bench.bus()->abort();
    EXPECT_FALSE(ts->running());
    EXPECT_EQ(bench.pages().last(), QStringLiteral("dismiss"));
    m->poll();
    // A setter result that was already on its way when the abort came must not restart the change.
    // The frames were drained before the abort, so the check also shows that the abort itself
    // sends nothing.
    emit bench.bus()->toolset_success();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_EQ(successes, 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ManualChangeTest, SecondOkStartsNoSecondMeasurement)
{
    ManualToolchangeController *m = make();
    FakeChangeBoard board(bench, {300, 150, -50, 0});
    m->start();
    drive(m, board, std::nullopt, false);
    ASSERT_EQ(m->state(), ManualToolchangeState::WAIT_USER);
    bench.takePages();
    // The first OK moves the change to TOOLSET; the second finds it no longer waiting for the
    // operator, so only one pair of pages appears.
    emit bench.bus()->user_toolchange_confirm();
    emit bench.bus()->user_toolchange_confirm();
    EXPECT_EQ(bench.takePages(), QStringList({"MANUAL_TOOL_CHANGE [TOOLSET]", "MANUAL_TOOL_CHANGE [3]"}));
    drive(m, board);
    EXPECT_EQ(board.frames.filter("toolsetStart").size(), 2); // coarse and fine of one measurement
    EXPECT_EQ(successes, 1);
}

} // namespace
