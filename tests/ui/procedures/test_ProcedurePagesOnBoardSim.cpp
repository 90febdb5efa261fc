// The procedure pages hosted as in the program, driven by their real procedures against
// qmx-board-sim: the operator presses the page's own buttons, the board's answers move
// the pages on, and the board's log shows what was sent.
#include "procedures/AtcMagazine.h"
#include "procedures/SimBench.h"
#include "core/tools/ToolLibrary.h"
#include "procedures/atc/RapidChangeAtcController.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "procedures/atc/RapidChangeAtcSetupWizardController.h"
#include "procedures/atc/RapidChangeAtcSetupWizardStateMachine.h"
#include "procedures/probing/ProbingController.h"
#include "procedures/restore/RecoverStateController.h"
#include "procedures/restore/RecoverStateControllerStateMachine.h"
#include "procedures/toolchange/ManualToolchangeController.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageEasyAtcToolChange.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/MessageProbingWizard.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageRecoverState.h"
#include "ui/procedures/ToolCard.h"
#include "ui/procedures/ToolSelector.h"
#include "ui/shell/MessageView.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using PC = ProbingWizardCards;

// The page host of the main window, on the bench's controller.
class PageBench {
public:
    // Boots the bench first, because the host is built on the controller the bench provides. On
    // false the host stays null: page() then answers nullptr, while pageGone() must not be called.
    // The host is connected here, ahead of the tests' own message_request listeners. Qt runs
    // directly connected slots in connection order, so a later listener finds the page already
    // updated by the same request.
    bool start(const QStringList &args)
    {
        if (!b.start(1, args))
            return false;
        host = std::make_unique<MessageView>(nullptr, b.ctl());
        host->resize(800, 1200);
        host->show();
        QObject::connect(b.ctl(), &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(b.ctl(), &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
        return true;
    }
    ~PageBench()
    {
        // The host is dropped by hand rather than left to member destruction, so that widgets
        // queued with deleteLater() are really deleted by the next line while the bench and its
        // controller still exist.
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename Page>
    Page *page() const
    {
        // A page of another type gives nullptr just as no page does, so a test that gets a pointer
        // also knows which page is up.
        return host ? qobject_cast<Page *>(host->current_widget.data()) : nullptr;
    }
    template <typename Page>
    Page *waitForPage()
    {
        // The wait's result is not used: after a timeout page() is still null, and callers assert
        // on the returned pointer.
        b.waitUntil([this] { return page<Page>() != nullptr; });
        return page<Page>();
    }
    bool pageGone() const { return !host->current_widget; }

    // Declared before the host, so it is destroyed after it; the host is built on this bench's
    // controller.
    SimBench b;
    std::unique_ptr<MessageView> host;
};

// Finds a size button by its exact label on one tab of the picker. The first match wins, and
// nullptr means that no button on that tab carries the label.
QPushButton *sizeButton(ToolSelector *picker, int tab, const QString &label)
{
    for (QPushButton *button : picker->buttons(tab))
        if (button->text() == label)
            return button;
    return nullptr;
}

// --- Probing ------------------------------------------------------------------------

TEST(ProcedurePagesOnBoardSim, ProbingWizardInEachMode)
{
    // One row per probing mode. The number of offsets also tells the test which kind of mode it
    // is: three values mean X, Y and Z are checked and a tool size was picked, one value means Z
    // alone. In the plain XYZ row X and Y lie equally far from their faces: 40 - 57 = -17 and 30 -
    // 57 = -27.
    struct Case {
        ProbeModes mode;
        QList<PC> cards;
        int startPress; // the press that hands over to the run
        QList<double> offsets; // the work offsets the probed faces give (X, Y when probed, Z)
    };
    // The plate's top at machine Z -60, its faces at X 40 and Y 30; a 6 mm tool.
    const Case cases[] = {
        {ProbeModes::PROBE_Z, {PC::JOG_POSITION, PC::PROBE_TEST, PC::PROBE_Z}, 2, {-75}},
        {ProbeModes::PROBE_XYZ, {PC::JOG_POSITION, PC::PROBE_TEST, PC::TOOL_SELECT, PC::PROBE_Z, PC::PROBE_X, PC::PROBE_Y},
         3, {-17, -27, -75}},
        {ProbeModes::PROBE_ROTARY_Z, {PC::JOG_POSITION, PC::PROBE_ROTARY_TEST, PC::PROBE_ROTARY_Z}, 2, {-95}},
        {ProbeModes::PROBE_ROTARY_XYZ,
         {PC::JOG_POSITION, PC::PROBE_ROTARY_TEST, PC::TOOL_SELECT, PC::PROBE_Z, PC::PROBE_ROTARY_Z, PC::PROBE_ROTARY_X,
          PC::PROBE_ROTARY_Y},
         3, {162, -28, -95}},
    };
    for (const Case &c : cases) {
        // Names the mode in each failure message, as all four modes run through the same
        // assertions.
        SCOPED_TRACE(int(c.mode));
        // A new bench for each mode, so that no page, work offset or tool diameter is carried over
        // from the mode before.
        PageBench p;
        ASSERT_TRUE(p.start({"--start-pos", "50,50,-20,0", "--plate", "40,30,-60"}));
        // A value that differs from the 6 mm picked later: modes without the tool card must leave
        // it at 3, the XYZ modes must replace it with 6.
        p.b.state()->set_value(QStringLiteral("tool_diameter"), 3.0);
        QObject ctx;
        QStringList outcomes;
        // Every card the page shows, in order; the page's own card before the go-ahead is
        // seen by a listener that runs before the run's (which answers with its card).
        QList<PC> cards;
        // Adds a card only when it differs from the last one noted, so calling this from several
        // places cannot list the same card twice in a row. With no probing page up it does
        // nothing.
        auto note = [&] {
            if (auto *w = p.page<MessageProbingWizard>(); w && (cards.isEmpty() || cards.last() != w->current_card))
                cards << w->current_card;
        };
        // This has to stay above the creation of the ProbingController. Connected after it, the
        // listener would run once the controller had already moved the page on, and the card
        // before the go-ahead would be missing from the list.
        QObject::connect(p.b.bus(), &HardwareEvents::probe_start, &ctx, note);
        auto *run = new ProbingController(&ctx, p.b.ctl(), c.mode, &p.b.clock);
        QObject::connect(run, &ProbingController::probing_success, &ctx, [&] { outcomes << "success"; });
        QObject::connect(run, &ProbingController::probing_fail, &ctx, [&](const QString &t) { outcomes << t; });
        QObject::connect(p.b.ctl(), &ControllerModel::message_request, &ctx, note);
        QSignalSpy starts(p.b.bus(), &HardwareEvents::probe_start);
        run->start();
        auto *w = p.waitForPage<MessageProbingWizard>();
        ASSERT_TRUE(w);
        note();

        // startedAt is 0 until a probe_start has been seen, then holds the number of that press
        // for good. In PROBE_XYZ the presses are Next (1), START PROBING (2) and Next after the
        // 6mm choice (3), so it ends as 3; in PROBE_Z the second press already starts the run.
        int press = 0, startedAt = 0;
        auto pressed = [&] {
            ++press;
            // A button can turn the page to its next card without any message_request, so the card
            // is also noted after each press.
            note();
            if (!startedAt && starts.count() > 0)
                startedAt = press;
        };
        w->nextButton()->click();
        pressed();
        // The plate touches the tool: the test card offers to start.
        ASSERT_TRUE(p.b.sim.control("probe 1"));
        ASSERT_TRUE(p.b.waitUntil([&] { return w->skipButton()->text() == "START PROBING"; }));
        // The contact is opened again before the start, so that the searches of the run begin with
        // the tool clear of the plate.
        ASSERT_TRUE(p.b.sim.control("probe 0"));
        // Only the press is sent, with no release: the hand-over must happen when the finger goes
        // down. A startPress of 2 in the Z-only modes holds just because the press alone is
        // enough.
        QTest::mousePress(w->skipButton(), Qt::LeftButton);
        pressed();
        // Only the XYZ modes stop at this card, since they need the tool's diameter for the side
        // faces. In the others the press before has already started the run.
        if (w->current_card == PC::TOOL_SELECT) {
            w->toolSelector()->tabs()->setCurrentIndex(1);
            sizeButton(w->toolSelector(), 1, "6mm")->click();
            w->nextButton()->click();
            pressed();
        }
        ASSERT_TRUE(p.b.waitUntil([&] { return !outcomes.isEmpty(); }));
        EXPECT_EQ(outcomes, QStringList{"success"});
        EXPECT_EQ(cards, c.cards);
        EXPECT_EQ(starts.count(), 1);
        EXPECT_EQ(startedAt, c.startPress);
        EXPECT_TRUE(p.b.waitUntil([&] { return p.pageGone(); }));
        const bool xyz = c.offsets.size() == 3;
        // The XYZ modes end with the picked 6 mm, the Z-only modes with the 3 mm set before the
        // run.
        EXPECT_DOUBLE_EQ(p.b.state()->get_value(QStringLiteral("tool_diameter")).toDouble(), xyz ? 6.0 : 3.0);

        // The probed faces land in the work offsets.
        QSignalSpy offsets(p.b.bus(), &HardwareEvents::wcs_offset);
        p.b.ctl()->comm->requestWcsOffsets();
        ASSERT_TRUE(p.b.waitUntil([&] { return offsets.count() > 0; }));
        const auto wcs = offsets.last().at(0).value<AxisVector>();
        // Z is the last entry in both forms of the row, whether it holds one value or three, so
        // this check needs no case of its own.
        EXPECT_NEAR(wcs[2], c.offsets.last(), 1e-3);
        if (xyz) {
            EXPECT_NEAR(wcs[0], c.offsets[0], 1e-3);
            EXPECT_NEAR(wcs[1], c.offsets[1], 1e-3);
        }
    }
}

// START PROBING tapped as soon as the page opens, before the run's first step: the run
// takes it and the board gets the searches.
TEST(ProcedurePagesOnBoardSim, ProbingStartTappedAsThePageOpens)
{
    PageBench p;
    ASSERT_TRUE(p.start({"--start-pos", "50,50,-20,0", "--plate", "40,30,-60"}));
    QObject ctx;
    QStringList outcomes;
    auto *run = new ProbingController(&ctx, p.b.ctl(), ProbeModes::PROBE_Z, &p.b.clock);
    QObject::connect(run, &ProbingController::probing_success, &ctx, [&] { outcomes << "success"; });
    QObject::connect(run, &ProbingController::probing_fail, &ctx, [&](const QString &t) { outcomes << t; });
    // commands() lists what was sent after this mark, so the first entries checked below are the
    // first commands of the run itself.
    p.b.mark();
    run->start();
    // The page is up at once; no event has been handled since.
    auto *w = p.page<MessageProbingWizard>();
    ASSERT_TRUE(w);
    w->nextButton()->click();
    QTest::mousePress(w->skipButton(), Qt::LeftButton);
    // Checked with no wait in between: the press itself must bring the run to its Z card, before
    // any event is handled.
    EXPECT_EQ(w->current_card, PC::PROBE_Z);
    // The search keeps the start position's X50 Y50 and heads for Z -100, well below the plate's
    // top at -60, so the contact ends the move and not its target.
    const QString coarse = QStringLiteral("jogMpos 50 50 -100 0 1000");
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.commands().contains(coarse); }));
    ASSERT_TRUE(p.b.waitUntil([&] { return !outcomes.isEmpty(); }));
    EXPECT_EQ(outcomes, QStringList{"success"});
    // The position polls are left out: they come at times of their own and would break a
    // comparison by place in the list.
    const QStringList sent = p.b.commands({"requestMpos"});
    EXPECT_EQ(sent.mid(0, 3), QStringList({"sysMode 2", "setToolDiameter 6.35", "sysMode 2"}));
    EXPECT_TRUE(sent.contains(QStringLiteral("probeStart")));
}

