#pragma once
// A small synchronous finite-state machine for the stepped machine procedures.
//
// A machine is described by a Definition (states, events, guarded transitions, actions)
// and built from it; building it enters the first state at once. Events are handled
// synchronously; an event raised while a transition is being handled is queued and
// handled right after it, so actions never run re-entrantly.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fsm {

// Outcome of StateMachine::trigger.
enum class Result {
    Taken,      // a transition was taken
    NotAllowed, // no transition applies here; nothing changed
    Queued,     // raised while another event was being handled; handled after it
};

// A named condition of a transition. Guards may have side effects (asking the board for
// a missing value), so the order in which they run matters; `!guard` negates one.
class Guard {
public:
    Guard(std::string name, std::function<bool()> test) : name_(std::move(name)), test_(std::move(test)) {}

    Guard operator!() const
    {
        Guard g = *this;
        g.negated_ = !negated_;
        return g;
    }

    // The guard's value after negation.
    bool holds() const { return test_() != negated_; }
    const std::string &name() const { return name_; }
    bool negated() const { return negated_; }
    std::string label() const { return negated_ ? "not " + name_ : name_; }

private:
    std::string name_;
    std::function<bool()> test_;
    bool negated_ = false;
};

using Action = std::function<void()>;

namespace detail {
void logTransition(const std::string &machine, const std::string &event, const std::string &from,
                   const std::string &to);
[[noreturn]] void definitionError(const std::string &machine, const std::string &what);
} // namespace detail

template <typename S, typename E>
class StateMachine;

template <typename S, typename E>
class Definition {
public:
    using EnterAny = std::function<void(S entered)>;

    // Returned by state()/endState() to attach the state's actions.
    class StateRef {
    public:
        StateRef &onEntry(Action a)
        {
            def_->states_.at(id_).entry = std::move(a);
            return *this;
        }
        StateRef &onExit(Action a)
        {
            def_->states_.at(id_).exit = std::move(a);
            return *this;
        }

    private:
        friend class Definition;
        StateRef(Definition *def, S id) : def_(def), id_(id) {}
        Definition *def_;
        S id_;
    };

    explicit Definition(std::string machineName = {}) : machine_(std::move(machineName)) {}

    StateRef state(S id, std::string name) { return addState(id, std::move(name), false); }
    StateRef endState(S id, std::string name) { return addState(id, std::move(name), true); }

    Definition &firstState(S id)
    {
        first_ = id;
        return *this;
    }

    // Runs on entering any state (the first one included), before that state's own entry.
    Definition &onEnterAny(EnterAny a)
    {
        enterAny_ = std::move(a);
        return *this;
    }

    Definition &event(E id, std::string name)
    {
        if (!events_.emplace(id, std::move(name)).second)
            detail::definitionError(machine_, "event declared twice");
        return *this;
    }

    // A transition out of `from`. The transitions of one event are tried in the order
    // they are declared; `action` runs after the exit action of `from` and before the
    // entry actions of `to`.
    Definition &transition(E event, S from, S to, std::vector<Guard> guards = {}, Action action = {})
    {
        transitions_[event].push_back({from, to, std::move(guards), std::move(action)});
        return *this;
    }

    // A transition out of every state that is not an end state (`to` included).
    Definition &transitionFromAny(E event, S to, std::vector<Guard> guards = {}, Action action = {})
    {
        transitions_[event].push_back({std::nullopt, to, std::move(guards), std::move(action)});
        return *this;
    }

private:
    friend class StateMachine<S, E>;

    struct StateInfo {
        std::string name;
        bool end = false;
        Action entry;
        Action exit;
    };
    struct Transition {
        std::optional<S> from; // none: from any non-end state
        S to;
        std::vector<Guard> guards;
        Action action;
    };

    StateRef addState(S id, std::string name, bool end)
    {
        if (!states_.emplace(id, StateInfo{std::move(name), end, {}, {}}).second)
            detail::definitionError(machine_, "state declared twice");
        return StateRef(this, id);
    }

