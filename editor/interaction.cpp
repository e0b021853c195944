// The console's input handling.
//
// Left presses try the regions in a fixed order and the first that matches acts; a press
// while digits are typed commits them before anything else happens, so a value is never
// lost by clicking away. Drags are vertical for knobs and pan knobs (200 pixels cover a
// knob's travel, Shift or Ctrl for fine moves), absolute for faders and orbit nodes, and
// hold the pointer until the button comes up, when the state is autosaved at once.
#include "editor/interaction.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/edit_actions.h"
#include "editor/editor.h"
#include "editor/editor_files.h"
#include "editor/layout.h"
#include "editor/update_panel.h"
#include "editor/value_text.h"
#include "params/apply_parameters.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv::editor {
namespace {

using platform::CursorShape;
using platform::KeyEvent;
using platform::Modifiers;

// A normalised value runs from 0 to 1, so a fine drag at 0.0018 needs about 556 pixels for the
// whole travel.
constexpr double kKnobDragStep = 0.005;  // per pixel
constexpr double kKnobFineStep = 0.0018;
// Pan runs from -1 to 1, twice the span of a knob, so 0.011 covers it in about 182 pixels and the
// fine step in 500.
constexpr double kPanDragStep = 0.011;
constexpr double kPanFineStep = 0.004;
constexpr double kDotRadius = 9.0;
constexpr double kPanHitRadius = 23.0;
constexpr double kOrbitHitRadius = 25.0;
// Where a double click puts each layer's pan, by layer index; a right press centres it instead.
constexpr double kDefaultPans[4] = {-0.72, 0.72, -0.48, 0.52};
// The offsets a press on a strip's formant field walks through. They must stay in ascending order,
// since layerStrip takes the first one above the present value.
constexpr float kFormantSteps[6] = {-2.0f, -1.2f, 0.0f, 1.2f, 2.0f, 3.0f};

bool inside(double x, double y, double x0, double x1, double y0, double y1) noexcept {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

bool within(double x, double y, double cx, double cy, double r) noexcept {
    return std::hypot(x - cx, y - cy) <= r;
}

double stripX0(int j) noexcept {
    return kStripX0 + kStripPitch * j;
}

// Rows of the knob table, -1 for none.
int knobAt(double x, double y, double slack) noexcept {
    for (std::size_t i = 0; i < kKnobs.size(); ++i)
        if (within(x, y, kKnobs[i].cx, kKnobs[i].cy, kKnobRadius + slack))
            return static_cast<int>(i);
    return -1;
}

int panKnobAt(double x, double y, double radius) noexcept {
    for (int j = 0; j < kNumSteeringLayers; ++j)
        if (within(x, y, stripX0(j) + kStripCentreOffset, kStripPanY, radius))
            return j;
    return -1;
}

// A node has no fixed place: its position is worked out from the layer's pan and level at each
// call, so the hit area follows every change of either.
int orbitNodeAt(const Instance& plugin, double x, double y) noexcept {
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const SteeringLayer& layer = plugin.engine.layers[static_cast<std::size_t>(j)];
        const platform::PointF at = orbitNodePosition(j, layer.pan, layer.level);
        if (within(x, y, at.x, at.y, kOrbitHitRadius))
            return j;
    }
    return -1;
}

int moduleAt(double x, double y) noexcept {
    if (y < kModuleY || y > kModuleY + kModuleH)
        return -1;
    for (int k = 0; k < 6; ++k) {
        const double x0 = kModuleX0 + kModulePitch * k;
        if (x >= x0 && x <= x0 + kModuleW)
            return k;
    }
    return -1;
}

int scaleButtonAt(double x, double y) noexcept {
    if (y < kScaleButtonY || y > kScaleButtonY + kScaleButtonH)
        return -1;
    for (std::size_t i = 0; i < kScaleButtons.size(); ++i)
        if (x >= kScaleButtons[i].x && x <= kScaleButtons[i].x + kScaleButtonW)
            return static_cast<int>(i);
    return -1;
}

bool headerButton(double x, double y, double left, double width) noexcept {
    return inside(x, y, left, left + width, kHeaderButtonY, kHeaderButtonY + kHeaderButtonH);
}

bool toggleAt(double x, double y, double x0, double x1) noexcept {
    return inside(x, y, x0, x1, kToggleY, kToggleY + kToggleH);
}

// Turns the default from the knob's own units into the 0 to 1 range the parameter store holds. A
// default of 25 in a range of 0 to 100 gives 0.25. Snap is stored the other way round, so the same
// figures would give 0.75. The table's minimum and maximum must differ, as their difference is the
// divisor.
float knobDefault(const KnobSpec& knob) noexcept {
    double t = (knob.defaultValue - knob.minimum) / (knob.maximum - knob.minimum);
    if (knob.parameter == kParamSnap)
        t = 1.0 - t;
    return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

SteeringLayer& layerOf(Instance& plugin, int j) noexcept {
    return plugin.engine.layers[static_cast<std::size_t>(j)];
}

// Sectors 0 to 11 are the outer ring and 12 to 23 the inner one, whose own function counts from 0
// again.
int wheelPitchClass(int sector) noexcept {
    return sector < 12 ? outerSectorPitchClass(sector) : innerSectorPitchClass(sector - 12);
}

int engineScaleIndex(const Instance& plugin) noexcept {
    return engineScaleIndexOf(plugin.params.get(kParamScale), plugin.engine.scaleOverride);
}

// The capture keeps moves coming when the pointer leaves the window, and leftUp gives it back. The
// target also becomes the value entry's, so digits typed after the press go to the control just
// touched. The caller sets its own drag index, without which pointerMoved would treat the moves as
// hovering.
void startDrag(Instance& plugin, InputWindow& window, int target) {
    window.captureMouse();
    window.takeFocus();
    focusValueEntry(plugin, target);
}

// Handles the band of header buttons and returns true when one of them took the press. A press in
// a gap between buttons returns false, so leftDown goes on to the other regions.
bool headerRow(Instance& plugin, double x, double y) {
    if (y < kHeaderButtonY || y > kHeaderButtonY + kHeaderButtonH)
        return false;
    const int n = factoryProgramCount();
    EditorInteraction& ui = plugin.editor.interaction;
    const EditorServices& services = editorServices();
    auto step = [&](int by) {
        // Adding n before the remainder keeps the sum from going negative: from program 0 a step
        // of -1 gives (0 + n - 1) % n, the last program, and a step forward from the last gives 0.
        selectProgram(plugin, (plugin.currentProgram + n + by) % n);
        plugin.editor.consoleValid = false;
        requestEditorRepaint(plugin);
    };
    if (x >= kProgramPrevX && x <= kProgramPrevX + kProgramStepW) {
        step(-1);
    } else if (x >= kProgramNextX && x <= kProgramNextX + kProgramStepW) {
        step(1);
    } else if (x >= kProgramSelector.x && x <= kProgramSelector.x + kProgramSelector.w) {
        ui.programListOpen = true;
        // Opens the list with six rows above the current program where there is room: program 20
        // gives a scroll of 14, if the list is long enough. The inner max keeps the upper bound at
        // 0 for a list that fits whole, since std::clamp needs its bounds in order.
        ui.programScroll =
            std::clamp(plugin.currentProgram - 6, 0, std::max(0, n - kProgramListRows));
        requestEditorRepaint(plugin);
    } else if (headerButton(x, y, kSaveButtonX, kSaveButtonW)) {
        // A service that is not set leaves the button without effect, but the press still counts
        // as handled and reaches nothing behind it. The same holds for the other service buttons.
        if (services.savePreset != nullptr)
            services.savePreset(plugin);
    } else if (headerButton(x, y, kLoadButtonX, kLoadButtonW)) {
        if (services.loadPreset != nullptr)
            services.loadPreset(plugin);
    } else if (headerButton(x, y, kRecoverButtonX, kRecoverButtonW)) {
        // The countdown and the rebuild belong to a restore that worked; with no vault or an empty
        // one the console stays as it is.
        if (services.recoverVault != nullptr && services.recoverVault(plugin)) {
            plugin.vault.restoredCountdown = 90;
            plugin.editor.consoleValid = false;
            requestEditorRepaint(plugin);
        }
    } else if (headerButton(x, y, kFeedbackButtonX, kFeedbackButtonW)) {
        if (services.startFeedback != nullptr)
            services.startFeedback(plugin);
        requestEditorRepaint(plugin);
    } else if (headerButton(x, y, kVersionButtonX, kVersionButtonW)) {
        if (services.versionBadge != nullptr)
            services.versionBadge(plugin);
    } else {
        return false;
    }
    return true;
}

bool statusDots(Instance& plugin, InputWindow& window, double x, double y) {
    if (within(x, y, kPowerDotX, 24, kDotRadius)) {
        // The bypass is held twice, as the plugin's flag and as a parameter. The old state is read
        // once and both are set from it, so they cannot end up opposite after a press.
        const bool was = plugin.bypassed;
        plugin.bypassed = !was;
        writeParameter(plugin, kParamBypass, was ? 0.f : 1.f);
        requestEditorRepaint(plugin);
    } else if (within(x, y, kDryWetDotX, 24, kDotRadius)) {
        // Switches between fully dry and a fixed 0.85, with anything above 0.1 counting as on. A
        // mix of 0.6 goes to 0 and the next press gives 0.85, so the earlier amount does not come
        // back.
        writeParameter(plugin, kParamDryWet, plugin.params.get(kParamDryWet) > 0.1f ? 0.f : 0.85f);
        requestEditorRepaint(plugin);
    } else if (within(x, y, kCloseDotX, 24, kDotRadius)) {
        window.hideEditor();
    } else {
        return false;
    }
    return true;
}

// The wheel, the target mode buttons, the scale buttons and the three toggles, tried in that
// order. Branches that change the engine's steering fields end in steeringChanged, and true tells
// leftDown that the press is used up.
bool wheelOrModes(Instance& plugin, double x, double y) {
    EngineState& engine = plugin.engine;
    if (std::hypot(x - kWheelCx, y - kWheelCy) < kWheelHubRadius) {
        engine.targetMode = (engine.targetMode + 1) % 3;
        steeringChanged(plugin);
        return true;
    }
    if (const int sector = wheelSectorAt(x, y); sector >= 0) {
        const int pc = wheelPitchClass(sector);
        // Under click lock a sector only chooses the note to hold. In the other modes it switches
        // to scale lock and sets key and scale together: pitch class 7 is written as 7 / 11, and
        // the scale as index 1 for the outer ring or 2 for the inner one, each over 5.
        if (engine.targetMode != kTargetClickLock) {
            engine.targetMode = kTargetScaleLock;
            engine.scaleOverride = false;
            writeParameter(plugin, kParamKey, static_cast<float>(pc) / 11.f);
            writeParameter(plugin, kParamScale, sector < 12 ? 1.f / 5.f : 2.f / 5.f);
            engine.clickNote = pc;
            requestEditorRepaint(plugin);
        } else {
            engine.clickNote = pc;
            steeringChanged(plugin);
        }
        return true;
    }
    if (y >= kTargetModeY && y <= kTargetModeY + kTargetModeH) {
        if (x >= 28 && x <= 116) {
            // Coming from another mode, the first press only enters scale lock, replacing scale
            // index 0 by 0.4, which is index 2. Further presses switch between those two.
            if (engine.targetMode != kTargetScaleLock) {
                engine.targetMode = kTargetScaleLock;
                if (engineScaleIndex(plugin) == 0) {
                    engine.scaleOverride = false;
                    writeParameter(plugin, kParamScale, 0.4f);
                }
            } else {
                // Read before the override is cleared, because engineScaleIndex takes the override
                // into account and could give another answer afterwards.
                const bool chromatic = engineScaleIndex(plugin) == 0;
                engine.scaleOverride = false;
                writeParameter(plugin, kParamScale, chromatic ? 0.4f : 0.f);
            }
        } else if (x >= 122 && x <= 210) {
            // A second press on the active mode returns to scale lock, so there is always one mode
            // in force. The MIDI button below works the same way.
            engine.targetMode =
                engine.targetMode == kTargetClickLock ? kTargetScaleLock : kTargetClickLock;
        } else if (x >= 216 && x <= 304) {
            engine.targetMode =
                engine.targetMode == kTargetMidiLive ? kTargetScaleLock : kTargetMidiLive;
        } else {
            // A press in the gaps between the mode buttons, such as x = 119, ends this function,
            // and leftDown tries the remaining regions.
            return false;
        }
        steeringChanged(plugin);
        return true;
    }
    if (const int b = scaleButtonAt(x, y); b >= 0) {
        engine.targetMode = kTargetScaleLock;
        // Choosing a scale starts afresh: pitch classes excluded by right presses on the wheel
        // come back in.
        engine.excludeMask = 0;
        const int scale = kScaleButtons[static_cast<std::size_t>(b)].scale;
        // The parameter holds an index of 0 to 5 divided by 5, so 6 would become 1.2 and leave the
        // 0 to 1 range. That scale therefore lives in the engine's override flag, and the other
        // buttons must clear the flag for the parameter to count again.
        if (scale == 6) {
            engine.scaleOverride = true;
            steeringChanged(plugin);
        } else {
            engine.scaleOverride = false;
            writeParameter(plugin, kParamScale, static_cast<float>(scale) / 5.f);
            requestEditorRepaint(plugin);
        }
        return true;
    }
    if (toggleAt(x, y, 28, 112)) {
        engine.bodyBoost = !engine.bodyBoost;
        // The release order makes the new bodyBoost visible to a thread that reads this flag with
        // acquire order, so the toggle has to be written before the store.
        engine.filtersDirty.store(true, std::memory_order_release);
    } else if (toggleAt(x, y, 118, 212)) {
        engine.multibandTune = !engine.multibandTune;
    } else if (toggleAt(x, y, 218, 304)) {
        engine.liveMode = !engine.liveMode;
        updateLatency(plugin, true);
    } else {
        return false;
    }
    steeringChanged(plugin);
    return true;
}

// Finds the strip and the field under the press. Fields that change a layer fall through to the
// shared steeringChanged at the end of the loop body; the pan knob and the preset button return
// early. A strip without a match passes on to the next one.
bool layerStrip(Instance& plugin, InputWindow& window, double x, double y) {
    EditorInteraction& ui = plugin.editor.interaction;
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const double x0 = stripX0(j);
        SteeringLayer& layer = layerOf(plugin, j);
        if (inside(x, y, x0 + 5, x0 + 68, 118, 140)) {
            // Nine modes in a ring: a press goes from 8 back to 0, and a right press walks the
            // other way.
            layer.intervalMode = (layer.intervalMode + 1) % 9;
        } else if (within(x, y, x0 + kStripCentreOffset, kStripPanY, kPanHitRadius)) {
            // The press itself leaves the pan alone and only notes where the drag starts. The
            // value moves in pointerMoved, by the distance from dragAnchorY.
            startDrag(plugin, window, kPanTargetBase + j);
            ui.panDrag = j;
            ui.dragAnchorY = y;
            plugin.editor.consoleValid = false;
            requestEditorRepaint(plugin);
            return true;
        } else if (inside(x, y, x0 + 8, x0 + 65, 252, 496)) {
            startDrag(plugin, window, kLevelTargetBase + j);
            ui.faderDrag = j;
            // Unlike the pan knob, the fader jumps to the pointer at once, with the same formula
            // pointerMoved uses, so the drag carries on without a step.
            layer.level =
                static_cast<float>(std::clamp((kFaderBottom - y) / kFaderTravel, 0.0, 1.0));
        } else if (inside(x, y, x0 + 5, x0 + 68, 516, 535)) {
            const float now = layer.formantOffsetSemitones;
            // The first entry is the way round: from 3.0 no step is higher, and next stays at
            // -2.0.
            float next = kFormantSteps[0];
            for (float e : kFormantSteps) {
                // The 0.1 margin keeps a value that is nearly on a step from being sent to that
                // same step. From 0.0 the next is 1.2; from 1.15, which is not below 1.1, it is
                // 2.0. Values set by the mouse wheel may lie anywhere between the steps.
                if (now < e - 0.1f) {
                    next = e;
                    break;
                }
            }
            layer.formantOffsetSemitones = next;
        } else if (inside(x, y, x0 + 8, x0 + 65, 543, 570)) {
            layer.enabled = !layer.enabled;
        } else if (inside(x, y, x0, x0 + 73, 590, 616)) {
            applyLayerPresetFromEditor(plugin, j);  // the preset buttons sit one under each strip
            return true;
        } else {
            continue;
        }
        steeringChanged(plugin);
        return true;
    }
    return false;
}

// Every hover index, for telling whether a move changed any.
auto hoverIndices(const EditorInteraction& ui) noexcept {
    // make_tuple copies the values, so a tuple taken before an update still holds the old ones
    // when the two are compared. A new hover field must be added here, or a change in it alone
    // would not redraw the console.
    return std::make_tuple(ui.saveHover, ui.loadHover, ui.recoverHover, ui.feedbackHover,
                           ui.versionHover, ui.bodyHover, ui.hardHover, ui.liveHover, ui.dotHover,
                           ui.wheelHover, ui.scaleHover, ui.moduleHover, ui.knobHover, ui.panHover,
                           ui.orbitHover);
}

// Recomputes every console hover from the point and returns whether any differs from before.
// Callers rebuild the console only then, so moving about within one control costs no redraw.
bool updateHover(Instance& plugin, double x, double y) {
    EditorInteraction& ui = plugin.editor.interaction;
    const auto before = hoverIndices(ui);
    ui.saveHover = headerButton(x, y, kSaveButtonX, kSaveButtonW);
    ui.loadHover = headerButton(x, y, kLoadButtonX, kLoadButtonW);
    ui.recoverHover = headerButton(x, y, kRecoverButtonX, kRecoverButtonW);
    ui.feedbackHover = headerButton(x, y, kFeedbackButtonX, kFeedbackButtonW);
    ui.versionHover = headerButton(x, y, kVersionButtonX, kVersionButtonW);
    ui.bodyHover = toggleAt(x, y, 28, 112);
    ui.hardHover = toggleAt(x, y, 118, 212);
    ui.liveHover = toggleAt(x, y, 218, 304);
    ui.dotHover = within(x, y, kCloseDotX, 24, kDotRadius)    ? 0
                  : within(x, y, kDryWetDotX, 24, kDotRadius) ? 1
                  : within(x, y, kPowerDotX, 24, kDotRadius)  ? 2
                                                              : -1;
    ui.wheelHover = wheelSectorAt(x, y);
    ui.scaleHover = scaleButtonAt(x, y);
    ui.moduleHover = moduleAt(x, y);
    // A hover circle a pixel smaller than the one for presses.
    ui.knobHover = knobAt(x, y, 5);
    ui.panHover = panKnobAt(x, y, 22);
    ui.orbitHover = orbitNodeAt(plugin, x, y);
    return hoverIndices(ui) != before;
}

// Keys for the entry from the editor's own window.
EntryKey entryKeyOf(const KeyEvent& key) noexcept {
    using Kind = EntryKey::Kind;
    using platform::Key;
    switch (key.key) {
        case Key::Backspace:
            return {Kind::Backspace, 0};
        case Key::Return:
        case Key::Enter:
            return {Kind::Enter, 0};
        case Key::Escape:
            return {Kind::Escape, 0};
        case Key::KeypadDecimal:
            return {Kind::Character, '.'};
        case Key::KeypadMinus:
            return {Kind::Character, '-'};
        case Key::KeypadPlus:
            return {Kind::Character, '+'};
        default:
            break;
    }
    // Relies on the ten keypad digits being consecutive in the Key enumeration, so that the
    // distance from Keypad0 is the digit itself.
    if (key.key >= Key::Keypad0 && key.key <= Key::Keypad9)
        return {Kind::Character, static_cast<char>('0' + static_cast<int>(key.key) -
                                                   static_cast<int>(Key::Keypad0))};
    const int c = key.character;
    // Only what a number can contain gets through. Any other key returns an empty EntryKey, which
    // handleEntryKey may then decline.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')
        return {Kind::Character, static_cast<char>(c)};
    return {};
}

// Both key paths: the feedback and the update panel take Return and Escape while they are
// open (and every other key, so nothing behind them changes); a commit applies the value, anything
// the entry used repaints.
bool entryKey(Instance& plugin, EntryKey key) {
    // The feedback panel is asked before the update panel, the order the mouse handlers and
    // cursorFor also keep, so with both open the same one gets keys and pointer.
    if (plugin.editor.feedbackPanel.open) {
        if (key.kind == EntryKey::Kind::Enter)
            closeFeedbackPanel(plugin, true);
        else if (key.kind == EntryKey::Kind::Escape)
            closeFeedbackPanel(plugin, false);
        return true;
    }
    if (plugin.editor.updatePanel.open) {
        if (key.kind == EntryKey::Kind::Enter)
            closeUpdatePanel(plugin, UpdateChoice::Updater);
        else if (key.kind == EntryKey::Kind::Escape)
            closeUpdatePanel(plugin, UpdateChoice::Close);
        return true;
    }
    // Without a panel the entry decides whether the key is its own. False goes back to the caller
    // for a key it has no use for, and in that case nothing is repainted.
    const EntryResult r = handleEntryKey(plugin.editor.interaction.valueEntry, key, steadyMs());
    if (r == EntryResult::NotUsed)
        return false;
    if (r == EntryResult::Commit) {
        commitValueEntry(plugin);
        plugin.editor.consoleValid = false;
    }
    requestEditorRepaint(plugin);
    return true;
}

}  // namespace

