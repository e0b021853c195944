// The four displays: the circle-of-fifths wheel, the pitch steering panel, the soundstage
// orbit and the vertical harmonic console. The wheel body, the harmonic console and the
// parts of the pitch panel and the soundstage that only a console change can change
// belong to the Console layer; the wheel's live markers and the rest of the pitch panel
// and the soundstage are redrawn on every paint of the Frame layer.
//
// [ui] Painters draw the given view into a canvas and keep no state.
#pragma once

#include <array>
#include <string>

#include "editor/layout.h"
#include "editor/theme.h"
#include "editor/view_state.h"

namespace qv::editor {

// Console layer.
void paintWheelBody(Canvas& canvas, const ViewState& view);
void paintHarmonicConsole(Canvas& canvas, const ViewState& view, const KnobBodies& bodies);
void paintPitchPanelBase(Canvas& canvas, const ViewState& view);
void paintSoundstageBase(Canvas& canvas);

// Frame layer, in this order.
void paintWheelMarkers(Canvas& canvas, const ViewState& view);
void paintPitchPanel(Canvas& canvas, const ViewState& view);
void paintSoundstage(Canvas& canvas, const ViewState& view);

// The soundstage in its two parts: the layer nodes, which change with the steering and the
// target note, and the lead at the centre, whose halo follows the output level on every
// tick. A paint can keep the nodes drawn from an earlier one while they stay the same.
struct StageNode {
    bool enabled = false;
    bool dragged = false;
    bool hovered = false;
    PointF at;
    std::string name;
    std::string sub;
    bool operator==(const StageNode& o) const {
        return enabled == o.enabled && dragged == o.dragged && hovered == o.hovered &&
               at.x == o.at.x && at.y == o.at.y && name == o.name && sub == o.sub;
    }
};
using StageNodes = std::array<StageNode, 4>;
StageNodes stageNodesOf(const ViewState& view);
void paintSoundstageNodes(Canvas& canvas, const StageNodes& nodes);
void paintSoundstageLead(Canvas& canvas, const ViewState& view);
// Where the pitch panel's moving parts are: its note box and its ribbon.
inline constexpr platform::RectF kPitchLiveRects[2] = {{338, 86, 472, 56}, {338, 150, 472, 128}};
// The square the lead's halo, disc and texts stay inside.
inline constexpr platform::RectF kStageLeadRect{532, 386, 84, 84};

// The pitch panel in its two parts: the status and the ribbon's note names, which change
// now and then, and the notes, meters and traces, which move while a voice sings.
struct PitchTexts {
    bool midiLive = false;
    std::string status;
    int ribbonBase = 0;
    bool operator==(const PitchTexts&) const = default;
};
PitchTexts pitchTextsOf(const ViewState& view);
void paintPitchPanelTexts(Canvas& canvas, const PitchTexts& texts);
void paintPitchPanelTraces(Canvas& canvas, const ViewState& view);

// What the wheel's markers show, to tell whether a paint must redraw them.
struct WheelMarks {
    bool midiLive = false;
    unsigned heldClasses = 0;
    int leadClass = -1;
    int detectedClass = -1;
    bool operator==(const WheelMarks&) const = default;
};
WheelMarks wheelMarksOf(const ViewState& view);

}  // namespace qv::editor