// --- Manual tool change -------------------------------------------------------------

TEST(ProcedurePagesOnBoardSim, ManualChangeWithReturnResumesOnOk)
{
    PageBench p;
    ASSERT_TRUE(p.start({"--homed", "--start-pos", "300,150,-50,0"}));
    p.b.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
    p.b.set(MachSettings::toolset_location, QVariantList{100.0, 200.0, -40.0});
    HardwareState *st = p.b.state();
    // The old tool offset of -10 matters at the end: the way back down is corrected by the
    // difference between it and the newly measured offset.
    st->set_value(QStringLiteral("current_tool"), 3);
    st->set_value(QStringLiteral("next_tool"), 5);
    st->set_value(QStringLiteral("tool_offset"), -10.0);
    st->set_value(QStringLiteral("spindle_offset"), -2.0);
    // The setter's measurement runs in a controller of its own, which needs the same clock as the
    // run that calls on it.
    p.b.ctl()->toolset_controller->setClock(&p.b.clock);
    ToolLibrary lib;
    lib.load_library();
    // The description holds markup, which the card must show as plain characters, and the picture
    // path names no picture, so the card must fall back on its default one.
    lib.add_tool({5, "Downcut <i>spiral</i>", 0, 0, 0, 0, "/etc/passwd"});
    // The library object is handed to nobody: the page can only learn of tool 5 from the stored
    // copy, so it must be saved before the run opens the page.
    ASSERT_TRUE(lib.save_library());
    // The homed state comes as a report from the board some time after the start, and the run must
    // not begin before the program knows of it.
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.bus()->is_machine_homed(); }));

    QObject ctx;
    QStringList outcomes;
    auto *run = new ManualToolchangeController(&ctx, p.b.ctl(), &p.b.clock);
    // Warnings are swallowed, so that none of them can hold up a test with no operator to close
    // it.
    run->show_warning = [](const QString &, const QString &) {};
    // Leaving the board's mode is the listener's part, not the run's: the sysModeExit that closes
    // the expected list of commands is sent from here.
    QObject::connect(run, &ManualToolchangeController::change_success, &ctx, [&] {
        outcomes << "success";
        p.b.ctl()->comm->sysModeExit();
    });
    QObject::connect(run, &ManualToolchangeController::change_fail, &ctx, [&](const QString &t) { outcomes << t; });
    p.b.mark();
    // The position passed is the one the run has to come back to after the measurement; it equals
    // the start position given to the board.
    run->start(true, AxisVector{300, 150, -50, 0}, 0);
    auto *w = p.waitForPage<MessageManualToolChange>();
    ASSERT_TRUE(w);
    // The page may be deleted while a wait handles events, so the waits look at it through a
    // pointer that turns null by itself.
    QPointer<MessageManualToolChange> page = w;

    // At the change position the page shows the tool and waits for OK.
    ASSERT_TRUE(p.b.waitUntil([&] { return page && page->currentCard() == 3; }));
    EXPECT_EQ(w->toolCard()->number()->text(), "T5");
    EXPECT_EQ(w->toolCard()->description()->text(), "Downcut <i>spiral</i>");
    EXPECT_EQ(w->toolCard()->shownPicture(), ToolCard::default_picture());
    for (int step : {0, 1, 2})
        EXPECT_TRUE(w->isChecked(step)) << step;
    EXPECT_FALSE(w->isChecked(3));
    // The targets are the manual_toolchange_location set above, shown with one decimal: 10.0
    // becomes "10.0 mm".
    EXPECT_EQ(w->targetValue(0)->text(), "10.0 mm");
    EXPECT_EQ(w->targetValue(2)->text(), "-30.0 mm");
    // Positions come while the machine moves: at least the way down over X 10.
    ASSERT_TRUE(p.b.waitUntil([&] { return page->currentValue(0)->text() == "10.0 mm"; }));
    EXPECT_NE(w->currentValue(2)->text(), "?");
    // Lets the commands under way arrive, because the length of this list is the cut between what
    // was sent before OK and what came after it. A late command would be counted on the wrong
    // side.
    p.b.settle();
    const QStringList beforeOk = p.b.commands({"requestMpos"});
    EXPECT_EQ(beforeOk.last(), "jogMpos 10 20 -30 0 0");
    // Having arrived is not the end of the run; without OK it stays waiting.
    EXPECT_TRUE(outcomes.isEmpty());

    w->okButton()->click();
    ASSERT_TRUE(p.b.waitUntil([&] { return !outcomes.isEmpty(); }, 60000));
    EXPECT_EQ(outcomes, QStringList{"success"});
    p.b.settle();
    // The depths follow from each other. The setter is touched at -55, so the second, slower
    // search starts 2 mm above it at -53. The new offset of -57 is 47 below the old -10, so the
    // return goes to -50 - 47 = -97 instead of the old -50.
    const QStringList sent = p.b.commands({"requestMpos"});
    // After OK: measure on the setter, set the offset (-2 + -55), go back and lower.
    EXPECT_EQ(sent.mid(beforeOk.size()),
              QStringList({"jogMpos 10 20 0 0 0", "jogMpos 100 200 0 0 0", "jogMpos 100 200 -40 0 0", "sysMode 3",
                           "toolsetStart", "jogMpos 100 200 -100 0 500", "jogMpos 100 200 -53 0 0", "sysMode 3",
                           "toolsetStart", "jogMpos 100 200 -100 0 100", "jogMpos 100 200 0 0 0", "requestWcsOffsets",
                           "setToolOffset -57", "jogMpos 300 150 0 0 0", "jogMpos 300 150 -97 0 0", "sysModeExit"}));
    // The board holds the measured offset.
    p.b.ctl()->comm->requestToolOffset();
    // The value has to come back from the board: the request above asks for it, and the state
    // changes only when the answer is read.
    EXPECT_TRUE(p.b.waitUntil([&] { return st->get_value(QStringLiteral("tool_offset")).toDouble() == -57.0; }));
    EXPECT_TRUE(p.pageGone());
}

