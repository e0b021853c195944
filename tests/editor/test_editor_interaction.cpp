// The console as a user plays it: synthetic X input sent to the real editor window, and
// the results read back from the parameter store, the engine's steering fields and the
// automation requests the host received, in order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console_driver.h"
#include "editor/edit_actions.h"
#include "editor/interaction.h"
#include "editor/value_text.h"
#include "params/parameter_table.h"

namespace qv::test {
namespace {

using Requests = std::vector<AutomationRequest>;

class EditorInteraction : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::make_unique<ConsoleDriver>();
        ASSERT_TRUE(console->ready()) << "no X display with XTest";
        errorsBefore = platform::xErrorCount();
        recordedAutomation().clear();
    }
    void TearDown() override { EXPECT_EQ(platform::xErrorCount(), errorsBefore); }

    float param(int index) const { return console->plugin()->params.get(index); }
    void setParam(int index, float v) {
        console->effect()->setParameter(console->effect(), index, v);
        recordedAutomation().clear();
    }
    const EngineState& engine() const { return console->plugin()->engine; }
    // Types a value into the control under (x, y): a click to focus it, then the keys.
    void typeInto(double x, double y, const std::vector<const char*>& keys) {
        console->click(x, y);
        for (const char* k : keys) ASSERT_TRUE(console->key(k)) << k;
    }

    std::unique_ptr<ConsoleDriver> console;
    int errorsBefore = 0;
};

constexpr double kHumanX = 166;  // HUMANIZE knob
constexpr double kHumanY = 550;
constexpr double kPitchX = 166;  // PITCH knob
constexpr double kPitchY = 452;
constexpr double kOutputX = 766;  // OUTPUT knob
constexpr double kOutputY = 612;
constexpr double kRetuneX = 68;
constexpr double kRetuneY = 550;
constexpr double kHardTuneX = 68;
constexpr double kHardTuneY = 452;
// Layer 0's strip starts at x 844.
constexpr double kPan0X = 880.5;
constexpr double kPan0Y = 186;
constexpr double kFader0X = 880;

// Wheel points: outer sector s and inner sector s sit at the same angle, 30 s - 90 degrees
// from the positive x axis, the outer ring at radius 92, the inner at 54.
struct WheelPoint {
    double x;
    double y;
};
WheelPoint wheelPoint(int s, bool outer) {
    const double a = (30.0 * s - 90.0) * M_PI / 180.0;
    const double r = outer ? 92.0 : 54.0;
    return {166.0 + r * std::cos(a), 214.0 + r * std::sin(a)};
}

TEST_F(EditorInteraction, KnobDragsCoverTheTravelInTwoHundredPixels) {
    struct Case {
        const char* modifier;
        float expected;
    };
    for (const Case& c : {Case{nullptr, 1.0f}, Case{"Shift_L", 0.36f}, Case{"Control_L", 0.36f}}) {
        SCOPED_TRACE(c.modifier != nullptr ? c.modifier : "plain");
        setParam(kParamHuman, 0.f);
        if (c.modifier != nullptr)
            console->hold(c.modifier);
        console->drag(kHumanX, kHumanY, kHumanY - 200);
        if (c.modifier != nullptr)
            console->let(c.modifier);
        EXPECT_NEAR(param(kParamHuman), c.expected, 1e-4);
        ASSERT_FALSE(recordedAutomation().empty());
        EXPECT_EQ(recordedAutomation().back().index, kParamHuman);
        EXPECT_NEAR(recordedAutomation().back().value, c.expected, 1e-4);
        for (const AutomationRequest& r : recordedAutomation()) EXPECT_EQ(r.index, kParamHuman);
    }
}

