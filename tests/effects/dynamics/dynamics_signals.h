// Test signals and measurements shared by the dynamics tests.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace qv::test {

inline constexpr double kPi = std::numbers::pi;

inline double dbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}
inline double linearToDb(double x) {
    return 20.0 * std::log10(x);
}

// Sample n of a sine of the given peak amplitude.
inline float sineSample(double amplitude, double freqHz, double rateHz, long n) {
    return static_cast<float>(amplitude *
                              std::sin(2.0 * kPi * freqHz * static_cast<double>(n) / rateHz));
}

// Sample n of a square wave: |x| is the amplitude at every sample.
inline float squareSample(double amplitude, double freqHz, double rateHz, long n) {
    const double phase = std::fmod(freqHz * static_cast<double>(n) / rateHz, 1.0);
    return static_cast<float>(phase < 0.5 ? amplitude : -amplitude);
}

// Peak amplitude of the component at freqHz, from a Hann-windowed projection; the window
// keeps leakage from other tones and from the band edges far below the tolerances used.
inline double toneAmplitude(const std::vector<float>& x, double freqHz, double rateHz) {
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    const auto n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
        const double phase = 2.0 * kPi * freqHz * static_cast<double>(i) / rateHz;
        sum += w * static_cast<double>(x[i]) * std::polar(1.0, -phase);
        windowSum += w;
    }
    return 2.0 * std::abs(sum) / windowSum;
}

// |H(f)| of an impulse response, by direct evaluation of its transform at one frequency.
inline double responseMagnitude(const std::vector<double>& h, double freqHz, double rateHz) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * freqHz / rateHz);
    std::complex<double> rot = 1.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        sum += h[i] * rot;
        rot *= step;
        if ((i & 1023) == 1023)
            rot /= std::abs(rot);  // keep the rotation on the unit circle
    }
    return std::abs(sum);
}

// Deterministic uniform values in -1..1 (a small LCG, so runs are reproducible).
class TestNoise {
public:
    explicit TestNoise(unsigned seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) / 8388608.f - 1.f;
    }
    float unit() { return 0.5f * (next() + 1.f); }  // 0..1

private:
    unsigned state_;
};

}  // namespace qv::test
