// Signals and measurements shared by the Space tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/biquad.h"
#include "engine/effects/space_unit.h"

namespace qv::test {

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
};

// A unit reset at rateHz with the given settings applied and reconfigured.
inline SpaceUnit makeSpace(float rateHz, const SpaceUnitSettings& settings) {
    SpaceUnit unit;
    unit.reset(rateHz);
    unit.setSettings(settings);
    unit.reconfigure();
    return unit;
}

// The wet output for a unit impulse on both channels followed by silence.
inline StereoSignal impulseResponse(SpaceUnit& unit, std::size_t samples) {
    StereoSignal out;
    out.left.resize(samples);
    out.right.resize(samples);
    for (std::size_t t = 0; t < samples; ++t) {
        const float x = t == 0 ? 1.f : 0.f;
        const SpaceStereo wet = unit.process(x, x);
        out.left[t] = wet.left;
        out.right[t] = wet.right;
    }
    return out;
}

// Two cascaded band-passes (0 dB peak) at centreHz, so decay is measured where the loop
// filters hardly act and the comb feedback alone sets it.
inline std::vector<double> bandEnergy(const StereoSignal& s, double rateHz, double centreHz,
                                      double q) {
    dsp::Biquad filters[4];
    for (dsp::Biquad& f : filters) f.designBandPass(rateHz, centreHz, q);
    std::vector<double> e(s.left.size());
    for (std::size_t t = 0; t < e.size(); ++t) {
        const double l = filters[1].processUnguarded(filters[0].processUnguarded(s.left[t]));
        const double r = filters[3].processUnguarded(filters[2].processUnguarded(s.right[t]));
        e[t] = l * l + r * r;
    }
    return e;
}

// Schroeder backward integral in dB, 0 dB at the start.
inline std::vector<double> schroederDb(const std::vector<double>& energy) {
    std::vector<double> curve(energy.size());
    double sum = 0.0;
    for (std::size_t t = energy.size(); t-- > 0;) {
        sum += energy[t];
        curve[t] = sum;
    }
    const double total = curve.empty() ? 1.0 : curve[0];
    for (double& c : curve) c = 10.0 * std::log10(std::max(c / total, 1e-300));
    return curve;
}

// RT60 in seconds from a least-squares line through the fromDb..toDb part of a decay
// curve, extrapolated to 60 dB (-5..-35 dB: the usual T30). curveDb is sampled every
// stepSeconds. NaN if the curve does not reach toDb.
inline double rt60FromCurve(const std::vector<double>& curveDb, double stepSeconds,
                            double fromDb = -5.0, double toDb = -35.0) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    bool reached = false;
    for (std::size_t t = 0; t < curveDb.size(); ++t) {
        const double y = curveDb[t];
        if (y < toDb) {
            reached = true;
            break;
        }
        if (y > fromDb)
            continue;
        const double x = static_cast<double>(t) * stepSeconds;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    if (!reached || n < 2)
        return std::nan("");
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // dB per second
    return -60.0 / slope;
}

// Mean power of a signal in a band around centreHz (two band-passes), skipping the first
// `skip` samples of filter settling.
inline double bandPower(const std::vector<float>& x, double rateHz, double centreHz, double q,
                        std::size_t skip) {
    dsp::Biquad a, b;
    a.designBandPass(rateHz, centreHz, q);
    b.designBandPass(rateHz, centreHz, q);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        const double y = b.processUnguarded(a.processUnguarded(x[t]));
        if (t >= skip) {
            sum += y * y;
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t t = from; t < to; ++t) sum += static_cast<double>(x[t]) * x[t];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(to - from, 1)));
}

// Small deterministic generator for noise and random parameters.
struct TestRandom {
    unsigned state = 12345u;
    unsigned next() noexcept {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Uniform in lo..hi.
    float uniform(float lo, float hi) noexcept {
        return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.f / 16777216.f);
    }
};

}  // namespace qv::test
