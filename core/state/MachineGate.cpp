#include "core/state/MachineGate.h"

#include "core/AppLog.h"
#include "core/events/HardwareEvents.h"
#include "core/gcode/GcodeModalState.h"
#include "core/gcode/GcodeSender.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingModes.h"
#include "core/state/HardwareState.h"

#include <QRegularExpression>
#include <algorithm>

// The board reports the values a coordinates command changed only when asked (some
// boards announce a few of them, not all): asked back at once, the read-outs, the 3D
// view and the bounds check use what the board now has.
enum class ReadBack : int { WorkOffsets, Modal, ToolOffset, ToolDiameter, Homed };

namespace {

bool alwaysPasses(CommandClass cls)
{
    return cls == CommandClass::Stop || cls == CommandClass::SpindleStop || cls == CommandClass::OutputsOff;
}

// The board is in (or entering) a mode of its own that a procedure asked for.
bool systemModeState(MachState state)
{
    return state == MachState::ENTER_SYSTEM_CTRL || state == MachState::SYSTEM_CTRL || state == MachState::RESTORE;
}

// Leaving system control ends what entered the mode: the procedure's hold may always leave
// its own. Anyone else only while the board is in a mode no procedure holds (a program's
// tool change, or a procedure that has ended), or at rest: sent while the board runs a
// program, the board leaves the program.
GateVerdict modeExitVerdict(MachState state, Holder holder, Actor actor);

// States in which the board can do nothing it is told but stop.
bool faultState(MachState state)
{
    return state == MachState::ESTOP || state == MachState::MOTOR_ERROR || state == MachState::SPINDLE_ERROR ||
           state == MachState::TIMEOUT;
}

// Classes that make the machine or the spindle do something.
bool acts(CommandClass cls)
{
    switch (cls) {
    case CommandClass::Motion:
    case CommandClass::Jog:
    case CommandClass::Spindle:
    case CommandClass::Outputs:
    case CommandClass::SystemMode:
    case CommandClass::StreamStart:
        return true;
    default:
        return false;
    }
}

GateVerdict allow()
{
    return {true, {}};
}

GateVerdict refusal(QString why)
{
    return {false, std::move(why)};
}

// Procedures with a card where the operator positions the machine with the page's pad.
bool operatorPositions(Holder holder)
{
    return holder == Holder::Probing || holder == Holder::ToolSet || holder == Holder::AtcSetup;
}

void readBack(CommandSet &c, ReadBack what)
{
    switch (what) {
    case ReadBack::Modal:
        c.requestCurrentWcs();
        c.requestUnits();
        c.requestDistanceMode();
        [[fallthrough]];
    case ReadBack::WorkOffsets:
        // The active system's offsets, then all nine for the offsets table.
        c.requestWcsOffsets();
        c.requestOffsets();
        break;
    case ReadBack::ToolOffset:
        c.requestToolOffset();
        break;
    case ReadBack::ToolDiameter:
        c.requestToolDiameter();
        break;
    case ReadBack::Homed:
        c.requestHomed();
        break;
    }
}

// An MDI line that selects a system or units, or sets offsets (G10, G92 and its cancels);
// the distance mode and the plane change nothing the board reports back.
bool mdiChangesOffsets(const QString &line)
{
    static const QRegularExpression offsetWord(QStringLiteral("G\\s*0*(10|20|21|5[4-9]|92)(\\.[0-9])?(?![0-9])"),
                                               QRegularExpression::CaseInsensitiveOption);
    return offsetWord.match(line).hasMatch();
}

} // namespace

QString holderName(Holder holder)
{
    switch (holder) {
    case Holder::None: return QStringLiteral("Nothing");
    case Holder::Job: return QStringLiteral("A program");
    case Holder::Macro: return QStringLiteral("A macro");
    case Holder::Homing: return QStringLiteral("Homing");
    case Holder::Probing: return QStringLiteral("Probing");
    case Holder::ToolSet: return QStringLiteral("Tool measurement");
    case Holder::ToolChange: return QStringLiteral("A tool change");
    case Holder::AtcChange: return QStringLiteral("An automatic tool change");
    case Holder::AtcSetup: return QStringLiteral("The tool changer set-up");
    case Holder::Restore: return QStringLiteral("The state restore");
    case Holder::Warmup: return QStringLiteral("The spindle warm-up");
    case Holder::LinkLost: return QStringLiteral("No machine");
    }
    return {};
}

QString commandClassName(CommandClass cls)
{
    switch (cls) {
    case CommandClass::Motion: return QStringLiteral("Moving the machine");
    case CommandClass::Jog: return QStringLiteral("Jogging");
    case CommandClass::Spindle: return QStringLiteral("Switching the spindle on");
    case CommandClass::Outputs: return QStringLiteral("Switching an output on");
    case CommandClass::Coordinates: return QStringLiteral("Changing coordinates, units or offsets");
    case CommandClass::Settings: return QStringLiteral("Changing board settings");
    case CommandClass::SystemMode: return QStringLiteral("Starting a machine procedure");
    case CommandClass::ModeExit: return QStringLiteral("Leaving the machine procedure");
    case CommandClass::StreamStart: return QStringLiteral("Starting");
    case CommandClass::Overrides: return QStringLiteral("Changing overrides");
    case CommandClass::Reset: return QStringLiteral("Resetting motor drivers");
    case CommandClass::Firmware: return QStringLiteral("Updating the firmware");
    case CommandClass::Stop: return QStringLiteral("Stopping");
    case CommandClass::SpindleStop: return QStringLiteral("Stopping the spindle");
    case CommandClass::OutputsOff: return QStringLiteral("Switching an output off");
    }
    return {};
}

