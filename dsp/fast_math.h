// Cheap approximations for the per-sample path: exponentials, decibels, soft saturation,
// a sine shape, a raised-cosine window and one-pole smoothing.
//
// How: pow2Fast splits y into floor i and fraction f, writes 2^i straight into the float
// exponent bits and covers 2^f on [0,1) with a fourth-order polynomial. dbFast does the
// reverse: exponent and mantissa come from the bits, log2(1 + t) on [0,1) is a fifth-order
// fit. sat is the [3/2] Pade form of tanh, which meets +-1 with zero slope at +-3, so the
// hard limits beyond are seamless. sineFast builds each half cycle from a parabola and
// bends it towards the sine with a second parabola term. hannTable reads a 1024-segment
// table that is computed at compile time.
// Why: these run per sample and per voice; libm's exp2/log10/sin/cos cost several times
// more, and errors around 1e-3 (0.01 dB) are far below what the callers can hear. The
// measured worst cases are pinned by the tests. Every function here is reentrant,
// lock-free and never allocates.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qv::dsp {

namespace detail {

// Fraction of x in [0, 1), also for negative x. Non-finite x gives 0; so does
// |x| >= 2^23, where every float is an integer anyway.
inline float wrapUnit(float x) noexcept {
    if (!(std::fabs(x) < 8388608.f))
        return 0.f;
    float r = x - static_cast<float>(static_cast<std::int32_t>(x));
    if (r < 0.f)
        r += 1.f;
    return r < 1.f ? r : 0.f;  // a tiny negative fraction plus 1 rounds up to 1
}

inline constexpr int kHannSegments = 1024;
// (1 - cos(2 pi i / 1024)) / 2 for i = 0..1024; constant-initialised, read-only.
extern const std::array<float, kHannSegments + 1> kHannValues;

}  // namespace detail

// 2^y for y limited to -40..+40; relative error below 7.6e-4 (the polynomial is the
// Taylor series, worst just below each integer, so the result steps by that much across
// integers, which are exact). NaN in returns 1.
inline float pow2Fast(float y) noexcept {
    if (std::isnan(y))
        return 1.f;
    y = y < -40.f ? -40.f : (y > 40.f ? 40.f : y);
    int i = static_cast<int>(y);
    if (static_cast<float>(i) > y)
        --i;  // truncation rounds negatives up
    const float f = y - static_cast<float>(i);
    const float p = 1.f + f * (0.6931472f + f * (0.2402265f + f * (0.0555041f + f * 0.0096181f)));
    const float scale = std::bit_cast<float>(static_cast<std::uint32_t>(i + 127) << 23);
    return p * scale;
}

// Frequency ratio of s semitones; same accuracy as pow2Fast, |s| effectively <= 480.
inline float semitonesToRatio(float s) noexcept {
    return pow2Fast(s / 12.f);
}

// Linear gain of db decibels (db limited to about +-240.8 by pow2Fast's range).
inline float dbToGain(float db) noexcept {
    return pow2Fast(db * 0.1660964f);
}

// What dbFast returns for x <= 0 or NaN.
inline constexpr float kDbFastFloor = -240.f;

// 20 log10(x) for x > 0; absolute error below 0.0105 dB (worst near mantissa 1.85, the
// polynomial always reads low), within 3e-5 dB at powers of two. Subnormals work, +inf
// gives 770.6. x <= 0 or NaN gives kDbFastFloor; callers floor tiny levels themselves.
inline float dbFast(float x) noexcept {
    if (!(x > 0.f))
        return kDbFastFloor;
    int e = -127;
    if (x < std::numeric_limits<float>::min()) {
        x *= 16777216.f;  // 2^24 brings every subnormal into the normal range
        e -= 24;
    }
    const auto bits = std::bit_cast<std::uint32_t>(x);
    e += static_cast<int>(bits >> 23);
    const float t = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.f;
    const float log2x =
        static_cast<float>(e) +
        t * (1.4425449f +
             t * (-0.7181451f + t * (0.4575492f + t * (-0.2779053f + t * 0.0959563f))));
    return 6.0206f * log2x;
}

// Soft saturation: -1 for x <= -3, 1 for x >= 3, x (27 + x^2) / (27 + 9 x^2) between.
// Odd, monotonic, slope 1 at 0. NaN passes through.
inline float sat(float x) noexcept {
    if (x <= -3.f)
        return -1.f;
    if (x >= 3.f)
        return 1.f;
    const float x2 = x * x;
    return x * (27.f + x2) / (27.f + 9.f * x2);
}

// Approximates sin(2 pi cycles), any cycles; absolute error below 1.1e-3 (see the tests),
// exact zeros at whole and half cycles. Non-finite input gives 0.
inline float sineFast(float cycles) noexcept {
    const float t = 2.f * detail::wrapUnit(cycles);
    const float a = t < 1.f ? 4.f * t * (1.f - t) : -4.f * (t - 1.f) * (2.f - t);
    return a * (0.775f + 0.225f * std::fabs(a));
}

// Hann window (1 - cos(2 pi phase)) / 2, phase wrapped into 0..1, linear interpolation
// between 1025 table entries: error below 2.5e-6. Non-finite phase gives 0. Safe from any
// thread at any time, including before main(): the table is constant-initialised.
inline float hannTable(float phase) noexcept;

// The same for a phase the caller keeps in [0, 1) (a grain's age over its length), without
// the wrap: the same value, for less work where it runs per grain and sample.
inline float hannTableUnit(float phase) noexcept {
    const float pos = phase * static_cast<float>(detail::kHannSegments);
    const int i = static_cast<int>(pos);
    const float lo = detail::kHannValues[static_cast<std::size_t>(i)];
    const float hi = detail::kHannValues[static_cast<std::size_t>(i) + 1];
    return lo + (pos - static_cast<float>(i)) * (hi - lo);
}

inline float hannTable(float phase) noexcept {
    // wrapUnit stays below 1, so pos < 1024 and i + 1 is always inside the table.
    return hannTableUnit(detail::wrapUnit(phase));
}

// Per-sample coefficient of a one-pole smoother with time constant timeSeconds:
// 1 - exp(-1 / (sampleRateHz * timeSeconds)), in (0, 1]. A product that is not positive
// (or NaN) gives 1, i.e. no smoothing. Calls exp: compute per block, not per sample.
double onePoleCoeff(double sampleRateHz, double timeSeconds) noexcept;

// Exponential follower; c from onePoleCoeff. Plain data, one owner.
struct OnePole {
    float value = 0;
    void step(float target, float c) noexcept { value += c * (target - value); }
};

}  // namespace qv::dsp
