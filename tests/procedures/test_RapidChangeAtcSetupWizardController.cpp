/*
 * Runs the set-up wizard's actions against a fake board and a fake clock, so no test waits in real
 * time. The fixture stores a changer record, places the spindle over pocket 1 with a nut on it,
 * builds a controller and then drives its state machine tick by tick. Each tick moves the clock,
 * steps the machine and lets the board answer. Results are read from the frames sent, the outcome
 * signals and the stored record. Coordinates must be set before start(), and tests that loop over
 * cases call SetUp() again to get a fresh record, magazine and outcome list.
 */
#include "FakeBoard.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

using W = WizardAction;
using WS = WizardState;

// Both the record's reference height and the spindle's starting Z, so a sensor search begins where
// the spindle already stands.
constexpr double kReference = -30.0;

QVariantList pocketList()
{
    QVariantList pockets;
    // Slots 1 to 4 give X 100, 120, 140 and 160, at Y 10. The inner list is wrapped in a QVariant
    // because appending a bare QVariantList would add its two numbers to the outer list one by one
    // instead of as a pair.
    for (int slot = 1; slot <= 4; ++slot)
        pockets << QVariant(QVariantList{80.0 + 20 * slot, 10.0});
    return pockets;
}

QVariantMap wizardRecord()
{
    // The fields set below replace the defaults, so a test that finds them in a command or a
    // result knows they came from the record.
    QVariantMap r = defaultAtcRecord();
    r["coordinates"] = pocketList();
    r["reference_height"] = kReference;
    r["load_height"] = -40.5;
    r["unload_height"] = -44.5;
    // Differs from the heights the unload test works out (-64.5 and -69.5), so a stored result
    // cannot be mistaken for the old value.
    r["engage_height"] = -70.0;
    r["sensor_input"] = 5;
    r["feed_rate"] = 1200.0;
    r["unload_rpm"] = 2100.0;
    return r;
}

class WizardTest : public ::testing::Test {
public:
    void SetUp() override
    {
        board.homed();
        setRecord(wizardRecord());
        // The sensor sees the nut between Z -42 and -60, which takes in the unload height of
        // -44.5, and the pocket grips from -60 down. A plunge to -64.5 therefore takes the nut,
        // and back at -44.5 the sensor finds none.
        FakeMagazine mag;
        mag.pockets.push_back({100, 10, false}); // pocket 1, empty: the hand-tightened nut is on the spindle
        mag.spindleNut = true;
        mag.sensorInput = 5;
        mag.senseTop = -42.0;
        mag.senseBottom = -60.0;
        mag.engageDepth = -60.0;
        board.magazine = mag;
        board.pos = {100, 10, kReference, 0};
        // The reported machine position has to match the fake's own, since jogs that keep an axis
        // in place repeat its current value.
        board.state()->mach_pos = board.pos;
        // Drops the frames sent so far, so that a test's list starts with those of the controller
        // it builds.
        board.takeFrames();
        outcomes.clear();
    }

    void setRecord(const QVariantMap &r) { board.settings()->set_parameter(atcRecordKey(1), r); }
    QVariantMap storedRecord() const { return board.settings()->getMap(atcRecordKey(1)); }

    // The constructor already sends frames, so tests that check only what start() sends clear them
    // after this. Passing the fake clock puts the machine's deadlines under the control of tick().
    void build(int atc = 1, int slot = 1)
    {
        wiz = std::make_unique<RapidChangeAtcSetupWizardController>(nullptr, board.ctl(), atc, slot, &board.clock);
        QObject::connect(wiz.get(), &RapidChangeAtcSetupWizardController::action_success,
                         [this] { outcomes << "success"; });
        QObject::connect(wiz.get(), &RapidChangeAtcSetupWizardController::action_fail,
                         [this](const QString &t) { outcomes << "fail: " + t; });
    }
    void run(W action, int atc = 1, int slot = 1)
    {
        build(atc, slot);
        wiz->set_pocket_coordinates(pocketList());
        wiz->start(action);
    }

    WS state() const { return wiz->state_machine->current(); }
    // The board answers after the step, so a reply to something sent in this tick is first acted
    // on in the next one.
    void tick()
    {
        board.clock.advance(100);
        wiz->state_machine->step();
        board.respond();
    }
    // Returns false when the limit runs out, so a stuck machine fails the test instead of hanging
    // it. Failure counts as finished too; callers check the outcome separately. The default limit
    // is 2000 ticks of 100 ms, or 200 s on the fake clock.
    bool runToEnd(int limit = 2000)
    {
        for (int i = 0; i < limit && !wiz->state_machine->isFinished(); ++i)
            tick();
        return wiz->state_machine->isFinished();
    }
    QStringList moves() const
    {
        QStringList out;
        for (const QString &f : board.frames())
            if (f.startsWith("jogMpos"))
                out << f;
        return out;
    }