    void validate() const
    {
        if (!first_ || !states_.count(*first_))
            detail::definitionError(machine_, "no declared first state");
        for (const auto &[event, list] : transitions_) {
            if (!events_.count(event))
                detail::definitionError(machine_, "transition on an undeclared event");
            for (const auto &t : list)
                if ((t.from && !states_.count(*t.from)) || !states_.count(t.to))
                    detail::definitionError(machine_, "transition with an undeclared state");
        }
    }

    std::string machine_;
    std::map<S, StateInfo> states_;
    std::map<E, std::string> events_;
    std::map<E, std::vector<Transition>> transitions_;
    std::optional<S> first_;
    EnterAny enterAny_;
};

template <typename S, typename E>
class StateMachine {
public:
    // Checks the definition (a faulty one throws std::logic_error) and enters the first
    // state: the common entry action, then the state's own entry action.
    explicit StateMachine(Definition<S, E> def) : def_(std::move(def))
    {
        def_.validate();
        current_ = *def_.first_;
        handle([this](const std::weak_ptr<const bool> &alive) {
            enter(*def_.first_, alive);
            return Result::Taken;
        });
    }

    StateMachine(const StateMachine &) = delete;
    StateMachine &operator=(const StateMachine &) = delete;

    // Handles one event: the first transition of the event that leaves the current state
    // and whose guards all hold is taken. Guards run left to right and stop at the first
    // false one; transitions that do not leave the current state have their guards left
    // alone. From an end state nothing is taken.
    Result trigger(E event)
    {
        if (busy_) {
            queue_.push_back(event);
            return Result::Queued;
        }
        return handle([this, event](const std::weak_ptr<const bool> &alive) { return fire(event, alive); });
    }

    S current() const { return current_; }
    const std::string &currentName() const { return name(current_); }
    const std::string &name(S state) const { return def_.states_.at(state).name; }
    const std::string &eventName(E event) const { return def_.events_.at(event); }
    bool isEndState(S state) const { return def_.states_.at(state).end; }
    bool isFinished() const { return isEndState(current_); }

private:
    using Alive = std::weak_ptr<const bool>;
    using Transition = typename Definition<S, E>::Transition;

    // Runs `body` with re-entrant events queued, then drains the queue. Survives the
    // machine being destroyed by one of its own actions: nothing runs after that.
    template <typename Body>
    Result handle(Body body)
    {
        const Alive alive = alive_;
        busy_ = true;
        Result result;
        try {
            result = body(alive);
            while (!alive.expired() && !queue_.empty()) {
                const E next = queue_.front();
                queue_.pop_front();
                fire(next, alive);
            }
        } catch (...) {
            if (!alive.expired()) {
                busy_ = false;
                queue_.clear();
            }
            throw;
        }
        if (!alive.expired())
            busy_ = false;
        return result;
    }

    Result fire(E event, const Alive &alive)
    {
        const auto list = def_.transitions_.find(event);
        if (list == def_.transitions_.end() || isFinished())
            return Result::NotAllowed;
        for (const Transition &t : list->second) {
            if (t.from && *t.from != current_)
                continue;
            if (!guardsHold(t.guards, alive))
                continue;
            take(event, t, alive);
            return Result::Taken;
        }
        return Result::NotAllowed;
    }

    static bool guardsHold(const std::vector<Guard> &guards, const Alive &alive)
    {
        for (const Guard &g : guards)
            if (!g.holds() || alive.expired())
                return false;
        return true;
    }

    void take(E event, const Transition &t, const Alive &alive)
    {
        const S from = current_;
        if (!run(def_.states_.at(from).exit, alive))
            return;
        if (!run(t.action, alive))
            return;
        detail::logTransition(def_.machine_, eventName(event), name(from), name(t.to));
        enter(t.to, alive);
    }

    void enter(S state, const Alive &alive)
    {
        current_ = state;
        if (def_.enterAny_) {
            def_.enterAny_(state);
            if (alive.expired())
                return;
        }
        run(def_.states_.at(state).entry, alive);
    }

    static bool run(const Action &action, const Alive &alive)
    {
        if (action)
            action();
        return !alive.expired();
    }

    Definition<S, E> def_;
    S current_{};
    bool busy_ = false;
    std::deque<E> queue_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace fsm
