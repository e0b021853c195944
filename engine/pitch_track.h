// The pitch track: the detected note of every sample of the input rings.
//
// A detection describes audio a window-and-a-lag in the past, while the lead shifter
// plays audio from its own delay behind the write position. In studio mode the track
// lets the target logic use the pitch of exactly the audio the shifter is playing: each
// analysis writes its note at the place in the ring it describes, ramping from the
// previous value over one hop, and fills the newer positions with it.
#pragma once

#include "engine/engine_state.h"

namespace qv {

// [audio] After an analysis: writes the ramp and the fill, hop = samples since the last.
void updatePitchTrack(EngineState& engine, int hopSamples, bool voiced) noexcept;

struct CurrentPitch {
    float note;  // MIDI note
    bool valid;
};

// [audio] The pitch the target logic and the period smoother use this sample.
CurrentPitch currentPitch(const EngineState& engine, bool voiced) noexcept;

// [audio] Whether the detection counts as a sung note this sample.
inline bool isVoiced(const EngineState& engine, float voicingThreshold) noexcept {
    const PitchDetector& d = engine.detector;
    return d.confidence > voicingThreshold && d.detectedNote > 20.f && d.detectedHz >= 45.f &&
           d.detectedHz <= kHighestDetectedHz && engine.inputGate > 0.05f;
}

// [audio] Smooths the pitch period the shifters splice by; c is the 3 ms one-pole.
void updateSmoothedPeriod(EngineState& engine, const CurrentPitch& pitch, float c) noexcept;

}  // namespace qv
