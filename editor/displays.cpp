// The four displays are drawn straight from the view with the theme's primitives; every
// text and rule they show (note names, harmony labels, the ribbon window, the pitch
// panel's lines) comes from value_text, so the hit tests and the painters cannot drift
// apart. The wheel's sectors are ring segments built from two opposed arcs, which closes
// each one into a single path that is filled and then outlined.
#include "editor/displays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/layout.h"
#include "editor/value_text.h"
#include "engine/engine_state.h"
#include "engine/steering_layer.h"

namespace qv::editor {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The % operator keeps the sign of its left operand, so a plain note % 12 gives -1 for note -1.
// Adding 12 and reducing again gives 11, and note 60 still gives 0. Callers use the result as a
// shift count, which must not be negative.
int pitchClassOf(int note) noexcept {
    return ((note % 12) + 12) % 12;
}

// Canvas y grows downwards, so angles run clockwise: 0 degrees is to the right, 90 below and -90
// above the wheel centre.
PointF wheelPoint(double radius, double angleDeg) noexcept {
    const double a = angleDeg * kPi / 180.0;
    return {kWheelCx + radius * std::cos(a), kWheelCy + radius * std::sin(a)};
}

// Sector 0 is centred at the top and the others follow clockwise in steps of 30 degrees: sector 3
// gives 0, to the right, and sector 6 gives 90, at the bottom.
double sectorCentreDeg(int s) noexcept {
    return s * 30.0 - 90.0;
}

RectF circleBox(PointF centre, double radius) noexcept {
    return {centre.x - radius, centre.y - radius, 2.0 * radius, 2.0 * radius};
}

// Centred on a point: the text helpers centre on (x, y) for a rectangle without size.
void textAt(Canvas& canvas, const std::string& text, const Font& font, double x, double y,
            Argb colour) {
    textCentred(canvas, text.c_str(), font, RectF{x, y, 0.0, 0.0}, colour);
}

// The larger disc goes first so that the smaller one stays visible on it. All markers sit at the
// same radius, so two markers in one sector are concentric and the later one covers the middle of
// the earlier.
void markerDiscs(Canvas& canvas, int s, double outerDiameter, Argb outer, double innerDiameter,
                 Argb inner) {
    const PointF c = wheelPoint(kWheelMarkerRadius, sectorCentreDeg(s));
    canvas.fillEllipse(circleBox(c, outerDiameter / 2.0), Brush::solid(outer));
    canvas.fillEllipse(circleBox(c, innerDiameter / 2.0), Brush::solid(inner));
}

// dx and dy are half extents, so 7 and 5 give a stroke 14 wide and 10 high. It rises from lower
// left to upper right because the left end has the larger y.
void strikeThrough(Canvas& canvas, PointF at, double dx, double dy, const Pen& pen) {
    canvas.line({at.x - dx, at.y + dy}, {at.x + dx, at.y - dy}, pen);
}

// Takes the shorter way round the twelve sectors, so the result lies in 0 to 6. For 0 and 11 the
// ways are 1 and 11, giving 1, which makes the last sector a neighbour of the first.
int circularDistance(int a, int b) noexcept {
    const int forward = ((a - b) % 12 + 12) % 12;
    const int backward = ((b - a) % 12 + 12) % 12;
    return std::min(forward, backward);
}

// The sector of the ring the highlighted pitch class anchors the related-key shading on.
int anchorSector(const ViewState& view, const PitchDerived& d) noexcept {
    // The minor ring is searched only in scale lock with a minor scale; otherwise the highlighted
    // class is looked up on the outer ring. The same class sits in different sectors on the two
    // rings, so searching the wrong one would shade the wrong keys.
    const bool inner = view.targetMode == kTargetScaleLock && d.minorScale;
    for (int s = 0; s < 12; ++s) {
        const int pc = inner ? innerSectorPitchClass(s) : outerSectorPitchClass(s);
        if (pc == d.highlighted)
            return s;
    }
    // Reached if no sector carries the highlighted class; the top sector then serves as the
    // anchor, so callers need no special case.
    return 0;
}

}  // namespace