// The order of the tests is the order of what lies on top: open panels, the shield's banner, the
// open lists, then the console's regions. Each layer returns once it has had the press, so a press
// that closes a list does not also work the control beneath it.
void leftDown(Instance& plugin, InputWindow& window, double x, double y, Modifiers) {
    EditorState& state = plugin.editor;
    EditorInteraction& ui = state.interaction;
    if (state.feedbackPanel.open) {
        window.takeFocus();  // as for the update panel below
        bool yes = false;
        if (feedbackPanelAnswerAt(x, y, yes))
            closeFeedbackPanel(plugin, yes);
        return;
    }
    if (state.updatePanel.open) {
        // Return and Escape answer the panel, so a press anywhere gives it the keyboard.
        window.takeFocus();
        UpdateChoice choice;
        if (updatePanelChoiceAt(x, y, choice))
            closeUpdatePanel(plugin, choice);
        return;
    }

    // The banner's area takes presses only while the shield is tripped; otherwise the press goes
    // on to the tests below.
    if (plugin.shieldTripped.load() &&
        inside(x, y, kBannerX, kBannerX + kBannerW, kBannerY, kBannerY + kBannerH)) {
        resetShield(plugin);
        return;
    }
    // A target without text means a control was touched but nothing typed, so there is no value to
    // apply.
    if (ui.valueEntry.target >= 0 && !ui.valueEntry.text.empty()) {
        commitValueEntry(plugin);
        requestEditorRepaint(plugin);
    }
    if (ui.programListOpen) {
        const int n = factoryProgramCount();
        if (inside(x, y, kProgramListX, kProgramListX + kProgramListW, 46, 530)) {
            // Whole rows below the list's top at 46, plus the rows scrolled away: a press two and
            // a half rows down with a scroll of 4 picks program 6. The row can lie past the last
            // program, hence the check that follows.
            const int i =
                static_cast<int>(std::floor((y - 46) / kProgramRowHeight)) + ui.programScroll;
            if (i >= 0 && i < n) {
                selectProgram(plugin, i);
                state.consoleValid = false;
            }
        }
        // Any press closes the list, whether it picked a program, hit an empty row or fell
        // outside.
        ui.programListOpen = false;
        ui.programHoverRow = -1;
        requestEditorRepaint(plugin);
        return;
    }
    if (EditorFiles& files = state.files; files.presetListOpen) {
        int row = -1;
        if (inside(x, y, kProgramListX, kProgramListX + kProgramListW, 46, 530))
            row = static_cast<int>(std::floor((y - 46) / kProgramRowHeight)) + files.presetScroll;
        // The row is passed on as computed: -1 for a press outside the list, and possibly a number
        // beyond the last file for one on an empty row.
        loadListedPreset(plugin, row);
        return;
    }
    // The short circuit matters: each of these acts as it tests, so the first to return true must
    // keep the others from running.
    if (headerRow(plugin, x, y) || statusDots(plugin, window, x, y) || wheelOrModes(plugin, x, y))
        return;
    if (const int j = orbitNodeAt(plugin, x, y); j >= 0) {
        // Typed digits go to the layer's pan, though the drag sets both pan and level. The node
        // stays where it is until the pointer moves.
        startDrag(plugin, window, kPanTargetBase + j);
        ui.orbitDrag = j;
        requestEditorRepaint(plugin);
        return;
    }
    if (const int k = moduleAt(x, y); k >= 0) {
        toggleModule(plugin, k);
        requestEditorRepaint(plugin);
        return;
    }
    if (const int row = knobAt(x, y, 6); row >= 0) {
        // The knob's parameter index doubles as its value entry target, while ui.knobDrag keeps
        // the row of the table; the two numbers are not interchangeable.
        startDrag(plugin, window, kKnobs[static_cast<std::size_t>(row)].parameter);
        ui.knobDrag = row;
        ui.dragAnchorY = y;
        state.consoleValid = false;
        requestEditorRepaint(plugin);
        return;
    }
    layerStrip(plugin, window, x, y);
}

