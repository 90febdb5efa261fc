/*
 * Checks the state machine template by building small definitions, triggering events and comparing
 * the resulting trace of guards, exits, actions and entries with an exact list. tracedDefinition
 * supplies five traced states and five declared events; a test adds its transitions, moves the
 * definition into a Machine, usually clears the trace of the first entry, and then triggers. Owner
 * covers the case where an action reaches back into the machine that is running it. The traces fix
 * one order: guards, exit of the old state, transition action, common entry, own entry, and after
 * that events raised meanwhile. Actions and guards keep references into the test's locals, so
 * those are declared before the machine and outlive it.
 */
#include "procedures/fsm/StateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using fsm::Guard;
using fsm::Result;

namespace {

enum class S { idle, working, paused, done, failed };
enum class E { start, tick, finish, abort, unused };

using Def = fsm::Definition<S, E>;
using Machine = fsm::StateMachine<S, E>;
using Trace = std::vector<std::string>;

// Gives the text that appears in the traces and that tracedDefinition registers as the state's
// name, so expected traces and currentName() share one spelling. The switch has no default, which
// lets a compiler warn when an enumerator is added without a name; "?" covers values outside the
// enumeration.
const char *nameOf(S s)
{
    switch (s) {
    case S::idle: return "idle";
    case S::working: return "working";
    case S::paused: return "paused";
    case S::done: return "done";
    case S::failed: return "failed";
    }
    return "?";
}

// Every state traces its common entry ("any:"), own entry and exit; `done` and `failed`
// are end states. Transitions are up to each test.
Def tracedDefinition(Trace &trace, S first = S::idle)
{
    Def d("test");
    // All five states are declared even if a test uses two, because a transition to an undeclared
    // target is rejected with a logic_error.
    for (S s : {S::idle, S::working, S::paused, S::done, S::failed}) {
        const std::string n = nameOf(s);
        auto ref = (s == S::done || s == S::failed) ? d.endState(s, n) : d.state(s, n);
        // The lambda copies n, which dies at the end of this loop pass, but refers to trace, which
        // therefore has to outlive the machine built from the definition.
        ref.onEntry([&trace, n] { trace.push_back("enter:" + n); });
        ref.onExit([&trace, n] { trace.push_back("exit:" + n); });
    }
    d.firstState(first);
    // There is one common entry action per definition: a later onEnterAny replaces this one.
    // Owner::define and the self-destroying test rely on that, and their traces show a single
    // "any:" line per entry.
    d.onEnterAny([&trace](S s) { trace.push_back(std::string("any:") + nameOf(s)); });
    d.event(E::start, "start").event(E::tick, "tick").event(E::finish, "finish");
    // The registered text "abort_occurred" differs from the enumerator on purpose of the naming
    // test, which can then tell that eventName() returns the text given here.
    d.event(E::abort, "abort_occurred").event(E::unused, "unused");
    return d;
}

// A guard that records its evaluation and answers `value`.
Guard traced(Trace &trace, const std::string &name, const bool &value)
{
    // The value is held by reference and read at evaluation time, so callers pass a named bool or
    // a field that lives as long as the machine. A literal true would leave the guard with a
    // dangling reference.
    return Guard(name, [&trace, name, &value] {
        trace.push_back("guard:" + name);
        return value;
    });
}

// How a procedure holds its machine: the machine is the last member, built from a
// definition whose actions reach the owner (and the machine) through `this`.
struct Owner {
    // The members above machine must stay above it. Building machine calls define() and enters the
    // first state at once, and those actions already use trace, onEnter and, through raise(),
    // raised.
    Trace trace;
    std::vector<Result> raised;
    std::function<void(Owner &, S)> onEnter;
    Machine machine;

    explicit Owner(std::function<void(Def &)> extra, std::function<void(Owner &, S)> enter = {})
        : onEnter(std::move(enter)), machine(define(std::move(extra)))
    {
    }

