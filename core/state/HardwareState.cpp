#include "core/state/HardwareState.h"
#include "core/state/MachineGate.h"

#include "core/ControllerModel.h"
#include "core/TouchScreen.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "core/store/StoreErrors.h"
#include "core/store/StoreWriter.h"

#include <QHash>
#include <cmath>

namespace {

enum class Kind { Int, Double, Text, List };

struct KeyDef {
    Kind kind;
    QVariant fallback;
};

QVariantList zeros4()
{
    return {0.0, 0.0, 0.0, 0.0};
}

const QHash<QString, KeyDef> &keyDefs()
{
    static const QHash<QString, KeyDef> defs{
        {QStringLiteral("current_tool"), {Kind::Int, 0}},
        {QStringLiteral("next_tool"), {Kind::Int, 0}},
        // 1: what the spindle holds is not known ("current_tool" then reads 0, as it did
        // before this key was kept).
        {QStringLiteral("tool_unknown"), {Kind::Int, 0}},
        {QStringLiteral("tool_offset"), {Kind::Double, 0.0}},
        {QStringLiteral("tool_diameter"), {Kind::Double, 0.0}},
        {QStringLiteral("spindle_offset"), {Kind::Double, 0.0}},
        {QStringLiteral("wcs_offsets"), {Kind::List, zeros4()}},
        {QStringLiteral("spindle_mode"), {Kind::Int, 255}},
        {QStringLiteral("probe_speed"), {Kind::Double, 0.0}},
        {QStringLiteral("max_travel"), {Kind::List, zeros4()}},
        {QStringLiteral("last_wcs"), {Kind::Text, QStringLiteral("G54")}},
    };
    return defs;
}

// A stored value that does not read as the key's type counts as never stored.
QVariant convert(const QVariant &stored, const KeyDef &def)
{
    bool ok = false;
    switch (def.kind) {
    case Kind::Int: {
        const int v = stored.toInt(&ok);
        if (ok)
            return v;
        // Numbers may come back as text, possibly written as a decimal.
        const double d = stored.toDouble(&ok);
        if (ok && d == static_cast<double>(static_cast<int>(d)))
            return static_cast<int>(d);
        return def.fallback;
    }
    case Kind::Double: {
        const double v = stored.toDouble(&ok);
        return ok ? QVariant(v) : def.fallback;
    }
    case Kind::Text:
        if (stored.typeId() == QMetaType::QString || stored.canConvert<QString>())
            return stored.toString();
        return def.fallback;
    case Kind::List: {
        if (!stored.canConvert<QVariantList>())
            return def.fallback;
        QVariantList out;
        for (const QVariant &item : stored.toList()) {
            const double v = item.toDouble(&ok);
            if (!ok)
                return def.fallback;
            out.append(v);
        }
        return out;
    }
    }
    return def.fallback;
}

QVariantList toVariantList(const AxisVector &values)
{
    QVariantList out;
    for (double v : values)
        out.append(v);
    return out;
}

} // namespace

HardwareState::HardwareState(ControllerModel *controller_, Settings *settings_, CommandSet *comm_)
    : QObject(controller_)
    , controller(controller_)
    , comm(comm_ ? comm_ : (controller_ ? controller_->comm : nullptr))
    , settings(settings_)
    // Opened by name: the application-wide names stay those of the main program.
    , m_store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QStringLiteral("Korvel"), QStringLiteral("QMX-StateTracker")))
{
    registerEventMetaTypes();
    // The board reports its tool offset only when asked (at connection); every procedure
    // that changes it reads this copy to find where a tool's tip was, so it follows what
    // the program sent.
    if (comm) {
        connect(comm, &CommandSet::tool_offset_sent, this, [this](double offset) {
            set_value(QStringLiteral("tool_offset"), std::round(offset * 1e5) / 1e5);
        });
        // The board never reports its spindle reference when asked: what was sent is it.
        connect(comm, &CommandSet::spindle_offset_sent, this, [this](double offset) {
            set_value(QStringLiteral("spindle_offset"), std::round(offset * 1e5) / 1e5);
        });
        connect(comm, &CommandSet::tool_diameter_sent, this, [this](double diameter) {
            set_value(QStringLiteral("tool_diameter"), std::round(diameter * 1e5) / 1e5);
        });
        connect(comm, &CommandSet::rotary_switch_sent, this, [this](bool enabled) { take_rotary_switch(enabled); });
    }
}

