// The editor's lifecycle and paint pipeline.
//
// The window is an X11 child of the host's parent window; everything on it is drawn into
// three cached image layers: Background (static art, built once per open), Console
// (background plus every control, rebuilt when something a control shows changed) and
// Frame (console plus the live displays and overlays, rebuilt on every paint), and the
// Frame layer is copied to the window whole. A 25 ms timer, driven from the host's
// editor-idle request, repaints while anything moves and stops four ticks after
// everything went quiet.
//
// [ui] Everything here runs on the host's UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "editor/view_state.h"

namespace qv {

struct Instance;

namespace platform {
class Surface;
}

// Window pixels per console pixel (1, 1.5 or 2): QV_EDITOR_SCALE when set to one of
// these, else EditorScale in the settings file's [Editor] section, else what the
// desktop's Xft.dpi asks for. Decided once per instance.
double editorScale(Instance& plugin);
// The window's size in pixels at that scale: what the host is told to make room for.
int editorPixelWidth(Instance& plugin);
int editorPixelHeight(Instance& plugin);

// Opens the window inside the X window `parent`. False without a parent or when the
// window cannot be created. A second open while open replaces nothing, shows the window
// if its close dot hid it, and answers true.
bool openEditor(Instance& plugin, std::uintptr_t parent);
// False when no window exists.
bool closeEditor(Instance& plugin) noexcept;
bool editorIsOpen(const Instance& plugin) noexcept;
// The open window's X window id, 0 when closed: what an LV2 host embeds.
std::uintptr_t editorWindowHandle(const Instance& plugin) noexcept;
// The host's editor-idle request: handles the window's events and its timer.
void idleEditor(Instance& plugin);
// The last picture the window was given (the Frame layer, at the editor's scale); null
// before the first paint and after the window closed.
const platform::Surface* editorFrameSurface(const Instance& plugin) noexcept;
// Offers text on the open window's CLIPBOARD and PRIMARY selections, pasteable while the
// window exists; false when it is closed or the selections could not be taken.
bool offerEditorText(Instance& plugin, const std::string& utf8);
// Asks for a repaint of the open window; nothing when closed.
void requestEditorRepaint(Instance& plugin) noexcept;
// Gives the open window the keyboard, if the pointer is inside it.
void focusEditorWindow(Instance& plugin);

// One timer tick.
void editorTimerTick(Instance& plugin);
// The paint pipeline without the window: brings the layers up to date and returns the
// Frame layer, or null when a surface could not be created. Also what a window capture
// sees. With onlyWhatChanged, the live displays are redrawn only where they changed, as
// the timer's paints do; the frame must come out the same either way.
const platform::Surface* renderEditorFrame(Instance& plugin, bool onlyWhatChanged = false);
// What a paint shows, taken from the instance now.
editor::ViewState captureView(const Instance& plugin);

// Releases the layers and knob bodies; harmless when there are none.
void releaseEditorResources(Instance& plugin) noexcept;

}  // namespace qv
