/*
 * Offers a button per machine profile and applies the chosen JSON file as a unit. load_defaults()
 * checks the machine's state, parses the file and has apply() and apply_axis() validate it. These
 * do not touch the board or the store; they queue closures in m_plan through send() and
 * store_element(). Only when the whole profile has passed does load_defaults() run the queue in
 * order, so a refusal at any point discards it without effect. Each step returns whether it sent
 * something to the board, which decides whether setting_sent() is emitted.
 */
#include "ui/settings/Settings_Defaults.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/NumberField.h"
#include "core/ResourcePath.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/settings/SettingDefaults.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/ResizablePushButton.h"

#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QString kTitle = QStringLiteral("Defaults");
const QString kUnknown = QStringLiteral("Unknown error.\nSettings may be invalid.");

bool portrait()
{
    return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
}

// A member that must hold a number: its value, or why it does not.
struct Number {
    std::optional<double> value;
    QString error;
};

// A string is refused even if it reads like a number, and the message quotes it. Missing, null,
// boolean, array and object values give the generic error.
Number number_of(const QJsonValue &value, const QString &member)
{
    if (value.isDouble())
        return {value.toDouble(), {}};
    if (value.isString())
        return {std::nullopt, QStringLiteral("Could not convert %1 value \"%2\" to a number.").arg(member, value.toString())};
    return {std::nullopt, kUnknown};
}

// A number member that must also fit its field, as a typed one must.
Number checked_number(const QJsonValue &value, const QString &member, const NumberField &field)
{
    // The field's limits are consulted only once a number was found. On refusal value is emptied,
    // so callers need to test only value and can then return error as it is.
    Number n = number_of(value, member);
    if (n.value) {
        if (const auto why = field.refusal(*n.value))
            return {std::nullopt, QStringLiteral("Invalid %1 value %2 in defaults:\n%3")
                                      .arg(member, QString::number(*n.value), *why)};
    }
    return n;
}

// A flag member: true, false or a number (non-zero is true).
std::optional<bool> truth_of(const QJsonValue &value)
{
    // An empty result means the member is neither kind, which callers must keep apart from a plain
    // false.
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    return std::nullopt;
}

// The microstep exponent n (2^n microsteps) a profile may hold.
std::optional<int> microstep_exponent(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double n = value.toDouble();
    // Fractions, negatives and anything above 6 are refused, which leaves 1 to 64 microsteps. 4
    // passes, 4.5 and 7 do not.
    if (n != std::floor(n) || n < 0 || n > 6)
        return std::nullopt;
    return int(n);
}

// Profiles change velocities, accelerations and travel: never under a running job.
bool may_apply(MachState state)
{
    // NONE and OFFLINE pass as well as IDLE, so a profile is not refused just because the board
    // reports no state or is offline.
    return state == MachState::IDLE || state == MachState::NONE || state == MachState::OFFLINE;
}

} // namespace

// The group text ties a profile to its box in the constructor and must match a name used there
// exactly; a profile with any other group gets no button. Within a box the buttons follow the
// order of this list.
const QList<Settings_Defaults::Profile> &Settings_Defaults::profiles()
{
    static const QList<Profile> list{
        {QStringLiteral("Kestrin Series"), QStringLiteral("Kestrin"), QStringLiteral("defaults/brevard/kestrin.json")},
        {QStringLiteral("VORTA Gen1 Series"), QStringLiteral("Plankor Feldo 32\"x32\""),
         QStringLiteral("defaults/brevard/vorta_plankor_Feldo.json")},
        {QStringLiteral("VORTA Gen1 Series"), QStringLiteral("Plankor Quenra 32\"x32\""),
         QStringLiteral("defaults/brevard/vorta_plankor_Quenra.json")},
        {QStringLiteral("VORTA Gen1 Series"), QStringLiteral("Trevmark 48\"x32\""),
         QStringLiteral("defaults/brevard/vorta_trevmark.json")},
        {QStringLiteral("VORTA Gen1 Series"), QStringLiteral("Haldor 48\"x48\""),
         QStringLiteral("defaults/brevard/vorta_haldor.json")},
        {QStringLiteral("VORTA Gen2 Series"), QStringLiteral("Plankor 33\"x33\""),
         QStringLiteral("defaults/brevard/vorta_plankor_gen2.json")},
        {QStringLiteral("VORTA Gen2 Series"), QStringLiteral("Trevmark 49\"x33\""),
         QStringLiteral("defaults/brevard/vorta_trevmark_gen2.json")},
        {QStringLiteral("VORTA Gen2 Series"), QStringLiteral("Haldor 49\"x49\""),
         QStringLiteral("defaults/brevard/vorta_haldor_gen2.json")},
        {QStringLiteral("Rotary"), QStringLiteral("Gyrex Vorta"), QStringLiteral("defaults/brevard/vorta_rotary.json")},
    };
    return list;
}

