// The console: the static Background layer and the Console layer's controls, plus the
// overlays the Frame layer draws last (typed value box, program list, host-shield banner).
//
// [ui] Painters draw the given view into a canvas and keep no state.
#pragma once

#include "editor/theme.h"
#include "editor/view_state.h"

namespace qv::editor {

// Backdrop, glows, screws, header, logo, panel frames, window border.
void paintBackground(Canvas& canvas);
// Every control over a copy of the Background layer: program selector, header buttons,
// status dots, wheel body, target mode and scale buttons, toggles, knobs, module buttons
// and the vertical harmonic console.
void paintConsole(Canvas& canvas, const ViewState& view, const KnobBodies& bodies);
// Typed value box, program list, host-shield banner, in that order.
void paintOverlays(Canvas& canvas, const ViewState& view);

}  // namespace qv::editor
