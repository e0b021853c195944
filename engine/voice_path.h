// The voice path of one sample: pitch analysis, vocal activity, target and correction,
// the ring write, the lead voice and the layers.
#pragma once

#include "engine/engine_state.h"
#include "engine/harmony_layers.h"

namespace qv {

// Per-block values of the voice path.
struct VoiceBlock {
    CorrectionBlock correction;
    AnalysisContext analysis;
    int hopSamples;
    float voicingThreshold;
    bool analysisWanted;
    int holdSamples;
    float periodCoeff;
    bool tight;  // the lead keeps short grains: hard tuning with the Pitch knob near 0
    LayerBlock layers;
};

// [audio] Once per block, before the sample loop.
VoiceBlock deriveVoiceBlock(const EngineState& engine) noexcept;

// [audio] One sample of the de-essed wet input in, the lead plus layers out (before the
// tone stage). Allocates nothing.
StereoSample processVoicePath(EngineState& engine, const VoiceBlock& block, float wetL, float wetR,
                              bool every16) noexcept;

}  // namespace qv
