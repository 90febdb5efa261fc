// The procedure pages as the page host shows them: what each request changes, what the
// buttons raise, and what releasing a page does to its run.
#include "ui/shell/ShellTestSupport.h"
#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "core/events/HardwareEvents.h"
#include "core/state/HardwareState.h"
#include "core/tools/ToolLibrary.h"
#include "ui/home/JoggingWidget.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/procedures/MessageEasyAtcToolChange.h"
#include "ui/procedures/MessageManualToolChange.h"
#include "ui/procedures/MessageProbingWizard.h"
#include "ui/procedures/MessageRecoverState.h"
#include "ui/procedures/ToolCard.h"
#include "ui/procedures/ToolSelector.h"
#include "ui/shell/MessageView.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using PC = ProbingWizardCards;
using MC = ManualToolChangeCards;

// Packs a value with its tag, the form in which the tool change pages take named updates such as
// "target", "pos", "check" and "action".
QVariant tagged(const char *tag, const QVariant &value) { return QVariant::fromValue(TaggedValue{tag, value}); }

// Drives the pages by requests only: display_message on the shared controller raises
// message_request, and the host either builds a page or hands the arguments to the one already
// open. The host is new for each test while the controller and its state are shared, so a test has
// to set the state values it depends on.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctl = &sharedController();
        registerMessageArgTypes();
        host = std::make_unique<MessageView>(nullptr, ctl);
        host->resize(800, 1200);
        host->show();
        QObject::connect(ctl, &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(ctl, &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
    }
    void TearDown() override
    {
        // The order matters: the dismissal needs the host still connected, so that the open page
        // closes as it would at the end of a run. Only then does the host go, and the last step
        // deletes pages that were merely marked for deletion, so that none reaches into the next
        // test.
        ctl->dismiss_message();
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The orientation is static, so a landscape test would otherwise change the layout in the
        // tests after it.
        ControllerModel::screen_orientation = ScreenOrientation::PORTRAIT;
    }
    // Gives null when no page or a page of another type is open, which is why callers assert on it
    // first. The host keeps ownership, so the pointer is good only until the page is released.
    template <typename Page>
    Page *page() const
    {
        return qobject_cast<Page *>(host->current_widget.data());
    }
    void send(MessageTypes type, const QVariantList &args = {}) { ctl->display_message(type, args); }
    // Leaves the argument list out altogether, where send() passes one even when it is empty.
    void sendBare(MessageTypes type) { ctl->display_message(type); }

    ControllerModel *ctl = nullptr;
    std::unique_ptr<MessageView> host;
};

// --- Probing wizard -----------------------------------------------------------------

struct Flow {
    const char *name;
    bool zOnly, rotary;
    QList<PC> cards;        // shown, in order, by presses of the visible NEXT or Skip
    int startAfterPress;    // the press that raised probe_start (1-based)
    const char *setupClip;
};

