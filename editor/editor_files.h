// SAVE, LOAD and RECOVER, and the crash vault's autosave, as the editor runs them.
//
// The dialogs are programs of the desktop's (zenity, kdialog) run as child processes: the
// editor keeps pumping while one is open and takes the answer when it has ended, polled
// from the timer. Where no dialog program is installed, SAVE writes into the presets
// folder under the program's name and LOAD lists that folder in the editor.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include <string>

namespace qv {

struct Instance;

namespace editor {

// The product's key for its crash vault.
inline constexpr const char* kVaultKey = "QuorviVoice";

void savePresetFromEditor(Instance& plugin);
void loadPresetFromEditor(Instance& plugin);
// Restores the crash vault as a state; false when there is none or it is empty.
bool recoverFromVault(Instance& plugin);
void writeVaultFromEditor(Instance& plugin, const std::string& chunk);

// Loads the preset of row i of the open preset list and closes the list.
void loadListedPreset(Instance& plugin, int row);
// Shows a line about a file action for a few seconds.
void showStatus(Instance& plugin, std::string text);

// The timer's part: an ended dialog's answer, the status line's time, the vault's presence.
void filesTimerTick(Instance& plugin);

}  // namespace editor
}  // namespace qv