TEST_F(EditorInteraction, WheelNotchesOnPitchAreSemitonesAndTenthsWithShift) {
    // PITCH spans -48..+48 semitones.
    auto semitones = [&] { return (param(kParamPitch) - 0.5) * 96.0; };
    setParam(kParamPitch, 0.5f);
    console->wheel(kPitchX, kPitchY, true);
    EXPECT_NEAR(semitones(), 1.0, 1e-4);
    console->wheel(kPitchX, kPitchY, false, 2);
    EXPECT_NEAR(semitones(), -1.0, 1e-4);
    console->hold("Shift_L");
    console->wheel(kPitchX, kPitchY, true, 3);
    console->let("Shift_L");
    EXPECT_NEAR(semitones(), -0.7, 1e-4);
    EXPECT_EQ(recordedAutomation().size(), 6u);
    // Another knob moves by a fortieth of its travel per notch.
    setParam(kParamHuman, 0.5f);
    console->wheel(kHumanX, kHumanY, false);
    EXPECT_NEAR(param(kParamHuman), 0.475f, 1e-6);
}

TEST_F(EditorInteraction, WheelSectorsSetKeyAndScaleInScaleLock) {
    struct Case {
        int sector;
        bool outer;
        int key;
        float scale;
    };
    // The outer A (sector 3) is A major, the inner sector at the same place F# minor.
    for (const Case& c :
         {Case{3, true, 9, 0.2f}, Case{3, false, 6, 0.4f}, Case{0, true, 0, 0.2f}}) {
        SCOPED_TRACE(c.sector * 2 + c.outer);
        recordedAutomation().clear();
        const WheelPoint p = wheelPoint(c.sector, c.outer);
        console->click(p.x, p.y);
        EXPECT_NEAR(param(kParamKey), c.key / 11.f, 1e-6);
        EXPECT_NEAR(param(kParamScale), c.scale, 1e-6);
        EXPECT_EQ(engine().clickNote, c.key);
        EXPECT_EQ(engine().targetMode, kTargetScaleLock);
        EXPECT_EQ(recordedAutomation(),
                  (Requests{{kParamKey, c.key / 11.f}, {kParamScale, c.scale}}));
    }
}

TEST_F(EditorInteraction, ClickLockChangesOnlyTheClickNote) {
    const WheelPoint a = wheelPoint(3, true);
    console->click(a.x, a.y);  // A major
    console->click(166, 214);  // the hub steps the target mode
    ASSERT_EQ(engine().targetMode, kTargetClickLock);
    recordedAutomation().clear();
    const WheelPoint e = wheelPoint(4, true);  // E
    console->click(e.x, e.y);
    EXPECT_EQ(engine().clickNote, 4);
    EXPECT_NEAR(param(kParamKey), 9 / 11.f, 1e-6);
    EXPECT_NEAR(param(kParamScale), 0.2f, 1e-6);
    EXPECT_TRUE(recordedAutomation().empty());
}

TEST_F(EditorInteraction, RightClicksExcludeElevenPitchClassesAndRefuseTheTwelfth) {
    unsigned expected = 0;
    for (int s = 0; s < 12; ++s) {
        const WheelPoint p = wheelPoint(s, true);
        console->click(p.x, p.y, 3);
        if (s < 11)
            expected |= 1u << editor::outerSectorPitchClass(s);
        EXPECT_EQ(engine().excludeMask, expected) << "sector " << s;
    }
    console->click(166, 214, 3);  // the hub clears them all
    EXPECT_EQ(engine().excludeMask, 0u);
    EXPECT_TRUE(recordedAutomation().empty());
}

TEST_F(EditorInteraction, DryWetDotTogglesBetweenZeroAndDefault) {
    setParam(kParamDryWet, 0.5f);
    for (float expected : {0.f, 0.85f, 0.f}) {
        console->click(1138, 24);
        EXPECT_FLOAT_EQ(param(kParamDryWet), expected);
    }
    EXPECT_EQ(recordedAutomation(),
              (Requests{{kParamDryWet, 0.f}, {kParamDryWet, 0.85f}, {kParamDryWet, 0.f}}));
}