void paintWheelBody(Canvas& canvas, const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    const bool scaleLock = view.targetMode == kTargetScaleLock;
    const bool midiLive = view.targetMode == kTargetMidiLive;
    const int anchor = anchorSector(view, d);

    canvas.strokeEllipse({50, 98, 232, 232}, Pen::of(0xA538506C, 1.25));

    const Font outerFont = uiFont(11, true);
    const Font innerFont = uiFont(9, true);
    // The three boxes are concentric at (166, 214) with radii 112, 73 and 35. The outer ring thus
    // covers 73 to 112 and the inner ring 35 to 73. The label radii further down, 92.5 and 54, are
    // the middles of these ranges and must follow if a box changes.
    constexpr RectF kOuterBox{54, 102, 224, 224};
    constexpr RectF kMiddleBox{93, 141, 146, 146};
    constexpr RectF kHubBox{131, 179, 70, 70};

    for (int s = 0; s < 12; ++s) {
        const int outerPc = outerSectorPitchClass(s);
        const int innerPc = innerSectorPitchClass(s);
        // Marks the anchor sector and its two neighbours, on both rings. With the anchor at 0
        // these are sectors 11, 0 and 1. In click and MIDI modes nothing is shaded as related.
        const bool related = scaleLock && circularDistance(anchor, s) <= 1;
        // Bit n of the mask excludes pitch class n, on whichever ring it appears, so one bit dims
        // an outer and an inner sector. The mask counts in scale lock only; the other modes ignore
        // it.
        const bool outerExcluded = scaleLock && ((view.excludeMask >> outerPc) & 1u) != 0;
        const bool innerExcluded = scaleLock && ((view.excludeMask >> innerPc) & 1u) != 0;
        // What counts as selected depends on the target mode: the highlighted class in a scale
        // that is not minor, the clicked class, or the class of the leading MIDI note. A lead of
        // 69 selects class 9, and a negative lead selects nothing.
        bool outerSelected = false;
        if (scaleLock)
            outerSelected = !d.minorScale && outerPc == d.highlighted;
        else if (view.targetMode == kTargetClickLock)
            outerSelected = outerPc == view.clickNote;
        else if (midiLive)
            outerSelected = view.leadMidiNote >= 0 && outerPc == pitchClassOf(view.leadMidiNote);
        const bool innerSelected = scaleLock && d.minorScale && innerPc == d.highlighted;
        // One number covers both rings: 0 to 11 are the outer sectors and 12 to 23 the inner ones,
        // so 15 means inner sector 3.
        const bool outerHovered = view.interaction.wheelHover == s;
        const bool innerHovered = view.interaction.wheelHover == s + 12;
        // Half a sector, 15 degrees, before the centre angle: sector 0 runs from -105 to -75
        // degrees around its centre at -90.
        const double start = s * 30.0 - 105.0;

        Argb fill = 0xFF0B0F17;
        // The order of the tests is the priority: excluded, selected, hovered, related, plain. An
        // excluded sector therefore shows no hover. The outline and text chains use the same order
        // but have no hover case.
        if (outerExcluded)
            fill = 0xFF06080D;
        else if (outerSelected)
            fill = midiLive ? 0xFF16344A : 0xFF44361C;
        else if (outerHovered)
            fill = 0xFF1C2A3C;
        else if (related)
            fill = 0xFF121D2C;
        Argb outline = 0x87243042;
        if (outerExcluded)
            outline = 0x78602E34;
        else if (outerSelected)
            outline = midiLive ? 0xFF74CEF4 : 0xFFEAC47E;
        else if (related)
            outline = 0xAF4C86AA;
        canvas.beginPath();
        // The second arc begins at the angle where the first ended and runs back, so the implied
        // joining line is the side of the segment and closing the figure adds the other side. For
        // sector 0 that is -105 to -75 outside, then -75 to -105 inside. With both arcs in the
        // same direction the outline would cross itself.
        canvas.addArc(kOuterBox, start, 30.0);
        canvas.addArc(kMiddleBox, start + 30.0, -30.0);
        canvas.closeFigure();
        canvas.fillPath(Brush::solid(fill));
        canvas.strokePath(Pen::of(outline, outerSelected ? 1.4 : 0.85));

        const PointF outerAt = wheelPoint(92.5, sectorCentreDeg(s));
        Argb outerText = 0xFF8696AE;
        if (outerExcluded)
            outerText = 0xFF4A5262;
        else if (outerSelected)
            outerText = midiLive ? 0xFFE0F6FF : 0xFFF6E0AE;
        else if (related)
            outerText = 0xFFE8F2FC;
        textAt(canvas, outerSectorLabel(s), outerFont, outerAt.x, outerAt.y, outerText);
        if (outerExcluded)
            strikeThrough(canvas, outerAt, 7, 5, Pen::of(0xD2B8484E, 1.35));

        fill = 0xFF080B11;
        // The same priority as on the outer ring. There is no MIDI tint here because an inner
        // sector can be selected only in scale lock.
        if (innerExcluded)
            fill = 0xFF06080C;
        else if (innerSelected)
            fill = 0xFF48381C;
        else if (innerHovered)
            fill = 0xFF1C2A3C;
        else if (related)
            fill = 0xFF0F1825;
        outline = 0x7D202A3A;
        if (innerExcluded)
            outline = 0x64602E34;
        else if (innerSelected)
            outline = 0xFFEAC47E;
        else if (related)
            outline = 0x913E6C8C;
        canvas.beginPath();
        canvas.addArc(kMiddleBox, start, 30.0);
        canvas.addArc(kHubBox, start + 30.0, -30.0);
        canvas.closeFigure();
        canvas.fillPath(Brush::solid(fill));
        canvas.strokePath(Pen::of(outline, innerSelected ? 1.4 : 0.8));

        const PointF innerAt = wheelPoint(54, sectorCentreDeg(s));
        Argb innerText = 0xFF708098;
        if (innerExcluded)
            innerText = 0xFF3E4654;
        else if (innerSelected)
            innerText = 0xFFF4DAA2;
        else if (related)
            innerText = 0xFFC6DEF2;
        textAt(canvas, innerSectorLabel(s), innerFont, innerAt.x, innerAt.y, innerText);
        if (innerExcluded)
            strikeThrough(canvas, innerAt, 6, 4, Pen::of(0xBEB0444A, 1.15));

        // At most one of the two flags is true in a sector, since in scale lock the outer one
        // needs a scale that is not minor and the inner one a minor scale. One pair of discs is
        // therefore enough for both rings.
        if (outerSelected || innerSelected)
            markerDiscs(canvas, s, 14, midiLive ? 0x5070CCF2 : 0x48E8C27C, 7,
                        midiLive ? 0xFFBAEAFF : 0xFFF2D49A);
    }

    // The hub is filled after the loop so that it lies over the inner edges and outlines of the
    // sectors, which end at its rim.
    canvas.fillEllipse(kHubBox, Brush::solid(0xFF080B12));
    canvas.strokeEllipse(kHubBox, Pen::of(midiLive ? 0xF074CEF4 : 0xF0E8C27C, 1.85));
    textAt(canvas, hubLine1(view, d), uiFont(midiLive ? 14.5 : 16, true), kWheelCx, 208,
           0xFFF0F6FE);
    textAt(canvas, hubLine2(view, d), uiFont(7.8, true), kWheelCx, 226,
           midiLive ? 0xFF8AD8F8 : 0xFFE8C27C);
}

