// The block process: every engine stage, sample by sample, in a fixed order, with
// everything the engine outputs delayed by its latency.
#pragma once

#include "engine/engine_state.h"

namespace qv {

// [audio] Processes n >= 1 samples. inR may be inL and outR may be outL (mono hosts);
// outputs may alias inputs (in-place). Allocates nothing, takes no lock.
void processBlock(EngineState& engine, const float* inL, const float* inR, float* outL, float* outR,
                  int n) noexcept;

// [audio] The input delayed by the engine's latency, and nothing else: what bypass and the
// shield's pass-through output, so that the track keeps its place on the grid. Keeps the
// delay line, the sample counter and the MIDI schedule going as processBlock does.
void delayInput(EngineState& engine, const float* inL, const float* inR, float* outL, float* outR,
                int n) noexcept;

// [any] The output safety clip: identity up to 0.85 in magnitude, then a soft knee that
// never exceeds 0.98.
float safetyClip(float x) noexcept;

}  // namespace qv
