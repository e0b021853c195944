// Host names, labels and display rules of the 48 parameters.
//
// Display rules name the value the engine will use: choice lists round and clamp
// exactly as the apply step does, numeric rules show the unclamped value so that a
// restored out-of-range value is visible as what it is.
#include "params/parameter_table.h"

#include <cmath>
#include <cstdio>

#include "params/param_math.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

struct ParameterInfo {
    const char* name;
    const char* label;
};

// clang-format off
constexpr ParameterInfo kInfo[kNumParameters] = {
    {"Profile", ""},   {"Pitch", "st"},    {"Formant", "st"},  {"Snap", "%"},
    {"HrdTune", "%"},  {"Voices", "v"},    {"Human", "%"},     {"Detune", "c"},
    {"FmtVar", "%"},   {"Width", "%"},     {"Clarity", "%"},   {"Warmth", "%"},
    {"LowCut", "Hz"},  {"HighCut", "kHz"}, {"DryWet", "%"},    {"OutGain", "dB"},
    {"Bypass", ""},    {"ALMAmt", "%"},    {"ALMTgt", "dBFS"}, {"Key", ""},
    {"Scale", ""},     {"DeEsAmt", "%"},   {"DeEsThr", "dBFS"}, {"CmpThre", "dBFS"},
    {"CmpRati", ":1"}, {"CmpMode", ""},    {"SpcRev", "%"},    {"SpcDuck", "%"},
    {"Backer", ""},    {"Tab", ""},        {"Vibe", ""},       {"SpcType", ""},
    {"SpcDec", "s"},   {"SpcPreD", "ms"},  {"SpcDelW", "%"},   {"SpcRevW", "%"},
    {"SpcDamp", "%"},  {"SpcLCut", "Hz"},  {"WarpSpd", "x"},   {"WarpGrn", "ms"},
    {"WarpJit", "%"},  {"WarpPtch", "st"}, {"WarpMix", "%"},   {"WarpScrb", "%"},
    {"WarpFrz", ""},   {"WarpRev", ""},    {"VoxSens", ""},    {"LyrMix", "%"},
};
// clang-format on

constexpr const char* kKeys[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr const char* kScales[6] = {"Chrom", "Major", "Minor", "Dorian", "Pent", "Blues"};
constexpr const char* kBackers[10] = {"Solo", "Double", "Triple",  "+5th",   "Sub5th",
                                      "+9th", "Triad",  "5th+9th", "Octave", "5thsChr"};
constexpr const char* kTabs[8] = {"ALM", "Tune", "DeEss", "Comp", "EQ", "Backer", "Space", "Warp"};
constexpr const char* kVibes[6] = {"Pop", "R&B", "Trap", "Indie", "Choir", "Tube"};
constexpr const char* kSpaceTypes[5] = {"Hall", "Plate", "Booth", "Shimmer", "Cascade"};

template <int N>
const char* choice(const char* const (&list)[N], float v) noexcept {
    return list[choiceIndex(v, N)];
}

DisplayText formatted(const char* format, double value) noexcept {
    DisplayText out{};
    std::snprintf(out.text, sizeof out.text, format, value);
    return out;
}

DisplayText literal(const char* text) noexcept {
    DisplayText out{};
    copyHostText(out.text, text, sizeof out.text - 1);
    return out;
}

}  // namespace

const char* parameterName(int index) noexcept {
    return ParameterStore::isValidIndex(index) ? kInfo[index].name : nullptr;
}

const char* parameterLabel(int index) noexcept {
    return ParameterStore::isValidIndex(index) ? kInfo[index].label : nullptr;
}

const char* keyName(int key) noexcept {
    return kKeys[std::clamp(key, 0, 11)];
}
const char* scaleName(int scale) noexcept {
    return kScales[std::clamp(scale, 0, 5)];
}
const char* backerModeName(int mode) noexcept {
    return kBackers[std::clamp(mode, 0, 9)];
}

