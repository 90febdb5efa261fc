#pragma once
#include <algorithm>

// A fitting margin: fixed pixels or, once a fraction is set, that share of the shorter side.
struct FitMargin {
    int pixels = 6;
    double fraction = 0.0;

    int of(int width, int height) const
    {
        return fraction > 0.0 ? int(fraction * std::min(width, height)) : pixels;
    }
};
