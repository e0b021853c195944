// The LV2 port values of the 48 parameters, and the presets the bundle carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "engine/voice_shifter.h"
#include "params/apply_parameters.h"
#include "params/lv2_ports.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv {
namespace {

// Hosts keep sessions and presets by symbol: these never change once shipped.
// clang-format off
constexpr const char* kSymbols[kNumParameters] = {
    "profile", "pitch", "formant", "snap", "hard_tune", "voices", "human", "detune",
    "formant_variation", "width", "clarity", "warmth", "low_cut", "high_cut", "dry_wet",
    "out_gain", "enabled", "alm_amount", "alm_target", "key", "scale", "deess_amount",
    "deess_threshold", "comp_threshold", "comp_ratio", "comp_mode", "space_amount",
    "space_duck", "backer", "tab", "vibe", "space_type", "space_decay", "space_predelay",
    "space_delay_width", "space_reverb_width", "space_damping", "space_low_cut", "warp_speed",
    "warp_grain", "warp_jitter", "warp_pitch", "warp_mix", "warp_scrub", "warp_freeze",
    "warp_reverse", "vox_sens", "layer_mix",
};
// clang-format on

// Stored values across the range, with the points just either side of every choice
// boundary and of one half, where reading rules differ if they differ at all.
std::vector<float> sweep() {
    std::vector<float> v;
    // Steps of 1/4096 are exact in a float, so both ends, 0 and 1, are hit precisely.
    for (int i = 0; i <= 4096; ++i) v.push_back(static_cast<float>(i) / 4096.f);
    // For each choice count this adds the value of every choice and the midpoint above it. With
    // three choices the values are 0, 0.5 and 1 and the midpoints 0.25, 0.75 and 1.25, each joined
    // by its neighbouring floats.
    for (int count = 2; count <= 63; ++count) {
        for (int k = 0; k < count; ++k) {
            const float at = static_cast<float>(k) / static_cast<float>(count - 1);
            const float boundary = (static_cast<float>(k) + 0.5f) / static_cast<float>(count - 1);
            for (float x : {at, boundary}) {
                v.push_back(x);
                v.push_back(std::nextafter(x, 0.f));
                v.push_back(std::nextafter(x, 1.f));
            }
        }
    }
    // The last midpoint of each count lies above 1, such as the 1.25 for three choices, and is
    // dropped here with its neighbours.
    std::erase_if(v, [](float x) { return x < 0.f || x > 1.f; });
    // The order matters to the test of the number ports, which checks that the port moves in one
    // direction along the sweep. Duplicates remain, so equal neighbours must be allowed there.
    std::sort(v.begin(), v.end());
    return v;
}

bool isNumber(int i) {
    return lv2PortDescription(i).kind == PortKind::Number;
}

// What the engine makes of a stored choice or toggle, read back after the apply step.
using Reading = std::function<int(const EngineState&, bool bypass)>;

// Gives a function that reads one parameter's effect back from the engine, or an empty one for an
// index not listed. A new choice or toggle needs a case here, and the counts of 13 in the tests
// below need to change with it.
Reading readingOf(int index) {
    switch (index) {
        case kParamProfile:
            return [](const EngineState& e, bool) { return e.working.profileIndex; };
        case kParamVoices:
            return [](const EngineState& e, bool) { return e.working.voiceCount; };
        // Bypass is not read from the engine state; the apply step returns it, which is why each
        // reading takes it as a second argument.
        case kParamBypass:
            return [](const EngineState&, bool bypass) { return bypass ? 1 : 0; };
        case kParamKey:
            return [](const EngineState& e, bool) { return e.working.key; };
        case kParamScale:
            return [](const EngineState& e, bool) { return e.working.scale; };
        case kParamCompMode:
            return [](const EngineState& e, bool) { return e.working.compMode; };
        case kParamBacker:
            return [](const EngineState& e, bool) { return e.working.backerMode; };
        case kParamTab:
            return [](const EngineState& e, bool) { return e.working.tabIndex.load(); };
        case kParamVibe:
            return [](const EngineState& e, bool) { return e.working.vibeIndex; };
        case kParamSpaceType:
            return [](const EngineState& e, bool) { return e.working.space.type; };
        case kParamWarpFreeze:
            return [](const EngineState& e, bool) { return e.working.warp.freeze ? 1 : 0; };
        case kParamWarpReverse:
            return [](const EngineState& e, bool) { return e.working.warp.reverse ? 1 : 0; };
        case kParamVoxSens:
            return [](const EngineState& e, bool) { return e.working.voxSens ? 1 : 0; };
        default:
            return nullptr;
    }
}

TEST(Lv2Ports, Layout) {
    EXPECT_STREQ(kLv2PluginUri, "urn:quorvi-audio:quorvivoice");
    // Six ports come before the parameters, so 6 + 48 = 54. Mapping a port back gives -1 for those
    // six and for the first number past the end.
    EXPECT_EQ(kLv2PortCount, 54u);
    for (int i = 0; i < kNumParameters; ++i) {
        EXPECT_EQ(lv2ParameterPort(i), 6u + static_cast<std::uint32_t>(i));
        EXPECT_EQ(lv2ParameterOfPort(lv2ParameterPort(i)), i);
    }
    for (std::uint32_t port = 0; port < kLv2PortFirstParameter; ++port)
        EXPECT_EQ(lv2ParameterOfPort(port), -1);
    EXPECT_EQ(lv2ParameterOfPort(kLv2PortCount), -1);
}

TEST(Lv2Ports, SymbolsAreFixedAndValid) {
    // Starting with the symbols of the six other ports makes a parameter that reuses one of them
    // fail the uniqueness check as well.
    std::set<std::string> seen = {"in_l", "in_r", "out_l", "out_r", "control", "latency"};
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        ASSERT_NE(d.symbol, nullptr);
        EXPECT_STREQ(d.symbol, kSymbols[i]) << "parameter " << i;
        // A symbol begins with a lower-case letter here, and the loop then allows digits and
        // underscores too. LV2 requires symbols to be valid C identifiers.
        ASSERT_TRUE(d.symbol[0] >= 'a' && d.symbol[0] <= 'z') << d.symbol;
        for (const char* c = d.symbol; *c != '\0'; ++c)
            EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')
                << d.symbol;
        EXPECT_TRUE(seen.insert(d.symbol).second) << "symbol used twice: " << d.symbol;
        ASSERT_NE(d.name, nullptr);
        EXPECT_STRNE(d.name, "");
    }
}

