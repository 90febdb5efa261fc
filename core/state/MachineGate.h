#pragma once
#include "core/events/MachState.h"
#include "core/link/CommandSet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class GcodeSender;
class HardwareEvents;
class HardwareState;
class MachineGate;

// What a command changes on the board. Queries have no class: they never pass the gate.
enum class CommandClass : int {
    Motion,      // moves: MDI with motion, origin moves, homing, probing, tool setting
    Jog,         // the operator's jogs by distance, by speed and by handwheel
    Spindle,     // spindle on, direction, speed, tool release
    Outputs,     // an output switched on
    Coordinates, // zero, positions, work offsets, WCS, units, distance mode, tool and spindle offsets
    Settings,    // numbered board settings and their save
    SystemMode,  // entering a system-control mode
    StreamStart, // cycle start, a program or macro started or resumed
    Overrides,   // feed, spindle and jog speed overrides
    Reset,       // clearing a motor driver's error
    Firmware,    // the jump to the bootloader
    // Never refused:
    Stop,        // feed hold, abort, cycle stop, a zero jog
    SpindleStop, // spindle off
    OutputsOff,  // an output switched off
    // Leaving system control: the hold that entered the mode, or anyone while nothing holds
    // the machine and the board is in a mode (or IDLE). Never under a program: the board
    // would leave the program.
    ModeExit,
};
inline constexpr int kCommandClassCount = int(CommandClass::ModeExit) + 1;

// What holds the machine: nothing, a program, a macro, a procedure, or no link at all.
enum class Holder : int {
    None, Job, Macro, Homing, Probing, ToolSet, ToolChange, AtcChange, AtcSetup, Restore, Warmup, LinkLost
};
inline constexpr int kHolderCount = int(Holder::LinkLost) + 1;

// Who asks: the operator (pages, pads, handwheel, game controller, the remote), the
// holder itself (its own commands), or the program's own upkeep (the sync at connection).
enum class Actor : int { Operator, Holder, System };

struct GateVerdict {
    bool allowed = false;
    // What the operator reads when refused.
    QString why;
};

QString holderName(Holder holder);
QString commandClassName(CommandClass cls);

// The one policy: whether a command of `cls` may go to a board that reports `state` while
// `holder` holds the machine, asked by `actor`. A pure function.
GateVerdict gatePolicy(CommandClass cls, MachState state, Holder holder, Actor actor);

// The class of an MDI line (with or without its leading '>'): a line that only stops the
// spindle or switches outputs off is never refused; modal lines that change how later
// moves are read change coordinates; anything else may move.
CommandClass mdiClass(const QString &line);

// What a coordinates command asks back from the board once it passed.
enum class ReadBack : int;

// The board's state-changing senders behind the gate, acting for one actor. Every method
// returns whether the command went out; a refusal is logged and reported by the gate.
class GatedCommands {
public:
    bool requestAbort();
    bool requestFeedHold();
    bool requestCycleStop();
    bool requestCycleStart();
    bool increaseFeedOverride();
    bool decreaseFeedOverride();
    bool increaseSpindleOverride();
    bool decreaseSpindleOverride();
    bool resetOverrides();

    bool sysMode(SysModes mode);
    bool sysModeHoming() { return sysMode(SysModes::HOMING); }
    bool sysModeProbing() { return sysMode(SysModes::PROBING); }
    bool sysModeToolset() { return sysMode(SysModes::TOOL_SET); }
    bool sysModeToolChange() { return sysMode(SysModes::TOOL_CHANGE); }
    bool sysModeRestore();
    bool sysModeExit();

    bool motorReset(quint8 driver);
    bool setAxisHomed(quint8 axis, bool homeState);
    bool requestHoming(quint8 axis);
    bool manualZero(quint8 axis);
    bool adjustStall(const QString &dir);
    bool setAxisPosition(quint8 axis, float newPosition);
    bool setWorkOffset(quint8 offsetIndex, quint8 offsetAxis, float offsetValue);

    bool jogDistance(float x, float y, float z, float a, float speed = 0.0f);
    bool jogSpeed(const AxisFloats &targetSpeeds);
    bool jogSetSpeed(float newSpeed);
    bool jogMpos(float x, float y, float z, float a, float f);
    bool jogPendant(const AxisFloats &targetDelta);

