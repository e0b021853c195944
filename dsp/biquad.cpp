// Cookbook biquad designs (R. Bristow-Johnson, "Audio EQ Cookbook").
//
// How: each design is the bilinear transform of an analog prototype, warped so the
// prototype's corner lands exactly on freqHz: w0 = 2 pi f0 / fs, alpha = sin(w0) / (2 Q),
// then the six cookbook coefficients are divided by a0. Why the cookbook: its designs are
// the de-facto reference for musical EQs, their parameters (f0, Q, gain) map directly onto
// the knobs, and the closed forms are cheap enough to recompute per block while smoothing.
#include "dsp/biquad.h"

#include <algorithm>
#include <complex>
#include <limits>
#include <numbers>

namespace qv::dsp {
namespace {

// sin and cos of w0 after the frequency limits. ok == false: the arguments describe no
// filter and the design must leave the current one in place.
struct Warp {
    bool ok = false;
    double cosW = 1.0;
    double sinW = 0.0;
};

Warp warp(double sampleRateHz, double freqHz) noexcept {
    if (!(sampleRateHz > 0.0) || !std::isfinite(sampleRateHz) || std::isnan(freqHz)) {
        return {};
    }
    const double f =
        std::min(std::max(freqHz, Biquad::kMinFreqHz), Biquad::kMaxFreqPerRate * sampleRateHz);
    const double w0 = 2.0 * std::numbers::pi * f / sampleRateHz;
    return {true, std::cos(w0), std::sin(w0)};
}

double limitQ(double q) noexcept {
    return std::clamp(q, Biquad::kMinQ, Biquad::kMaxQ);
}

bool usableUnlimitedQ(double q) noexcept {
    return q > 0.0 && std::isfinite(q);
}

void assign(Biquad& bq, double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    const double inv = 1.0 / a0;
    bq.b0 = b0 * inv;
    bq.b1 = b1 * inv;
    bq.b2 = b2 * inv;
    bq.a1 = a1 * inv;
    bq.a2 = a2 * inv;
}

}  // namespace

void Biquad::designLowPass(double sampleRateHz, double freqHz, double q) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || !usableUnlimitedQ(q))
        return;
    const double alpha = w.sinW / (2.0 * q);
    const double b = 1.0 - w.cosW;
    assign(*this, 0.5 * b, b, 0.5 * b, 1.0 + alpha, -2.0 * w.cosW, 1.0 - alpha);
}

void Biquad::designHighPass(double sampleRateHz, double freqHz, double q) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || !usableUnlimitedQ(q))
        return;
    const double alpha = w.sinW / (2.0 * q);
    const double b = 1.0 + w.cosW;
    assign(*this, 0.5 * b, -b, 0.5 * b, 1.0 + alpha, -2.0 * w.cosW, 1.0 - alpha);
}

void Biquad::designBandPass(double sampleRateHz, double freqHz, double q) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || std::isnan(q))
        return;
    const double alpha = w.sinW / (2.0 * limitQ(q));
    assign(*this, alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * w.cosW, 1.0 - alpha);
}

void Biquad::designPeaking(double sampleRateHz, double freqHz, double gainDb, double q) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || std::isnan(q) || !std::isfinite(gainDb))
        return;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = w.sinW / (2.0 * limitQ(q));
    assign(*this, 1.0 + alpha * a, -2.0 * w.cosW, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * w.cosW,
           1.0 - alpha / a);
}

void Biquad::designHighShelf(double sampleRateHz, double freqHz, double gainDb) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || !std::isfinite(gainDb))
        return;
    const double a = std::pow(10.0, gainDb / 40.0);
    // Slope S = 1 turns the cookbook's sqrt((A + 1/A)(1/S - 1) + 2) into sqrt(2).
    const double alpha = w.sinW / 2.0 * std::numbers::sqrt2;
    const double k = 2.0 * std::sqrt(a) * alpha;
    const double c = w.cosW;
    assign(*this, a * ((a + 1.0) + (a - 1.0) * c + k), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
           a * ((a + 1.0) + (a - 1.0) * c - k), (a + 1.0) - (a - 1.0) * c + k,
           2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - k);
}

void Biquad::designLowShelf(double sampleRateHz, double freqHz, double gainDb) noexcept {
    const Warp w = warp(sampleRateHz, freqHz);
    if (!w.ok || !std::isfinite(gainDb))
        return;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = w.sinW / 2.0 * std::numbers::sqrt2;  // slope 1, as above
    const double k = 2.0 * std::sqrt(a) * alpha;
    const double c = w.cosW;
    assign(*this, a * ((a + 1.0) - (a - 1.0) * c + k), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
           a * ((a + 1.0) - (a - 1.0) * c - k), (a + 1.0) + (a - 1.0) * c + k,
           -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - k);
}

double Biquad::magnitudeAt(double sampleRateHz, double freqHz) const noexcept {
    if (!(sampleRateHz > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    const double w = 2.0 * std::numbers::pi * freqHz / sampleRateHz;
    const std::complex<double> zInv = std::polar(1.0, -w);
    const std::complex<double> num = b0 + zInv * (b1 + zInv * b2);
    const std::complex<double> den = 1.0 + zInv * (a1 + zInv * a2);
    return std::abs(num) / std::abs(den);
}

}  // namespace qv::dsp