void openUpdatePanel(Instance& plugin, const UpdatePanelData& data) {
    UpdatePanel& panel = plugin.editor.updatePanel;
    panel.open = true;
    panel.data = data;
    // No button is lit until the pointer next moves, since the hover of an earlier showing says
    // nothing about where it is now.
    panel.hover = -1;
    focusEditorWindow(plugin);  // for Return and Escape
    requestEditorRepaint(plugin);
}

// The panel is marked closed before the service hears of the choice, so a service that opens it
// again is not undone by the lines above, and one that is not set still leaves the panel closed.
void closeUpdatePanel(Instance& plugin, UpdateChoice choice) {
    plugin.editor.updatePanel.open = false;
    plugin.editor.updatePanel.hover = -1;
    requestEditorRepaint(plugin);
    if (const auto chosen = editorServices().updateChoice)
        chosen(plugin, choice);
}

void openFeedbackPanel(Instance& plugin, const FeedbackPanelData& data) {
    FeedbackPanel& panel = plugin.editor.feedbackPanel;
    panel.open = true;
    panel.data = data;
    panel.hover = -1;
    focusEditorWindow(plugin);  // for Return and Escape
    requestEditorRepaint(plugin);
}

// Closes first and then hands on the answer, as closeUpdatePanel does. With no feedback object the
// panel just closes and the answer goes nowhere.
void closeFeedbackPanel(Instance& plugin, bool yes) {
    plugin.editor.feedbackPanel.open = false;
    plugin.editor.feedbackPanel.hover = -1;
    requestEditorRepaint(plugin);
    if (plugin.feedback)
        plugin.feedback->panelAnswer(plugin, yes);
}