// Presses its way through each mode of the wizard and records the cards. The two request flags
// choose the path: with Z only there is no tool selection and the second press starts the probing,
// otherwise it takes a third.
TEST_F(PagesTest, ProbingCardsByMode)
{
    const Flow flows[] = {
        {"Z", true, false, {PC::JOG_POSITION, PC::PROBE_TEST, PC::PROBE_Z}, 2, "res/ProbeZOnlySetup.mp4"},
        {"XYZ", false, false, {PC::JOG_POSITION, PC::PROBE_TEST, PC::TOOL_SELECT, PC::PROBE_Z}, 3,
         "res/ProbeSetup.mp4"},
        {"rotary Z", true, true, {PC::JOG_POSITION, PC::PROBE_ROTARY_TEST, PC::PROBE_ROTARY_Z}, 2,
         "res/ProbeZOnlySetup.mp4"},
        {"rotary XYZ", false, true, {PC::JOG_POSITION, PC::PROBE_ROTARY_TEST, PC::TOOL_SELECT, PC::PROBE_Z}, 3,
         "res/RotaryProbeSetup.mp4"},
    };
    for (const Flow &f : flows) {
        SCOPED_TRACE(f.name);
        send(MessageTypes::PROBING, {f.zOnly, f.rotary});
        auto *p = page<MessageProbingWizard>();
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->video()->target_video().endsWith(f.setupClip));
        EXPECT_EQ(p->message()->text(), "Jog the tool to the probe target");
        // Made anew for each flow, so that its count starts from zero.
        QSignalSpy starts(ctl->hwEvents, &HardwareEvents::probe_start);
        QList<PC> seen{p->current_card};
        int press = 0, startedAt = 0;
        // The longest flow needs three presses. The limit of six keeps a page whose buttons stay
        // visible from looping without end.
        while (press < 6) {
            // NEXT is taken first if both are shown. isHidden() asks for the button's own state,
            // whatever its parents' visibility is.
            QAbstractButton *b = !p->nextButton()->isHidden() ? static_cast<QAbstractButton *>(p->nextButton())
                                 : !p->skipButton()->isHidden() ? p->skipButton()
                                                                : nullptr;
            if (!b)
                break;
            ++press;
            if (b == p->skipButton())
                QTest::mousePress(b, Qt::LeftButton); // Skip acts on the press
            else
                b->click();
            // Notes only the first press after which the signal had been raised. In the XYZ flow
            // NEXT, Skip and NEXT again lead to 3.
            if (starts.count() == 1 && !startedAt)
                startedAt = press;
            // One entry for each press after the opening card, so three presses give four cards.
            seen << p->current_card;
        }
        EXPECT_EQ(seen, f.cards);
        EXPECT_EQ(starts.count(), 1);
        EXPECT_EQ(startedAt, f.startAfterPress);
        // After the go-ahead only CANCEL is left.
        EXPECT_TRUE(p->nextButton()->isHidden());
        EXPECT_TRUE(p->skipButton()->isHidden());
        EXPECT_FALSE(p->cancelButton()->isHidden());
        // Without this the next flow's request would go to the page still open instead of building
        // a new one.
        ctl->dismiss_message();
    }
}

// Takes one page for a rotary XYZ run through its three sources of change in turn: the contact
// signal from the probe, the operator's buttons, and the cards the run requests. The page stays
// the same object throughout, so p is fetched only once.
TEST_F(PagesTest, ProbingCardsFromTheRunAndTheContactTest)
{
    send(MessageTypes::PROBING, {false, true});
    auto *p = page<MessageProbingWizard>();
    ASSERT_TRUE(p);
    // The cap; the clip is no wider than its height besides.
    EXPECT_EQ(p->video()->maximumHeight(), 512);
    EXPECT_LE(p->video()->maximumWidth(), 512);
    // A contact before the test card leaves Skip as it is.
    emit ctl->hwEvents->probe_state(1);
    EXPECT_EQ(p->skipButton()->text(), "Skip");
    EXPECT_FALSE(p->jogPad()->isHidden());
    p->nextButton()->click();
    EXPECT_EQ(p->current_card, PC::PROBE_ROTARY_TEST);
    // The cap; the clip is no wider than its height besides.
    EXPECT_EQ(p->video()->maximumHeight(), 800);
    EXPECT_LE(p->video()->maximumWidth(), 800);
    EXPECT_TRUE(p->video()->target_video().endsWith("res/RotaryProbeTest.mp4"));
    EXPECT_EQ(p->message()->text(), "Tap probe magnet to probe block.\nConnect probe magnet to spindle collet.");
    EXPECT_TRUE(p->jogPad()->isHidden());
    emit ctl->hwEvents->probe_state(1);
    // Contact on the test card turns Skip into the go-ahead button, in text and in style.
    EXPECT_EQ(p->skipButton()->text(), "START PROBING");
    EXPECT_EQ(p->skipButton()->objectName(), "KeyboardButtonGreen");
    emit ctl->hwEvents->probe_state(0);
    // The button keeps its new text when the contact opens again, while probe_state follows the
    // signal back to false. One touch is enough to prove the probe.
    EXPECT_EQ(p->skipButton()->text(), "START PROBING");
    EXPECT_FALSE(p->probe_state);

    QTest::mousePress(p->skipButton(), Qt::LeftButton);
    EXPECT_EQ(p->current_card, PC::TOOL_SELECT);
    EXPECT_FALSE(p->toolSelector()->isHidden());
    EXPECT_TRUE(p->video()->isHidden());
    // Leaving the tool selection leads to the plain Z card even in rotary mode; the rotary Z card
    // comes only when the run asks for it, as it does next.
    p->nextButton()->click();
    EXPECT_EQ(p->current_card, PC::PROBE_Z);
    EXPECT_TRUE(p->video()->target_video().endsWith("res/ProbeZ.mp4"));
    // The run's cards.
    send(MessageTypes::PROBING, {QVariant::fromValue(PC::PROBE_ROTARY_Z)});
    EXPECT_TRUE(p->video()->target_video().endsWith("res/RotaryProbeZ.mp4"));
    EXPECT_FALSE(p->video()->isHidden());
    // A card from the run also has to undo the tool selection's layout, hiding the selector and
    // bringing back the video.
    EXPECT_TRUE(p->toolSelector()->isHidden());
    send(MessageTypes::PROBING, {QVariant::fromValue(PC::PROBE_ROTARY_X)});
    EXPECT_TRUE(p->video()->target_video().endsWith("res/RotaryProbeX.mp4"));
    EXPECT_EQ(p->message()->text(), "Probing X axis");
    // No advance from a run's card.
    QSignalSpy starts(ctl->hwEvents, &HardwareEvents::probe_start);
    p->handle_continue();
    EXPECT_EQ(p->current_card, PC::PROBE_ROTARY_X);
    EXPECT_EQ(starts.count(), 0);
    // The handled-but-never-sent rotary jog card.
    p->show_card(PC::JOG_POSITION_ROTARY);
    EXPECT_TRUE(p->video()->target_video().endsWith("res/RotaryProbeSetup.mp4"));
    // Unlike the run's cards, this one does advance, to the same test card as the normal rotary
    // path.
    p->handle_continue();
    EXPECT_EQ(p->current_card, PC::PROBE_ROTARY_TEST);

    QSignalSpy aborts(ctl->hwEvents, &HardwareEvents::abort);
    p->cancelButton()->click();
    EXPECT_EQ(aborts.count(), 1);
    EXPECT_EQ(host->current_widget.data(), static_cast<QWidget *>(p)); // only the run closes it
}

