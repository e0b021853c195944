// Every parameter's host name, label, display text and apply rule, as one table.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "core/instance.h"
#include "editor/layout.h"
#include "editor/value_text.h"
#include "params/apply_parameters.h"
#include "params/parameter_table.h"

namespace qv {
namespace {

using Field = std::function<float(const EngineState&)>;

// One row sets a single slot and states what must follow from it. An index may appear in several
// rows to sample both ends or a rounding edge, as Pitch does at 0, 0.5 and 1. Rows are filled by
// position, so a member added or moved here shifts the meaning of the whole table.
struct Case {
    int index;
    const char* name;
    const char* label;
    // The normalised value as the host sends it, 0 to 1 in this table. The same number goes to the
    // display function and into the parameter store, so text and engine value are checked against
    // one input.
    float v;
    const char* display;
    Field field;  // engine working value the apply step writes; null where none
    // In the engine's own unit, which need not be the displayed one: HighCut shows 3.0 kHz but
    // expects 3000, Width shows 150 % but expects 1.5, OutGain shows decibels but expects a linear
    // gain. Ignored where field is null.
    float expected;
};

// Returns a reference into the engine, so a row's lambda reads what the apply step has just
// written. Const, because Field hands its lambda a const EngineState.
const WorkingValues& W(const EngineState& e) {
    return e.working;
}

// clang-format off
const Case kCases[] = {
    {0, "Profile", "", 0.f, "British Pop Siren", [](auto& e) { return float(W(e).profileIndex); }, 0},
    {0, "Profile", "", 1.f, "Broadcast Warm Crisp", [](auto& e) { return float(W(e).profileIndex); }, 62},
    {1, "Pitch", "st", 0.5f, "+0.0", [](auto& e) { return W(e).pitchSemitones; }, 0},
    {1, "Pitch", "st", 1.f, "+48.0", [](auto& e) { return W(e).pitchSemitones; }, 48},
    {1, "Pitch", "st", 0.f, "-48.0", [](auto& e) { return W(e).pitchSemitones; }, -48},
    {2, "Formant", "st", 0.25f, "-12.0", [](auto& e) { return W(e).formantSemitones; }, -12},
    {3, "Snap", "ms", 0.86f, "14", [](auto& e) { return W(e).snap; }, 0.86f},
    {4, "HrdTune", "%", 0.5f, "50", [](auto& e) { return W(e).hardTune; }, 0.5f},
    {5, "Voices", "v", 0.f, "1", [](auto& e) { return float(W(e).voiceCount); }, 1},
    {5, "Voices", "v", 2.f / 7.f, "3", [](auto& e) { return float(W(e).voiceCount); }, 3},
    // Just below the edge between one and two voices, where 7v + 0.5 rounds up in float.
    {5, "Voices", "v", 0.071428567f, "1", [](auto& e) { return float(W(e).voiceCount); }, 1},
    {5, "Voices", "v", 1.f, "8", [](auto& e) { return float(W(e).voiceCount); }, 8},
    {6, "Human", "%", 0.34f, "34", [](auto& e) { return W(e).human; }, 0.34f},
    {7, "Detune", "%", 0.28f, "28", [](auto& e) { return W(e).detune; }, 0.28f},
    {8, "FmtVar", "%", 0.35f, "35", [](auto& e) { return W(e).formantVariation; }, 0.35f},
    {9, "Width", "%", 0.75f, "150", [](auto& e) { return W(e).width; }, 1.5f},
    {10, "Clarity", "%", 0.62f, "62", [](auto& e) { return W(e).clarity; }, 0.62f},
    {11, "Warmth", "%", 0.3f, "30", [](auto& e) { return W(e).warmth; }, 0.3f},
    {12, "LowCut", "Hz", 0.157895f, "80", [](auto& e) { return W(e).lowCutHz; }, 80.f},
    {13, "HighCut", "kHz", 0.f, "3.0", [](auto& e) { return W(e).highCutHz; }, 3000.f},
    {13, "HighCut", "kHz", 1.f, "20.0", [](auto& e) { return W(e).highCutHz; }, 20000.f},
    {14, "DryWet", "%", 0.85f, "85", [](auto& e) { return W(e).dryWet; }, 0.85f},
    {15, "OutGain", "dB", 2.f / 3.f, "+0.0", [](auto& e) { return W(e).outGain; }, 1.f},
    {15, "OutGain", "dB", 0.f, "-24.0", [](auto& e) { return W(e).outGain; }, 0.0630957f},
    {15, "OutGain", "dB", 1.f, "+12.0", [](auto& e) { return W(e).outGain; }, 3.98107f},
    {16, "Bypass", "", 1.f, "On", nullptr, 0},
    {17, "ALMAmt", "dB", 0.4f, "+2.4", [](auto& e) { return W(e).almAmount; }, 0.4f},
    {18, "ALMTgt", "dBFS", 0.7f, "-15.4", [](auto& e) { return W(e).almTarget; }, 0.7f},
    {19, "Key", "", 4.f / 11.f, "E", [](auto& e) { return float(W(e).key); }, 4},
    {19, "Key", "", 1.f, "B", [](auto& e) { return float(e.clickNote.load()); }, 11},
    {20, "Scale", "", 0.4f, "Minor", [](auto& e) { return float(W(e).scale); }, 2},
    {20, "Scale", "", 1.f, "Blues", [](auto& e) { return float(W(e).scale); }, 5},
    {21, "DeEsAmt", "%", 0.5f, "50", [](auto& e) { return W(e).deEssAmount; }, 0.5f},
    {22, "DeEsThr", "dBFS", 0.6f, "-22.0", [](auto& e) { return W(e).deEssThreshold; }, 0.6f},
    {23, "CmpThre", "dBFS", 0.55f, "-16.2", [](auto& e) { return W(e).compThreshold; }, 0.55f},
    {24, "CmpRati", ":1", 0.4f, "5.2", [](auto& e) { return W(e).compRatio; }, 0.4f},
    {25, "CmpMode", "", 0.f, "Opto", [](auto& e) { return float(W(e).compMode); }, 0},
    {25, "CmpMode", "", 1.f, "Punch", [](auto& e) { return float(W(e).compMode); }, 1},
    {26, "SpcRev", "%", 0.25f, "25", [](auto& e) { return W(e).spaceAmount; }, 0.25f},
    {27, "SpcDuck", "%", 0.75f, "75", [](auto& e) { return W(e).spaceDuck; }, 0.75f},
    {28, "Backer", "", 0.f, "Solo", [](auto& e) { return float(W(e).backerMode); }, 0},
    {28, "Backer", "", 2.f / 9.f, "Triple", [](auto& e) { return float(W(e).voiceCount); }, 5},
    {28, "Backer", "", 1.f, "5thsChr", [](auto& e) { return float(W(e).voiceCount); }, 6},
    {29, "Tab", "", 1.f, "Warp", [](auto& e) { return float(W(e).tabIndex); }, 7},
    {30, "Vibe", "", 0.2f, "R&B", [](auto& e) { return float(W(e).vibeIndex); }, 1},
    {31, "SpcType", "", 0.25f, "Plate", [](auto& e) { return float(W(e).space.type); }, 1},
    {31, "SpcType", "", 0.75f, "Shimmer", [](auto& e) { return float(W(e).space.type); }, 3},
    {32, "SpcDec", "s", 0.175676f, "2.8", [](auto& e) { return W(e).space.decaySeconds; }, 2.8f},
    {33, "SpcPreD", "ms", 0.0875f, "35", [](auto& e) { return W(e).space.preDelayMs; }, 35.f},
    {34, "SpcDelW", "%", 0.4f, "80", [](auto& e) { return W(e).space.delayWidth; }, 0.8f},
    {35, "SpcRevW", "%", 0.7f, "140", [](auto& e) { return W(e).space.reverbWidth; }, 1.4f},
    {36, "SpcDamp", "%", 0.35f, "35", [](auto& e) { return W(e).space.damping; }, 0.35f},
    {36, "SpcDamp", "%", 0.f, "0", [](auto& e) { return W(e).space.damping; }, 0.05f},
    {36, "SpcDamp", "%", 1.f, "100", [](auto& e) { return W(e).space.damping; }, 0.85f},
    {37, "SpcLCut", "Hz", 0.291667f, "160", [](auto& e) { return W(e).space.lowCutHz; }, 160.f},
    {38, "WarpSpd", "x", 0.f, "0.10", [](auto& e) { return W(e).warp.speed; }, 0.1f},
    {38, "WarpSpd", "x", 0.25f, "0.55", [](auto& e) { return W(e).warp.speed; }, 0.55f},
    {38, "WarpSpd", "x", 0.5f, "1.00", [](auto& e) { return W(e).warp.speed; }, 1.f},
    {38, "WarpSpd", "x", 1.f, "4.00", [](auto& e) { return W(e).warp.speed; }, 4.f},
    {39, "WarpGrn", "ms", 0.208333f, "60", [](auto& e) { return W(e).warp.grainMs; }, 60.f},
    {40, "WarpJit", "%", 0.5f, "50", [](auto& e) { return W(e).warp.jitter; }, 0.5f},
    {41, "WarpPtch", "st", 1.f, "+24", [](auto& e) { return W(e).warp.pitchSemitones; }, 24.f},
    {41, "WarpPtch", "st", 0.51f, "+0", [](auto& e) { return W(e).warp.pitchSemitones; }, 0.48f},
    {41, "WarpPtch", "st", 0.5f - 7.f / 48.f, "-7", [](auto& e) { return W(e).warp.pitchSemitones; }, -7.f},
    {42, "WarpMix", "%", 0.f, "0", [](auto& e) { return W(e).warp.mix; }, 0.f},
    {43, "WarpScrb", "%", 0.5f, "50", [](auto& e) { return W(e).warp.scrub; }, 0.5f},
    {44, "WarpFrz", "", 0.6f, "Freeze", [](auto& e) { return float(W(e).warp.freeze); }, 1},
    {45, "WarpRev", "", 0.4f, "Fwd", [](auto& e) { return float(W(e).warp.reverse); }, 0},
    {46, "VoxSens", "", 1.f, "ON", [](auto& e) { return float(W(e).voxSens); }, 1},
    {47, "LyrMix", "%", 0.72f, "72", [](auto& e) { return W(e).layerMixTarget; }, 0.72f},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " at " << c.v;
}

class ParameterTable : public ::testing::TestWithParam<Case> {};

// The first three checks need no instance, as the text functions work from index and value alone.
// The apply half then sends the same value through the store into the engine.
TEST_P(ParameterTable, NameLabelDisplayAndApply) {
    const Case& c = GetParam();
    EXPECT_STREQ(parameterName(c.index), c.name);
    EXPECT_STREQ(parameterLabel(c.index), c.label);
    EXPECT_STREQ(parameterDisplay(c.index, c.v).text, c.display);

    // A new instance for each row leaves the other slots at their defaults. The Voices rows depend
    // on that: a Backer mode other than Solo would replace the voice count they expect.
    auto plugin = std::make_unique<Instance>();
    plugin->params.set(c.index, c.v);
    const bool bypassed = applyParameters(plugin->params, plugin->engine);
    // Checked for each row, not just Bypass: the result has to stay false while another parameter
    // is set, even to 1, and be true for the Bypass row at 1.
    EXPECT_EQ(bypassed, c.index == kParamBypass && c.v > 0.5f);
    // An empty std::function tests false, and calling one would throw. The Bypass row takes this
    // way out, since its effect is the return value checked above.
    if (c.field) {
        // 1e-3: decibels become gains through the fast power of two (within 0.08 %).
        EXPECT_NEAR(c.field(plugin->engine), c.expected,
                    1e-3f * std::max(1.f, std::fabs(c.expected)));
    }
}

// Test names must be unique and hold just letters, digits and underscores. The row number makes
// them unique and the parameter index makes them findable: the third row, Pitch at 0.5, becomes
// "2_1".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::to_string(info.index) + "_" + std::to_string(info.param.index);
}

INSTANTIATE_TEST_SUITE_P(AllParameters, ParameterTable, ::testing::ValuesIn(kCases), caseName);

// Ties the table to kNumParameters: a new parameter without a row in kCases fails here, so it
// can't slip past the name, display and apply checks.
TEST(ParameterTableCoverage, EveryIndexHasANameAndNothingBeyond) {
    bool covered[kNumParameters] = {};
    // A row's index is used as a subscript unchecked, so it must lie in 0 to kNumParameters - 1.
    for (const Case& c : kCases) covered[c.index] = true;
    for (int i = 0; i < kNumParameters; ++i) {
        EXPECT_TRUE(covered[i]) << "parameter " << i << " has no case";
        // ASSERT rather than EXPECT, because strlen on the next line must not receive a null
        // pointer.
        ASSERT_NE(parameterName(i), nullptr);
        EXPECT_LE(std::strlen(parameterName(i)), kParamTextChars + 1);  // "WarpPtch" is cut
    }
    // Outside the range, names and labels are null while the display text is an empty string.
    // Callers can print the display as it is but have to test the other two.
    EXPECT_EQ(parameterName(-1), nullptr);
    EXPECT_EQ(parameterName(kNumParameters), nullptr);
    EXPECT_EQ(parameterLabel(kNumParameters), nullptr);
    EXPECT_STREQ(parameterDisplay(kNumParameters, 0.5f).text, "");
}

TEST(ParameterHostText, CutsToSevenCharacters) {
    char buf[16];
    // Leaves no zero byte in the buffer, so the comparison below can succeed only if copyHostText
    // writes its own terminator. The limit doesn't count that terminator: seven characters take
    // eight bytes.
    std::memset(buf, 'x', sizeof buf);
    copyHostText(buf, parameterDisplay(kParamProfile, 1.f).text, kParamTextChars);
    EXPECT_STREQ(buf, "Broadca");
    copyHostText(buf, parameterName(kParamWarpPitch), kParamTextChars);
    EXPECT_STREQ(buf, "WarpPtc");
    // A null source, which parameterName gives for an unknown index, has to clear the buffer; the
    // "WarpPtc" of the previous call must not remain.
    copyHostText(buf, nullptr, kParamTextChars);
    EXPECT_STREQ(buf, "");
}

// Hosts print the display text and the label side by side, so a parameter with a unit
// must display a bare number; and that number is the one the editor shows.
TEST(ParameterDisplay, IsTheEditorsNumberWithTheUnitOnlyInTheLabel) {
    // Both ends and several inner points, because the form of the text varies with the value:
    // Pitch gives "-48.0" at 0 and "+0.0" at 0.5, so both signs are parsed.
    const float values[] = {0.f, 0.157895f, 0.34f, 0.5f, 0.86f, 1.f};
    for (int k = 0; k < kNumParameters; ++k) {
        const std::string label = parameterLabel(k);
        for (float v : values) {
            const std::string display = parameterDisplay(k, v).text;
            SCOPED_TRACE(std::string(parameterName(k)) + " at " + std::to_string(v) + ": \"" +
                         display + "\" \"" + label + "\"");
            ASSERT_FALSE(display.empty());
            // No unit means the value is a choice shown as a word, such as "Minor" or "On", and
            // being non-empty is all that is asked of it.
            if (label.empty())
                continue;
            double number = 0;
            // std::from_chars accepts a leading minus but not a plus, so "+2.4" is parsed from the
            // "2". Reading display[0] relies on the non-empty assertion above.
            const char* first = display.data() + (display[0] == '+' ? 1 : 0);
            const auto [end, ec] = std::from_chars(first, display.data() + display.size(), number);
            // Parsing must also reach the end of the text. "80 Hz" would yield 80 without an error
            // but stop at the blank, and so fail.
            EXPECT_TRUE(ec == std::errc{} && end == display.data() + display.size())
                << "not a bare number";
        }
    }
    // Compares the two sources of text knob by knob: the editor's string must be the host's number
    // followed by the unit, so a change of rounding or decimals on one side alone fails here.
    for (const editor::KnobSpec& knob : editor::kKnobs) {
        EXPECT_STREQ(parameterLabel(knob.parameter), knob.unit) << parameterName(knob.parameter);
        for (float v : values) {
            const std::string display = parameterDisplay(knob.parameter, v).text;
            const std::string shown = editor::knobValueText(knob.parameter, v);
            // The editor can show this word in place of a number, which leaves nothing to compare
            // with the host's text.
            if (shown == "OFF")
                continue;
            EXPECT_EQ(shown.substr(0, display.size()), display) << parameterName(knob.parameter);
            const std::string rest = shown.substr(display.size());
            // Accepts the unit directly after the number or after one blank, as in "50%" or "80
            // Hz". Anything else left over, such as a further decimal, fails.
            EXPECT_TRUE(rest == knob.unit || rest == std::string(" ") + knob.unit)
                << shown << " against " << display;
        }
    }
    EXPECT_STREQ(parameterDisplay(kParamLowCut, 0.157895f).text, "80");
    EXPECT_STREQ(parameterLabel(kParamLowCut), "Hz");
}

TEST(ParameterHostText, NeverSplitsAUtf8Character) {
    // The limit counts bytes, not characters, and excludes the terminator.
    struct Cut {
        const char* text;
        std::size_t limit;
        const char* expected;
    };
    // A cut inside a valid character falls back to that character's start: "Ab" plus a two-byte
    // character at limit 3 keeps 2 bytes. Bytes that form no valid character are cut at the limit
    // itself. When adding rows, remember that a \x escape swallows all hexadecimal digits after
    // it, so the next plain character must not be one.
    const Cut cuts[] = {
        {"Ab\xC3\xA9", 3, "Ab"},                      // two-byte character across the cut
        {"Ab\xC3\xA9", 4, "Ab\xC3\xA9"},              // fits exactly
        {"A\xE2\x82\xAC!", 2, "A"},                   // three bytes, cut after the first
        {"A\xE2\x82\xAC!", 3, "A"},                   // cut after the second
        {"A\xE2\x82\xAC!", 4, "A\xE2\x82\xAC"},       // whole
        {"\xF0\x9F\x8E\xA4xyz", 3, ""},               // four bytes, nothing fits
        {"caf\xE9 latin-1", 4, "caf\xE9"},            // not UTF-8: bytes as they are
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // stray continuation bytes
    };
    for (const Cut& c : cuts) {
        char buf[32];
        copyHostText(buf, c.text, c.limit);
        EXPECT_STREQ(buf, c.expected) << c.text << " at " << c.limit;
    }
}

// Numbers continue along their line past the ends: OutGain runs from -24 to +12 dB, so 1.5 gives
// -24 + 1.5 x 36 = +30. Choices stop at the first or last name, since their value selects an entry
// in a list.
TEST(ParameterDisplay, ShowsUnclampedNumbersAndClampedChoices) {
    EXPECT_STREQ(parameterDisplay(kParamOutGain, 1.5f).text, "+30.0");
    EXPECT_STREQ(parameterDisplay(kParamScale, 7.f).text, "Blues");
    EXPECT_STREQ(parameterDisplay(kParamKey, -3.f).text, "C");
    // A value this large has to be limited while still a float, because converting it to an
    // integer first is undefined behaviour.
    EXPECT_STREQ(parameterDisplay(kParamProfile, 1e30f).text, "Broadcast Warm Crisp");
}

// Each test gets a new instance, but within a test repeated apply() calls work on the same engine.
// The tests on dirty flags and the fade rely on this, as they look at what changes from one call
// to the next.
class ApplyStep : public ::testing::Test {
protected:
    void SetUp() override { plugin = std::make_unique<Instance>(); }
    void apply() { applyParameters(plugin->params, plugin->engine); }
    EngineState& engine() { return plugin->engine; }
    std::unique_ptr<Instance> plugin;
};

// In click lock the clicked note survives a change of Key and is merely reduced: 14 becomes 14 -
// 12 = 2 while the working key goes to 7. In scale lock the note follows the key, so the second
// apply() turns 2 into 7.
TEST_F(ApplyStep, ClickLockKeepsClickNoteReducedIntoOneOctave) {
    engine().targetMode = kTargetClickLock;
    engine().clickNote = 14;
    plugin->params.set(kParamKey, 7.f / 11.f);
    apply();
    EXPECT_EQ(engine().working.key, 7);
    EXPECT_EQ(engine().clickNote.load(), 2);

    engine().targetMode = kTargetScaleLock;
    apply();
    EXPECT_EQ(engine().clickNote.load(), 7);
}

// The knob reaches scales 0 to 5; index 6 comes from the override alone. The display is computed
// from the stored value and knows nothing of the engine's flag, hence "Blues" beside a working
// scale of 6.
TEST_F(ApplyStep, ScaleOverrideSelectsTheSeventhScaleWhileTheDisplayFollowsTheValue) {
    plugin->params.set(kParamScale, 1.f);
    engine().scaleOverride = true;
    apply();
    EXPECT_EQ(engine().working.scale, 6);
    EXPECT_STREQ(parameterDisplay(kParamScale, plugin->params.get(kParamScale)).text, "Blues");
}

TEST_F(ApplyStep, BackerOverridesVoicesOnlyWhenNotSolo) {
    // Voices is set to 1/7, which means two voices, so the Solo row's 2 shows the knob in force
    // and the other counts come from the mode. The mode is 9 times the value: 2/9 is mode 2 with
    // five voices, and 5 is held at mode 9 with six.
    const struct {
        float backer;
        int voices;
    } cases[] = {{0.f, 2},       {1.f / 9.f, 3}, {2.f / 9.f, 5}, {3.f / 9.f, 3},
                 {6.f / 9.f, 4}, {8.f / 9.f, 4}, {1.f, 6},       {5.f, 6}};
    for (const auto& c : cases) {
        plugin->params.set(kParamVoices, 1.f / 7.f);
        plugin->params.set(kParamBacker, c.backer);
        apply();
        EXPECT_EQ(engine().working.voiceCount, c.voices) << "backer " << c.backer;
    }
}

TEST_F(ApplyStep, DirtyFlagsRiseOnlyWhenADesignInputMovesBeyondItsThreshold) {
    // The first call brings the working values in line with the store. Clearing the flags by hand
    // afterwards means that a flag seen later was raised by the calls that follow.
    apply();
    engine().filtersDirty = false;
    engine().spaceDirty = false;

    apply();  // same values again
    EXPECT_FALSE(engine().filtersDirty);
    EXPECT_FALSE(engine().spaceDirty);

    // Both pitch steps are taken from this one starting value, so the second is 0.00001 in all and
    // doesn't build on the first. One unit of the slot spans 96 semitones.
    const float pitch = plugin->params.get(kParamPitch);
    plugin->params.set(kParamPitch, pitch + 0.0000005f);  // 0.00005 semitones
    apply();
    EXPECT_FALSE(engine().filtersDirty);
    plugin->params.set(kParamPitch, pitch + 0.00001f);  // 0.00096 semitones
    apply();
    EXPECT_TRUE(engine().filtersDirty);

    plugin->params.set(kParamSpacePreDelay, 0.5f);  // a Space copy without redesign
    apply();
    EXPECT_FALSE(engine().spaceDirty);
    // Counts on the default decay differing from 0.5; with an equal default nothing would move and
    // the flag would stay down.
    plugin->params.set(kParamSpaceDecay, 0.5f);
    apply();
    EXPECT_TRUE(engine().spaceDirty);
}

TEST_F(ApplyStep, ProfileChangeRestartsTheFadeIn) {
    apply();
    // Stands for a completed fade. The apply() before it has already settled the profile, so the
    // next one sees no change and must leave the gain at 1.
    engine().fadeGain = 1.f;
    apply();
    EXPECT_EQ(engine().fadeGain, 1.f);
    // Profiles run from 0 to 62, so n / 62 selects profile n.
    plugin->params.set(kParamProfile, 5.f / 62.f);
    apply();
    EXPECT_EQ(engine().working.profileIndex, 5);
    EXPECT_EQ(engine().fadeGain, 0.f);
}

// Each bad value fills nearly all slots at once, and the instance is kept between rounds, so every
// round after the first starts from the state the previous value left. Comparisons with NaN are
// false, so the range checks also reject a NaN that reached the engine.
TEST_F(ApplyStep, OutOfRangeAndNonFiniteSlotsStayInsideTheEngineRanges) {
    const float weird[] = {1.5f,
                           -3.f,
                           1e30f,
                           -1e30f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float x : weird) {
        for (int i = 0; i < kNumParameters; ++i) {
            // The slots from Warp speed to Warp reverse keep their defaults, and no Warp value is
            // checked below.
            if (i < kParamWarpSpeed || i > kParamWarpReverse)
                plugin->params.set(i, x);
        }
        apply();
        const WorkingValues& w = engine().working;
        EXPECT_GE(w.pitchSemitones, -48.f);
        EXPECT_LE(w.pitchSemitones, 48.f);
        EXPECT_TRUE(w.voiceCount >= 1 && w.voiceCount <= 8);
        EXPECT_TRUE(w.key >= 0 && w.key <= 11);
        // The upper bound is 6 rather than the knob's 5, because the scale override can select one
        // more.
        EXPECT_TRUE(w.scale >= 0 && w.scale <= 6);
        EXPECT_TRUE(w.backerMode >= 0 && w.backerMode <= 9);
        // Slightly wider than -24 to +12 dB, which is 0.0631 to 3.981 as a gain, to leave room for
        // the approximate power of two.
        EXPECT_TRUE(w.outGain >= 0.06f && w.outGain <= 4.f) << x;
        EXPECT_TRUE(w.highCutHz >= 3000.f && w.highCutHz <= 20000.f);
        EXPECT_TRUE(w.space.damping >= 0.05f && w.space.damping <= 0.85f);
        EXPECT_TRUE(w.profileIndex >= 0 && w.profileIndex < 63);
    }
}

}  // namespace
}  // namespace qv
