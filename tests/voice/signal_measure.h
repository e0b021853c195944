// Small, independent measurements the voice tests make on the synthesised audio. They are
// deliberately simpler than any pitch tracker in the product, so that a test failure points
// at the generator rather than at the measurement.
#pragma once

#include <span>

namespace qv::voice::test {

struct PeriodEstimate {
    double periodSamples = 0;  // sub-sample, by parabolic interpolation
    double correlation = 0;    // normalised autocorrelation at the chosen lag, -1 .. 1
};

// Normalised autocorrelation, after a gentle 2 kHz low-pass, of the first (size - maxLag)
// samples against copies delayed by minLag .. maxLag. Picks the shortest lag whose
// (interpolated) peak comes within 3 % of the best one: near enough that several periods are
// not taken for one, far enough that a voice whose second harmonic dominates (peaking near
// 94 % at half the period) is not read an octave high. window.size() must exceed maxLag + 1.
PeriodEstimate estimatePeriod(std::span<const float> window, double sampleRateHz, int minLag,
                              int maxLag);

double rms(std::span<const float> samples);

// Size of ratio in cents: 1200 log2(ratio).
double cents(double ratio);

}  // namespace qv::voice::test
