// The operator's entries on the motor drivers page: typed values converted to the held
// units, checked, sent as numbered controller settings and stored; the program's own
// rows (homing speeds, stall thresholds) are only stored.
#include "ui/settings/Settings_Motor.h"

#include "core/state/MachineGate.h"
#include "core/AppLog.h"
#include "core/ControllerModel.h"
#include "core/NumberField.h"
#include "core/NumberFormat.h"
#include "core/link/CommPort.h"
#include "core/settings/Settings.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/settings/MotorRowText.h"

#include <algorithm>
#include <cmath>

using namespace MotorRowText;

namespace {
// Controller setting numbers.
constexpr quint8 kMicrosteps = 2;
constexpr quint8 kReversed = 3;
constexpr quint8 kVelocity = 4;
constexpr quint8 kAcceleration = 5;
constexpr quint8 kMinTravel = 9;
constexpr quint8 kMaxTravel = 10;
constexpr quint8 kResolution = 11;
constexpr quint8 kHomePosition = 13;
constexpr quint8 kHoldCurrent = 25;
constexpr quint8 kRunCurrent = 26;

// Indexed with the same axis number that goes to the board, so the order is fixed: 0 is X, 1 is Y,
// 2 is Z and 3 is A.
const QString kAxisLetters = QStringLiteral("XYZA");

// Puts the axis letter and a colon after the text, so "Enter max velocity for " with axis 1
// becomes "Enter max velocity for Y:". The axis must be 0 to 3, because the letter is looked up
// without a check here.
QString prompt(const char *text, int axis)
{
    return QString::fromLatin1(text) + kAxisLetters[axis] + QLatin1Char(':');
}

// Reads one axis out of a kept board report. No report yet, a negative axis or a list too short
// for the axis all give nullopt, and the setters that use this then return without opening the
// keypad. A row the board has not reported therefore cannot be edited.
std::optional<Number> keptAt(const std::optional<QVariantList> &kept, int axis)
{
    if (!kept || axis < 0 || axis >= kept->size())
        return std::nullopt;
    return reported(kept->at(axis));
}
} // namespace

void Settings_Motor::refuse(const QString &text)
{
    MessageBox(this, QStringLiteral("Error"), text);
}

// Cancelling and a refused number both come back as nullopt, so callers simply return; the refusal
// has already been shown here. The number is still in the units of the row. Limits that belong to
// one setting are checked by the caller, in most cases after conversion. The axis parameter is
// unnamed because nothing here uses it.
std::optional<double> Settings_Motor::askNumber(const QString &title, const QString &prompt_, int,
                                                const QString &initial)
{
    const auto [value, accepted] = NumericEntry::getNumberWithText(this, title, prompt_, initial);
    if (!accepted)
        return std::nullopt;
    if (const auto why = NumberFields::kAny.refusal(value)) {
        refuse(*why);
        return std::nullopt;
    }
    return value;
}

void Settings_Motor::storeAt(const char *key, int axis, const QVariant &value)
{
    // One axis alone: the others keep what they had, or stay unchosen.
    m_controller->settings->set_axis_value(QString::fromLatin1(key), axis, value);
}

// The switch has its own fixed setting number and axis in Settings, so no axis is passed in. The
// board gets 1 or 0 while the store keeps the bool. Motor errors are requested last, after the new
// state has been handed to the gate.
void Settings_Motor::set_rotary_enabled(bool state)
{
    m_controller->gate->modifySetting(Settings::kRotarySwitchSetting, Settings::kRotarySwitchAxis, qint32(state ? 1 : 0));
    emit setting_sent();
    m_controller->settings->set_parameter(MachSettings::rotary_enable, state);
    m_controller->comm->requestMotorErrors();
}

void Settings_Motor::set_inverted(int axis, bool state)
{
    // On/off settings go out as the integers 1 and 0, whereas the measured rows below pass a
    // double.
    m_controller->gate->modifySetting(kReversed, quint8(axis), qint32(state ? 1 : 0));
    emit setting_sent();
    storeAt("axis_reversed", axis, state);
}

