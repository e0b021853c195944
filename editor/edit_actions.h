// Every change the editor makes: the parameter write that tells the host, the HARD TUNE
// macro, steering edits of the engine fields the editor owns, module toggles, layer
// presets, the typed value entry, and the hooks through which the header's buttons reach
// the parts of the product that own them.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct Instance;
struct ValueEntry;

namespace editor {

enum class UpdateChoice;

// The editor's parameter write: clamps to 0..1, stores atomically, flags the store for
// the audio thread, marks the state as edited and asks the host to record it. HrdTune
// goes through the macro. Indices outside 0..47 are ignored.
void writeParameter(Instance& plugin, int index, float value);
// HrdTune set to x with the seven parameters it couples (see edit_actions.cpp).
void runHardTuneMacro(Instance& plugin, float x);
// After an edit of the engine fields the editor owns: they are no host parameters, so
// only the saved state (and the autosave) learns of them.
void steeringChanged(Instance& plugin);
// Module button k, left to right: ALM, DE-ESS, COMP, VOC EQ, SPACE, WARP.
void toggleModule(Instance& plugin, int k);
// Layer preset 0..3 (DUO, WIDE DBL, +5 / +9, OCTAVE) into the four strips: a steering
// edit like any other, so the autosave and the console learn of it.
void applyLayerPresetFromEditor(Instance& plugin, int preset);

// What one key means to the typed value entry.
struct EntryKey {
    enum class Kind { Other, Backspace, Enter, Escape, Character };
    Kind kind = Kind::Other;
    char character = 0;  // a digit, '+', '-' or '.' for Kind::Character
};
// A VST 2.x key request: its virtual key code, else its character code.
EntryKey entryKeyFromVst(int character, int virtualKey) noexcept;

enum class EntryResult { NotUsed = 0, Edited = 1, Commit = 2, Cancelled = 3 };
// One key for the entry, nowMs on the steady clock.
EntryResult handleEntryKey(ValueEntry& entry, EntryKey key, std::int64_t nowMs);
// Applies the entry's text to its target, then clears the text; the target stays.
void commitValueEntry(Instance& plugin);
// Makes a control the entry's target with no text.
void focusValueEntry(Instance& plugin, int target);

std::int64_t steadyMs() noexcept;
std::int64_t steadyNs() noexcept;

// The parts of the product the header's buttons start, and the crash vault's writer: the
// preset files and the vault (editor_files.h) from the start, the others once the parts
// that own them fill them in. While one is empty its button does nothing; tests put
// their own in.
struct EditorServices {
    void (*savePreset)(Instance&) = nullptr;
    void (*loadPreset)(Instance&) = nullptr;
    // Restores the crash vault as a state; false when there is none or it is empty.
    bool (*recoverVault)(Instance&) = nullptr;
    void (*startFeedback)(Instance&) = nullptr;
    // The version badge: the update flow when an update is ready, else a new check.
    void (*versionBadge)(Instance&) = nullptr;
    // Writes a state chunk text to the crash vault.
    void (*writeVault)(Instance&, const std::string&) = nullptr;
    // What the user chose in the update panel (it has closed by then).
    void (*updateChoice)(Instance&, UpdateChoice) = nullptr;
};
EditorServices& editorServices() noexcept;

// Writes the state to the crash vault now (when there is a writer and the state is not
// empty) and clears the pending edit.
void autosaveNow(Instance& plugin);

}  // namespace editor
}  // namespace qv
