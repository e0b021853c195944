// The editor's lifecycle, paint pipeline and timer.
//
// The window never draws directly: a paint brings the Console layer up to date only when
// something a control shows has changed (consoleValid cleared), then copies it into the
// Frame layer, draws the live displays and overlays over it and blits the Frame layer
// whole. That keeps a 40 Hz repaint of the displays down to two block copies and a few
// vector shapes. The timer decides whether to repaint at all: after four quiet ticks (no
// signal, no interaction, no state change) it stops asking until something happens.
#include "editor/editor.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/fault_injection.h"
#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/console_painter.h"
#include "editor/displays.h"
#include "editor/layout.h"
#include "editor/theme.h"
#include "params/apply_parameters.h"
#include "params/parameter_table.h"
#include "platform/canvas.h"
#include "platform/editor_window.h"
#include "programs/factory_programs.h"

namespace qv {

using platform::Surface;

struct EditorLayers {
    std::unique_ptr<Surface> background;
    std::unique_ptr<Surface> console;
    std::unique_ptr<Surface> frame;
    editor::KnobBodies knobs;
};

namespace {

std::atomic<int> gOpenEditors{0};

std::int64_t steadyMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The window procedure: every message runs inside the host shield, so a fault while
// drawing leaves the host running, trips the plug-in into pass-through and shows the
// banner on the next paint.
struct EditorSession final : platform::WindowEvents {
    explicit EditorSession(Instance& owner) noexcept : plugin(owner) {}

    Instance& plugin;
    std::unique_ptr<platform::EditorWindow> window;

    template <class Body>
    void shielded(Body&& body) noexcept {
        ShieldFault fault;
        if (runShielded(body, fault))
            return;
        releaseEngineAfterFault(plugin);
        plugin.shieldTripped.store(true);
        writeShieldLog("PluginWndProc", fault);
        if (window)
            window->invalidate();
    }

    void onPaint() override {
        shielded([this] {
            injectFaultIfArmed(FaultEntry::EditorPaint);
            const Surface* frame = renderEditorFrame(plugin);
            if (frame != nullptr && window)
                window->present(*frame);
        });
    }
    void onTimer() override {
        shielded([this] { editorTimerTick(plugin); });
    }
    void onDestroy() override {
        shielded([this] { releaseEditorResources(plugin); });
    }
    // Input arrives here; what it does to the console comes with the interaction layer.
    void onMouseDown(platform::MouseButton, double, double, platform::Modifiers) override {}
    void onMouseUp(platform::MouseButton, double, double, platform::Modifiers) override {}
    void onDoubleClick(double, double, platform::Modifiers) override {}
    void onMouseMove(double, double, platform::Modifiers) override {}
    void onMouseLeave() override {}
    void onWheel(double, double, int, platform::Modifiers) override {}
    void onKeyDown(const platform::KeyEvent&) override {}
};

EditorState::EditorState() = default;

EditorState::~EditorState() {
    // The window's destruction calls back into the layers, so it goes first.
    session.reset();
    layers.reset();
}

int openEditorCount() noexcept {
    return gOpenEditors.load();
}

bool editorIsOpen(const Instance& plugin) noexcept {
    return plugin.editor.session != nullptr && plugin.editor.session->window != nullptr;
}

std::uintptr_t editorWindowHandle(const Instance& plugin) noexcept {
    return editorIsOpen(plugin) ? plugin.editor.session->window->handle() : 0;
}

bool openEditor(Instance& plugin, std::uintptr_t parent) {
    if (parent == 0)
        return false;
    EditorState& state = plugin.editor;
    if (editorIsOpen(plugin))
        return true;
    auto session = std::make_unique<EditorSession>(plugin);
    session->window =
        platform::EditorWindow::create(parent, editor::kEditorWidth, editor::kEditorHeight,
                                       editor::kWindowCornerDiameter, "QuorviVoice", *session);
    if (!session->window)
        return false;  // nothing is open, so nothing counts as open
    gOpenEditors.fetch_add(1);
    state.session = std::move(session);
    state.backgroundValid = false;
    state.consoleValid = false;
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    state.idleTicks = 0;
    state.session->window->startTimer(editor::kTimerPeriodMs);
    state.session->window->invalidate();
    return true;
}

bool closeEditor(Instance& plugin) noexcept {
    EditorState& state = plugin.editor;
    if (!editorIsOpen(plugin))
        return false;
    state.session->window->stopTimer();
    state.session->window.reset();  // its destruction releases the drawing resources
    state.session.reset();
    releaseEditorResources(plugin);
    gOpenEditors.fetch_sub(1);
    return true;
}

void idleEditor(Instance& plugin) {
    if (editorIsOpen(plugin))
        plugin.editor.session->window->pump();
}

void requestEditorRepaint(Instance& plugin) noexcept {
    if (editorIsOpen(plugin))
        plugin.editor.session->window->invalidate();
}

void releaseEditorResources(Instance& plugin) noexcept {
    plugin.editor.layers.reset();
}

editor::ViewState captureView(const Instance& plugin) {
    editor::ViewState view;
    for (int i = 0; i < kNumParameters; ++i)
        view.params[static_cast<std::size_t>(i)] = plugin.params.get(i);
    view.programName = plugin.programName;
    view.currentProgram = plugin.currentProgram;
    view.numPrograms = factoryProgramCount();

    const EngineState& engine = plugin.engine;
    view.key = keyIndexOf(view.params[kParamKey]);
    view.scale = engineScaleIndexOf(view.params[kParamScale], engine.scaleOverride);
    view.targetMode = engine.targetMode;
    view.clickNote = engine.clickNote;
    view.excludeMask = engine.excludeMask;
    view.leadMidiNote = engine.midi.leadMidiNote;
    view.heldNotes = {engine.midi.heldLow.load(), engine.midi.heldHigh.load()};
    view.heldCount = engine.midi.heldCount;
    view.liveMode = engine.liveMode;
    view.latencyMs = plugin.latencyMilliseconds;
    view.multibandTune = engine.multibandTune;
    view.bodyBoost = engine.bodyBoost;
    view.bypassed = plugin.bypassed;
    view.shieldTripped = plugin.shieldTripped.load();
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const SteeringLayer& in = engine.layers[static_cast<std::size_t>(j)];
        view.layers[static_cast<std::size_t>(j)] = {in.enabled, in.intervalMode, in.pan, in.level,
                                                    in.formantOffsetSemitones};
    }
    view.layerPreset = engine.layerPreset;

