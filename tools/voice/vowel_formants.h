// Formant frequencies and bandwidths of the sung vowels.
//
// Four formants are enough to make vowels recognisable and give the spectrum the uneven
// shape a pitch tracker meets in real singing. The frequencies follow the classic averages
// for adult men and women (Peterson and Barney, 1952, F4 from later measurements);
// bandwidths are a little wider for the female voice, as measured for higher f0.
#pragma once

#include <array>

#include "tools/voice/voice_synth.h"

namespace qv::voice {

inline constexpr int kFormantCount = 4;

struct FormantSet {
    std::array<double, kFormantCount> frequencyHz{};
    std::array<double, kFormantCount> bandwidthHz{};
};

// Does not allocate.
FormantSet vowelFormants(Vowel vowel, VoiceRange range) noexcept;

// Formant tuning: when the pitch climbs past the first formant, singers open the jaw until
// F1 sits just above f0 (about 1.1 f0), so the fundamental is not left unsupported below the
// resonance; F2 is pushed up with it so the two never cross. F3 and F4 stay put: the pushed
// F2 (1.375 f0) would reach the lowest F3 of the table only for an f0 above 1.6 kHz (male) or
// 1.9 kHz (female and soprano), beyond the top of every range. Does not allocate.
FormantSet tuneToPitch(const FormantSet& vowel, double f0Hz) noexcept;

// Element-wise a + (b - a) * amount, amount in [0, 1].
FormantSet blendFormants(const FormantSet& a, const FormantSet& b, double amount) noexcept;

}  // namespace qv::voice
