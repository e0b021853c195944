// The voice path of one sample: pitch analysis, vocal activity, target and correction,
// the ring write, the lead voice and the layers.
#pragma once

#include "engine/engine_state.h"

namespace qv {

// [audio] At the start of each sub-block, before its samples.
VoiceBlock deriveVoiceBlock(const EngineState& engine) noexcept;

// [audio] One sample of the de-essed wet input in, the lead plus layers out (before the
// tone stage). Allocates nothing.
StereoSample processVoicePath(EngineState& engine, const VoiceBlock& block, float wetL, float wetR,
                              bool every16) noexcept;

}  // namespace qv