TEST(Lv2Ports, BypassIsTheEnabledPortTheOtherWayRound) {
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ(lv2PortDescription(i).designatedEnabled, i == kParamBypass) << i;
    const PortDescription& d = lv2PortDescription(kParamBypass);
    EXPECT_STREQ(d.symbol, "enabled");
    EXPECT_EQ(d.kind, PortKind::Toggle);
    EXPECT_EQ(d.minimum, 0.f);
    EXPECT_EQ(d.maximum, 1.f);
    EXPECT_EQ(d.defaultValue, 1.f);  // a new instance processes
    // The stored value says bypassed and the port says enabled, so 0 and 1 change places in both
    // directions.
    EXPECT_EQ(lv2PortValue(kParamBypass, 0.f), 1.f);
    EXPECT_EQ(lv2PortValue(kParamBypass, 1.f), 0.f);
    EXPECT_EQ(normalizedFromLv2(kParamBypass, 1.f), 0.f);
    EXPECT_EQ(normalizedFromLv2(kParamBypass, 0.f), 1.f);
    EXPECT_EQ(normalizedFromLv2(kParamBypass, 0.25f), 0.f);  // on above 0
}

TEST(Lv2Ports, KindsAndUnits) {
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        EXPECT_LT(d.minimum, d.maximum) << d.symbol;
        switch (d.kind) {
            case PortKind::Choice:
                EXPECT_GE(d.choiceCount, 2) << d.symbol;
                // Choices lie one apart on the port, so the span is one less than their number:
                // Voices runs from 1 to 8 and has eight choices.
                EXPECT_EQ(d.maximum - d.minimum, static_cast<float>(d.choiceCount - 1)) << d.symbol;
                EXPECT_STREQ(d.unit, "") << d.symbol;
                break;
            case PortKind::Toggle:
                EXPECT_EQ(d.choiceCount, 0) << d.symbol;
                EXPECT_EQ(d.minimum, 0.f) << d.symbol;
                EXPECT_EQ(d.maximum, 1.f) << d.symbol;
                EXPECT_STREQ(d.unit, "") << d.symbol;
                break;
            case PortKind::Number:
                EXPECT_EQ(d.choiceCount, 0) << d.symbol;
                break;
        }
    }
    EXPECT_EQ(lv2PortDescription(kParamProfile).choiceCount, factoryProgramCount());
    EXPECT_EQ(lv2PortDescription(kParamKey).choiceCount, 12);
    EXPECT_EQ(lv2PortDescription(kParamVoices).minimum, 1.f);
    EXPECT_EQ(lv2PortDescription(kParamVoices).maximum, 8.f);
    // The two cut filters use different units, so a port value of one cannot be carried over to
    // the other without a factor of 1000.
    EXPECT_STREQ(lv2PortDescription(kParamLowCut).unit, "hz");
    EXPECT_STREQ(lv2PortDescription(kParamHighCut).unit, "khz");
    EXPECT_STREQ(lv2PortDescription(kParamPitch).unit, "semitone12TET");
    EXPECT_STREQ(lv2PortDescription(kParamOutGain).unit, "db");
}