// Reduces the view to the few values the wheel markers depend on: mode, held classes, lead class
// and detected class. Held notes and the lead are gathered in MIDI mode only; otherwise those
// fields keep their defaults.
WheelMarks wheelMarksOf(const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    WheelMarks marks;
    marks.midiLive = view.targetMode == kTargetMidiLive;
    if (marks.midiLive) {
        // Notes an octave apart fold onto one bit: held notes 48, 60 and 64 set bits 0 and 4,
        // giving 0x11.
        for (int n = 0; n < 128; ++n)
            if (view.held(n))
                marks.heldClasses |= 1u << pitchClassOf(n);
        // A lead of 23 or lower yields -1, meaning no lead class. Note 24 is the first that counts
        // and gives class 0.
        marks.leadClass = view.leadMidiNote > 23 ? pitchClassOf(view.leadMidiNote) : -1;
    }
    if (d.detectionValid)
        marks.detectedClass = pitchClassOf(roundHalfAway(d.detectedNote));
    return marks;
}

// Draws over the wheel body. Held and lead notes come first and the detected pitch second; its
// disc is smaller, 13 against 15, so a rim of the held marker still shows when both fall in one
// sector.
void paintWheelMarkers(Canvas& canvas, const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    if (view.targetMode == kTargetMidiLive) {
        unsigned heldClasses = 0;
        for (int n = 0; n < 128; ++n)
            if (view.held(n))
                heldClasses |= 1u << pitchClassOf(n);
        const int leadClass = view.leadMidiNote > 23 ? pitchClassOf(view.leadMidiNote) : -1;
        for (int s = 0; s < 12; ++s) {
            const int pc = outerSectorPitchClass(s);
            const bool lead = pc == leadClass;
            // The lead is drawn even if its note is not among the held ones. A lead class of -1
            // matches no sector, so then only the held classes get a marker.
            if (!lead && ((heldClasses >> pc) & 1u) == 0)
                continue;
            markerDiscs(canvas, s, 15, lead ? 0x6974D4FA : 0x50E8C27C, 7.6,
                        lead ? 0xFFE0F8FF : 0xFFF6DCA0);
        }
    }
    // Unlike the held notes, the detected pitch is marked in all target modes.
    if (d.detectionValid) {
        const int detectedClass = pitchClassOf(roundHalfAway(d.detectedNote));
        for (int s = 0; s < 12; ++s)
            if (outerSectorPitchClass(s) == detectedClass)
                markerDiscs(canvas, s, 13, 0x5088D6F6, 7, 0xF5EEF8FF);
    }
}

