// The message-page host: ranks, replacement, updates by exact argument type, the error
// log and the dismissal follow-ups, against the stand-in pages.
#include "ShellTestSupport.h"
#include "core/state/MachineGate.h"

#include "core/ControllerModel.h"
#include "core/events/EventTypes.h"
#include "core/events/MachState.h"
#include "core/link/CommPort.h"
#include "core/state/HardwareState.h"
#include "ui/shell/BoardSearch.h"
#include "core/MessageArgs.h"
#include "ui/shell/MessageView.h"

#include <QTest>
#include <QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <optional>

using MT = MessageTypes;

namespace {

using Step = std::function<void(ControllerModel &)>;

// Each of these factories captures its arguments by value and does nothing until a test calls the
// Step with a controller, so a table row can keep it. This overload passes no argument list, which
// differs from passing an empty one: for UPDATE no list leads to `check_update()`, while `{}`
// leads to neither a check nor a forced version.
Step show(MT type) { return [type](ControllerModel &c) { c.display_message(type); }; }
Step show(MT type, QVariantList args) { return [type, args](ControllerModel &c) { c.display_message(type, args); }; }
Step dismiss() { return [](ControllerModel &c) { c.dismiss_message(); }; }
Step logError(QString text) { return [text](ControllerModel &c) { c.error_log(text); }; }
Step clearLog() { return [](ControllerModel &c) { c.clear_error_log(); }; }
// Sets the flags in the state model and leaves an open page alone. The MOTOR_ERROR follow-up goes
// by these at dismissal, not by the flags its page was built with, so a row can build the page
// with `kNoErrors` and still end in the error text.
Step motorErrors(MotorFlags flags) { return [flags](ControllerModel &c) { c.state->motor_errors = flags; }; }
// Link flag, state and gate are set together, because no board reports here and the gate has to be
// told the state by its own call. A row that set just one of them would leave the others at odds
// with it.
Step machine(bool connected, MachState state)
{
    return [connected, state](ControllerModel &c) {
        c.comm->serialConnectState = connected;
        c.state->mach_state = state;
        c.gate->noteMachState(state);
    };
}
// Connected and IDLE together are what the homing follow-up needs; the rows with one of the two
// end in "Machine not ready".
Step machineReady() { return machine(true, MachState::IDLE); }

// The host routes an update by the exact type inside the QVariant, so these helpers fix that type.
// A tag turns the same coordinates into a target or a position: `pair("target", coords(10, 20.5,
// 0))` ends in `update_target([10, 20.5, 0])`.
QVariant pair(const QString &tag, const QVariant &value) { return QVariant::fromValue(TaggedValue{tag, value}); }
QVariant coords(double x, double y, double z) { return QVariant::fromValue(QList<double>{x, y, z}); }
// Keeps the enum's own type in the QVariant. `card(ProbingWizardCards::PROBE_X)` shows card 5,
// while a plain integer 5 sent to the same page does nothing.
template <class E> QVariant card(E e) { return QVariant::fromValue(e); }
// Wraps the flags as one QList<bool>, which makes them a single constructor argument and not five.
QVariant flags(std::initializer_list<bool> f) { return QVariant::fromValue(QList<bool>(f)); }

// Joins a MessageView to the shared controller and replaces whatever would block or take time
// (boxes, board search, delays) by entries in the journal. Since pages, events and dialogs all
// write to that one journal, a test can compare the order of what happened across them.
class HostFixture {
public:
    // Members are built in the order they are declared, so `controller` is already bound when
    // `host` and `frames` take it. Moving it below them would hand them an unbound reference.
    HostFixture() : host(nullptr, &controller), frames(*controller.comm)
    {
        // The controller is shared and outlives the fixture; Qt drops these connections when
        // `host` is destroyed, so a later test's requests do not reach an old host. On the test's
        // own thread the slots run inside the controller's call, which lets tests check results
        // right after it.
        QObject::connect(&controller, &ControllerModel::message_request, &host, &MessageView::show_message);
        QObject::connect(&controller, &ControllerModel::message_dismiss, &host, &MessageView::dismiss_message_of);
        QObject::connect(&controller, &ControllerModel::message_error, &host, &MessageView::add_error);
        QObject::connect(&controller, &ControllerModel::message_clear_error_log, &host, &MessageView::clear_error_log);
        QObject::connect(&host, &MessageView::show_event, [] { standins::journal() << QStringLiteral("show_event"); });
        QObject::connect(&host, &MessageView::dismiss_event, [] { standins::journal() << QStringLiteral("dismiss_event"); });
        // The first function tells, the second asks. Neither opens a box, so a dismissal with a
        // follow-up returns without anybody to answer it.
        host.setDialogs({[](QWidget *, const QString &title, const QString &text) {
                             standins::journal() << QStringLiteral("inform:%1|%2").arg(title, text);
                         },
                         [this](QWidget *, const QString &title, const QString &text) {
                             standins::journal() << QStringLiteral("ask:%1|%2").arg(title, text);
                             // Read when the question is put, not when the dialogs are set, so
                             // changing `answer` after construction still counts.
                             return answer;
                         }});
        setBoardSearchHook([] { standins::journal() << QStringLiteral("board search"); });
        // Delays are journalled when scheduled and run by `settle`.
        host.setDelayedCall([this](int ms, QObject *ctx, std::function<void()> fn) {
            // Because the entry is written at scheduling time, "delay:100" stands before
            // "show_event", and what the delayed call does comes after both: "UPDATE built",
            // "delay:100", "show_event", "UPDATE.check_update()".
            standins::journal() << QStringLiteral("delay:%1").arg(ms);
            delays.delayedCall()(ms, ctx, std::move(fn));
        });
    }
    ~HostFixture()
    {
        // The hook is set through a free function and not on `host`, so it would stay in place
        // after this fixture if it were not emptied here.
        setBoardSearchHook({});
    }

