// Program selection: one factory record turned into a complete sound.
//
// The values come from five sources applied in a fixed order, later ones overwriting
// earlier ones: the record itself, a voice-character rule chosen by name and category,
// values common to every program, per-program overrides, and the engine settings no
// parameter carries (layer preset, body boost, hard-tune style, target mode). The rules
// test the record's own name and category, never the program name the host may have
// renamed.
#include "programs/program_selection.h"

#include <cstring>
#include <string_view>

#include "params/parameter_table.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

// One parameter write: the parameter's number and the value handed unchanged to the store. Values
// in these lists are already normalised to 0 to 1, so a figure in semitones or hertz has to be
// converted before it goes in.
struct ParamValue {
    int index;
    float value;
};

// Takes a named array such as kCommonValues, which cannot convert to an initializer_list. The
// array length is deduced, so rows can be added without a separate count.
template <std::size_t N>
void write(ParameterStore& store, const ParamValue (&values)[N]) noexcept {
    for (const ParamValue& pv : values) store.set(pv.index, pv.value);
}

// Takes the braced lists written at the call sites; overload resolution prefers an
// initializer_list for them. Pairs are stored from left to right, so if an index appeared twice in
// a list, the later pair would win.
void write(ParameterStore& store, std::initializer_list<ParamValue> values) noexcept {
    for (const ParamValue& pv : values) store.set(pv.index, pv.value);
}

// A case-sensitive search anywhere in the text, so renaming a factory record can silently move it
// to another rule. Both pointers must be non-null.
bool contains(const char* text, const char* word) noexcept {
    return std::strstr(text, word) != nullptr;
}

// Compares the characters; == on two const char pointers would compare addresses, and equal
// literals need not share one.
bool equals(const char* a, const char* b) noexcept {
    return std::strcmp(a, b) == 0;
}

// Voices, Human, Detune, Width, Clarity, and for some rules a few more.
// clang-format off
void writeVoiceCharacter(ParameterStore& s, const FactoryProgram& rec) noexcept {
    // The first match wins, and names are tested before categories. Program 54 is "HipHop" and
    // would otherwise end in the last branch, and program 40 is "Male" but takes the "Speech"
    // rule. Each branch writes at least 5, 6, 7, 9 and 10; a new branch must do so too, or the
    // previous program's values remain in the store.
    const char* name = rec.name;
    const char* cat = rec.category;
    if (equals(name, "British Pop Siren")) {
        write(s, {{5, 2.f / 7.f}, {6, 0.35f}, {7, 0.28f}, {8, 0.35f}, {9, 0.75f}, {10, 0.55f}});
    } else if (contains(name, "Classic Hard Auto-Lock")) {
        // Besides the five basic values, this rule replaces some that selectProgram has just
        // stored, which works only because the rules run after those writes.
        write(s, {{2, 0.5f}, {3, 1.0f}, {4, 1.0f}, {5, 0.f}, {6, 0.f}, {7, 0.f}, {9, 0.5f},
                  {10, 0.6f}, {11, 0.2f}, {12, 0.1f}});
    } else if (contains(name, "UK Drill")) {
        write(s, {{2, 0.42f}, {3, 1.0f}, {4, 0.9f}, {5, 0.f}, {6, 0.f}, {7, 0.f}, {9, 0.5f},
                  {10, 0.55f}, {11, 0.25f}, {12, 0.06f}});
    } else if (contains(name, "Speech")) {
        write(s, {{5, 0.f}, {6, 0.05f}, {7, 0.f}, {9, 0.5f}, {10, 0.35f}, {11, 0.48f}});
    } else if (equals(cat, "Choir")) {
        write(s, {{5, 5.f / 7.f}, {6, 0.65f}, {7, 0.4f}, {9, 0.85f}, {10, 0.6f}});
    } else if (equals(cat, "Inst")) {
        write(s, {{5, 0.f}, {6, 0.15f}, {7, 0.1f}, {9, 0.5f}, {10, 0.35f}});
    } else if (equals(cat, "FX")) {
        // The category decides here, not the name: "Synthwave Cyber Choir" is filed under "FX" and
        // gets 3/7 for index 5, not the 5/7 of the choirs.
        write(s, {{5, 3.f / 7.f}, {6, 0.3f}, {7, 0.5f}, {9, 0.75f}, {10, 0.7f}});
    } else {
        // Catches every remaining category, including "Pop", "Live", "R&B" and "Broadcast", so a
        // new category name works without a rule of its own.
        write(s, {{5, 1.f / 7.f}, {6, 0.3f}, {7, 0.25f}, {9, 0.65f}, {10, 0.45f}});
    }
}