TEST_F(EditorInteraction, TypedValuesOnKnobsPansAndLevels) {
    struct Case {
        const char* name;
        double x;
        double y;
        std::vector<const char*> keys;
        int parameter;  // -1: a layer field
        float expected;
    };
    const std::vector<Case> cases = {
        {"OUTPUT 12.", kOutputX, kOutputY, {"1", "2", "period", "Return"}, kParamOutGain, 1.f},
        {"OUTPUT -6", kOutputX, kOutputY, {"minus", "6", "KP_Enter"}, kParamOutGain, 0.5f},
        {"OUTPUT 6 then sign", kOutputX, kOutputY, {"6", "minus", "Return"}, kParamOutGain, 0.5f},
        {"RETUNE 50", kRetuneX, kRetuneY, {"5", "0", "Return"}, kParamSnap, 0.5f},
        {"RETUNE 20 on the keypad",
         kRetuneX,
         kRetuneY,
         {"KP_2", "KP_0", "KP_Enter"},
         kParamSnap,
         0.8f},
        {"RETUNE 35 less 5",
         kRetuneX,
         kRetuneY,
         {"3", "5", "BackSpace", "Return"},
         kParamSnap,
         0.97f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recordedAutomation().clear();
        typeInto(c.x, c.y, c.keys);
        EXPECT_NEAR(param(c.parameter), c.expected, 1e-6);
        EXPECT_EQ(recordedAutomation(), (Requests{{c.parameter, param(c.parameter)}}));
        EXPECT_TRUE(console->plugin()->editor.interaction.valueEntry.text.empty());
    }

    recordedAutomation().clear();
    typeInto(kPan0X, kPan0Y, {"1", "5", "0", "Return"});
    EXPECT_FLOAT_EQ(engine().layers[0].pan, 1.f);
    typeInto(kFader0X, 400, {"minus", "4", "0", "Return"});
    EXPECT_FLOAT_EQ(engine().layers[0].level, 0.f);
    typeInto(kFader0X, 400, {"6", "5", "Return"});
    EXPECT_FLOAT_EQ(engine().layers[0].level, 0.65f);
    EXPECT_TRUE(recordedAutomation().empty());  // steering is no host parameter

    // Escape drops the text and keeps the value.
    const float before = param(kParamOutGain);
    typeInto(kOutputX, kOutputY, {"3", "Escape", "Return"});
    EXPECT_FLOAT_EQ(param(kParamOutGain), before);
}

TEST_F(EditorInteraction, AClickWhileDigitsAreTypedCommitsThemFirst) {
    setParam(kParamOutGain, 0.9f);
    typeInto(kOutputX, kOutputY, {"minus", "1", "2"});
    EXPECT_FLOAT_EQ(param(kParamOutGain), 0.9f);  // typed, not yet committed
    console->click(600, 200);                     // the pitch panel: nothing to click there
    EXPECT_NEAR(param(kParamOutGain), 12.f / 36.f, 1e-6);
    EXPECT_EQ(recordedAutomation(), (Requests{{kParamOutGain, param(kParamOutGain)}}));
}

TEST_F(EditorInteraction, HardTuneMacroPullsSevenParametersAndGivesThemBack) {
    setParam(kParamHardTune, 0.f);
    setParam(kParamDryWet, 0.5f);
    setParam(kParamLayerMix, 0.6f);
    setParam(kParamSnap, 0.3f);
    setParam(kParamHuman, 0.4f);
    setParam(kParamSpaceAmount, 0.5f);
    const float detune = param(kParamDetune);
    const float variation = param(kParamFormantVariation);
    // HARD TUNE first, then the seven in the order the macro sets them.
    auto macro = [](float h, float snap, float human, float det, float var, float dryWet, float mix,
                    float space) {
        return Requests{{kParamHardTune, h},           {kParamSnap, snap},
                        {kParamHuman, human},          {kParamDetune, det},
                        {kParamFormantVariation, var}, {kParamDryWet, dryWet},
                        {kParamLayerMix, mix},         {kParamSpaceAmount, space}};
    };

    // Half way: what is remembered times 1 - h, the layer mix 1 - 1.25 h, the reverb
    // 1 - 0.85 h, and the wet share and snap pulled towards 1 as much.
    typeInto(kHardTuneX, kHardTuneY, {"5", "0", "Return"});
    expectAutomation(
        macro(0.5f, 0.65f, 0.2f, 0.5f * detune, 0.5f * variation, 0.75f, 0.225f, 0.2875f));

    recordedAutomation().clear();
    typeInto(kHardTuneX, kHardTuneY, {"1", "0", "0", "Return"});
    EXPECT_FLOAT_EQ(param(kParamHardTune), 1.f);
    EXPECT_FLOAT_EQ(param(kParamDryWet), 1.f);
    EXPECT_FLOAT_EQ(param(kParamLayerMix), 0.f);
    EXPECT_FLOAT_EQ(param(kParamSnap), 1.f);
    EXPECT_FLOAT_EQ(param(kParamHuman), 0.f);
    EXPECT_NEAR(param(kParamSpaceAmount), 0.075f, 1e-6);
    // From the values remembered at the first step, not from those it left.
    expectAutomation(macro(1.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.075f));

    recordedAutomation().clear();
    typeInto(kHardTuneX, kHardTuneY, {"0", "Return"});
    EXPECT_FLOAT_EQ(param(kParamHardTune), 0.f);
    EXPECT_FLOAT_EQ(param(kParamDryWet), 0.5f);
    EXPECT_FLOAT_EQ(param(kParamLayerMix), 0.6f);
    EXPECT_FLOAT_EQ(param(kParamSnap), 0.3f);
    EXPECT_FLOAT_EQ(param(kParamHuman), 0.4f);
    EXPECT_FLOAT_EQ(param(kParamSpaceAmount), 0.5f);
    expectAutomation(macro(0.f, 0.3f, 0.4f, detune, variation, 0.5f, 0.6f, 0.5f));
}

TEST_F(EditorInteraction, ModuleButtonsRememberTheirAmounts) {
    struct Case {
        float start;
        float restored;
    };
    constexpr double kAlmX = 376;  // ALM, the first module button
    constexpr double kAlmY = 549;
    for (const Case& c : {Case{0.3f, 0.4f}, Case{0.6f, 0.6f}}) {
        SCOPED_TRACE(c.start);
        setParam(kParamAlmAmount, c.start);
        console->click(kAlmX, kAlmY);
        EXPECT_FLOAT_EQ(param(kParamAlmAmount), 0.f);
        console->click(kAlmX, kAlmY);
        EXPECT_FLOAT_EQ(param(kParamAlmAmount), c.restored);
        EXPECT_EQ(recordedAutomation(),
                  (Requests{{kParamAlmAmount, 0.f}, {kParamAlmAmount, c.restored}}));
    }
    // VOC EQ is the body boost: no parameter.
    const bool body = engine().bodyBoost;
    console->click(376 + 3 * 79, kAlmY);
    EXPECT_NE(engine().bodyBoost, body);
}

TEST_F(EditorInteraction, DoubleAndRightClicksResetToDefaults) {
    setParam(kParamOutGain, 0.9f);
    console->doubleClick(kOutputX, kOutputY);
    EXPECT_NEAR(param(kParamOutGain), 24.f / 36.f, 1e-6);  // 0 dB
    setParam(kParamSnap, 0.2f);
    console->click(kRetuneX, kRetuneY, 3);
    EXPECT_NEAR(param(kParamSnap), 0.86f, 1e-6);  // 14 ms
    console->click(kPan0X, kPan0Y, 3);
    EXPECT_FLOAT_EQ(engine().layers[0].pan, 0.f);
    console->doubleClick(kPan0X, kPan0Y);
    EXPECT_FLOAT_EQ(engine().layers[0].pan, -0.72f);
}

TEST_F(EditorInteraction, TogglesModesAndStrips) {
    const bool live = engine().liveMode;
    const int latencyBefore = console->effect()->initialDelay;
    console->click(260, 631);  // LIVE
    EXPECT_NE(engine().liveMode, live);
    EXPECT_NE(console->effect()->initialDelay, latencyBefore);
    console->click(260, 631);
    EXPECT_EQ(console->effect()->initialDelay, latencyBefore);

    console->click(260, 356);  // MIDI LIVE
    EXPECT_EQ(engine().targetMode, kTargetMidiLive);
    console->click(260, 356);
    EXPECT_EQ(engine().targetMode, kTargetScaleLock);

    console->click(235, 389);  // MPNT
    EXPECT_TRUE(engine().scaleOverride);
    console->click(50, 389);  // MAJ
    EXPECT_FALSE(engine().scaleOverride);
    EXPECT_NEAR(param(kParamScale), 0.2f, 1e-6);

    const int mode = engine().layers[1].intervalMode;
    console->click(844 + 79 + 36, 129);
    EXPECT_EQ(engine().layers[1].intervalMode, (mode + 1) % 9);
    console->click(844 + 79 + 36, 129, 3);
    EXPECT_EQ(engine().layers[1].intervalMode, mode);
    const bool enabled = engine().layers[2].enabled;
    console->click(844 + 2 * 79 + 36, 556);
    EXPECT_NE(engine().layers[2].enabled, enabled);

    console->drag(kFader0X, 486, 262);  // the fader follows the pointer
    EXPECT_FLOAT_EQ(engine().layers[0].level, 1.f);
}

// The program list opens from the selector and a row selects its program; the arrows step.
TEST_F(EditorInteraction, ProgramSelectorAndList) {
    console->click(702, 24);
    EXPECT_EQ(console->plugin()->currentProgram, 1);
    console->click(408, 24);
    console->click(408, 24);
    EXPECT_EQ(console->plugin()->currentProgram, 62);
    console->click(555, 24);
    ASSERT_TRUE(console->plugin()->editor.interaction.programListOpen);
    const int scroll = console->plugin()->editor.interaction.programScroll;
    console->click(555, 46 + 22 * 2 + 11);
    EXPECT_EQ(console->plugin()->currentProgram, scroll + 2);
    EXPECT_FALSE(console->plugin()->editor.interaction.programListOpen);
}

// Keys from the host's key request and keys pressed in the window give the same values;
// with no control focused the host's key request reports keys as not used.
TEST_F(EditorInteraction, BothKeyPathsAgree) {
    struct Key {
        const char* keysym;
        int character;
        int virtualKey;
    };
    const std::vector<std::vector<Key>> sequences = {
        {{"1", '1', 0}, {"2", '2', 0}, {"period", '.', 0}, {"Return", 13, 4}},
        {{"minus", '-', 0}, {"6", '6', 0}, {"KP_Enter", 0, 19}},
        {{"KP_5", 0, 29}, {"KP_Subtract", 0, 37}, {"KP_Decimal", 0, 38}, {"Return", 13, 4}},
        {{"3", '3', 0}, {"BackSpace", 8, 1}, {"7", '7', 0}, {"Return", 13, 4}},
        {{"4", '4', 0}, {"Escape", 27, 6}},
    };
    EXPECT_EQ(console->dispatch(vst::kOpEditKeyDown, '5', 0), 0);
    EXPECT_EQ(console->dispatch(vst::kOpEditKeyUp, '5', 0), 0);
    for (const auto& keys : sequences) {
        setParam(kParamOutGain, 0.25f);
        console->click(kOutputX, kOutputY);
        for (const Key& k : keys) {
            const std::intptr_t used =
                console->dispatch(vst::kOpEditKeyDown, k.character, k.virtualKey);
            EXPECT_EQ(used, 1) << k.keysym;
        }
        const float byHost = param(kParamOutGain);
        setParam(kParamOutGain, 0.25f);
        console->click(kOutputX, kOutputY);
        for (const Key& k : keys) ASSERT_TRUE(console->key(k.keysym));
        EXPECT_FLOAT_EQ(param(kParamOutGain), byHost) << keys.front().keysym;
    }
    // A key the entry has no use for goes back to the host even with a target.
    EXPECT_EQ(console->dispatch(vst::kOpEditKeyDown, 'q', 0), 0);
}

TEST_F(EditorInteraction, DragEndsAutosaveAtOnceOtherEditsAfterTheyHaveSettled) {
    static int writes = 0;
    writes = 0;
    const auto before = editor::editorServices().writeVault;
    editor::editorServices().writeVault = [](Instance&, const std::string& chunk) {
        if (!chunk.empty())
            ++writes;
    };
    console->drag(kHumanX, kHumanY, kHumanY - 40);
    EXPECT_EQ(writes, 1);
    console->wheel(kHumanX, kHumanY, true);
    console->settle(1200);
    EXPECT_EQ(writes, 1);
    console->settle(500);
    EXPECT_EQ(writes, 2);
    editor::editorServices().writeVault = before;
}

// The console shows what each action changed on the next paint, and between actions it
// stays idle: no paint once 300 ms have passed after the last input.
TEST_F(EditorInteraction, RedrawsAfterActionsAndIdlesOtherwise) {
    // Not written: a crash vault appearing in the user's folder would light RECOVER, a
    // repaint of its own.
    const auto before = editor::editorServices().writeVault;
    editor::editorServices().writeVault = [](Instance&, const std::string&) {};
    struct Case {
        const char* name;
        std::function<void()> prepare;  // after the idle check: typed digits repaint until
                                        // they are committed or dropped
        std::function<void()> act;
    };
    auto typeMinusThree = [&] { typeInto(kOutputX, kOutputY, {"minus", "3"}); };
    const std::vector<Case> cases = {
        {"knob drag", nullptr, [&] { console->drag(kHumanX, kHumanY, kHumanY - 40); }},
        {"wheel notch", nullptr, [&] { console->wheel(kPitchX, kPitchY, true); }},
        {"dry/wet dot", nullptr, [&] { console->click(1138, 24); }},
        {"HARD toggle", nullptr, [&] { console->click(165, 631); }},
        {"layer preset", nullptr, [&] { console->click(844 + 36, 603); }},
        {"typed value", typeMinusThree, [&] { console->key("Return"); }},
    };
    EditorState& state = console->plugin()->editor;
    console->settle(400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int idle = state.paintCount;
        console->settle(300);
        EXPECT_EQ(state.paintCount, idle) << "painted with nothing to show";
        if (c.prepare) {
            c.prepare();
            console->settle(60);
        }
        const int builds = state.consoleBuilds;
        const int paints = state.paintCount;
        c.act();
        console->settle(60);
        EXPECT_GT(state.consoleBuilds, builds);
        EXPECT_GT(state.paintCount, paints);
        console->settle(400);
    }
    EXPECT_NEAR(param(kParamOutGain), 21.f / 36.f, 1e-6);  // the typed -3 dB arrived
    const int after = state.paintCount;
    console->settle(300);
    EXPECT_EQ(state.paintCount, after);
    editor::editorServices().writeVault = before;
}

// The update panel takes the editor's input while it is open: Return is the primary
// button, Escape, the close glyph and CLOSE close it, and nothing behind it changes.
TEST_F(EditorInteraction, UpdatePanelChoicesByMouseAndKey) {
    static std::vector<editor::UpdateChoice> chosen;
    chosen.clear();
    const auto before = editor::editorServices().updateChoice;
    editor::editorServices().updateChoice = [](Instance&, editor::UpdateChoice c) {
        chosen.push_back(c);
    };
    editor::UpdatePanelData data;
    data.installedVersion = "4.3.1";
    data.installedBuild = 20261128;
    data.shownState = 3;
    struct Case {
        const char* name;
        std::function<void()> act;
        editor::UpdateChoice expected;
    };
    // Panel coordinates are offset by its place in the console (340, 177).
    const std::vector<Case> cases = {
        {"Return", [&] { console->key("Return"); }, editor::UpdateChoice::Updater},
        {"Escape", [&] { console->key("Escape"); }, editor::UpdateChoice::Close},
        {"close glyph", [&] { console->click(340 + 476, 177 + 22); }, editor::UpdateChoice::Close},
        {"primary", [&] { console->click(340 + 120, 177 + 288); }, editor::UpdateChoice::Updater},
        {"portal", [&] { console->click(340 + 300, 177 + 288); }, editor::UpdateChoice::Portal},
        {"close", [&] { console->click(340 + 430, 177 + 288); }, editor::UpdateChoice::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chosen.clear();
        editor::openUpdatePanel(*console->plugin(), data);
        console->click(1138, 24);  // behind the panel: the dry/wet dot must not toggle
        EXPECT_TRUE(console->plugin()->editor.updatePanel.open);
        EXPECT_TRUE(recordedAutomation().empty());
        console->click(766, 612);  // the OUTPUT knob is not focused either
        c.act();
        EXPECT_FALSE(console->plugin()->editor.updatePanel.open);
        EXPECT_EQ(chosen, std::vector<editor::UpdateChoice>{c.expected});
    }
    // Hover follows the pointer.
    editor::openUpdatePanel(*console->plugin(), data);
    console->move(340 + 300, 177 + 288);
    EXPECT_EQ(console->plugin()->editor.updatePanel.hover, 1);
    console->key("Escape");
    editor::editorServices().updateChoice = before;
    EXPECT_EQ(console->plugin()->editor.interaction.valueEntry.target, -1);
}

// The version badge and the update panel as the editor wires them to the update check:
// the check is asked on opening and on a click, the badge follows the check's state, and
// the panel's choice goes back to it.
class FakeUpdate final : public UpdateService {
public:
    int state() const noexcept override { return shown; }
    void editorOpened() override { ++opened; }
    void badgeClicked(Instance&) override { ++clicks; }
    void timerTick(Instance&) override { ++ticks; }
    void panelChoice(Instance&, editor::UpdateChoice c) override { choices.push_back(c); }
    int shown = 0;
    int opened = 0;
    int clicks = 0;
    int ticks = 0;
    std::vector<editor::UpdateChoice> choices;
};

TEST_F(EditorInteraction, VersionBadgeAndPanelReachTheUpdateCheck) {
    auto fake = std::make_unique<FakeUpdate>();
    FakeUpdate& update = *fake;
    console->close();
    console->plugin()->update = std::move(fake);
    ASSERT_TRUE(console->open());
    EXPECT_EQ(update.opened, 1);
    console->click(1081, 24);
    EXPECT_EQ(update.clicks, 1);
    EXPECT_GT(update.ticks, 0);

    const int builds = console->plugin()->editor.consoleBuilds;
    update.shown = 3;  // an update is ready: the badge reads UPD! at the next rebuild
    console->settle(100);
    EXPECT_GT(console->plugin()->editor.consoleBuilds, builds);
    EXPECT_EQ(captureView(*console->plugin()).updateState, 3);

    editor::openUpdatePanel(*console->plugin(), editor::UpdatePanelData{});
    console->key("Return");
    EXPECT_EQ(update.choices, std::vector<editor::UpdateChoice>{editor::UpdateChoice::Updater});
}

// Hover and drags choose the cursor the X font cursors offer.
TEST_F(EditorInteraction, CursorFollowsHoverAndDrag) {
    console->move(kHumanX, kHumanY);
    EXPECT_EQ(editor::cursorFor(*console->plugin()), platform::CursorShape::VerticalResize);
    console->move(1138, 24);
    EXPECT_EQ(editor::cursorFor(*console->plugin()), platform::CursorShape::Hand);
    console->move(600, 200);
    EXPECT_EQ(editor::cursorFor(*console->plugin()), platform::CursorShape::Arrow);
    const platform::PointF node =
        editor::orbitNodePosition(0, engine().layers[0].pan, engine().layers[0].level);
    console->move(node.x, node.y);
    EXPECT_EQ(editor::cursorFor(*console->plugin()), platform::CursorShape::Move);
}

// The close dot hides the editor's window and nothing is painted while it is hidden,
// however much the audio moves; the host opening the editor again shows it.
TEST(EditorWindowUse, HiddenEditorPaintsNothingWhileAudioRuns) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    AudioThread audio(console);
    console.settle(200);
    EditorState& state = console.plugin()->editor;
    ASSERT_GT(state.paintCount, 0);
    console.click(1158, 24);
    console.settle(100);
    const int paints = state.paintCount;
    EXPECT_GT(audio.settleWhileRunning(console, 500, 50), 50);
    EXPECT_EQ(state.paintCount, paints);
    EXPECT_TRUE(editorIsOpen(*console.plugin()));
    EXPECT_NE(console.host().capture(), nullptr);  // the host's window stays

    ASSERT_EQ(
        console.dispatch(vst::kOpEditOpen, 0, 0, reinterpret_cast<void*>(console.host().handle())),
        1);
    console.settle(300);
    EXPECT_GT(state.paintCount, paints + 5);
}

// Open, play the console and close, fifty times, while audio runs on its own thread: for
// the sanitizer builds, which see every leak and race of the window and the edits.
TEST(EditorCycles, FiftyOpenPlayCloseCyclesWhileAudioRuns) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    const int errorsBefore = platform::xErrorCount();
    AudioThread audio(console);
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        if (cycle > 0) {
            ASSERT_TRUE(console.open());
        }
        console.drag(166, 550, 520 - cycle % 3 * 10);
        console.click(260, 631);  // LIVE
        console.wheel(880.5, 186, cycle % 2 == 0);
        console.click(766, 612);
        console.key("5");
        console.key("Return");
        console.click(555, 24);  // the program list, closed by the next click
        console.click(555, 24);
        console.close();
    }
    EXPECT_EQ(platform::xErrorCount(), errorsBefore);
    EXPECT_EQ(openEditorCount(), 0);
    EXPECT_GT(audio.blocks(), 100);
}