// --- Manual tool change -------------------------------------------------------------

TEST_F(PagesTest, ManualToolChangeRequests)
{
    // With no arguments the page opens on its first card with the placeholder text.
    sendBare(MessageTypes::MANUAL_TOOL_CHANGE);
    auto *p = page<MessageManualToolChange>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->message()->text(), "Msg");
    EXPECT_EQ(p->currentCard(), 0);
    EXPECT_TRUE(p->clip()->target_video().endsWith("res/SafeZ.mp4"));

    send(MessageTypes::MANUAL_TOOL_CHANGE, {2});
    // An integer ticks the one step with that index; the steps before it stay open.
    EXPECT_TRUE(p->isChecked(2));
    EXPECT_FALSE(p->isChecked(0));
    EXPECT_FALSE(p->isChecked(1));

    // Metric values keep the decimals they need but at least one: 40.25 stays as it is and -3 is
    // written as -3.0. The tag decides which column is filled, so the current position still shows
    // a question mark.
    send(MessageTypes::MANUAL_TOOL_CHANGE, {tagged("target", QVariantList{12.5, 40.25, -3.0})});
    EXPECT_EQ(p->targetValue(0)->text(), "12.5 mm");
    EXPECT_EQ(p->targetValue(1)->text(), "40.25 mm");
    EXPECT_EQ(p->targetValue(2)->text(), "-3.0 mm");
    EXPECT_EQ(p->currentValue(0)->text(), "?");
    // The units are read when the values arrive. 12.5 mm / 25.4 is 0.4921 and shows as 0.492 in,
    // and 40.25 mm gives 1.585 in.
    ctl->state->units = QStringLiteral("imperial");
    send(MessageTypes::MANUAL_TOOL_CHANGE, {tagged("pos", QVariantList{12.5, 40.25, -3.0, 7.0})});
    EXPECT_EQ(p->currentValue(0)->text(), "0.492 in");
    EXPECT_EQ(p->currentValue(1)->text(), "1.585 in");
    EXPECT_EQ(p->currentValue(2)->text(), "-0.118 in");
    // Put back because the state is shared with the other tests.
    ctl->state->units = QStringLiteral("metric");
    send(MessageTypes::MANUAL_TOOL_CHANGE, {tagged("other", QVariantList{1, 2, 3})});
    // An unknown tag changes nothing, so the earlier target still stands.
    EXPECT_EQ(p->targetValue(0)->text(), "12.5 mm");

    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::TOOLSET)});
    EXPECT_TRUE(p->clip()->target_video().endsWith("res/ToolSet.mp4"));
    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::GOTO_POS)});
    EXPECT_EQ(p->currentCard(), 1);
    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::ERROR)});
    EXPECT_EQ(p->currentCard(), 2);
    // The error card leaves the clip alone, so the one set for TOOLSET is still loaded.
    EXPECT_TRUE(p->clip()->target_video().endsWith("res/ToolSet.mp4"));
    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::SAFE_Z)});
    EXPECT_EQ(p->currentCard(), 0);
    EXPECT_TRUE(p->clip()->target_video().endsWith("res/SafeZ.mp4"));
    send(MessageTypes::MANUAL_TOOL_CHANGE, {QStringLiteral("Requested tool: T5")});
    EXPECT_EQ(p->message()->text(), "Requested tool: T5");
}