    bool setOutput(quint8 outputNum, bool outputState);
    bool sendMdi(const QString &mdiString);
    bool setToolDiameter(float newDiameter);
    bool setToolOffset(float newOffset);
    bool setSpindleOffset(float newOffset);
    bool spindleRelease();
    bool spindleForward();
    bool spindleReverse();
    bool spindleOff();
    bool spindleFrequency(float newFreq);

    bool probeStart();
    bool toolsetStart();

    bool modifySetting(quint8 settingNum, quint8 targetAxis, const SettingValue &settingValue);
    bool saveSettings();

    // Would a command of `cls` pass now? Says nothing to the operator.
    GateVerdict verdict(CommandClass cls) const;

    virtual ~GatedCommands() = default;

protected:
    GatedCommands(MachineGate *gate, Actor actor)
        : m_gate(gate), m_actor(actor) {}
    GatedCommands(const GatedCommands &) = delete;
    GatedCommands &operator=(const GatedCommands &) = delete;

    MachineGate *m_gate;
    Actor m_actor;

private:
    // Passes the command to `send` when the policy allows it.
    template <class F>
    bool pass(CommandClass cls, const char *what, F &&send);
    // Asks the board for what a coordinates command changed (never for the sync).
    void askBack(CommandSet &c, ReadBack what) const;
};

// A procedure's hold of the machine: while it lives, every other state-changing command
// of the operator is refused, and its own pass. Released when destroyed.
class MachineHold : public GatedCommands {
public:
    ~MachineHold() override;
    Holder kind() const { return m_kind; }
    // Taken inside another holder's hold (a tool change inside a program or a macro).
    bool nested() const { return m_nested; }
    // This hold is the one that holds the machine now (not waiting under another).
    bool holding() const;

private:
    friend class MachineGate;
    MachineHold(MachineGate *gate, Holder kind, bool nested);
    const Holder m_kind;
    const bool m_nested;
    // The gate may go first at shutdown (a procedure its sibling): then there is nothing to release.
    QPointer<QObject> m_gateAlive;
};

// The one door to the board for everything that acts for the operator. The gate itself
// sends for the operator; `hold` gives a procedure its own door; `system` is the program's
// own upkeep. The program's streamers feed lines and cycle starts past the gate (they are
// the job and the macro that hold it).
//
// The board's state is followed straight from the bus, so any thread (the game
// controller's) may send through the gate.
class MachineGate : public QObject, public GatedCommands {
    Q_OBJECT
public:
    MachineGate(CommandSet *comm, HardwareState *state, QObject *parent = nullptr);
    ~MachineGate() override;

    // Follows the board's state reports and link losses from the bus.
    void followBus(HardwareEvents *bus);
    // Test seam and the bus's own path: the state the board last reported.
    void noteMachState(MachState state);

    // The holder now: the newest procedure hold, else a program, else a macro; LinkLost
    // with no board reports.
    Holder holder() const;
    MachState machState() const { return m_state.load(); }
    // Something holds the machine (a program, a macro or a procedure).
    bool held() const;
    // Nothing holds and the board reports IDLE: what a page that changes the machine asks.
    bool free() const { return !held() && machState() == MachState::IDLE; }

    // A procedure takes the machine: refused (null, with the reason told the operator)
    // when anything else holds it, unless `under` is the current holder's (a tool change
    // inside a program), or the board is not free for it.
    std::unique_ptr<MachineHold> hold(Holder kind, const QString &what = QString());
    std::unique_ptr<MachineHold> holdUnder(Holder kind, Holder under, const QString &what = QString());

    // The program's own upkeep (the sync at connection, the modal restore after an e-stop):
    // settings and offsets only while nothing holds the machine. What it is refused waits
    // and goes, in order, once nothing holds the machine and the board is IDLE; a lost link
    // drops it (the next connection's sync sends it again).
    GatedCommands &system() { return *m_system; }
    // The upkeep's commands waiting for a free machine.
    int pendingSystem() const;

    // The run page's and the macro panel's stream control. A start is refused while
    // anything else holds the machine; it marks the job or the macro as holding. With
    // `units` (0 millimetres, 1 inches) the board is put in them first, and the stream
    // starts once the board has answered after them.
    bool startStream(GcodeSender *sender, qint64 line, std::optional<int> units = std::nullopt);
    // A job started in its analysis' units that the board left meanwhile is put back in them
    // first (so after its tool change too), and goes on once the board has answered after them.
    bool resumeStream(GcodeSender *sender);
    // The streamer of the macro started last while it lives: a paused macro is resumed
    // through it, as a paused program through the job's.
    GcodeSender *macroStream() const;
    void holdStream(GcodeSender *sender);
    void stopStream(GcodeSender *sender);

