// Vowel formant tables. Linear blending is good enough for the 80 ms vowel changes between
// notes: the formants move far less than an octave, where linear and log paths differ little.
#include "tools/voice/vowel_formants.h"

#include <algorithm>
#include <cstddef>

namespace qv::voice {
namespace {

using Row = std::array<double, kFormantCount>;

// Rows in Vowel order: A, E, I, O, U.
constexpr std::array<Row, 5> kMaleHz = {{
    {730, 1090, 2440, 3400},
    {530, 1840, 2480, 3500},
    {270, 2290, 3010, 3700},
    {570, 840, 2410, 3300},
    {300, 870, 2240, 3300},
}};

constexpr std::array<Row, 5> kFemaleHz = {{
    {850, 1220, 2810, 4200},
    {610, 2330, 2990, 4300},
    {310, 2790, 3310, 4400},
    {590, 920, 2710, 4100},
    {370, 950, 2670, 4100},
}};

constexpr Row kMaleBandwidthHz = {70, 90, 130, 170};
constexpr Row kFemaleBandwidthHz = {90, 110, 150, 200};

}  // namespace

FormantSet vowelFormants(Vowel vowel, VoiceRange range) noexcept {
    const auto row = static_cast<std::size_t>(vowel);
    // A soprano's vowels start from the female averages; what sets her apart on high notes is
    // the tuning below, which takes F1 (and F2 with it) up to the pitch.
    const bool male = range == VoiceRange::Male;
    FormantSet set;
    set.frequencyHz = male ? kMaleHz[row] : kFemaleHz[row];
    set.bandwidthHz = male ? kMaleBandwidthHz : kFemaleBandwidthHz;
    return set;
}

FormantSet tuneToPitch(const FormantSet& vowel, double f0Hz) noexcept {
    constexpr double kF1OverF0 = 1.1;
    constexpr double kF2OverF1 = 1.25;
    FormantSet tuned = vowel;
    tuned.frequencyHz[0] = std::max(vowel.frequencyHz[0], kF1OverF0 * f0Hz);
    tuned.frequencyHz[1] = std::max(vowel.frequencyHz[1], kF2OverF1 * tuned.frequencyHz[0]);
    return tuned;
}

FormantSet blendFormants(const FormantSet& a, const FormantSet& b, double amount) noexcept {
    FormantSet out;
    for (std::size_t i = 0; i < kFormantCount; ++i) {
        out.frequencyHz[i] = a.frequencyHz[i] + (b.frequencyHz[i] - a.frequencyHz[i]) * amount;
        out.bandwidthHz[i] = a.bandwidthHz[i] + (b.bandwidthHz[i] - a.bandwidthHz[i]) * amount;
    }
    return out;
}

}  // namespace qv::voice
