// Two-pole resonator cascade; see the header for the filter and why it is a cascade.
#include "tools/voice/formant_cascade.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace qv::voice {
namespace {

constexpr double kSilentLevel = 1e-30;

}  // namespace

FormantCascade::FormantCascade(double sampleRateHz) noexcept : sampleRateHz_(sampleRateHz) {}

void FormantCascade::setFormants(const FormantSet& formants) noexcept {
    for (std::size_t i = 0; i < kFormantCount; ++i) {
        Section& s = sections_[i];
        const double frequencyHz = formants.frequencyHz[i];
        if (frequencyHz >= 0.45 * sampleRateHz_) {
            s.b0 = 1.0;
            s.a1 = 0.0;
            s.a2 = 0.0;
            continue;
        }
        const double r = std::exp(-std::numbers::pi * formants.bandwidthHz[i] / sampleRateHz_);
        s.a1 = -2.0 * r * std::cos(2.0 * std::numbers::pi * frequencyHz / sampleRateHz_);
        s.a2 = r * r;
        s.b0 = 1.0 + s.a1 + s.a2;
    }
}

double FormantCascade::process(double input) noexcept {
    double x = input;
    for (Section& s : sections_) {
        double y = s.b0 * x - s.a1 * s.y1 - s.a2 * s.y2;
        if (std::fabs(y) < kSilentLevel) {
            y = 0.0;  // a decaying tail would otherwise crawl through slow subnormals
        }
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    return x;
}

}  // namespace qv::voice