    bool bootloaderJump();

    // Whether the program may stop attending the machine (quit, restart, reboot, the
    // update's hand-over): nothing holds it and the board is IDLE, or there is no board.
    // Otherwise the operator is told why, `what` naming the action ("Quitting").
    bool mayLeave(const QString &what);
    // Says nothing.
    GateVerdict leaveVerdict(const QString &what) const;
    // The program is quitting and has sent its stop: from now on only stops pass, told
    // to nobody.
    void closeForQuit();
    bool closedForQuit() const { return m_closedForQuit.load(); }

    // The spindle was last stopped by an abort, and neither the operator nor a program has
    // set it since: whatever it still turns at is no speed to come back to.
    bool spindleStoppedByAbort() const { return m_spindleStoppedByAbort.load(); }

    // Settings held back while the machine was busy: sent once it is free.
    int pendingSettings() const;
    // What the operator reads when a setting is held back.
    static QString heldBackText();

    // The raw sender (only the gate and the streamers use it).
    CommandSet *commandSet() const { return m_comm; }

signals:
    // A command was refused; the text is the operator's.
    void refused(const QString &text);
    // Board settings changed while the machine was busy are held back until it is free.
    void settingsHeldBack(const QString &text);

private:
    friend class GatedCommands;
    friend class MachineHold;
    GateVerdict check(CommandClass cls, Actor actor, const MachineHold *by) const;
    void refuse(const QString &what, const GateVerdict &verdict);
    void release(MachineHold *hold);
    // The bus's abort (ABORT, e-stop, drive or spindle fault, lost link) ends every hold.
    void endHolds();
    bool knows(const MachineHold *hold) const;
    void holdBackSetting(quint8 number, quint8 axis, const SettingValue &value, bool tell);
    void holdBackSave(bool tell);
    // A newer value of the setting went its own way: the held-back one is stale.
    void dropHeldBack(quint8 number, quint8 axis);
    void flushHeldBack();
    // Keeps a refused command of the program's upkeep until the machine is free; false when
    // it cannot wait (no board).
    bool holdBackSystem(const QString &what, std::function<void(CommandSet &)> send);
    Holder streamHolder() const;
    // Starts the streams whose units the board has answered for.
    void startAnswered();
    void sendUnitsFirst(GcodeSender *sender, qint64 line, int units, int kind);
    std::optional<int> unitsToPutBack(const GcodeSender *sender) const;
    void dropPendingStarts();

    CommandSet *m_comm;
    HardwareState *m_state_model;
    std::atomic<MachState> m_state{MachState::NONE};
    mutable std::mutex m_mutex;
    std::vector<MachineHold *> m_holds;
    std::unique_ptr<GatedCommands> m_system;
    QPointer<QObject> m_macroStream;
    HardwareEvents *m_bus = nullptr;
    // Streams waiting for the board to answer after their units: the stream-buffer reports
    // that answer comes with.
    struct PendingStart {
        QPointer<QObject> sender;
        qint64 line = 0;
        quint64 fence = 0;
        enum Kind { Start, Resume, AfterChange } kind = Start;
    };
    std::vector<PendingStart> m_pendingStarts;
    std::atomic<bool> m_anyPendingStart{false};
    // The units the board last reported: 0 millimetres, 1 inches, -1 not yet.
    std::atomic<int> m_boardUnits{-1};
    // Held-back settings by (number, axis), the last value kept.
    std::map<std::pair<quint8, quint8>, SettingValue> m_heldBack;
    bool m_saveHeldBack = false;
    // The upkeep's other commands, in the order they were refused.
    std::vector<std::pair<QString, std::function<void(CommandSet &)>>> m_systemHeldBack;
    // Something is held back (read without the lock on each status report).
    std::atomic<bool> m_anyHeldBack{false};
    // The board asked for a program's tool change that no mode exit has answered yet.
    std::atomic<bool> m_changeAsked{false};
    std::atomic<bool> m_closedForQuit{false};
    std::atomic<bool> m_spindleStoppedByAbort{false};
};