bool panelOpen(const Instance& plugin) noexcept {
    return plugin.editor.feedbackPanel.open || plugin.editor.updatePanel.open;
}

void leftUp(Instance& plugin, InputWindow& window) {
    EditorInteraction& ui = plugin.editor.interaction;
    // Taken before the indices are cleared, as it tells a finished drag from the release after a
    // plain click. Pressing and releasing a draggable control without moving counts as a drag too
    // and is saved.
    const bool dragged =
        ui.knobDrag >= 0 || ui.panDrag >= 0 || ui.faderDrag >= 0 || ui.orbitDrag >= 0;
    ui.knobDrag = ui.panDrag = ui.faderDrag = ui.orbitDrag = -1;
    // Released whether or not a drag was on, so no path can leave the pointer captured after the
    // button is up.
    window.releaseMouse();
    if (dragged) {
        autosaveNow(plugin);
        plugin.editor.consoleValid = false;
        requestEditorRepaint(plugin);
    }
}

// A double click on anything but a knob or a pan knob is a second press: clicking twice
// quickly on a button must act twice.
void doubleClick(Instance& plugin, InputWindow& window, double x, double y, Modifiers modifiers) {
    // leftDown knows how to answer a panel; the knobs behind it must not be reset by a quick
    // second press.
    if (panelOpen(plugin)) {
        leftDown(plugin, window, x, y, modifiers);
        return;
    }
    if (const int row = knobAt(x, y, 6); row >= 0) {
        const KnobSpec& knob = kKnobs[static_cast<std::size_t>(row)];
        // Resets the knob and makes it the value entry's target, so a number can be typed straight
        // after.
        writeParameter(plugin, knob.parameter, knobDefault(knob));
        focusValueEntry(plugin, knob.parameter);
        requestEditorRepaint(plugin);
        return;
    }
    if (const int j = panKnobAt(x, y, kPanHitRadius); j >= 0) {
        layerOf(plugin, j).pan = static_cast<float>(kDefaultPans[j]);
        steeringChanged(plugin);
        return;
    }
    leftDown(plugin, window, x, y, modifiers);
}