namespace {
GateVerdict modeExitVerdict(MachState state, Holder holder, Actor actor)
{
    if (holder != Holder::None && actor == Actor::Holder)
        return allow();
    const bool inMode = systemModeState(state);
    // A program's own tool change (the board in its mode, or at rest between the program's
    // lines): leaving the mode is what lets the program go on.
    if ((holder == Holder::Job || holder == Holder::Macro) &&
        (inMode || state == MachState::TOOLCHANGE_START || state == MachState::IDLE))
        return allow();
    if (holder != Holder::None)
        return refusal(QStringLiteral("%1 is running.\n%2 is not allowed until it ends.")
                          .arg(holderName(holder), commandClassName(CommandClass::ModeExit)));
    if (state == MachState::IDLE || inMode)
        return allow();
    return refusal(QStringLiteral("Machine is busy (%1).\n%2 is not allowed in this state.")
                      .arg(GetMachStateDescription(state), commandClassName(CommandClass::ModeExit)));
}
} // namespace

GateVerdict gatePolicy(CommandClass cls, MachState state, Holder holder, Actor actor)
{
    if (alwaysPasses(cls))
        return allow();
    if (holder == Holder::LinkLost || state == MachState::OFFLINE)
        return refusal(QStringLiteral("No machine is connected."));
    if (cls == CommandClass::ModeExit)
        return modeExitVerdict(state, holder, actor);
    // Coolant, air, extraction, vacuum: the operator switches them whatever runs (an output
    // that runs the spindle is classed as the spindle).
    if (cls == CommandClass::Outputs && actor == Actor::Operator) {
        if (state == MachState::NONE)
            return refusal(QStringLiteral("The machine has not reported its state yet."));
        return allow();
    }

    if (actor == Actor::System) {
        // The sync at connection: the board's settings and offsets, never under a holder.
        if (holder != Holder::None)
            return refusal(QStringLiteral("%1 is running.").arg(holderName(holder)));
        if (cls != CommandClass::Settings && cls != CommandClass::Coordinates)
            return refusal(QStringLiteral("%1 is not the program's to do.").arg(commandClassName(cls)));
        if (state == MachState::IDLE || state == MachState::NONE)
            return allow();
        return refusal(QStringLiteral("Machine is busy (%1).").arg(GetMachStateDescription(state)));
    }

    if (actor == Actor::Holder) {
        if (holder == Holder::None)
            return refusal(QStringLiteral("%1 is no longer running.").arg(commandClassName(cls)));
        if (faultState(state) && acts(cls))
            return refusal(QStringLiteral("The machine reports %1.").arg(GetMachStateDescription(state)));
        return allow();
    }

    // The operator.
    if (holder != Holder::None) {
        if (cls == CommandClass::Overrides)
            return allow();
        if (cls == CommandClass::Jog && operatorPositions(holder) &&
            (state == MachState::IDLE || state == MachState::SYSTEM_CTRL))
            return allow();
        return refusal(QStringLiteral("%1 is running.\n%2 is not allowed until it ends.")
                          .arg(holderName(holder), commandClassName(cls)));
    }
    if (state == MachState::NONE)
        return refusal(QStringLiteral("The machine has not reported its state yet."));
    switch (cls) {
    case CommandClass::Overrides:
    case CommandClass::Reset:
        return allow();
    case CommandClass::Jog:
        if (state == MachState::IDLE || state == MachState::SYSTEM_CTRL)
            return allow();
        break;
    default:
        if (state == MachState::IDLE)
            return allow();
        break;
    }
    return refusal(QStringLiteral("Machine is busy (%1).\n%2 needs an idle machine.")
                      .arg(GetMachStateDescription(state), commandClassName(cls)));
}

CommandClass mdiClass(const QString &line)
{
    QString text = line.trimmed().toUpper();
    if (text.startsWith(QLatin1Char('>')))
        text.remove(0, 1);
    // Comments say nothing about what the line does.
    static const QRegularExpression comments(QStringLiteral("\\([^)]*\\)|;.*$"));
    text.remove(comments);
    static const QRegularExpression word(QStringLiteral("([A-Z])\\s*([-+]?[0-9]*\\.?[0-9]*)"));
    bool any = false;
    bool onlySpindleStop = true;
    bool onlyOutputsOff = true;
    bool onlyModal = true;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        any = true;
        const QChar letter = m.captured(1).at(0);
        const double value = m.captured(2).toDouble();
        const bool m5 = letter == QLatin1Char('M') && value == 5;
        const bool m9 = letter == QLatin1Char('M') && value == 9;
        onlySpindleStop = onlySpindleStop && m5;
        onlyOutputsOff = onlyOutputsOff && m9;
        // Units, distance mode, plane, the work coordinate systems.
        const bool modal = letter == QLatin1Char('G') &&
                           (value == 20 || value == 21 || value == 90 || value == 91 || value == 17 ||
                            value == 18 || value == 19 || (value >= 54 && value <= 59.3));
        onlyModal = onlyModal && modal;
    }
    if (!any)
        return CommandClass::Motion;
    if (onlySpindleStop)
        return CommandClass::SpindleStop;
    if (onlyOutputsOff)
        return CommandClass::OutputsOff;
    if (onlyModal)
        return CommandClass::Coordinates;
    return CommandClass::Motion;
}