// Checks which tool each card names: the change card shows next_tool, the one to put in, and the
// unload card shows current_tool, the one to take out.
TEST_F(PagesTest, ManualToolChangeToolCardAndButtons)
{
    ToolLibrary lib;
    lib.load_library();
    // Starts from an empty list, so that tool 2 is the only one known and a lookup of tool 7 has
    // to fail.
    lib.tools = {};
    lib.add_tool({2, "Two flute", 0, 0, 0, 0, {}});
    // The page is not handed this library object, so the tool has to be saved before the page can
    // know it.
    ASSERT_TRUE(lib.save_library());
    ctl->state->set_value(QStringLiteral("next_tool"), 7);
    ctl->state->set_value(QStringLiteral("current_tool"), 2);

    sendBare(MessageTypes::MANUAL_TOOL_CHANGE);
    auto *p = page<MessageManualToolChange>();
    ASSERT_TRUE(p);
    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::MANUAL_CHANGE)});
    EXPECT_EQ(p->currentCard(), 3);
    EXPECT_TRUE(p->toolClip()->target_video().endsWith("res/ToolChange.mp4"));
    EXPECT_EQ(p->toolCard()->number()->text(), "T7");
    EXPECT_EQ(p->toolCard()->description()->text(), "Unknown Tool");
    EXPECT_EQ(p->toolCard()->shownPicture(), ToolCard::default_picture());

    QSignalSpy confirms(ctl->hwEvents, &HardwareEvents::user_toolchange_confirm);
    p->okButton()->click();
    p->okButton()->click();
    // Each click confirms again: the button is not locked after the first, so the page does not
    // filter repeated confirmations. The click also stops the clip.
    EXPECT_EQ(confirms.count(), 2);
    EXPECT_EQ(p->toolClip()->mediaPlayer()->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(p->okButton()->isEnabled());

    send(MessageTypes::MANUAL_TOOL_CHANGE, {QVariant::fromValue(MC::MANUAL_UNLOAD)});
    EXPECT_TRUE(p->toolClip()->target_video().endsWith("res/ManualToolRemove.mp4"));
    EXPECT_EQ(p->toolCard()->number()->text(), "T2");
    EXPECT_EQ(p->toolCard()->description()->text(), "Two flute");
    EXPECT_EQ(p->toolCard()->shownPicture(), ToolCard::default_picture());

    QSignalSpy aborts(ctl->hwEvents, &HardwareEvents::abort);
    p->abortButton()->click();
    EXPECT_EQ(aborts.count(), 1);
    // ABORT only raises the signal; the page stays open until the run closes it.
    EXPECT_EQ(host->current_widget.data(), static_cast<QWidget *>(p));
}

// --- Automatic tool change ----------------------------------------------------------

