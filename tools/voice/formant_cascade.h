// The vocal tract as four two-pole resonators in series.
//
// A cascade (as in Klatt's synthesiser) needs no per-formant gains: with each resonator at
// unity gain at DC, the relative formant levels come out right by themselves, as they do in
// a real tract. Each resonator is
//     H(z) = (1 + a1 + a2) / (1 + a1 z^-1 + a2 z^-2),  r = exp(-pi B / fs),
//     a1 = -2 r cos(2 pi F / fs),  a2 = r^2.
// The direct form tolerates the slow formant movements of vowel changes without audible
// transients. A formant at or above 0.45 fs (only at low sample rates) is left out rather than
// folded back.
#pragma once

#include <array>

#include "tools/voice/vowel_formants.h"

namespace qv::voice {

class FormantCascade {
public:
    explicit FormantCascade(double sampleRateHz) noexcept;

    // Recomputes the coefficients; the filter state is kept, so calling this every few
    // samples moves the formants smoothly. Does not allocate.
    void setFormants(const FormantSet& formants) noexcept;

    double process(double input) noexcept;

private:
    struct Section {
        double b0 = 1, a1 = 0, a2 = 0;
        double y1 = 0, y2 = 0;
    };

    double sampleRateHz_;
    std::array<Section, kFormantCount> sections_{};
};

}  // namespace qv::voice
