// The host-visible description of the 48 parameters: index, host name, unit label and
// the display text of a stored value.
//
// The index is the only identity a parameter has: the host, state chunks, preset files
// and the editor all address parameters by it, so the order here is fixed for good.
#pragma once

#include <cstddef>

#include "params/parameter_store.h"

namespace qv {

enum ParamId : int {
    kParamProfile = 0,
    kParamPitch,
    kParamFormant,
    kParamSnap,
    kParamHardTune,
    kParamVoices,
    kParamHuman,
    kParamDetune,
    kParamFormantVariation,
    kParamWidth,
    kParamClarity,
    kParamWarmth,
    kParamLowCut,
    kParamHighCut,
    kParamDryWet,
    kParamOutGain,
    kParamBypass,
    kParamAlmAmount,
    kParamAlmTarget,
    kParamKey,
    kParamScale,
    kParamDeEssAmount,
    kParamDeEssThreshold,
    kParamCompThreshold,
    kParamCompRatio,
    kParamCompMode,
    kParamSpaceAmount,
    kParamSpaceDuck,
    kParamBacker,
    kParamTab,
    kParamVibe,
    kParamSpaceType,
    kParamSpaceDecay,
    kParamSpacePreDelay,
    kParamSpaceDelayWidth,
    kParamSpaceReverbWidth,
    kParamSpaceDamping,
    kParamSpaceLowCut,
    kParamWarpSpeed,
    kParamWarpGrain,
    kParamWarpJitter,
    kParamWarpPitch,
    kParamWarpMix,
    kParamWarpScrub,
    kParamWarpFreeze,
    kParamWarpReverse,
    kParamVoxSens,
    kParamLayerMix,
};
static_assert(kParamLayerMix == kNumParameters - 1);

// Host texts are cut to this many characters plus a terminating zero, which fits the
// smallest buffers hosts hand out.
inline constexpr std::size_t kParamTextChars = 7;

// Full display text before the host cut (numeric rules format into 32 characters).
struct DisplayText {
    char text[32];
};

// [any] index 0..47; nullptr otherwise.
const char* parameterName(int index) noexcept;
// [any] index 0..47; "" where a parameter has no unit, nullptr for other indices.
const char* parameterLabel(int index) noexcept;
// [any] The display text of parameter index at stored value v: the number in the unit of
// parameterLabel (no unit in the text), or the choice's name. Empty text for other
// indices. Numbers use a decimal point whatever the process locale.
DisplayText parameterDisplay(int index, float v) noexcept;

// Choice lists shared with the editor.
const char* keyName(int key) noexcept;          // 0..11, "C".."B"
const char* scaleName(int scale) noexcept;      // 0..5 as the Scale parameter shows them
const char* backerModeName(int mode) noexcept;  // 0..9

// [any] Copies at most maxChars bytes of text and a terminating zero into dst; a null
// text gives an empty string. A cut never splits a UTF-8 character: one that does not
// fit is left out whole.
void copyHostText(char* dst, const char* text, std::size_t maxChars) noexcept;

}  // namespace qv
