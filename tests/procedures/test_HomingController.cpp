/*
 * Plays whole homing runs in memory and compares the commands sent, the lines shown on the page
 * and the reported outcome with exact lists. HomingTest sets up the bench and builds a
 * HomingController; FakeHomingBoard takes the commands the controller sends and answers them as
 * signals on the bench's bus. Control alternates: a poll lets the homing take a step, and
 * respond() then delivers the answers it will see at the next poll. The model, the rotary setting
 * and the idle machine state have to be in place before start(), which may refuse the run.
 */
#include "ProcedureBench.h"
#include "procedures/homing/HomingController.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

// A cooperative board played from the commands the homing sends: it enters system
// control when asked, ends every move at once, answers each switch request with
// `switches` (given the step and axis the homing is in) and, for a stall search,
// reports the axis homed when `stall` says it stalls.
class FakeHomingBoard {
public:
    // Keeps references, so the bench and the homing must outlive the board.
    FakeHomingBoard(ProcedureBench &bench, HomingController &homing) : b(bench), h(homing) {}

    // Returns a bit mask of made switches. It is asked with the homing's state at the moment of
    // the request, which lets a test give a different answer per phase. The default reports all
    // switches open.
    std::function<int(HomingState, const QString &axis)> switches = [](HomingState, const QString &) { return 0; };
    std::function<bool(int axis)> stall = [](int) { return true; };
    QStringList frames;
    // A slow link: switch answers are made when asked but wait to be released, in order.
    bool holdSwitches = false;
    // Answers already worked out but not yet delivered. releaseSwitchAnswer() takes the oldest and
    // needs the list to be non-empty.
    QList<int> held;
    void releaseSwitchAnswer() { emit b.bus()->limit_switches(held.takeFirst()); }

    void respond()
    {
        for (const QString &f : b.takeFrames()) {
            frames << f;
            if (f == QLatin1String("sysMode 1")) {
                b.machState(MachState::SYSTEM_CTRL);
            } else if (f == QLatin1String("requestHomeSwitches")) {
                // The mask is computed now even when it is held back, so a late answer still
                // describes the phase in which it was asked for.
                if (holdSwitches)
                    held << switches(h.state(), h.targetAxis());
                else
                    emit b.bus()->limit_switches(switches(h.state(), h.targetAxis()));
            } else if (f.startsWith(QLatin1String("requestHoming "))) {
                // Everything after the first space is the axis number: "requestHoming 2" gives 2.
                // It marks the next jog as a search.
                searching = f.section(QLatin1Char(' '), 1).toInt();
            } else if (f.startsWith(QLatin1String("jogDistance"))) {
                // The move starts and ends within this call, so by the next poll the homing finds
                // it finished.
                b.started();
                b.stopped();
                if (searching >= 0) {
                    // Flags of axes searched earlier keep their values, since the signal carries
                    // all four at once.
                    homed[size_t(searching)] = stall(searching);
                    emit b.bus()->home_state(homed);
                    // Without this reset the back-off jog that follows would count as a search too
                    // and report the axis a second time.
                    searching = -1;
                }
            }
        }
    }
    // Polls until the run ends (or `limit` polls), answering after each.
    int run(int limit = 200)
    {
        // start() can already have sent commands, so they are answered before the first poll.
        respond();
        int n = 0;
        // The limit keeps a homing that never gets to HOMING_DONE from hanging the test; the
        // checks on the outcome then fail instead.
        for (; n < limit && h.state() != HomingState::HOMING_DONE; ++n) {
            h.poll();
            respond();
        }
        return n;
    }

private:
    ProcedureBench &b;
    HomingController &h;
    // -1 means that no search has been announced, so a jog is a plain move.
    int searching = -1;
    AxisFlags homed{false, false, false, false};
};

// Outcomes are accumulated rather than overwritten, so a run that reports twice shows up as a
// wrong count.
struct Outcome {
    int successes = 0;
    QStringList failures;
};