// Right presses undo or step back: the hub clears the exclusions, a sector toggles its own, the
// interval field goes one mode back, and pan and knobs return to their neutral or default value. A
// knob reset this way does not become the target for typing.
void rightDown(Instance& plugin, double x, double y) {
    if (panelOpen(plugin))
        return;
    EngineState& engine = plugin.engine;
    if (std::hypot(x - kWheelCx, y - kWheelCy) < kWheelHubRadius) {
        engine.excludeMask = 0;
        steeringChanged(plugin);
        return;
    }
    if (const int sector = wheelSectorAt(x, y); sector >= 0) {
        // One bit for each pitch class, flipped by the exclusive or. With 0x7FF set, classes 0 to
        // 10 are out; flipping class 11 would give 0xFFF, which the next test turns down, keeping
        // the old mask.
        const auto mask =
            static_cast<std::uint16_t>(engine.excludeMask ^ (1u << wheelPitchClass(sector)));
        if ((mask & 0xFFFu) != 0xFFFu)  // every pitch class excluded leaves nothing to sing
            engine.excludeMask = mask;
        steeringChanged(plugin);
        return;
    }
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const double x0 = stripX0(j);
        if (inside(x, y, x0 + 5, x0 + 68, 118, 140)) {
            // Adding 8 in a ring of 9 is one step back without a negative number: 0 becomes 8 and
            // 5 becomes 4.
            layerOf(plugin, j).intervalMode = (layerOf(plugin, j).intervalMode + 8) % 9;
            steeringChanged(plugin);
            return;
        }
        if (within(x, y, x0 + kStripCentreOffset, kStripPanY, kPanHitRadius)) {
            layerOf(plugin, j).pan = 0.f;
            steeringChanged(plugin);
            return;
        }
    }
    if (const int row = knobAt(x, y, 6); row >= 0) {
        const KnobSpec& knob = kKnobs[static_cast<std::size_t>(row)];
        writeParameter(plugin, knob.parameter, knobDefault(knob));
        requestEditorRepaint(plugin);
    }
}