    Def define(const std::function<void(Def &)> &extra)
    {
        Def d = tracedDefinition(trace);
        // Replaces the common entry set by tracedDefinition, so the "any:" line has to be written
        // again here. The hook runs after that line and before the state's own entry action.
        // Capturing this ties the actions to the address of the Owner, which must not be copied or
        // moved.
        d.onEnterAny([this](S s) {
            trace.push_back(std::string("any:") + nameOf(s));
            if (onEnter)
                onEnter(*this, s);
        });
        // The test's additions come last, so they can use the states and events declared before
        // and could override what was set above.
        extra(d);
        return d;
    }

    // Keeps the answer as well as triggering, because a call from inside an action returns before
    // the event is handled: Queued is then all the caller learns.
    void raise(E e) { raised.push_back(machine.trigger(e)); }
};

} // namespace

TEST(StateMachine, BuildingEntersFirstStateSynchronously)
{
    Trace trace;
    Machine m(tracedDefinition(trace, S::paused));
    EXPECT_EQ(m.current(), S::paused);
    // The first entry runs the common action and then the state's own, like any later entry, but
    // has no exit before it. The constructor has done all this by the time it returns.
    EXPECT_EQ(trace, (Trace{"any:paused", "enter:paused"}));
}

TEST(StateMachine, TransitionsAreTriedInDeclarationOrderFromTheCurrentStateOnly)
{
    Trace trace;
    // Named variables rather than literals, since traced() keeps references to them.
    const bool yes = true, no = false;
    Def d = tracedDefinition(trace);
    d.transition(E::tick, S::working, S::paused, {traced(trace, "other_state", yes)});
    d.transition(E::tick, S::idle, S::failed, {traced(trace, "first", no)});
    // A from-any transition has no lower priority than one for a named state; its place in the
    // declaration order counts. In idle, "first" answers false, this one answers true, and the
    // machine goes to done although "later" would have led to working.
    d.transitionFromAny(E::tick, S::done, {traced(trace, "from_any", yes)});
    d.transition(E::tick, S::idle, S::working, {traced(trace, "later", yes)});
    Machine m(std::move(d));
    trace.clear();

    EXPECT_EQ(m.trigger(E::tick), Result::Taken);
    EXPECT_EQ(m.current(), S::done);
    // Neither the transition from another state nor the one after the winner is asked.
    EXPECT_EQ(trace, (Trace{"guard:first", "guard:from_any", "exit:idle", "any:done", "enter:done"}));
}

// One row of the guard table. The field b is the value before negation, so false lets the
// transition through. The evaluated list holds bare guard names in the order they are asked.
struct GuardCase {
    bool a, b, c;
    Trace evaluated;
    S reached;
    friend void PrintTo(const GuardCase &c, std::ostream *os)
    {
        *os << "a=" << c.a << " b=" << c.b << " c=" << c.c;
    }
};

class GuardOrder : public ::testing::TestWithParam<GuardCase> {};

// Guards {a, not b, c} run left to right and stop at the first one that fails after
// negation; then the next transition (unguarded, to `failed`) is taken.
TEST_P(GuardOrder, LeftToRightStoppingAtFirstFalseWithNegation)
{
    const GuardCase &c = GetParam();
    Trace trace;
    Def d = tracedDefinition(trace);
    // Negating a traced guard keeps its trace line: b is still logged as "guard:b" and only its
    // answer is flipped.
    d.transition(E::start, S::idle, S::working,
                 {traced(trace, "a", c.a), !traced(trace, "b", c.b), traced(trace, "c", c.c)});
    // Because this fallback has no guards, trigger() gives Taken in every row, and the state
    // reached tells which of the two transitions won.
    d.transition(E::start, S::idle, S::failed);
    Machine m(std::move(d));
    trace.clear();

    EXPECT_EQ(m.trigger(E::start), Result::Taken);
    EXPECT_EQ(m.current(), c.reached);
    // Keeps the entries that begin with "guard:" and cuts those six characters, so "guard:a"
    // becomes "a". Exit and entry lines drop out.
    Trace guards;
    for (const auto &t : trace)
        if (t.rfind("guard:", 0) == 0)
            guards.push_back(t.substr(6));
    EXPECT_EQ(guards, c.evaluated);
}