class HomingTest : public ::testing::Test {
protected:
    HomingController *make(int model, bool rotary = false)
    {
        // Model and rotary setting are written before the controller is built, so it finds them
        // whenever it reads them. The machine is made idle because a run is refused otherwise.
        bench.ctl()->hwEvents->hardwareMode = model;
        bench.state()->rotary_enabled = rotary;
        bench.machState(MachState::IDLE);
        auto *h = new HomingController(bench.ctl());
        QObject::connect(h, &HomingController::homing_success, &ctx, [this] { ++out.successes; });
        QObject::connect(h, &HomingController::homing_fail, &ctx, [this](const QString &t) { out.failures << t; });
        // Drops whatever the set-up produced, so the lists a test compares begin with its own
        // start().
        bench.takeFrames();
        bench.takePages();
        return h;
    }

    ProcedureBench bench;
    // Receiver context for the lambdas. It is destroyed before the bench, which cuts the
    // connections before the bench goes.
    QObject ctx;
    Outcome out;
};

// The commands of one QMX-1 stall homing of X, Y or Z after the mode and switch check.
QStringList qmx1Axis(int axis, const QString &coarse, const QString &backoff, const QString &fine)
{
    // Setting 27 is written per axis before each of the two searches, 150 for the coarse and 100
    // for the fine, and has to precede the requestHoming it goes with. For axis 2 the list starts
    // "modifySetting 27 2 150", "requestHoming 2". The back-off between them has neither command.
    const QString a = QString::number(axis);
    return {"modifySetting 27 " + a + " 150", "requestHoming " + a, "jogDistance " + coarse, "requestHomeSwitches",
            "jogDistance " + backoff, "requestHomeSwitches", "modifySetting 27 " + a + " 100", "requestHoming " + a,
            "jogDistance " + fine, "requestHomeSwitches"};
}

QStringList qmx1Rows(int axis)
{
    // Both searches show a row and success adds a third; the back-off leaves the page as it is.
    const QString a = QString::number(axis);
    return {"HOMING [[" + a + ", Homing: Coarse, yellow]]", "HOMING [[" + a + ", Homing: Fine, yellow]]",
            "HOMING [[" + a + ", Complete: Stall Detected, green]]"};
}

TEST_F(HomingTest, Qmx1AllHomesZThenXThenY)
{
    HomingController *h = make(1);
    FakeHomingBoard board(bench, *h);
    h->start(QStringLiteral("all"));
    board.run();

    QStringList expected{"sysMode 1", "requestHomeSwitches"};
    // Z moves by +105 and X and Y by -125; the back-off is 5 the other way and the fine search 15
    // in the first direction again. The last number is 2000 for coarse, 200 for fine and 0 for a
    // back-off. A switch check stands before each axis; the one for Z is already in the list
    // above.
    expected << qmx1Axis(2, "0 0 105 0 2000", "0 0 -5 0 0", "0 0 15 0 200") << "requestHomeSwitches"
             << qmx1Axis(0, "-125 0 0 0 2000", "5 0 0 0 0", "-15 0 0 0 200") << "requestHomeSwitches"
             << qmx1Axis(1, "0 -125 0 0 2000", "0 5 0 0 0", "0 -15 0 0 200");
    EXPECT_EQ(board.frames, expected);

    QStringList pages{"HOMING [all, 1]", "HOMING [IN PROGRESS]", "HOMING [[0, WAITING, grey]]",
                      "HOMING [[1, WAITING, grey]]", "HOMING [[2, WAITING, grey]]"};
    pages << qmx1Rows(2) << qmx1Rows(0) << qmx1Rows(1) << "HOMING [COMPLETE]";
    EXPECT_EQ(bench.takePages(), pages);
    EXPECT_EQ(out.successes, 1);
    EXPECT_TRUE(out.failures.isEmpty());

    // The next poll ends the run; nothing else is sent.
    h->poll();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    delete h;
}