// ---- the senders ----------------------------------------------------------------------

template <class F>
bool GatedCommands::pass(CommandClass cls, const char *what, F &&send)
{
    const auto *hold = dynamic_cast<const MachineHold *>(this);
    // Once the quit has stopped the machine, nothing may set it going again (a step of a
    // procedure whose box the quit closed, a prompt's answer): only stops go.
    if (m_gate->m_closedForQuit.load() && !alwaysPasses(cls)) {
        LOG_INFO() << QStringLiteral("Not sent while quitting: %1").arg(QString::fromLatin1(what));
        return false;
    }
    const GateVerdict v = m_gate->check(cls, m_actor, hold);
    const bool upkeep = m_actor == Actor::System && (cls == CommandClass::Settings || cls == CommandClass::Coordinates);
    if (!v.allowed) {
        if (upkeep && m_gate->holdBackSystem(QString::fromLatin1(what), std::function<void(CommandSet &)>(send)))
            return false;
        // A step of a run that an abort ended, taken before its own reset: the operator
        // asked for nothing, so nothing is shown.
        if (hold && !m_gate->knows(hold)) {
            LOG_INFO() << QStringLiteral("Not sent after its run ended: %1").arg(QString::fromLatin1(what));
            return false;
        }
        // A run's own step, or the leaving of a mode a run entered, with the link gone: the
        // lost link is what the operator is told, not the refusal of a step nobody asked for.
        if ((hold || cls == CommandClass::ModeExit) && m_gate->m_state.load() == MachState::OFFLINE) {
            LOG_INFO() << QStringLiteral("Not sent with the link lost: %1").arg(QString::fromLatin1(what));
            return false;
        }
        m_gate->refuse(QString::fromLatin1(what), v);
        return false;
    }
    // What waited goes before anything newer of the upkeep's.
    if (upkeep && m_gate->m_anyHeldBack.load())
        m_gate->flushHeldBack();
    send(*m_gate->m_comm);
    // The operator's own spindle command: a speed read from now on is one somebody asked for.
    if (cls == CommandClass::Spindle && !hold)
        m_gate->m_spindleStoppedByAbort = false;
    return true;
}

void GatedCommands::askBack(CommandSet &c, ReadBack what) const
{
    // The sync at connection asks for every value itself.
    if (m_actor != Actor::System)
        readBack(c, what);
}

GateVerdict GatedCommands::verdict(CommandClass cls) const
{
    return m_gate->check(cls, m_actor, dynamic_cast<const MachineHold *>(this));
}