// What the pitch panel shows that only a console change can change: drawn once into the
// Console layer instead of 40 times a second.
void paintPitchPanelBase(Canvas& canvas, const ViewState& view) {
    const bool midiLive = view.targetMode == kTargetMidiLive;
    const Brush boxFill = Brush::solid(0xFF080C14);
    const Pen boxPen = Pen::of(midiLive ? 0xD76CC6EE : 0xC34C88AE, 1.15);
    roundedRect(canvas, {340, 88, 468, 52}, 6, &boxFill, &boxPen);

    const Font small = uiFont(8, true);
    textLeftCentred(canvas, "DETECTED PITCH", small, 352, 99, 0xFF7E92AA);
    textAt(canvas, ">>>", uiFont(18, true), 570, 117, 0xFFE8C27C);

    const Brush ribbonFill = Brush::solid(0xFF070A11);
    const Pen ribbonPen = Pen::of(0x8C243044, 1);
    roundedRect(canvas, {340, 152, 468, 124}, 6, &ribbonFill, &ribbonPen);
    const Pen gridPen = Pen::of(0x5026344A, 1);
    for (int j = 0; j < 6; ++j) {
        // The six lines run upwards from y = 262 to 164 in steps of 19.6. paintPitchPanelTexts
        // uses the same formula for its labels, so the two must change together or the names leave
        // their lines.
        const double y = 262.0 - 19.6 * j;
        canvas.line({376, y}, {798, y}, gridPen);
    }
}

// Collects what paintPitchPanelTexts needs. That painter takes no view, so two equal PitchTexts
// give the same drawing and a kept copy of it remains valid.
PitchTexts pitchTextsOf(const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    PitchTexts t;
    t.midiLive = view.targetMode == kTargetMidiLive;
    t.status = pitchStatusText(view, d);
    t.ribbonBase = ribbonBase(d.targetNote);
    return t;
}

void paintPitchPanelTexts(Canvas& canvas, const PitchTexts& t) {
    const Font small = uiFont(8, true);
    textLeftCentred(canvas, t.status.c_str(), small, 618, 99, t.midiLive ? 0xFF94E0FC : 0xFFE8C27C);
    // Semitones above the ribbon base, from the bottom line up. With a base of 60 the labels name
    // notes 60, 62, 64, 65, 67 and 69.
    constexpr std::array<int, 6> kGridSteps{0, 2, 4, 5, 7, 9};
    for (int j = 0; j < 6; ++j) {
        const double y = 262.0 - 19.6 * j;
        textLeftCentred(canvas, noteName(t.ribbonBase + kGridSteps[j]).c_str(), small, 348, y,
                        0xFF7E92AA);
    }
}

void paintPitchPanel(Canvas& canvas, const ViewState& view) {
    paintPitchPanelTexts(canvas, pitchTextsOf(view));
    paintPitchPanelTraces(canvas, view);
}