// Row one passes all three guards. Row two stops at a. Row three has b true, which negates to
// false, so c is not asked. Row four asks all three and fails at c. In rows two and three c is
// true, so the stop is due to the earlier guard.
INSTANTIATE_TEST_SUITE_P(Table, GuardOrder,
                         ::testing::Values(GuardCase{true, false, true, {"a", "b", "c"}, S::working},
                                           GuardCase{false, false, true, {"a"}, S::failed},
                                           GuardCase{true, true, true, {"a", "b"}, S::failed},
                                           GuardCase{true, false, false, {"a", "b", "c"}, S::failed}));

TEST(StateMachine, NegatedGuardKeepsItsNameAndFlipsBack)
{
    // Negation makes a new guard and leaves the operand alone: g is const and its label is
    // unchanged after both uses.
    const Guard g("is_z_raised", [] { return true; });
    EXPECT_FALSE((!g).holds());
    EXPECT_TRUE((!!g).holds());
    EXPECT_EQ((!g).label(), "not is_z_raised");
    EXPECT_EQ(g.label(), "is_z_raised");
}

TEST(StateMachine, TakingATransitionRunsExitActionThenCommonAndOwnEntry)
{
    Trace trace;
    // Null while the machine is being built, since the first entry runs inside the constructor,
    // before there is a finished object to ask. The stored actions hold a reference to this
    // pointer and so see the later assignment.
    const Machine *self = nullptr;
    auto at = [&](const std::string &what) {
        return [&trace, &self, what] { trace.push_back(what + "@" + (self ? self->currentName() : "-")); };
    };
    Def d("order");
    d.state(S::idle, "idle").onEntry(at("enter")).onExit(at("exit"));
    d.state(S::working, "working").onEntry(at("enter")).onExit(at("exit"));
    d.firstState(S::idle);
    d.onEnterAny([&](S) { at("any")(); });
    d.event(E::start, "start");
    d.transition(E::start, S::idle, S::working, {}, at("action"));
    Machine m(std::move(d));
    self = &m;
    trace.clear();

    EXPECT_EQ(m.trigger(E::start), Result::Taken);
    // The name after "@" shows when the current state changes: exit and action still see idle,
    // both entries already see working. The switch therefore lies between the transition action
    // and the common entry.
    EXPECT_EQ(trace, (Trace{"exit@idle", "action@idle", "any@working", "enter@working"}));
}

TEST(StateMachine, SelfTransitionRunsExitAndEntryAgain)
{
    Trace trace;
    Def d = tracedDefinition(trace);
    d.transition(E::start, S::idle, S::working);
    // Source and target are equal, yet this is a full transition and not a no-op. It is triggered
    // twice to show that the second pass starts from an equally complete state.
    d.transition(E::tick, S::working, S::working);
    Machine m(std::move(d));
    m.trigger(E::start);
    trace.clear();

    EXPECT_EQ(m.trigger(E::tick), Result::Taken);
    EXPECT_EQ(m.trigger(E::tick), Result::Taken);
    EXPECT_EQ(m.current(), S::working);
    EXPECT_EQ(trace, (Trace{"exit:working", "any:working", "enter:working", "exit:working", "any:working",
                            "enter:working"}));
}

TEST(StateMachine, FromAnyLeavesEveryNonEndStateAndNothingLeavesAnEndState)
{
    const bool yes = true;
    for (S first : {S::idle, S::working, S::paused, S::done, S::failed}) {
        SCOPED_TRACE(nameOf(first));
        Trace trace;
        Def d = tracedDefinition(trace, first);
        d.transitionFromAny(E::abort, S::failed, {traced(trace, "any_guard", yes)});
        // A transition out of an end state is accepted when the machine is built, but it is not
        // considered later: its guard would answer true, and still does not run.
        d.transition(E::tick, S::done, S::idle, {traced(trace, "from_end", yes)});
        d.transition(E::tick, S::failed, S::idle, {traced(trace, "from_end", yes)});
        Machine m(std::move(d));
        trace.clear();

        // A machine whose first state is an end state is finished from the start. For done and
        // failed both the from-any and the named transition give NotAllowed, and the trace stays
        // empty.
        if (m.isFinished()) {
            EXPECT_EQ(m.trigger(E::abort), Result::NotAllowed);
            EXPECT_EQ(m.trigger(E::tick), Result::NotAllowed);
            EXPECT_EQ(m.current(), first);
            EXPECT_TRUE(trace.empty()) << "guards or actions ran in an end state";
        } else {
            EXPECT_EQ(m.trigger(E::abort), Result::Taken);
            EXPECT_EQ(m.current(), S::failed);
            EXPECT_EQ(trace, (Trace{"guard:any_guard", std::string("exit:") + nameOf(first), "any:failed",
                                    "enter:failed"}));
        }
    }
}