DisplayText parameterDisplay(int index, float v) noexcept {
    switch (index) {
        case kParamProfile: {
            const auto programs = factoryPrograms();
            return literal(programs[choiceIndex(v, static_cast<int>(programs.size()))].name);
        }
        case kParamPitch:
            return formatted("%+.1f", (v - 0.5f) * 96.f);
        case kParamFormant:
            return formatted("%+.1f", (v - 0.5f) * 48.f);
        case kParamSnap:
        case kParamHardTune:
        case kParamAlmAmount:
        case kParamDeEssAmount:
        case kParamSpaceAmount:
        case kParamSpaceDuck:
        case kParamSpaceDamping:
        case kParamWarpJitter:
        case kParamWarpMix:
        case kParamWarpScrub:
        case kParamLayerMix:
            return formatted("%.0f%%", v * 100.f);
        case kParamVoices: {
            // Widened so that a huge restored value cannot overflow the "+ 1".
            DisplayText out{};
            const long long voices = static_cast<long long>(truncToInt(7.f * v + 0.5f)) + 1;
            std::snprintf(out.text, sizeof out.text, "%lld", voices);
            return out;
        }
        case kParamHuman:
        case kParamDetune:
        case kParamFormantVariation:
        case kParamWidth:
        case kParamClarity:
        case kParamWarmth:
        case kParamLowCut:
        case kParamHighCut:
        case kParamDryWet:
        case kParamBypass:
            return formatted("%.2f", v);
        case kParamOutGain:
            return formatted("%+.1f", 36.f * v - 24.f);
        case kParamAlmTarget:
            return formatted("%.1fdB", 18.f * v - 28.f);
        case kParamKey:
            return literal(choice(kKeys, v));
        case kParamScale:
            return literal(choice(kScales, v));
        case kParamDeEssThreshold:
            return formatted("%.1fdB", 30.f * v - 40.f);
        case kParamCompThreshold:
            return formatted("%.1fdB", 36.f * v - 36.f);
        case kParamCompRatio:
            return formatted("%.1f:1", 8.f * v + 2.f);
        case kParamCompMode:
            return literal(v > 0.5f ? "Punch" : "Opto");
        case kParamBacker:
            return literal(choice(kBackers, v));
        case kParamTab:
            return literal(choice(kTabs, v));
        case kParamVibe:
            return literal(choice(kVibes, v));
        case kParamSpaceType:
            return literal(choice(kSpaceTypes, v));
        case kParamSpaceDecay:
            return formatted("%.1fs", 14.8f * v + 0.2f);
        case kParamSpacePreDelay:
            return formatted("%.0fms", 400.f * v);
        case kParamSpaceDelayWidth:
        case kParamSpaceReverbWidth:
            return formatted("%.0f%%", 200.f * v);
        case kParamSpaceLowCut:
            return formatted("%.0fHz", 480.f * v + 20.f);
        case kParamWarpSpeed:
            return formatted("%.2fx", warpSpeedFromNormalized(v));
        case kParamWarpGrain:
            return formatted("%.0fms", 240.f * v + 10.f);
        case kParamWarpPitch: {
            DisplayText out{};
            const double st = std::round(static_cast<double>((v - 0.5f) * 48.f));
            std::snprintf(out.text, sizeof out.text, "%+dst", truncToInt(st));
            return out;
        }
        case kParamWarpFreeze:
            return literal(v > 0.5f ? "Freeze" : "Live");
        case kParamWarpReverse:
            return literal(v > 0.5f ? "Rev" : "Fwd");
        case kParamVoxSens:
            return literal(v > 0.5f ? "ON" : "OFF");
        default:
            return DisplayText{};
    }
}

void copyHostText(char* dst, const char* text, std::size_t maxChars) noexcept {
    std::size_t n = 0;
    if (text != nullptr) {
        while (n < maxChars && text[n] != '\0') {
            dst[n] = text[n];
            ++n;
        }
    }
    dst[n] = '\0';
}

}  // namespace qv
