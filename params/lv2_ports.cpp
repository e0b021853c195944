// Port values of the 48 parameters.
//
// Each number port is the affine map the display rule uses (Warp speed: its two
// segments), so that a host's generic slider reads what the editor's console reads.
// Choices read the stored value exactly as the apply step does: choiceIndex for the
// lists, "above one half" for the two-state modes. Going back, a choice k is stored as
// k / (count - 1), which is what program selection writes for a choice and which every
// reading rule maps to k again.
#include "params/lv2_ports.h"

#include <array>
#include <cmath>
#include <memory>

#include "core/instance.h"
#include "engine/voice_shifter.h"
#include "params/param_math.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

enum class Rule {
    Affine,     // port = scale * v + offset
    WarpSpeed,  // warpSpeedFromNormalized and its inverse
    List,       // choiceIndex(v, count)
    Half,       // choice 1 above v = 0.5, a list of two or a toggle
    Enabled,    // Bypass seen the other way round
};

struct PortRule {
    const char* symbol;
    PortKind kind;
    Rule rule;
    const char* unit;
    double scale;   // Affine; for choices the count, 0 for the program count
    double offset;  // Affine; for choices the port value of choice 0
};

constexpr PortRule number(const char* symbol, const char* unit, double scale, double offset) {
    return {symbol, PortKind::Number, Rule::Affine, unit, scale, offset};
}
constexpr PortRule percent(const char* symbol, double full = 100.0) {
    return number(symbol, "pc", full, 0.0);
}
constexpr PortRule list(const char* symbol, int count, int first = 0) {
    return {symbol, PortKind::Choice, Rule::List, "", double(count), double(first)};
}
constexpr PortRule twoModes(const char* symbol) {
    return {symbol, PortKind::Choice, Rule::Half, "", 2.0, 0.0};
}
constexpr PortRule toggle(const char* symbol) {
    return {symbol, PortKind::Toggle, Rule::Half, "", 0.0, 0.0};
}

// clang-format off
constexpr PortRule kRules[kNumParameters] = {
    list("profile", 0),
    number("pitch", "semitone12TET", 96.0, -48.0),
    number("formant", "semitone12TET", 48.0, -24.0),
    number("snap", "ms", -100.0, 100.0),  // shown as the retune time it gives
    percent("hard_tune"),
    list("voices", 8, 1),                 // a count: choice k is k + 1 voices
    percent("human"),
    percent("detune"),
    percent("formant_variation"),
    percent("width", 200.0),
    percent("clarity"),
    percent("warmth"),
    number("low_cut", "hz", 380.0, 20.0),
    number("high_cut", "khz", 17.0, 3.0),
    percent("dry_wet"),
    number("out_gain", "db", 36.0, -24.0),
    {"enabled", PortKind::Toggle, Rule::Enabled, "", 0.0, 0.0},
    number("alm_amount", "db", 6.0, 0.0),
    number("alm_target", "db", 18.0, -28.0),
    list("key", 12),
    list("scale", 6),
    percent("deess_amount"),
    number("deess_threshold", "db", 30.0, -40.0),
    number("comp_threshold", "db", 36.0, -36.0),
    number("comp_ratio", "", 8.0, 2.0),   // n:1
    twoModes("comp_mode"),
    percent("space_amount"),
    percent("space_duck"),
    list("backer", 10),
    list("tab", 8),
    list("vibe", 6),
    list("space_type", 5),
    number("space_decay", "s", 14.8, 0.2),
    number("space_predelay", "ms", 400.0, 0.0),
    percent("space_delay_width", 200.0),
    percent("space_reverb_width", 200.0),
    percent("space_damping"),
    number("space_low_cut", "hz", 480.0, 20.0),
    {"warp_speed", PortKind::Number, Rule::WarpSpeed, "", 0.0, 0.0},  // times the input
    number("warp_grain", "ms", 240.0, 10.0),
    percent("warp_jitter"),
    number("warp_pitch", "semitone12TET", 48.0, -24.0),
    percent("warp_mix"),
    percent("warp_scrub"),
    toggle("warp_freeze"),
    toggle("warp_reverse"),
    toggle("vox_sens"),
    percent("layer_mix"),
};
// clang-format on

// The longest list but Profile's, whose names are the program names themselves.
constexpr int kMaxListChoices = 12;

// A stored value as the engine can receive it: NaN as 0, clamped to 0..1.
float storedUnit(float v) noexcept {
    return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
}

int choiceCountOf(const PortRule& r) noexcept {
    if (r.kind != PortKind::Choice)
        return 0;
    return r.scale > 0.0 ? static_cast<int>(r.scale) : factoryProgramCount();
}

int choiceOf(const PortRule& r, float v) noexcept {
    if (r.rule == Rule::Half)
        return v > 0.5f ? 1 : 0;
    return choiceIndex(v, choiceCountOf(r));
}

float storedChoice(const PortRule& r, int choice) noexcept {
    const int last = r.kind == PortKind::Choice ? choiceCountOf(r) - 1 : 1;
    return static_cast<float>(choice) / static_cast<float>(last);
}

