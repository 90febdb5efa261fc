#pragma once
#include <QList>
#include <QMetaType>
#include <QVariantList>
#include <array>

// Values carried by the event bus's signals. Each is a plain value, so every
// receiver gets its own copy, also across threads.

// X, Y, Z, A: machine positions, work offsets (mm, A in degrees).
using AxisVector = std::array<double, 4>;
// X, Y, Z, A homed flags.
using AxisFlags = std::array<bool, 4>;
// Motor drivers X, Y1, Y2, Z, A.
using MotorFlags = std::array<bool, 5>;
// Inputs 0-7 of the board.
using InputFlags = std::array<bool, 8>;
// Outputs 0-3 of the board (the same type as AxisFlags).
using OutputFlags = std::array<bool, 4>;
// The board's five temperature sensors, degrees, in report order.
using Temperatures = std::array<int, 5>;
// Two readings: [current, target] speeds, [motor supply, USB] voltages.
using DoublePair = std::array<double, 2>;
// Two counts: the two motors of an axis (torque, stall threshold), [level, size] of the
// program buffer, [encoder index, count] of the programmer fixture.
using IntPair = std::array<int, 2>;
// Task stack watermarks (unsigned 32-bit on the board, so wider than int).
using Watermarks = QList<qint64>;

// One stored work offset of the board: its row and its values.
struct WorkOffset {
    int index = 0;
    QList<double> values;
    // Per value: written as a JSON integer in the report (shown without a decimal point).
    QList<bool> integers;
    bool operator==(const WorkOffset &) const = default;
};

// One capture of the programmer fixture's scope.
struct ScopeData {
    int channel = 0;
    QList<int> samples;
    bool operator==(const ScopeData &) const = default;
};

// Registers every type above (and the state enumerations) for queued signals.
// Safe to call any number of times from any thread.
void registerEventMetaTypes();

Q_DECLARE_METATYPE(AxisVector)
Q_DECLARE_METATYPE(AxisFlags)
Q_DECLARE_METATYPE(MotorFlags)
Q_DECLARE_METATYPE(InputFlags)
Q_DECLARE_METATYPE(Temperatures)
Q_DECLARE_METATYPE(DoublePair)
Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(WorkOffset)
Q_DECLARE_METATYPE(ScopeData)