// --- Automatic tool change ----------------------------------------------------------

struct AtcRun {
    // One entry for each end the run reports, "success" or the failure's text, so a run that ended
    // twice would show two.
    QStringList outcomes;
    // (state id, the rows ticked once the page took it, the checklist's title)
    struct Tick {
        QString id;
        QStringList ticked;
        QString title;
    };
    QList<Tick> ticks;
};

// Boots a board with two magazines of four pockets and gives the program matching settings and
// tools. The pairs in empty are {changer, pocket} and mark pockets without a tool. The extra
// arguments go last, so that a test can repeat an option such as --start-pos with a value of its
// own. False means that the bench did not start or homing was never reported.
bool bootAtc(PageBench &p, QTemporaryDir &dir, const QList<std::pair<int, int>> &empty, const QStringList &extra)
{
    QStringList args{"--homed", "--start-pos", "50,60,-20,0", "--setter-z", "-80", "--atc-sensor-input", "3",
                     "--atc-sensor-z", "-42,-46", "--atc-engage-z", "-60", "--atc-state", dir.filePath("mag.json")};
    // Pockets lie 20 mm apart along X, one row of Y per changer. Changer 2, pocket 3, listed as
    // empty, gives 80 + 60 = 140 and 10 * 2 = 20, so "140,20,0"; a filled one ends in 1.
    for (int changer = 1; changer <= 2; ++changer)
        for (int slot = 1; slot <= 4; ++slot)
            args << "--atc-pocket"
                 << QStringLiteral("%1,%2,%3").arg(80 + 20 * slot).arg(10 * changer).arg(empty.contains({changer, slot}) ? 0 : 1);
    if (!p.start(args + extra))
        return false;
    // The board knows the pockets from its arguments, the program from these records. Both must
    // describe the same places, or the spindle would go down beside the pockets.
    for (int n = 1; n <= 2; ++n)
        p.b.ctl()->settings->set_parameter(atcRecordKey(n), magazineRecord(n));
    p.b.set(MachSettings::toolset_location, QVariantList{300.0, 20.0, -50.0});
    p.b.state()->set_value("spindle_offset", 30.0);
    p.b.ctl()->toolset_controller->setClock(&p.b.clock);
    ToolLibrary lib;
    lib.load_library();
    // The two numbers after the name are the tool's changer and pocket: T1 belongs in changer 1,
    // pocket 2, and T2 in changer 2, pocket 3. The tests choose their empty pockets to suit these.
    lib.add_tool({1, "T1", 1, 2, 0, 0, {}});
    lib.add_tool({2, "Second tool", 2, 3, 0, 0, {}});
    lib.save_library();
    return p.b.waitUntil([&] { return p.b.bus()->is_machine_homed(); });
}

