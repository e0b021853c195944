/*
 * Fills the steering layers from a constant preset table and turns layer, interval and preset
 * numbers into display text. loadLayerPreset picks one table row and stores its values field by
 * field into the shared records. The name lookups return pointers to string literals, so callers
 * may keep them and must not free them.
 */
#include "engine/steering_layer.h"

#include <algorithm>

namespace qv {
namespace {

// Plain counterpart of SteeringLayer, so the presets can be compile-time constants. Rows are
// filled by position: swapping pan and level here would still compile and load wrong values.
struct LayerValues {
    bool enabled;
    int intervalMode;
    float pan;
    float level;
    float formantOffsetSemitones;
};

// DBL L, DBL R, HARM 1, HARM 2 for each preset.
constexpr LayerValues kPresets[kNumLayerPresets][kNumSteeringLayers] = {
    // DUO: the doubles only; the harmonies keep musical intervals for when they are
    // switched on.
    {{true, 0, -0.58f, 0.64f, 0.f},
     {true, 1, 0.58f, 0.64f, 0.f},
     {false, 5, -0.45f, 0.f, 1.0f},
     {false, 7, 0.45f, 0.f, 1.8f}},
    // WIDE DBL
    {{true, 0, -0.85f, 0.76f, -0.4f},
     {true, 1, 0.85f, 0.76f, 0.4f},
     {true, 4, -0.40f, 0.44f, 1.0f},
     {true, 5, 0.40f, 0.44f, 1.2f}},
    // +5 / +9
    {{true, 0, -0.72f, 0.72f, 0.f},
     {true, 1, 0.72f, 0.72f, 0.f},
     {true, 5, -0.48f, 0.57f, 1.2f},
     {true, 7, 0.52f, 0.48f, 2.0f}},
    // OCTAVE
    {{true, 0, -0.75f, 0.68f, 0.f},
     {true, 1, 0.75f, 0.68f, 0.f},
     {true, 2, -0.38f, 0.54f, -1.8f},
     {true, 8, 0.38f, 0.50f, 2.4f}},
};

constexpr const char* kLayerNames[kNumSteeringLayers] = {"DBL L", "DBL R", "HARM 1", "HARM 2"};
// Indexed by intervalMode, so the order is fixed by the numbers in kPresets: mode 5 there reads
// "+5TH".
constexpr const char* kIntervalLabels[kNumIntervalModes] = {
    "UNI -8c", "UNI +8c", "-OCT", "SUB-5", "+3RD", "+5TH", "+7TH", "+9TH", "+OCT"};
constexpr const char* kPresetNames[kNumLayerPresets] = {"DUO", "WIDE DBL", "+5 / +9", "OCTAVE"};

}  // namespace

const char* steeringLayerName(int layer) noexcept {
    return kLayerNames[std::clamp(layer, 0, kNumSteeringLayers - 1)];
}

const char* intervalModeLabel(int mode) noexcept {
    // Checked rather than clamped, so that mode 9 does not pass for "+OCT".
    return mode >= 0 && mode < kNumIntervalModes ? kIntervalLabels[mode] : "UNI";
}

const char* layerPresetName(int preset) noexcept {
    return kPresetNames[std::clamp(preset, 0, kNumLayerPresets - 1)];
}

int loadLayerPreset(SteeringLayers& layers, int m) noexcept {
    const int preset = std::clamp(m, 0, kNumLayerPresets - 1);
    for (int i = 0; i < kNumSteeringLayers; ++i) {
        const LayerValues& v = kPresets[preset][i];
        layers[i].enabled = v.enabled;
        layers[i].intervalMode = v.intervalMode;
        layers[i].pan = v.pan;
        layers[i].level = v.level;
        layers[i].formantOffsetSemitones = v.formantOffsetSemitones;
    }
    return preset;
}

}  // namespace qv