HardwareState::~HardwareState() = default;

QVariant HardwareState::get_value(const QString &parameter) const
{
    const auto it = keyDefs().constFind(parameter);
    if (it == keyDefs().constEnd())
        return {};
    // What this run set is the value, whether or not the store could keep its copy.
    if (const auto mem = m_memory.constFind(parameter); mem != m_memory.constEnd()) {
        if (!mem->isValid() || mem->isNull())
            return {};
        return convert(*mem, *it);
    }
    if (!m_store->contains(parameter))
        return it->fallback;
    const QVariant stored = m_store->value(parameter);
    if (!stored.isValid() || stored.isNull())
        return {};
    return convert(stored, *it);
}

void HardwareState::set_value(const QString &parameter, const QVariant &value)
{
    // Whoever books a tool in the spindle knows what it holds.
    if (parameter == QLatin1String("current_tool") && spindle_tool_unknown())
        store_value(QStringLiteral("tool_unknown"), 0);
    store_value(parameter, value);
}

void HardwareState::set_spindle_tool_unknown()
{
    store_value(QStringLiteral("current_tool"), 0);
    store_value(QStringLiteral("tool_unknown"), 1);
}

bool HardwareState::spindle_tool_unknown() const
{
    return get_value(QStringLiteral("tool_unknown")).toInt() != 0;
}

bool HardwareState::storeHolds(const QString &parameter, const QVariant &value) const
{
    const QVariant stored = m_store->value(parameter);
    if (stored == value)
        return true;
    // The file gives lists and numbers back as text: the same offsets read back from the
    // board at every start of a job were written (and flushed to the disk) each time.
    const auto it = keyDefs().constFind(parameter);
    if (it == keyDefs().constEnd() || !value.isValid() || value.isNull() || !stored.isValid() || stored.isNull())
        return false;
    return convert(stored, *it) == convert(value, *it);
}

void HardwareState::store_value(const QString &parameter, const QVariant &value)
{
    // Memory first: a store that cannot be written (a full disk) must not leave the
    // program working with the older value.
    const auto mem = m_memory.constFind(parameter);
    const bool changed = mem == m_memory.constEnd() || *mem != value;
    m_memory.insert(parameter, value);
    if (changed)
        emit value_changed(parameter, value);
    // Reports repeat what the store holds; only a change costs a write (a copy the store
    // could not take is tried again with the next one).
    if (m_store->contains(parameter) && storeHolds(parameter, value))
        return;
    static const QString kStore = QStringLiteral("QMX-StateTracker");
    QString why;
    if (StoreWriter::setValue(*m_store, parameter, value, &why))
        StoreErrors::instance().succeeded(kStore);
    else
        StoreErrors::instance().failed(kStore, QStringLiteral("the machine state value \"%1\"").arg(parameter), why);
}

bool HardwareState::spindle_reference_measured() const
{
    // A measured reference is the setter's trigger height with no tool, never the top of
    // travel: zero is the value of a board and a store that were never given one.
    return get_value(QStringLiteral("spindle_offset")).toDouble() != 0.0;
}

bool HardwareState::tool_height_unknown(double oldToolOffset) const
{
    return !spindle_reference_measured() && oldToolOffset == 0.0;
}

void HardwareState::take_rotary_switch(bool enabled)
{
    rotary_enabled = enabled;
    if (!enabled)
        motor_errors[4] = false;
    if (hwEvents)
        hwEvents->rotaryEnabled = enabled;
}

