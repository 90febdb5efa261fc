#pragma once
#include <QMetaType>

// The probing runs the probing tab offers: Z alone or Z, X and Y, on the flat touch plate
// or, for work on the rotary axis, with the rotary probing offsets.
enum class ProbeModes : int { PROBE_Z, PROBE_XYZ, PROBE_ROTARY_XYZ, PROBE_ROTARY_Z };

inline bool probeModeZOnly(ProbeModes mode)
{
    return mode == ProbeModes::PROBE_Z || mode == ProbeModes::PROBE_ROTARY_Z;
}

inline bool probeModeRotary(ProbeModes mode)
{
    return mode == ProbeModes::PROBE_ROTARY_XYZ || mode == ProbeModes::PROBE_ROTARY_Z;
}

Q_DECLARE_METATYPE(ProbeModes)
