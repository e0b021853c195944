// A voice of the engine: the lead (index 0) or one of up to seven layers. Each reads the
// shared input rings with two cross-faded heads at its own playback ratio and carries
// its own formant filters.
#pragma once

#include <array>

#include "dsp/biquad.h"
#include "engine/grain_voice.h"

namespace qv {

inline constexpr int kNumVoices = 8;

struct VoiceRecord {
    float pan = 0.f;           // -1..1
    float formantRatio = 1.f;  // the voice's own formant ratio
    float baseDelay = 0.f;     // samples: the voice's delay beyond the engine's latency
    float phase = 0.f;         // 0..1, cross-fade of the two heads
    float headA = 16.f;        // samples behind the write position
    float headB = 512.f;
    float weightA = 1.f;    // head A's cross-fade weight at the last sample
    int unitySamples = 0;   // how long the ratio has been 1
    float trend = 0.f;      // the ratio minus 1, smoothed over a quarter of a second
    bool shifting = false;  // the trend is large enough for grains
    bool headsReady = false;
    float lfoPhase = 0.f;  // drift oscillator, cycles
    float lfoRate = 0.f;   // cycles per sample
    float shift = 0.f;     // semitones, smoothed layer interval
    float ratioTarget = 1.f;
    float ratio = 1.f;
    bool shiftReady = false;
    bool hasFormantEq = false;
    std::array<dsp::Biquad, 8> formant{};  // bands 1..4 left, then bands 1..4 right
    GrainVoice grains;                     // the shifter of the natural formant mode
    float grainFormantRatio = 1.f;         // its formant ratio, refreshed every 16th sample
};

using Voices = std::array<VoiceRecord, kNumVoices>;

// The four formant peaks of the voice type a profile imitates.
struct FormantProfile {
    float hz[4];
    float q[4];
    float gainDb[4];
};

// Where the engine finds the formant data of a profile number; the product layer that
// owns the program table supplies it. Fills out and returns true, or false if the
// number names no profile.
using FormantProfileLookup = bool (*)(int profile, FormantProfile& out);

// [audio or reset] Every voice's formant peaks from a profile, moved by the voice's own
// formant ratio (scaled by formantVariation 0..1) and by the Formant offset, against part
// of the Pitch offset, both in semitones. Coefficients only; states are kept.
void designFormantFilters(Voices& voices, const FormantProfile& profile, float formantSemitones,
                          float pitchSemitones, float formantVariation,
                          float sampleRateHz) noexcept;

// [audio thread kept out] Positions, drift and filters of every voice for a rate.
void initVoices(Voices& voices, float sampleRateHz) noexcept;
// [audio thread kept out] Heads back to their start, ratios 1, filter states cleared.
void flushVoices(Voices& voices) noexcept;

}  // namespace qv