    // Runs delayed calls (and what they schedule) and deferred deletions.
    void settle()
    {
        // A delayed call may schedule another, hence several passes; their fixed number keeps
        // calls that go on rescheduling from holding this loop forever.
        for (int i = 0; i < 5; ++i)
            delays.runAll();
        // Objects released with `deleteLater` go away when their DeferredDelete event is
        // delivered. Naming that event type delivers it here without returning to an event loop,
        // so QPointer checks after `settle` see the deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    standins::StandinMessagePage *page() const { return qobject_cast<standins::StandinMessagePage *>(host.current_widget); }

    // Declared first, so it is set up before the host and the captures and torn down after them.
    StandinScope scope;
    ControllerModel &controller = sharedController();
    MessageView host;
    FrameCapture frames;
    ManualDelays delays;
    bool answer = true;
};

// One request against a host prepared by `before`. The preparation is settled and its journal
// entries are dropped before `request` runs, so `journal` describes the request alone.
struct HostCase {
    // Also becomes part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char *name;
    std::vector<Step> before;
    Step request;
    // Empty means that no page may be up afterwards; an ignored request has the page that was
    // already there.
    std::optional<MT> shownAfter;
    QStringList journal; // what the request (and the delayed calls it leaves) did
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the row would be dumped as raw bytes.
void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

// Expected when a motor error is still set at dismissal. Flags {false, false, true, false, false}
// lead here, whereas {false, false, false, false, true} lead to the home question: the last flag
// does not count as an error left.
const QString kErrorsText = QStringLiteral(
    "inform:Errors|Motor errors not cleared.\nRed axis labels indicate an error.\nClick on the label to clear the error manually.");
// Expected when the errors are cleared. The fixture answers yes, so the rows go on with
// "delay:500", "dismiss_event" and then either the start of homing or the "Machine not ready" box.
const QString kHomeQuestion = QStringLiteral("ask:Home|Errors Cleared.\nHome the Machine?");
// A homing page needs both arguments to be built. With "all" alone nothing is shown, and a page of
// equal or lower urgency that was up is still dismissed.
const QVariantList kHomingAll{QStringLiteral("all"), 1};
// One argument that holds five flags. An empty argument list would show no MOTOR_ERROR page at
// all.
const QVariantList kNoErrors{flags({false, false, false, false, false})};

// The journals follow one order: a replaced page's follow-up and "dismiss_event", then "built",
// then the calls that route the arguments, then "show_event", then whatever was delayed. A request
// for the type already shown skips the building and still gives "show_event"; a request that is
// ignored or has to wait leaves an empty journal. Keep to that order when adding rows, because
// entries are compared one by one.
std::vector<HostCase> hostCases()
{
    // Rank is checked from both sides: FIRMWARE takes the place of CONNECT but CONNECT does not
    // displace FIRMWARE, and HOMING gives way to PROBING of equal rank. Where a page routes
    // arguments, a row with a type it does not take stands beside the accepted ones, so a looser
    // conversion in the routing would show up as an extra call.
    return {
        // Ranks and replacement
        {"EmptyShowsConnect", {}, show(MT::CONNECT), MT::CONNECT, {"CONNECT built", "show_event"}},
        {"FirmwareReplacesConnectWithoutFollowUp", {show(MT::CONNECT)}, show(MT::FIRMWARE), MT::FIRMWARE,
         {"dismiss_event", "FIRMWARE built", "show_event"}},
        {"ConnectIgnoredWhileFirmwareShown", {show(MT::FIRMWARE)}, show(MT::CONNECT), MT::FIRMWARE, {}},
        {"EqualRankReplaces", {show(MT::HOMING, kHomingAll)}, show(MT::PROBING, {false, true}), MT::PROBING,
         {"dismiss_event", "PROBING built", "show_event"}},
        {"EqualRankReplacesDisconnectWithUpdate", {show(MT::DISCONNECT)}, show(MT::UPDATE), MT::UPDATE,
         {"dismiss_event", "UPDATE built", "delay:100", "show_event", "UPDATE.check_update()"}},
        {"LessUrgentIgnoredAndNotRouted", {show(MT::PROBING, {false, false})},
         show(MT::MANUAL_TOOL_CHANGE, {QStringLiteral("Raising tool.")}), MT::PROBING, {}},
        {"SameTypeNeverRebuilds", {show(MT::CONNECT)}, show(MT::CONNECT), MT::CONNECT, {"show_event"}},
        {"WelcomeWizardLeastUrgent", {show(MT::SPINDLE_WARMUP)}, show(MT::WELCOME_WIZARD), MT::SPINDLE_WARMUP, {}},

        // Pages nobody asked for never end a procedure's page nor take the window from a
        // machine that is not at rest; the pages the link needs still show
        {"ErrorNeverEndsAProcedurePage", {show(MT::HOMING, kHomingAll)}, show(MT::ERROR), MT::HOMING, {}},
        {"MotorErrorStillEndsAToolChange", {show(MT::MANUAL_TOOL_CHANGE)}, show(MT::MOTOR_ERROR, kNoErrors),
         MT::MOTOR_ERROR, {"dismiss_event", "MOTOR_ERROR built", "show_event"}},
        {"ErrorWaitsWhileTheMachineRuns", {machine(true, MachState::CYCLE)}, show(MT::ERROR), std::nullopt, {}},
        {"WizardWaitsWhileTheMachineHolds", {machine(true, MachState::HOLD)}, show(MT::WELCOME_WIZARD), std::nullopt, {}},
        {"ErrorShowsOnAStoppedMachine", {machine(true, MachState::ESTOP)}, show(MT::ERROR), MT::ERROR,
         {"ERROR built", "ERROR.addText(\"\")", "show_event"}},
        {"DisconnectShowsWhileTheMachineRuns", {machine(true, MachState::CYCLE)}, show(MT::DISCONNECT), MT::DISCONNECT,
         {"DISCONNECT built", "show_event"}},

        // Missing constructor arguments
        {"HomingWithOneArgumentShowsNothing", {}, show(MT::HOMING, {QStringLiteral("all")}), std::nullopt, {}},
        {"AfterEmptyHomingAnyRankShows", {show(MT::HOMING, {QStringLiteral("all")})}, show(MT::WELCOME_WIZARD),
         MT::WELCOME_WIZARD, {"WELCOME_WIZARD built", "show_event"}},
        {"ProbingWithoutArgumentsShowsNothing", {}, show(MT::PROBING), std::nullopt, {}},
        {"MotorErrorWithoutFlagsShowsNothing", {}, show(MT::MOTOR_ERROR), std::nullopt, {}},
        {"AtcWizardWithoutChangerShowsNothing", {}, show(MT::RAPIDCHANGE_ATC_WIZARD, {}), std::nullopt, {}},
        {"PageDismissedForArgumentlessRequestStaysDismissed", {show(MT::SPINDLE_WARMUP)},
         show(MT::HOMING, {QStringLiteral("all")}), std::nullopt, {"dismiss_event"}},

        // Homing updates
        {"HomingBuildIsNotAnUpdate", {}, show(MT::HOMING, kHomingAll), MT::HOMING, {"HOMING built", "show_event"}},
        {"HomingText", {show(MT::HOMING, kHomingAll)}, show(MT::HOMING, {QStringLiteral("IN PROGRESS")}), MT::HOMING,
         {"HOMING.set_message(\"IN PROGRESS\")", "show_event"}},
        {"HomingInteger", {show(MT::HOMING, kHomingAll)}, show(MT::HOMING, {1}), MT::HOMING,
         {"HOMING.set_action(1)", "show_event"}},
        {"HomingAxisStatusTriple", {show(MT::HOMING, kHomingAll)},
         show(MT::HOMING, {QVariant::fromValue(AxisStatus{2, QStringLiteral("Homing: Coarse"), QStringLiteral("yellow")})}),
         MT::HOMING, {"HOMING.set_axis_status([2, Homing: Coarse, yellow])", "show_event"}},
        {"HomingAxisStatusAsList", {show(MT::HOMING, kHomingAll)},
         show(MT::HOMING, {QVariant(QVariantList{0, QStringLiteral("WAITING"), QStringLiteral("grey")})}), MT::HOMING,
         {"HOMING.set_axis_status([0, WAITING, grey])", "show_event"}},

        // Probing cards: a card, never a number
        {"ProbingCard", {show(MT::PROBING, {false, false})}, show(MT::PROBING, {card(ProbingWizardCards::PROBE_X)}),
         MT::PROBING, {"PROBING.show_card(ProbingWizardCards(5))", "show_event"}},
        {"ProbingIntegerIsNoCard", {show(MT::PROBING, {false, false})}, show(MT::PROBING, {5}), MT::PROBING, {"show_event"}},
        {"ProbingOtherCardsIgnored", {show(MT::PROBING, {false, false})},
         show(MT::PROBING, {card(ManualToolChangeCards::SAFE_Z)}), MT::PROBING, {"show_event"}},

        // Manual tool change: text, card, tagged pairs, step
        {"ManualBuildWithoutArguments", {}, show(MT::MANUAL_TOOL_CHANGE), MT::MANUAL_TOOL_CHANGE,
         {"MANUAL_TOOL_CHANGE built", "show_event"}},
        {"ManualText", {show(MT::MANUAL_TOOL_CHANGE)}, show(MT::MANUAL_TOOL_CHANGE, {QStringLiteral("Raising tool.")}),
         MT::MANUAL_TOOL_CHANGE, {"MANUAL_TOOL_CHANGE.update_msg(\"Raising tool.\")", "show_event"}},
        {"ManualCard", {show(MT::MANUAL_TOOL_CHANGE)}, show(MT::MANUAL_TOOL_CHANGE, {card(ManualToolChangeCards::GOTO_POS)}),
         MT::MANUAL_TOOL_CHANGE, {"MANUAL_TOOL_CHANGE.show_card(ManualToolChangeCards(4))", "show_event"}},
        {"ManualTarget", {show(MT::MANUAL_TOOL_CHANGE)},
         show(MT::MANUAL_TOOL_CHANGE, {pair(QStringLiteral("target"), coords(10, 20.5, 0))}), MT::MANUAL_TOOL_CHANGE,
         {"MANUAL_TOOL_CHANGE.update_target([10, 20.5, 0])", "show_event"}},
        {"ManualPosition", {show(MT::MANUAL_TOOL_CHANGE)},
         show(MT::MANUAL_TOOL_CHANGE, {pair(QStringLiteral("pos"), QVariantList{1.5, 2, -3, 45})}), MT::MANUAL_TOOL_CHANGE,
         {"MANUAL_TOOL_CHANGE.update_position([1.5, 2, -3])", "show_event"}},
        {"ManualPositionFromMachinePosition", {show(MT::MANUAL_TOOL_CHANGE)},
         show(MT::MANUAL_TOOL_CHANGE, {pair(QStringLiteral("pos"), QVariant::fromValue(AxisVector{4, 5, -6, 90}))}),
         MT::MANUAL_TOOL_CHANGE, {"MANUAL_TOOL_CHANGE.update_position([4, 5, -6])", "show_event"}},
        {"ManualOtherTagIgnored", {show(MT::MANUAL_TOOL_CHANGE)},
         show(MT::MANUAL_TOOL_CHANGE, {pair(QStringLiteral("check"), QStringLiteral("safe_z"))}), MT::MANUAL_TOOL_CHANGE,
         {"show_event"}},
        {"ManualStep", {show(MT::MANUAL_TOOL_CHANGE)}, show(MT::MANUAL_TOOL_CHANGE, {3}), MT::MANUAL_TOOL_CHANGE,
         {"MANUAL_TOOL_CHANGE.set_checked(3)", "show_event"}},
        {"ManualProbingCardIsNoStep", {show(MT::MANUAL_TOOL_CHANGE)},
         show(MT::MANUAL_TOOL_CHANGE, {card(ProbingWizardCards::PROBE_Z)}), MT::MANUAL_TOOL_CHANGE, {"show_event"}},

        // Automatic tool change: routed on the building request too
        {"AtcBuildingRequestRouted", {}, show(MT::EASY_ATC_TOOL_CHANGE, {pair(QStringLiteral("check"), QStringLiteral("starting"))}),
         MT::EASY_ATC_TOOL_CHANGE,
         {"EASY_ATC_TOOL_CHANGE built", "EASY_ATC_TOOL_CHANGE.set_checked(\"starting\")", "show_event"}},
        {"AtcAction", {show(MT::EASY_ATC_TOOL_CHANGE)},
         show(MT::EASY_ATC_TOOL_CHANGE, {pair(QStringLiteral("action"), QStringLiteral("LOAD"))}), MT::EASY_ATC_TOOL_CHANGE,
         {"EASY_ATC_TOOL_CHANGE.set_action(\"LOAD\")", "show_event"}},
        {"AtcText", {show(MT::EASY_ATC_TOOL_CHANGE)}, show(MT::EASY_ATC_TOOL_CHANGE, {QStringLiteral("Ready")}),
         MT::EASY_ATC_TOOL_CHANGE, {"EASY_ATC_TOOL_CHANGE.update_msg(\"Ready\")", "show_event"}},
        {"AtcCard", {show(MT::EASY_ATC_TOOL_CHANGE)}, show(MT::EASY_ATC_TOOL_CHANGE, {card(EasyAtcToolChangeCards::STATUS)}),
         MT::EASY_ATC_TOOL_CHANGE, {"EASY_ATC_TOOL_CHANGE.show_card(EasyAtcToolChangeCards(1))", "show_event"}},
        {"AtcIntegerIgnored", {show(MT::EASY_ATC_TOOL_CHANGE)}, show(MT::EASY_ATC_TOOL_CHANGE, {4}), MT::EASY_ATC_TOOL_CHANGE,
         {"show_event"}},

        // State restore
        {"RestoreBuildingRequestRouted", {}, show(MT::RECOVER_STATE, {QStringLiteral("Ready")}), MT::RECOVER_STATE,
         {"RECOVER_STATE built", "RECOVER_STATE.update_msg(\"Ready\")", "show_event"}},
        {"RestoreStep", {show(MT::RECOVER_STATE, {QStringLiteral("Ready")})}, show(MT::RECOVER_STATE, {8}), MT::RECOVER_STATE,
         {"RECOVER_STATE.set_checked(8)", "show_event"}},

        // Software update: a check, a forced version, or nothing
        {"UpdateWithoutArgumentsChecks", {}, show(MT::UPDATE), MT::UPDATE,
         {"UPDATE built", "delay:100", "show_event", "UPDATE.check_update()"}},
        {"UpdateWithVersionForces", {}, show(MT::UPDATE, {QStringLiteral("1.7.0")}), MT::UPDATE,
         {"UPDATE built", "delay:100", "show_event", "UPDATE.force_update(\"1.7.0\")"}},
        {"UpdateWithEmptyListDoesNothing", {}, show(MT::UPDATE, {}), MT::UPDATE, {"UPDATE built", "show_event"}},
        {"UpdateCheckSkippedOnceReplaced", {}, [](ControllerModel &c) {
             // Both requests are in one Step, so the update's 100 ms call is still pending when
             // FIRMWARE takes the page's place. `settle` then runs that call, and it must not
             // touch the replaced page: the journal ends without "UPDATE.check_update()".
             c.display_message(MT::UPDATE);
             c.display_message(MT::FIRMWARE);
         },
         MT::FIRMWARE, {"UPDATE built", "delay:100", "show_event", "dismiss_event", "FIRMWARE built", "show_event"}},

        // Pages without updates ignore their arguments
        {"ConnectIgnoresArguments", {show(MT::CONNECT)}, show(MT::CONNECT, {QStringLiteral("x")}), MT::CONNECT, {"show_event"}},
        {"MotorErrorIgnoresLaterFlags", {show(MT::MOTOR_ERROR, kNoErrors)}, show(MT::MOTOR_ERROR, kNoErrors), MT::MOTOR_ERROR,
         {"show_event"}},
        {"AtcWizardIgnoresLaterChanger", {show(MT::RAPIDCHANGE_ATC_WIZARD, {2})}, show(MT::RAPIDCHANGE_ATC_WIZARD, {3}),
         MT::RAPIDCHANGE_ATC_WIZARD, {"show_event"}},

        // Dismissal follow-ups
        {"DismissWhileEmptyDoesNothing", {}, dismiss(), std::nullopt, {}},
        {"FirmwareDismissSearchesAgain", {show(MT::FIRMWARE)}, dismiss(), std::nullopt,
         {"delay:100", "dismiss_event", "board search"}},
        {"MotorErrorCleared", {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({false, false, false, false, true})}, dismiss(),
         std::nullopt, {kHomeQuestion, "delay:500", "dismiss_event", "inform:Homing Error|Machine not ready"}},
        {"MotorErrorClearedMachineReady",
         {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({false, false, false, false, false}), machineReady()}, dismiss(),
         std::nullopt, {kHomeQuestion, "delay:500", "dismiss_event", "homing.start(all)"}},
        // Either condition alone is not enough.
        {"MotorErrorClearedConnectedNotIdle",
         {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({false, false, false, false, false}), machine(true, MachState::ESTOP)},
         dismiss(), std::nullopt, {kHomeQuestion, "delay:500", "dismiss_event", "inform:Homing Error|Machine not ready"}},
        {"MotorErrorClearedIdleNotConnected",
         {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({false, false, false, false, false}), machine(false, MachState::IDLE)},
         dismiss(), std::nullopt, {kHomeQuestion, "delay:500", "dismiss_event", "inform:Homing Error|Machine not ready"}},
        {"MotorErrorLeftOnY2", {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({false, false, true, false, false})}, dismiss(),
         std::nullopt, {kErrorsText, "dismiss_event"}},
        {"MotorErrorReplacedRunsFollowUpFirst",
         {show(MT::MOTOR_ERROR, kNoErrors), motorErrors({true, false, false, false, false})}, show(MT::DISCONNECT),
         MT::DISCONNECT, {kErrorsText, "dismiss_event", "DISCONNECT built", "show_event"}},

        // Error log
        {"ErrorPageGetsWholeLog", {logError("first\n"), logError("second\n")}, show(MT::ERROR), MT::ERROR,
         {"ERROR built", "ERROR.addText(\"first\nsecond\n\")", "show_event"}},
        {"ErrorAddedWhileShownRefills", {show(MT::ERROR), logError("a\n")}, logError("b\n"), MT::ERROR,
         {"ERROR.addText(\"a\nb\n\")"}},
        {"ErrorLoggedWhileIgnoredShownLater", {show(MT::CONNECT), show(MT::ERROR), logError("lost\n"), dismiss()},
         show(MT::ERROR), MT::ERROR, {"ERROR built", "ERROR.addText(\"lost\n\")", "show_event"}},
        {"ClearEmptiesLog", {logError("a\n"), clearLog()}, show(MT::ERROR), MT::ERROR,
         {"ERROR built", "ERROR.addText(\"\")", "show_event"}},
    };
}

class HostTable : public ::testing::TestWithParam<HostCase> {};

// Runs one row on a fixture of its own: prepare, settle, clear the journal, request, settle,
// compare.
TEST_P(HostTable, Request)
{
    const HostCase &c = GetParam();
    HostFixture f;
    for (const Step &step : c.before)
        step(f.controller);
    // Finishes the delays the preparation left. Otherwise an UPDATE page's pending check would run
    // in the second `settle` and be counted as the request's doing.
    f.settle();
    standins::journal().clear();

    c.request(f.controller);
    // Brings in the delayed part of the request, such as "board search" 100 ms after a FIRMWARE
    // page is dismissed.
    f.settle();

    EXPECT_EQ(standins::journal(), c.journal);
    EXPECT_EQ(f.host.current_message, c.shownAfter);
    // The type and the widget are kept separately by the host; this holds them together, so that
    // neither a type without a page nor a page without a type passes.
    EXPECT_EQ(f.host.current_widget.isNull(), !c.shownAfter.has_value());
    if (c.shownAfter) {
        EXPECT_EQ(f.page()->type(), *c.shownAfter);
    }
}

// Uses the row's name in place of an index, giving names such as
// Shell/HostTable.Request/EmptyShowsConnect, which stay the same when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Shell, HostTable, ::testing::ValuesIn(hostCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Reads back what each page was built with. The motor flags are sent once as a QList<bool> and
// once as MotorFlags, and must arrive equal in both forms.
TEST(MessageHost, PagesGetTheirConstructorArguments)
{
    HostFixture f;
    f.controller.display_message(MT::HOMING, QVariantList{QStringLiteral("X"), 2});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(f.page()->constructorArgs(), (QVariantList{QStringLiteral("X"), 2}));
    f.controller.dismiss_message();
    f.controller.display_message(MT::MOTOR_ERROR, QVariantList{flags({true, false, false, false, false})});
    EXPECT_EQ(flagsArgument(f.page()->constructorArgs().at(0)), (QList<bool>{true, false, false, false, false}));
    // Needed before the second MOTOR_ERROR request: a page of the type already shown is never
    // rebuilt, so without this the arguments read below would still be the first page's.
    f.controller.dismiss_message();
    // The flags as the bus carries them.
    f.controller.display_message(MT::MOTOR_ERROR, QVariantList{QVariant::fromValue(MotorFlags{false, false, true, false, true})});
    EXPECT_EQ(flagsArgument(f.page()->constructorArgs().at(0)), (QList<bool>{false, false, true, false, true}));
}

// Here the page itself asks to be closed through its own signal, not the controller. The host must
// act on that signal for the page it shows and ignore it from one it has let go.
TEST(MessageHost, PageDismissSignalClosesItOnce)
{
    HostFixture f;
    QSignalSpy dismissed(&f.host, &MessageView::dismiss_event);
    f.controller.display_message(MT::DISCONNECT);
    // Becomes null once the page is deleted, so it can be tested after the host has given the page
    // up.
    QPointer<standins::StandinMessagePage> first = f.page();
    emit first->dismiss();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(f.host.current_message.has_value());
    // A later dismiss from the same page, with another page shown, changes nothing.
    f.controller.display_message(MT::CONNECT);
    // The released page may still exist until its deferred deletion is delivered; while it does,
    // its signal must not close the CONNECT page.
    if (first)
        emit first->dismiss();
    EXPECT_EQ(f.host.current_message, MT::CONNECT);
    EXPECT_EQ(dismissed.count(), 1);
    // Delivers the deferred deletion, after which the first page must be gone.
    f.settle();
    EXPECT_TRUE(first.isNull());
}

// While its page is shown, each new entry refills it with the whole log: after "one\n" and "two\n"
// it reads "one\ntwo\n". Clearing must empty the page's text and the host's stored log alike.
TEST(MessageHost, ErrorPageClearButtonPathEmptiesView)
{
    HostFixture f;
    f.controller.display_message(MT::ERROR);
    f.controller.error_log(QStringLiteral("one\n"));
    f.controller.error_log(QStringLiteral("two\n"));
    EXPECT_EQ(f.page()->logText(), QStringLiteral("one\ntwo\n"));
    f.controller.clear_error_log();
    EXPECT_EQ(f.page()->logText(), QString());
    EXPECT_EQ(f.host.error_log, QString());
}

// An error told while the machine runs is read at once from its notice, and on its page
// once the machine is at rest and no procedure's page is up.
TEST(MessageHost, UnaskedPageWaitsForRest)
{
    HostFixture f;
    QSignalSpy told(&f.host, &MessageView::notice);
    // The Step is built and called at once. With CYCLE noted by the gate, the ERROR request that
    // follows is kept waiting.
    machine(true, MachState::CYCLE)(f.controller);
    f.controller.display_message(MT::ERROR);
    f.controller.error_log(QStringLiteral("Not saved: the job recovery record.\n"));
    EXPECT_FALSE(f.host.current_message.has_value());
    // Asserted, since the next line reads the first recorded signal. The notice carries the logged
    // text without its closing line break.
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.at(0).at(0).toString(), QStringLiteral("Not saved: the job recovery record."));
    // A procedure's page does show while the machine runs, which gives the waiting error page its
    // second obstacle.
    f.controller.display_message(MT::MANUAL_TOOL_CHANGE);
    ASSERT_EQ(f.host.current_message, MT::MANUAL_TOOL_CHANGE);
    // Rest alone is not enough while the tool change page is up, so the page is dismissed as well.
    machineReady()(f.controller);
    f.controller.dismiss_message();
    // The waiting page comes up from the event loop, not inside the dismissal. `qWaitFor` runs
    // that loop and returns as soon as the page is shown; the 60000 ms are just the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.host.current_message == MT::ERROR; }, 60000));
    EXPECT_EQ(f.page()->logText(), QStringLiteral("Not saved: the job recovery record.\n"));
    // Once shown, the request must have left the waiting list, or the page would be due a second
    // time.
    EXPECT_TRUE(f.host.waiting().isEmpty());
}

// A follow-up box runs a nested event loop: requests arriving meanwhile wait until the
// dismissal has finished, then run in order.
TEST(MessageHost, RequestsDuringFollowUpBoxAreReplayedAfterIt)
{
    // No real box or nested loop is used: the telling dialog makes the requests itself, at the
    // moment when the dismissal is half done.
    HostFixture f;
    f.controller.display_message(MT::MOTOR_ERROR, kNoErrors);
    // With flag 1 set the follow-up tells and does not ask, so the asking dialog below can be left
    // empty.
    f.controller.state->motor_errors = {false, true, false, false, false};
    f.host.setDialogs({[&f](QWidget *, const QString &title, const QString &) {
                           standins::journal() << QStringLiteral("box open:") + title;
                           // What arrives while the operator reads the box.
                           f.controller.display_message(MT::DISCONNECT);
                           f.controller.error_log(QStringLiteral("late\n"));
                           f.controller.dismiss_message();
                           // None of the three requests may act yet: the page being dismissed is
                           // still the current one while its box is open.
                           EXPECT_EQ(f.host.current_message, MT::MOTOR_ERROR);
                           standins::journal() << QStringLiteral("box closed");
                       },
                       {}});
    standins::journal().clear();
    f.controller.dismiss_message();
    // The first "dismiss_event" ends the motor error page. The replay then builds and shows
    // DISCONNECT, adds "late\n" to the log without an entry because no ERROR page is up, and
    // closes DISCONNECT with the second "dismiss_event". All this is done by the time
    // `dismiss_message` returns, so no `settle` is needed.
    EXPECT_EQ(standins::journal(), (QStringList{"box open:Errors", "box closed", "dismiss_event", "DISCONNECT built",
                                                "show_event", "dismiss_event"}));
    EXPECT_FALSE(f.host.current_message.has_value());
    EXPECT_EQ(f.host.error_log, QStringLiteral("late\n"));
}

// Signals sent from another thread reach the host as queued calls, with their arguments copied.
// The types inside the QVariants must survive that, since the routing depends on them.
TEST(MessageHost, RequestsFromAnotherThreadAreRoutedByType)
{
    HostFixture f;
    f.controller.display_message(MT::MANUAL_TOOL_CHANGE);
    QThread sender;
    QObject worker;
    worker.moveToThread(&sender);
    sender.start();
    // Runs the lambda on the sender thread and blocks this one until it has ended, so all three
    // requests are queued before the test goes on.
    QMetaObject::invokeMethod(&worker, [&f] {
        f.controller.display_message(MT::MANUAL_TOOL_CHANGE, QVariantList{pair(QStringLiteral("pos"), coords(1, 2, 3))});
        f.controller.display_message(MT::MANUAL_TOOL_CHANGE, QVariantList{card(ManualToolChangeCards::TOOLSET)});
        f.controller.display_message(MT::MANUAL_TOOL_CHANGE, QVariantList{2});
    }, Qt::BlockingQueuedConnection);
    sender.quit();
    // The thread must have finished before its QThread is destroyed; destroying a running one
    // aborts the program.
    sender.wait();
    // Delivers the queued requests on this thread, in the order they were sent.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.page()->received(), (QStringList{"update_position([1, 2, 3])", "show_card(ManualToolChangeCards(5))",
                                                  "set_checked(2)"}));
}

