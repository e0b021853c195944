// The factory table and what selecting a program writes.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "core/instance.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv {
namespace {

// Checks the factory table and then what selecting a program leaves in an Instance: parameter
// values, engine flags and layers, editor state and autosave marks. Each Selection test starts
// from a fresh Instance whose construction has already selected program 0, so later calls to
// selectProgram overwrite an existing state rather than an empty one. Tests therefore set the
// opposite of the expected value beforehand, or select another program in between. The parameter
// array copied here lets two whole stores be compared bit for bit at different moments.
std::array<float, kNumParameters> snapshot(const Instance& p) {
    std::array<float, kNumParameters> out{};
    for (int i = 0; i < kNumParameters; ++i) out[i] = p.params.get(i);
    return out;
}

TEST(FactoryPrograms, TableShape) {
    const auto programs = factoryPrograms();
    ASSERT_EQ(programs.size(), 63u);
    EXPECT_STREQ(programs[62].name, "Broadcast Warm Crisp");
    std::map<std::string, int> categories;
    for (const auto& p : programs) ++categories[p.category];
    // The counts add up to 63, the size asserted above, and comparing whole maps also fails on a
    // category that is missing here or spelled differently.
    const std::map<std::string, int> expected = {
        {"Female", 16}, {"FX", 12}, {"Male", 10}, {"Inst", 8}, {"Choir", 7},
        {"HipHop", 6},  {"Pop", 1}, {"Live", 1},  {"R&B", 1},  {"Broadcast", 1}};
    EXPECT_EQ(categories, expected);

    // The limit of 23 counts characters without the terminator: both expected strings are exactly
    // 23 long, so the closing bracket of each name is cut off.
    char buf[32];
    copyHostText(buf, programs[51].name, 23);
    EXPECT_STREQ(buf, "808 Melodic (Punch Lock");
    copyHostText(buf, programs[52].name, 23);
    EXPECT_STREQ(buf, "Arena Stack (Mega Layer");
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override { plugin = std::make_unique<Instance>(); }
    float param(int i) const { return plugin->params.get(i); }
    const EngineState& engine() const { return plugin->engine; }
    std::unique_ptr<Instance> plugin;
};

TEST_F(Selection, ConstructionSelectsProgramZero) {
    // EXPECT_FLOAT_EQ allows four units in the last place, so the digits matter: 0.157895 and 3/19
    // differ by about 2.6e-7 and are not interchangeable here.
    const std::pair<int, float> expected[] = {
        {0, 0.f},        {1, 0.5f},       {2, 0.516667f},   {3, 0.86f}, {4, 0.f},
        {5, 2.f / 7.f},  {6, 0.34f},      {7, 0.28f},       {8, 0.35f}, {9, 0.75f},
        {10, 0.62f},     {11, 0.3f},      {12, 0.157895f},  {13, 1.f},  {14, 0.85f},
        {15, 2.f / 3.f}, {16, 0.f},       {19, 4.f / 11.f}, {20, 0.4f}, {31, 0.25f},
        {32, 0.175676f}, {37, 0.291667f}, {46, 1.f},        {47, 0.72f}};
    for (const auto& [index, value] : expected) {
        EXPECT_FLOAT_EQ(param(index), value) << "parameter " << index;
    }
    EXPECT_EQ(plugin->programName, "British Pop Siren");
    EXPECT_EQ(plugin->currentProgram, 0);
    EXPECT_EQ(engine().layerPreset.load(), 2);
    EXPECT_EQ(engine().targetMode.load(), kTargetScaleLock);
    EXPECT_TRUE(engine().layersSteered);
    EXPECT_TRUE(engine().bodyBoost);
    // Construction leaves this flag set, which is why tests that watch it clear it before
    // selecting.
    EXPECT_TRUE(plugin->parametersChanged);
}

TEST_F(Selection, HardLockProgramsUseTheirVoiceRulesAndLayerSettings) {
    selectProgram(*plugin, 53);  // "UK Drill Hard Lock"
    EXPECT_FLOAT_EQ(param(2), 0.42f);
    EXPECT_FLOAT_EQ(param(4), 0.9f);
    EXPECT_FLOAT_EQ(param(12), 0.06f);
    EXPECT_EQ(engine().layerPreset.load(), 1);
    EXPECT_TRUE(engine().multibandTune);

    // Selected on the same instance straight after program 53, so multibandTune has to be actively
    // switched back off, not merely left at its default.
    selectProgram(*plugin, 54);  // "Classic Hard Auto-Lock"
    EXPECT_FLOAT_EQ(param(kParamDryWet), 1.f);
    EXPECT_FLOAT_EQ(param(4), 1.f);
    EXPECT_EQ(engine().layerPreset.load(), 0);
    EXPECT_FALSE(engine().layers[0].enabled);
    EXPECT_FALSE(engine().layers[1].enabled);
    EXPECT_FALSE(engine().multibandTune);
}

TEST_F(Selection, SpeechRuleKeepsTheHardTuneStyle) {
    // Set by hand because program 0 leaves it false; only a true value can show that program 40
    // does not touch it.
    plugin->engine.multibandTune = true;
    selectProgram(*plugin, 40);  // "Podium Speech Voice", category Male
    EXPECT_FLOAT_EQ(param(5), 0.f);
    EXPECT_FLOAT_EQ(param(6), 0.05f);
    EXPECT_FLOAT_EQ(param(11), 0.48f);
    EXPECT_EQ(engine().layerPreset.load(), 0);
    EXPECT_FALSE(engine().layers[0].enabled);
    EXPECT_TRUE(engine().multibandTune);
}

TEST_F(Selection, ChoirKeepsWhateverHardTuneStyleCameBefore) {
    selectProgram(*plugin, 56);
    selectProgram(*plugin, 14);
    EXPECT_TRUE(engine().multibandTune);
    EXPECT_FLOAT_EQ(param(5), 5.f / 7.f);
    // Program 0 clears the flag that program 56 had set, so the same choir program now ends with
    // false: its result depends on the program before it.
    selectProgram(*plugin, 0);
    selectProgram(*plugin, 14);
    EXPECT_FALSE(engine().multibandTune);
}

TEST_F(Selection, FifthChoirSteersItsHarmonies) {
    selectProgram(*plugin, 61);
    const SteeringLayer& h1 = engine().layers[2];
    const SteeringLayer& h2 = engine().layers[3];
    EXPECT_TRUE(h1.enabled);
    EXPECT_EQ(h1.intervalMode.load(), 5);
    EXPECT_FLOAT_EQ(h1.pan, -0.5f);
    EXPECT_FLOAT_EQ(h1.level, 0.44f);
    EXPECT_FLOAT_EQ(h1.formantOffsetSemitones, 0.8f);
    EXPECT_EQ(h2.intervalMode.load(), 8);
    EXPECT_FLOAT_EQ(h2.level, 0.36f);
    EXPECT_FLOAT_EQ(param(31), 0.75f);
}

TEST_F(Selection, RecordPitchBecomesNormalizedPitch) {
    selectProgram(*plugin, 24);
    EXPECT_FLOAT_EQ(param(kParamPitch), 0.25f);
    selectProgram(*plugin, 33);
    // Counted from 0.5 in steps of 1/96, the earlier 0.25 is 24 below and 67/96 is 19 above. The
    // profile value is the program number over the last index, 62.
    EXPECT_FLOAT_EQ(param(kParamPitch), 67.f / 96.f);
    EXPECT_FLOAT_EQ(param(kParamProfile), 33.f / 62.f);
}

TEST_F(Selection, SameProgramTwiceGivesTheSameStore) {
    selectProgram(*plugin, 58);
    const auto first = snapshot(*plugin);
    // A different program in between exposes a parameter that program 58 fails to write, since
    // program 3's value would then remain in the second snapshot.
    selectProgram(*plugin, 3);
    selectProgram(*plugin, 58);
    EXPECT_EQ(snapshot(*plugin), first);
}

TEST_F(Selection, ClearsOverridesAndMarksTheStateEdited) {
    plugin->engine.scaleOverride = true;
    plugin->engine.excludeMask = 0x0F0;
    plugin->editor.hardTuneMacro.engaged = true;
    plugin->vault.autosavePending = false;
    plugin->editor.consoleValid = true;
    plugin->parametersChanged = false;
    selectProgram(*plugin, 7);
    EXPECT_FALSE(engine().scaleOverride);
    EXPECT_EQ(engine().excludeMask.load(), 0);
    EXPECT_FALSE(plugin->editor.hardTuneMacro.engaged);
    EXPECT_TRUE(plugin->vault.autosavePending);
    EXPECT_GT(plugin->vault.lastEditNs.load(), 0);
    EXPECT_FALSE(plugin->editor.consoleValid);
    EXPECT_TRUE(plugin->parametersChanged);
    EXPECT_EQ(plugin->programName, "Modern Pop Tenor");
}

TEST_F(Selection, OutOfRangeNumbersChangeNothing) {
    plugin->vault.autosavePending = false;
    plugin->parametersChanged = false;
    const auto before = snapshot(*plugin);
    // 63 is the first number past the table, whose last index is 62; the flags were cleared above
    // so that an accidental write would show.
    for (int p : {63, -1, 1000}) selectProgram(*plugin, p);
    EXPECT_EQ(snapshot(*plugin), before);
    EXPECT_FALSE(plugin->vault.autosavePending);
    EXPECT_FALSE(plugin->parametersChanged);
    EXPECT_EQ(plugin->currentProgram, 0);
}

TEST_F(Selection, EveryProgramWritesValuesInsideTheNormalizedRange) {
    for (int p = 0; p < factoryProgramCount(); ++p) {
        selectProgram(*plugin, p);
        for (int i = 0; i < kNumParameters; ++i) {
            // Written as one condition so that NaN fails too. The same instance runs through the
            // whole table, so values left over from earlier programs are checked as well.
            EXPECT_TRUE(param(i) >= 0.f && param(i) <= 1.f) << "program " << p << " param " << i;
        }
        EXPECT_EQ(plugin->programName, factoryPrograms()[p].name);
    }
}

}  // namespace
}  // namespace qv
