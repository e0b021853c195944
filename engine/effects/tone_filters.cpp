/*
 * Gives both channels the same filter coefficients in design(), while resetStates() separately
 * clears the filter memories, so retuning alone leaves the running signal state in place.
 */
#include "engine/effects/tone_filters.h"

namespace qv {
namespace {

constexpr double kButterworthQ = 0.70710678;

}  // namespace

void ToneFilters::design(float sampleRateHz, float lowCutHz, float highCutHz, bool bodyBoost,
                         float clarity) noexcept {
    const double fs = sampleRateHz;
    for (int ch = 0; ch < 2; ++ch) {
        lowCut[ch].designHighPass(fs, lowCutHz, kButterworthQ);
        highCut[ch].designLowPass(fs, highCutHz, kButterworthQ);
        if (bodyBoost) {
            body[ch].designPeaking(fs, 185.0, 3.2, 0.78);
        } else {
            body[ch].designPeaking(fs, 105.0, 1.4, 0.78);
        }
        mud[ch].designPeaking(fs, 360.0, -1.5, 1.2);
        presence[ch].designPeaking(fs, 3200.0, 1.6, 1.2);
        // The gain is linear in decibels: clarity 0.5 gives 3 dB, 1 gives 6 dB.
        clarityShelf[ch].designHighShelf(fs, 12000.0, 6.0 * clarity);
    }
}

void ToneFilters::resetStates() noexcept {
    // The list holds pointers, so the loop resets the member filters themselves, not copies.
    for (auto* bank : {&lowCut, &highCut, &body, &mud, &presence, &clarityShelf}) {
        for (dsp::Biquad& f : *bank) f.reset();
    }
}

}  // namespace qv
