// Glottal flow of one vocal-fold vibration after another: a Rosenberg pulse per cycle.
//
// The Rosenberg (1971) shape rises as half a raised cosine over the opening fraction of the
// period, falls as a quarter cosine over the closing fraction and stays closed for the rest.
// The flow is evaluated at an accumulated phase, so the period follows the requested f0
// exactly and can change on every sample. The flow is continuous with one corner per cycle,
// at the instant of closure; a two-sample polyBLAMP residual (Esqueda, Valimaki and Bilbao,
// 2016) rounds that corner at its exact sub-sample position, which removes most of the
// aliasing a naively sampled pulse shows at soprano pitches. The caller gets the flow and its
// derivative: the derivative is the excitation a vocal tract plus lip radiation hears.
#pragma once

namespace qv::voice {

struct GlottalShape {
    double openingFraction = 0.4;  // of the period, 0 < opening, opening + closing < 1
    double closingFraction = 0.16;
};

struct GlottalSample {
    double flow = 0;           // 0 (closed) .. 1 (fully open), nearly
    double slopePerCycle = 0;  // d flow / d phase, independent of f0
    bool cycleEnded = false;   // the phase wrapped: the next sample belongs to a new cycle
};

class GlottalSource {
public:
    explicit GlottalSource(GlottalShape shape) noexcept;

    // Back to the start of an opening phase with no history.
    void reset() noexcept;

    // One sample, then advance the phase by cyclesPerSample (f0 / fs), which must be in
    // (0, 1 - opening - closing) so that a step never passes a closure and a cycle end at once.
    // Does not allocate.
    GlottalSample step(double cyclesPerSample) noexcept;

private:
    double flowAt(double phase) const noexcept;

    GlottalShape shape_;
    double closurePhase_;
    double phase_ = 0;
    double previousFlow_ = 0;
    double pendingResidual_ = 0;
};

}  // namespace qv::voice