Settings_Defaults::Settings_Defaults(QWidget *parent, ControllerModel *controller, bool showRotary)
    : QWidget(parent), m_controller(controller)
{
    const int cap = portrait() ? 26 : 18;
    // Builds one box holding the buttons of the profiles whose group equals the name, and adds
    // each button to m_buttons.
    auto group = [&](const QString &name) {
        auto *box = new QGroupBox(name);
        box->setObjectName(QStringLiteral("Settings"));
        auto *column = new QVBoxLayout(box);
        for (const Profile &profile : profiles()) {
            if (profile.group != name)
                continue;
            auto *button = new ResizablePushButton(profile.label, box);
            button->setObjectName(QStringLiteral("Settings"));
            button->setMaxFontSize(cap);
            button->setMaximumHeight(100);
            // A touch target, also where the picker shares its page (the welcome wizard).
            button->setMinimumHeight(50);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            // The path is copied so that the click handler owns its text rather than a reference
            // to the loop variable.
            const QString file = profile.file;
            connect(button, &QPushButton::clicked, this, [this, file] { load_defaults(file); });
            column->addWidget(button);
            m_buttons << button;
        }
        return box;
    };

    QGroupBox *kestrin = group(QStringLiteral("Kestrin Series"));
    QGroupBox *gen1 = group(QStringLiteral("VORTA Gen1 Series"));
    QGroupBox *gen2 = group(QStringLiteral("VORTA Gen2 Series"));
    // A null box makes both layouts below skip the rotary column along with its spacing.
    QGroupBox *rotary = showRotary ? group(QStringLiteral("Rotary")) : nullptr;

    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->addStretch(1);
    if (portrait()) {
        auto *first = new QVBoxLayout;
        first->addStretch(1);
        first->addWidget(kestrin, 1);
        first->addStretch(1);
        if (rotary) {
            first->addWidget(rotary, 1);
            first->addStretch(1);
        }
        auto *second = new QVBoxLayout;
        second->addStretch(1);
        second->addWidget(gen1, 3);
        second->addStretch(1);
        second->addWidget(gen2, 3);
        second->addStretch(1);
        row->addLayout(first, 5);
        row->addStretch(1);
        row->addLayout(second, 5);
    } else {
        auto *first = new QVBoxLayout;
        first->addStretch(1);
        first->addWidget(kestrin, 1);
        first->addStretch(1);
        auto *second = new QVBoxLayout;
        second->addWidget(gen1, 8);
        auto *third = new QVBoxLayout;
        third->addWidget(gen2, 8);
        row->addLayout(first, 5);
        row->addStretch(1);
        row->addLayout(second, 5);
        row->addStretch(1);
        row->addLayout(third, 5);
        if (rotary) {
            row->addStretch(1);
            auto *fourth = new QVBoxLayout;
            fourth->addStretch(1);
            fourth->addWidget(rotary, 1);
            fourth->addStretch(1);
            row->addLayout(fourth, 5);
        }
    }
    row->addStretch(1);

    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("Settings"));
    tabs->addTab(page, QStringLiteral("Brevard"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}

// Turns amperes into the driver's register, where 5 A is 255. 1 A gives 51, 1.5 A gives 76.5 and
// so 76, and 6 A would give 306 but is limited to 255. Negative currents end at 0.
int Settings_Defaults::current_register(double amperes)
{
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double reg = std::nearbyint(amperes / 5 * 255);
    return int(std::clamp(reg, 0.0, 255.0));
}

// Returns true only if the whole profile was applied; each refusal shows a message and returns
// false. defaults_loaded() is emitted on success alone, after the plan has run.
bool Settings_Defaults::load_defaults(const QString &path)
{
    // A program, a macro or a procedure holds the machine whatever state the board reports
    // between its lines: a profile is a whole machine, never applied under one.
    if (!may_apply(m_controller->state->mach_state) || m_controller->gate->held()) {
        MessageBox(this, kTitle, QStringLiteral("Defaults can only be loaded while the machine is idle."));
        return false;
    }
    QFile file(resource_path(path));
    QJsonParseError parseError{};
    QJsonDocument document;
    if (file.open(QIODevice::ReadOnly))
        document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Three cases end here: a file that did not open, one that is not valid JSON and one that
    // yields no document. The log line takes its reason from the file or from the parser
    // accordingly.
    if (!file.isOpen() || parseError.error != QJsonParseError::NoError || document.isNull()) {
        LOG_WARNING() << "Defaults file " << file.fileName() << " unreadable: "
                      << (file.isOpen() ? parseError.errorString() : file.errorString());
        MessageBox(this, kTitle, QStringLiteral("Failed to open defaults file."));
        return false;
    }

    // The whole profile is checked before any of it is sent or stored: the machine ends
    // on the new profile whole, or as it was.
    m_plan.clear();
    // Starts from the stored velocities, so an axis the profile does not mention keeps its present
    // limit when the jog speeds are checked. apply_axis() overwrites the entries it plans.
    m_plannedVelocity = m_controller->settings->getDoubleList(MachSettings::axis_velocity);
    // A top level that is no object has no "motor_settings" either.
    const QString failure = apply(document.object());
    if (failure.isEmpty()) {
        bool sent = false;
        // step() must stand before the ||. The other way round, the first step that sent something
        // would short-circuit the expression and all later steps would be skipped.
        for (const Step &step : std::as_const(m_plan))
            sent = step() || sent;
        if (sent)
            emit setting_sent();
    }
    // Drops the closures after a run and also the partial queue of a profile that failed, so
    // nothing is left over for the next load.
    m_plan.clear();
    if (!failure.isEmpty()) {
        LOG_WARNING() << "Defaults file " << path << ": " << failure;
        MessageBox(this, kTitle, failure);
        return false;
    }
    LOG_INFO() << "Defaults loaded from " << path;
    MessageBox(this, kTitle, QStringLiteral("Defaults loaded succesfully."));
    emit defaults_loaded();
    return true;
}

// Queues the steps for the whole profile and returns an empty string, or returns the message for
// the first problem found. Steps queued before a failure stay in m_plan, and the caller must
// discard them.
QString Settings_Defaults::apply(const QJsonObject &profile)
{
    if (!profile.contains(QLatin1String("motor_settings")))
        return QStringLiteral("Invalid motor settings entry in defaults.");
    const QJsonValue motors = profile.value(QLatin1String("motor_settings"));
    if (!motors.isArray())
        return kUnknown;
    // Axes are queued in file order. If an axis appears twice, the steps of its later entry run
    // last and win.
    for (const QJsonValue &entry : motors.toArray()) {
        if (!entry.isObject())
            return kUnknown;
        const QString failure = apply_axis(entry.toObject());
        if (!failure.isEmpty())
            return failure;
    }

    // This block has to follow the axis loop, because the jog limits are built from
    // m_plannedVelocity, which the loop updates. The section is optional, and so is each speed in
    // it.
    if (profile.contains(QLatin1String("jog_settings"))) {
        const QJsonValue jog = profile.value(QLatin1String("jog_settings"));
        if (!jog.isObject())
            return kUnknown;
        const QJsonObject speeds = jog.toObject();
        const QStringList names{QStringLiteral("slow_jog"), QStringLiteral("med_jog"), QStringLiteral("fast_jog"),
                                QStringLiteral("ultra_jog")};
        // Its jog speeds stay within the velocities the profile leaves.
        const NumberField field = NumberFields::jogSpeed(m_plannedVelocity);
        // Keyed by position in the stored list, 0 for slow_jog to 3 for ultra_jog, so speeds the
        // profile omits keep their stored values.
        QMap<int, double> replaced;
        for (int i = 0; i < names.size(); ++i) {
            if (!speeds.contains(names[i]))
                continue;
            const Number speed = checked_number(speeds.value(names[i]), names[i], field);
            if (!speed.value)
                return speed.error;
            replaced.insert(i, *speed.value);
        }
        m_plan << [this, replaced] {
            // The list is read when the step runs, not when it is queued, and only the replaced
            // positions change.
            QVariantList list = m_controller->settings->getList(MachSettings::jog_speeds);
            for (auto it = replaced.begin(); it != replaced.end(); ++it) {
                // Pads a short list so that the index exists. With two stored speeds and only
                // ultra_jog given, positions 2 and 3 are added as 0.0, and 3 then takes the new
                // speed.
                while (list.size() <= it.key())
                    list << 0.0;
                list[it.key()] = it.value();
            }
            m_controller->settings->set_parameter(MachSettings::jog_speeds, list);
            emit m_controller->hwEvents->settings_jog_speeds();
            // Jog speeds are only stored, so this step does not count as something sent to the
            // board.
            return false;
        };
    }
    return {};
}

// Validates one axis entry and queues its steps, returning the first error or an empty string.
// Direction, microsteps and the values in the reals table are required, and the A axis also needs
// its enable flag. Stall thresholds and currents are optional.
QString Settings_Defaults::apply_axis(const QJsonObject &entry)
{
    if (!entry.contains(QLatin1String("axis")))
        return kUnknown;
    static const QStringList axes{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z"), QStringLiteral("A")};
    const QJsonValue axisName = entry.value(QLatin1String("axis"));
    // The position in the list is the axis index used for both the board and the store. The match
    // is case-sensitive, so "x" is refused like any unknown name or non-string.
    const int axis = axisName.isString() ? int(axes.indexOf(axisName.toString())) : -1;
    if (axis < 0)
        return QStringLiteral("Bad axis name in defaults file.");

    // A microstep value the board cannot take fails the axis before any of it is sent.
    const QString microsteps = machSettingName(MachSettings::axis_microsteps);
    if (entry.contains(microsteps) && !microstep_exponent(entry.value(microsteps)))
        return QStringLiteral("Invalid microstepping parameter in defaults");

    Settings *settings = m_controller->settings;
    HardwareEvents *bus = m_controller->hwEvents;
    const auto has = [&](MachSettings key) { return entry.contains(machSettingName(key)); };
    const auto value = [&](MachSettings key) { return entry.value(machSettingName(key)); };

    if (axis == 3) {
        if (!has(MachSettings::rotary_enable))
            return QStringLiteral("Missing rotary enable parameter in defaults");
        const auto on = truth_of(value(MachSettings::rotary_enable));
        if (!on)
            return kUnknown;
        // The switch has its own setting number and axis slot in Settings, so this does not use
        // index 3. The qint32 cast picks the integer overload of send().
        send(Settings::kRotarySwitchSetting, Settings::kRotarySwitchAxis, qint32(*on ? 1 : 0));
        m_plan << [settings, on = *on] {
            settings->set_parameter(MachSettings::rotary_enable, on);
            return false;
        };
    }

    if (!has(MachSettings::axis_reversed))
        return QStringLiteral("Missing inverted parameter in defaults");
    const auto reversed = truth_of(value(MachSettings::axis_reversed));
    if (!reversed)
        return kUnknown;
    send(3, axis, qint32(*reversed ? 1 : 0));
    store_element(machSettingName(MachSettings::axis_reversed), axis, *reversed);

    // This test and the exponent check at the top together guarantee that the optional
    // dereferenced below holds a value. Keep both ahead of it.
    if (!has(MachSettings::axis_microsteps))
        return QStringLiteral("Missing microstepping parameter in defaults");
    // The profile, like the store, holds the exponent n; the board takes 2^n.
    const int exponent = *microstep_exponent(value(MachSettings::axis_microsteps));
    // An exponent of 4 sends 16 to the board, while the store receives the 4.
    send(2, axis, qint32(1) << exponent);
    store_element(microsteps, axis, exponent);

    // One row for each required decimal value: its key, its board setting number, the message when
    // it is absent and the limits it must meet.
    struct Real {
        MachSettings key;
        int number; // 0: stored only
        const char *missing;
        NumberField field;
    };
    static const Real reals[] = {
        {MachSettings::axis_resolution, 11, "Missing resolution parameter in defaults", NumberFields::kResolution},
        {MachSettings::axis_velocity, 4, "Missing max_velocity parameter in defaults", NumberFields::kVelocity},
        {MachSettings::axis_acceleration, 5, "Missing acceleration parameter in defaults", NumberFields::kAcceleration},
        {MachSettings::axis_min_travel, 9, "Missing min_travel parameter in defaults", NumberFields::kAny},
        {MachSettings::axis_max_travel, 10, "Missing max_travel parameter in defaults", NumberFields::kAny},
        {MachSettings::axis_home_coarse, 0, "Missing axis_home_coarse parameter in defaults", NumberFields::kAny},
        {MachSettings::axis_home_fine, 0, "Missing axis_home_fine parameter in defaults", NumberFields::kAny},
        {MachSettings::axis_home_position, 13, "Missing home_position parameter in defaults", NumberFields::kAny},
    };
    for (const Real &real : reals) {
        const QString name = machSettingName(real.key);
        if (!entry.contains(name))
            return QString::fromLatin1(real.missing);
        const Number v = checked_number(entry.value(name), name, real.field);
        if (!v.value)
            return v.error;
        // Rows numbered 0, the two homing speeds, skip the board and go to the store only.
        if (real.number)
            send(real.number, axis, *v.value);
        store_element(name, axis, *v.value);
        if (real.key == MachSettings::axis_velocity) {
            // Grows the list up to this axis before writing. A list of three velocities gets a
            // fourth entry when A is planned.
            while (m_plannedVelocity.size() <= axis)
                m_plannedVelocity << 0.0;
            m_plannedVelocity[axis] = *v.value;
        }
        // Queued after the store step, so listeners are told once the new speed is already in the
        // store.
        if (real.key == MachSettings::axis_home_coarse || real.key == MachSettings::axis_home_fine)
            m_plan << [bus] {
                emit bus->settings_home_speed();
                return false;
            };
    }

    for (MachSettings key : {MachSettings::stall_threshold_coarse, MachSettings::stall_threshold_fine}) {
        if (!has(key))
            continue;
        const QString name = machSettingName(key);
        const Number v = checked_number(value(key), name, NumberFields::kStallThreshold);
        if (!v.value)
            return v.error;
        // The fraction is cut off toward zero after the range check, so 12.9 is stored as 12.
        store_element(name, axis, int(std::trunc(*v.value)));
        m_plan << [bus] {
            emit bus->settings_stall_thresholds();
            return false;
        };
    }

    // The pairs join each current's key to its board setting number. An absent current is skipped
    // and stays as it is.
    for (auto [key, number] : {std::pair{MachSettings::hold_current, 25}, std::pair{MachSettings::run_current, 26}}) {
        if (!has(key))
            continue;
        const QString name = machSettingName(key);
        // Any finite current: the register is limited to what the driver takes.
        const Number v = checked_number(value(key), name, NumberFields::kAny);
        if (!v.value)
            return v.error;
        const int reg = current_register(*v.value);
        send(number, axis, qint32(reg));
        // The store receives the register, not the amperes of the profile: 1 A is kept as 51, the
        // same number that is sent.
        store_element(name, axis, reg);
    }
    return {};
}

// Queues an integer setting without sending it. The closure copies its arguments, since it runs
// after the caller has returned, and it returns true to mark that the board received something.
void Settings_Defaults::send(int number, int axis, qint32 value)
{
    m_plan << [this, number, axis, value] {
        m_controller->gate->modifySetting(quint8(number), quint8(axis), SettingValue(value));
        return true;
    };
}

// The overload for decimal settings. The argument's type decides which SettingValue is built, so
// changing a caller's type changes what is handed to the gate.
void Settings_Defaults::send(int number, int axis, double value)
{
    m_plan << [this, number, axis, value] {
        m_controller->gate->modifySetting(quint8(number), quint8(axis), SettingValue(value));
        return true;
    };
}

// Queues a write to one axis element of a stored setting. It returns false, so a plan made only of
// such steps would not emit setting_sent().
void Settings_Defaults::store_element(const QString &key, int axis, const QVariant &value)
{
    m_plan << [this, key, axis, value] {
        store_now(key, axis, value);
        return false;
    };
}

// Writes at once, so during a load it must be reached only through a queued step; a direct call
// from the checks would leave a refused profile half stored.
void Settings_Defaults::store_now(const QString &key, int axis, const QVariant &value)
{
    m_controller->settings->set_axis_value(key, axis, value);
}