double portOf(const PortRule& r, float v) noexcept {
    switch (r.rule) {
        case Rule::Affine:
            return r.scale * storedUnit(v) + r.offset;
        case Rule::WarpSpeed:
            return warpSpeedFromNormalized(storedUnit(v));
        case Rule::List:
        case Rule::Half:
            return r.offset + choiceOf(r, v);
        case Rule::Enabled:
            return v > 0.5f ? 0.0 : 1.0;
    }
    return 0.0;
}

struct Tables {
    std::array<PortDescription, kNumParameters> ports{};
    std::array<std::array<DisplayText, kMaxListChoices>, kNumParameters> choiceNames{};
};

Tables buildTables() {
    Tables t;
    // The defaults are what a new instance holds, however its constructor arrives at them.
    const auto fresh = std::make_unique<Instance>();
    for (int i = 0; i < kNumParameters; ++i) {
        const PortRule& r = kRules[i];
        const double atZero = portOf(r, 0.f);
        const double atOne = portOf(r, 1.f);
        PortDescription& d = t.ports[i];
        d.symbol = r.symbol;
        d.name = r.rule == Rule::Enabled ? "Enabled" : parameterName(i);
        d.kind = r.kind;
        d.unit = r.unit;
        d.minimum = static_cast<float>(std::fmin(atZero, atOne));
        d.maximum = static_cast<float>(std::fmax(atZero, atOne));
        d.defaultValue = lv2WrittenPortValue(i, fresh->params.get(i));
        d.choiceCount = choiceCountOf(r);
        d.designatedEnabled = r.rule == Rule::Enabled;
        if (i != kParamProfile) {
            for (int c = 0; c < d.choiceCount && c < kMaxListChoices; ++c)
                t.choiceNames[i][c] = parameterDisplay(i, storedChoice(r, c));
        }
    }
    return t;
}

const Tables& tables() {
    static const Tables t = buildTables();
    return t;
}

}  // namespace

const PortDescription& lv2PortDescription(int parameterIndex) {
    return tables().ports[static_cast<std::size_t>(parameterIndex)];
}

float lv2PortValue(int parameterIndex, float normalized) noexcept {
    if (!ParameterStore::isValidIndex(parameterIndex))
        return 0.f;
    return static_cast<float>(portOf(kRules[parameterIndex], normalized));
}

float normalizedFromLv2(int parameterIndex, float portValue) noexcept {
    if (!ParameterStore::isValidIndex(parameterIndex))
        return 0.f;
    const PortRule& r = kRules[parameterIndex];
    // The range as the port advertises it, in floats: a host at lv2:minimum or lv2:maximum
    // gets exactly the end of the stored range, however the endpoint rounded.
    const float atZero = static_cast<float>(portOf(r, 0.f));
    const float atOne = static_cast<float>(portOf(r, 1.f));
    const float lo = std::fmin(atZero, atOne);
    const float hi = std::fmax(atZero, atOne);
    const float clamped = std::isfinite(portValue) ? std::clamp(portValue, lo, hi) : lo;
    if (r.kind == PortKind::Number && (clamped == atZero || clamped == atOne))
        return clamped == atZero ? 0.f : 1.f;
    const double p = clamped;
    switch (r.rule) {
        case Rule::Affine:
            return storedUnit(static_cast<float>((p - r.offset) / r.scale));
        case Rule::WarpSpeed:
            // The inverse of each segment; they meet at 1x, the middle of the range.
            return storedUnit(
                static_cast<float>(p < 1.0 ? (p - 0.1) / 1.8 : (p - 1.0) / 6.0 + 0.5));
        case Rule::List:
        case Rule::Half:
            // A toggle is on above 0, as LV2 defines it; a choice is the nearest one.
            if (r.kind == PortKind::Toggle)
                return p > 0.0 ? 1.f : 0.f;
            return storedChoice(r,
                                std::clamp(roundHalfAway(p - r.offset), 0, choiceCountOf(r) - 1));
        case Rule::Enabled:
            return p > 0.0 ? 0.f : 1.f;
    }
    return 0.f;
}

float lv2WrittenPortValue(int parameterIndex, float normalized) noexcept {
    const float exact = lv2PortValue(parameterIndex, normalized);
    if (!ParameterStore::isValidIndex(parameterIndex) ||
        kRules[parameterIndex].kind != PortKind::Number)
        return exact;
    // Nine decimals are more than a float port holds in this range.
    double scale = 1.0;
    for (int places = 0; places <= 9; ++places, scale *= 10.0) {
        const float shorter = static_cast<float>(std::round(exact * scale) / scale);
        if (normalizedFromLv2(parameterIndex, shorter) == normalized)
            return shorter;
    }
    return exact;
}

const char* lv2ChoiceName(int parameterIndex, int choice) {
    if (!ParameterStore::isValidIndex(parameterIndex))
        return nullptr;
    const int count = choiceCountOf(kRules[parameterIndex]);
    if (choice < 0 || choice >= count)
        return nullptr;
    if (parameterIndex == kParamProfile)
        return factoryPrograms()[static_cast<std::size_t>(choice)].name;
    if (choice >= kMaxListChoices)
        return nullptr;
    return tables().choiceNames[parameterIndex][choice].text;
}

int lv2LatencyMaximum() noexcept {
    // The latency grows with the rate; the highest rate prepare accepts gives the most.
    constexpr float kHighestRate = 384000.f;
    return std::max(engineLatencySamples(kHighestRate, false),
                    engineLatencySamples(kHighestRate, true));
}

}  // namespace qv