void wheel(Instance& plugin, double x, double y, int steps, Modifiers modifiers) {
    if (panelOpen(plugin))
        return;
    EditorInteraction& ui = plugin.editor.interaction;
    // Only the direction is taken from steps; an event of three steps moves a value as far as an
    // event of one.
    const bool down = steps <= 0;
    if (ui.programListOpen) {
        const int n = factoryProgramCount();
        // A list that fits has nothing to scroll, and the test also keeps the clamp's upper bound
        // from falling below 0.
        if (n > kProgramListRows) {
            ui.programScroll =
                std::clamp(ui.programScroll + (down ? 3 : -3), 0, n - kProgramListRows);
            requestEditorRepaint(plugin);
        }
        return;
    }
    const double sign = down ? -1.0 : 1.0;
    if (const int row = knobAt(x, y, 8); row >= 0) {
        const KnobSpec& knob = kKnobs[static_cast<std::size_t>(row)];
        // Pitch takes 96 steps for its whole travel and the other knobs 40. Shift makes them
        // finer, to 1/960 for pitch and 0.00875 for the rest.
        double step = knob.parameter == kParamPitch ? 1.0 / 96.0 : 0.025;
        if (modifiers.shift)
            step *= knob.parameter == kParamPitch ? 0.1 : 0.35;
        const double v = plugin.params.get(knob.parameter) + sign * step;
        writeParameter(plugin, knob.parameter, static_cast<float>(std::clamp(v, 0.0, 1.0)));
        focusValueEntry(plugin, knob.parameter);
        requestEditorRepaint(plugin);
        return;
    }
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const double x0 = stripX0(j);
        SteeringLayer& layer = layerOf(plugin, j);
        if (within(x, y, x0 + kStripCentreOffset, kStripPanY, 24)) {
            layer.pan = static_cast<float>(std::clamp(layer.pan + sign * 0.05, -1.0, 1.0));
        } else if (inside(x, y, x0 + 6, x0 + 67, 254, 494)) {
            layer.level = static_cast<float>(std::clamp(layer.level + sign * 0.04, 0.0, 1.0));
        } else if (inside(x, y, x0 + 5, x0 + 68, 516, 535)) {
            // The wheel reaches from -12 to 12, far beyond the -2 to 3 of the press steps. A later
            // press takes a value above those steps back to -2.
            layer.formantOffsetSemitones = static_cast<float>(
                std::clamp(layer.formantOffsetSemitones + sign * 0.2, -12.0, 12.0));
        } else {
            continue;
        }
        steeringChanged(plugin);
        return;
    }
}

