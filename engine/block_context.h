// What the block process derives once per sub-block and every sample of it reads.
//
// The engine works in sub-blocks of a fixed length counted from its last reset, whatever
// the host's block length: everything decided once per sub-block is decided at the same
// samples for any way the host cuts its blocks, so the output is the same.
#pragma once

#include "engine/harmony_layers.h"
#include "engine/pitch_detector.h"
#include "engine/target_correction.h"

namespace qv {

inline constexpr int kSubBlockSamples = 32;

// Values of the voice path.
struct VoiceBlock {
    CorrectionBlock correction;
    AnalysisContext analysis;
    int hopSamples;  // a power of two
    float voicingThreshold;
    bool analysisWanted;
    int holdSamples;
    int octaveHoldSamples;
    float periodCoeff;
    bool tight;            // the lead keeps short grains: hard tuning with the Pitch knob near 0
    bool naturalFormants;  // the voices shift with the formant-keeping grains
    float formantRatio;    // the Formant knob as a ratio, for those grains
    // How far the grains' output period follows the sung one (shiftGrains): the share of
    // the sung pitch's movement that the correction lets through.
    float grainFollow;
    LayerBlock layers;
};

struct BlockContext {
    VoiceBlock voice;
    bool multiband;  // the punch hard-tune colour
    float wetAmount;
    float fadeStep;
};

// What a sub-block has seen so far, for the sleep decisions at its end.
struct SubBlockStats {
    bool hadSignal = false;
    bool gateOpen = false;  // the input gate was above kVoiceSleepGate at some sample
    float processedPeak = 0.f;
    float outputPeak = 0.f;
};

}  // namespace qv