    // Declared before wiz so that it is destroyed after it: the controller is built with pointers
    // to the board's controller and clock.
    FakeBoard board;
    std::unique_ptr<RapidChangeAtcSetupWizardController> wiz;
    QStringList outcomes;
};

TEST_F(WizardTest, BuildingLeavesAnyModeSetsAbsoluteAndEntersToolChange)
{
    build();
    EXPECT_EQ(board.frames(), (QStringList{"sysModeExit", "sendMdi >G90", "sysMode 4"}));
    board.takeFrames();
    // A refused start sends no frame, starts no timer and opens no page; the failure signal is its
    // only effect.
    wiz->start(W::SENSOR_CHECK); // no pocket coordinates
    EXPECT_EQ(outcomes, QStringList{"fail: Pocket coordinates not set"});
    EXPECT_TRUE(board.frames().isEmpty());
    EXPECT_FALSE(wiz->state_machine->timer->isActive());
    EXPECT_TRUE(board.pages().isEmpty());
}

TEST_F(WizardTest, SensorCheckStoresHeightsFromTheStepThatSawTheNut)
{
    struct Case {
        double senseTop;
        int steps;
        double load, unload;
    };
    // The first two cases are the ends of the search: seen on step 1 at -30.5, and on step 40 at
    // -50. In the third the sensor starts between two steps, so the heights come from the step at
    // -43.5 and not from -43.2.
    const Case cases[] = {
        {kReference - 0.5, 1, kReference + 1.5, kReference - 2.5},
        {kReference - 20.0, 40, kReference - 18.0, kReference - 22.0},
        {-43.2, 27, -41.5, -45.5},
    };
    for (const Case &c : cases) {
        SetUp();
        board.magazine->senseTop = c.senseTop;
        run(W::SENSOR_CHECK);
        ASSERT_TRUE(runToEnd()) << c.steps;
        EXPECT_EQ(outcomes, QStringList{"success"}) << c.steps;
        EXPECT_EQ(wiz->state_machine->searchSteps(), c.steps);
        EXPECT_EQ(moves().size(), c.steps);
        EXPECT_EQ(moves().first(), "jogMpos 100 10 -30.5 0 0");
        const QVariantMap r = storedRecord();
        EXPECT_DOUBLE_EQ(r["load_height"].toDouble(), c.load) << c.steps;
        EXPECT_DOUBLE_EQ(r["unload_height"].toDouble(), c.unload) << c.steps;
        // The sensor check updates two heights and must leave the rest of the record as it was.
        EXPECT_EQ(r["engage_height"].toDouble(), -70.0);
        EXPECT_EQ(board.frames().last(), "sysModeExit");
    }
}

TEST_F(WizardTest, SensorCheckWithoutSightingFailsAfterFortySteps)
{
    // At -50.5 the sensor starts half a millimetre below the last step, the nearest miss the 0.5
    // grid allows.
    board.magazine->senseTop = kReference - 20.5;
    const QVariantMap before = storedRecord();
    run(W::SENSOR_CHECK);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), WS::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Failed to detect collet"});
    EXPECT_EQ(moves().size(), 40);
    EXPECT_EQ(moves().last(), "jogMpos 100 10 -50 0 0");
    EXPECT_EQ(storedRecord(), before);
    const QStringList a = board.actions();
    EXPECT_EQ(a.mid(a.size() - 2), (QStringList{"spindleOff", "sysModeExit"}));
}

TEST_F(WizardTest, SensorCheckEndsOnASightingWhileStillMoving)
{
    // The jog never completes and the fake reports no inputs, so the one report emitted below is
    // the only thing that can end the search.
    board.movesEnd = false;
    board.answersInputs = false;
    run(W::SENSOR_CHECK);
    for (int i = 0; i < 5; ++i)
        tick();
    ASSERT_EQ(state(), WS::sensor_jog_z);
    // Still at the reference height, the spindle under way to -30.5.
    InputFlags inputs{true, true, true, true, true, false, true, true};
    emit board.bus()->gpio_inputs(inputs);
    tick();
    EXPECT_EQ(state(), WS::action_complete);
    // The height comes from the step's target, -30.5 + 2 = -28.5. Taken from the actual position,
    // still -30, it would be -28.
    EXPECT_DOUBLE_EQ(storedRecord()["load_height"].toDouble(), kReference + 1.5);
}