// Starts a tool change and returns at once; the caller waits until r.outcomes is filled. Both p
// and r are captured by reference, so they have to live as long as the run can still report.
void runAtc(PageBench &p, QObject &ctx, AtcRun &r, RapidChangeAtcAction action, int tool)
{
    // Snapshots after the host has handed each check to the page.
    QObject::connect(p.b.ctl(), &ControllerModel::message_request, &ctx, [&p, &r](const QVariantList &request) {
        // Requests without arguments, or whose first argument is not a TaggedValue, carry no step
        // of the checklist and are passed over.
        const QVariantList args = request.value(1).toList();
        if (args.isEmpty() || args[0].typeId() != qMetaTypeId<TaggedValue>())
            return;
        const auto pair = args[0].value<TaggedValue>();
        if (auto *w = p.page<MessageEasyAtcToolChange>(); w && pair.tag == "check")
            r.ticks.append({pair.value.toString(), w->tickedRows(), w->checklistGroup()->title()});
    });
    auto *atc = new RapidChangeAtcController(p.b.ctl(), &ctx, &p.b.clock);
    ControllerModel *ctl = p.b.ctl();
    // Success and failure end the same way: note the text, clean up the run, then take the board
    // out of its mode. The two pointers are copied because this handler is called long after
    // runAtc has returned.
    auto done = [&r, atc, ctl](const QString &text) {
        r.outcomes << text;
        atc->cleanup();
        ctl->comm->sysModeExit();
    };
    QObject::connect(atc, &RapidChangeAtcController::change_success, &ctx, [done] { done("success"); });
    QObject::connect(atc, &RapidChangeAtcController::change_fail, &ctx, [done](const QString &t) { done(t); });
    // Must be set before start(). With it the change ends by going back to where it began, which
    // is why a full swap has a return_lower step.
    atc->set_return_to_location(true);
    p.b.state()->set_value("next_tool", tool);
    atc->start(action, tool);
}

