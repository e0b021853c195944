// The built-in factory programs: name, category, the formant profile of the voice type
// it imitates and the four sound values program selection starts from.
#pragma once

#include <span>

#include "engine/voice.h"

namespace qv {

struct FactoryProgram {
    const char* name;
    const char* category;  // "Female", "Male", "Choir", "Inst", "FX", "HipHop", ...
    float formantHz[4];    // centre frequencies of the four formant peaks
    float formantQ[4];     // width factors of the peaks
    float formantGainDb[4];
    float warmth;          // 0..1, becomes Warmth
    float snap;            // 0..1, becomes Snap
    float pitchSemitones;  // becomes Pitch
    float hardTune;        // 0..1, becomes HrdTune
};

// [any] The immutable table; its size is the program count reported to the host.
// Callers check a program number against size() before indexing.
std::span<const FactoryProgram> factoryPrograms() noexcept;

// [any] The formant data of program `profile` for the engine's formant filters; false for a
// number outside the table.
bool factoryFormantProfile(int profile, FormantProfile& out) noexcept;

inline int factoryProgramCount() noexcept {
    return static_cast<int>(factoryPrograms().size());
}

}  // namespace qv