// The notes, the meters and the pitch traces: they cross none of the other texts, so they
// can be drawn over texts kept from an earlier paint.
void paintPitchPanelTraces(Canvas& canvas, const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    const Font noteFont = uiFont(18, true);
    textLeftCentred(canvas, detectedNoteText(view, d).c_str(), noteFont, 352, 119, 0xFFEEF6FE);
    textLeftCentred(canvas, targetNoteText(view, d).c_str(), noteFont, 618, 119, 0xFFF4D698);
    // The meter is clamped so that the bar cannot outgrow its box. The square root widens low
    // levels: 0.25 fills half the width, 106.56 of 213.12. At 0.002 and below no bar is drawn;
    // just above that it is already about 9.5 wide.
    const double in = std::clamp(static_cast<double>(view.inputMeter), 0.0, 1.0);
    if (in > 0.002)
        canvas.fillRect({352, 136, 213.12 * std::sqrt(in), 2.2}, Brush::solid(0xD270C6EA));
    const double out = std::clamp(static_cast<double>(view.outputMeter), 0.0, 1.0);
    if (out > 0.002)
        canvas.fillRect({618, 136, 178.0 * std::sqrt(out), 2.2}, Brush::solid(0xD7E8C27C));

    const int base = ribbonBase(d.targetNote);
    std::array<PointF, kHistoryPoints> detected{};
    std::array<PointF, kHistoryPoints> target{};
    // The history index is taken as the oldest entry of the ring, and ringAt counts forward from
    // there, so l = 0 is the oldest point and the last l the newest. The double remainder also
    // brings a negative index into range: -1 becomes the last slot.
    const int oldest = ((view.historyIndex % kHistoryPoints) + kHistoryPoints) % kHistoryPoints;
    const auto ringAt = [oldest](const std::array<float, kHistoryPoints>& ring, int l) {
        return static_cast<double>(ring[(oldest + l) % kHistoryPoints]);
    };
    // Values of 20 or less stand for no pitch, both here and in the loop below. A single larger
    // value anywhere in the pitch history is enough to leave the idle picture.
    const bool live = std::any_of(view.pitchHistory.begin(), view.pitchHistory.end(),
                                  [](float v) { return v > 20.f; });
    Argb detectedColour = 0xAF7698B8;
    Argb glowColour = 0x55E8C27C;
    // These hold the last usable note while the loop runs from old to new, so a gap in the history
    // is drawn as a flat line at the previous note. A gap at the very start has no previous note
    // and uses the current target.
    double dNote = d.targetNote;
    double tNote = d.targetNote;
    for (int l = 0; l < kHistoryPoints; ++l) {
        // Spreads the points from x = 378 to exactly 798, where the grid lines end.
        const double x = 378.0 + 420.0 * l / (kHistoryPoints - 1);
        if (live) {
            const double p = ringAt(view.pitchHistory, l);
            const double t = ringAt(view.targetHistory, l);
            if (p > 20.0)
                dNote = p;
            if (t > 20.0)
                tNote = t;
            detected[l] = {x, ribbonY(dNote, base)};
            target[l] = {x, ribbonY(tNote, base)};
        } else {
            // Idle picture: a three-step melody with a wavering voice around it.
            const double z = l / static_cast<double>(kHistoryPoints - 1);
            // The melody moves to 2, 5 and 9 semitones above the base, changing at about one third
            // and two thirds of the width. The voice strays from it by at most 0.55 + 0.25 = 0.8
            // semitones.
            const double step = base + (z < 0.34 ? 2 : z < 0.66 ? 5 : 9);
            detected[l] = {x,
                           ribbonY(step + 0.55 * std::sin(19 * z) + 0.25 * std::cos(7 * z), base)};
            target[l] = {x, ribbonY(step, base)};
        }
    }
    // The idle picture uses the same colours at lower alpha, 0x73 for 0xAF and 0x30 for 0x55, so
    // it looks fainter than a live trace. The bright core line stays the same.
    if (!live) {
        detectedColour = 0x737698B8;
        glowColour = 0x30E8C27C;
    }
    // The order matters: the detected trace lies at the bottom, the wide translucent glow of the
    // target over it, and the narrow solid core on top. Round joins keep the thick lines from
    // growing spikes at the corners where the target jumps.
    canvas.polyline(detected.data(), kHistoryPoints, Pen::of(detectedColour, 1.35));
    Pen glow = Pen::of(glowColour, 5.2);
    glow.roundJoin = true;
    canvas.polyline(target.data(), kHistoryPoints, glow);
    Pen core = Pen::of(0xFFF2D498, 2.3);
    core.roundJoin = true;
    canvas.polyline(target.data(), kHistoryPoints, core);

    // The last point is the newest one; the two discs mark where the target is now.
    const PointF last = target[kHistoryPoints - 1];
    canvas.fillEllipse(circleBox(last, 8.5), Brush::solid(0x55E8C27C));
    canvas.fillEllipse(circleBox(last, 4.0), Brush::solid(0xFFFAE8BC));
}

void paintSoundstageBase(Canvas& canvas) {
    // The three ellipses and the horizontal line share the centre (574, 428): 369 + 205 = 574 and
    // 350 + 78 = 428. The lead disc in paintSoundstageLead uses the same centre, so these numbers
    // move together.
    canvas.strokeEllipse({369, 350, 410, 156}, Pen::of(0x6E385676, 1));
    const Pen inner = Pen::of(0x5A2C425C, 1);
    canvas.strokeEllipse({434, 372, 280, 112}, inner);
    canvas.strokeEllipse({498, 394, 152, 68}, inner);
    canvas.line({356, 428}, {792, 428}, inner);

    const Font labelFont = uiFont(8.5, true);
    textAt(canvas, "HARD LEFT (-100%)", labelFont, 398, 500, 0xFF768AA4);
    textAt(canvas, "HARD RIGHT (+100%)", labelFont, 748, 500, 0xFF768AA4);
    textAt(canvas, "CENTER LEAD", labelFont, 574, 500, 0xFFE0BC7A);
}