bool GatedCommands::requestAbort()
{
    // Whether the board's abort stops its spindle is its own affair: a cutter left turning
    // after the operator's ABORT is never what was asked, so the spindle is told to stop too.
    const bool sent = pass(CommandClass::Stop, "abort", [](CommandSet &c) { c.requestAbort(); });
    if (sent)
        m_gate->m_spindleStoppedByAbort = true;
    spindleOff();
    return sent;
}
bool GatedCommands::requestFeedHold()
{
    return pass(CommandClass::Stop, "feed hold", [](CommandSet &c) { c.requestFeedHold(); });
}
bool GatedCommands::requestCycleStop()
{
    return pass(CommandClass::Stop, "cycle stop", [](CommandSet &c) { c.requestCycleStop(); });
}
bool GatedCommands::requestCycleStart()
{
    return pass(CommandClass::StreamStart, "cycle start", [](CommandSet &c) { c.requestCycleStart(); });
}
bool GatedCommands::increaseFeedOverride()
{
    return pass(CommandClass::Overrides, "feed override", [](CommandSet &c) { c.increaseFeedOverride(); });
}
bool GatedCommands::decreaseFeedOverride()
{
    return pass(CommandClass::Overrides, "feed override", [](CommandSet &c) { c.decreaseFeedOverride(); });
}
bool GatedCommands::increaseSpindleOverride()
{
    return pass(CommandClass::Overrides, "spindle override", [](CommandSet &c) { c.increaseSpindleOverride(); });
}
bool GatedCommands::decreaseSpindleOverride()
{
    return pass(CommandClass::Overrides, "spindle override", [](CommandSet &c) { c.decreaseSpindleOverride(); });
}
bool GatedCommands::resetOverrides()
{
    return pass(CommandClass::Overrides, "override reset", [](CommandSet &c) { c.resetOverrides(); });
}
bool GatedCommands::sysMode(SysModes mode)
{
    return pass(CommandClass::SystemMode, "system mode", [mode](CommandSet &c) { c.sysMode(mode); });
}
bool GatedCommands::sysModeRestore()
{
    return pass(CommandClass::SystemMode, "system mode", [](CommandSet &c) { c.sysModeRestore(); });
}
bool GatedCommands::sysModeExit()
{
    return pass(CommandClass::ModeExit, "system mode exit", [this](CommandSet &c) {
        c.sysModeExit();
        m_gate->m_changeAsked = false;
    });
}
bool GatedCommands::motorReset(quint8 driver)
{
    return pass(CommandClass::Reset, "motor reset", [driver](CommandSet &c) { c.motorReset(driver); });
}
bool GatedCommands::setAxisHomed(quint8 axis, bool homeState)
{
    return pass(CommandClass::Coordinates, "homed flag", [this, axis, homeState](CommandSet &c) {
        c.setAxisHomed(axis, homeState);
        askBack(c, ReadBack::Homed);
    });
}
bool GatedCommands::requestHoming(quint8 axis)
{
    return pass(CommandClass::Motion, "homing", [axis](CommandSet &c) { c.requestHoming(axis); });
}
bool GatedCommands::manualZero(quint8 axis)
{
    return pass(CommandClass::Coordinates, "zero", [this, axis](CommandSet &c) {
        c.manualZero(axis);
        askBack(c, ReadBack::WorkOffsets);
    });
}
bool GatedCommands::adjustStall(const QString &dir)
{
    return pass(CommandClass::Settings, "stall adjustment", [dir](CommandSet &c) { c.adjustStall(dir); });
}
bool GatedCommands::setAxisPosition(quint8 axis, float newPosition)
{
    return pass(CommandClass::Coordinates, "set position", [this, axis, newPosition](CommandSet &c) {
        c.setAxisPosition(axis, newPosition);
        askBack(c, ReadBack::WorkOffsets);
    });
}
bool GatedCommands::setWorkOffset(quint8 offsetIndex, quint8 offsetAxis, float offsetValue)
{
    return pass(CommandClass::Coordinates, "work offset", [=, this](CommandSet &c) {
        c.setWorkOffset(offsetIndex, offsetAxis, offsetValue);
        askBack(c, ReadBack::WorkOffsets);
    });
}
bool GatedCommands::jogDistance(float x, float y, float z, float a, float speed)
{
    const bool none = x == 0 && y == 0 && z == 0 && a == 0;
    return pass(none ? CommandClass::Stop : CommandClass::Jog, "jog",
                [=](CommandSet &c) { c.jogDistance(x, y, z, a, speed); });
}
bool GatedCommands::jogSpeed(const AxisFloats &targetSpeeds)
{
    const bool stop = std::all_of(targetSpeeds.begin(), targetSpeeds.end(), [](float v) { return v == 0; });
    return pass(stop ? CommandClass::Stop : CommandClass::Jog, "jog",
                [&targetSpeeds](CommandSet &c) { c.jogSpeed(targetSpeeds); });
}
bool GatedCommands::jogSetSpeed(float newSpeed)
{
    return pass(CommandClass::Overrides, "jog speed", [newSpeed](CommandSet &c) { c.jogSetSpeed(newSpeed); });
}
bool GatedCommands::jogMpos(float x, float y, float z, float a, float f)
{
    return pass(CommandClass::Motion, "move", [=](CommandSet &c) { c.jogMpos(x, y, z, a, f); });
}
bool GatedCommands::jogPendant(const AxisFloats &targetDelta)
{
    const bool none = std::all_of(targetDelta.begin(), targetDelta.end(), [](float v) { return v == 0; });
    return pass(none ? CommandClass::Stop : CommandClass::Jog, "handwheel jog",
                [&targetDelta](CommandSet &c) { c.jogPendant(targetDelta); });
}
bool GatedCommands::setOutput(quint8 outputNum, bool outputState)
{
    // Output 0 runs the spindle in the spindle's output mode: the spindle's rule, not an output's.
    const bool spindle = outputState && outputNum == 0 && m_gate->m_state_model &&
                         m_gate->m_state_model->get_value(QStringLiteral("spindle_mode")).toInt() ==
                             int(SpindleModes::output);
    const CommandClass cls =
        !outputState ? CommandClass::OutputsOff : spindle ? CommandClass::Spindle : CommandClass::Outputs;
    return pass(cls, "output", [=](CommandSet &c) { c.setOutput(outputNum, outputState); });
}
bool GatedCommands::sendMdi(const QString &mdiString)
{
    const CommandClass cls = mdiClass(mdiString);
    return pass(cls, "MDI", [this, mdiString](CommandSet &c) {
        c.sendMdi(mdiString);
        if (mdiChangesOffsets(mdiString))
            askBack(c, ReadBack::Modal);
    });
}
bool GatedCommands::setToolDiameter(float newDiameter)
{
    return pass(CommandClass::Coordinates, "tool diameter", [this, newDiameter](CommandSet &c) {
        c.setToolDiameter(newDiameter);
        askBack(c, ReadBack::ToolDiameter);
    });
}
bool GatedCommands::setToolOffset(float newOffset)
{
    return pass(CommandClass::Coordinates, "tool offset", [this, newOffset](CommandSet &c) {
        c.setToolOffset(newOffset);
        askBack(c, ReadBack::ToolOffset);
    });
}
bool GatedCommands::setSpindleOffset(float newOffset)
{
    return pass(CommandClass::Coordinates, "spindle offset",
                [newOffset](CommandSet &c) { c.setSpindleOffset(newOffset); });
}
bool GatedCommands::spindleRelease()
{
    // The operator's answer to the board's own spindle prompt in a program: the board
    // waits for it, so neither the program's hold nor the prompt's state may refuse it.
    const MachState state = m_gate->machState();
    if ((state == MachState::SPINDLE_USER_ON || state == MachState::SPINDLE_USER_OFF) && !m_gate->m_closedForQuit.load()) {
        m_gate->m_comm->spindleRelease();
        return true;
    }
    return pass(CommandClass::Spindle, "tool release", [](CommandSet &c) { c.spindleRelease(); });
}
bool GatedCommands::spindleForward()
{
    return pass(CommandClass::Spindle, "spindle", [](CommandSet &c) { c.spindleForward(); });
}
bool GatedCommands::spindleReverse()
{
    return pass(CommandClass::Spindle, "spindle", [](CommandSet &c) { c.spindleReverse(); });
}
bool GatedCommands::spindleOff()
{
    return pass(CommandClass::SpindleStop, "spindle off", [](CommandSet &c) { c.spindleOff(); });
}
bool GatedCommands::spindleFrequency(float newFreq)
{
    return pass(CommandClass::Spindle, "spindle speed", [newFreq](CommandSet &c) { c.spindleFrequency(newFreq); });
}
bool GatedCommands::probeStart()
{
    return pass(CommandClass::Motion, "probe", [](CommandSet &c) { c.probeStart(); });
}
bool GatedCommands::toolsetStart()
{
    return pass(CommandClass::Motion, "tool setter", [](CommandSet &c) { c.toolsetStart(); });
}
bool GatedCommands::modifySetting(quint8 settingNum, quint8 targetAxis, const SettingValue &settingValue)
{
    const GateVerdict v = m_gate->check(CommandClass::Settings, m_actor, dynamic_cast<const MachineHold *>(this));
    if (v.allowed) {
        // A value held back earlier is older than this one: it must not follow it.
        m_gate->dropHeldBack(settingNum, targetAxis);
        m_gate->m_comm->modifySetting(settingNum, targetAxis, settingValue);
        return true;
    }
    if (m_actor != Actor::Holder && m_gate->machState() != MachState::OFFLINE &&
        m_gate->holder() != Holder::LinkLost) {
        m_gate->holdBackSetting(settingNum, targetAxis, settingValue, m_actor == Actor::Operator);
        return false;
    }
    // With no board the store keeps the value and the sync at connection sends it; a value
    // held back before the link went is older, and the sync's must not be overwritten by it.
    m_gate->dropHeldBack(settingNum, targetAxis);
    LOG_INFO() << QStringLiteral("Setting %1 not sent: %2").arg(settingNum).arg(QString(v.why).replace('\n', ' '));
    return false;
}
bool GatedCommands::saveSettings()
{
    const GateVerdict v = m_gate->check(CommandClass::Settings, m_actor, dynamic_cast<const MachineHold *>(this));
    if (v.allowed) {
        m_gate->m_comm->saveSettings();
        return true;
    }
    if (m_actor != Actor::Holder && m_gate->machState() != MachState::OFFLINE &&
        m_gate->holder() != Holder::LinkLost) {
        m_gate->holdBackSave(m_actor == Actor::Operator);
        return false;
    }
    m_gate->refuse(QStringLiteral("settings save"), v);
    return false;
}

