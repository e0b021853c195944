// The tone stage: per channel low cut, high cut, the body peak, a small cut at 360 Hz, a
// presence lift at 3.2 kHz, the clarity air shelf, then the warmth saturator. The fixed
// peaks give the voice its finished colour even with every knob at rest; warmth blends in
// a soft-saturated copy rather than clipping, so it adds harmonics without hardness.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/fast_math.h"

namespace qv {

struct ToneFilters {
    std::array<dsp::Biquad, 2> lowCut;
    std::array<dsp::Biquad, 2> highCut;
    std::array<dsp::Biquad, 2> body;
    std::array<dsp::Biquad, 2> mud;
    std::array<dsp::Biquad, 2> presence;
    std::array<dsp::Biquad, 2> clarityShelf;

    // [audio or reset] Replaces coefficients only: a change while audio runs moves to the
    // new response without the click a state reset would make.
    void design(float sampleRateHz, float lowCutHz, float highCutHz, bool bodyBoost,
                float clarity) noexcept;
    void resetStates() noexcept;

    // [audio] One sample of one channel (0 left, 1 right); clarity and warmth 0..1. The
    // shelf is skipped (its state kept) at clarity 0.01 or below, the saturator at warmth
    // 0.01 or below.
    float process(int channel, float x, float clarity, float warmth) noexcept {
        x = lowCut[channel].process(x);
        x = highCut[channel].process(x);
        x = body[channel].process(x);
        x = mud[channel].process(x);
        x = presence[channel].process(x);
        if (clarity > 0.01f)
            x = clarityShelf[channel].process(x);
        if (warmth > 0.01f) {
            const float drive = 1.f + 2.f * warmth;
            const float blend = 0.35f * warmth;
            x = blend * dsp::sat(drive * x) + (1.f - blend) * x;
        }
        return x;
    }
};

}  // namespace qv
