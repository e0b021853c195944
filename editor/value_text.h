// The pure rules behind what the editor shows: note names, value texts, harmony labels,
// the wheel's hit test, orbit positions, the ribbon's range and the pitch panel's texts.
// No drawing, no state: each answer follows from its arguments alone.
#pragma once

#include <string>
#include <string_view>

#include "editor/view_state.h"
#include "params/param_math.h"
#include "platform/canvas.h"

namespace qv::editor {

// "C" .. "B" for pitch class 0..11 (taken into 0..11 first).
const char* pitchClassName(int pitchClass) noexcept;
// "--" below 12 or above 120, else the rounded note with its octave: 60 -> "C4".
std::string noteName(double midiNote);

// Semitones of layer interval mode m; the third is minor for scale index 2, 3 and 5.
int harmonyInterval(int mode, int scale) noexcept;
// The mode's label, with the note "(G)" of root + interval appended when withNote is set
// (never for modes 0 and 1).
std::string harmonyLabel(int mode, int rootPitchClass, int scale, bool withNote);

// The value text of the knob for parameter index p at normalised value v.
std::string knobValueText(int parameter, float v);
// "L%d", "R%d" or "C" for a layer pan of -1..1.
std::string panText(float pan);

// -1, outer sector 0..11 or inner sector 12..23 under client point (x, y).
int wheelSectorAt(double x, double y) noexcept;
// Major (outer) and relative minor (inner) pitch class of sector s = 0..11.
int outerSectorPitchClass(int s) noexcept;
int innerSectorPitchClass(int s) noexcept;
const char* outerSectorLabel(int s) noexcept;
const char* innerSectorLabel(int s) noexcept;

// Centre of layer j's node in the soundstage.
platform::PointF orbitNodePosition(int layer, float pan, float level) noexcept;

// Bottom note + 1 of the ribbon's eleven-semitone window for target note T, and the y of
// note n in it.
int ribbonBase(double targetNote) noexcept;
double ribbonY(double note, int base) noexcept;

using qv::roundHalfAway;

// The values every live display derives from one view.
struct PitchDerived {
    int root = 0;  // P
    bool detectionValid = false;
    double detectedNote = 60;  // D
    double targetNote = 60;    // T
    double pitchShift = 0;     // V, semitones
    int highlighted = 0;       // u
    bool minorScale = false;
    double hardTune = 0;  // H = HrdTune
};
PitchDerived derivePitch(const ViewState& view) noexcept;

// The pitch panel's status line, left note text and right note text.
std::string pitchStatusText(const ViewState& view, const PitchDerived& d);
std::string detectedNoteText(const ViewState& view, const PitchDerived& d);
std::string targetNoteText(const ViewState& view, const PitchDerived& d);

// The wheel hub's two lines.
std::string hubLine1(const ViewState& view, const PitchDerived& d);
std::string hubLine2(const ViewState& view, const PitchDerived& d);

// Each byte of text as its own character (ISO 8859-1), in UTF-8: program names are shown
// widened byte by byte, whatever encoding the host wrote them in.
std::string widenedText(std::string_view bytes);

// The program selector's text "%s  (%s %s)  v".
std::string programSelectorText(const ViewState& view);
// Scale short name by engine scale index 0..6: "CHR", "MAJ", ...
const char* scaleShortName(int scale) noexcept;

}  // namespace qv::editor