// ---- holds ----------------------------------------------------------------------------

namespace {
class SystemCommands : public GatedCommands {
public:
    explicit SystemCommands(MachineGate *gate)
        : GatedCommands(gate, Actor::System) {}
};
} // namespace

MachineHold::MachineHold(MachineGate *gate, Holder kind, bool nested)
    : GatedCommands(gate, Actor::Holder)
    , m_kind(kind)
    , m_nested(nested)
    , m_gateAlive(gate)
{
}

MachineHold::~MachineHold()
{
    if (m_gateAlive)
        m_gate->release(this);
}

bool MachineHold::holding() const
{
    std::lock_guard lock(m_gate->m_mutex);
    return !m_gate->m_holds.empty() && m_gate->m_holds.back() == this;
}

// ---- the gate -------------------------------------------------------------------------

MachineGate::MachineGate(CommandSet *comm, HardwareState *state, QObject *parent)
    : QObject(parent)
    , GatedCommands(this, Actor::Operator)
    , m_comm(comm)
    , m_state_model(state)
    , m_system(std::make_unique<SystemCommands>(this))
{
    if (state)
        m_state.store(state->mach_state);
}

MachineGate::~MachineGate()
{
    // Holds outliving the gate must not reach back into it.
    std::lock_guard lock(m_mutex);
    m_holds.clear();
}