// Looks for the first snapshot of a state under the given checklist. The title is part of the
// search because unloading and loading share the page and each has its own list. The pointer leads
// into r.ticks and holds only as long as that list is not changed.
const AtcRun::Tick *tickOf(const AtcRun &r, const QString &id, const QString &title)
{
    for (const auto &t : r.ticks)
        if (t.id == id && t.title == title)
            return &t;
    return nullptr;
}

// A complete swap: T1 is in the spindle with its pocket 2 in changer 1 free, so it is put away
// there before T2 is fetched from changer 2. The page goes through the unload list and then the
// load list, and the snapshots show which rows were ticked on the way.
TEST(ProcedurePagesOnBoardSim, AtcSwapTicksBothChecklists)
{
    QTemporaryDir dir;
    PageBench p;
    ASSERT_TRUE(bootAtc(p, dir, {{1, 2}}, {"--atc-spindle-nut"}));
    p.b.state()->set_value("current_tool", 1);
    p.b.state()->set_value("tool_offset", 4.0);
    QObject ctx;
    AtcRun r;
    runAtc(p, ctx, r, RapidChangeAtcAction::LOAD, 2);
    auto *w = p.waitForPage<MessageEasyAtcToolChange>();
    ASSERT_TRUE(w);
    QPointer<MessageEasyAtcToolChange> page = w;
    // The new title marks the change from the first list to the second. From then on the card must
    // show the tool being loaded, not the one just put away.
    ASSERT_TRUE(p.b.waitUntil([&] { return page && page->checklistGroup()->title() == "Load Tool"; }, 60000));
    EXPECT_EQ(w->toolCard()->number()->text(), "T2");
    EXPECT_EQ(w->toolCard()->description()->text(), "Second tool");
    ASSERT_TRUE(p.b.waitUntil([&] { return !r.outcomes.isEmpty(); }, 60000));
    EXPECT_EQ(r.outcomes, QStringList{"success"});
    EXPECT_TRUE(p.pageGone());

    const AtcRun::Tick *unloadRaise = tickOf(r, "engage_raise", "Unload Tool");
    ASSERT_TRUE(unloadRaise);
    EXPECT_EQ(unloadRaise->ticked, QStringList({"safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos",
                                                "spindle_speed", "engage_atc"}));
    const AtcRun::Tick *swap = tickOf(r, "swap_check", "Unload Tool");
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->ticked.size(), 8);
    // Taken between the two sensor zones: the first is already ticked by its own check, the second
    // must not be ticked ahead of its turn.
    const AtcRun::Tick *loadLower = tickOf(r, "detect_zone1", "Load Tool");
    ASSERT_TRUE(loadLower);
    EXPECT_TRUE(loadLower->ticked.contains("engage_set"));
    EXPECT_TRUE(loadLower->ticked.contains("detect_zone1"));
    EXPECT_FALSE(loadLower->ticked.contains("detect_zone2"));
    const AtcRun::Tick *last = tickOf(r, "return_lower", "Load Tool");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->ticked.size(), 15);
}

