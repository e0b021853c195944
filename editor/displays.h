// The four displays: the circle-of-fifths wheel, the pitch steering panel, the soundstage
// orbit and the vertical harmonic console. The wheel body and the harmonic console belong
// to the Console layer; the wheel's live markers, the pitch panel and the soundstage are
// redrawn on every paint of the Frame layer.
//
// [ui] Painters draw the given view into a canvas and keep no state.
#pragma once

#include "editor/theme.h"
#include "editor/view_state.h"

namespace qv::editor {

// Console layer.
void paintWheelBody(Canvas& canvas, const ViewState& view);
void paintHarmonicConsole(Canvas& canvas, const ViewState& view, const KnobBodies& bodies);

// Frame layer, in this order.
void paintWheelMarkers(Canvas& canvas, const ViewState& view);
void paintPitchPanel(Canvas& canvas, const ViewState& view);
void paintSoundstage(Canvas& canvas, const ViewState& view);

}  // namespace qv::editor