// Turns the layers into finished nodes, with positions and texts resolved, so paintSoundstageNodes
// needs no view. Hover and drag are part of the node because they change how it is drawn.
StageNodes stageNodesOf(const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    StageNodes nodes;
    for (int j = 0; j < 4; ++j) {
        const LayerView& layer = view.layers[j];
        StageNode& node = nodes[static_cast<std::size_t>(j)];
        node.enabled = layer.enabled;
        node.dragged = view.interaction.orbitDrag == j;
        node.hovered = view.interaction.orbitHover == j;
        node.at = orbitNodePosition(j, layer.pan, layer.level);
        // Layers 2 and 3 are the harmonies: their second line is the note they aim at, so a target
        // of 60 with an interval of 4 names note 64. Layers 0 and 1 carry a fixed name, and their
        // modes 0 and 1 have fixed texts; any other mode falls back to the harmony label.
        if (j >= 2) {
            node.name = harmonyLabel(layer.intervalMode, d.root, view.scale, false);
            node.sub = noteName(d.targetNote + harmonyInterval(layer.intervalMode, view.scale));
        } else {
            node.name = steeringLayerName(j);
            if (layer.intervalMode == 0)
                node.sub = "-8c";
            else if (layer.intervalMode == 1)
                node.sub = "+8c";
            else
                node.sub = harmonyLabel(layer.intervalMode, d.root, view.scale, false);
        }
    }
    return nodes;
}

void paintSoundstageNodes(Canvas& canvas, const StageNodes& nodes) {
    const PointF centre{kStageCx, kStageCy};
    const Font labelFont = uiFont(8.5, true);
    const Font subFont = uiFont(8, true);
    for (int j = 0; j < 4; ++j) {
        const StageNode& node = nodes[static_cast<std::size_t>(j)];
        const bool enabled = node.enabled;
        const bool harmony = j >= 2;
        const bool active = node.dragged || node.hovered;
        const double g = harmony ? 23.0 : 22.0;
        const PointF at = node.at;

        // The spoke is drawn before the discs, so the filled disc hides the end inside the node.
        // The end at the centre is covered once paintSoundstageLead runs. Where nodes overlap, the
        // higher layer number lies on top.
        canvas.line(centre, at, enabled ? Pen::of(0x5F4A8CB4, 1.15) : Pen::of(0x204A8CB4, 0.8));
        if (enabled) {
            // Dragging outranks hovering. The alpha is shifted into the top byte of the colour: 34
            // is 0x22, which gives 0x2266BCE4. The halo reaches 5.5 beyond the node, and a
            // disabled layer has none.
            const Argb alpha = node.dragged ? 82u : node.hovered ? 60u : 34u;
            canvas.fillEllipse(circleBox(at, g + 5.5), Brush::solid((alpha << 24) | 0x66BCE4u));
        }
        Argb ring = 0x693A4658;
        // Only an enabled node changes its ring colour under the pointer. A disabled one keeps the
        // dull ring and shows hover or drag by the thicker line alone.
        if (enabled)
            ring = active ? 0xFFC2ECFF : harmony ? 0xFF74CCF0 : 0xFF94D2EC;
        canvas.fillEllipse(circleBox(at, g), Brush::solid(enabled ? 0xFF0B121C : 0xFF090C12));
        canvas.strokeEllipse(circleBox(at, g), Pen::of(ring, active ? 2.1 : 1.6));
        textAt(canvas, node.name, labelFont, at.x, at.y - 6, enabled ? 0xFFC2ECFF : 0xFF687688);
        textAt(canvas, node.sub, subFont, at.x, at.y + 7.5, enabled ? 0xFFE2EEFA : 0xFF546072);
    }
}

