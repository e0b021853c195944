// The editor's state kept in the instance; it survives closing and reopening the
// editor window. Everything but the two validity flags and the atomics belongs to the
// host's UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/feedback_panel.h"
#include "editor/update_panel.h"
#include "engine/relaxed.h"
#include "params/parameter_store.h"

namespace qv {

namespace platform {
class Surface;
class EditorWindow;
class FileDialog;
}  // namespace platform

// The HARD TUNE knob couples seven other parameters; engaging it remembers their values
// so that backing the knob off can give them back.
struct HardTuneMacro {
    bool guard = false;
    bool engaged = false;
    std::array<float, 7> snapshot{};  // Snap, Human, Detune, FmtVar, DryWet, LyrMix, SpcRev

    void clear() noexcept {
        engaged = false;
        snapshot.fill(0.f);
    }
};

// Typed value entry: target ids are a parameter index 0..47 for a knob, 100 + j for the
// pan and 104 + j for the level of layer j.
struct ValueEntry {
    int target = -1;
    std::string text;  // at most 10 characters
    std::int64_t lastKeyMs = 0;
};

inline constexpr int kPanTargetBase = 100;
inline constexpr int kLevelTargetBase = 104;

// Hover, drag and list state; indices are -1 for none.
struct EditorInteraction {
    int knobDrag = -1;  // row of the knob table
    double dragAnchorY = 0.0;
    int knobHover = -1;
    bool programListOpen = false;
    int programHoverRow = -1;
    int programScroll = 0;
    int dotHover = -1;  // 0 close, 1 dry/wet, 2 power
    bool saveHover = false;
    bool loadHover = false;
    bool recoverHover = false;
    bool feedbackHover = false;
    bool versionHover = false;
    bool bodyHover = false;
    bool hardHover = false;
    bool liveHover = false;
    int moduleHover = -1;  // 0..5
    int scaleHover = -1;   // 0..5, left to right
    int wheelHover = -1;   // 0..11 outer, 12..23 inner sector
    int panHover = -1;     // layer 0..3
    int panDrag = -1;
    int faderDrag = -1;
    int orbitHover = -1;
    int orbitDrag = -1;
    ValueEntry valueEntry;
};

// The preset files and the crash vault as the editor handles them (editor/editor_files.cpp).
struct EditorFiles {
    std::unique_ptr<platform::FileDialog> dialog;  // a SAVE or LOAD dialog still open
    bool dialogSaves = false;
    // LOAD where no dialog program is installed: the presets folder as a list.
    bool presetListOpen = false;
    std::vector<std::string> presetFiles;
    int presetHoverRow = -1;
    int presetScroll = 0;
    // A line about the last file action, shown for a few seconds.
    std::string status;
    int statusTicks = 0;
    // Whether a crash vault exists, looked up now and then rather than on every paint.
    bool vaultExists = false;
    int vaultCheckTicks = 0;
};

struct EditorLayers;   // the paint layers and knob bodies, editor/editor.cpp
struct EditorSession;  // the open window and its event handler, editor/editor.cpp

struct EditorState {
    EditorState();
    ~EditorState();
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // Paint-layer validity. Program selection and state restore clear these from the
    // host's thread while the editor's timer reads them.
    Relaxed<bool> backgroundValid{false};
    Relaxed<bool> consoleValid{false};
    HardTuneMacro hardTuneMacro;
    EditorInteraction interaction;
    EditorFiles files;
    editor::UpdatePanel updatePanel;
    editor::FeedbackPanel feedbackPanel;
    // The last amount each module button switched off: ALM, DE-ESS, COMP, SPACE, WARP.
    std::array<float, 5> moduleMemory{0.45f, 0.5f, 0.5f, 0.28f, 0.35f};
    // Window pixels per console pixel: 1, 1.5 or 2, decided when the host first asks for
    // the editor's size (0 until then) and kept for the instance's lifetime, since hosts
    // size their frame once.
    double scale = 0.0;

    // The surfaces exist from the first paint until the window closes; the session while
    // the window is open.
    std::unique_ptr<EditorLayers> layers;
    std::unique_ptr<EditorSession> session;
    int idleTicks = 0;
    int lastUpdateState = 0;  // the update check's state at the previous tick
    // The Parameter store as the console last showed it: a change flag that no audio
    // thread consumes (processing switched off) must not keep the console rebuilding.
    std::array<float, kNumParameters> shownParams{};
    // Counted for the tests and the preview tool: paints done, console rebuilds.
    int paintCount = 0;
    int wholePaints = 0;  // of them, paints of the whole window rather than the live rectangles
    int consoleBuilds = 0;
};

// Editors open in this process, over all instances.
int openEditorCount() noexcept;

}  // namespace qv
