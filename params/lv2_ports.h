// The plug-in as LV2 describes it: the URI, the port layout, and the one conversion
// between a stored parameter value (0..1, what the engine, the state chunk and VST 2.x
// hosts use) and the value of its LV2 control port.
//
// LV2 hosts show, automate and store control ports in the port's own units, so a port
// carries the number the editor shows (Hz, dB, ms...) or the index of a choice. The
// bundle's description and presets are written from these functions at build time, and
// the LV2 adapter converts with the same ones, so the two can never disagree.
#pragma once

#include <cstdint>

#include "params/parameter_store.h"

namespace qv {

// The plug-in's identity for LV2 hosts; sessions and presets refer to it, so it is fixed.
inline constexpr const char* kLv2PluginUri = "urn:quorvi-audio:quorvivoice";
// The editor as an LV2 UI.
inline constexpr const char* kLv2UiUri = "urn:quorvi-audio:quorvivoice#ui";

// Port indices. The parameters follow the fixed ports in parameter order.
inline constexpr std::uint32_t kLv2PortAudioInL = 0;
inline constexpr std::uint32_t kLv2PortAudioInR = 1;
inline constexpr std::uint32_t kLv2PortAudioOutL = 2;
inline constexpr std::uint32_t kLv2PortAudioOutR = 3;
inline constexpr std::uint32_t kLv2PortControl = 4;  // atom sequence in: MIDI
inline constexpr std::uint32_t kLv2PortLatency = 5;  // control out, in frames
inline constexpr std::uint32_t kLv2PortFirstParameter = 6;
inline constexpr std::uint32_t kLv2PortCount = kLv2PortFirstParameter + kNumParameters;

constexpr std::uint32_t lv2ParameterPort(int parameterIndex) noexcept {
    return kLv2PortFirstParameter + static_cast<std::uint32_t>(parameterIndex);
}
// The parameter a port carries, or -1 for the fixed ports and indices past the end.
constexpr int lv2ParameterOfPort(std::uint32_t port) noexcept {
    return port >= kLv2PortFirstParameter && port < kLv2PortCount
               ? static_cast<int>(port - kLv2PortFirstParameter)
               : -1;
}

enum class PortKind {
    Choice,  // integer port, one named scale point per choice (lv2:enumeration)
    Toggle,  // 0 or 1 (lv2:toggled)
    Number,  // continuous, in the units the editor shows
};

struct PortDescription {
    const char* symbol;  // LV2 symbol: lowercase ASCII, unique, never renamed
    const char* name;
    PortKind kind;
    const char* unit;  // local name in the LV2 units ontology ("hz", "db"...), or ""
    float minimum, maximum, defaultValue;  // port values
    int choiceCount;                       // Choice only, else 0
    bool designatedEnabled;                // the lv2:enabled port: 1 processes, 0 is the bypass
};

// [any] parameterIndex 0..47. The default is the value a new instance starts with, as
// lv2WrittenPortValue gives it.
// The first call builds the table, constructing an instance: make it before audio runs.
const PortDescription& lv2PortDescription(int parameterIndex);

// [any] The port value of a stored value. A Choice gives an integer, minimum + the
// choice the engine reads; a Toggle 0 or 1; a Number the value the editor shows, within
// minimum..maximum. Out-of-range stored values are clamped to 0..1, NaN counts as 0.
float lv2PortValue(int parameterIndex, float normalized) noexcept;

// [any] The stored value of a port value: clamped into minimum..maximum, a non-finite
// value taken as the minimum; a Choice rounds to the nearest choice, a Toggle is on
// above 0. Port values from lv2PortValue give back the same choice, the same toggle
// state, and numbers equal to within float precision.
float normalizedFromLv2(int parameterIndex, float portValue) noexcept;

// [any] The port value a description or a preset writes for a stored value: for a
// number the shortest decimal that normalizedFromLv2 turns back into exactly this stored
// value (14 rather than 13.999998), or lv2PortValue's where no decimal does; for choices
// and toggles lv2PortValue's.
float lv2WrittenPortValue(int parameterIndex, float normalized) noexcept;

// [any] The display name of choice 0..choiceCount-1 of a Choice port (the text the
// parameter shows for it); nullptr for other ports and choices.
const char* lv2ChoiceName(int parameterIndex, int choice);

// The largest latency the control output reports, in frames.
int lv2LatencyMaximum() noexcept;

}  // namespace qv