// Three ways to have nothing to take: the transition leaves another state, its guard answers
// false, or the event has no transitions. The one visible effect is the guard call of the second
// case.
TEST(StateMachine, EventWithNothingToTakeIsNotAllowedAndChangesNothing)
{
    Trace trace;
    const bool no = false;
    Def d = tracedDefinition(trace);
    d.transition(E::start, S::working, S::paused); // leaves another state only
    d.transition(E::tick, S::idle, S::working, {traced(trace, "never", no)});
    Machine m(std::move(d));
    trace.clear();

    EXPECT_EQ(m.trigger(E::start), Result::NotAllowed);
    EXPECT_EQ(m.trigger(E::tick), Result::NotAllowed);
    EXPECT_EQ(m.trigger(E::unused), Result::NotAllowed); // declared, without transitions
    EXPECT_EQ(m.current(), S::idle);
    EXPECT_EQ(trace, (Trace{"guard:never"}));
}

TEST(StateMachine, EventRaisedDuringATransitionIsHandledAfterIt)
{
    // Raised while `working` is being entered; handled once that transition has completed.
    Owner q(
        [](Def &d) {
            d.transition(E::start, S::idle, S::working);
            d.transition(E::tick, S::working, S::paused);
            d.transition(E::finish, S::paused, S::done);
        },
        [](Owner &owner, S s) {
            if (s == S::working) {
                owner.raise(E::tick);
                owner.raise(E::finish); // queued behind tick, so it finds `paused`
                owner.trace.push_back("raised");
            }
        });
    q.trace.clear();

    // Taken is the answer for start alone, but trigger() also works off the queue before it
    // returns. The machine has gone from idle through working and paused to done by then.
    EXPECT_EQ(q.machine.trigger(E::start), Result::Taken);
    EXPECT_EQ(q.raised, (std::vector<Result>{Result::Queued, Result::Queued}));
    EXPECT_EQ(q.machine.current(), S::done);
    EXPECT_EQ(q.trace, (Trace{"exit:idle", "any:working", "raised", "enter:working", "exit:working", "any:paused",
                              "enter:paused", "exit:paused", "any:done", "enter:done"}));
}

TEST(StateMachine, AbortRaisedWhileTheFailureEndIsEnteredIsIgnored)
{
    // As when a starter's failure handler raises the abort while the failure signal
    // emitted by the end state's entry is being delivered.
    Owner o(
        [](Def &d) {
            // While failed is being entered the abort is Queued, not refused. When its turn comes
            // the machine stands in an end state, where the from-any transition no longer applies,
            // so done is not reached.
            d.transition(E::tick, S::idle, S::failed);
            d.transitionFromAny(E::abort, S::done);
        },
        [](Owner &owner, S s) {
            if (s == S::failed)
                owner.raise(E::abort);
        });
    o.trace.clear();

    EXPECT_EQ(o.machine.trigger(E::tick), Result::Taken);
    EXPECT_EQ(o.raised, (std::vector<Result>{Result::Queued}));
    EXPECT_EQ(o.machine.current(), S::failed);
    EXPECT_EQ(o.trace, (Trace{"exit:idle", "any:failed", "enter:failed"}));
}

TEST(StateMachine, EventRaisedByTheFirstEntryIsHandledAfterIt)
{
    // No test code calls trigger() here: idle is entered while the machine member is under
    // construction, and raise() calls into it from there. The start event waits until "enter:idle"
    // has run and is handled before the Owner constructor returns.
    Owner o([](Def &d) { d.transition(E::start, S::idle, S::working); },
            [](Owner &owner, S s) {
                if (s == S::idle)
                    owner.raise(E::start);
            });
    EXPECT_EQ(o.raised, (std::vector<Result>{Result::Queued}));
    EXPECT_EQ(o.machine.current(), S::working);
    EXPECT_EQ(o.trace, (Trace{"any:idle", "enter:idle", "exit:idle", "any:working", "enter:working"}));
}

