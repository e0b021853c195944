// Autocorrelation period estimate and level helpers for the voice tests.
#include "signal_measure.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace qv::voice::test {

namespace {

double correlationAt(std::span<const float> x, std::size_t length, int lag) {
    double cross = 0.0;
    double energyA = 0.0;
    double energyB = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double a = x[i];
        const double b = x[i + static_cast<std::size_t>(lag)];
        cross += a * b;
        energyA += a * a;
        energyB += b * b;
    }
    const double norm = std::sqrt(energyA * energyB);
    return norm > 0.0 ? cross / norm : 0.0;
}

}  // namespace

PeriodEstimate estimatePeriod(std::span<const float> window, double sampleRateHz, int minLag,
                              int maxLag) {
    // Two one-pole low-passes at 2 kHz. Above that lie the upper formants, whose breath noise
    // is narrow-band enough to correlate (or anti-correlate) over a whole period and tip the
    // choice between one period and two; they also make the peaks too sharp to interpolate.
    const double pole = std::exp(-2.0 * std::numbers::pi * 2000.0 / sampleRateHz);
    std::vector<float> smooth(window.size());
    double a = 0.0;
    double b = 0.0;
    for (std::size_t i = 0; i < window.size(); ++i) {
        a += (1.0 - pole) * (window[i] - a);
        b += (1.0 - pole) * (a - b);
        smooth[i] = static_cast<float>(b);
    }
    const std::span<const float> x(smooth);
    const std::size_t length = window.size() - static_cast<std::size_t>(maxLag) - 1;
    std::vector<double> r(static_cast<std::size_t>(maxLag) + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        r[static_cast<std::size_t>(lag)] = correlationAt(x, length, lag);
    }
    // Peaks refined by a parabola through three lags: at a high pitch a period spans few
    // samples, and the sampled heights alone would favour whichever multiple of the period
    // happens to fall nearest an integer lag.
    std::vector<PeriodEstimate> peaks;
    double best = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double left = r[static_cast<std::size_t>(lag - 1)];
        const double centre = r[static_cast<std::size_t>(lag)];
        const double right = r[static_cast<std::size_t>(lag + 1)];
        if (centre >= left && centre > right) {
            const double curvature = left - 2.0 * centre + right;
            const double offset = curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0;
            const double height = centre - 0.25 * (left - right) * offset;
            peaks.push_back({lag + offset, height});
            best = std::max(best, height);
        }
    }
    for (const PeriodEstimate& peak : peaks) {
        if (peak.correlation >= 0.97 * best) {
            return peak;
        }
    }
    return {0.0, best};
}

double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) {
        sum += static_cast<double>(x) * x;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double cents(double ratio) {
    return 1200.0 * std::log2(ratio);
}

}  // namespace qv::voice::test