// Goes through panels, then drags, then lists, and only then hover. A drag returns before
// updateHover, so the hover indices stay as they were until the button comes up.
void pointerMoved(Instance& plugin, double x, double y, Modifiers modifiers) {
    if (FeedbackPanel& panel = plugin.editor.feedbackPanel; panel.open) {
        const int hover = feedbackPanelHoverAt(x, y);
        if (hover != panel.hover) {
            panel.hover = hover;
            requestEditorRepaint(plugin);
        }
        return;
    }
    if (UpdatePanel& panel = plugin.editor.updatePanel; panel.open) {
        const int hover = updatePanelHoverAt(x, y);
        if (hover != panel.hover) {
            panel.hover = hover;
            requestEditorRepaint(plugin);
        }
        return;
    }
    EditorInteraction& ui = plugin.editor.interaction;
    const bool fine = modifiers.shift || modifiers.control;
    if (ui.knobDrag >= 0) {
        // A purely sideways move changes nothing, so it writes no parameter.
        if (y != ui.dragAnchorY) {
            const int p = kKnobs[static_cast<std::size_t>(ui.knobDrag)].parameter;
            // Adds the distance since the last move to the current value: 10 pixels up give 0.05,
            // or 0.018 when fine. Moving the anchor along each time lets Shift be pressed in
            // mid-drag without a jump, and after running into an end the knob answers at once when
            // the pointer turns back.
            const double v = plugin.params.get(p) +
                             (ui.dragAnchorY - y) * (fine ? kKnobFineStep : kKnobDragStep);
            ui.dragAnchorY = y;
            writeParameter(plugin, p, static_cast<float>(std::clamp(v, 0.0, 1.0)));
            requestEditorRepaint(plugin);
        }
        return;
    }
    if (ui.panDrag >= 0) {
        if (y != ui.dragAnchorY) {
            SteeringLayer& layer = layerOf(plugin, ui.panDrag);
            layer.pan = static_cast<float>(
                std::clamp(layer.pan + (ui.dragAnchorY - y) * (fine ? kPanFineStep : kPanDragStep),
                           -1.0, 1.0));
            ui.dragAnchorY = y;
            steeringChanged(plugin);
        }
        return;
    }
    if (ui.faderDrag >= 0) {
        // Depends on the pointer's height alone, so Shift and Ctrl make no difference here.
        layerOf(plugin, ui.faderDrag).level =
            static_cast<float>(std::clamp((kFaderBottom - y) / kFaderTravel, 0.0, 1.0));
        steeringChanged(plugin);
        return;
    }
    if (ui.orbitDrag >= 0) {
        const int j = ui.orbitDrag;
        SteeringLayer& layer = layerOf(plugin, j);
        // Pan reaches its ends 175 pixels either side of the stage's centre. For layers 0 and 1
        // the level is 0 at y = 484 and 1 at 418, so 451 gives 0.5; the other two run from 440 up
        // to 324. If orbitNodePosition placed nodes by other figures, a dragged node would not
        // stay under the pointer.
        layer.pan = static_cast<float>(std::clamp((x - kStageCx) / 175.0, -1.0, 1.0));
        layer.level = static_cast<float>(j < 2 ? std::clamp((484.0 - y) / 66.0, 0.0, 1.0)
                                               : std::clamp((440.0 - y) / 116.0, 0.0, 1.0));
        // Moving a node switches its layer on, even one that was off when the drag began.
        layer.enabled = true;
        steeringChanged(plugin);
        return;
    }
    if (EditorFiles& files = plugin.editor.files; files.presetListOpen) {
        int row = -1;
        if (inside(x, y, kProgramListX, kProgramListX + kProgramListW, 46, 530)) {
            row = static_cast<int>(std::floor((y - 46) / kProgramRowHeight)) + files.presetScroll;
            // Rows below the last file are empty and must not light up. The program list below
            // does the same against the number of programs.
            if (row >= static_cast<int>(files.presetFiles.size()))
                row = -1;
        }
        if (row != files.presetHoverRow) {
            files.presetHoverRow = row;
            requestEditorRepaint(plugin);
        }
        return;
    }
    if (ui.programListOpen) {
        const int n = factoryProgramCount();
        int row = -1;
        if (inside(x, y, kProgramListX, kProgramListX + kProgramListW, 46, 530)) {
            row = static_cast<int>(std::floor((y - 46) / kProgramRowHeight)) + ui.programScroll;
            if (row >= n)
                row = -1;
        }
        if (row != ui.programHoverRow) {
            ui.programHoverRow = row;
            requestEditorRepaint(plugin);
        }
        return;
    }
    if (updateHover(plugin, x, y)) {
        plugin.editor.consoleValid = false;
        requestEditorRepaint(plugin);
    }
}