void paintSoundstageLead(Canvas& canvas, const ViewState& view) {
    const PitchDerived d = derivePitch(view);
    const PointF centre{kStageCx, kStageCy};
    const Font labelFont = uiFont(8.5, true);
    const Font subFont = uiFont(8, true);
    const double n = std::clamp(static_cast<double>(view.outputMeter), 0.0, 1.0);
    // The halo follows the output meter: alpha runs from 48 in silence to 118 at full level, with
    // 83 at 0.5, and the radius grows from 33.5 to 38.5. The clamp above keeps the alpha within
    // one byte, so the shift cannot lose bits.
    const auto haloAlpha = static_cast<Argb>(static_cast<int>(70.0 * n + 48.0));
    canvas.fillEllipse(circleBox(centre, 33.5 + 5.0 * n),
                       Brush::solid((haloAlpha << 24) | 0xE8C27Cu));
    canvas.fillEllipse({548, 402, 52, 52}, Brush::solid(0xFF12141A));
    canvas.strokeEllipse({548, 402, 52, 52}, Pen::of(0xFFECC884, 2.15));
    textAt(canvas, "LEAD", labelFont, kStageCx, 421.5, 0xFFF4DAA2);
    textAt(canvas, noteName(d.targetNote), subFont, kStageCx, 435.5, 0xFFEEF6FE);
}

// The lead comes last so that its disc covers the inner ends of the spokes.
void paintSoundstage(Canvas& canvas, const ViewState& view) {
    paintSoundstageNodes(canvas, stageNodesOf(view));
    paintSoundstageLead(canvas, view);
}

