// Rosenberg pulse with a band-limited closure; see the header for the method.
//
// polyBLAMP residual for a slope change of +1 at time 0, t in samples from the corner:
//     (t + 1)^3 / 6 for -1 <= t < 0,    (1 - t)^3 / 6 for 0 <= t < 1,
// the twice-integrated triangle kernel minus the ideal ramp. At closure the slope jumps from
// -pi / (2 Tn) per cycle to 0, i.e. by +pi / (2 Tn) * cyclesPerSample per sample.
#include "tools/voice/glottal_source.h"

#include <cmath>
#include <numbers>

namespace qv::voice {

GlottalSource::GlottalSource(GlottalShape shape) noexcept
    : shape_(shape), closurePhase_(shape.openingFraction + shape.closingFraction) {}

void GlottalSource::reset() noexcept {
    phase_ = 0.0;
    previousFlow_ = 0.0;
    pendingResidual_ = 0.0;
}

double GlottalSource::flowAt(double phase) const noexcept {
    constexpr double kPi = std::numbers::pi;
    if (phase < shape_.openingFraction) {
        return 0.5 - 0.5 * std::cos(kPi * phase / shape_.openingFraction);
    }
    if (phase < closurePhase_) {
        return std::cos(0.5 * kPi * (phase - shape_.openingFraction) / shape_.closingFraction);
    }
    return 0.0;
}

GlottalSample GlottalSource::step(double cyclesPerSample) noexcept {
    double flow = flowAt(phase_) + pendingResidual_;
    pendingResidual_ = 0.0;

    const double nextPhase = phase_ + cyclesPerSample;
    if (phase_ < closurePhase_ && nextPhase >= closurePhase_) {
        const double samplesToCorner = (closurePhase_ - phase_) / cyclesPerSample;  // (0, 1]
        const double slopeJump = 0.5 * std::numbers::pi / shape_.closingFraction * cyclesPerSample;
        const double before = 1.0 - samplesToCorner;
        flow += slopeJump * before * before * before / 6.0;
        pendingResidual_ = slopeJump * samplesToCorner * samplesToCorner * samplesToCorner / 6.0;
    }

    GlottalSample out;
    out.flow = flow;
    out.slopePerCycle = (flow - previousFlow_) / cyclesPerSample;
    previousFlow_ = flow;
    phase_ = nextPhase;
    if (phase_ >= 1.0) {
        phase_ -= 1.0;
        out.cycleEnded = true;
    }
    return out;
}

}  // namespace qv::voice
