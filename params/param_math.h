// Conversions shared by the display rules and the apply step.
//
// Restored states and preset files may hold any finite float, so a cast such as
// int(7 * v + 0.5) must not be undefined for huge values: truncation saturates at the
// int range and a NaN counts as 0.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv {

constexpr int truncToInt(double x) noexcept {
    if (!(x == x))
        return 0;  // NaN
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(x);
}

// Nearest integer, halves away from zero; saturating, NaN gives 0.
inline int roundHalfAway(double x) noexcept {
    if (!(x == x))
        return 0;
    return truncToInt(std::round(x));
}

// A choice list of `count` entries addressed by int((count - 1) * v + 0.5), clamped.
constexpr int choiceIndex(float v, int count) noexcept {
    return std::clamp(truncToInt(static_cast<double>(count - 1) * v + 0.5), 0, count - 1);
}

inline float clampf(float x, float lo, float hi) noexcept {
    if (!(x == x))
        return lo;  // a NaN drives nothing outside the range
    return std::clamp(x, lo, hi);
}

inline float warpSpeedFromNormalized(float v) noexcept {
    return v < 0.5f ? 1.8f * v + 0.1f : 6.f * (v - 0.5f) + 1.f;
}

}  // namespace qv