TEST(Lv2Ports, DefaultsAreWhatANewInstanceHolds) {
    const auto instance = std::make_unique<Instance>();
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        // Compared with the value a preset would carry, not the plain port value, and exactly: a
        // change to a starting value in Instance must also reach the port table.
        EXPECT_EQ(d.defaultValue, lv2WrittenPortValue(i, instance->params.get(i))) << d.symbol;
        EXPECT_GE(d.defaultValue, d.minimum) << d.symbol;
        EXPECT_LE(d.defaultValue, d.maximum) << d.symbol;
    }
}

TEST(Lv2Ports, ChoicesAndTogglesRoundTripExactly) {
    const std::vector<float> values = sweep();
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        // Number ports are not limited to whole values and have tests of their own.
        if (d.kind == PortKind::Number)
            continue;
        // Every whole port value comes back as itself, and what lies between goes to the
        // nearest.
        for (int k = static_cast<int>(d.minimum); k <= static_cast<int>(d.maximum); ++k) {
            const float port = static_cast<float>(k);
            EXPECT_EQ(lv2PortValue(i, normalizedFromLv2(i, port)), port) << d.symbol << " " << k;
            if (d.kind == PortKind::Choice) {
                // Offsets of 0.4 stay within half a step, so 3.4 and 2.6 both select 3 voices. At
                // the ends the clamp does the work: 8.4 gives 8 and 0.6 gives 1. Toggles are left
                // out because a small value above 0 already counts as on.
                EXPECT_EQ(lv2PortValue(i, normalizedFromLv2(i, port + 0.4f)), port) << d.symbol;
                EXPECT_EQ(lv2PortValue(i, normalizedFromLv2(i, port - 0.4f)), port) << d.symbol;
            }
        }
        for (float v : values) {
            const float port = lv2PortValue(i, v);
            // Whatever is stored, even just beside a boundary, the port shows a whole number in
            // range.
            ASSERT_EQ(port, std::round(port)) << d.symbol << " at " << v;
            ASSERT_GE(port, d.minimum) << d.symbol;
            ASSERT_LE(port, d.maximum) << d.symbol;
            // What the port shows is the name of the choice it holds.
            const float back = normalizedFromLv2(i, port);
            if (d.kind == PortKind::Choice) {
                // Names are counted from 0 but ports from their minimum, so with Voices, which
                // starts at 1, port 3 has the name with index 2.
                EXPECT_STREQ(parameterDisplay(i, back).text,
                             lv2ChoiceName(i, static_cast<int>(port - d.minimum)))
                    << d.symbol << " at " << v;
            } else {
                // A toggle has no choice names, so the display text before and after the trip
                // through the port is compared instead.
                EXPECT_STREQ(parameterDisplay(i, back).text, parameterDisplay(i, v).text)
                    << d.symbol << " at " << v;
            }
        }
    }
}

