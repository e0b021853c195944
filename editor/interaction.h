// What the mouse and the keyboard do to the console: the hit regions in the order they are
// tried, the drags with their sensitivities, resets, the wheel, hover tracking with the
// cursor it implies, and the routing of keys to the typed value entry.
//
// Positions are console coordinates (the 1180 x 680 layout), whatever the editor's scale:
// the window divides by it before anything here sees an event.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include "editor/feedback_panel.h"
#include "editor/update_panel.h"
#include "platform/editor_window.h"

namespace qv {

struct Instance;

namespace editor {

// The window-side effects input asks for.
class InputWindow {
public:
    virtual void captureMouse() = 0;
    virtual void releaseMouse() = 0;
    virtual void takeFocus() = 0;
    virtual void hideEditor() = 0;
    virtual void setCursor(platform::CursorShape shape) = 0;

protected:
    ~InputWindow() = default;
};

void leftDown(Instance& plugin, InputWindow& window, double x, double y,
              platform::Modifiers modifiers);
void leftUp(Instance& plugin, InputWindow& window);
void doubleClick(Instance& plugin, InputWindow& window, double x, double y,
                 platform::Modifiers modifiers);
void rightDown(Instance& plugin, double x, double y);
// steps > 0 is up (away from the user); 0 or less counts as down.
void wheel(Instance& plugin, double x, double y, int steps, platform::Modifiers modifiers);
void pointerMoved(Instance& plugin, double x, double y, platform::Modifiers modifiers);
// The pointer left the window: nothing is hovered any more (drags go on).
void pointerLeft(Instance& plugin);

// The update panel: open with a snapshot of the check; closed by a choice (or by the
// editor itself), which goes to editorServices().updateChoice.
void openUpdatePanel(Instance& plugin, const UpdatePanelData& data);
void closeUpdatePanel(Instance& plugin, UpdateChoice choice);
// The feedback panel opens with what a report did; closing it hands the answer to the
// instance's feedback service.
void openFeedbackPanel(Instance& plugin, const FeedbackPanelData& data);
void closeFeedbackPanel(Instance& plugin, bool yes);
// Whether a panel that takes all input is open.
bool panelOpen(const Instance& plugin) noexcept;

// The cursor the hover and drag state asks for.
platform::CursorShape cursorFor(const Instance& plugin) noexcept;

// A key from the host's key request (VST 2.x character and virtual key codes): true when
// the entry used it, false to let the host handle it.
bool hostKeyDown(Instance& plugin, int character, int virtualKey);
bool hostKeyUp(const Instance& plugin) noexcept;
// A key pressed in the editor's own window.
bool windowKeyDown(Instance& plugin, const platform::KeyEvent& key);

}  // namespace editor
}  // namespace qv