void HardwareState::set_event_module(HardwareEvents *events)
{
    hwEvents = events;
    // Until the board reports its rotary switch, the program's own setting (which the sync
    // sends it) says whether A must be homed and watched.
    if (settings)
        take_rotary_switch(settings->get_parameter(MachSettings::rotary_enable).toBool());
    const auto q = Qt::QueuedConnection;
    connect(events, &HardwareEvents::mach_state, this, &HardwareState::handle_mach_state, q);
    connect(events, &HardwareEvents::system_mode, this, &HardwareState::handle_system_mode, q);
    connect(events, &HardwareEvents::current_units, this, &HardwareState::handle_current_units, q);
    connect(events, &HardwareEvents::tool_select, this, &HardwareState::handle_tool_select, q);
    connect(events, &HardwareEvents::tool_offset, this, &HardwareState::handle_tool_offset, q);
    connect(events, &HardwareEvents::tool_diameter, this, &HardwareState::handle_tool_diameter, q);
    // Paced positions are emitted in this thread: taken at once, they stay in order with
    // the transitions the bus queues.
    connect(events, &HardwareEvents::mach_pos, this, &HardwareState::handle_mach_pos);
    connect(events, &HardwareEvents::wcs_offset, this, &HardwareState::handle_wcs_offset, q);
    connect(events, &HardwareEvents::settings_spindle_mode, this, &HardwareState::handle_spindle_mode, q);
    connect(events, &HardwareEvents::spindle_offset, this, &HardwareState::handle_spindle_offset, q);
    connect(events, &HardwareEvents::settings_probe_speed, this, &HardwareState::handle_probe_speed, q);
    connect(events, &HardwareEvents::settings_max_travel, this, &HardwareState::handle_max_travel, q);
    connect(events, &HardwareEvents::wcs_current, this, &HardwareState::handle_current_wcs, q);
    connect(events, &HardwareEvents::home_state, this, &HardwareState::handle_axis_homed, q);
    connect(events, &HardwareEvents::motor_error, this, &HardwareState::handle_motor_error, q);
    connect(events, &HardwareEvents::settings_rotary_enabled, this, &HardwareState::handle_rotary_enabled, q);
    connect(events, &HardwareEvents::spindle_target, this, &HardwareState::handle_spindle_target, q);
    connect(events, &HardwareEvents::spindle_current, this, &HardwareState::handle_spindle_current, q);
    connect(events, &HardwareEvents::spindle_override, this, &HardwareState::handle_spindle_override, q);
    connect(events, &HardwareEvents::steppers_started, this, &HardwareState::handle_steppers_started, q);
    connect(events, &HardwareEvents::steppers_stopped, this, &HardwareState::handle_steppers_stopped, q);
}

bool HardwareState::mach_isready() const
{
    return mach_state == MachState::IDLE;
}

void HardwareState::toggle_units()
{
    // The operator's: refused while anything runs or the machine is not idle (mid-job
    // every later move would be read in the other unit).
    if (!gate)
        return;
    gate->sendMdi(units == QLatin1String("metric") ? QStringLiteral(">G20") : QStringLiteral(">G21"));
}

bool HardwareState::is_mach_pos_fresh()
{
    if (!mach_pos_fresh && comm)
        comm->requestMpos();
    return mach_pos_fresh;
}

void HardwareState::clear_mach_pos_fresh()
{
    mach_pos_fresh = false;
}

bool HardwareState::is_sysctrl_mode()
{
    const bool sysctrl = mach_state == MachState::SYSTEM_CTRL;
    if (!sysctrl && comm)
        comm->requestStatusLite();
    return sysctrl;
}

QString HardwareState::wcs_select_line(const QString &wcs)
{
    static const QStringList known{
        QStringLiteral("G54"), QStringLiteral("G55"), QStringLiteral("G56"), QStringLiteral("G57"),
        QStringLiteral("G58"), QStringLiteral("G59"), QStringLiteral("G59.1"), QStringLiteral("G59.2"),
        QStringLiteral("G59.3")};
    // The value comes from a file on disk; it must never carry other G-code to the board.
    return QLatin1Char('>') + (known.contains(wcs) ? wcs : QStringLiteral("G54"));
}

