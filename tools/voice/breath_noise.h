// Turbulence noise for aspiration and inhaled breath.
//
// Breath noise is strongest well above the first formant: high-passing it (two one-pole
// sections at 1.2 kHz, 12 dB per octave below) keeps it out of the band where the voice's
// harmonics carry the pitch, as in real breathy voices, instead of letting it ring the
// narrow F1 resonance. The white source is scaled by sqrt(fs / 44.1 kHz) so that the noise
// has the same spectral density, and the voice the same harmonics-to-noise ratio, at every
// sample rate.
#pragma once

#include <array>
#include <cstdint>

#include "tools/voice/prng.h"

namespace qv::voice {

class BreathNoise {
public:
    BreathNoise(std::uint64_t seed, RandomStream stream, double sampleRateHz) noexcept;

    // Next sample; about unit RMS at 44.1 kHz before the high-pass. Does not allocate.
    double next() noexcept;

private:
    struct HighPass {
        double x1 = 0, y1 = 0;
    };

    SplitMix64 rng_;
    double scale_;
    double pole_;
    std::array<HighPass, 2> sections_{};
};

}  // namespace qv::voice
