// The console's remaining controls and edges as a user meets them: synthetic X input sent
// to the real editor window, every result read back from the parameter store, the
// engine's steering fields and the automation requests the host received, in order. Also
// the keys that put a plus sign in a typed value, typed text left alone, the scale the
// editor picks from the settings file and the desktop, and a window covered by another.
//
// Each test runs against a per-user folder of its own, so the settings file is the test's
// and no crash vault lands in the user's real folder.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "console_driver.h"
#include "editor/edit_actions.h"
#include "editor/value_text.h"
#include "params/parameter_table.h"
#include "tests/persistence/user_env.h"
// Last: Xlib's macros.
#include "x_desktop.h"

namespace qv::test {
namespace {

using Requests = std::vector<AutomationRequest>;

// Console coordinates of the controls the tables use.
constexpr double kDotY = 24;
constexpr double kPowerDotX = 1118;
constexpr double kDryWetDotX = 1138;
constexpr double kModeY = 356;  // SCALE ON/OFF, CLICK LIVE, MIDI LIVE
constexpr double kScaleModeX = 72;
constexpr double kClickLiveX = 166;
constexpr double kToggleY = 631;  // BODY, HARD, LIVE
constexpr double kBodyX = 70;
constexpr double kHardX = 165;
constexpr double kOutputX = 766;
constexpr double kOutputY = 612;
constexpr double kPitchX = 166;
constexpr double kPitchY = 452;
constexpr double kSelectorX = 555;
constexpr double kFrmY = 525;
constexpr double kPresetY = 603;
constexpr double kFaderY = 400;
constexpr double kPanY = 186;

// The centre of layer strip j, left to right.
double stripX(int j) {
    return 844.0 + 79.0 * j + 36.5;
}

// A user's X authority cookie is found through HOME, which the per-user folder moves.
void keepXAuthority() {
    const char* home = std::getenv("HOME");
    if (std::getenv("XAUTHORITY") == nullptr && home != nullptr)
        setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 0);
}

std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The engine fields the editor steers, as plain values.
struct LayerFields {
    bool enabled;
    int interval;
    float pan;
    float level;
    float formant;
};

struct Steering {
    int targetMode;
    int clickNote;
    unsigned excludeMask;
    bool scaleOverride;
    bool bodyBoost;
    bool multibandTune;
    bool liveMode;
    int layerPreset;
    std::array<LayerFields, kNumSteeringLayers> layers;
};

Steering steeringOf(const EngineState& e) {
    Steering s{e.targetMode,    e.clickNote,   e.excludeMask,
               e.scaleOverride, e.bodyBoost,   e.multibandTune,
               e.liveMode,      e.layerPreset, {}};
    for (std::size_t j = 0; j < s.layers.size(); ++j) {
        const SteeringLayer& l = e.layers[j];
        s.layers[j] = {l.enabled, l.intervalMode, l.pan, l.level, l.formantOffsetSemitones};
    }
    return s;
}

void expectSteering(const Steering& got, const Steering& want) {
    auto settings = [](const Steering& s) {
        return std::tie(s.targetMode, s.clickNote, s.excludeMask, s.scaleOverride, s.bodyBoost,
                        s.multibandTune, s.liveMode, s.layerPreset);
    };
    EXPECT_EQ(settings(got), settings(want))
        << "mode, click note, exclusions, MPNT, BODY, HARD, LIVE, layer preset";
    for (std::size_t j = 0; j < got.layers.size(); ++j) {
        SCOPED_TRACE("layer " + std::to_string(j));
        const LayerFields& g = got.layers[j];
        const LayerFields& w = want.layers[j];
        EXPECT_EQ(std::tie(g.enabled, g.interval), std::tie(w.enabled, w.interval));
        EXPECT_NEAR(g.pan, w.pan, 1e-5);
        EXPECT_NEAR(g.level, w.level, 1e-5);
        EXPECT_NEAR(g.formant, w.formant, 1e-5);
    }
}

// One gesture and everything it must change; whatever a row does not name must stay.
struct Row {
    std::string name;
    std::function<void()> prepare{};  // before the snapshot, may be empty
    std::function<void()> gesture{};
    // Exactly these requests, in order; the parameter store must be the snapshot with
    // these values written into it.
    Requests automation{};
    // The steering fields the gesture changes, applied to the snapshot; empty: none.
    std::function<void(Steering&)> steering{};
    // An edit marks the state for the autosave and rebuilds the console.
    bool edits = true;
    std::function<void()> check{};    // anything else to hold afterwards, may be empty
    std::function<void()> cleanup{};  // may be empty
};

class ConsoleRegions : public ::testing::Test {
protected:
    void SetUp() override {
        keepXAuthority();
        user.emplace();
        savedScale = variable("QV_EDITOR_SCALE");
        unsetenv("QV_EDITOR_SCALE");
        // Not written: a vault appearing mid-test would repaint the console.
        savedVault = editor::editorServices().writeVault;
        editor::editorServices().writeVault = [](Instance&, const std::string&) {};
        console = std::make_unique<ConsoleDriver>();
        ASSERT_TRUE(console->ready()) << "no X display with XTest";
        errorsBefore = platform::xErrorCount();
        recordedAutomation().clear();
    }
    void TearDown() override {
        EXPECT_EQ(platform::xErrorCount(), errorsBefore);
        console.reset();
        editor::editorServices().writeVault = savedVault;
        if (savedScale)
            setenv("QV_EDITOR_SCALE", savedScale->c_str(), 1);
        user.reset();
    }

