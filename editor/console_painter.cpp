// The console is painted in two passes so that the costly, never-changing art (gradients,
// glows, panel frames, the logo) is drawn once into the Background layer, and the
// controls are redrawn over a copy of it only when something they show changed. Every
// control reads its state from the view alone, so a rebuild is a pure function of the
// view and the tests can paint any state without an engine.
#include "editor/console_painter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "editor/displays.h"
#include "editor/feedback_panel.h"
#include "editor/layout.h"
#include "editor/update_panel.h"
#include "editor/value_text.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"

namespace qv::editor {

namespace {

// The cast makes the index unsigned and no range check follows, so callers must pass a valid
// parameter index; -1 would turn into a huge subscript.
float param(const ViewState& view, int index) noexcept {
    return view.params[static_cast<std::size_t>(index)];
}

void paintHeaderArt(Canvas& canvas) {
    canvas.fillRect({0, 0, kEditorWidth, kHeaderHeight},
                    Brush::linear({0, 0}, 0xFF0D121C, {0, kHeaderHeight}, 0xFF080B12));
    canvas.line({0, kHeaderHeight}, {kEditorWidth, kHeaderHeight}, Pen::of(0x912A3A52, 1.0));

    canvas.fillRect({16, 10, 3.5, 28}, Brush::solid(0xFF70C6EA));
    canvas.fillRect({22, 10, 2.5, 28}, Brush::solid(0xFFD89A60));

    const Font logo = uiFont(17.5, true);
    // The gradient points are canvas coordinates, like the text position, so moving a word means
    // moving its gradient by the same amount. The second word sits at its own fixed x and does not
    // follow the width of the first.
    textTopLeft(canvas, "QUORVI", logo, 30, 6.5,
                Brush::linear({30, 7}, 0xFFF0F8FF, {126, 28}, 0xFF88D0EE));
    textTopLeft(canvas, "VOICE", logo, 113, 6.5,
                Brush::linear({112, 7}, 0xFFEEC484, {192, 28}, 0xFFC48452));
    canvas.fillEllipse({179, 15, 4.5, 4.5}, Brush::solid(0xFFD69860));

    textTopLeft(canvas, "ASTRAL VOCAL CONSOLE", uiFont(8, true), 188, 12, Brush::solid(0xFF8AA0BA));
    textTopLeft(canvas, "CIRCLE OF 5THS TARGET STEERING  //  4-CH L/R HARMONIC ENGINE",
                uiFont(8.5, false), 31, 29, Brush::solid(0xFF74869E));
}

void paintPanels(Canvas& canvas) {
    panelFrame(canvas, kLeftPanel, "CIRCLE OF 5THS // TARGET NOTE", kGoldAccent);
    panelFrame(canvas, kPitchPanel, "PITCH STEERING // LOCKED TARGET & LIVE RIBBON", kGoldAccent);
    panelFrame(canvas, kStagePanel, "3D STEREO HARMONIC SOUNDSTAGE // L / R LAYER ORBIT",
               kBlueAccent);

    // The untitled panel carries the panel body without a title bar.
    const RectF b = kBottomPanel;
    // The top byte of a colour is its alpha: 0xF4 is 244/255, about 96% opaque, so the backdrop
    // painted earlier still shows through faintly. Both gradient ends come from the rectangle, so
    // the shading follows the panel if the layout moves it.
    const Brush body = Brush::linear({b.x, b.y}, 0xF40C1018, {b.x, b.y + b.h}, 0xF8080B11);
    const Pen border = Pen::of(kPanelBorder, 1.0);
    roundedRect(canvas, b, 8, &body, &border);

    panelFrame(canvas, kRightPanel, "VERTICAL HARMONIC & L/R DOUBLER CONSOLE", kBlueAccent);
}

void paintHeaderControls(Canvas& canvas, const ViewState& view) {
    const EditorInteraction& ui = view.interaction;

    // The two step buttons pass constant flags, so they look the same whether or not the pointer
    // is over them.
    headerButton(canvas, kProgramPrevX, kProgramStepW, "<", false, false, false);
    headerButton(canvas, kProgramNextX, kProgramStepW, ">", false, false, false);
    const Brush boxFill = Brush::solid(0xFF090D15);
    const Pen boxBorder = Pen::of(0xD74E8AB0, 1.15);
    roundedRect(canvas, kProgramSelector, 5, &boxFill, &boxBorder);
    // The text box is 6 narrower on either side, 12 in total, which keeps its centre on that of
    // the selector box.
    textCentred(
        canvas, programSelectorText(view).c_str(), uiFont(9.5, true),
        {kProgramSelector.x + 6, kProgramSelector.y, kProgramSelector.w - 12, kProgramSelector.h},
        0xFFEEF5FC);

    headerButton(canvas, kSaveButtonX, kSaveButtonW, "SAVE", false, ui.saveHover, false);
    headerButton(canvas, kLoadButtonX, kLoadButtonW, "LOAD", false, ui.loadHover, false);
    // While the countdown is at least 1 the button confirms the restore. The caption and both
    // state flags depend on it, and the first flag also accepts restoring, so the confirmation
    // looks the same when vaultExists is false.
    const bool restoring = view.restoredCountdown >= 1;
    headerButton(canvas, kRecoverButtonX, kRecoverButtonW, restoring ? "RESTORED!" : "RECOVER",
                 view.vaultExists || restoring, ui.recoverHover, restoring);
    headerButton(canvas, kFeedbackButtonX, kFeedbackButtonW, "FEEDBACK", false, ui.feedbackHover,
                 false);
    // State 3 alone changes the button; any other value shows the version text with both state
    // flags off.
    const bool updateReady = view.updateState == 3;
    headerButton(canvas, kVersionButtonX, kVersionButtonW, updateReady ? "UPD!" : "v4.3",
                 updateReady, ui.versionHover, updateReady);

    // dotHover numbers the dots 2 for power, 1 for dry/wet and 0 for close, and the code that sets
    // it must use the same numbers. Only the power dot takes its colour from the view, grey when
    // bypassed and green otherwise.
    statusDot(canvas, kPowerDotX, view.bypassed ? 0xFF3E484E : 0xFF3AD074, !view.bypassed,
              ui.dotHover == 2);
    statusDot(canvas, kDryWetDotX, 0xFFEAB848, false, ui.dotHover == 1);
    statusDot(canvas, kCloseDotX, 0xFFE45C56, false, ui.dotHover == 0);
}

void paintTargetControls(Canvas& canvas, const ViewState& view) {
    const EditorInteraction& ui = view.interaction;
    const bool scaleLock = view.targetMode == 0;

    // Two conditions must hold: scale lock is the target mode and a scale of 1 or more is chosen.
    // Scale 0 therefore reads OFF even in scale lock, and scale 3 reads OFF while click or MIDI
    // targeting is active.
    const bool scaleOn = scaleLock && view.scale >= 1;
    pillButton(canvas, {28, kTargetModeY, kTargetModeW, kTargetModeH},
               scaleOn ? "SCALE: ON" : "SCALE: OFF", scaleOn, false, true);
    pillButton(canvas, {122, kTargetModeY, kTargetModeW, kTargetModeH}, "CLICK LIVE",
               view.targetMode == 1, false, true);
    pillButton(canvas, {216, kTargetModeY, kTargetModeW, kTargetModeH}, "MIDI LIVE",
               view.targetMode == 2, false, false);

    // A button lights by its own scale number, but hover is matched by its position in
    // kScaleButtons; the two need not be equal. Outside scale lock none is lit, although
    // view.scale may still hold a choice.
    for (std::size_t i = 0; i < kScaleButtons.size(); ++i) {
        const ScaleButton& b = kScaleButtons[i];
        pillButton(canvas, {b.x, kScaleButtonY, kScaleButtonW, kScaleButtonH}, b.label,
                   scaleLock && view.scale == b.scale, ui.scaleHover == static_cast<int>(i), true);
    }

    pillButton(canvas, {28, kToggleY, 84, kToggleH}, view.bodyBoost ? "BODY +3dB" : "BODY: OFF",
               view.bodyBoost, ui.bodyHover, false);
    // Both captions name a mode and neither means off, so the first flag stays true and the last
    // one tells the two modes apart.
    pillButton(canvas, {118, kToggleY, 94, kToggleH},
               view.multibandTune ? "HARD: PNCH" : "HARD: CLSC", true, ui.hardHover,
               view.multibandTune);
    // The voice of a new instance is the natural one and goes unmarked; a session made with
    // the classic shifter or correction keeps it, and says so here.
    const std::string ms = std::to_string(view.latencyMs) + "ms";
    // The string is a named local because the pill is handed its c_str(), which must stay valid
    // during the call. With a latency text of 12ms it reads "LIVE: 12ms", or "LEGACY 12ms" for the
    // classic voice. Outside live mode the fixed studio caption is used and no latency is shown.
    const std::string live = (view.classicVoice ? "LEGACY " : "LIVE: ") + ms;
    const char* studio = view.classicVoice ? "LEGACY HQ" : "STUDIO HQ";
    pillButton(canvas, {218, kToggleY, 86, kToggleH}, view.liveMode ? live.c_str() : studio,
               view.liveMode, ui.liveHover, false);
}

void paintKnobs(Canvas& canvas, const ViewState& view, const KnobBodies& bodies) {
    const EditorInteraction& ui = view.interaction;
    // Two numberings meet in this loop. knobHover and knobDrag hold the row in kKnobs, while
    // valueEntry.target and param() use the parameter index, so reordering kKnobs affects the
    // first pair only.
    for (std::size_t row = 0; row < kKnobs.size(); ++row) {
        const KnobSpec& knob = kKnobs[row];
        const float v = param(view, knob.parameter);
        // KnobLook keeps a bare pointer to this text, so the string must outlive the drawKnob call
        // at the end of the iteration.
        const std::string valueText = knobValueText(knob.parameter, v);
        KnobLook look;
        look.cx = knob.cx;
        look.cy = knob.cy;
        look.radius = kKnobRadius;
        look.value = v;
        look.label = knob.label;
        look.valueText = valueText.c_str();
        look.bipolar = knob.parameter == kParamPitch || knob.parameter == kParamFormant ||
                       knob.parameter == kParamOutGain;
        look.hover = ui.knobHover == static_cast<int>(row);
        look.focused = ui.valueEntry.target == knob.parameter;
        look.dragging = ui.knobDrag == static_cast<int>(row);
        // The pitch knob turns gold once it leaves its centre of 0.5 by more than 0.002: 0.503 is
        // gold, 0.501 is not. The tolerance keeps a value that is merely rounded near the centre
        // from looking shifted. The hard tune knob is gold at any value.
        look.gold = knob.parameter == kParamHardTune ||
                    (knob.parameter == kParamPitch && std::fabs(v - 0.5f) > 0.002f);
        drawKnob(canvas, bodies, look);
    }
}

// Judges from the parameters whether a module counts as in use; there is no separate on flag. The
// case numbers are positions in kModuleLabels, so both must change together, and a label without a
// case here stays unlit.
bool moduleOn(const ViewState& view, int module) noexcept {
    switch (module) {
        case 0:
            return param(view, kParamAlmAmount) > 0.02f;
        case 1:
            return param(view, kParamDeEssAmount) > 0.02f;
        case 2:
            // Ratio and threshold must both be above 0.04: a ratio of 0.5 with the threshold at 0
            // leaves the button dark.
            return param(view, kParamCompRatio) > 0.04f && param(view, kParamCompThreshold) > 0.04f;
        case 3:
            // Either source is enough: the body boost switch, or clarity above 0.35. A clarity of
            // 0.3 alone does not light the button.
            return view.bodyBoost || param(view, kParamClarity) > 0.35f;
        case 4:
            return param(view, kParamSpaceAmount) > 0.02f;
        case 5:
            return param(view, kParamWarpMix) > 0.02f;
        default:
            return false;
    }
}

void paintModuleButtons(Canvas& canvas, const ViewState& view) {
    const Font font = uiFont(8.5, true);
    for (std::size_t k = 0; k < kModuleLabels.size(); ++k) {
        const int module = static_cast<int>(k);
        const RectF rect{kModuleX0 + kModulePitch * module, kModuleY, kModuleW, kModuleH};
        const bool on = moduleOn(view, module);
        const bool hover = view.interaction.moduleHover == module;
        // On takes precedence over hover, so pointing at a lit button changes nothing; the border
        // and text do not react to hover at all.
        const Brush fill = Brush::solid(on ? 0xFF142A3A : hover ? 0xFF161E2C : 0xFF0D121C);
        const Pen border = on ? Pen::of(0xFF60B2DA, 1.25) : Pen::of(0x91263448, 1.0);
        roundedRect(canvas, rect, 5, &fill, &border);
        textCentred(canvas, kModuleLabels[k], font, rect, on ? 0xFFECF6FF : 0xFF8090A8);
    }
}

// Where the typed value box centres for a target; false for a target with no control.
bool valueBoxAnchor(int target, PointF& anchor) noexcept {
    // Three kinds of target share one number space: four pan targets, four level targets, and
    // otherwise a parameter index looked up in kKnobs. The ranges must not overlap, because the
    // first match wins. For the strips, the offset from the base is the strip number, 0 to 3.
    if (target >= kPanTargetBase && target < kPanTargetBase + 4) {
        anchor = {kStripX0 + kStripPitch * (target - kPanTargetBase) + kStripCentreOffset,
                  kValueBoxPanY};
    } else if (target >= kLevelTargetBase && target < kLevelTargetBase + 4) {
        anchor = {kStripX0 + kStripPitch * (target - kLevelTargetBase) + kStripCentreOffset,
                  kValueBoxLevelY};
    } else {
        const auto* knob = std::find_if(kKnobs.begin(), kKnobs.end(),
                                        [target](const auto& k) { return k.parameter == target; });
        if (knob == kKnobs.end())
            return false;
        // Canvas y grows downwards, so subtracting the radius and the gap puts the box centre
        // above the knob.
        anchor = {knob->cx, knob->cy - kKnobRadius - kValueBoxKnobGap};
    }
    // The limits apply to the centre of the box, not its corner, so they have to allow for half
    // its size. Controls near an edge get their box pushed inwards.
    anchor.x = std::clamp(anchor.x, kValueBoxMinX, kValueBoxMaxX);
    anchor.y = std::clamp(anchor.y, kValueBoxMinY, kValueBoxMaxY);
    return true;
}

void paintValueBox(Canvas& canvas, const ValueEntry& entry) {
    // An entry with a target but no text draws nothing, so the box appears with the first typed
    // character.
    if (entry.target < 0 || entry.text.empty())
        return;
    PointF anchor;
    if (!valueBoxAnchor(entry.target, anchor))
        return;
    const RectF box{anchor.x - kValueBoxW / 2, anchor.y - kValueBoxH / 2, kValueBoxW, kValueBoxH};
    const Brush fill = Brush::solid(0xF60B121C);
    const Pen border = Pen::of(0xFF76CCF0, 1.5);
    roundedRect(canvas, box, 5, &fill, &border);
    // The trailing underscore stands in for a caret: an entry of -3 reads "KEY: -3_".
    const std::string text = "KEY: " + entry.text + "_";
    textCentred(canvas, text.c_str(), monoFont(11, true), box, 0xFFEEF8FF);
}

// The drop-down list's box, for the program list and LOAD's list of presets.
void listFrame(Canvas& canvas, int rows) {
    // The height is the rows plus one inset above and one below. Callers draw the frame first and
    // then put the rows on top of it.
    const Brush fill = Brush::solid(0xFA0A0E16);
    const Pen border = Pen::of(0xFF5CA6CE, 1.3);
    roundedRect(canvas,
                {kProgramListX, kProgramListY, kProgramListW,
                 rows * kProgramRowHeight + 2 * kProgramListInset},
                6, &fill, &border);
}

void paintProgramList(Canvas& canvas, const ViewState& view) {
    const EditorInteraction& ui = view.interaction;
    if (!ui.programListOpen)
        return;
    const auto programs = factoryPrograms();
    // The names come from the factory table while the count comes from the view, so the smaller
    // one bounds the indices: a count of 40 against a table of 32 lists 32.
    const int n = std::min(view.numPrograms, static_cast<int>(programs.size()));
    if (n <= 0)
        return;
    const int rows = std::min(n, kProgramListRows);
    listFrame(canvas, rows);

    const Font font = uiFont(10, false);
    for (int m = 0; m < kProgramListRows; ++m) {
        const int i = m + ui.programScroll;
        // The index grows with the row, so once it reaches n no later row can be valid and the
        // loop can stop. A negative scroll only leaves the upper rows blank, which is why that
        // case continues instead.
        if (i >= n)
            break;
        if (i < 0)
            continue;
        const double y = kProgramListY + kProgramListInset + kProgramRowHeight * m;
        const bool current = i == view.currentProgram;
        // The current program keeps its own highlight when the pointer is over it. The bar is 21
        // high, so the text centre at y + 10.5 is its middle.
        if (current)
            canvas.fillRect({427, y, 272, 21}, Brush::solid(0xFF162E42));
        else if (i == ui.programHoverRow)
            canvas.fillRect({427, y, 272, 21}, Brush::solid(0xFF161E2C));
        const std::string name = widenedText(programs[static_cast<std::size_t>(i)].name);
        textLeftCentred(canvas, name.c_str(), font, 434, y + 10.5,
                        current ? 0xFFF0D49C : 0xFFDAE6F4);
    }
}

// LOAD's list of the presets folder, in the program list's place and look.
void paintPresetList(Canvas& canvas, const ViewState& view) {
    // An open list without names draws nothing, not even an empty frame.
    if (!view.presetListOpen || view.presetNames.empty())
        return;
    const int n = static_cast<int>(view.presetNames.size());
    const int rows = std::min(n, kProgramListRows);
    listFrame(canvas, rows);
    const Font font = uiFont(10, false);
    for (int m = 0; m < rows; ++m) {
        // Row m shows entry m + presetScroll. With a scroll of 5 the top row is entry 5; a scroll
        // too close to the end leaves blank rows inside the frame instead of reading past the
        // names.
        const int i = m + view.presetScroll;
        if (i < 0 || i >= n)
            continue;
        const double y = kProgramListY + kProgramListInset + kProgramRowHeight * m;
        if (i == view.presetHoverRow)
            canvas.fillRect({427, y, 272, 21}, Brush::solid(0xFF161E2C));
        textLeftCentred(canvas, view.presetNames[static_cast<std::size_t>(i)].c_str(), font, 434,
                        y + 10.5, 0xFFDAE6F4);
    }
}

// The last file action's line, over the top of the pitch panel for a few seconds.
void paintStatusLine(Canvas& canvas, const ViewState& view) {
    if (view.status.empty())
        return;
    const RectF box{kStatusX, kStatusY, kStatusW, kStatusH};
    const Brush fill = Brush::solid(0xF00C1420);
    const Pen border = Pen::of(0xFF4C88AE, 1.1);
    roundedRect(canvas, box, 5, &fill, &border);
    textCentred(canvas, view.status.c_str(), uiFont(8.5, true), box, 0xFFE8F2FC);
}

void paintShieldBanner(Canvas& canvas, const ViewState& view) {
    if (!view.shieldTripped)
        return;
    const RectF banner{kBannerX, kBannerY, kBannerW, kBannerH};
    const Brush fill = Brush::solid(0xEB5A1212);
    const Pen border = Pen::of(0xFFFF645A, 1.5);
    roundedRect(canvas, banner, 5, &fill, &border);
    textCentred(canvas, "HOST SHIELD TRIPPED \u2014 CLICK TO RESET", uiFont(9.5, true), banner,
                0xFFFFE6E6);
}

}  // namespace

void paintBackground(Canvas& canvas) {
    canvas.fillRect({0, 0, kEditorWidth, kEditorHeight},
                    Brush::linear({0, 0}, 0xFF070A11, {0, kEditorHeight}, 0xFF04060B));

    // The glow shares its centre with the wheel rings of paintWheelBody: 21 + 145 = 166 and 69 +
    // 145 = 214. It starts at alpha 0x18, about 9%, and fades to nothing at the ellipse, so no
    // edge shows. If the wheel moves, this box must move too.
    const RectF wheelGlow{21, 69, 290, 290};
    canvas.beginPath();
    canvas.addEllipse(wheelGlow);
    canvas.fillPath(Brush::ellipseGradient(wheelGlow, 0x1848A8DA, 0x00000000));
    // This one is centred on the soundstage: 354 + 220 = 574 and 318 + 110 = 428, the centre of
    // the ellipses in paintSoundstageBase.
    const RectF stageGlow{354, 318, 440, 220};
    canvas.beginPath();
    canvas.addEllipse(stageGlow);
    canvas.fillPath(Brush::ellipseGradient(stageGlow, 0x1844A4D6, 0x00000000));

    screwHead(canvas, 9, 671);
    screwHead(canvas, 1171, 671);

    // Header and panels go over the glows, which show only as far as the panel bodies let them
    // through. The window border follows last so that nothing covers it.
    paintHeaderArt(canvas);
    paintPanels(canvas);

    canvas.beginPath();
    // The path ends 1 short of the width and height, which keeps the right and bottom strokes
    // inside the canvas.
    canvas.addRectangle({0, 0, kEditorWidth - 1, kEditorHeight - 1});
    canvas.strokePath(Pen::of(0x962C3A50, 1.0));
}

// The last two calls lay down only the fixed parts of the pitch panel and the soundstage. Their
// moving parts have painters of their own in displays.cpp, which must draw over this layer and not
// before it.
void paintConsole(Canvas& canvas, const ViewState& view, const KnobBodies& bodies) {
    paintHeaderControls(canvas, view);
    paintWheelBody(canvas, view);
    paintTargetControls(canvas, view);
    paintKnobs(canvas, view, bodies);
    paintModuleButtons(canvas, view);
    paintHarmonicConsole(canvas, view, bodies);
    paintPitchPanelBase(canvas, view);
    paintSoundstageBase(canvas);
}

// Later calls cover earlier ones. The two lists share one place, so the preset list would hide the
// program list if both were open, and the update and feedback panels come out above everything
// else here.
void paintOverlays(Canvas& canvas, const ViewState& view) {
    paintValueBox(canvas, view.interaction.valueEntry);
    paintProgramList(canvas, view);
    paintPresetList(canvas, view);
    paintStatusLine(canvas, view);
    paintShieldBanner(canvas, view);
    paintUpdatePanel(canvas, view.updatePanel);
    paintFeedbackPanel(canvas, view.feedbackPanel);
}

}  // namespace qv::editor