// Covers indexes 14 to 47 without a gap, each once. Any of them left out would keep the value of
// the program selected before, unless an override happened to write it.
constexpr ParamValue kCommonValues[] = {
    {14, 0.85f},     {15, 2.f / 3.f}, {16, 0.f},  {17, 0.4f},       {18, 0.7f},  {19, 4.f / 11.f},
    {20, 0.4f},      {21, 0.5f},      {22, 0.6f}, {23, 0.55f},      {24, 0.4f},  {25, 0.f},
    {26, 0.25f},     {27, 0.75f},     {28, 0.f},  {29, 0.f},        {30, 0.f},   {31, 0.25f},
    {32, 0.175676f}, {33, 0.0875f},   {34, 0.4f}, {35, 0.7f},       {36, 0.35f}, {37, 0.291667f},
    {38, 0.5f},      {39, 0.208333f}, {40, 0.f},  {41, 0.5f},       {42, 0.f},   {43, 0.5f},
    {44, 0.f},       {45, 0.f},       {46, 1.f},  {47, 0.72f},
};

void writeProgramOverrides(ParameterStore& s, int p) noexcept {
    switch (p) {
        case 0:
            // These land on top of the siren rule: index 6 goes from 0.35 to 0.34 and index 10
            // from 0.55 to 0.62, while 5, 7, 8 and 9 keep the rule's values.
            write(s, {{2, 0.516667f}, {3, 0.86f}, {6, 0.34f}, {10, 0.62f}, {11, 0.3f},
                      {12, 0.157895f}});
            break;
        case 55:
            write(s, {{3, 0.85f},      {5, 0.f},        {6, 0.22f},  {7, 0.15f},      {9, 0.55f},
                      {10, 0.38f},     {11, 0.22f},     {12, 0.184211f}, {14, 0.95f}, {17, 0.55f},
                      {21, 0.55f},     {22, 0.533f},    {23, 0.5f},  {24, 0.3125f},   {25, 0.f},
                      {26, 0.24f},     {27, 0.82f},     {31, 0.25f}, {32, 0.108108f}, {33, 0.0625f},
                      {47, 0.35f}});
            break;
        case 56:
            write(s, {{2, 0.552083f}, {3, 1.0f},   {4, 0.92f},       {5, 0.f},     {6, 0.f},
                      {7, 0.f},       {9, 0.62f},  {10, 0.78f},      {11, 0.28f},  {12, 0.236842f},
                      {14, 1.0f},     {17, 0.62f}, {21, 0.62f},      {22, 0.55f},  {23, 0.583f},
                      {24, 0.5625f},  {25, 1.f},   {26, 0.22f},      {27, 0.85f},  {31, 0.25f},
                      {32, 0.0608108f}, {33, 0.03f}, {47, 0.2f}});
            break;
        case 57:
            write(s, {{3, 0.9f},   {4, 0.45f},  {5, 1.f / 7.f},     {6, 0.12f},   {7, 0.14f},
                      {9, 0.6f},   {10, 0.58f}, {11, 0.26f},        {12, 0.171053f}, {14, 0.95f},
                      {17, 0.6f},  {21, 0.64f}, {22, 0.55f},        {23, 0.56f},  {24, 0.5f},
                      {25, 1.f},   {26, 0.3f},  {27, 0.88f},        {31, 0.25f},  {32, 0.0878378f},
                      {33, 0.1125f}, {47, 0.4f}});
            break;
        case 58:
            write(s, {{3, 0.38f},  {4, 0.f},    {5, 1.f / 7.f}, {6, 0.55f},  {7, 0.22f},
                      {9, 0.7f},   {10, 0.56f}, {11, 0.22f},    {12, 0.144737f}, {14, 0.88f},
                      {17, 0.42f}, {21, 0.45f}, {23, 0.48f},    {24, 0.25f}, {25, 0.f},
                      {26, 0.36f}, {27, 0.68f}, {31, 0.25f},    {32, 0.202703f}, {33, 0.075f},
                      {35, 0.775f}, {47, 0.45f}});
            break;
        case 59:
            write(s, {{3, 0.62f},  {4, 0.f},    {5, 0.f},    {6, 0.42f},  {7, 0.08f},
                      {9, 0.52f},  {10, 0.64f}, {11, 0.14f}, {12, 0.210526f}, {14, 0.9f},
                      {17, 0.65f}, {18, 0.72f}, {21, 0.58f}, {23, 0.54f}, {24, 0.35f},
                      {25, 0.f},   {26, 0.14f}, {27, 0.85f}, {31, 0.5f},  {32, 0.0472973f},
                      {33, 0.035f}, {47, 0.18f}});
            break;
        case 60:
            write(s, {{3, 0.68f},  {4, 0.f},    {5, 2.f / 7.f}, {6, 0.36f},  {7, 0.26f},
                      {9, 0.72f},  {10, 0.52f}, {11, 0.42f},    {12, 0.157895f}, {14, 0.92f},
                      {17, 0.58f}, {21, 0.52f}, {23, 0.52f},    {24, 0.32f}, {25, 0.f},
                      {26, 0.32f}, {27, 0.74f}, {31, 0.f},      {32, 0.162162f}, {33, 0.07f},
                      {47, 0.55f}});
            break;
        case 61:
            // The choir rule has already stored 5/7 at index 5 and 0.65 at index 6; this program
            // ends with 3/7 and 0.
            write(s, {{3, 1.0f},   {4, 0.88f},  {5, 3.f / 7.f}, {6, 0.f},    {7, 0.18f},
                      {9, 0.78f},  {10, 0.66f}, {11, 0.22f},    {12, 0.197368f}, {14, 0.98f},
                      {17, 0.6f},  {21, 0.55f}, {23, 0.55f},    {24, 0.45f}, {25, 1.f},
                      {26, 0.32f}, {27, 0.72f}, {31, 0.75f},    {32, 0.216216f}, {33, 0.075f},
                      {47, 0.62f}});
            break;
        case 62:
            // Indexes 26 and 47 drop to zero here from the common 0.25 and 0.72. Indexes 31 to 33
            // are not listed and keep their common values.
            write(s, {{3, 0.25f},  {4, 0.f},    {5, 0.f},    {6, 0.5f},   {7, 0.f},
                      {9, 0.5f},   {10, 0.48f}, {11, 0.26f}, {12, 0.157895f}, {14, 0.9f},
                      {17, 0.68f}, {18, 0.74f}, {21, 0.6f},  {22, 0.56f}, {23, 0.52f},
                      {24, 0.3f},  {25, 0.f},   {26, 0.f},   {47, 0.f}});
            break;
        default: break;
    }
}