void paintHarmonicConsole(Canvas& canvas, const ViewState& view, const KnobBodies& bodies) {
    const PitchDerived d = derivePitch(view);
    const Font nameFont = uiFont(8.5, true);
    const Font smallFont = uiFont(8, false);

    for (int j = 0; j < 4; ++j) {
        const LayerView& layer = view.layers[j];
        const bool enabled = layer.enabled;
        const bool harmony = j >= 2;
        const double x0 = kStripX0 + kStripPitch * j;
        const double cx = x0 + kStripCentreOffset;

        const Brush bodyFill = Brush::solid(enabled ? 0xFF0B1019 : 0xFF080B12);
        const Pen bodyPen =
            enabled && harmony ? Pen::of(0xAF6292B0, 1.15) : Pen::of(0x87222E42, 0.9);
        roundedRect(canvas, {x0, 88, 73, 492}, 6, &bodyFill, &bodyPen);

        textAt(canvas, steeringLayerName(j), nameFont, cx, 102, enabled ? 0xFFEAF2FC : 0xFF667488);

        // Gold needs both an enabled layer and one of the two harmony strips; the first two strips
        // keep the plain mode box even when they are on.
        const bool goldMode = enabled && harmony;
        const Brush modeFill = Brush::solid(goldMode ? 0xFF182838 : 0xFF0F1520);
        const Pen modePen = Pen::of(goldMode ? 0xFFE2BC78 : 0x8728364A, 1);
        const RectF modeBox{x0 + 5, 118, 63, 22};
        roundedRect(canvas, modeBox, 4, &modeFill, &modePen);
        const std::string modeText = harmonyLabel(layer.intervalMode, d.root, view.scale, harmony);
        textCentred(canvas, modeText.c_str(), smallFont, modeBox,
                    goldMode ? 0xFFF0D49C : 0xFF9AACC4);

        const std::string pan = panText(layer.pan);
        KnobLook knob;
        knob.cx = cx;
        knob.cy = kStripPanY;
        knob.radius = kStripPanRadius;
        // Maps pan from -1..1 to the 0..1 range of a knob: centre 0 gives 0.5 and -0.5 gives 0.25.
        // The clamp stops a pan outside the range at the end of the scale.
        knob.value = std::clamp((layer.pan + 1.0) / 2.0, 0.0, 1.0);
        knob.label = "L/R PAN";
        knob.valueText = pan.c_str();
        knob.bipolar = true;
        knob.hover = view.interaction.panHover == j;
        // The same target numbers as in valueBoxAnchor, so the control that receives typed digits
        // is also the one the value box appears next to.
        knob.focused = view.interaction.valueEntry.target == kPanTargetBase + j;
        knob.dragging = view.interaction.panDrag == j;
        drawKnob(canvas, bodies, knob);

        const double level = std::clamp(static_cast<double>(layer.level), 0.0, 1.0);
        // y grows downwards, so a higher level gives a smaller yt; a level of 0.5 lies half the
        // travel above kFaderBottom. The track is drawn from kFaderTop, so the thumb stays on it
        // only while kFaderTop + kFaderTravel equals kFaderBottom.
        const double yt = kFaderBottom - kFaderTravel * level;
        const Brush trackFill = Brush::solid(0xFF06090F);
        const Pen trackPen = Pen::of(0x96222E42, 1);
        roundedRect(canvas, {cx - 3.5, kFaderTop, 7, kFaderTravel}, 3, &trackFill, &trackPen);
        // At 1% or less the bar is left out. At level 0 it would have no height, and the two ends
        // of its gradient would be the same point.
        if (level > 0.01) {
            Argb top = 0x78606C7E;
            Argb bottom = 0x783C4656;
            if (enabled) {
                top = harmony ? 0xFFF0CE8C : 0xFF92D6F4;
                bottom = harmony ? 0xFFBA8E52 : 0xFF4C98C6;
            }
            const Brush bar = Brush::linear({cx, yt}, top, {cx, kFaderBottom}, bottom);
            roundedRect(canvas, {cx - 2.5, yt, 5, kFaderBottom - yt}, 2, &bar, nullptr);
        }
        // The thumb lights while it is dragged or while a level is being typed for this strip;
        // hover plays no part.
        const bool faderLit = view.interaction.faderDrag == j ||
                              view.interaction.valueEntry.target == kLevelTargetBase + j;
        const Brush thumbFill = Brush::linear({cx, yt - 8}, 0xFF2A3444, {cx, yt + 8}, 0xFF101620);
        const Pen thumbPen = Pen::of(faderLit ? 0xFFA8E2FA : 0xFF5C86A8, 1.25);
        roundedRect(canvas, {cx - 14, yt - 7.5, 28, 15}, 3, &thumbFill, &thumbPen);
        canvas.line({cx - 9, yt}, {cx + 9, yt}, Pen::of(harmony ? 0xFFECC888 : 0xFFE4F0FC, 1.5));

        char text[32];
        // The percentage is rounded to a whole number, so 0.456 reads 46%. It uses the level as
        // stored, while the bar and thumb use the clamped one.
        std::snprintf(text, sizeof text, "%d%%", roundHalfAway(100.0 * layer.level));
        textAt(canvas, text, smallFont, cx, 501, enabled ? 0xFFD8E6F6 : 0xFF647284);

        const Brush formantFill = Brush::solid(0xFF0D121C);
        const Pen formantPen = Pen::of(0x87243044, 0.9);
        const RectF formantBox{x0 + 5, 516, 63, 19};
        roundedRect(canvas, formantBox, 4, &formantFill, &formantPen);
        // The plus flag prints a sign for positive values and zero too, so no offset reads "FRM
        // +0.0st". The buffer can be reused because textAt took the percentage as a std::string of
        // its own and has already returned.
        std::snprintf(text, sizeof text, "FRM %+.1fst",
                      static_cast<double>(layer.formantOffsetSemitones));
        textCentred(canvas, text, smallFont, formantBox, 0xFF8EA0B8);

        const RectF switchBox{x0 + 8, 543, 57, 27};
        if (enabled) {
            const Brush fill = Brush::solid(0xFF142838);
            const Pen pen = Pen::of(harmony ? 0xFFE2BC78 : 0xFF60AED6, 1.2);
            roundedRect(canvas, switchBox, 5, &fill, &pen);
            textCentred(canvas, "ON", nameFont, switchBox, harmony ? 0xFFF0D49C : 0xFFE8F4FF);
        } else {
            const Brush fill = Brush::solid(0xFF0B0F17);
            const Pen pen = Pen::of(0x7D263244, 0.9);
            roundedRect(canvas, switchBox, 5, &fill, &pen);
            textCentred(canvas, "OFF", nameFont, switchBox, 0xFF627084);
        }
    }

    // The four preset buttons reuse the strip spacing, so they line up with the columns above. A
    // layerPreset outside 0 to 3 leaves all four unlit.
    for (int l = 0; l < 4; ++l) {
        const bool selected = view.layerPreset == l;
        const RectF box{kStripX0 + kStripPitch * l, 590, 73, 26};
        const Brush fill = Brush::solid(selected ? 0xFF162A3A : 0xFF0D121C);
        const Pen pen = selected ? Pen::of(0xFFE2BC78, 1.25) : Pen::of(0x8C263448, 1);
        roundedRect(canvas, box, 5, &fill, &pen);
        textCentred(canvas, layerPresetName(l), nameFont, box, selected ? 0xFFF0D49C : 0xFF889AB2);
    }

    const RectF hint{844, 626, 308, 26};
    const Brush hintFill = Brush::solid(0xFF090D15);
    const Pen hintPen = Pen::of(0x96304660, 1);
    roundedRect(canvas, hint, 5, &hintFill, &hintPen);
    textCentred(canvas, "ALL 4 LAYERS SCALE-TRUE TO TARGET ON WHEEL", smallFont, hint, 0xFF92B0CC);
}

}  // namespace qv::editor
