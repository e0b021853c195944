#include "engine/pitch_track.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

int wrap(int position, int length) noexcept {
    position %= length;
    return position < 0 ? position + length : position;
}

}  // namespace

void updatePitchTrack(EngineState& engine, int hopSamples, bool voiced) noexcept {
    const int length = engine.ringLength;
    if (length < 4 || static_cast<int>(engine.pitchTrack.size()) < length)
        return;
    const PitchDetector& d = engine.detector;
    const float v = voiced ? d.detectedNote : 0.f;
    const int half = length / 2;
    const int q = half >= d.lookback ? std::max(d.lookback, 32) : half;
    const int x = wrap(engine.writePosition - q, length);

    float s = engine.trackValue;
    if (s <= 20.f || v == 0.f || std::fabs(v - s) >= 4.f)
        s = v;
    const int z = std::max(hopSamples, 1);
    float* track = engine.pitchTrack.data();
    for (int k = 0; k < z; ++k) {
        track[wrap(x - k, length)] =
            s + (v - s) * static_cast<float>(z - k) / static_cast<float>(z);
    }
    const int fill = std::min(z + 64, q);
    for (int k = 1; k <= fill; ++k) track[wrap(x + k, length)] = v;
    engine.trackValue = v;
}

CurrentPitch currentPitch(const EngineState& engine, bool voiced) noexcept {
    if (!engine.liveMode && engine.ringLength >= 4) {
        const VoiceRecord& lead = engine.voices[0];
        float delay = static_cast<float>(engine.detector.lookback);
        if (lead.headsReady) {
            const float w = lead.weightA;
            delay = (1.f - w) * lead.headB + w * lead.headA;
        }
        delay = std::clamp(delay, 0.f, static_cast<float>(engine.ringLength - 2));
        const int at = wrap(engine.writePosition - static_cast<int>(delay), engine.ringLength);
        const float note = engine.pitchTrack[static_cast<std::size_t>(at)];
        if (note > 20.f && engine.inputGate > 0.05f)
            return {note, true};
    }
    return {engine.detector.detectedNote, voiced};
}

void updateSmoothedPeriod(EngineState& engine, const CurrentPitch& pitch, float c) noexcept {
    // The pitch changes at most once per analysis in live mode and slowly along the track
    // in studio mode, so the period of the last pitch is kept rather than recomputed.
    float period = engine.periodOfPitch;
    if (pitch.note != engine.periodPitch || engine.lastVoicedHz != engine.periodVoicedHz) {
        float hz;
        if (pitch.note > 20.f) {
            hz = 440.f * dsp::pow2Fast(std::clamp((pitch.note - 69.f) / 12.f, -40.f, 40.f));
        } else {
            hz = engine.lastVoicedHz;
            if (hz < 45.f || hz > 1000.f)
                hz = 160.f;
        }
        hz = std::clamp(hz, 45.f, 1000.f);
        period = engine.sampleRate / hz;
        engine.periodPitch = pitch.note;
        engine.periodVoicedHz = engine.lastVoicedHz;
        engine.periodOfPitch = period;
    }
    if (engine.periodValid) {
        engine.smoothedPeriod += c * (period - engine.smoothedPeriod);
    } else {
        engine.smoothedPeriod = period;
        engine.periodValid = true;
    }
}

}  // namespace qv
