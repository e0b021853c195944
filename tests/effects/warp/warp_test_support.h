// Signals, runners and measurements shared by the Warp unit tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "engine/effects/warp_unit.h"

namespace qv::test {

inline constexpr float kRate = 44100.f;

// Settings with the wet path fully on; everything else at its default.
inline WarpUnitSettings wetSettings() {
    WarpUnitSettings s;
    s.mix = 1.f;
    return s;
}

inline WarpUnit makeUnit(const WarpUnitSettings& s, float rateHz = kRate) {
    WarpUnit unit;
    unit.reset(rateHz);
    unit.configure(s);
    return unit;
}

inline std::vector<float> sine(double hz, int n, float amplitude = 0.5f, double rateHz = kRate) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rateHz));
    return out;
}

inline std::vector<float> noise(int n, float amplitude, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(static_cast<std::size_t>(n));
    for (float& x : out) x = dist(gen);
    return out;
}

// Feeds the same signal to both channels; returns the left output.
inline std::vector<float> runMono(WarpUnit& unit, std::span<const float> in) {
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        float l = in[i];
        float r = in[i];
        unit.process(l, r);
        out[i] = l;
    }
    return out;
}

inline std::vector<float> runConstant(WarpUnit& unit, float value, int n) {
    return runMono(unit, std::vector<float>(static_cast<std::size_t>(n), value));
}

// Indices of the grains that started in the sample just processed (the grain mix has
// already advanced them to age 1).
inline std::vector<int> startedGrains(const WarpUnit& unit) {
    std::vector<int> started;
    const auto grains = unit.grains();
    for (int i = 0; i < kWarpGrainCount; ++i)
        if (grains[static_cast<std::size_t>(i)].active &&
            grains[static_cast<std::size_t>(i)].age == 1.f)
            started.push_back(i);
    return started;
}

inline int activeGrains(const WarpUnit& unit) {
    int n = 0;
    for (const WarpGrain& g : unit.grains()) n += g.active ? 1 : 0;
    return n;
}

// The generator the unit draws from, stepped independently.
inline std::uint32_t lcgNext(std::uint32_t state) {
    return state * 1664525u + 1013904223u;
}
inline float lcgDraw(std::uint32_t state) {
    return static_cast<float>(state & 0xFFFFFFu) / 16777215.f;
}

// Power of a signal at one frequency (Goertzel), normalised by length.
inline double tonePower(std::span<const float> x, double hz, double rateHz = kRate) {
    const double w = 2.0 * std::numbers::pi * hz / rateHz;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return power / (static_cast<double>(x.size()) * static_cast<double>(x.size()));
}

inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Samples from a to b going forwards round the ring, 0..192000.
inline double ringDistance(double from, double to) {
    double d = std::fmod(to - from, static_cast<double>(kWarpRingLength));
    if (d < 0.0)
        d += kWarpRingLength;
    return d;
}

// Signed circular difference a - b in -96000..96000.
inline double ringDifference(double a, double b) {
    double d = ringDistance(b, a);
    return d > kWarpRingLength / 2 ? d - kWarpRingLength : d;
}

}  // namespace qv::test