TEST(StateMachine, NamesOfStatesAndEvents)
{
    Trace trace;
    Def d = tracedDefinition(trace);
    d.transition(E::finish, S::idle, S::done);
    Machine m(std::move(d));
    EXPECT_EQ(m.currentName(), "idle");
    EXPECT_EQ(m.name(S::paused), "paused");
    EXPECT_EQ(m.eventName(E::abort), "abort_occurred");
    EXPECT_FALSE(m.isEndState(S::working));
    EXPECT_TRUE(m.isEndState(S::failed));
    EXPECT_FALSE(m.isFinished());
    m.trigger(E::finish);
    EXPECT_TRUE(m.isFinished());
    EXPECT_EQ(m.currentName(), "done");
}

TEST(StateMachine, FaultyDefinitionsAreRejected)
{
    // Each entry spoils a definition that is otherwise complete with idle, start and a first
    // state. Declaring just idle there is what makes working and paused undeclared.
    const std::function<void(Def &)> faults[] = {
        [](Def &d) { d.firstState(S::working); },                 // first state not declared
        [](Def &d) { d.transition(E::start, S::idle, S::working); }, // target not declared
        [](Def &d) { d.transitionFromAny(E::start, S::paused); },    // target not declared
        [](Def &d) { d.transition(E::unused, S::idle, S::idle); },   // event not declared
        [](Def &d) { d.state(S::idle, "again"); },                   // state twice
        [](Def &d) { d.event(E::start, "again"); },                  // event twice
    };
    for (size_t i = 0; i < std::size(faults); ++i) {
        SCOPED_TRACE(i);
        Def d("faulty");
        d.state(S::idle, "idle");
        d.firstState(S::idle);
        d.event(E::start, "start");
        // The block holds both the faulty call and the building of the machine, so the test
        // accepts a logic_error from either and does not fix at which step a fault is noticed.
        EXPECT_THROW(
            {
                faults[i](d);
                Machine m(std::move(d));
            },
            std::logic_error);
    }
    Def noFirst;
    noFirst.state(S::idle, "idle");
    EXPECT_THROW(Machine{std::move(noFirst)}, std::logic_error);
}

TEST(StateMachine, DestroyedByItsOwnActionRunsNothingFurther)
{
    Trace trace;
    std::unique_ptr<Machine> m;
    Def d = tracedDefinition(trace);
    d.transition(E::start, S::idle, S::working);
    d.transition(E::tick, S::working, S::paused);
    // The first call comes from the constructor for idle, when m is still null, so m is touched
    // for working alone. The machine owns this action, hence no captured name is used after the
    // reset.
    d.onEnterAny([&](S s) {
        trace.push_back(std::string("any:") + nameOf(s));
        if (s == S::working) {
            m->trigger(E::tick); // queued; must never run
            m.reset();
        }
    });
    m = std::make_unique<Machine>(std::move(d));
    trace.clear();

    // The call needs a plain pointer because m is emptied while it runs. Afterwards raw dangles,
    // so the checks look at m and trace. The missing "enter:working" shows that the rest of the
    // entry was dropped, along with the queued tick.
    Machine *raw = m.get();
    EXPECT_EQ(raw->trigger(E::start), Result::Taken);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(trace, (Trace{"exit:idle", "any:working"}));
}

TEST(StateMachine, ThrowingActionDoesNotLeaveTheMachineBusy)
{
    Trace trace;
    Def d = tracedDefinition(trace);
    // The action runs after the exit but before the current state changes, so the exception leaves
    // the machine in idle. It reaches the caller of trigger().
    d.transition(E::start, S::idle, S::working, {}, [] { throw std::runtime_error("boom"); });
    d.transition(E::abort, S::idle, S::failed);
    Machine m(std::move(d));

    EXPECT_THROW(m.trigger(E::start), std::runtime_error);
    EXPECT_EQ(m.current(), S::idle);
    EXPECT_EQ(m.trigger(E::abort), Result::Taken); // handled now, not queued for ever
    EXPECT_EQ(m.current(), S::failed);
}