// clang-format on

void disableDoubles(EngineState& engine) noexcept {
    // Only the first two layers are switched off; their other fields and the remaining layers stay
    // as they are. Callers run this after applyLayerPreset, so that the preset cannot have the
    // last word on these flags.
    engine.layers[0].enabled = false;
    engine.layers[1].enabled = false;
}

// Fills all five fields it knows, so nothing of the preset's own choice for them survives in that
// layer.
void setLayer(SteeringLayer& layer, int mode, float pan, float level, float formant) noexcept {
    layer.enabled = true;
    layer.intervalMode = mode;
    layer.pan = pan;
    layer.level = level;
    layer.formantOffsetSemitones = formant;
}

// Layer preset, body boost, hard-tune style and target mode.
void writeEngineSettings(Instance& plugin, int p, const FactoryProgram& rec) noexcept {
    EngineState& engine = plugin.engine;
    const char* name = rec.name;
    // Numbered programs are settled first, and the name and category tests apply only to the rest.
    // Program 61 is a "Choir" record but never reaches the choir branch below, so a change there
    // does not affect it.
    switch (p) {
        case 0:
            applyLayerPreset(engine, 2);
            engine.multibandTune = false;
            engine.targetMode = kTargetScaleLock;
            break;
        case 55:
        case 57:
        case 59:
            applyLayerPreset(engine, 0);
            engine.multibandTune = false;
            break;
        case 56:
            applyLayerPreset(engine, 0);
            engine.multibandTune = true;
            break;
        case 58:
        case 60:
            applyLayerPreset(engine, 1);
            engine.multibandTune = false;
            break;
        case 61:
            applyLayerPreset(engine, 2);
            // The preset has to come first, because these two calls replace part of what it set
            // up. The added layers sit on opposite sides, at pan -0.5 and 0.5.
            setLayer(engine.layers[2], 5, -0.5f, 0.44f, 0.8f);
            setLayer(engine.layers[3], 8, 0.5f, 0.36f, 1.5f);
            engine.multibandTune = false;
            break;
        case 62:
            applyLayerPreset(engine, 0);
            disableDoubles(engine);
            engine.multibandTune = false;
            break;
        default:
            if (equals(rec.category, "Choir")) {
                applyLayerPreset(engine, 2);
            } else if (contains(name, "Speech")) {
                applyLayerPreset(engine, 0);
                disableDoubles(engine);
            } else if (contains(name, "Classic Hard Auto-Lock")) {
                applyLayerPreset(engine, 0);
                disableDoubles(engine);
                engine.multibandTune = false;
                // This parameter write comes after the rules, common values and overrides, so it
                // overrides whatever they stored for the same parameter.
                plugin.params.set(kParamDryWet, 1.0f);
            } else {
                applyLayerPreset(engine, 1);
                // Of the programs that get here, 51, 52 and 53 turn this on. The second word is
                // deliberately longer than "Arena", since program 37, "Soul Arena Power Diva",
                // would match the shorter one.
                engine.multibandTune = contains(name, "Punch") || contains(name, "Arena Stack") ||
                                       contains(name, "UK Drill");
            }
            break;
    }
    // The filters are marked dirty only when the boost really changes. The flag is stored with
    // release order after bodyBoost is set, so a thread that reads it with acquire also sees the
    // new setting.
    if (!engine.bodyBoost) {
        engine.bodyBoost = true;
        engine.filtersDirty.store(true, std::memory_order_release);
    }
}

}  // namespace

