// Second-order IIR section, direct form II transposed, with the audio-EQ cookbook designs.
//
// How: coefficients are normalised by a0 and the two states carry the partial sums
// (y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y). Coefficients and states are
// double while samples stay float: low-frequency sections at 96 kHz put poles within 1e-4
// of the unit circle, where float coefficients would move the response audibly.
// Why transposed form II: two states per section, and it behaves well when coefficients
// change between samples, which the parameter smoothing does all the time.
// The guarded path resets on NaN and clamps runaway output to +-4 while bleeding 5 % of
// the state per clamped sample, so a filter pushed unstable (or fed garbage) recovers
// instead of poisoning every stage after it.
#pragma once

#include <emmintrin.h>

#include <cmath>

namespace qv::dsp {

// Plain data: copy, compare and inspect freely. Not thread-safe; one owner (normally the
// audio thread) processes and designs. Nothing here allocates.
struct Biquad {
    static constexpr double kOutputLimit = 4.0;       // |y| above this is clamped
    static constexpr double kLimitStateScale = 0.95;  // states are scaled by this on a clamp
    static constexpr double kMinFreqHz = 20.0;        // designs limit the frequency to
    static constexpr double kMaxFreqPerRate = 0.49;   //   kMinFreqHz .. kMaxFreqPerRate * rate
    static constexpr double kMinQ = 0.1;              // band-pass and peaking limit Q to
    static constexpr double kMaxQ = 20.0;             //   kMinQ .. kMaxQ

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    // One sample through the filter with the output guard: a NaN result clears both states
    // and yields 0; a result outside -4..+4 is clamped and both (already updated) states are
    // scaled by 0.95. An infinite result counts as out of range, not as NaN.
    float process(float x) noexcept {
        const double in = x;
        double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        if (std::isnan(y)) {
            z1 = 0.0;
            z2 = 0.0;
            return 0.f;
        }
        if (y > kOutputLimit || y < -kOutputLimit) {
            y = y > 0.0 ? kOutputLimit : -kOutputLimit;
            z1 *= kLimitStateScale;
            z2 *= kLimitStateScale;
        }
        return static_cast<float>(y);
    }

    // Same recursion without any guard, for filters whose callers bound the signal themselves.
    float processUnguarded(float x) noexcept {
        const double in = x;
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        return static_cast<float>(y);
    }

    void reset() noexcept { z1 = z2 = 0.0; }  // states only; coefficients stay
    void setPassThrough() noexcept {
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
        reset();
    }

    // Cookbook designs. They replace the coefficients and keep the states, so a running
    // filter can be retuned without a click. freqHz is limited to 20 Hz .. 0.49 x rate (the
    // upper limit wins below a 40.8 Hz rate). The call leaves the filter unchanged when
    // sampleRateHz is not positive and finite, or when any argument is NaN, or when gainDb
    // is infinite, or (low/high-pass only, whose Q is not limited) q is not positive and
    // finite. Cost: one sin/cos pair (and a pow for gains); no allocation.
    void designLowPass(double sampleRateHz, double freqHz, double q) noexcept;
    void designHighPass(double sampleRateHz, double freqHz, double q) noexcept;
    // Constant 0 dB peak gain at freqHz; q limited to 0.1..20.
    void designBandPass(double sampleRateHz, double freqHz, double q) noexcept;
    // Bell with gainDb at freqHz (A = 10^(gainDb/40)); q limited to 0.1..20.
    void designPeaking(double sampleRateHz, double freqHz, double gainDb, double q) noexcept;
    // High shelf reaching gainDb above freqHz, shelf slope S = 1.
    void designHighShelf(double sampleRateHz, double freqHz, double gainDb) noexcept;
    // Low shelf with slope 1 and gainDb below freqHz.
    void designLowShelf(double sampleRateHz, double freqHz, double gainDb) noexcept;

    // Exact |H(e^jw)| of the current coefficients at freqHz (w = 2 pi freqHz / rate).
    // Returns NaN when sampleRateHz is not positive. Any thread may call it on a copy.
    double magnitudeAt(double sampleRateHz, double freqHz) const noexcept;
};

// [audio] left and right through their own sections at once, as one SSE2 pair: the same
// arithmetic in the same order as Biquad::process on each, so the samples are the same to
// the bit, for about half the instructions. The guard's rare cases are settled per channel.
inline void processPair(Biquad& l, Biquad& r, float& left, float& right) noexcept {
    const __m128d x = _mm_set_pd(right, left);
    const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set_pd(r.b0, l.b0), x), _mm_set_pd(r.z1, l.z1));
    const __m128d z1 = _mm_add_pd(
        _mm_sub_pd(_mm_mul_pd(_mm_set_pd(r.b1, l.b1), x), _mm_mul_pd(_mm_set_pd(r.a1, l.a1), y)),
        _mm_set_pd(r.z2, l.z2));
    const __m128d z2 =
        _mm_sub_pd(_mm_mul_pd(_mm_set_pd(r.b2, l.b2), x), _mm_mul_pd(_mm_set_pd(r.a2, l.a2), y));
    _mm_storel_pd(&l.z1, z1);
    _mm_storeh_pd(&r.z1, z1);
    _mm_storel_pd(&l.z2, z2);
    _mm_storeh_pd(&r.z2, z2);
    double out[2];
    _mm_storeu_pd(out, y);
    const __m128d limit = _mm_set1_pd(Biquad::kOutputLimit);
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
    // NaN compares unordered, so "not within the limit" catches it with the clamps.
    if (_mm_movemask_pd(_mm_cmpnle_pd(magnitude, limit)) == 0) {
        left = static_cast<float>(out[0]);
        right = static_cast<float>(out[1]);
        return;
    }
    auto settle = [](Biquad& f, double v) {
        if (std::isnan(v)) {
            f.z1 = 0.0;
            f.z2 = 0.0;
            return 0.f;
        }
        if (v > Biquad::kOutputLimit || v < -Biquad::kOutputLimit) {
            v = v > 0.0 ? Biquad::kOutputLimit : -Biquad::kOutputLimit;
            f.z1 *= Biquad::kLimitStateScale;
            f.z2 *= Biquad::kLimitStateScale;
        }
        return static_cast<float>(v);
    };
    left = settle(l, out[0]);
    right = settle(r, out[1]);
}

}  // namespace qv::dsp
