#include "engine/pitch_track.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

// A change of the period by more than 2.5 semitones at once, and how long it must last.
constexpr float kPeriodJumpRatio = 1.155f;
constexpr float kPeriodJumpSeconds = 0.02f;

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
    // Where the published value belongs: the audio it describes, which lies further back
    // when the median answered with an earlier analysis.
    const int described = d.lookback + d.publishedAge;
    const int q = half >= described ? std::max(described, 32) : half;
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
        if (engine.formantMode == kFormantNatural) {
            // A grain begins now and takes its middle from a centre's delay back, which plays
            // a period from now: so it holds the audio a period newer than the centre.
            delay =
                static_cast<float>(engine.latencySamples) + lead.baseDelay - engine.smoothedPeriod;
        } else if (lead.headsReady) {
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
            if (hz < 45.f || hz > kHighestDetectedHz)
                hz = 160.f;
        }
        hz = std::clamp(hz, 45.f, kHighestDetectedHz);
        period = engine.sampleRate / hz;
        engine.periodPitch = pitch.note;
        engine.periodVoicedHz = engine.lastVoicedHz;
        engine.periodOfPitch = period;
    }
    if (!engine.periodValid) {
        engine.smoothedPeriod = period;
        engine.heldPeriod = period;
        engine.periodJumpSamples = 0;
        engine.periodValid = true;
        return;
    }
    // The shifters splice their heads whole periods apart, and a head spliced a wrong
    // distance from the other stays out of phase with it for as long as their cross-fade
    // lasts, up to half a second of comb-filtered voice; a period that jumps also moves
    // the band the heads are kept in. The pitch track can hold a harmonic or sub-harmonic
    // detection for a few milliseconds, so a jump of the period is believed only when it
    // has lasted kPeriodJumpSeconds. Glides and small steps move the period gradually (the
    // track ramps them) and pass at once.
    auto jumps = [](float a, float b) {
        const float step = a / b;
        return step > kPeriodJumpRatio || step < 1.f / kPeriodJumpRatio;
    };
    if (jumps(period, engine.heldPeriod)) {
        // Each jump must last by itself: one to another place starts the wait again.
        if (engine.periodJumpSamples == 0 || jumps(period, engine.pendingPeriod)) {
            engine.pendingPeriod = period;
            engine.periodJumpSamples = 0;
        }
        const float hold = kPeriodJumpSeconds * engine.sampleRate;
        if (static_cast<float>(++engine.periodJumpSamples) < hold) {
            period = engine.heldPeriod;
        } else {
            engine.heldPeriod = period;
            engine.periodJumpSamples = 0;
        }
    } else {
        engine.heldPeriod = period;
        engine.periodJumpSamples = 0;
    }
    engine.smoothedPeriod += c * (period - engine.smoothedPeriod);
}

}  // namespace qv