TEST_F(WizardTest, JogPocketRaisesFirstOnlyWhenZIsDown)
{
    // Z 0.03 stands for a spindle that is up but not exactly at 0; it must not cause a needless
    // raise.
    for (double z : {-12.0, 0.03}) {
        SetUp();
        board.pos = {50, 60, z, 0};
        board.state()->mach_pos = board.pos;
        run(W::JOG_POCKET_POSITION, 1, 3);
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(outcomes, QStringList{"success"});
        // The raise keeps X and Y, so the spindle is clear before it travels to slot 3 at X 140.
        // The -1 only tells the two cases apart and is not the controller's own limit.
        const QStringList expected = z < -1 ? QStringList{"jogMpos 50 60 0 0 0", "jogMpos 140 10 0 0 0"}
                                            : QStringList{"jogMpos 140 10 0 0 0"};
        EXPECT_EQ(moves(), expected) << z;
        EXPECT_EQ(board.frames().last(), "sysModeExit");
    }
}

TEST_F(WizardTest, JogReferenceMovesZOnly)
{
    board.pos = {50, 60, -3, 0};
    board.state()->mach_pos = board.pos;
    run(W::JOG_REFERENCE_HEIGHT);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(outcomes, QStringList{"success"});
    // X and Y stay at 50 and 60 although pocket 1 is at 100, 10, and there is no raise first, even
    // with Z at -3.
    EXPECT_EQ(moves(), QStringList{"jogMpos 50 60 -30 0 0"});
}

TEST_F(WizardTest, UnloadTestStoresTheEngageHeight)
{
    for (double offset : {22.0, 27.0}) {
        SetUp();
        // run() is not used here because the offset has to be set after building and before
        // starting.
        build();
        wiz->set_pocket_coordinates(pocketList());
        wiz->state_machine->offset_height = offset;
        wiz->start(W::UNLOAD_TEST);
        ASSERT_TRUE(runToEnd()) << offset;
        EXPECT_EQ(outcomes, QStringList{"success"}) << offset;
        // An offset of 22 gives -44.5 - 20 = -64.5, and 27 gives -69.5.
        const double engage = -44.5 - (offset - 2);
        EXPECT_DOUBLE_EQ(storedRecord()["engage_height"].toDouble(), engage);
        EXPECT_FALSE(board.magazine->spindleNut);
        EXPECT_TRUE(board.magazine->pockets[0].nut);
        // The check height of -44.5 is visited twice, first to see that the nut is there and then,
        // after the plunge, that it is gone. The plunge and the raise out of the pocket run at the
        // record's feed of 1200; the other moves have 0 there.
        const QStringList expected{"jogMpos 100 10 -30 0 0",
                                   "spindleReverse",
                                   "spindleFrequency 2100",
                                   "jogMpos 100 10 -44.5 0 0",
                                   QStringLiteral("jogMpos 100 10 %1 0 1200").arg(engage),
                                   "jogMpos 100 10 -44.5 0 1200",
                                   "spindleOff",
                                   "jogMpos 100 10 0 0 0",
                                   "sysModeExit"};
        const QStringList a = board.actions();
        // Skips the three frames the constructor sends.
        EXPECT_EQ(a.mid(3), expected) << offset;
    }
}

TEST_F(WizardTest, UnloadTestWithoutANutWaitsOutItsDeadline)
{
    board.magazine->spindleNut = false;
    run(W::UNLOAD_TEST);
    for (int i = 0; i < 200 && state() != WS::unload_check_collet_present; ++i)
        tick();
    const qint64 entered = board.clock.now();
    ASSERT_TRUE(runToEnd());
    // That is 51 ticks of 100 ms: the check is still waiting at 5000 ms and gives up on the next
    // tick.
    EXPECT_EQ(board.clock.now() - entered, 5100);
    EXPECT_EQ(outcomes, QStringList{"fail: Timeout checking for collet nut"});
}

TEST_F(WizardTest, UnloadTestWithTheNutStillOnFails)
{
    board.magazine->engageDepth = -70.0; // the plunge to -64.5 does not reach the pocket's grip
    const QVariantMap before = storedRecord();
    run(W::UNLOAD_TEST);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(state(), WS::timeout_state);
    EXPECT_EQ(outcomes, QStringList{"fail: Failed to unload collet"});
    const QStringList a = board.actions();
    // The first spindleOff is the normal stop after the plunge, the second belongs to the failure
    // ending, which sends it whether or not the spindle is turning.
    EXPECT_EQ(a.mid(a.size() - 3), (QStringList{"spindleOff", "spindleOff", "sysModeExit"}));
    EXPECT_EQ(storedRecord(), before);
}

