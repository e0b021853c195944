/*
 * Prepares the voice records for playback. initVoices gives each voice its fixed place from the
 * table and its starting phases, flushVoices puts the playback state back to the start, and
 * designFormantFilters sets the peaking filters from a formant profile. The first two share
 * restartHeads, which reads baseDelay, so initVoices must have run before a flush.
 */
#include "engine/voice.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

struct VoiceTableRow {
    float pan;
    float formantRatio;
    float baseDelayMs;
};

// The layers sit at different delays so that their splices never line up.
constexpr VoiceTableRow kVoiceTable[kNumVoices] = {
    {0.f, 1.00f, 0.f},    {-0.75f, 0.94f, 5.f}, {0.75f, 1.06f, 8.f}, {-0.92f, 0.90f, 11.f},
    {0.92f, 1.10f, 14.f}, {-0.45f, 0.97f, 6.f}, {0.45f, 1.03f, 9.f}, {0.f, 1.00f, 12.f},
};

// Places the heads 16 and 512 samples beyond baseDelay and returns the ratio to 1. With a base
// delay of 240 samples they start at 256 and 752.
void restartHeads(VoiceRecord& v) noexcept {
    v.headA = v.baseDelay + 16.f;
    v.headB = v.baseDelay + 512.f;
    v.headsReady = false;
    v.unitySamples = 0;
    v.trend = 0.f;
    v.shifting = false;
    v.ratioTarget = 1.f;
    v.ratio = 1.f;
    v.shiftReady = false;
    v.grains.ready = false;
}

}  // namespace

void initVoices(Voices& voices, float sampleRateHz) noexcept {
    for (int i = 0; i < kNumVoices; ++i) {
        VoiceRecord& v = voices[static_cast<std::size_t>(i)];
        const VoiceTableRow& row = kVoiceTable[i];
        v.pan = row.pan;
        v.formantRatio = row.formantRatio;
        v.baseDelay = row.baseDelayMs * 0.001f * sampleRateHz;
        // 3 and 8 share no factor, so voices 0 to 7 get eight different phases: 0, 0.375, 0.75,
        // 0.125 and so on.
        v.phase = static_cast<float>((3 * i) % 8) / 8.f;
        restartHeads(v);
        v.lfoPhase = static_cast<float>((37 * i) % 100) * 0.01f;
        // The step per sample of a rate between 0.2 and 0.4 Hz; voice 1 gets 0.35 Hz.
        v.lfoRate = (static_cast<float>((3 * i) % 5) * 0.05f + 0.2f) / sampleRateHz;
        v.shift = 0.f;
        v.hasFormantEq = false;
        for (dsp::Biquad& f : v.formant) f.setPassThrough();
    }
}

void flushVoices(Voices& voices) noexcept {
    for (VoiceRecord& v : voices) {
        restartHeads(v);
        v.phase = 0.f;
        for (dsp::Biquad& f : v.formant) f.reset();
    }
}

// Formants are not resynthesised: a voice shifted by a ratio keeps the singer's formants,
// and these peaks add back the colour of the voice type, moved by how far the voice is
// shifted; the further from 1, the stronger, so an unshifted lead stays untouched.
void designFormantFilters(Voices& voices, const FormantProfile& p, float formantSemitones,
                          float pitchSemitones, float formantVariation,
                          float sampleRateHz) noexcept {
    const float r = sampleRateHz;
    // A Pitch shift moves the peaks the opposite way: +12 semitones with no formant shift gives
    // -5.04, so n is about 0.75.
    const float offset =
        std::clamp(formantSemitones - 0.42f * std::clamp(pitchSemitones, -18.f, 18.f), -24.f, 24.f);
    const float n = dsp::pow2Fast(offset / 12.f);
    for (VoiceRecord& v : voices) {
        const float c = ((v.formantRatio - 1.f) * formantVariation + 1.f) * n;
        // Full strength is reached once c is 0.25 away from 1; c = 1.06 gives 0.24.
        const float h = std::clamp(4.f * std::fabs(c - 1.f), 0.f, 1.f);
        v.hasFormantEq = h > 0.0001f;
        // The upper limits keep every peak below half the sample rate, even when c is large.
        const float hz[4] = {std::clamp(c * p.hz[0], 20.f, 0.45f * r),
                             std::clamp(c * p.hz[1], 20.f, 0.45f * r),
                             std::clamp(c * p.hz[2], 20.f, 0.45f * r),
                             std::clamp(c * p.hz[3], 20.f, std::min(0.4f * r, 4500.f))};
        const float q[4] = {
            std::clamp(0.7f * p.q[0], 0.7f, 1.8f), std::clamp(0.7f * p.q[1], 0.7f, 1.8f),
            std::clamp(0.6f * p.q[2], 0.6f, 1.5f), std::clamp(0.5f * p.q[3], 0.5f, 1.3f)};
        const float gain[4] = {1.1f * p.gainDb[0] * h, p.gainDb[1] * h, 0.8f * p.gainDb[2] * h,
                               0.6f * p.gainDb[3] * h};
        for (int band = 0; band < 4; ++band) {
            // Each band is designed twice, into slots band and band + 4, so formant needs eight
            // entries.
            v.formant[static_cast<std::size_t>(band)].designPeaking(r, hz[band], gain[band],
                                                                    q[band]);
            v.formant[static_cast<std::size_t>(band + 4)].designPeaking(r, hz[band], gain[band],
                                                                        q[band]);
        }
    }
}

}  // namespace qv