void MachineGate::followBus(HardwareEvents *bus)
{
    m_bus = bus;
    // A start waiting for the board's answer goes once the board has given it.
    connect(bus, &HardwareEvents::planner_update, this, [this] { startAnswered(); }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::status_received, this, [this] { startAnswered(); }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::current_units, this, [this](const QString &units) {
        m_boardUnits = units == QLatin1String("imperial") ? 1 : 0;
    }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::mach_state, this, [this](MachState s) { noteMachState(s); },
            Qt::DirectConnection);
    connect(bus, &HardwareEvents::toolchange_request, this, [this] { m_changeAsked = true; }, Qt::DirectConnection);
    connect(bus, &HardwareEvents::abort, this, [this] {
        m_changeAsked = false;
        dropPendingStarts();
        endHolds();
    }, Qt::DirectConnection);
    // The state is reported only when it changes: a program or macro that ends after the
    // board went IDLE frees the machine with no new state, so held-back settings are
    // tried again at each status report while any wait.
    connect(bus, &HardwareEvents::status_received, this, [this] {
        if (m_anyHeldBack.load())
            QMetaObject::invokeMethod(this, [this] { flushHeldBack(); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

void MachineGate::noteMachState(MachState state)
{
    const MachState before = m_state.exchange(state);
    const auto noBoard = [](MachState s) { return s == MachState::NONE || s == MachState::OFFLINE; };
    if (noBoard(state) && !noBoard(before)) {
        dropPendingStarts();
        // The next connection's sync sends the upkeep's values again, to the board then found.
        std::lock_guard lock(m_mutex);
        m_systemHeldBack.clear();
        m_anyHeldBack = !m_heldBack.empty() || m_saveHeldBack;
    }
    if (state == MachState::IDLE)
        QMetaObject::invokeMethod(this, [this] { flushHeldBack(); }, Qt::QueuedConnection);
}

Holder MachineGate::streamHolder() const
{
    if (!m_state_model)
        return Holder::None;
    if (m_state_model->job_streaming.load())
        return Holder::Job;
    if (m_state_model->macro_running.load() || m_state_model->macro_pending.load())
        return Holder::Macro;
    return Holder::None;
}

Holder MachineGate::holder() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_holds.empty())
            return m_holds.back()->kind();
    }
    const Holder stream = streamHolder();
    if (stream != Holder::None)
        return stream;
    return m_state.load() == MachState::OFFLINE ? Holder::LinkLost : Holder::None;
}

bool MachineGate::held() const
{
    const Holder h = holder();
    return h != Holder::None && h != Holder::LinkLost;
}

GateVerdict MachineGate::check(CommandClass cls, Actor actor, const MachineHold *by) const
{
    Holder now = holder();
    if (by) {
        std::lock_guard lock(m_mutex);
        // A hold waiting under another acts as the operator does.
        const bool top = !m_holds.empty() && m_holds.back() == by;
        const bool known = std::find(m_holds.begin(), m_holds.end(), by) != m_holds.end();
        if (!known) {
            actor = Actor::Holder;
            now = Holder::None; // released: nothing of its own passes but the stops
        } else if (!top) {
            actor = Actor::Operator;
        }
    }
    // The board asked for a program's tool change: its report of the change may still be on
    // its way, and leaving the mode is what lets the program go on.
    if (cls == CommandClass::ModeExit && m_changeAsked.load() && (now == Holder::Job || now == Holder::Macro))
        return gatePolicy(cls, MachState::TOOLCHANGE_START, now, actor);
    return gatePolicy(cls, m_state.load(), now, actor);
}

void MachineGate::refuse(const QString &what, const GateVerdict &verdict)
{
    LOG_WARNING() << QStringLiteral("Refused %1: %2").arg(what, QString(verdict.why).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    emit refused(verdict.why);
}

std::unique_ptr<MachineHold> MachineGate::hold(Holder kind, const QString &what)
{
    return holdUnder(kind, Holder::None, what);
}

std::unique_ptr<MachineHold> MachineGate::holdUnder(Holder kind, Holder under, const QString &what)
{
    const Holder now = holder();
    GateVerdict v;
    const bool nested = under != Holder::None && now == under;
    if (nested) {
        v = allow();
    } else if (now != Holder::None && now != Holder::LinkLost) {
        v = refusal(QStringLiteral("%1 is running.\n%2 cannot start until it ends.")
                       .arg(holderName(now), what.isEmpty() ? holderName(kind) : what));
    } else {
        // Taking the machine needs what a move needs of a free machine.
        v = gatePolicy(CommandClass::SystemMode, m_state.load(), Holder::None, Actor::Operator);
    }
    if (!v.allowed) {
        refuse(holderName(kind), v);
        return nullptr;
    }
    std::unique_ptr<MachineHold> h(new MachineHold(this, kind, nested));
    std::lock_guard lock(m_mutex);
    m_holds.push_back(h.get());
    LOG_INFO() << QStringLiteral("%1 holds the machine").arg(holderName(kind));
    return h;
}

void MachineGate::endHolds()
{
    // Ended here, in the thread that hears the abort: a procedure's own reset runs later in
    // its thread, and a step it takes meanwhile (a mode request, a move) must not pass.
    std::vector<MachineHold *> ended;
    {
        std::lock_guard lock(m_mutex);
        ended.swap(m_holds);
    }
    for (const MachineHold *h : ended)
        LOG_INFO() << QStringLiteral("%1 released the machine (abort)").arg(holderName(h->kind()));
    if (!ended.empty())
        QMetaObject::invokeMethod(this, [this] { flushHeldBack(); }, Qt::QueuedConnection);
}

bool MachineGate::knows(const MachineHold *hold) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_holds.begin(), m_holds.end(), hold) != m_holds.end();
}

void MachineGate::release(MachineHold *hold)
{
    bool freed = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_holds.begin(), m_holds.end(), hold);
        if (it == m_holds.end())
            return;
        m_holds.erase(it);
        freed = m_holds.empty();
    }
    LOG_INFO() << QStringLiteral("%1 released the machine").arg(holderName(hold->kind()));
    if (freed)
        QMetaObject::invokeMethod(this, [this] { flushHeldBack(); }, Qt::QueuedConnection);
}