TEST_F(PagesTest, AtcChecklistTicks)
{
    ctl->state->set_value(QStringLiteral("current_tool"), 3);
    ctl->state->set_value(QStringLiteral("next_tool"), 5);
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "starting")});
    auto *p = page<MessageEasyAtcToolChange>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->checklistGroup()->title(), "Progress");
    EXPECT_EQ(p->rows().size(), 15);
    // "starting" comes before an action is known, so the page shows a general list with no ticks
    // and no tool number.
    EXPECT_TRUE(p->tickedRows().isEmpty());
    EXPECT_EQ(p->toolCard()->number()->text(), "T?");
    EXPECT_EQ(p->message()->text(), "Msg");

    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("action", "UNLOAD")});
    EXPECT_EQ(p->checklistGroup()->title(), "Unload Tool");
    EXPECT_EQ(p->rows().size(), 12);
    // The action picks the tool as well as the list: unloading shows current_tool, here 3, and
    // loading shows next_tool, 5.
    EXPECT_EQ(p->toolCard()->number()->text(), "T3");
    // A check names the step now under way and ticks the rows before it, not the step itself.
    // "engage_raise" therefore ticks the six rows that precede it and stays open.
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "engage_raise")});
    const QStringList firstSix{"safe_z", "spindle_safe", "goto_tool_pos", "goto_ref_pos", "spindle_speed",
                               "engage_atc"};
    EXPECT_EQ(p->tickedRows(), firstSix);
    // Ticks do not go back: "safe_z" is the first row, and its late arrival leaves all six in
    // place. The other names do not move the list either.
    for (const char *ignored : {"fault_raise", "engage_raise_2", "aborted", "nonsense", "safe_z"}) {
        send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", ignored)});
        EXPECT_EQ(p->tickedRows(), firstSix) << ignored;
    }
    // This tag means something to the manual page but has no effect here.
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("target", "x")});
    EXPECT_EQ(p->tickedRows(), firstSix);

    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("action", "LOAD")});
    EXPECT_EQ(p->checklistGroup()->title(), "Load Tool");
    // A new action starts its list afresh, without the ticks of the one before.
    EXPECT_TRUE(p->tickedRows().isEmpty());
    EXPECT_EQ(p->toolCard()->number()->text(), "T5");
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "detect_zone1")});
    EXPECT_TRUE(p->tickedRows().contains("engage_set"));
    // The zone checks are told apart: while the first one runs, the second must still be open.
    EXPECT_FALSE(p->tickedRows().contains("detect_zone2"));
    // Not returning: spindle_restore also ticks the skipped XY return.
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "return_raise")});
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "spindle_restore")});
    EXPECT_TRUE(p->tickedRows().contains("return_position"));
    // The row for the lowering stays open, which shows that the step ticks the skipped return on
    // its own account and not simply all the rows above it.
    EXPECT_FALSE(p->tickedRows().contains("return_lower"));

    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("action", "SWAP")});
    // A swap begins with its unloading half, so it shows that list first, again without ticks.
    EXPECT_EQ(p->checklistGroup()->title(), "Unload Tool");
    EXPECT_TRUE(p->tickedRows().isEmpty());
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {QStringLiteral("Ready")});
    EXPECT_EQ(p->message()->text(), "Ready");
    send(MessageTypes::EASY_ATC_TOOL_CHANGE, {QVariant::fromValue(EasyAtcToolChangeCards::STATUS)});

    QSignalSpy aborts(ctl->hwEvents, &HardwareEvents::abort);
    p->abortButton()->click();
    EXPECT_EQ(aborts.count(), 1);
}

// --- State restore ------------------------------------------------------------------

TEST_F(PagesTest, RestoreChecklist)
{
    send(MessageTypes::RECOVER_STATE, {QStringLiteral("Ready")});
    auto *p = page<MessageRecoverState>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->message()->text(), "Ready");
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(p->isChecked(i));
    send(MessageTypes::RECOVER_STATE, {QStringLiteral("Raising tool")});
    // Step 3 is left out on purpose. Each index ticks its own row alone, so the later steps must
    // not fill the gap.
    for (int i : {0, 1, 2, 4, 5, 6, 7, 8})
        send(MessageTypes::RECOVER_STATE, {i});
    // Integers go to the checklist and strings to the message, so eight ticks leave the text as it
    // was.
    EXPECT_EQ(p->message()->text(), "Raising tool");
    EXPECT_FALSE(p->isChecked(3));
    EXPECT_TRUE(p->isChecked(8));
    // The cache key identifies a pixmap's content, so an equal key after the repeated tick shows
    // that the label still has the same picture.
    const qint64 before = p->check_labels[0]->pixmap().cacheKey();
    send(MessageTypes::RECOVER_STATE, {0});
    EXPECT_EQ(p->check_labels[0]->pixmap().cacheKey(), before);

    QSignalSpy aborts(ctl->hwEvents, &HardwareEvents::abort);
    p->abortButton()->click();
    EXPECT_EQ(aborts.count(), 1);
}