void Settings_Motor::set_microsteps(int axis, int index)
{
    // Index 0 to 6 covers 1 to 64 microsteps. A combo box reports -1 when nothing is selected, and
    // that must not reach the shift below.
    if (index < 0 || index > 6)
        return;
    // The board gets the count and the store gets the index: index 3 sends 1 << 3 = 8 but is
    // stored as 3. Mixing the two up would select a wrong resolution the next time either is read.
    m_controller->gate->modifySetting(kMicrosteps, quint8(axis), qint32(1) << index);
    emit setting_sent();
    storeAt("axis_microsteps", axis, index);
    // The step rate depends on the microstep count, so it is recalculated here without a further
    // action by the operator.
    calculate_step_rate();
}

// The pattern for the measured rows: take the board's kept value, show it in the row's units,
// convert the typed number back to held units, check it, then send and store the same converted
// value. Any early return leaves both the board and the store untouched.
void Settings_Motor::set_steps_per_mm(int axis)
{
    const auto kept = keptAt(steps_per_mm, axis);
    if (!kept)
        return;
    const Number start = inRowUnits(Row::Resolution, *kept, axis, metric(), unitsInMinutes);
    const auto typed = askNumber(QStringLiteral("Set Resolution"), prompt("Enter motor resolution for ", axis), axis,
                                 print(start));
    if (!typed)
        return;
    const double value = toHeldUnits(Row::Resolution, *typed, axis, metric(), unitsInMinutes);
    // The limits apply to held units, so this check has to follow the conversion. Checking the
    // typed number instead would make the allowed range depend on the units on display.
    if (const auto why = NumberFields::kResolution.refusal(value))
        return refuse(*why);
    m_controller->gate->modifySetting(kResolution, quint8(axis), value);
    emit setting_sent();
    storeAt("axis_resolution", axis, value);
}

void Settings_Motor::set_max_v(int axis)
{
    const auto kept = keptAt(max_v, axis);
    if (!kept)
        return;
    const Number start = inRowUnits(Row::Velocity, *kept, axis, metric(), unitsInMinutes);
    const auto typed =
        askNumber(QStringLiteral("Set Velocity"), prompt("Enter max velocity for ", axis), axis, print(start));
    if (!typed)
        return;
    // Uses the same row kind, axis and unit flags as the conversion that filled the keypad, so
    // that accepting the offered number leads back to the held value, apart from rounding in the
    // printed text.
    const double value = toHeldUnits(Row::Velocity, *typed, axis, metric(), unitsInMinutes);
    if (const auto why = NumberFields::kVelocity.refusal(value))
        return refuse(*why);
    m_controller->gate->modifySetting(kVelocity, quint8(axis), value);
    emit setting_sent();
    storeAt("axis_velocity", axis, value);
}

void Settings_Motor::set_acceleration(int axis)
{
    const auto kept = keptAt(acceleration, axis);
    if (!kept)
        return;
    const Number start = inRowUnits(Row::Acceleration, *kept, axis, metric(), unitsInMinutes);
    const auto typed =
        askNumber(QStringLiteral("Set Accleration"), prompt("Enter acceleration for ", axis), axis, print(start));
    if (!typed)
        return;
    // From here on the value is in held units; the check, the board and the store all use this one
    // number.
    const double value = toHeldUnits(Row::Acceleration, *typed, axis, metric(), unitsInMinutes);
    if (const auto why = NumberFields::kAcceleration.refusal(value))
        return refuse(*why);
    m_controller->gate->modifySetting(kAcceleration, quint8(axis), value);
    emit setting_sent();
    storeAt("axis_acceleration", axis, value);
}

// Shared by minimum travel, maximum travel and home position, which differ only in the kept
// report, the prompt, the setting number and the store key. The setting and the key must name the
// same quantity, or the board and the store would drift apart.
void Settings_Motor::setTravel(int axis, const std::optional<QVariantList> &kept_, const QString &prompt_,
                               quint8 setting, const char *key)
{
    const auto kept = keptAt(kept_, axis);
    if (!kept)
        return;
    const Number start = inRowUnits(Row::Travel, *kept, axis, metric(), unitsInMinutes);
    const auto typed = askNumber(QStringLiteral("Set Travel"), prompt_, axis, print(start));
    if (!typed)
        return;
    const double value = toHeldUnits(Row::Travel, *typed, axis, metric(), unitsInMinutes);
    m_controller->gate->modifySetting(setting, quint8(axis), value);
    emit setting_sent();
    storeAt(key, axis, value);
}

void Settings_Motor::set_min_travel(int axis)
{
    setTravel(axis, min_travel, prompt("Enter minimum travel for ", axis), kMinTravel, "axis_min_travel");
}