void HardwareState::handle_mach_state(MachState newState)
{
    prev_mach_state = mach_state;
    mach_state = newState;

    if (newState == MachState::IDLE && (prev_mach_state == MachState::NONE || prev_mach_state == MachState::SPINDLE_ERROR ||
                                        prev_mach_state == MachState::ESTOP)) {
        // Back to IDLE after a lost link, an e-stop or a spindle-drive error: whatever
        // was running is gone, so stop the program side and restore the modal state.
        emit_abort();
        if (gate) {
            gate->system().sendMdi(wcs_select_line(get_value(QStringLiteral("last_wcs")).toString()));
            if (prev_mach_state == MachState::NONE) {
                const bool imperial = settings && settings->get_parameter(QStringLiteral("imperial_units")).toBool();
                gate->system().sendMdi(imperial ? QStringLiteral(">G20") : QStringLiteral(">G21"));
            }
        }
    }

    // The link is gone (the bus reports no state): where the machine is, and whether it is
    // homed, is known again only from the board, so the work read-outs show "?" meanwhile.
    if (newState == MachState::NONE && prev_mach_state != MachState::NONE) {
        axis_homed = {false, false, false, false};
        emit_home_state();
        // The stop of a move under way is lost with the link: the next board says what moves.
        m_steppersRunning = false;
        // Nothing that ran can go on without the board: every procedure and stream ends and
        // lets go of the machine now, not when (or whether) the board is found again.
        emit_abort();
    }

    // A drive or spindle fault stops the board: whatever ran ends with it.
    if ((newState == MachState::MOTOR_ERROR || newState == MachState::SPINDLE_ERROR) && newState != prev_mach_state)
        emit_abort();

    // Entering an e-stop from any state (a spindle error or the connection too) loses the
    // position; a repeated e-stop report changes nothing.
    if (newState == MachState::ESTOP && prev_mach_state != MachState::ESTOP) {
        emit_abort();
        axis_homed = {false, false, false, false};
        emit_home_state();
        // The panel's e-stop power cycle resets the touch controller's orientation.
        if (controller && controller->calvera_hmi)
            rotate_touchscreen();
    }
}

void HardwareState::handle_system_mode(SysMode newMode)
{
    sys_mode = newMode;
}

void HardwareState::handle_mach_pos(const AxisVector &newPos)
{
    mach_pos = newPos;
    mach_pos_fresh = true;
}

void HardwareState::handle_current_units(const QString &newUnits)
{
    units = newUnits;
}

void HardwareState::handle_tool_select(int toolNum)
{
    set_value(QStringLiteral("next_tool"), toolNum);
}

void HardwareState::handle_tool_offset(double offset)
{
    set_value(QStringLiteral("tool_offset"), offset);
}

void HardwareState::handle_tool_diameter(double diameter)
{
    set_value(QStringLiteral("tool_diameter"), diameter);
}

void HardwareState::handle_spindle_offset(double offset)
{
    set_value(QStringLiteral("spindle_offset"), offset);
}

void HardwareState::handle_probe_speed(double speed)
{
    set_value(QStringLiteral("probe_speed"), speed);
}

void HardwareState::handle_wcs_offset(const AxisVector &offsets)
{
    set_value(QStringLiteral("wcs_offsets"), toVariantList(offsets));
}

void HardwareState::handle_spindle_mode(int mode)
{
    set_value(QStringLiteral("spindle_mode"), mode);
}

void HardwareState::handle_max_travel(const QVariantList &new_max)
{
    set_value(QStringLiteral("max_travel"), new_max);
}

void HardwareState::handle_current_wcs(const QString &newWcs)
{
    set_value(QStringLiteral("last_wcs"), newWcs.isEmpty() ? QStringLiteral("G54") : newWcs);
}

void HardwareState::handle_axis_homed(const AxisFlags &home_list)
{
    axis_homed = home_list;
}

void HardwareState::handle_motor_error(const MotorFlags &error_list)
{
    motor_errors = error_list;
    if (!rotary_enabled)
        motor_errors[4] = false;
    // Driver order X, Y1, Y2, Z, A onto axes X, Y, Z, A: a faulted motor may have
    // lost steps, so its axis can no longer be trusted as homed.
    static constexpr int kAxisOfMotor[5] = {0, 1, 1, 2, 3};
    bool any = false;
    for (int i = 0; i < 5; ++i) {
        if (motor_errors[size_t(i)]) {
            axis_homed[size_t(kAxisOfMotor[i])] = false;
            any = true;
        }
    }
    if (any)
        emit_home_state();
}

void HardwareState::handle_rotary_enabled(bool enabled)
{
    rotary_enabled = enabled;
    if (!enabled)
        motor_errors[4] = false;
}

void HardwareState::handle_spindle_target(int new_target)
{
    spindle_target = new_target;
}

void HardwareState::handle_spindle_current(int new_rpm)
{
    spindle_current = new_rpm;
}

void HardwareState::handle_spindle_override(int new_override)
{
    spindle_override = new_override;
}

void HardwareState::handle_steppers_started()
{
    m_steppersRunning = true;
}

void HardwareState::handle_steppers_stopped()
{
    m_steppersRunning = false;
}

void HardwareState::emit_abort()
{
    if (hwEvents)
        emit hwEvents->abort();
}

void HardwareState::emit_home_state()
{
    if (hwEvents)
        emit hwEvents->home_state(axis_homed);
}