TEST_F(PagesTest, RestoreLandscapeProportions)
{
    // Set before the request, since the page is laid out for the orientation in force when it is
    // built. TearDown() restores it.
    ControllerModel::screen_orientation = ScreenOrientation::LANDSCAPE;
    host->resize(1280, 700);
    host->show();
    send(MessageTypes::RECOVER_STATE, {QStringLiteral("Ready")});
    auto *p = page<MessageRecoverState>();
    ASSERT_TRUE(p);
    // Lets the pending layout work finish, so that the widths measured below are the final ones.
    QCoreApplication::processEvents();
    // The cast avoids an integer division, which would cut a ratio near 1.67 down to 1. The
    // tolerance accepts about 1.42 to 1.92, leaving room for margins and spacing.
    const double ratio = double(p->contentColumn()->width()) / p->checklist()->width();
    EXPECT_NEAR(ratio, 5.0 / 3.0, 0.25);
}

// --- Released pages -----------------------------------------------------------------

TEST_F(PagesTest, APageReleasedBeforeItsRunEndsAbortsTheRun)
{
    struct Case {
        MessageTypes type;
        QVariantList args;
    };
    const Case cases[] = {{MessageTypes::PROBING, {true, false}},
                          {MessageTypes::MANUAL_TOOL_CHANGE, {}},
                          {MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "starting")}},
                          {MessageTypes::RECOVER_STATE, {QStringLiteral("Ready")}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(messageTypeName(c.type).toStdString());
        // One spy covers the three phases of a case, so its count must stay at 0 through the first
        // two and end at 1.
        QSignalSpy aborts(ctl->hwEvents, &HardwareEvents::abort);
        // Closed by the run: nothing raised.
        send(c.type, c.args);
        ASSERT_TRUE(host->current_widget);
        ctl->dismiss_message();
        // Pages are released by deferred deletion, and no event loop runs here to carry it out, so
        // it is flushed by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(aborts.count(), 0);
        // An error nobody asked for leaves the page and its run alone.
        send(c.type, c.args);
        // The guarded pointer turns null when the page is destroyed, which lets the test watch the
        // page's lifetime without owning it.
        QPointer<QWidget> shown = host->current_widget;
        ASSERT_TRUE(shown);
        send(MessageTypes::ERROR);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(shown);
        EXPECT_EQ(host->current_message, c.type);
        EXPECT_EQ(aborts.count(), 0);
        // Replaced by a more urgent page (the link is lost): the run is aborted, once the
        // page is gone (its end may open a box whose loop must not meet the page).
        bool pageGoneAtAbort = false;
        // Serves as the context of the connection. It is declared after the variables the lambda
        // refers to, so it is destroyed before them and takes the connection with it.
        QObject watch;
        QObject::connect(ctl->hwEvents, &HardwareEvents::abort, &watch, [&] { pageGoneAtAbort = shown.isNull(); });
        send(MessageTypes::DISCONNECT);
        // Only deferred deletions are carried out here, which destroys the page. The general flush
        // further down then delivers whatever is still queued, and the abort has to have come by
        // the end of it, with the page already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(shown);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(aborts.count(), 1);
        EXPECT_TRUE(pageGoneAtAbort);
        // Closes the page for the lost link, so that the next case starts with none open.
        ctl->dismiss_message();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A tool change that ends closes its own page, never the fault's page that replaced it
// (the operator must read why the machine stopped).
TEST_F(PagesTest, AChangeClosesOnlyItsOwnPage)
{
    const std::pair<MessageTypes, QVariantList> changes[] = {
        {MessageTypes::MANUAL_TOOL_CHANGE, {}}, {MessageTypes::EASY_ATC_TOOL_CHANGE, {tagged("check", "starting")}}};
    // Closing the fault's page asks nothing here.
    host->setDialogs({[](QWidget *, const QString &, const QString &) {},
                      [](QWidget *, const QString &, const QString &) { return false; }});
    for (const auto &[type, args] : changes) {
        SCOPED_TRACE(messageTypeName(type).toStdString());
        send(type, args);
        ASSERT_EQ(host->current_message, type);
        // No motor is marked as faulty, since only the page's type matters to this test.
        send(MessageTypes::MOTOR_ERROR, {QVariant::fromValue(QList<bool>{false, false, false, false, false})});
        ASSERT_EQ(host->current_message, MessageTypes::MOTOR_ERROR);
        // The change ends on the fault, its page still waiting to be released.
        ctl->dismiss_message(type);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(host->current_message, MessageTypes::MOTOR_ERROR);
        // Shown again, its own close takes it away.
        ctl->dismiss_message();
        send(type, args);
        ctl->dismiss_message(type);
        // The same typed dismissal does close the page once it is the one on show, so the earlier
        // result was not a call without any effect.
        EXPECT_FALSE(host->current_message.has_value());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