// The pocket of T2 is empty and the spindle holds no tool, so there is nothing to unload and the
// load finds no nut. The sensor check has to end the run, and raising the spindle afterwards must
// not tick any further row.
TEST(ProcedurePagesOnBoardSim, AtcSensorFaultChangesNoTick)
{
    QTemporaryDir dir;
    PageBench p;
    ASSERT_TRUE(bootAtc(p, dir, {{2, 3}}, {}));
    p.b.state()->set_value("current_tool", 0);
    QObject ctx;
    AtcRun r;
    runAtc(p, ctx, r, RapidChangeAtcAction::LOAD, 2);
    ASSERT_TRUE(p.b.waitUntil([&] { return !r.outcomes.isEmpty(); }, 60000));
    EXPECT_EQ(r.outcomes, QStringList{"ATC Sensor (Load): Failed to load collet"});
    ASSERT_GE(r.ticks.size(), 3);
    // If the state is missing, the search gives the size of the list, which the upper bound below
    // catches. The lower bound makes sure that there is a snapshot before the fault to compare
    // with.
    const int fault = int(std::find_if(r.ticks.begin(), r.ticks.end(), [](const auto &t) { return t.id == "fault_raise"; }) -
                          r.ticks.begin());
    ASSERT_GT(fault, 0);
    ASSERT_LT(fault, r.ticks.size());
    EXPECT_EQ(r.ticks[fault].ticked, r.ticks[fault - 1].ticked);
    EXPECT_TRUE(p.pageGone());
}

// --- State restore ------------------------------------------------------------------

// A restore to X10 Y20 Z-5 at 1000 mm/min, the spindle at 12000 clockwise, in G54.
void aimRestore(RecoverStateController *rc)
{
    // The targets have to be in place before start(). This position would appear as "jogMpos 10 20
    // -5 0 0" if the run got as far as its last move down.
    rc->set_target_position({10, 20, -5, 0});
    rc->set_target_feedrate(1000);
    rc->set_spindle_direction(1);
    rc->set_spindle_speed(12000);
    rc->set_target_units(0);
    rc->set_target_distance_mode(1);
    rc->set_target_plane(0);
    rc->set_target_motion_mode(3);
    rc->set_target_coord(54);
}

TEST(ProcedurePagesOnBoardSim, RestoreShownStepByStepAndAborted)
{
    PageBench p;
    ASSERT_TRUE(p.start({"--homed", "--start-pos", "50,60,-20,0"}));
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.bus()->is_machine_homed(); }));
    p.b.state()->set_value("spindle_mode", 0);
    QObject ctx;
    QStringList outcomes;
    QStringList messages;
    auto *rc = new RecoverStateController(&ctx, p.b.ctl(), &p.b.clock);
    QObject::connect(rc, &RecoverStateController::recover_success, &ctx, [&] { outcomes << "success"; });
    QObject::connect(rc, &RecoverStateController::recover_fail, &ctx, [&](const QString &t) { outcomes << t; });
    // Keeps each text once as long as it does not change, so that passing steps can be checked
    // after the page is gone.
    QObject::connect(p.b.ctl(), &ControllerModel::message_request, &ctx, [&] {
        if (auto *w = p.page<MessageRecoverState>(); w && (messages.isEmpty() || messages.last() != w->message()->text()))
            messages << w->message()->text();
    });
    aimRestore(rc);
    p.b.mark();
    rc->start();
    auto *w = p.waitForPage<MessageRecoverState>();
    ASSERT_TRUE(w);
    QPointer<MessageRecoverState> page = w;
    // The modal steps are ticked; abort while the spindle comes up to speed.
    // The dwells pass on the bench's clock; the deadline never does.
    ASSERT_TRUE(p.b.waitUntil([&] {
        // The condition also drives the run: on each look it lets the dwells that are due pass,
        // without which the steps behind them would not be reached.
        p.b.passDwells(*rc->state_machine);
        return page && page->isChecked(4);
    }));
    EXPECT_TRUE(w->isChecked(0));
    EXPECT_TRUE(w->isChecked(1));
    EXPECT_TRUE(w->isChecked(2));
    EXPECT_TRUE(w->isChecked(3));
    EXPECT_FALSE(w->isChecked(6));
    p.b.settle(100);
    w->abortButton()->click();
    // Checked without a wait: the click itself must end the run and close the page.
    EXPECT_EQ(outcomes, QStringList{"User aborted."});
    EXPECT_TRUE(p.pageGone());
    p.b.settle();
    // The regular requests are left out because they may go on after the abort. What remains must
    // be the same list 1500 ms later, which shows that the run sent nothing more.
    const QStringList atAbort = p.b.commands({"requestMpos", "requestWcsOffsets", "requestSpindleCurrent"});
    p.b.settle(1500);
    EXPECT_EQ(p.b.commands({"requestMpos", "requestWcsOffsets", "requestSpindleCurrent"}), atAbort);
    // The abort came before the final move down to the restored position, so it must never have
    // been sent.
    EXPECT_FALSE(atAbort.contains("jogMpos 10 20 -5 0 0"));
    EXPECT_TRUE(messages.contains("Restoring distance mode"));
    EXPECT_TRUE(messages.contains("Moving to position"));
    rc->cleanup();
}