TEST(MessageHost, HostHomingRunEnds)
{
    HostFixture f;
    // Link, state and gate are put in the ready condition by hand, because `delayed_homing` is
    // called directly here and starts a run just on a connected, idle machine.
    f.controller.comm->serialConnectState = true;
    f.controller.state->mach_state = MachState::IDLE;
    f.controller.gate->noteMachState(MachState::IDLE);
    f.host.delayed_homing();
    QPointer<QObject> run = f.host.homing_controller;
    ASSERT_TRUE(run);
    // The run's page, whose ABORT turns to CLOSE at the run's end, however it ends.
    f.controller.display_message(MT::HOMING, kHomingAll);
    standins::journal().clear();
    // The pointer is a plain QObject, so the run's end is triggered by name through the
    // meta-object. A failed run turns the page's action, then tells the reason in a box.
    QMetaObject::invokeMethod(run, "fail", Q_ARG(QString, QStringLiteral("Homing Aborted")));
    f.settle();
    EXPECT_EQ(standins::journal(),
              (QStringList{"HOMING.set_action(1)", "show_event", "inform:Homing Error|Homing Aborted"}));
    // The run must be deleted after its end, not merely finished; `settle` has delivered the
    // deletion.
    EXPECT_TRUE(run.isNull());
    EXPECT_EQ(f.frames.count(11), 1); // sysModeExit

    // The HOMING page from the first run is still up, so the second run's end is routed to it as
    // well.
    f.host.delayed_homing();
    run = f.host.homing_controller;
    standins::journal().clear();
    QMetaObject::invokeMethod(run, "succeed");
    f.settle();
    // Success turns the page's action just as failure does, but opens no box.
    EXPECT_EQ(standins::journal(), (QStringList{"HOMING.set_action(1)", "show_event"}));
    EXPECT_TRUE(run.isNull());
    // The capture counts from the start of the test: one such frame for the failed run and one for
    // this one.
    EXPECT_EQ(f.frames.count(11), 2);
}

// The real kit boxes, answered as an operator would.
TEST(MessageHost, KitBoxesOfTheMotorErrorFollowUp)
{
    HostFixture f;
    // Replaces the recording dialogs, so the question appears as a real message box and leaves no
    // "ask:" entry in the journal.
    f.host.setDialogs(MessageView::kitDialogs());
    f.controller.display_message(MT::MOTOR_ERROR, kNoErrors);
    // Must exist before the dismissal, which does not return until the modal box has been
    // answered.
    ModalAnswerer operatorAnswers(QMessageBox::Yes);
    standins::journal().clear();
    f.controller.dismiss_message();
    EXPECT_EQ(operatorAnswers.seen, QStringList{"Home|Errors Cleared.\nHome the Machine?"});
    // Yes schedules the homing after 500 ms. Without a `settle` the delayed call never runs, so
    // the journal stops at the dismissal.
    EXPECT_EQ(standins::journal(), (QStringList{"delay:500", "dismiss_event"}));
}

} // namespace