// The abort overtakes what the action had queued (the mode it asked for): the action
// leaves that mode after it, and sends nothing else.
TEST_F(WizardTest, AbortClosesThePageAndOnlyLeavesTheMode)
{
    // Keeps the jog unfinished, so the abort arrives in the middle of the action.
    board.movesEnd = false;
    run(W::JOG_REFERENCE_HEIGHT);
    for (int i = 0; i < 5; ++i)
        tick();
    board.takeFrames();
    emit board.bus()->abort();
    EXPECT_EQ(state(), WS::aborted);
    EXPECT_EQ(outcomes, QStringList{"fail: User aborted"});
    EXPECT_EQ(board.frames(), QStringList{"sysModeExit"});
    EXPECT_EQ(board.pages(), QStringList{"dismiss"});
    // A second abort finds the machine already ended and must not report again.
    emit board.bus()->abort();
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(WizardTest, AbortAfterSuccessChangesNothing)
{
    run(W::JOG_REFERENCE_HEIGHT);
    ASSERT_TRUE(runToEnd());
    emit board.bus()->abort();
    EXPECT_EQ(outcomes, QStringList{"success"});
}

TEST_F(WizardTest, Refusals)
{
    struct Case {
        const char *name;
        // Changes the fixture after SetUp(); empty when the case needs no change.
        std::function<void(WizardTest &)> arrange;
        W action;
        int atc, slot;
        QVariantList coordinates;
        QString text;
    };
    const QVariantList pockets = pocketList();
    const QVariantList threePockets = pockets.mid(0, 3);
    // Builds an arrange step that stores the record without one field. This relies on the settings
    // replacing the whole map, since a merge would keep the field SetUp() wrote. The key is held
    // as a pointer, which is fine for string literals as they last as long as the program.
    auto without = [](const char *key) {
        return [key](WizardTest &t) {
            QVariantMap r = wizardRecord();
            r.remove(key);
            t.setRecord(r);
        };
    };
    // The first case asks for pocket 1, whose coordinates are present, so it is the number of
    // pockets that is refused. An empty record gets its own message, while a missing field is
    // named in the text.
    const Case cases[] = {
        {"three pockets", {}, W::JOG_POCKET_POSITION, 1, 1, threePockets, "Pocket coordinates not set"},
        {"pocket 5", {}, W::JOG_POCKET_POSITION, 1, 5, pockets,
         "Pocket 5 does not exist (pockets are numbered 1 to 4)."},
        {"changer 0", {}, W::SENSOR_CHECK, 0, 1, pockets, "ATC 0 does not exist (changers are numbered 1 to 4)."},
        {"empty record", [](WizardTest &t) { t.setRecord({}); }, W::JOG_REFERENCE_HEIGHT, 1, 1, pockets,
         "ATC 1 parameters are not set."},
        {"no reference height", without("reference_height"), W::SENSOR_CHECK, 1, 1, pockets,
         "ATC 1 parameters missing or invalid: reference_height."},
        {"no unload speed", without("unload_rpm"), W::UNLOAD_TEST, 1, 1, pockets,
         "ATC 1 parameters missing or invalid: unload_rpm."},
        {"sensor input 12",
         [](WizardTest &t) {
             QVariantMap r = wizardRecord();
             r["sensor_input"] = 12;
             t.setRecord(r);
         },
         W::SENSOR_CHECK, 1, 1, pockets, "ATC 1 sensor input 12 is not an input 0 to 7."},
    };
    for (const Case &c : cases) {
        SetUp();
        // Calling an empty std::function would throw.
        if (c.arrange)
            c.arrange(*this);
        build(c.atc, c.slot);
        // With the constructor's frames gone, the empty list below shows that start() itself sent
        // nothing.
        board.takeFrames();
        wiz->set_pocket_coordinates(c.coordinates);
        wiz->start(c.action);
        EXPECT_EQ(outcomes, QStringList{"fail: " + c.text}) << c.name;
        EXPECT_TRUE(board.frames().isEmpty()) << c.name;
        EXPECT_FALSE(wiz->state_machine->timer->isActive()) << c.name;
        // A refused action counts as ended, so a later abort must not add a second outcome.
        emit board.bus()->abort();
        EXPECT_EQ(outcomes.size(), 1) << c.name;
    }
}

} // namespace