void Settings_Motor::set_max_travel(int axis)
{
    setTravel(axis, max_travel, prompt("Enter maximum travel for ", axis), kMaxTravel, "axis_max_travel");
}

void Settings_Motor::set_home_pos(int axis)
{
    setTravel(axis, home_pos, prompt("Enter home position for ", axis), kHomePosition, "axis_home_position");
}

// Homing speeds belong to the program, so the starting value comes from the store, nothing is sent
// and setting_sent is not emitted.
void Settings_Motor::set_home_speed(int axis, bool isFine)
{
    const MachSettings key = isFine ? MachSettings::axis_home_fine : MachSettings::axis_home_coarse;
    const QList<double> speeds = m_controller->settings->getDoubleList(key);
    // A stored list too short for this axis offers 0 as the starting value and does not block the
    // entry.
    const double held = axis < speeds.size() ? speeds[axis] : 0.0;
    const Number start = inRowUnits(Row::HomingSpeed, stored(held), axis, metric(), unitsInMinutes);
    const auto typed = askNumber(
        QStringLiteral("Set Speed"),
        prompt(isFine ? "Enter fine homing speed for " : "Enter coarse homing speed for ", axis), axis, print(start));
    if (!typed)
        return;
    const double value = toHeldUnits(Row::HomingSpeed, *typed, axis, metric(), unitsInMinutes);
    // The string key must match the enum key read above, otherwise the entry would be saved in one
    // list and shown from the other.
    storeAt(isFine ? "axis_home_fine" : "axis_home_coarse", axis, value);
    // No board report follows a value that is only stored, so the rows have to be refreshed here.
    redisplayUnits();
}

// The hold flag picks the stored list, the prompt, the setting number and the store key together.
// The starting value comes from the store, not from a kept board report, and a missing element
// counts as register 0.
void Settings_Motor::setCurrent(int axis, bool hold)
{
    const QList<int> registers =
        m_controller->settings->getIntList(hold ? MachSettings::hold_current : MachSettings::run_current);
    const int held = axis < registers.size() ? registers[axis] : 0;
    const auto typed = askNumber(QStringLiteral("Set Current"),
                                 prompt(hold ? "Enter hold current for " : "Enter run current for ", axis), axis,
                                 shortest_repr(registerToAmps(held)));
    if (!typed)
        return;
    // Checked in amps, before the scaling below turns the number into a register.
    if (*typed < 0 || *typed > 5)
        return refuse(QStringLiteral("Current must be between 0.02 and 5.0A"));
    // Ties go to the even register, as the drivers' tables were made.
    const qint32 reg = qint32(std::clamp(std::nearbyint(*typed / 5.0 * 255.0), 0.0, 255.0));
    // Board and store both hold the register, not the amps: 1 A gives 1 / 5 * 255 = 51, and 2.5 A
    // gives 127.5, which rounds to 128.
    m_controller->gate->modifySetting(hold ? kHoldCurrent : kRunCurrent, quint8(axis), reg);
    emit setting_sent();
    storeAt(hold ? "hold_current" : "run_current", axis, reg);
}

void Settings_Motor::set_hold_current(int axis)
{
    setCurrent(axis, true);
}

void Settings_Motor::set_run_current(int axis)
{
    setCurrent(axis, false);
}

// Works on the store alone, like the homing speeds, but thresholds have no units to convert, so
// the typed number is checked as it stands.
void Settings_Motor::set_stall_threshold(int axis, bool is_coarse)
{
    const MachSettings key = is_coarse ? MachSettings::stall_threshold_coarse : MachSettings::stall_threshold_fine;
    const QList<int> thresholds = m_controller->settings->getIntList(key);
    const int held = axis < thresholds.size() ? thresholds[axis] : 0;
    const auto typed = askNumber(
        is_coarse ? QStringLiteral("Set Coarse Stall Threshold") : QStringLiteral("Set Fine Stall Threshold"),
        prompt("Enter stall threshold for ", axis), axis, QString::number(held));
    if (!typed)
        return;
    if (const auto why = NumberFields::kStallThreshold.refusal(*typed))
        return refuse(*why);
    // The fraction is dropped after the check, towards zero, so 12.9 is stored as 12.
    storeAt(is_coarse ? "stall_threshold_coarse" : "stall_threshold_fine", axis, int(std::trunc(*typed)));
    // Redraws the threshold rows from the store, since no board report will do it.
    update_stall_thresholds();
}