// A page replaced by a more urgent one while its run moves the machine: the run is
// aborted and sends nothing more.
TEST(ProcedurePagesOnBoardSim, ReplacedPageStopsItsRun)
{
    PageBench p;
    ASSERT_TRUE(p.start({"--homed", "--start-pos", "300,150,-50,0"}));
    p.b.set(MachSettings::manual_toolchange_location, QVariantList{10.0, 20.0, -30.0});
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.bus()->is_machine_homed(); }));
    p.b.state()->set_value(QStringLiteral("next_tool"), 5);
    QObject ctx;
    QStringList outcomes;
    auto *run = new ManualToolchangeController(&ctx, p.b.ctl(), &p.b.clock);
    run->show_warning = [](const QString &, const QString &) {};
    QObject::connect(run, &ManualToolchangeController::change_fail, &ctx, [&](const QString &t) { outcomes << t; });
    run->start(false, std::nullopt, 0);
    ASSERT_TRUE(p.waitForPage<MessageManualToolChange>());
    // The run now stands at its change position, waiting for the operator; a run that had already
    // ended could not show that the replacement stops it.
    ASSERT_TRUE(p.b.waitUntil([&] { return run->state() == ManualToolchangeState::WAIT_USER; }, 60000));
    // An error nobody asked for (a store that could not be written) leaves it running.
    p.b.ctl()->display_message(MessageTypes::ERROR);
    // Carries out any pending deletion first. Had the error replaced the page, its end and the
    // abort that goes with it would show in the two checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(run->ended());
    EXPECT_EQ(p.host->current_message, MessageTypes::MANUAL_TOOL_CHANGE);
    p.b.mark();
    p.b.ctl()->display_message(MessageTypes::MOTOR_ERROR,
                               QVariantList{QVariant::fromValue(QList<bool>{true, false, false, false, false})});
    // The page goes, then its run's abort.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A second round is needed because deleting the page only queues the abort; this call delivers
    // it to the run.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(run->ended());
    // The operator's OK can no longer reach it.
    emit p.b.bus()->user_toolchange_confirm();
    p.b.settle(800);
    EXPECT_EQ(p.b.commands({"requestMpos"}), QStringList());
    EXPECT_EQ(p.host->current_message, MessageTypes::MOTOR_ERROR);
}

// --- A more urgent page at a run's end ----------------------------------------------

enum class Run { Probing, Restore, AtcSetup };
// The two reports that end a run here: a drive fault calls for the MOTOR_ERROR page, a lost link
// for the DISCONNECT page.
enum class Urgent { DriveFault, LinkLoss };

struct UrgentEnd {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores only, as GoogleTest demands.
    const char *name;
    Run run;
    Urgent urgent;
};

class RunEndsUnderAnUrgentPage : public ::testing::TestWithParam<UrgentEnd> {};

