// The update panel: the installed and the published build, the release notes and three
// choices, drawn as an overlay in the middle of the console rather than as a window of its
// own, whose message loop would freeze the host's user interface. While it is open it
// takes all mouse and key input of the editor.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include <string>

#include "platform/canvas.h"

namespace qv::editor {

// A snapshot of the update check, taken when the panel opens; it does not change while
// the panel is open.
struct UpdatePanelData {
    std::string productName = "QuorviVoice";
    std::string installedVersion;
    int installedBuild = 0;
    std::string manifestVersion;  // empty: the installed one is shown
    int manifestBuild = 0;        // 0: the installed one is shown
    std::string manifestNotes;    // empty: a line saying the installed build is current
    int shownState = 0;           // 3: an update is ready
};

// What the user chose: the updater, the release portal, or nothing.
enum class UpdateChoice { Updater = 6, Portal = 7, Close = 2 };

struct UpdatePanel {
    bool open = false;
    UpdatePanelData data;
    int hover = -1;  // 0 primary button, 1 portal, 2 close button, 3 close glyph
};

// The panel's place in the console, 500 x 326, centred.
inline constexpr double kPanelX = 340.0;
inline constexpr double kPanelY = 177.0;
inline constexpr double kPanelW = 500.0;
inline constexpr double kPanelH = 326.0;

void paintUpdatePanel(platform::Canvas& canvas, const UpdatePanel& panel);
// Hover index for console point (x, y), -1 for none.
int updatePanelHoverAt(double x, double y) noexcept;
// The choice a left press at (x, y) makes; false when the press chooses nothing.
bool updatePanelChoiceAt(double x, double y, UpdateChoice& choice) noexcept;

}  // namespace qv::editor
