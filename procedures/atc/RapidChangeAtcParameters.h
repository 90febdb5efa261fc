#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <initializer_list>
#include <optional>

class Settings;

// The keys of one tool changer's parameter record; each is stored under its name.
enum class RapidChangeAtcParameters {
    coordinates,      // four [x, y] pocket centres, machine mm
    reference_height, // machine Z where the nut stands flush with a pocket's top
    engage_height,    // depth of every engaging plunge
    load_height,      // upper sensor check height (zone 2)
    unload_height,    // lower sensor check height (zone 1); also the rise between plunges
    feed_rate,        // mm/min of the engaging plunges
    load_rpm,         // forward speed while loading
    unload_rpm,       // reverse speed while unloading
    sensor_input,     // board input 0 to 7 of the collet sensor
    third_strike,     // a load makes a third plunge
};

inline constexpr int kAtcChangers = 4;
inline constexpr int kAtcSlots = 4;
inline constexpr int kBoardInputs = 8;

using AtcPocket = std::array<double, 2>;
using AtcPockets = std::array<AtcPocket, kAtcSlots>;

QString atcParameterName(RapidChangeAtcParameters key);
// "rapidchange_atc_parameters<changer>".
QString atcRecordKey(int changer);
bool isAtcChanger(int changer);
bool isAtcSlot(int slot);
// The values the tool settings page writes into a record that was never filled.
QVariantMap defaultAtcRecord();
// Every key a tool change reads (all but `third_strike`, which reads as false when absent).
std::initializer_list<RapidChangeAtcParameters> atcChangeKeys();

// Four [x, y] pairs of numbers, or none.
std::optional<AtcPockets> atcPocketList(const QVariant &coordinates);

double roundTo3(double value);

// One changer's record as the store holds it at the moment it was read. A value that is
// missing, or does not read as its kind, gives none.
class AtcRecord {
public:
    AtcRecord() = default;
    AtcRecord(int changer, QVariantMap values) : m_changer(changer), m_values(std::move(values)) {}
    // An empty record for a changer outside 1 to 4.
    static AtcRecord read(const Settings &settings, int changer);

    int changer() const { return m_changer; }
    const QVariantMap &values() const { return m_values; }

    std::optional<double> number(RapidChangeAtcParameters key) const;
    // Centre of slot 1 to 4.
    std::optional<AtcPocket> pocket(int slot) const;
    // Only an input 0 to 7.
    std::optional<int> sensorInput() const;
    bool thirdStrike() const;

    // Why the record cannot serve `keys`, in words for the operator; empty when it can.
    QString problem(std::initializer_list<RapidChangeAtcParameters> keys) const;

private:
    bool readable(RapidChangeAtcParameters key) const;

    int m_changer = 0;
    QVariantMap m_values;
};

// Reads the whole record, replaces one entry and stores the whole record again.
void storeAtcParameter(Settings &settings, int changer, RapidChangeAtcParameters key, const QVariant &value);