    Plugin& plugin() const { return *console->plugin(); }
    float param(int index) const { return plugin().params.get(index); }
    void setParam(int index, float v) {
        console->effect()->setParameter(console->effect(), index, v);
        recordedAutomation().clear();
    }
    EngineState& engine() const { return plugin().engine; }
    SteeringLayer& layer(int j) const { return engine().layers[static_cast<std::size_t>(j)]; }
    const EditorInteraction& ui() const { return plugin().editor.interaction; }

    // X buttons: 4/5 the wheel up/down, 6/7 the horizontal wheel or tilt.
    void wheelButton(double x, double y, int button, int notches = 1) {
        console->move(x, y);
        for (int i = 0; i < notches; ++i) {
            console->press(button);
            console->release(button);
        }
    }
    // A left drag in any direction, in ten motions.
    void dragTo(double x0, double y0, double x1, double y1) {
        console->move(x0, y0);
        console->press(1);
        for (int i = 1; i <= 10; ++i)
            console->move(x0 + (x1 - x0) * i / 10.0, y0 + (y1 - y0) * i / 10.0);
        console->release(1);
    }
    void dragNode(int j, double x, double y) {
        const platform::PointF at = editor::orbitNodePosition(j, layer(j).pan, layer(j).level);
        dragTo(at.x, at.y, x, y);
    }

    void play(const Row& row) {
        SCOPED_TRACE(row.name);
        if (row.prepare)
            row.prepare();
        console->settle(30);
        recordedAutomation().clear();
        std::array<float, kNumParameters> store{};
        for (int i = 0; i < kNumParameters; ++i) store[static_cast<std::size_t>(i)] = param(i);
        for (const AutomationRequest& r : row.automation)
            store[static_cast<std::size_t>(r.index)] = r.value;
        Steering steering = steeringOf(engine());
        if (row.steering)
            row.steering(steering);
        const std::int64_t editedNs = plugin().vault.lastEditNs;
        const int builds = plugin().editor.consoleBuilds;

        row.gesture();
        console->settle(60);

        expectAutomation(row.automation);
        for (int i = 0; i < kNumParameters; ++i)
            EXPECT_NEAR(param(i), store[static_cast<std::size_t>(i)], 1e-6)
                << "parameter " << parameterName(i);
        expectSteering(steeringOf(engine()), steering);
        if (row.edits) {
            EXPECT_GT(plugin().vault.lastEditNs, editedNs) << "not marked for the autosave";
            EXPECT_GT(plugin().editor.consoleBuilds, builds) << "the console was not redrawn";
        } else {
            EXPECT_EQ(plugin().vault.lastEditNs, editedNs);
        }
        if (row.check)
            row.check();
        if (row.cleanup)
            row.cleanup();
    }