// The choice the engine reads from a value is the one it reads from the value's port
// value converted back, at every value of the sweep.
TEST(Lv2Ports, EngineReadsTheSameChoiceAfterARoundTrip) {
    const std::vector<float> values = sweep();
    // A single instance serves the whole sweep; each read sets one parameter and applies all of
    // them, so the others stay at whatever they last held.
    const auto instance = std::make_unique<Instance>();
    // Solo, so that Voices alone decides the voice count.
    instance->params.set(kParamBacker, 0.f);
    // Parameters are swept in index order and end at 1, the sweep's last value. Voices comes
    // before Backer, so it is still read with Backer at 0; sweeping Backer first would spoil that.
    auto read = [&](int index, float v, const Reading& reading) {
        instance->params.set(index, v);
        const bool bypass = applyParameters(instance->params, instance->engine);
        return reading(instance->engine, bypass);
    };
    int checked = 0;
    for (int i = 0; i < kNumParameters; ++i) {
        if (isNumber(i))
            continue;
        const Reading reading = readingOf(i);
        // An empty function means readingOf has no case for this choice or toggle, and the test
        // stops here instead of skipping it silently.
        ASSERT_TRUE(reading) << "no engine reading for " << lv2PortDescription(i).symbol;
        for (float v : values) {
            const int direct = read(i, v, reading);
            // The stored values may differ after the trip through the port; it is the engine's
            // reading that must be the same.
            const int roundTrip = read(i, normalizedFromLv2(i, lv2PortValue(i, v)), reading);
            ASSERT_EQ(roundTrip, direct) << lv2PortDescription(i).symbol << " at " << v;
        }
        ++checked;
    }
    // Guards against a parameter changing its kind unnoticed: a choice turned into a number would
    // just be skipped by the loop.
    EXPECT_EQ(checked, 13);
}