TEST_F(HomingTest, Qmx1RotaryAxisFollowsYOnItsSwitch)
{
    HomingController *h = make(1, true);
    // The list is in the order X, Y, Z, A. The sign of A's -1500 is dropped: it comes back as the
    // last number of "jogDistance 0 0 0 360 1500", while the distance stays positive.
    bench.set(MachSettings::axis_home_coarse, QVariantList{-2000.0, -2000.0, 2000.0, -1500.0});
    FakeHomingBoard board(bench, *h);
    // A's switch is made after each search and open after the back-off.
    board.switches = [](HomingState s, const QString &axis) {
        return axis == QLatin1String("A") && (s == HomingState::COARSE_HOMING || s == HomingState::FINE_HOMING)
                   ? 1 << 4
                   : 0;
    };
    h->start(QStringLiteral("all"));
    board.run();
    // Nine commands: the switch check ahead of A and the eight of its own homing. X, Y and Z have
    // run before that by stall, with their switches reported open.
    const QStringList tail = board.frames.mid(board.frames.size() - 9);
    EXPECT_EQ(tail, QStringList({"requestHomeSwitches", "requestHoming 3", "jogDistance 0 0 0 360 1500",
                                 "requestHomeSwitches", "jogDistance 0 0 0 -5 0", "requestHomeSwitches",
                                 "requestHoming 3", "jogDistance 0 0 0 20 200", "requestHomeSwitches"}));
    // A is homed by its switch on this model, so its setting 27 is left alone, and it gets no row
    // on the page.
    EXPECT_EQ(board.frames.filter("modifySetting 27 3").size(), 0);
    EXPECT_EQ(bench.pages().filter("[[3,").size(), 0);
    EXPECT_EQ(out.successes, 1);
}

// For one axis there is a single waiting row, numbered 0 whatever the axis is. The progress rows
// use the axis number, so Y waits in row 0 and then reports in row 1.
TEST_F(HomingTest, Qmx1SingleAxisUsesRowZeroForWaiting)
{
    HomingController *h = make(1);
    FakeHomingBoard board(bench, *h);
    h->start(QStringLiteral("Y"));
    board.run();
    QStringList pages{"HOMING [Y, 1]", "HOMING [IN PROGRESS]", "HOMING [[0, WAITING, grey]]"};
    pages << qmx1Rows(1) << "HOMING [COMPLETE]";
    EXPECT_EQ(bench.takePages(), pages);
    EXPECT_EQ(out.successes, 1);
}

TEST_F(HomingTest, Qmx2SwitchAlreadyMadeBacksOffFirst)
{
    HomingController *h = make(2);
    FakeHomingBoard board(bench, *h);
    // The check before the search is made while the state is still IDLE, so bit 3 (mask 8) there
    // means that Z already stands on its switch. The homing then moves Z by -10 and goes straight
    // to the search.
    board.switches = [](HomingState s, const QString &) {
        return s == HomingState::IDLE || s == HomingState::COARSE_HOMING || s == HomingState::FINE_HOMING ? 1 << 3
                                                                                                         : 0;
    };
    h->start(QStringLiteral("Z"));
    board.run();
    EXPECT_EQ(board.frames, QStringList({"sysMode 1", "requestHomeSwitches", "jogDistance 0 0 -10 0 0",
                                         "requestHoming 2", "jogDistance 0 0 105 0 2000", "requestHomeSwitches",
                                         "jogDistance 0 0 -5 0 0", "requestHomeSwitches", "requestHoming 2",
                                         "jogDistance 0 0 15 0 200", "requestHomeSwitches"}));
    // Model 2 shows no rows per axis, just the start, progress and end of the run.
    EXPECT_EQ(bench.takePages(), QStringList({"HOMING [Z, 2]", "HOMING [IN PROGRESS]", "HOMING [COMPLETE]"}));
    EXPECT_EQ(out.successes, 1);
}

TEST_F(HomingTest, Qmx2SwitchAnswerMadeBeforeTheBackOffDoesNotFailIt)
{
    // The search's switch answer is late, so the homing asks twice; the second answer, made
    // before the back-off began, still shows the switch made.
    HomingController *h = make(2);
    FakeHomingBoard board(bench, *h);
    board.switches = [](HomingState s, const QString &) {
        return s == HomingState::COARSE_HOMING || s == HomingState::FINE_HOMING ? 1 : 0;
    };
    h->start(QStringLiteral("X"));
    board.respond();
    // Runs with prompt answers up to the coarse search. The cap of 50 polls ends the loop if that
    // state is not reached, and the assertion below reports it.
    for (int i = 0; i < 50 && h->state() != HomingState::COARSE_HOMING; ++i) {
        h->poll();
        board.respond();
    }
    ASSERT_EQ(h->state(), HomingState::COARSE_HOMING);
    // From here the answers are held. Two polls ask twice, and both answers are worked out during
    // the search, so both say that X is made (1).
    board.holdSwitches = true;
    h->poll();
    board.respond();
    h->poll();
    board.respond();
    ASSERT_EQ(board.held.size(), 2);
    // The first answer completes the search, so the next poll starts the back-off. respond() then
    // finishes that jog at once.
    board.releaseSwitchAnswer();
    h->poll();
    board.respond();
    ASSERT_EQ(h->state(), HomingState::COARSE_BACKOFF);
    EXPECT_EQ(board.frames.last(), QStringLiteral("jogDistance 5 0 0 0 0"));
    // The second answer arrives during the back-off and still says 1. Taken at face value it would
    // end the run with "Failed to back off X home sensor", so the homing has to wait for an answer
    // to a request made after the move.
    board.releaseSwitchAnswer();
    board.holdSwitches = false;
    board.run();
    EXPECT_EQ(out.failures, QStringList());
    EXPECT_EQ(out.successes, 1);
}

