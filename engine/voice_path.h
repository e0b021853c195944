// The voice path of one sample: pitch analysis, vocal activity, target and correction,
// the ring write, the lead voice and the layers.
#pragma once

#include "engine/engine_state.h"

namespace qv {

// [audio] At the start of each sub-block, before its samples.
VoiceBlock deriveVoiceBlock(const EngineState& engine) noexcept;

// [audio] One sample of the de-essed wet input in, the lead plus layers out (before the
// tone stage). Allocates nothing. Without listen (the voice path asleep between phrases)
// everything that decides what the voice does next runs as it would: the detector, the
// target and correction, the rings, the voices' ratios and splices; what only shapes the
// sound of a voice whose input the gate has closed (the ring reads, the lead's and the
// layers' filters) is left out, and silence comes out.
StereoSample processVoicePath(EngineState& engine, const VoiceBlock& block, float wetL, float wetR,
                              bool every16, bool listen = true) noexcept;

}  // namespace qv
