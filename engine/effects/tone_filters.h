// The tone chain's twelve filters, both channels: low cut, high cut, the body peak, a
// small cut at 360 Hz, a presence lift at 3.2 kHz and the clarity shelf.
#pragma once

#include <array>

#include "dsp/biquad.h"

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
};

}  // namespace qv