TEST_F(HomingTest, FailureTexts)
{
    enum Phase { COARSE, BACKOFF, FINE };
    struct Case {
        int model;
        const char *axis;
        Phase phase;
        int bits; // the switches reported in that phase; the others are right
        const char *text;
    };
    // One bit per switch. Y has two, so its full mask is 2 | 4 = 6.
    constexpr int X = 1, Y1 = 2, Y2 = 4, Z = 8, A = 16;
    // In the two searches the bits say which switches were made, so the text names the missing
    // one: Y1 alone gives "Y2". In the back-off they say which are still made, and with both Y
    // bits set only Y1 is named. The coarse texts speak of a switch, the fine ones of a sensor.
    const Case cases[] = {
        {2, "X", COARSE, 0, "Failed to detect X home switch"},
        {2, "Y", COARSE, Y1, "Failed to detect Y2 home switch"},
        {2, "Y", COARSE, Y2, "Failed to detect Y1 home switch"},
        {2, "Y", COARSE, 0, "Failed to detect Y1 and Y2 home switches"},
        {2, "Z", COARSE, 0, "Failed to detect Z home switch"},
        {2, "A", COARSE, 0, "Failed to detect A home switch"},
        {1, "A", COARSE, 0, "Failed to detect A home switch"},
        {2, "X", BACKOFF, X, "Failed to back off X home sensor"},
        {2, "Y", BACKOFF, Y1 | Y2, "Failed to back off Y1 home sensor"},
        {2, "Y", BACKOFF, Y2, "Failed to back off Y2 home sensor"},
        {2, "Z", BACKOFF, Z, "Failed to back off Z home sensor"},
        {1, "A", BACKOFF, A, "Failed to back off A home sensor"},
        {2, "X", FINE, 0, "Failed to detect X home sensor"},
        {2, "Y", FINE, Y2, "Failed to detect Y1 home sensor"},
        {2, "Y", FINE, Y1, "Failed to detect Y2 home sensor"},
        {2, "Z", FINE, 0, "Failed to detect Z home sensor"},
        {2, "A", FINE, 0, "Failed to detect A home sensor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // One board for every case: a new controller model per case costs a child process.
        ProcedureBench &b = bench;
        b.takeFrames();
        b.takePages();
        b.ctl()->hwEvents->hardwareMode = c.model;
        // The previous case left the machine in system control, since the board answers "sysMode
        // 1" with it, and a new run needs it idle.
        b.machState(MachState::IDLE);
        HomingController h(b.ctl());
        QStringList failures;
        // The lambda refers to a list local to this case, while ctx lives on; the connection ends
        // with h, which is the sender.
        QObject::connect(&h, &HomingController::homing_fail, &ctx, [&](const QString &t) { failures << t; });
        FakeHomingBoard board(b, h);
        const QString axis = QString::fromLatin1(c.axis);
        const int made = axis == "X" ? X : axis == "Y" ? (Y1 | Y2) : axis == "Z" ? Z : A;
        board.switches = [&](HomingState s, const QString &) {
            // States outside the three phases match no case and report open switches, so the check
            // before the search does not trigger an extra back-off.
            const Phase phase = s == HomingState::COARSE_HOMING   ? COARSE
                                : s == HomingState::COARSE_BACKOFF ? BACKOFF
                                : s == HomingState::FINE_HOMING    ? FINE
                                                                   : Phase(-1);
            // Just the phase under test gets the wrong bits. The searches before it see all
            // switches of the axis made and the back-off sees them open, so the run gets as far as
            // that phase.
            if (phase == c.phase)
                return c.bits;
            return phase == COARSE || phase == FINE ? made : 0;
        };
        h.start(axis);
        board.run();
        EXPECT_EQ(failures, QStringList({c.text}));
        EXPECT_EQ(b.pages().last(), QStringLiteral("HOMING [FAILED]"));
    }
}

TEST_F(HomingTest, Qmx1StallNotDetected)
{
    for (const char *axis : {"X", "Y", "Z"}) {
        SCOPED_TRACE(axis);
        // One board for every case: a new controller model per case costs a child process.
        ProcedureBench &b = bench;
        b.takeFrames();
        b.takePages();
        b.ctl()->hwEvents->hardwareMode = 1;
        b.machState(MachState::IDLE);
        HomingController h(b.ctl());
        QStringList failures;
        QObject::connect(&h, &HomingController::homing_fail, &ctx, [&](const QString &t) { failures << t; });
        FakeHomingBoard board(b, h);
        // The board still answers the search, with the axis flag false. The failure thus comes
        // from a negative report and not from a missing one.
        board.stall = [](int) { return false; };
        h.start(QString::fromLatin1(axis));
        board.run();
        EXPECT_EQ(failures, QStringList({QStringLiteral("Failed to detect %1 stall").arg(axis)}));
    }
}

TEST_F(HomingTest, RefusedWhenMachineNotIdle)
{
    HomingController *h = make(1);
    // Set after make(), which leaves the machine idle.
    bench.machState(MachState::HOLD);
    h->start(QStringLiteral("all"));
    // The gate's reason is the run's.
    EXPECT_EQ(out.failures,
              QStringList({"Machine is busy (Hold).\nStarting a machine procedure needs an idle machine."}));
    // A refusal shows ERROR, unlike FAILED for a run that went wrong and ABORTED for one that was
    // stopped.
    EXPECT_EQ(bench.takePages(), QStringList({"HOMING [ERROR]"}));
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    // It no longer listens: an abort adds no second failure, a poll sends nothing.
    emit bench.bus()->abort();
    h->poll();
    EXPECT_EQ(out.failures.size(), 1);
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    delete h;
}

TEST_F(HomingTest, RefusedOnAnIdleBoardWhileAJobStreams)
{
    HomingController *h = make(1);
    bench.machState(MachState::IDLE);
    // The machine is idle, so this flag alone causes the refusal. It is needed during start() and
    // is cleared before the checks.
    bench.state()->job_streaming = true;
    h->start(QStringLiteral("all"));
    bench.state()->job_streaming = false;
    EXPECT_EQ(out.failures, QStringList({"A program is running.\nHoming cannot start until it ends."}));
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    delete h;
}

TEST_F(HomingTest, AbortMidRunFailsOnceAndSendsNothingMore)
{
    HomingController *h = make(2);
    FakeHomingBoard board(bench, *h);
    h->start(QStringLiteral("X"));
    // Five rounds are enough to bring this run into the coarse search, which the assertion
    // confirms before the abort is tried.
    for (int i = 0; i < 5; ++i) {
        h->poll();
        board.respond();
    }
    ASSERT_EQ(h->state(), HomingState::COARSE_HOMING);
    bench.takePages();
    board.frames.clear();

    // The move is still running when the operator aborts.
    bench.started();
    emit bench.bus()->abort();
    EXPECT_EQ(out.failures, QStringList({"Homing Aborted"}));
    EXPECT_EQ(bench.takePages(), QStringList({"HOMING [ABORTED]"}));
    // Late news from the board: the move ends and X's switch (bit 0) is reported made. In a live
    // run this would lead on to the back-off. Nobody answers or collects commands after the abort,
    // so anything sent would still be in the bench.
    bench.stopped();
    emit bench.bus()->limit_switches(1);
    for (int i = 0; i < 3; ++i)
        h->poll();
    EXPECT_TRUE(bench.takeFrames().isEmpty());
    EXPECT_EQ(out.failures.size(), 1);
    EXPECT_EQ(out.successes, 0);
    delete h;
}

} // namespace