// At scale 2 the host makes room for twice the console; clicks land at twice the
// coordinates, and the picture is the scale-1 console at twice the detail.
TEST(EditorWindowUse, ScaleTwoDoublesEverything) {
    setenv("QV_EDITOR_SCALE", "2", 1);
    ConsoleDriver console;
    unsetenv("QV_EDITOR_SCALE");
    ASSERT_TRUE(console.ready());
    EXPECT_EQ(console.width(), 2360);
    EXPECT_EQ(console.height(), 1360);

    console.settle(200);
    auto shot = console.host().capture();
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->width(), 2360);
    auto reduced = platform::Surface::create(1180, 680);
    {
        platform::Canvas canvas(*reduced);
        canvas.drawImageScaled(*shot, {0, 0, 1180, 680});
    }
    const auto golden = platform::Surface::readPng(QV_GOLDEN_DIR "/program0_at_rest.png");
    ASSERT_NE(golden, nullptr);
    double sum = 0.0;
    for (int y = 0; y < 680; ++y) {
        for (int x = 0; x < 1180; ++x) {
            const platform::Argb a = reduced->pixel(x, y);
            const platform::Argb b = golden->pixel(x, y);
            for (int shift : {0, 8, 16})
                sum += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                static_cast<int>((b >> shift) & 0xFF));
        }
    }
    const double mean = sum / (1180.0 * 680.0 * 3.0);
    std::printf("scale 2 against the scale-1 picture: mean difference %.2f per channel\n", mean);
    EXPECT_LT(mean, 4.0) << "mean difference per channel";

    console.settle(50);
    console.click(1138, 24);  // the dry/wet dot at (2276, 48) in the window
    EXPECT_FLOAT_EQ(console.plugin()->params.get(kParamDryWet), 0.f);
    console.drag(166, 550, 350);  // 200 console pixels: 400 window pixels
    EXPECT_FLOAT_EQ(console.plugin()->params.get(kParamHuman), 1.f);
}

}  // namespace
}  // namespace qv::test
