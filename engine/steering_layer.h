// The four editor-steerable harmony layers "DBL L", "DBL R", "HARM 1", "HARM 2" and the
// presets that fill them.
//
// The editor and state restore write the records while the audio thread reads them, so
// every field is its own relaxed atomic: a layer may be seen half old, half new for one
// block, but no field is ever torn.
#pragma once

#include <array>
#include <cstdint>

#include "engine/relaxed.h"

namespace qv {

inline constexpr int kNumSteeringLayers = 4;
inline constexpr int kNumLayerPresets = 4;
inline constexpr int kNumIntervalModes = 9;

struct SteeringLayer {
    Relaxed<bool> enabled;
    Relaxed<int> intervalMode;              // 0..8, see intervalModeLabel
    Relaxed<float> pan;                     // -1..1, before the Width scaling
    Relaxed<float> level;                   // 0..1
    Relaxed<float> formantOffsetSemitones;  // shown and stored; the layer path ignores it
};

using SteeringLayers = std::array<SteeringLayer, kNumSteeringLayers>;

// Layer names as the editor shows them, index 0..3.
const char* steeringLayerName(int layer) noexcept;
// Interval mode labels; any mode outside 0..8 is a plain unison, "UNI".
const char* intervalModeLabel(int mode) noexcept;
// Preset names "DUO", "WIDE DBL", "+5 / +9", "OCTAVE"; index clamped to 0..3.
const char* layerPresetName(int preset) noexcept;

// [ui] Writes the four records of preset m (below 0 loads 0, above 3 loads 3) and returns
// the preset number actually loaded. Does not allocate.
int loadLayerPreset(SteeringLayers& layers, int m) noexcept;

}  // namespace qv