// A number port holds the number the parameter's display shows, to the display's
// precision, over the whole range.
TEST(Lv2Ports, NumbersAreWhatTheDisplayShows) {
    const std::vector<float> values = sweep();
    int checked = 0;
    for (int i = 0; i < kNumParameters; ++i) {
        if (!isNumber(i))
            continue;
        const PortDescription& d = lv2PortDescription(i);
        const float atZero = lv2PortValue(i, 0.f);
        const float atOne = lv2PortValue(i, 1.f);
        // A port may fall while the stored value rises, so its minimum can belong to either end.
        EXPECT_EQ(std::fmin(atZero, atOne), d.minimum) << d.symbol;
        EXPECT_EQ(std::fmax(atZero, atOne), d.maximum) << d.symbol;
        // Multiplying a difference by this sign lets one check serve rising and falling ports.
        const double direction = atOne > atZero ? 1.0 : -1.0;
        float previous = atZero;
        for (float v : values) {
            const float port = lv2PortValue(i, v);
            const DisplayText display = parameterDisplay(i, v);
            const char* text = display.text;
            // std::from_chars accepts a minus sign but not a leading plus, so the plus is skipped.
            const char* first = text[0] == '+' ? text + 1 : text;
            double shown = 0.0;
            const auto parsed = std::from_chars(first, first + std::strlen(first), shown);
            ASSERT_EQ(parsed.ec, std::errc{}) << d.symbol << " shows " << text;
            // The number must take up the whole text; a unit or other trailing characters would
            // fail here.
            ASSERT_EQ(*parsed.ptr, '\0') << d.symbol << " shows " << text;
            const char* point = std::strchr(text, '.');
            // The digits after the point set the tolerance: a display with one decimal may be off
            // by 0.05, one without a point by 0.5. The small extra term in the check allows for
            // float rounding.
            const int places = point == nullptr ? 0 : static_cast<int>(std::strlen(point + 1));
            const double halfStep = 0.5 * std::pow(10.0, -places);
            EXPECT_LE(std::fabs(port - shown), halfStep + 1e-6 * std::fmax(1.0, std::fabs(port)))
                << d.symbol << " at " << v << ": port " << port << ", display " << text;
            // Equal values pass, since the sweep contains duplicates and neighbouring floats can
            // share a port value.
            EXPECT_GE((port - previous) * direction, 0.0) << d.symbol << " at " << v;
            previous = port;
            // The way back is held to 1e-6 of the stored value, much closer than the display's
            // rounding would allow.
            EXPECT_NEAR(normalizedFromLv2(i, port), v, 1e-6) << d.symbol << " at " << v;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 48 - 13);
}

TEST(Lv2Ports, PortValuesOutsideTheRangeAreClamped) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        const float atMinimum = normalizedFromLv2(i, d.minimum);
        const float atMaximum = normalizedFromLv2(i, d.maximum);
        EXPECT_EQ(normalizedFromLv2(i, d.minimum - 1000.f), atMinimum) << d.symbol;
        EXPECT_EQ(normalizedFromLv2(i, d.maximum + 1000.f), atMaximum) << d.symbol;
        // Infinity does not clamp to the nearer end as a large finite value does; like NaN, it
        // goes to the port's minimum, even when positive.
        for (float bad : {kNaN, kInf, -kInf})
            EXPECT_EQ(normalizedFromLv2(i, bad), atMinimum) << d.symbol << " " << bad;
        if (d.kind == PortKind::Number) {
            // Tested through the smaller and the larger of the two, because on a falling port the
            // minimum corresponds to a stored 1.
            EXPECT_EQ(std::fmin(atMinimum, atMaximum), 0.f) << d.symbol;
            EXPECT_EQ(std::fmax(atMinimum, atMaximum), 1.f) << d.symbol;
        }
        for (float port : {d.minimum, d.maximum, d.defaultValue, kNaN}) {
            const float v = normalizedFromLv2(i, port);
            EXPECT_TRUE(v >= 0.f && v <= 1.f) << d.symbol;
        }
        // Stored values as a restored state may hold them.
        EXPECT_EQ(lv2PortValue(i, 2.f), lv2PortValue(i, 1.f)) << d.symbol;
        EXPECT_EQ(lv2PortValue(i, -1.f), lv2PortValue(i, 0.f)) << d.symbol;
        // A NaN in the store reads like 0, so the port still gets a value in its range.
        EXPECT_EQ(lv2PortValue(i, kNaN), lv2PortValue(i, 0.f)) << d.symbol;
    }
    // An index just outside the table gives 0, whether converting to the port or from it.
    EXPECT_EQ(lv2PortValue(-1, 0.5f), 0.f);
    EXPECT_EQ(normalizedFromLv2(kNumParameters, 0.5f), 0.f);
}

// A written value is the stored value again, exactly wherever a float port can carry it
// exactly, and the short decimal a person would write.
TEST(Lv2Ports, WrittenValuesComeBackExactly) {
    const std::vector<float> values = sweep();
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        for (float v : values) {
            const float written = lv2WrittenPortValue(i, v);
            if (d.kind != PortKind::Number) {
                // Whole numbers need no shortening, so for choices and toggles the written value
                // is the port value itself.
                ASSERT_EQ(written, lv2PortValue(i, v)) << d.symbol;
                continue;
            }
            const float back = normalizedFromLv2(i, written);
            ASSERT_NEAR(back, v, 1e-6) << d.symbol << " at " << v;
            // Exactness is required just where the unshortened port value already comes back
            // exactly; elsewhere the float port is too coarse and the 1e-6 above is the limit.
            // Shortening must therefore never lose an exact result.
            if (normalizedFromLv2(i, lv2PortValue(i, v)) == v) {
                ASSERT_EQ(back, v) << d.symbol << " at " << v << " written " << written;
            }
        }
    }
    // The fraction 2/3 has no exact float, and neither do 0.86 and 0.3 below, yet the written
    // values are exactly 0, 14 and 30, without trailing digits.
    EXPECT_EQ(lv2WrittenPortValue(kParamOutGain, 2.f / 3.f), 0.f);
    EXPECT_EQ(lv2WrittenPortValue(kParamSnap, 0.86f), 14.f);
    EXPECT_EQ(lv2WrittenPortValue(kParamWarmth, 0.3f), 30.f);
    EXPECT_EQ(lv2WrittenPortValue(kParamLowCut, 1.f), 400.f);
}