void selectProgram(Instance& plugin, int p) {
    const auto programs = factoryPrograms();
    // Tested before anything is written, so a refused number leaves the current program, its name
    // and all parameters intact.
    if (p < 0 || p >= static_cast<int>(programs.size()))
        return;
    const FactoryProgram& rec = programs[static_cast<std::size_t>(p)];
    const int n = static_cast<int>(programs.size());
    ParameterStore& s = plugin.params;

    plugin.currentProgram = p;
    plugin.programName = rec.name;

    // Spreads the program numbers evenly over 0 to 1: program 0 gives 0, 31 gives 0.5 and 62 gives
    // 1. The divisor depends on the table size, so adding a record shifts the position of every
    // program but the first. The table needs at least two records.
    s.set(kParamProfile, static_cast<float>(p) / static_cast<float>(n - 1));
    // Maps -48 to 48 semitones onto 0 to 1. No shift gives 0.5, the -24 of program 24 gives 0.25
    // and the 12 of program 23 gives 0.625.
    s.set(kParamPitch, (rec.pitchSemitones + 48.f) / 96.f);
    s.set(kParamFormant, 0.5f);
    s.set(kParamSnap, rec.snap);
    s.set(kParamHardTune, rec.hardTune);
    s.set(kParamWarmth, rec.warmth);
    s.set(kParamFormantVariation, 0.4f);
    s.set(kParamLowCut, 0.04f);
    s.set(kParamHighCut, 1.0f);

    // The order of these four calls is the precedence. The nine values set above, the five that
    // each voice rule writes and the 34 common ones make up the 48 parameters; overrides only
    // replace values already there.
    writeVoiceCharacter(s, rec);
    write(s, kCommonValues);
    writeProgramOverrides(s, p);
    writeEngineSettings(plugin, p, rec);

    plugin.engine.scaleOverride = false;
    plugin.engine.excludeMask = 0;
    // A factory program is a fresh start, and starts with the natural voice; only a saved
    // session brings the classic one back.
    plugin.engine.formantMode = kFormantNatural;
    plugin.engine.correctionStyle = kCorrectionNatural;
    plugin.editor.hardTuneMacro.clear();

    plugin.vault.markEdited();

    plugin.editor.backgroundValid = false;
    plugin.editor.consoleValid = false;
    // Comes last so that the release half of the exchange publishes every write above to a thread
    // that acquires the flag. The previous value is not needed: setting a flag that is already set
    // does no harm.
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
}

}  // namespace qv
