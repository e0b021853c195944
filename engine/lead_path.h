// What protects the lead voice when it is shifted: an anti-alias low-pass on the signal
// entering the rings when the lead shifts up, an equaliser that follows the Pitch knob,
// the colour filter hard tuning blends in, and a blend that lets unvoiced consonants
// through unshifted.
#pragma once

#include <array>
#include <vector>

#include "dsp/biquad.h"

namespace qv {

struct LeadPath {
    // Anti-alias of the ring input: two low-passes in series per channel.
    std::array<dsp::Biquad, 4> antiAlias{};  // left, left, right, right
    float aaCutoff = 18000.f;
    float aaBlend = 0.f;

    // Shift-compensation equaliser, four filters per channel.
    std::array<dsp::Biquad, 4> compLeft{};
    std::array<dsp::Biquad, 4> compRight{};
    float compPitch = 999.f;  // the knob value the equaliser was designed for
    bool compActive = false;

    std::array<dsp::Biquad, 2> colour{};       // hard-tune colour peak per channel
    std::array<dsp::Biquad, 2> consonantHp{};  // 2200 Hz high-pass per channel

    // Consonant detector.
    float voicedAmount = 0.f;
    float low = 0.f;
    float hf = 0.f;
    float fast = 0.f;
    float slow = 0.f;
    float consonantScore = 0.f;
    float lowCoeff = 0.f;

    // The high band of the unshifted input and the consonant score, kept for the latency
    // so that a consonant blends in at the time its shifted vowel plays: three values a
    // sample (left, right, score).
    std::vector<float> consonantDelay;
    int consonantWrite = 0;

    // [reset] Room for delays up to maxDelaySamples. Allocates.
    void sizeDelay(int maxDelaySamples);

    // [reset] Designs for the rate, states 0. [flush] states 0, equaliser due for redesign.
    void reset(float sampleRateHz) noexcept;
    void flush(float sampleRateHz) noexcept;

    // [audio] Every 16th sample: the anti-alias amount for the lead's ratio target and the
    // equaliser for the smoothed Pitch knob (semitones).
    void updateEvery16(float ratioTarget, float pitchKnobSemitones, float sampleRateHz) noexcept;
    // [audio] The value written into the ring for one channel (0 left, 1 right).
    float ringInput(int channel, float x) noexcept;
    // [audio] The consonant score from the mono wet input; voiced: the detector's decision.
    void updateConsonant(float mono, bool voiced) noexcept;
    // [audio] Equaliser, then (with the formant filters applied by the caller in between)
    // see finish().
    void compensate(float& left, float& right) noexcept;
    // [audio] Hard-tune colour (classic style, hard tune H > 0.3) and consonant blend; dry
    // is the unshifted wet input now, blended delaySamples later; shift the total shift,
    // knob the smoothed Pitch knob.
    void finish(float& left, float& right, float dryLeft, float dryRight, float hardTune,
                bool classicColour, float shift, float knob, int delaySamples) noexcept;
};

}  // namespace qv
