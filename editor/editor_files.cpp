// The editor's file actions.
#include "editor/editor_files.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/instance.h"
#include "editor/edit_actions.h"
#include "editor/editor.h"
#include "persistence/crash_vault.h"
#include "persistence/preset_file.h"
#include "persistence/state_chunk.h"
#include "platform/file_dialog.h"

namespace qv::editor {
namespace {

// Saves and loads presets from the editor and keeps track of the crash vault, all without blocking
// the UI. A save or load starts a file dialog and returns; filesTimerTick polls that dialog on
// later ticks and does the file work once it has finished. When no dialog can be started, a save
// goes straight to an unused name and a load opens the list drawn in the editor. Results reach the
// user through showStatus, whose line the same tick counts down and clears.
constexpr int kStatusTicks = 160;     // 4 s of the 25 ms timer
constexpr int kVaultCheckTicks = 40;  // once a second

// The file's name without its folder, for a short status line.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path as a user writes it: the home folder as "~".
std::string shortPath(const std::string& path) {
    const char* home = std::getenv("HOME");
    const std::size_t n = home != nullptr ? std::strlen(home) : 0;
    // The character after the home folder must be a slash: with HOME=/home/ann, /home/ann/a.qvp
    // becomes ~/a.qvp while /home/anna/a.qvp stays whole. An unset, empty or one-character HOME
    // shortens nothing.
    if (n > 1 && path.compare(0, n, home) == 0 && path.size() > n && path[n] == '/')
        return "~" + path.substr(n);
    return path;
}

void saveTo(Instance& plugin, const std::string& path) {
    if (savePresetFile(path, plugin))
        showStatus(plugin, "SAVED " + shortPath(path));
    else
        showStatus(plugin, "COULD NOT SAVE " + shortPath(path));
}

void loadFrom(Instance& plugin, const std::string& path) {
    if (loadPresetFile(plugin, path))
        showStatus(plugin, "LOADED " + fileNameOf(path));
    else
        showStatus(plugin, "COULD NOT READ " + shortPath(path));
}

void refreshVaultPresence(Instance& plugin) {
    EditorFiles& files = plugin.editor.files;
    const bool exists = crashVaultExists(kVaultKey);
    // The console shows whether a vault exists, so it is rebuilt only when the answer flips, not
    // at every check.
    if (exists != files.vaultExists) {
        files.vaultExists = exists;
        plugin.editor.consoleValid = false;
        requestEditorRepaint(plugin);
    }
    // Restarted on every call, so a check made right after a vault write also postpones the
    // periodic one.
    files.vaultCheckTicks = kVaultCheckTicks;
}

}  // namespace

// A new message replaces the current one and gets the full time. The text is an overlay, so a
// repaint is enough and the console stays valid.
void showStatus(Instance& plugin, std::string text) {
    EditorFiles& files = plugin.editor.files;
    files.status = std::move(text);
    files.statusTicks = kStatusTicks;
    requestEditorRepaint(plugin);
}

void savePresetFromEditor(Instance& plugin) {
    EditorFiles& files = plugin.editor.files;
    if (files.dialog)
        return;  // one dialog at a time; the open one has the answer
    const std::string folder = presetsFolder(true);
    if (folder.empty()) {
        showStatus(plugin, "NO FOLDER FOR PRESETS (NEITHER XDG_CONFIG_HOME NOR HOME IS SET)");
        return;
    }
    files.dialog =
        platform::FileDialog::start(platform::FileDialog::Kind::Save, folder, plugin.programName);
    // Kept for filesTimerTick, which learns of the dialog's end much later and must know which
    // action it was for.
    files.dialogSaves = true;
    if (!files.dialog)
        saveTo(plugin, unusedPresetPath(folder, plugin.programName));
}

void loadPresetFromEditor(Instance& plugin) {
    EditorFiles& files = plugin.editor.files;
    if (files.dialog)
        return;
    const std::string folder = presetsFolder(true);
    files.dialog =
        platform::FileDialog::start(platform::FileDialog::Kind::Open, folder, std::string());
    files.dialogSaves = false;
    if (files.dialog)
        return;
    // Rows of the drawn list index this vector, so it is filled before the list opens.
    files.presetFiles = folder.empty() ? std::vector<std::string>() : presetFilesIn(folder);
    if (files.presetFiles.empty()) {
        showStatus(plugin,
                   folder.empty() ? "NO PRESETS FOLDER" : "NO PRESETS IN " + shortPath(folder));
        return;
    }
    files.presetListOpen = true;
    files.presetHoverRow = -1;
    files.presetScroll = 0;
    requestEditorRepaint(plugin);
}

void loadListedPreset(Instance& plugin, int row) {
    EditorFiles& files = plugin.editor.files;
    files.presetListOpen = false;
    files.presetHoverRow = -1;
    // A row outside the list only closes it.
    if (row >= 0 && row < static_cast<int>(files.presetFiles.size()))
        loadFrom(plugin, files.presetFiles[static_cast<std::size_t>(row)]);
    requestEditorRepaint(plugin);
}

bool recoverFromVault(Instance& plugin) {
    if (!crashVaultExists(kVaultKey))
        return false;
    const std::string text = readCrashVault(kVaultKey);
    if (text.empty())
        return false;
    // Reached only with non-empty vault text; otherwise the instance keeps its current state.
    restoreStateChunk(plugin, text.data(), text.size());
    return true;
}

void writeVaultFromEditor(Instance& plugin, const std::string& chunk) {
    writeCrashVault(kVaultKey, chunk);
    refreshVaultPresence(plugin);
}

void filesTimerTick(Instance& plugin) {
    EditorFiles& files = plugin.editor.files;
    if (files.dialog && files.dialog->poll()) {
        std::string chosen = files.dialog->chosenPath();
        const bool saves = files.dialogSaves;
        // Nobody was asked about replacing the file the added extension names: it stays,
        // and the preset goes beside it.
        if (saves && files.dialog->extensionAdded() && access(chosen.c_str(), F_OK) == 0) {
            const std::size_t slash = chosen.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : chosen.substr(0, slash);
            const std::string name = fileNameOf(chosen);
            // Drops the four characters of the extension: Lead.qvp gives Lead, from which a free
            // name in the same folder is made.
            chosen = unusedPresetPath(folder, name.substr(0, name.size() - 4));
        }
        // The path and the action were copied out above; clearing the pointer lets the next dialog
        // open. A dialog that ended without a path changes nothing.
        files.dialog.reset();
        if (!chosen.empty()) {
            if (saves)
                saveTo(plugin, chosen);
            else
                loadFrom(plugin, chosen);
        }
    }
    if (files.statusTicks > 0 && --files.statusTicks == 0) {
        files.status.clear();
        requestEditorRepaint(plugin);
    }
    // Opening the editor sets this to 0, so the first tick checks at once and later ones every 40
    // ticks.
    if (--files.vaultCheckTicks <= 0)
        refreshVaultPresence(plugin);
}

}  // namespace qv::editor
