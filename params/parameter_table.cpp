// Host names, labels and display rules of the 48 parameters.
//
// A display text is the bare number (or choice name) and the label is its unit, since hosts
// show the two side by side: "80" and "Hz", never "80Hz Hz". The numbers are the ones the
// editor's console shows for the same value, and choice lists round and clamp exactly as
// the apply step does, so every text names the value the engine uses.
#include "params/parameter_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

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
    {"Profile", ""},   {"Pitch", "st"},    {"Formant", "st"},  {"Snap", "ms"},
    {"HrdTune", "%"},  {"Voices", "v"},    {"Human", "%"},     {"Detune", "%"},
    {"FmtVar", "%"},   {"Width", "%"},     {"Clarity", "%"},   {"Warmth", "%"},
    {"LowCut", "Hz"},  {"HighCut", "kHz"}, {"DryWet", "%"},    {"OutGain", "dB"},
    {"Bypass", ""},    {"ALMAmt", "dB"},   {"ALMTgt", "dBFS"}, {"Key", ""},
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

// Numbers go through std::to_chars, which ignores the process locale: a host running in
// a comma locale still gets the point the editor shows.
DisplayText decimals(double x, int places, bool showPlus) noexcept {
    DisplayText out{};
    char* first = out.text;
    char* last = out.text + sizeof out.text - 1;
    if (showPlus && !std::signbit(x))
        *first++ = '+';
    const auto result = std::to_chars(first, last, x, std::chars_format::fixed, places);
    if (result.ec != std::errc{})
        return DisplayText{};
    *result.ptr = '\0';
    return out;
}

DisplayText whole(double x, bool showPlus = false) noexcept {
    DisplayText out{};
    const int n = roundHalfAway(x);
    std::snprintf(out.text, sizeof out.text, showPlus ? "%+d" : "%d", n);
    return out;
}

double clampUnit(double v) noexcept {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// A shift that would print as a signed zero prints as +0.0 instead.
double signedShift(double x) noexcept {
    return std::fabs(x) < 0.05 ? 0.0 : x;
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
    const double x = v;
    switch (index) {
        case kParamProfile: {
            const auto programs = factoryPrograms();
            return literal(programs[choiceIndex(v, static_cast<int>(programs.size()))].name);
        }
        case kParamPitch:
            return decimals(signedShift((clampUnit(x) - 0.5) * 96.0), 1, true);
        case kParamFormant:
            return decimals(signedShift((x - 0.5) * 48.0), 1, true);
        case kParamSnap:
            // The editor shows the strength as the retune time it gives.
            return whole((1.0 - clampUnit(x)) * 100.0);
        case kParamHardTune:
            return whole(clampUnit(x) * 100.0);
        case kParamVoices:
            // The count the engine sings with: the product in float rounds up at the edge
            // between two counts, where the engine's choice, in double, does not.
            return whole(static_cast<double>(choiceIndex(v, 8)) + 1.0);
        case kParamHuman:
        case kParamDetune:
        case kParamFormantVariation:
        case kParamClarity:
        case kParamWarmth:
        case kParamDryWet:
        case kParamDeEssAmount:
        case kParamSpaceAmount:
        case kParamSpaceDuck:
        case kParamSpaceDamping:
        case kParamWarpJitter:
        case kParamWarpMix:
        case kParamWarpScrub:
        case kParamLayerMix:
            return whole(x * 100.0);
        case kParamWidth:
        case kParamSpaceDelayWidth:
        case kParamSpaceReverbWidth:
            return whole(x * 200.0);  // 100 % is the stereo image as it came in
        case kParamLowCut:
            return whole(x * 380.0 + 20.0);
        case kParamHighCut:
            return decimals((17000.0 * x + 3000.0) / 1000.0, 1, false);
        case kParamOutGain:
            return decimals(signedShift(x * 36.0 - 24.0), 1, true);
        case kParamBypass:
            return literal(v > 0.5f ? "On" : "Off");
        case kParamAlmAmount:
            return decimals(x * 6.0, 1, true);
        case kParamAlmTarget:
            return decimals(18.0 * x - 28.0, 1, false);
        case kParamKey:
            return literal(choice(kKeys, v));
        case kParamScale:
            return literal(choice(kScales, v));
        case kParamDeEssThreshold:
            return decimals(30.0 * x - 40.0, 1, false);
        case kParamCompThreshold:
            return decimals(36.0 * x - 36.0, 1, false);
        case kParamCompRatio:
            return decimals(8.0 * x + 2.0, 1, false);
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
            return decimals(14.8 * x + 0.2, 1, false);
        case kParamSpacePreDelay:
            return whole(400.0 * x);
        case kParamSpaceLowCut:
            return whole(480.0 * x + 20.0);
        case kParamWarpSpeed:
            return decimals(warpSpeedFromNormalized(v), 2, false);
        case kParamWarpGrain:
            return whole(240.0 * x + 10.0);
        case kParamWarpPitch:
            return whole((x - 0.5) * 48.0, true);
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
        // A continuation byte right after the cut means the character straddles it: go
        // back to its first byte. At most three bytes follow a lead byte, so text that is
        // not UTF-8 at all loses no more than that.
        const auto continues = [&](std::size_t i) {
            return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        };
        if (n == maxChars && text[n] != '\0' && continues(n)) {
            std::size_t start = n;
            while (start > 0 && n - start < 3 && continues(start)) --start;
            if (!continues(start))
                n = start;
        }
    }
    dst[n] = '\0';
}

}  // namespace qv
