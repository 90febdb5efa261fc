#pragma once
#include <QList>
#include <QString>
#include <optional>

// What a number typed on the keypad or read from a file may be for one field: a finite
// number inside the field's range. Every entry and every loader asks the same question,
// so no field stores "inf", wraps a huge number into a negative one, or keeps a value
// that no other part of the program would accept.
struct NumberField {
    static constexpr const char *kOutOfRange = "Value out of range";

    double lowest;
    double highest;
    // Why a value below `lowest` (or at it, when `lowestIncluded` is false) is refused.
    const char *lowMessage = kOutOfRange;
    // Why a value above `highest`, or one that is no finite number, is refused.
    const char *highMessage = kOutOfRange;
    bool lowestIncluded = true;

    // Nothing when `value` fits; the message to show otherwise.
    std::optional<QString> refusal(double value) const;
    bool accepts(double value) const { return !refusal(value); }
};

namespace NumberFields {

// No length, speed or position of a router is beyond this; it also keeps every value,
// converted to inches or per second, well inside a 32-bit float and every cast defined.
inline constexpr double kLargest = 1e9;

// A length, position or speed with no range of its own (travel limits, locations).
inline constexpr NumberField kAny{-kLargest, kLargest};
// A feed or jog speed, or a size: above zero.
inline constexpr NumberField kPositiveSpeed{0, kLargest, "Speed must be positive", NumberField::kOutOfRange, false};
inline constexpr NumberField kPositiveSize{0, kLargest, "Dimension must be positive", NumberField::kOutOfRange, false};
// The motor rows whose value must be above zero.
inline constexpr NumberField kResolution{0, kLargest, "Resolution must be positive", NumberField::kOutOfRange, false};
inline constexpr NumberField kVelocity{0, kLargest, "Velocity must be positive", NumberField::kOutOfRange, false};
inline constexpr NumberField kAcceleration{0, kLargest, "Accleration must be positive", NumberField::kOutOfRange, false};
// A homing stall threshold: the driver's 12-bit count.
inline constexpr NumberField kStallThreshold{0, 4095, "Threshold must be between 0 and 4095",
                                             "Threshold must be between 0 and 4095"};
// A spindle speed in rpm: sent as typed in a 32-bit field, kept as a whole number by
// the warm-up stages.
inline constexpr NumberField kSpindleSpeed{0, 2147483647.0, "Target RPM must be positive", "Target RPM is too large"};
// A board input number.
inline constexpr NumberField kBoardInput{0, 7, "Input must be between 0 and 7", "Input must be between 0 and 7"};

// A jog speed: above zero and no faster than the fastest linear axis may move.
// `axisVelocities` are the stored X, Y, Z (and A) velocity settings in mm/min; the
// rotary axis's deg/min says nothing about a linear jog.
NumberField jogSpeed(const QList<double> &axisVelocities);

} // namespace NumberFields
