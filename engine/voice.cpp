#include "engine/voice.h"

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

void restartHeads(VoiceRecord& v) noexcept {
    v.headA = v.baseDelay + 16.f;
    v.headB = v.baseDelay + 512.f;
    v.headsReady = false;
    v.ratioTarget = 1.f;
    v.ratio = 1.f;
    v.shiftReady = false;
}

}  // namespace

void initVoices(Voices& voices, float sampleRateHz) noexcept {
    for (int i = 0; i < kNumVoices; ++i) {
        VoiceRecord& v = voices[static_cast<std::size_t>(i)];
        const VoiceTableRow& row = kVoiceTable[i];
        v.pan = row.pan;
        v.formantRatio = row.formantRatio;
        v.baseDelay = row.baseDelayMs * 0.001f * sampleRateHz;
        v.phase = static_cast<float>((3 * i) % 8) / 8.f;
        restartHeads(v);
        v.lfoPhase = static_cast<float>((37 * i) % 100) * 0.01f;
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

}  // namespace qv
