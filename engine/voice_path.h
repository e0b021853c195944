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

// [audio] Whether the sleeping voice path may stop running: once the correction's hold and
// the activity gate's have run out, the layers are shut and the lead's grains only pass
// unvoiced input, all it would still do until the gate opens is let envelopes and the
// correction decay and move grains of silence about. The detector then keeps its last
// (unvoiced) answer and the voice resumes from where it stood.
bool voicePathCanRest(const EngineState& engine) noexcept;

// [audio] One sample of a resting voice path: the rings go on taking the input (their
// reads interpolate at the ring's own positions, which must be those of an engine that
// never rested), and nothing else runs.
void restVoicePath(EngineState& engine, float wetL, float wetR) noexcept;

// [audio] The voice path runs again: the lead's grains, the detector's half-rate pairs and
// the correction are brought to where the rested samples would have left them.
void wakeVoicePath(EngineState& engine) noexcept;

}  // namespace qv