bool MachineGate::startStream(GcodeSender *sender, qint64 line, std::optional<int> units)
{
    const bool macro = sender->tag() == QLatin1String("macro");
    const Holder mine = macro ? Holder::Macro : Holder::Job;
    const Holder now = holder();
    // A start of the stream that already holds the machine is its own (a restart after
    // a restore); anything else holding it refuses the start.
    const Actor actor = now == mine ? Actor::Holder : Actor::Operator;
    const GateVerdict v = gatePolicy(CommandClass::StreamStart, m_state.load(), now, actor);
    if (!v.allowed) {
        refuse(macro ? QStringLiteral("macro start") : QStringLiteral("program start"), v);
        return false;
    }
    // The program sets the spindle as it needs.
    m_spindleStoppedByAbort = false;
    if (m_state_model) {
        if (macro)
            m_state_model->macro_running = true;
        else
            m_state_model->job_streaming = true;
        m_state_model->macro_lines = macro;
    }
    if (macro)
        m_macroStream = sender;
    // The program's own G54..G59 and G92 change the board's coordinates as the operator's would.
    sender->setCoordinatesReadBack([gate = QPointer<MachineGate>(this)] {
        if (gate)
            readBack(*gate->m_comm, ReadBack::Modal);
    });
    // A program read in its analysis' units is kept in them when it goes on after a pause
    // or its tool change.
    if (units) {
        sender->setBeforeChangeResume([this, guard = QPointer<GcodeSender>(sender)] {
            GcodeSender *s = guard.data();
            const std::optional<int> back = s ? unitsToPutBack(s) : std::nullopt;
            if (!back)
                return false;
            sendUnitsFirst(s, 0, *back, PendingStart::AfterChange);
            return true;
        });
    } else {
        sender->setBeforeChangeResume(nullptr);
    }
    if (!units || !m_bus) {
        sender->start_streaming(line);
        return true;
    }
    // The board reads the program's lines in the units the analysis read them in, whatever
    // the panel left it in: the units go first, and the lines only once the board has
    // answered a question asked after them (lines of the streamer's own link could
    // otherwise reach it first).
    sendUnitsFirst(sender, line, *units, PendingStart::Start);
    return true;
}

void MachineGate::sendUnitsFirst(GcodeSender *sender, qint64 line, int units, int kindValue)
{
    const auto kind = PendingStart::Kind(kindValue);
    const bool resume = kind != PendingStart::Start;
    m_comm->sendMdi(units == 1 ? QStringLiteral(">G20") : QStringLiteral(">G21"));
    m_comm->requestUnits();
    m_comm->requestStreamBuffer();
    const quint64 fence = m_comm->streamBufferRequests();
    LOG_INFO() << QStringLiteral("%1 %2: units %3 first")
                      .arg(sender->tag(), resume ? QStringLiteral("resume") : QStringLiteral("start"),
                           units == 1 ? QStringLiteral("G20") : QStringLiteral("G21"));
    {
        std::lock_guard lock(m_mutex);
        m_pendingStarts.push_back({QPointer<QObject>(sender), line, fence, kind});
        m_anyPendingStart = true;
    }
    startAnswered();
}

void MachineGate::startAnswered()
{
    if (!m_anyPendingStart.load())
        return;
    std::vector<PendingStart> due;
    {
        std::lock_guard lock(m_mutex);
        const quint64 reports = m_bus ? m_bus->streamBufferReports.load() : ~quint64(0);
        for (auto it = m_pendingStarts.begin(); it != m_pendingStarts.end();) {
            if (reports >= it->fence) {
                due.push_back(*it);
                it = m_pendingStarts.erase(it);
            } else {
                ++it;
            }
        }
        m_anyPendingStart = !m_pendingStarts.empty();
    }
    if (due.empty())
        return;
    // After a tool change the board goes on here: the stream's flow never waits for the GUI.
    for (auto it = due.begin(); it != due.end();) {
        if (it->kind == PendingStart::AfterChange) {
            if (auto *sender = qobject_cast<GcodeSender *>(it->sender.data()))
                sender->continueAfterChange();
            it = due.erase(it);
        } else {
            ++it;
        }
    }
    if (due.empty())
        return;
    QMetaObject::invokeMethod(this, [this, due] {
        for (const PendingStart &p : due) {
            auto *sender = qobject_cast<GcodeSender *>(p.sender.data());
            // Cancelled meanwhile (an abort, a lost link): the program no longer holds the machine.
            const bool macro = sender && sender->tag() == QLatin1String("macro");
            const bool stillHeld = m_state_model && (macro ? m_state_model->macro_running.load()
                                                           : m_state_model->job_streaming.load());
            if (!sender || (!stillHeld && m_state_model))
                continue;
            if (p.kind == PendingStart::Resume)
                sender->resume_streaming();
            else
                sender->start_streaming(p.line);
        }
    }, Qt::QueuedConnection);
}

void MachineGate::dropPendingStarts()
{
    std::lock_guard lock(m_mutex);
    m_pendingStarts.clear();
    m_anyPendingStart = false;
}

bool MachineGate::resumeStream(GcodeSender *sender)
{
    const Holder mine = sender->tag() == QLatin1String("macro") ? Holder::Macro : Holder::Job;
    const Holder now = holder();
    const Actor actor = now == mine ? Actor::Holder : Actor::Operator;
    const GateVerdict v = gatePolicy(CommandClass::StreamStart, m_state.load(), now, actor);
    if (!v.allowed) {
        refuse(QStringLiteral("resume"), v);
        return false;
    }
    m_spindleStoppedByAbort = false;
    const std::optional<int> units = sender->hasBeforeChangeResume() ? unitsToPutBack(sender) : std::nullopt;
    if (!units || !m_bus) {
        sender->resume_streaming();
        return true;
    }
    // Put back in the program's units before it reads more of the program.
    sendUnitsFirst(sender, 0, *units, PendingStart::Resume);
    return true;
}

