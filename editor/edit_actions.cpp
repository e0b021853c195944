// The editor's edits.
//
// Parameter edits go to the host as automation, steering edits do not (they are no
// parameters), but both are part of the saved state and so both mark it for the crash
// vault's autosave. The audio thread picks everything up at its next block: parameters
// through the changed flag, steering fields by plain loads once per block.
#include "editor/edit_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "core/instance.h"
#include "editor/editor.h"
#include "editor/editor_files.h"
#include "editor/layout.h"
#include "params/parameter_table.h"
#include "persistence/state_chunk.h"

namespace qv::editor {
namespace {

// The longest text the entry can hold. Digits, the point and a sign put in front each test against
// it, so the text never grows past ten characters.
constexpr std::size_t kEntryMaxChars = 10;
// How long typed text stays valid after the last key. No timer clears it: the next key handled
// finds the text too old and drops it first.
constexpr std::int64_t kEntryExpiryMs = 8000;

// The seven parameters HARD TUNE couples, in the order they are set and snapshotted.
constexpr int kMacroParams[7] = {
    kParamSnap,   kParamHuman,    kParamDetune,     kParamFormantVariation,
    kParamDryWet, kParamLayerMix, kParamSpaceAmount};

// NaN has to be tested first, because std::clamp compares with it and would pass it through; here
// it becomes 0.
float clamp01(float v) noexcept {
    return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f);
}

// Sets and reports one value without marking the state edited, so the macro can make eight of
// these and mark once at the end.
void storeAndTell(Instance& plugin, int index, float value) {
    plugin.params.set(index, value);
    if (plugin.host != nullptr)
        plugin.host->automate(index, value);
}

// Call this after the value is stored: the exchange on the flag releases the earlier writes to the
// audio thread that picks the flag up. Clearing consoleValid discards the drawn console, which
// shows the old value.
void markEdited(Instance& plugin) {
    plugin.vault.markEdited();
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    plugin.editor.consoleValid = false;
}

// Returns null for a parameter without a knob, and a typed value for such a target is then
// dropped.
const KnobSpec* knobFor(int parameter) noexcept {
    for (const KnobSpec& k : kKnobs)
        if (k.parameter == parameter)
            return &k;
    return nullptr;
}

// The classic locale's reading of the whole text; false unless all of it is a finite
// number. The entry only ever holds a sign, digits and one point.
bool parseNumber(const std::string& text, double& out) {
    std::istringstream in(text);
    // A new stream takes the global locale, which the host may have set to one with a decimal
    // comma. The classic one reads the point in any case.
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    if (in.fail() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

}  // namespace

// The steady clock does not jump when the system time is changed, so differences between two
// readings stay meaningful.
std::int64_t steadyNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t steadyMs() noexcept {
    return steadyNs() / 1000000;
}

// The table is built on the first call and handed out by reference, so an entry replaced by one
// caller is seen by all later ones. The feedback and update entries look up their part at each
// click and do nothing while it is null.
EditorServices& editorServices() noexcept {
    static EditorServices services{savePresetFromEditor,
                                   loadPresetFromEditor,
                                   recoverFromVault,
                                   [](Instance& plugin) {
                                       if (plugin.feedback)
                                           plugin.feedback->makeReport(plugin);
                                   },
                                   [](Instance& plugin) {
                                       if (plugin.update)
                                           plugin.update->badgeClicked(plugin);
                                   },
                                   writeVaultFromEditor,
                                   [](Instance& plugin, UpdateChoice choice) {
                                       if (plugin.update)
                                           plugin.update->panelChoice(plugin, choice);
                                   }};
    return services;
}

void writeParameter(Instance& plugin, int index, float value) {
    if (!ParameterStore::isValidIndex(index))
        return;
    value = clamp01(value);
    // With the guard set, HARD TUNE is stored like any other parameter, so a call arriving while
    // the macro runs cannot start it again.
    if (index == kParamHardTune && !plugin.editor.hardTuneMacro.guard) {
        runHardTuneMacro(plugin, value);
        return;
    }
    plugin.params.set(index, value);
    markEdited(plugin);
    if (plugin.host != nullptr)
        plugin.host->automate(index, value);
}

// Turning HARD TUNE up from zero pulls snap and dry/wet towards 1 and humanize, detune,
// formant variation, layer mix and reverb towards 0; turning it back to zero gives the
// values the snapshot took when the macro engaged.
void runHardTuneMacro(Instance& plugin, float x) {
    HardTuneMacro& macro = plugin.editor.hardTuneMacro;
    if (macro.guard)
        return;
    macro.guard = true;
    const float before = plugin.params.get(kParamHardTune);
    x = clamp01(x);
    // The snapshot is taken only on an upward crossing of 0.03 while not engaged. Going from 0 to
    // 0.5 takes it and going on to 0.8 keeps it, so values the macro has already bent never
    // replace the user's own.
    if (!macro.engaged && before <= 0.03f && x > 0.03f) {
        for (std::size_t i = 0; i < 7; ++i) macro.snapshot[i] = plugin.params.get(kMacroParams[i]);
        macro.engaged = true;
    }
    storeAndTell(plugin, kParamHardTune, x);
    if (macro.engaged) {
        // Every value is computed from the snapshot, not from the current parameter, so repeated
        // moves do not add up. At x = 0.5 a snap of 0.4 becomes 0.5 * 0.4 + 0.5 = 0.7 and a
        // humanize of 0.4 becomes 0.2. Layer mix reaches 0 already at x = 0.8, while reverb still
        // keeps 15 percent of its value at x = 1.
        const float l = 1.f - x;
        const auto& s = macro.snapshot;
        const float values[7] = {l * s[0] + x,
                                 l * s[1],
                                 l * s[2],
                                 l * s[3],
                                 l * s[4] + x,
                                 (1.f - std::min(1.f, 1.25f * x)) * s[5],
                                 (1.f - 0.85f * x) * s[6]};
        for (std::size_t i = 0; i < 7; ++i)
            storeAndTell(plugin, kMacroParams[i], clamp01(values[i]));
        // Released only after the values are written, so at x = 0 the snapshot is restored in full
        // first. The release point lies below the engage point of 0.03, so small moves between the
        // two do not take a new snapshot.
        if (x <= 0.01f)
            macro.engaged = false;
    }
    markEdited(plugin);
    requestEditorRepaint(plugin);
    macro.guard = false;
}

// Call this after the engine field is written. It does not raise parametersChanged or call the
// host.
void steeringChanged(Instance& plugin) {
    plugin.engine.layersSteered = true;
    plugin.vault.markEdited();
    plugin.editor.consoleValid = false;
    requestEditorRepaint(plugin);
}

// Switching a module off remembers its value and writes 0; switching it on writes the remembered
// value, but at least the floor. ALM at 0.7 comes back at 0.7, while ALM at 0.1 comes back at 0.4,
// so the module is clearly heard again.
void toggleModule(Instance& plugin, int k) {
    struct Module {
        int parameter;
        float onAbove;
        float floor;
    };
    // VOC EQ (3) is the body boost, no parameter.
    static constexpr Module kModules[6] = {
        {kParamAlmAmount, 0.02f, 0.4f},    {kParamDeEssAmount, 0.02f, 0.45f},
        {kParamCompRatio, 0.04f, 0.4f},    {-1, 0.f, 0.f},
        {kParamSpaceAmount, 0.02f, 0.25f}, {kParamWarpMix, 0.02f, 0.3f}};
    if (k < 0 || k > 5)
        return;
    if (k == 3) {
        plugin.engine.bodyBoost = !plugin.engine.bodyBoost;
        // Stored after bodyBoost with release order, so a thread that acquires this flag also sees
        // the new boost.
        plugin.engine.filtersDirty.store(true, std::memory_order_release);
        plugin.vault.markEdited();
        plugin.editor.consoleValid = false;
        return;
    }
    const Module& m = kModules[k];
    // Button 3 has no remembered value and has returned by now, so buttons 4 and 5 use slots 3 and
    // 4.
    float& memory = plugin.editor.moduleMemory[static_cast<std::size_t>(k < 3 ? k : k - 1)];
    const float now = plugin.params.get(m.parameter);
    if (now > m.onAbove) {
        memory = now;
        writeParameter(plugin, m.parameter, 0.f);
    } else {
        writeParameter(plugin, m.parameter, std::max(memory, m.floor));
    }
}

void applyLayerPresetFromEditor(Instance& plugin, int preset) {
    applyLayerPreset(plugin.engine, preset);
    steeringChanged(plugin);
}

// The virtual key code is tried first and the character only if that code is not one listed here.
// Other ASCII characters, letters included, pass through as Character and are turned down by
// handleEntryKey.
EntryKey entryKeyFromVst(int character, int virtualKey) noexcept {
    using Kind = EntryKey::Kind;
    auto ch = [](char c) { return EntryKey{Kind::Character, c}; };
    switch (virtualKey) {
        case 1:
            return {Kind::Backspace, 0};
        case 4:
        case 19:
            return {Kind::Enter, 0};
        case 6:
            return {Kind::Escape, 0};
        case 35:
            return ch('+');
        case 37:
            return ch('-');
        case 38:
            return ch('.');
        default:
            break;
    }
    // The digits are consecutive codes: 29 gives '0' + 5, which is '5'.
    if (virtualKey >= 24 && virtualKey <= 33)
        return ch(static_cast<char>('0' + virtualKey - 24));
    if (character < 1 || character > 127)
        return {};
    if (character == '\r' || character == '\n')
        return {Kind::Enter, 0};
    if (character == 27)
        return {Kind::Escape, 0};
    if (character == 8)
        return {Kind::Backspace, 0};
    return ch(static_cast<char>(character));
}

// NotUsed means the key had no meaning for the entry; the other results mean it was taken. A
// negative target means no control has the entry, and then no key is used.
EntryResult handleEntryKey(ValueEntry& entry, EntryKey key, std::int64_t nowMs) {
    using Kind = EntryKey::Kind;
    if (entry.target < 0)
        return EntryResult::NotUsed;
    std::string& text = entry.text;
    // This runs before the key is looked at, so a digit after a long pause starts a new number,
    // and a late Enter finds no text and commits nothing.
    if (!text.empty() && nowMs - entry.lastKeyMs > kEntryExpiryMs) {
        text.clear();
        entry.lastKeyMs = 0;
    }
    switch (key.kind) {
        case Kind::Enter:
            // The text is left in place on Commit, because commitValueEntry still has to read it.
            return text.empty() ? EntryResult::NotUsed : EntryResult::Commit;
        case Kind::Escape:
            if (text.empty())
                return EntryResult::NotUsed;
            text.clear();
            entry.lastKeyMs = 0;
            return EntryResult::Cancelled;
        case Kind::Backspace:
            if (text.empty())
                return EntryResult::NotUsed;
            text.pop_back();
            entry.lastKeyMs = nowMs;
            return EntryResult::Edited;
        case Kind::Other:
            return EntryResult::NotUsed;
        case Kind::Character:
            break;
    }
    const char c = key.character;
    if (c >= '0' && c <= '9') {
        // A digit that no longer fits is dropped but still reported as Edited, so it counts as
        // used.
        if (text.size() < kEntryMaxChars) {
            text.push_back(c);
            entry.lastKeyMs = nowMs;
        }
        return EntryResult::Edited;
    }
    // A sign may be typed at any time and goes to the front: "12" then '-' gives "-12", and '+'
    // after that gives "+12".
    if (c == '+' || c == '-') {
        if (text.empty())
            text.push_back(c);
        else if (text[0] == '+' || text[0] == '-')
            text[0] = c;
        else if (text.size() < kEntryMaxChars)
            text.insert(text.begin(), c);
        entry.lastKeyMs = nowMs;
        return EntryResult::Edited;
    }
    if (c == '.') {
        if (text.find('.') != std::string::npos || text.size() >= kEntryMaxChars)
            return EntryResult::Edited;
        // A leading zero is supplied, so '-' then '.' gives "-0.".
        if (text.empty() || text == "+" || text == "-")
            text.push_back('0');
        text.push_back('.');
        entry.lastKeyMs = nowMs;
        return EntryResult::Edited;
    }
    return EntryResult::NotUsed;
}

void commitValueEntry(Instance& plugin) {
    ValueEntry& entry = plugin.editor.interaction.valueEntry;
    // The text is copied and cleared before it is parsed, so an unreadable entry is gone too and a
    // second Enter does not apply it again.
    const std::string text = entry.text;
    entry.text.clear();
    entry.lastKeyMs = 0;
    double number = 0.0;
    if (text.empty() || text == "-" || text == "+" || text == "." || !parseNumber(text, number))
        return;
    const int target = entry.target;
    // Levels are typed in percent: 80 gives 0.8 and 150 is held at 1. Pans below work alike from
    // -100 to 100, so -50 gives -0.5. A target in neither range is looked up as a knob's
    // parameter.
    if (target >= kLevelTargetBase && target < kLevelTargetBase + kNumSteeringLayers) {
        plugin.engine.layers[static_cast<std::size_t>(target - kLevelTargetBase)].level =
            static_cast<float>(std::clamp(number / 100.0, 0.0, 1.0));
        steeringChanged(plugin);
    } else if (target >= kPanTargetBase && target < kPanTargetBase + kNumSteeringLayers) {
        plugin.engine.layers[static_cast<std::size_t>(target - kPanTargetBase)].pan =
            static_cast<float>(std::clamp(number / 100.0, -1.0, 1.0));
        steeringChanged(plugin);
    } else if (const KnobSpec* knob = knobFor(target)) {
        // The number is in the knob's own units and is scaled to 0..1: on a knob from 0 to 200, 50
        // gives 0.25. The knob's minimum and maximum must differ, since their difference is the
        // divisor.
        const double v = std::clamp(number, knob->minimum, knob->maximum);
        double t = (v - knob->minimum) / (knob->maximum - knob->minimum);
        // The snap knob's scale runs against its parameter, so 0.25 of the way along is stored as
        // 0.75.
        if (knob->parameter == kParamSnap)
            t = 1.0 - t;
        writeParameter(plugin, knob->parameter, static_cast<float>(std::clamp(t, 0.0, 1.0)));
    }
}

// Text typed for the previous target is discarded, not applied, so it cannot end up on the new
// control.
void focusValueEntry(Instance& plugin, int target) {
    ValueEntry& entry = plugin.editor.interaction.valueEntry;
    entry.target = target;
    entry.text.clear();
    entry.lastKeyMs = 0;
}

void autosaveNow(Instance& plugin) {
    if (EditorServices& services = editorServices(); services.writeVault != nullptr) {
        const std::string& chunk = buildStateChunk(plugin);
        if (!chunk.empty())
            services.writeVault(plugin, chunk);
    }
    // The pending edit is cleared and the time taken even if nothing was written, so the next
    // autosave waits for a new edit or interval.
    plugin.vault.autosavePending = false;
    plugin.vault.lastSnapshotNs = steadyNs();
}

}  // namespace qv::editor