// The board's report ends a run while the page it calls for (a drive fault's, a lost link's)
// has just replaced the run's own: the run closes only its own page, the fault's stays for
// the operator to read.
TEST_P(RunEndsUnderAnUrgentPage, TheUrgentPageStays)
{
    const UrgentEnd row = GetParam();
    QTemporaryDir dir;
    PageBench p;
    // The set-up run needs magazines and a sensor on the board; the other two manage with a homed
    // machine and, for probing, a plate.
    if (row.run == Run::AtcSetup)
        // Over pocket 1, the nut on the spindle: the sensor check steps down 27 times before
        // the sensor sees it.
        ASSERT_TRUE(bootAtc(p, dir, {{1, 1}},
                            {"--atc-spindle-nut", "--atc-sensor-z", "-43.2,-60", "--start-pos", "100,10,-30,0"}));
    else
        ASSERT_TRUE(p.start({"--homed", "--start-pos", "50,60,-20,0", "--plate", "40,30,-60"}));
    ASSERT_TRUE(p.b.waitUntil([&] { return p.b.bus()->is_machine_homed(); }));
    // Both dialogs are replaced, the first by one that does nothing, the second by one that
    // answers no, so that neither waits for an operator.
    p.host->setDialogs({[](QWidget *, const QString &, const QString &) {},
                        [](QWidget *, const QString &, const QString &) { return false; }});
    const MessageTypes own = row.run == Run::Probing   ? MessageTypes::PROBING
                             : row.run == Run::Restore ? MessageTypes::RECOVER_STATE
                                                       : MessageTypes::RAPIDCHANGE_ATC_WIZARD;
    const MessageTypes urgent = row.urgent == Urgent::DriveFault ? MessageTypes::MOTOR_ERROR : MessageTypes::DISCONNECT;
    QObject ctx;
    // Listening before the run does: the page the report calls for is up when the run hears
    // the same report end it.
    bool raised = false;
    QObject::connect(p.b.bus(), &HardwareEvents::abort, &ctx, [&] {
        // An abort heard before the run's own page is up, or after the urgent page was raised, is
        // ignored.
        if (raised || p.host->current_message != own)
            return;
        // Set before the page is shown, so that an abort arriving while the pages change places
        // cannot raise it a second time.
        raised = true;
        if (urgent == MessageTypes::MOTOR_ERROR)
            p.b.ctl()->display_message(urgent, QVariantList{QVariant::fromValue(QList<bool>{false, true, false, false, false})});
        else
            p.b.ctl()->display_message(urgent);
    });

    QStringList outcomes;
    // The three kinds of run have no common type for this question, so each branch below stores
    // its own way of asking whether its run is over.
    std::function<bool()> ended;
    // Stays null except in the restore case, where the wait below has to let the dwells pass.
    RecoverStateController *restore = nullptr;
    if (row.run == Run::Probing) {
        auto *run = new ProbingController(&ctx, p.b.ctl(), ProbeModes::PROBE_Z, &p.b.clock);
        ended = [run] { return run->ended(); };
        run->start();
        auto *w = p.page<MessageProbingWizard>();
        ASSERT_TRUE(w);
        w->nextButton()->click();
        QTest::mousePress(w->skipButton(), Qt::LeftButton);
    } else if (row.run == Run::Restore) {
        auto *rc = restore = new RecoverStateController(&ctx, p.b.ctl(), &p.b.clock);
        QObject::connect(rc, &RecoverStateController::recover_fail, &ctx, [&](const QString &t) { outcomes << t; });
        ended = [rc] { return rc->state_machine->isFinished(); };
        aimRestore(rc);
        rc->start();
        ASSERT_TRUE(p.waitForPage<MessageRecoverState>());
    } else {
        // The set-up page is up, as the tool settings open it; the action runs under it.
        p.b.ctl()->display_message(MessageTypes::RAPIDCHANGE_ATC_WIZARD, QVariantList{1});
        ASSERT_TRUE(p.page<MessageRapidChangeAtcWizard>());
        auto *w = new RapidChangeAtcSetupWizardController(&ctx, p.b.ctl(), 1, 1, &p.b.clock);
        QObject::connect(w, &RapidChangeAtcSetupWizardController::action_fail, &ctx,
                         [&](const QString &t) { outcomes << t; });
        ended = [w] { return w->state_machine->isFinished(); };
        w->set_pocket_coordinates(magazinePockets(1));
        p.b.mark();
        w->start(WizardAction::SENSOR_CHECK);
    }
    // The machine moves for the run.
    ASSERT_TRUE(p.b.waitUntil([&] {
        // A restore dwells between its steps; without this it would not get to its moves, and the
        // wait for two jogs would run out.
        if (restore)
            p.b.passDwells(*restore->state_machine);
        return p.b.commands().filter(QStringLiteral("jogMpos")).size() >= 2;
    }));
    // The run must still be going when the report comes. Had it ended by itself, the page left
    // standing would prove nothing.
    ASSERT_FALSE(ended());
    if (row.urgent == Urgent::DriveFault) {
        // The 2 is the second motor, the same one that is flagged in the page the listener raises.
        ASSERT_TRUE(p.b.sim.control("motor-error 2"));
        ASSERT_TRUE(p.b.sim.control("state 9"));
    } else {
        ASSERT_TRUE(p.b.sim.control("unplug"));
        // A request the board will never answer: the link's loss is found on it.
        p.b.ctl()->comm->requestStreamBuffer();
    }
    ASSERT_TRUE(p.b.waitUntil([&] { return raised && ended(); }))
        << "raised " << raised << ", ended " << ended() << ", state "
        << machStateName(p.b.state()->mach_state).toStdString() << ", page "
        << (p.host->current_message ? messageTypeName(*p.host->current_message).toStdString() : "none") << "; "
        << p.b.commands({"requestMpos", "requestInputs"}).join(", ").toStdString();
    // The replaced page and the run's answers are all handled (and the board's, while it is there).
    if (row.urgent == Urgent::DriveFault)
        p.b.settle();
    // The replaced page is deleted first and the queued calls are handled after it, so that a late
    // attempt of the run to close a page would already have happened when the check below is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    // With no page up, current_message is empty and equals no type, so a run that closed the
    // urgent page fails here as well.
    EXPECT_EQ(p.host->current_message, urgent)
        << (p.host->current_message ? messageTypeName(*p.host->current_message).toStdString() : "no page");
    // No outcome listener is connected in the probing branch, so its list stays empty. The other
    // runs must report their failure exactly once, even though both the replaced page and the
    // board's report can end them.
    if (row.run != Run::Probing) {
        EXPECT_EQ(outcomes.size(), 1) << outcomes.join(';').toStdString();
    }
    // The board back, so that it stops as any other.
    if (row.urgent == Urgent::LinkLoss) {
        EXPECT_TRUE(p.b.sim.control("plug"));
    }
}

// Each of the three runs meets each of the two reports, six rows in all. A new run needs two rows
// here and its own branch in the test body.
const UrgentEnd kUrgentEnds[] = {
    {"probing_drive_fault", Run::Probing, Urgent::DriveFault},
    {"probing_link_loss", Run::Probing, Urgent::LinkLoss},
    {"restore_drive_fault", Run::Restore, Urgent::DriveFault},
    {"restore_link_loss", Run::Restore, Urgent::LinkLoss},
    {"atc_setup_drive_fault", Run::AtcSetup, Urgent::DriveFault},
    {"atc_setup_link_loss", Run::AtcSetup, Urgent::LinkLoss},
};

// Uses the row's name in place of a running number, so a failure reads as
// Board/RunEndsUnderAnUrgentPage.TheUrgentPageStays/probing_drive_fault.
INSTANTIATE_TEST_SUITE_P(Board, RunEndsUnderAnUrgentPage, ::testing::ValuesIn(kUrgentEnds),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