    std::optional<UserEnv> user;
    std::optional<std::string> savedScale;
    void (*savedVault)(Instance&, const std::string&) = nullptr;
    std::unique_ptr<ConsoleDriver> console;
    int errorsBefore = 0;
};

LayerFields on(int interval, float pan, float level, float formant) {
    return {true, interval, pan, level, formant};
}
LayerFields off(int interval, float pan, float level, float formant) {
    return {false, interval, pan, level, formant};
}

// The layer presets as docs/controls.md lists them; intervals by their place in the
// interval box's cycle (UNI -8c 0, UNI +8c 1, -OCT 2, +3RD 4, +5TH 5, +9TH 7, +OCT 8).
const std::array<std::array<LayerFields, 4>, 4> kLayerPresets{{
    {on(0, -0.58f, 0.64f, 0.f), on(1, 0.58f, 0.64f, 0.f), off(5, -0.45f, 0.f, 1.f),
     off(7, 0.45f, 0.f, 1.8f)},
    {on(0, -0.85f, 0.76f, -0.4f), on(1, 0.85f, 0.76f, 0.4f), on(4, -0.40f, 0.44f, 1.f),
     on(5, 0.40f, 0.44f, 1.2f)},
    {on(0, -0.72f, 0.72f, 0.f), on(1, 0.72f, 0.72f, 0.f), on(5, -0.48f, 0.57f, 1.2f),
     on(7, 0.52f, 0.48f, 2.f)},
    {on(0, -0.75f, 0.68f, 0.f), on(1, 0.75f, 0.68f, 0.f), on(2, -0.38f, 0.54f, -1.8f),
     on(8, 0.38f, 0.50f, 2.4f)},
}};

TEST_F(ConsoleRegions, EveryControlDoesWhatItsTableSays) {
    auto click = [&](double x, double y) { return [this, x, y] { console->click(x, y); }; };
    auto wheel = [&](double x, double y, int button, int notches) {
        return [this, x, y, button, notches] { wheelButton(x, y, button, notches); };
    };
    auto mode = [&](int m) { return [this, m] { engine().targetMode = m; }; };
    auto toMode = [](int m) { return [m](Steering& s) { s.targetMode = m; }; };
    auto formant = [&](int j, float st) {
        return [this, j, st] { layer(j).formantOffsetSemitones = st; };
    };
    auto toFormant = [](int j, float st) {
        return [j, st](Steering& s) { s.layers[static_cast<std::size_t>(j)].formant = st; };
    };
    auto level = [&](int j, float l) { return [this, j, l] { layer(j).level = l; }; };
    auto toLevel = [](int j, float l) {
        return [j, l](Steering& s) { s.layers[static_cast<std::size_t>(j)].level = l; };
    };
    auto scale = [&](float v, int targetMode) {
        return [this, v, targetMode] {
            setParam(kParamScale, v);
            engine().targetMode = targetMode;
        };
    };
    auto preset = [&](int p) {
        static constexpr const char* kNames[4] = {"layer preset DUO", "layer preset WIDE DBL",
                                                  "layer preset +5 / +9", "layer preset OCTAVE"};
        return Row{
            .name = kNames[p], .gesture = click(stripX(p), kPresetY), .steering = [p](Steering& s) {
                s.layers = kLayerPresets[static_cast<std::size_t>(p)];
                s.layerPreset = p;
            }};
    };
    auto openList = [&] { console->click(kSelectorX, kDotY); };
    auto closeList = [&] { console->click(200, 660); };

    const std::vector<Row> rows = {
        {.name = "power dot: bypass on",
         .gesture = click(kPowerDotX, kDotY),
         .automation = {{kParamBypass, 1.f}},
         .check = [&] { EXPECT_TRUE(plugin().bypassed); }},
        {.name = "power dot: bypass off",
         .gesture = click(kPowerDotX, kDotY),
         .automation = {{kParamBypass, 0.f}},
         .check = [&] { EXPECT_FALSE(plugin().bypassed); }},

        // 175 px from the centre is full pan; 66 px of travel for a double, 116 for a
        // harmony, from level 0 at y 484 and 440.
        {.name = "orbit node: DBL R dragged",
         .gesture = [&] { dragNode(1, 574 + 70, 484 - 33); },
         .steering =
             [](Steering& s) {
                 s.layers[1].pan = 0.4f;
                 s.layers[1].level = 0.5f;
             },
         .check = [&] { EXPECT_EQ(ui().valueEntry.target, kPanTargetBase + 1); }},
        {.name = "orbit node: moving a layer switches it on",
         .prepare = [&] { layer(3).enabled = false; },
         .gesture = [&] { dragNode(3, 380, 440 - 58); },
         .steering =
             [](Steering& s) {
                 s.layers[3].enabled = true;
                 s.layers[3].pan = -1.f;
                 s.layers[3].level = 0.5f;
             }},

        {.name = "FRM click: +1.0 to the next step, +1.2",
         .prepare = formant(2, 1.f),
         .gesture = click(stripX(2), kFrmY),
         .steering = toFormant(2, 1.2f)},
        {.name = "FRM click: after +3.0 back to -2.0",
         .prepare = formant(3, 3.f),
         .gesture = click(stripX(3), kFrmY),
         .steering = toFormant(3, -2.f)},
        {.name = "FRM wheel: 0.2 st a notch",
         .prepare = formant(0, 0.f),
         .gesture = wheel(stripX(0), kFrmY, 4, 2),
         .steering = toFormant(0, 0.4f)},
        {.name = "FRM wheel: stops at -12",
         .prepare = formant(1, -11.9f),
         .gesture = wheel(stripX(1), kFrmY, 5, 2),
         .steering = toFormant(1, -12.f)},

        {.name = "BODY toggle",
         .prepare = [&] { engine().filtersDirty.store(false); },
         .gesture = click(kBodyX, kToggleY),
         .steering = [](Steering& s) { s.bodyBoost = !s.bodyBoost; },
         .check = [&] { EXPECT_TRUE(engine().filtersDirty.load()); }},
        {.name = "HARD toggle",
         .gesture = click(kHardX, kToggleY),
         .steering = [](Steering& s) { s.multibandTune = !s.multibandTune; }},

        // Scale is the scale index over 5: 0 chromatic, 0.2 major, 0.4 minor.
        {.name = "SCALE in scale lock: a scale off, to chromatic",
         .prepare = scale(0.4f, kTargetScaleLock),
         .gesture = click(kScaleModeX, kModeY),
         .automation = {{kParamScale, 0.f}}},
        {.name = "SCALE in scale lock: chromatic on, as minor",
         .prepare = scale(0.f, kTargetScaleLock),
         .gesture = click(kScaleModeX, kModeY),
         .automation = {{kParamScale, 0.4f}}},
        {.name = "SCALE in scale lock: MPNT off, to chromatic",
         .prepare =
             [&] {
                 setParam(kParamScale, 0.2f);
                 engine().scaleOverride = true;
             },
         .gesture = click(kScaleModeX, kModeY),
         .automation = {{kParamScale, 0.f}},
         .steering = [](Steering& s) { s.scaleOverride = false; }},
        {.name = "SCALE in click lock, chromatic: scale lock in minor",
         .prepare = scale(0.f, kTargetClickLock),
         .gesture = click(kScaleModeX, kModeY),
         .automation = {{kParamScale, 0.4f}},
         .steering = toMode(kTargetScaleLock)},
        {.name = "SCALE in MIDI live with a scale: scale lock, the scale kept",
         .prepare = scale(0.2f, kTargetMidiLive),
         .gesture = click(kScaleModeX, kModeY),
         .steering = toMode(kTargetScaleLock)},

        {.name = "CLICK LIVE from scale lock",
         .prepare = mode(kTargetScaleLock),
         .gesture = click(kClickLiveX, kModeY),
         .steering = toMode(kTargetClickLock)},
        {.name = "CLICK LIVE again: back to scale lock",
         .prepare = mode(kTargetClickLock),
         .gesture = click(kClickLiveX, kModeY),
         .steering = toMode(kTargetScaleLock)},
        {.name = "CLICK LIVE from MIDI live",
         .prepare = mode(kTargetMidiLive),
         .gesture = click(kClickLiveX, kModeY),
         .steering = toMode(kTargetClickLock)},

        // One under each strip; the engine starts with +5 / +9 loaded, so that one last.
        preset(0),
        preset(1),
        preset(3),
        preset(2),

        {.name = "fader wheel: 4 % a notch",
         .prepare = level(1, 0.5f),
         .gesture = wheel(stripX(1), kFaderY, 4, 1),
         .steering = toLevel(1, 0.54f)},
        {.name = "fader wheel: three notches down",
         .prepare = level(0, 0.5f),
         .gesture = wheel(stripX(0), kFaderY, 5, 3),
         .steering = toLevel(0, 0.38f)},
        {.name = "fader wheel: stops at full",
         .prepare = level(2, 0.98f),
         .gesture = wheel(stripX(2), kFaderY, 4, 2),
         .steering = toLevel(2, 1.f)},

        // The list opens with the current program about the seventh row; 63 programs in
        // 22 rows scroll from 0 to 41.
        {.name = "program list wheel: 3 rows a notch",
         .prepare = openList,
         .gesture = wheel(kSelectorX, 300, 5, 2),
         .edits = false,
         .check =
             [&] {
                 EXPECT_TRUE(ui().programListOpen);
                 EXPECT_EQ(ui().programScroll, 6);
                 EXPECT_EQ(plugin().currentProgram, 0);
             },
         .cleanup = closeList},
        {.name = "program list wheel: held at the end",
         .prepare =
             [&] {
                 console->dispatch(vst::kOpSetProgram, 0, 60);
                 openList();
                 ASSERT_EQ(ui().programScroll, 41);
             },
         .gesture =
             [&] {
                 wheelButton(kSelectorX, 300, 5);
                 wheelButton(kSelectorX, 300, 4);
             },
         .edits = false,
         .check =
             [&] {
                 EXPECT_EQ(ui().programScroll, 38);
                 EXPECT_EQ(plugin().currentProgram, 60);
             },
         .cleanup = closeList},
    };
    for (const Row& row : rows) play(row);
}

// Horizontal wheel or tilt (X buttons 6 and 7) is no gesture anywhere: nothing moves,
// nothing is focused, and the host hears of nothing.
TEST_F(ConsoleRegions, HorizontalWheelChangesNothing) {
    struct Place {
        const char* name;
        double x;
        double y;
    };
    const std::vector<Place> places = {
        {"PITCH knob", kPitchX, kPitchY}, {"OUTPUT knob", kOutputX, kOutputY},
        {"pan knob", stripX(0), kPanY},   {"fader", stripX(1), kFaderY},
        {"FRM box", stripX(2), kFrmY},    {"wheel sector", 166, 214 - 92}};
    auto untouched = [&](bool listOpen) {
        return [this, listOpen] {
            EXPECT_EQ(ui().valueEntry.target, -1) << "focused";
            EXPECT_EQ(ui().programScroll, 0);
            EXPECT_EQ(ui().programListOpen, listOpen);
        };
    };
    std::vector<Row> rows;
    for (const int button : {6, 7}) {
        for (const Place& p : places)
            rows.push_back({.name = std::string(p.name) + ", button " + std::to_string(button),
                            .gesture = [this, p, button] { wheelButton(p.x, p.y, button, 3); },
                            .edits = false,
                            .check = untouched(false)});
        rows.push_back({.name = "program list, button " + std::to_string(button),
                        .prepare = [&] { console->click(kSelectorX, kDotY); },
                        .gesture = [this, button] { wheelButton(kSelectorX, 300, button, 3); },
                        .edits = false,
                        .check = untouched(true),
                        .cleanup = [&] { console->click(200, 660); }});
    }
    for (const Row& row : rows) play(row);
}

// The main row's plus (Shift and '=' on a US map) and the keypad's give the same sign as
// the host's key request does with '+' and its VKEY_ADD.
TEST_F(ConsoleRegions, BothPlusKeysPutAPlusSignInFront) {
    struct Key {
        const char* keysym;
        int character;
        int virtualKey;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        float expected;  // OUTPUT spans -24..+12 dB
    };
    const std::vector<Case> cases = {
        {"plus after a minus",
         {{"minus", '-', 0}, {"6", '6', 0}, {"plus", '+', 0}, {"Return", 13, 4}},
         30.f / 36.f},
        {"keypad plus after a minus",
         {{"minus", '-', 0}, {"6", '6', 0}, {"KP_Add", 0, 35}, {"KP_Enter", 0, 19}},
         30.f / 36.f},
        {"plus over the minus of -12.5, clamped to +12",
         {{"minus", '-', 0},
          {"1", '1', 0},
          {"2", '2', 0},
          {"plus", '+', 0},
          {"period", '.', 0},
          {"5", '5', 0},
          {"Return", 13, 4}},
         1.f},
        {"keypad plus after digits",
         {{"5", '5', 0}, {"KP_Add", 0, 35}, {"Return", 13, 4}},
         29.f / 36.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setParam(kParamOutGain, 0.25f);
        console->click(kOutputX, kOutputY);
        for (const Key& k : c.keys) ASSERT_TRUE(console->key(k.keysym)) << k.keysym;
        EXPECT_NEAR(param(kParamOutGain), c.expected, 1e-6) << "X key presses";
        expectAutomation({{kParamOutGain, c.expected}});

        setParam(kParamOutGain, 0.25f);
        console->click(kOutputX, kOutputY);
        for (const Key& k : c.keys)
            EXPECT_EQ(console->dispatch(vst::kOpEditKeyDown, k.character, k.virtualKey), 1)
                << k.keysym;
        EXPECT_NEAR(param(kParamOutGain), c.expected, 1e-6) << "the host's key requests";
        expectAutomation({{kParamOutGain, c.expected}});
    }
}

// Typed text that gets no key for 8 s is dropped, value untouched; it is the last key
// that counts, not the first. The expiry reads the steady clock, which a test cannot
// advance, so this one takes its 12.5 s.
TEST_F(ConsoleRegions, TypedTextLeftAloneForEightSecondsIsDropped) {
    setParam(kParamOutGain, 0.25f);
    const ValueEntry& entry = ui().valueEntry;
    console->click(kOutputX, kOutputY);
    ASSERT_TRUE(console->key("1"));
    console->settle(4000);
    ASSERT_TRUE(console->key("2"));
    console->settle(4500);  // 8.5 s after the first key
    EXPECT_EQ(entry.text, "12");
    console->settle(4000);  // 8.5 s after the last
    EXPECT_EQ(entry.text, "");
    EXPECT_EQ(entry.target, kParamOutGain);  // the focus ring stays

    // Nothing left to commit: Return goes on to the host.
    EXPECT_EQ(console->dispatch(vst::kOpEditKeyDown, 13, 4), 0);
    ASSERT_TRUE(console->key("Return"));
    EXPECT_FLOAT_EQ(param(kParamOutGain), 0.25f);
    EXPECT_TRUE(recordedAutomation().empty());
}

// The scale comes from QV_EDITOR_SCALE, else the settings file's EditorScale, else the
// desktop's Xft.dpi; the host is told the scaled rectangle, the paint layers have its
// size, and a click at the scaled place of a control hits it.
TEST(EditorScaleChoice, FromTheSettingsFileElseTheDesktopDpi) {
    keepXAuthority();
    RootResources resources;
    ASSERT_TRUE(resources.connected());
    const std::optional<std::string> savedScale = variable("QV_EDITOR_SCALE");
    struct Case {
        const char* name;
        const char* settings;   // the settings file's text; null: no file
        const char* resources;  // the root window's resource text; null: none
        const char* forced;     // QV_EDITOR_SCALE; null: unset
        double scale;
    };
    const std::vector<Case> cases = {
        {"nothing said", nullptr, nullptr, nullptr, 1.0},
        {"96 dpi", nullptr, "Xft.dpi:\t96\n", nullptr, 1.0},
        {"143 dpi", nullptr, "Xft.dpi:\t143\n", nullptr, 1.0},
        {"144 dpi among other resources", nullptr,
         "Xcursor.size:\t24\nXft.dpi:\t144\nXft.antialias:\t1\n", nullptr, 1.5},
        {"191 dpi", nullptr, "Xft.dpi:\t191\n", nullptr, 1.5},
        {"192 dpi", nullptr, "Xft.dpi:\t192\n", nullptr, 2.0},
        {"288 dpi", nullptr, "Xft.dpi:\t288\n", nullptr, 2.0},
        {"EditorScale 1.5", "[Editor]\nEditorScale = 1.5\n", nullptr, nullptr, 1.5},
        {"EditorScale 2 over 96 dpi", "[editor]\neditorscale=2\n", "Xft.dpi:\t96\n", nullptr, 2.0},
        {"EditorScale 1 over 192 dpi", "[Editor]\nEditorScale = 1\n", "Xft.dpi:\t192\n", nullptr,
         1.0},
        {"EditorScale 3 is none: the dpi decides", "[Editor]\nEditorScale = 3\n", "Xft.dpi:\t150\n",
         nullptr, 1.5},
        {"EditorScale in another section is not read", "[Updates]\nEditorScale = 2\n", nullptr,
         nullptr, 1.0},
        {"QV_EDITOR_SCALE over the file", "[Editor]\nEditorScale = 2\n", nullptr, "1.5", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserEnv user;
        if (c.settings != nullptr) {
            std::filesystem::create_directories(user.userFolder());
            std::ofstream(user.userFolder() + "/settings.ini") << c.settings;
        }
        if (c.resources != nullptr)
            resources.set(c.resources);
        else
            resources.clear();
        if (c.forced != nullptr)
            setenv("QV_EDITOR_SCALE", c.forced, 1);
        else
            unsetenv("QV_EDITOR_SCALE");

        ConsoleDriver console;
        ASSERT_TRUE(console.ready());
        EXPECT_EQ(console.width(), static_cast<int>(std::lround(1180 * c.scale)));
        EXPECT_EQ(console.height(), static_cast<int>(std::lround(680 * c.scale)));
        EXPECT_EQ(console.plugin()->editor.scale, c.scale);
        const platform::Surface* frame = editorFrameSurface(*console.plugin());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width(), console.width());
        EXPECT_EQ(frame->height(), console.height());
        console.effect()->setParameter(console.effect(), kParamDryWet, 0.5f);
        console.click(kDryWetDotX, kDotY);
        EXPECT_FLOAT_EQ(console.plugin()->params.get(kParamDryWet), 0.f);
    }
    if (savedScale)
        setenv("QV_EDITOR_SCALE", savedScale->c_str(), 1);
    else
        unsetenv("QV_EDITOR_SCALE");
}

// Another window over the editor: half covered it goes on drawing; fully covered it draws
// nothing however much the audio moves, and uncovered it paints again, the whole window
// first.
TEST(EditorWindowCovered, FullyObscuredEditorPaintsNothingWhileAudioRuns) {
    keepXAuthority();
    UserEnv user;
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    AudioThread audio(console);
    EditorState& state = console.plugin()->editor;
    console.settle(200);
    ASSERT_GT(state.paintCount, 0);

    CoverWindow half(console.editorWindow(), 0.5);
    ASSERT_TRUE(half.made());
    half.show();
    console.settle(100);
    int paints = state.paintCount;
    console.settle(400);
    EXPECT_GT(state.paintCount, paints + 5) << "half covered";
    half.hide();

    CoverWindow full(console.editorWindow(), 1.0);
    ASSERT_TRUE(full.made());
    full.show();
    console.settle(100);
    paints = state.paintCount;
    EXPECT_GT(audio.settleWhileRunning(console, 500, 50), 50);
    EXPECT_EQ(state.paintCount, paints) << "fully covered";

    const int whole = state.wholePaints;
    full.hide();
    console.settle(300);
    EXPECT_GT(state.paintCount, paints + 5) << "uncovered";
    EXPECT_GT(state.wholePaints, whole);
}

}  // namespace
}  // namespace qv::test