TEST(Lv2Ports, ChoiceNamesAreTheDisplayTexts) {
    for (int i = 0; i < kNumParameters; ++i) {
        const PortDescription& d = lv2PortDescription(i);
        // For toggles and numbers the choice count is 0, so these two checks cover indices -1 and
        // 0 and the loop below does not run.
        EXPECT_EQ(lv2ChoiceName(i, -1), nullptr);
        EXPECT_EQ(lv2ChoiceName(i, d.choiceCount), nullptr);
        for (int c = 0; c < d.choiceCount; ++c) {
            // Choice c sits at the port's minimum plus c, so for Voices choice 0 is port value 1.
            const float v = normalizedFromLv2(i, d.minimum + static_cast<float>(c));
            ASSERT_NE(lv2ChoiceName(i, c), nullptr) << d.symbol << " " << c;
            EXPECT_STREQ(lv2ChoiceName(i, c), parameterDisplay(i, v).text) << d.symbol << " " << c;
        }
    }
    const auto programs = factoryPrograms();
    for (int p = 0; p < factoryProgramCount(); ++p)
        EXPECT_STREQ(lv2ChoiceName(kParamProfile, p), programs[static_cast<std::size_t>(p)].name);
    EXPECT_STREQ(lv2ChoiceName(kParamKey, 1), "C#");
    EXPECT_STREQ(lv2ChoiceName(kParamVoices, 0), "1");
    EXPECT_STREQ(lv2ChoiceName(kParamCompMode, 1), "Punch");
    EXPECT_EQ(lv2ChoiceName(kParamWarpFreeze, 0), nullptr);
}

TEST(Lv2Ports, LatencyMaximumCoversEveryRate) {
    // The maximum takes no sample rate, so the one figure must hold for high rates as well as low,
    // in live mode and out of it.
    for (float rate : {8000.f, 44100.f, 48000.f, 96000.f, 192000.f, 384000.f}) {
        for (bool live : {false, true})
            EXPECT_LE(engineLatencySamples(rate, live), lv2LatencyMaximum());
    }
}

// ---- The generated bundle ----