// With the program list open nothing changes, so its highlighted row stays lit while the pointer
// is away.
void pointerLeft(Instance& plugin) {
    // Far outside every region: everything unhovered.
    if (plugin.editor.interaction.programListOpen)
        return;
    if (updateHover(plugin, -1000, -1000)) {
        plugin.editor.consoleValid = false;
        requestEditorRepaint(plugin);
    }
}

CursorShape cursorFor(const Instance& plugin) noexcept {
    // An open panel hides the console's regions, and the hover they had when it opened.
    if (plugin.editor.feedbackPanel.open)
        return plugin.editor.feedbackPanel.hover >= 0 ? CursorShape::Hand : CursorShape::Arrow;
    if (plugin.editor.updatePanel.open)
        return plugin.editor.updatePanel.hover >= 0 ? CursorShape::Hand : CursorShape::Arrow;
    const EditorInteraction& ui = plugin.editor.interaction;
    // Drags are tested along with hovers because the hover stays frozen during a drag and the
    // pointer may be far from the control. Nodes come first, so where a node covers another region
    // the cursor shows that it can be moved.
    if (ui.orbitDrag >= 0 || ui.orbitHover >= 0)
        return CursorShape::Move;
    if (ui.knobDrag >= 0 || ui.knobHover >= 0 || ui.panDrag >= 0 || ui.panHover >= 0 ||
        ui.faderDrag >= 0)
        return CursorShape::VerticalResize;
    if (ui.wheelHover >= 0 || ui.dotHover >= 0 || ui.moduleHover >= 0 || ui.scaleHover >= 0 ||
        ui.saveHover || ui.loadHover || ui.recoverHover || ui.feedbackHover || ui.versionHover ||
        ui.bodyHover || ui.hardHover || ui.liveHover)
        return CursorShape::Hand;
    return CursorShape::Arrow;
}

// Keys from the host and keys from the editor's own window are both turned into an EntryKey and
// meet in entryKey, so panels and typing behave alike on either path. True means the key was used.
bool hostKeyDown(Instance& plugin, int character, int virtualKey) {
    return entryKey(plugin, entryKeyFromVst(character, virtualKey));
}

// Claims the release of a key only while typed digits are waiting. It changes nothing, so the key
// that committed or cleared the entry is not claimed when it comes up.
bool hostKeyUp(const Instance& plugin) noexcept {
    const ValueEntry& entry = plugin.editor.interaction.valueEntry;
    return entry.target >= 0 && !entry.text.empty();
}

bool windowKeyDown(Instance& plugin, const KeyEvent& key) {
    return entryKey(plugin, entryKeyOf(key));
}

}  // namespace qv::editor