    const Published& out = engine.published;
    view.detectedHz = out.detectedHz;
    view.shownTarget = out.shownTarget;
    view.shownCents = out.shownCents;
    view.inputMeter = out.inputMeter;
    view.outputMeter = out.outputMeter;
    for (int i = 0; i < editor::kHistoryPoints; ++i) {
        view.pitchHistory[static_cast<std::size_t>(i)] =
            out.pitchHistory[static_cast<std::size_t>(i)];
        view.targetHistory[static_cast<std::size_t>(i)] =
            out.targetHistory[static_cast<std::size_t>(i)];
    }
    view.historyIndex = std::clamp(out.historyIndex.load(), 0, editor::kHistoryPoints - 1);

    view.restoredCountdown = plugin.vault.restoredCountdown;
    view.interaction = plugin.editor.interaction;
    return view;
}

const Surface* renderEditorFrame(Instance& plugin) {
    EditorState& state = plugin.editor;
    if (!state.layers)
        state.layers = std::make_unique<EditorLayers>();
    EditorLayers& layers = *state.layers;
    const editor::ViewState view = captureView(plugin);

    if (!state.consoleValid || !layers.console) {
        if (!state.backgroundValid || !layers.background) {
            layers.background.reset();
            layers.background = Surface::create(editor::kEditorWidth, editor::kEditorHeight);
            if (!layers.background)
                return nullptr;
            platform::Canvas canvas(*layers.background);
            editor::paintBackground(canvas);
            state.backgroundValid = true;
        }
        layers.knobs.createMissing();
        if (!layers.console)
            layers.console = Surface::create(editor::kEditorWidth, editor::kEditorHeight);
        if (!layers.console)
            return nullptr;
        layers.console->copyFrom(*layers.background);
        {
            platform::Canvas canvas(*layers.console);
            editor::paintConsole(canvas, view, layers.knobs);
        }
        state.consoleValid = true;
        state.shownParams = view.params;
        ++state.consoleBuilds;
    }

    if (!layers.frame)
        layers.frame = Surface::create(editor::kEditorWidth, editor::kEditorHeight);
    if (!layers.frame)
        return nullptr;
    layers.frame->copyFrom(*layers.console);
    {
        platform::Canvas canvas(*layers.frame);
        editor::paintWheelMarkers(canvas, view);
        editor::paintPitchPanel(canvas, view);
        editor::paintSoundstage(canvas, view);
        editor::paintOverlays(canvas, view);
    }
    ++state.paintCount;
    return layers.frame.get();
}

void editorTimerTick(Instance& plugin) {
    EditorState& state = plugin.editor;
    EditorInteraction& ui = state.interaction;

    ValueEntry& entry = ui.valueEntry;
    if (!entry.text.empty() && steadyMs() - entry.lastKeyMs >= 8001)
        entry.text.clear();

    const float in = plugin.engine.published.inputMeter;
    const float out = plugin.engine.published.outputMeter;
    const bool interacting = ui.knobDrag >= 0 || ui.panDrag >= 0 || ui.faderDrag >= 0 ||
                             ui.orbitDrag >= 0 || ui.programListOpen ||
                             (entry.target >= 0 && !entry.text.empty());
    const bool signal =
        in > 0.0001f || out > 0.0001f ||
        (plugin.engine.targetMode == kTargetMidiLive && plugin.engine.midi.heldCount > 0);

    // A pending change counts until the console has shown it: while the audio thread
    // runs it clears the flag and raises engineRefreshed, while it does not the flag
    // stays up, and only values the console has not drawn yet are news.
    bool pendingUnseen = false;
    if (plugin.parametersChanged.load(std::memory_order_acquire)) {
        for (int i = 0; i < kNumParameters && !pendingUnseen; ++i)
            pendingUnseen = plugin.params.get(i) != state.shownParams[static_cast<std::size_t>(i)];
    }
    bool stateChanged = false;
    if (plugin.engineRefreshed.exchange(false, std::memory_order_acq_rel) || pendingUnseen ||
        !state.consoleValid) {
        state.consoleValid = false;
        stateChanged = true;
    }

    const int countdown = plugin.vault.restoredCountdown;
    if (countdown > 0) {
        plugin.vault.restoredCountdown = countdown - 1;
        if (countdown == 1) {
            state.consoleValid = false;
            requestEditorRepaint(plugin);
        }
    }

    if (!signal && !interacting && !stateChanged) {
        if (state.idleTicks > 3)
            return;
        ++state.idleTicks;
    } else {
        state.idleTicks = 0;
    }
    requestEditorRepaint(plugin);
}

}  // namespace qv