std::string readBundleFile(const char* name) {
    // A file that cannot be opened yields an empty string, which the searches in the tests then
    // report as a failure.
    std::ifstream in(std::string(QV_LV2_BUNDLE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value stays text so that the test can check how it is written, such as a missing decimal
// point, as well as the number.
struct PresetPort {
    std::string symbol;
    std::string value;
};

struct Preset {
    int program = -1;
    std::string label;
    std::vector<PresetPort> ports;
};

// Returns the next quoted text after the key and moves the position past its closing quote, so
// repeated calls walk forward. Without a further key it returns an empty string and sets the
// position to npos, which ends the caller's loop. The quoted text must not contain a quote itself.
std::string quotedAfter(const std::string& text, std::size_t& at, const char* key) {
    at = text.find(key, at);
    if (at == std::string::npos)
        return {};
    const std::size_t open = text.find('"', at);
    const std::size_t close = text.find('"', open + 1);
    at = close + 1;
    return text.substr(open + 1, close - open - 1);
}

// Reads the presets as the generator writes them: one subject per program, its label,
// then its port list.
std::vector<Preset> readPresets(const std::string& text) {
    std::vector<Preset> presets;
    const std::string subject = std::string("<") + kLv2PluginUri + ":preset:";
    std::size_t at = 0;
    while ((at = text.find(subject, at)) != std::string::npos) {
        Preset p;
        at += subject.size();
        // The program number directly follows the subject prefix, and stoi stops at the first
        // character that is not a digit.
        p.program = std::stoi(text.substr(at));
        // A space, a full stop and a line break end the preset's statement, so the searches below
        // cannot run on into the next preset.
        const std::size_t end = text.find(" .\n", at);
        const std::string body = text.substr(at, end - at);
        std::size_t b = 0;
        // The label is read first and the position only moves forward, so it has to come before
        // the ports in the text.
        p.label = quotedAfter(body, b, "rdfs:label");
        while (true) {
            const std::string symbol = quotedAfter(body, b, "lv2:symbol");
            if (b == std::string::npos || symbol.empty())
                break;
            // 11 is the length of "pset:value " with its space; the number runs from there to the
            // next space.
            const std::size_t v = body.find("pset:value ", b) + 11;
            const std::size_t vEnd = body.find(' ', v);
            p.ports.push_back({symbol, body.substr(v, vEnd - v)});
            // Going on from the end of the value pairs the next symbol with its own value and not
            // with this one.
            b = vEnd;
        }
        presets.push_back(p);
        at = end;
    }
    return presets;
}

TEST(Lv2Bundle, FilesAreThere) {
    EXPECT_NE(readBundleFile("manifest.ttl").find("<" QV_LV2_BINARY_NAME ">"), std::string::npos);
    EXPECT_NE(readBundleFile("QuorviVoice.ttl").find(kLv2PluginUri), std::string::npos);
    EXPECT_NE(readBundleFile("presets.ttl").find("pset:Preset"), std::string::npos);
}

// Each preset gives every parameter the value selecting its program in a new instance
// gives: the same choice, and for numbers the stored value to within the float step of
// the port.
TEST(Lv2Bundle, PresetsAreTheFactoryPrograms) {
    const std::vector<Preset> presets = readPresets(readBundleFile("presets.ttl"));
    const auto programs = factoryPrograms();
    // Stops the test on a mismatch, because the loop below indexes the programs by preset number.
    ASSERT_EQ(presets.size(), programs.size());
    int exact = 0;
    int numbers = 0;
    for (int p = 0; p < static_cast<int>(presets.size()); ++p) {
        const Preset& preset = presets[static_cast<std::size_t>(p)];
        EXPECT_EQ(preset.program, p);
        EXPECT_EQ(preset.label, programs[static_cast<std::size_t>(p)].name);
        ASSERT_EQ(preset.ports.size(), static_cast<std::size_t>(kNumParameters)) << preset.label;
        // A new instance for each preset keeps settings of the previous program from leaking into
        // the comparison.
        const auto instance = std::make_unique<Instance>();
        selectProgram(*instance, p);
        for (int i = 0; i < kNumParameters; ++i) {
            const PresetPort& port = preset.ports[static_cast<std::size_t>(i)];
            const PortDescription& d = lv2PortDescription(i);
            // Ports are matched by position, so the generator has to write them in parameter
            // order.
            ASSERT_EQ(port.symbol, d.symbol) << preset.label;
            float value = 0.f;
            const auto parsed =
                std::from_chars(port.value.data(), port.value.data() + port.value.size(), value);
            ASSERT_EQ(parsed.ec, std::errc{}) << preset.label << " " << port.value;
            // The number has to use up the whole text, so stray characters after it fail.
            ASSERT_EQ(parsed.ptr, port.value.data() + port.value.size()) << port.value;
            const float stored = instance->params.get(i);
            // An exact comparison: the decimal in the file must parse to the very float that the
            // conversion gives for the stored value.
            EXPECT_EQ(value, lv2WrittenPortValue(i, stored)) << preset.label << " " << d.symbol;
            if (d.kind == PortKind::Number) {
                const float back = normalizedFromLv2(i, value);
                EXPECT_NEAR(back, stored, 1e-6) << preset.label << " " << d.symbol;
                // Counts the numbers that return without any loss; the check after the loops sets
                // the share required.
                exact += back == stored ? 1 : 0;
                ++numbers;
            } else {
                // Choices and toggles must be written as plain integers, 3 and not 3.0.
                EXPECT_EQ(port.value.find('.'), std::string::npos) << port.value;
                EXPECT_STREQ(parameterDisplay(i, normalizedFromLv2(i, value)).text,
                             parameterDisplay(i, stored).text)
                    << preset.label << " " << d.symbol;
            }
        }
    }
    // Most numbers come back bit for bit; the others lie where a float port is coarser
    // than the stored value, one step of the port away.
    EXPECT_GT(exact, numbers * 3 / 4) << exact << " of " << numbers;
}

}  // namespace
}  // namespace qv