std::optional<int> MachineGate::unitsToPutBack(const GcodeSender *sender) const
{
    // The units the board read the program's last lines in: those after the last line it
    // took that changes them (or at the start line). Mid-program the board is told only when
    // it left them meanwhile: its planner may hold lines read in them.
    const int board = m_boardUnits.load();
    if (board < 0)
        return std::nullopt;
    const int last = sender->lastCoordinatesLine();
    const qint64 at = last > 0 ? qint64(last) + 1 : std::max<qint64>(sender->startLine(), 1);
    const std::optional<GcodeModalState> modal = modalStateAt(sender->tag(), at);
    if (!modal || modal->units == board)
        return std::nullopt;
    LOG_WARNING() << QStringLiteral("The board left the program's units while it was paused: put back in %1")
                         .arg(modal->units == 1 ? QStringLiteral("inches") : QStringLiteral("millimetres"));
    return modal->units;
}

GcodeSender *MachineGate::macroStream() const
{
    return qobject_cast<GcodeSender *>(m_macroStream.data());
}

void MachineGate::holdStream(GcodeSender *sender)
{
    sender->hold_streaming();
}

void MachineGate::stopStream(GcodeSender *sender)
{
    sender->stop_streaming();
}

bool MachineGate::bootloaderJump()
{
    const GateVerdict v = check(CommandClass::Firmware, Actor::Operator, nullptr);
    auto *port = qobject_cast<CommPort *>(m_comm);
    if (!v.allowed || !port) {
        if (!v.allowed)
            refuse(QStringLiteral("bootloader jump"), v);
        return false;
    }
    port->bootloaderJump();
    return true;
}

GateVerdict MachineGate::leaveVerdict(const QString &what) const
{
    const MachState state = m_state.load();
    if (state == MachState::OFFLINE)
        return allow();
    const Holder now = holder();
    if (now == Holder::LinkLost)
        return allow();
    if (now != Holder::None)
        return refusal(QStringLiteral("%1 is running.\n%2 is not allowed until it ends.").arg(holderName(now), what));
    // NONE: no board has reported yet.
    if (state == MachState::IDLE || state == MachState::NONE)
        return allow();
    return refusal(QStringLiteral("Machine is busy (%1).\n%2 needs an idle machine.")
                        .arg(GetMachStateDescription(state), what));
}

void MachineGate::closeForQuit()
{
    m_closedForQuit = true;
}

bool MachineGate::mayLeave(const QString &what)
{
    const GateVerdict v = leaveVerdict(what);
    if (!v.allowed)
        refuse(what, v);
    return v.allowed;
}

int MachineGate::pendingSettings() const
{
    std::lock_guard lock(m_mutex);
    return int(m_heldBack.size()) + (m_saveHeldBack ? 1 : 0);
}

QString MachineGate::heldBackText()
{
    return QStringLiteral("The machine is busy: this setting is held back and sent to the board once it is "
                          "idle and nothing runs.");
}

void MachineGate::holdBackSetting(quint8 number, quint8 axis, const SettingValue &value, bool tell)
{
    {
        std::lock_guard lock(m_mutex);
        m_heldBack.insert_or_assign(std::make_pair(number, axis), value);
        m_anyHeldBack = true;
    }
    LOG_INFO() << QStringLiteral("Setting %1 (axis %2) held back until the machine is idle").arg(number).arg(axis);
    // Each edit is told: the operator must not take a later one for sent.
    if (tell)
        emit settingsHeldBack(heldBackText());
}

void MachineGate::holdBackSave(bool tell)
{
    {
        std::lock_guard lock(m_mutex);
        m_saveHeldBack = true;
        m_anyHeldBack = true;
    }
    LOG_INFO() << QStringLiteral("Settings save held back until the machine is idle");
    if (tell)
        emit settingsHeldBack(heldBackText());
}

void MachineGate::dropHeldBack(quint8 number, quint8 axis)
{
    if (!m_anyHeldBack.load())
        return;
    std::lock_guard lock(m_mutex);
    m_heldBack.erase(std::make_pair(number, axis));
    m_anyHeldBack = !m_heldBack.empty() || m_saveHeldBack || !m_systemHeldBack.empty();
}

bool MachineGate::holdBackSystem(const QString &what, std::function<void(CommandSet &)> send)
{
    if (machState() == MachState::OFFLINE || holder() == Holder::LinkLost)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_systemHeldBack.emplace_back(what, std::move(send));
        m_anyHeldBack = true;
    }
    LOG_INFO() << QStringLiteral("The %1 waits until nothing holds the machine").arg(what);
    return true;
}

int MachineGate::pendingSystem() const
{
    std::lock_guard lock(m_mutex);
    return int(m_systemHeldBack.size());
}

void MachineGate::flushHeldBack()
{
    if (!free())
        return;
    std::map<std::pair<quint8, quint8>, SettingValue> settings;
    bool save = false;
    std::vector<std::pair<QString, std::function<void(CommandSet &)>>> upkeep;
    {
        std::lock_guard lock(m_mutex);
        settings.swap(m_heldBack);
        std::swap(save, m_saveHeldBack);
        upkeep.swap(m_systemHeldBack);
        m_anyHeldBack = false;
    }
    if (settings.empty() && !save && upkeep.empty())
        return;
    LOG_INFO() << QStringLiteral("Sending %1 held-back settings and %2 other held-back commands")
                      .arg(settings.size())
                      .arg(upkeep.size());
    for (const auto &[key, value] : settings)
        m_comm->modifySetting(key.first, key.second, value);
    if (save)
        m_comm->saveSettings();
    for (const auto &[what, send] : upkeep)
        send(*m_comm);
}
