// The four harmony and doubler layers around the lead.
#pragma once

#include <array>

#include "engine/steering_layer.h"
#include "engine/voice_shifter.h"

namespace qv {

// [any] Semitones of k scale steps from a note in a key and scale (0..6; "Chrom" has fixed
// intervals), within -24..24. A note outside 24..108 counts as the key's root.
float diatonicInterval(float note, int key, int scale, int steps) noexcept;

// Vocal-activity detector: mutes the layers between sung phrases.
struct ActivityGate {
    float lowA = 0.f, lowB = 0.f;
    float envBand = 0.f, envLevel = 0.f;
    float score = 0.f;  // published as the activity score
    int holdCounter = 0;
    float gateLevel = 0.f;
    float gA = 0.f, gB = 0.f;
    int holdSamples = 0;

    void reset(float sampleRateHz) noexcept;
    void flush() noexcept;
    // [audio] x = (left + right) / 2 of the de-essed wet input.
    void update(float x, bool voiced, float confidence) noexcept;
};

// Per-block gains of the layers.
struct LayerBlock {
    std::array<float, kNumSteeringLayers> gainLeft{};
    std::array<float, kNumSteeringLayers> gainRight{};
    float normaliser = 1.f;
    float detuneCents = 0.f;  // D
    float driftDepth = 0.f;   // cents
};

// [audio] Pan gains and normaliser from the records, Width (0..2), Detune, Human, hard tune.
LayerBlock deriveLayerBlock(const SteeringLayers& layers, float width, float detune, float human,
                            float hardTune) noexcept;

// What the layer loop reads of the lead and the engine each sample.
struct LayerInputs {
    float leadShift;      // the lead's total shift, semitones
    float referenceNote;  // target if inside 24..108, else detected
    int key;
    int scale;
    bool midiNoteActive;
    int chordNote2;
    int chordNote3;
    int leadMidiNote;
    float hardTune;
    float period;
    bool live;
    bool naturalFormants;  // grains that keep the formants, moved by formantRatio alone
    bool voiced;           // the audio being read is sung
    float formantRatio;    // the Formant knob's ratio
    float follow;          // how far the grains follow the sung period (shiftGrains)
    float formantVariation;
};

// The intervals the layer loop refreshes every 16th sample.
struct LayerIntervals {
    float third = 0.f, fifth = 0.f, fourthBelow = 0.f, ninth = 0.f;
};

}  // namespace qv

namespace qv {

// [audio] One sample of the four layers, already panned and scaled by the layer gain g;
// the caller adds it to the lead and then applies the normaliser. Layers that are off
// cost nothing; intervals, drift and ratios are refreshed on every 16th sample. Without
// listen the layers' intervals, ratios and heads move on as they would, and silence comes
// out (a sleeping voice path).
StereoSample runLayers(Voices& voices, const SteeringLayers& layers, const LayerBlock& block,
                       LayerIntervals& intervals, const LayerInputs& in, const RingView& ring,
                       float g, bool every16, bool listen = true) noexcept;

}  // namespace qv
