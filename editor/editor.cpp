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
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "core/fault_injection.h"
#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/console_painter.h"
#include "editor/displays.h"
#include "editor/edit_actions.h"
#include "editor/editor_files.h"
#include "editor/interaction.h"
#include "editor/layout.h"
#include "editor/theme.h"
#include "params/apply_parameters.h"
#include "params/parameter_table.h"
#include "persistence/settings_file.h"
#include "platform/canvas.h"
#include "platform/editor_window.h"
#include "platform/file_dialog.h"
#include "programs/factory_programs.h"

namespace qv {

using platform::Surface;

struct EditorLayers {
    std::unique_ptr<Surface> background;
    std::unique_ptr<Surface> console;
    std::unique_ptr<Surface> frame;
    editor::KnobBodies knobs;
    // An overlay (typed value, program list, banner) was drawn into the last frame, so
    // the next one must cover the whole window to take it away.
    bool overlaysShown = false;
    // The console with what changes now and then drawn over it: the layer nodes in the
    // stage's rectangle and the texts in the pitch panel's, kept while they stay as they
    // are; and what the last frame's wheel markers showed.
    std::unique_ptr<Surface> stage;
    editor::StageNodes stageNodes;
    editor::PitchTexts pitchTexts;
    bool stageValid = false;
    editor::WheelMarks wheelMarks;
};

namespace {

std::atomic<int> gOpenEditors{0};

using editor::steadyMs;

// What changes from tick to tick while the console stands still: the wheel's markers,
// the pitch panel and the soundstage. A frame that only moved these copies and presents
// those of these rectangles that changed (for the soundstage, only the lead at its centre
// while the nodes stay).
constexpr platform::RectF kWheelMarksRect{40, 88, 252, 252};

int scaledSize(int size, double scale) noexcept {
    return static_cast<int>(std::lround(size * scale));
}

platform::RectI pixelRect(const platform::RectF& r, double scale) noexcept {
    const int x0 = static_cast<int>(std::floor(r.x * scale)) - 1;
    const int y0 = static_cast<int>(std::floor(r.y * scale)) - 1;
    const int x1 = static_cast<int>(std::ceil((r.x + r.w) * scale)) + 1;
    const int y1 = static_cast<int>(std::ceil((r.y + r.h) * scale)) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlaysWanted(const Instance& plugin) noexcept {
    const EditorInteraction& ui = plugin.editor.interaction;
    const EditorFiles& files = plugin.editor.files;
    return ui.programListOpen || plugin.shieldTripped.load() ||
           (ui.valueEntry.target >= 0 && !ui.valueEntry.text.empty()) || files.presetListOpen ||
           !files.status.empty() || plugin.editor.updatePanel.open ||
           plugin.editor.feedbackPanel.open;
}

// Which rectangles a paint brought up to date: all of the window, or some live ones.
struct FramePaint {
    const Surface* frame = nullptr;
    bool whole = true;
    platform::RectI rects[4];
    int count = 0;
};

FramePaint paintFrame(Instance& plugin, bool wantWhole);

}  // namespace

// The window procedure: every message runs inside the host shield, so a fault while
// drawing leaves the host running, trips the plug-in into pass-through and shows the
// banner on the next paint. Event positions arrive in window pixels and leave for the
// hit tests in console pixels.
struct EditorSession final : platform::WindowEvents, editor::InputWindow {
    explicit EditorSession(Instance& owner) noexcept : plugin(owner) {}

    Instance& plugin;
    std::unique_ptr<platform::EditorWindow> window;
    // Decided before the window was made and fixed for the instance's life.
    double scale() const noexcept { return plugin.editor.scale; }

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
    // Input handlers end by showing the cursor the new state asks for.
    template <class Body>
    void input(Body&& body) noexcept {
        shielded([&] {
            body();
            if (window)
                window->setCursor(editor::cursorFor(plugin));
        });
    }

    void onPaint(bool exposed) override {
        shielded([this, exposed] {
            injectFaultIfArmed(FaultEntry::EditorPaint);
            const FramePaint paint = paintFrame(plugin, exposed);
            if (paint.frame == nullptr || !window)
                return;
            if (paint.whole)
                window->present(*paint.frame);
            else
                window->present(*paint.frame, paint.rects, paint.count);
        });
    }
    void onTimer() override {
        shielded([this] { editorTimerTick(plugin); });
    }
    void onDestroy() override {
        shielded([this] { releaseEditorResources(plugin); });
    }
    void onMouseDown(platform::MouseButton button, double x, double y,
                     platform::Modifiers m) override {
        input([&] {
            if (button == platform::MouseButton::Left)
                editor::leftDown(plugin, *this, x / scale(), y / scale(), m);
            else if (button == platform::MouseButton::Right)
                editor::rightDown(plugin, x / scale(), y / scale());
        });
    }
    void onMouseUp(platform::MouseButton button, double, double, platform::Modifiers) override {
        input([&] {
            if (button == platform::MouseButton::Left)
                editor::leftUp(plugin, *this);
        });
    }
    void onDoubleClick(double x, double y, platform::Modifiers m) override {
        input([&] { editor::doubleClick(plugin, *this, x / scale(), y / scale(), m); });
    }
    void onMouseMove(double x, double y, platform::Modifiers m) override {
        input([&] { editor::pointerMoved(plugin, x / scale(), y / scale(), m); });
    }
    void onMouseLeave() override {
        input([&] { editor::pointerLeft(plugin); });
    }
    void onWheel(double x, double y, int steps, platform::Modifiers m) override {
        input([&] { editor::wheel(plugin, x / scale(), y / scale(), steps, m); });
    }
    bool onKeyDown(const platform::KeyEvent& key) override {
        bool used = false;
        shielded([&] { used = editor::windowKeyDown(plugin, key); });
        return used;
    }

    // What the hit tests ask of the window.
    void captureMouse() override {
        if (window)
            window->captureMouse();
    }
    void releaseMouse() override {
        if (window)
            window->releaseMouse();
    }
    void takeFocus() override {
        if (window)
            window->takeFocus();
    }
    void hideEditor() override {
        if (window)
            window->hideWindow();
    }
    void setCursor(platform::CursorShape shape) override {
        if (window)
            window->setCursor(shape);
    }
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

const platform::Surface* editorFrameSurface(const Instance& plugin) noexcept {
    const EditorLayers* layers = plugin.editor.layers.get();
    return layers != nullptr ? layers->frame.get() : nullptr;
}

bool offerEditorText(Instance& plugin, const std::string& utf8) {
    return editorIsOpen(plugin) && plugin.editor.session->window->offerText(utf8);
}

double editorScale(Instance& plugin) {
    double& scale = plugin.editor.scale;
    if (scale > 0.0)
        return scale;
    auto scaleOf = [](std::string_view text) {
        return text == "1" ? 1.0 : text == "1.5" ? 1.5 : text == "2" ? 2.0 : 0.0;
    };
    // A forced scale, for trying a HiDPI console on any screen; then the user's setting;
    // then what the desktop asks for.
    if (const char* forced = std::getenv("QV_EDITOR_SCALE"))
        scale = scaleOf(forced);
    if (scale == 0.0)
        scale = scaleOf(readSettingText("Editor", "EditorScale", "", 8));
    if (scale == 0.0)
        scale = platform::desktopEditorScale();
    return scale;
}

int editorPixelWidth(Instance& plugin) {
    return scaledSize(editor::kEditorWidth, editorScale(plugin));
}

int editorPixelHeight(Instance& plugin) {
    return scaledSize(editor::kEditorHeight, editorScale(plugin));
}

bool openEditor(Instance& plugin, std::uintptr_t parent) {
    if (parent == 0)
        return false;
    EditorState& state = plugin.editor;
    if (editorIsOpen(plugin)) {
        // Hidden by its close dot: the host opening it again wants to see it.
        state.session->window->showWindow();
        return true;
    }
    auto session = std::make_unique<EditorSession>(plugin);
    session->window = platform::EditorWindow::create(
        parent, editorPixelWidth(plugin), editorPixelHeight(plugin),
        scaledSize(editor::kWindowCornerDiameter, editorScale(plugin)), "QuorviVoice", *session);
    if (!session->window)
        return false;  // nothing is open, so nothing counts as open
    gOpenEditors.fetch_add(1);
    state.session = std::move(session);
    state.backgroundValid = false;
    state.consoleValid = false;
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    state.idleTicks = 0;
    state.files.vaultCheckTicks = 0;  // looked up at the first tick
    state.session->window->startTimer(editor::kTimerPeriodMs);
    if (plugin.update)
        plugin.update->editorOpened();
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

void focusEditorWindow(Instance& plugin) {
    if (editorIsOpen(plugin))
        plugin.editor.session->window->takeFocus();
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
    view.classicVoice =
        engine.formantMode != kFormantNatural || engine.correctionStyle != kCorrectionNatural;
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
    const EditorFiles& files = plugin.editor.files;
    view.vaultExists = files.vaultExists;
    view.presetListOpen = files.presetListOpen;
    if (files.presetListOpen) {
        for (const std::string& path : files.presetFiles) {
            std::string name = path.substr(path.rfind('/') + 1);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qvp") == 0)
                name.resize(name.size() - 4);
            view.presetNames.push_back(std::move(name));
        }
    }
    view.presetHoverRow = files.presetHoverRow;
    view.presetScroll = files.presetScroll;
    view.status = files.status;
    view.updateState = plugin.update ? plugin.update->state() : 0;
    view.updatePanel = plugin.editor.updatePanel;
    view.feedbackPanel = plugin.editor.feedbackPanel;
    view.interaction = plugin.editor.interaction;
    return view;
}

namespace {

FramePaint paintFrame(Instance& plugin, bool wantWhole) {
    EditorState& state = plugin.editor;
    if (!state.layers)
        state.layers = std::make_unique<EditorLayers>();
    EditorLayers& layers = *state.layers;
    const editor::ViewState view = captureView(plugin);
    const double scale = editorScale(plugin);
    const int width = scaledSize(editor::kEditorWidth, scale);
    const int height = scaledSize(editor::kEditorHeight, scale);
    FramePaint paint;

    bool whole = wantWhole || !layers.frame;
    if (!state.consoleValid || !layers.console) {
        whole = true;
        if (!state.backgroundValid || !layers.background) {
            layers.background.reset();
            layers.background = Surface::create(width, height);
            if (!layers.background)
                return paint;
            platform::Canvas canvas(*layers.background, scale);
            editor::paintBackground(canvas);
            state.backgroundValid = true;
        }
        layers.knobs.createMissing(scale);
        if (!layers.console)
            layers.console = Surface::create(width, height);
        if (!layers.console)
            return paint;
        layers.console->copyFrom(*layers.background);
        {
            platform::Canvas canvas(*layers.console, scale);
            editor::paintConsole(canvas, view, layers.knobs);
        }
        state.consoleValid = true;
        state.shownParams = view.params;
        ++state.consoleBuilds;
    }

    if (!layers.frame)
        layers.frame = Surface::create(width, height);
    if (!layers.stage)
        layers.stage = Surface::create(width, height);
    if (!layers.frame || !layers.stage)
        return paint;
    const bool overlays = overlaysWanted(plugin);
    whole = whole || overlays || layers.overlaysShown;
    layers.overlaysShown = overlays;

    // The stage's nodes over the console, kept for the paints that follow.
    const editor::StageNodes nodes = editor::stageNodesOf(view);
    const bool nodesChanged = whole || !layers.stageValid || !(nodes == layers.stageNodes);
    if (nodesChanged) {
        const platform::RectI px = pixelRect(editor::kStagePanel, scale);
        layers.stage->copyRectsFrom(*layers.console, &px, 1);
        platform::Canvas canvas(*layers.stage, scale);
        canvas.clipTo(&editor::kStagePanel, 1);
        editor::paintSoundstageNodes(canvas, nodes);
        layers.stageNodes = nodes;
    }
    const editor::PitchTexts texts = editor::pitchTextsOf(view);
    if (whole || !layers.stageValid || !(texts == layers.pitchTexts)) {
        const platform::RectI px = pixelRect(editor::kPitchPanel, scale);
        layers.stage->copyRectsFrom(*layers.console, &px, 1);
        platform::Canvas canvas(*layers.stage, scale);
        canvas.clipTo(&editor::kPitchPanel, 1);
        editor::paintPitchPanelTexts(canvas, texts);
        layers.pitchTexts = texts;
    }
    layers.stageValid = true;
    const editor::WheelMarks marks = editor::wheelMarksOf(view);
    const bool marksChanged = whole || !(marks == layers.wheelMarks);
    layers.wheelMarks = marks;

    auto live = [&](const platform::RectF& r, const Surface& under) {
        const platform::RectI px = pixelRect(r, scale);
        layers.frame->copyRectsFrom(under, &px, 1);
        if (!whole)
            paint.rects[paint.count++] = px;
    };
    if (whole)
        layers.frame->copyFrom(*layers.console);
    if (marksChanged) {
        live(kWheelMarksRect, *layers.console);
        platform::Canvas canvas(*layers.frame, scale);
        canvas.clipTo(&kWheelMarksRect, 1);
        editor::paintWheelMarkers(canvas, view);
    }
    {
        for (const platform::RectF& r : editor::kPitchLiveRects) live(r, *layers.stage);
        platform::Canvas canvas(*layers.frame, scale);
        canvas.clipTo(editor::kPitchLiveRects, 2);
        editor::paintPitchPanelTraces(canvas, view);
    }
    {
        const platform::RectF& r = nodesChanged ? editor::kStagePanel : editor::kStageLeadRect;
        live(r, *layers.stage);
        platform::Canvas canvas(*layers.frame, scale);
        canvas.clipTo(&r, 1);
        editor::paintSoundstageLead(canvas, view);
    }
    if (whole) {
        platform::Canvas canvas(*layers.frame, scale);
        editor::paintOverlays(canvas, view);
    }
    ++state.paintCount;
    state.wholePaints += whole ? 1 : 0;
    paint.frame = layers.frame.get();
    paint.whole = whole;
    return paint;
}

}  // namespace

const Surface* renderEditorFrame(Instance& plugin, bool onlyWhatChanged) {
    return paintFrame(plugin, !onlyWhatChanged).frame;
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
                             (entry.target >= 0 && !entry.text.empty()) ||
                             state.files.presetListOpen;
    editor::filesTimerTick(plugin);
    if (plugin.feedback)
        plugin.feedback->timerTick(plugin);
    bool updateChanged = false;
    if (plugin.update) {
        plugin.update->timerTick(plugin);
        const int now = plugin.update->state();
        if (now != state.lastUpdateState) {
            state.lastUpdateState = now;
            state.consoleValid = false;
            updateChanged = true;
        }
    }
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

    // Edits settle for 1.501 s before the crash vault takes them; a drag's end does not
    // wait (leftUp).
    if (plugin.vault.autosavePending &&
        editor::steadyNs() - plugin.vault.lastEditNs > 1'500'999'999)
        editor::autosaveNow(plugin);

    const int countdown = plugin.vault.restoredCountdown;
    if (countdown > 0) {
        plugin.vault.restoredCountdown = countdown - 1;
        if (countdown == 1) {
            state.consoleValid = false;
            requestEditorRepaint(plugin);
        }
    }

    if (!signal && !interacting && !stateChanged && !updateChanged) {
        if (state.idleTicks > 3)
            return;
        ++state.idleTicks;
    } else {
        state.idleTicks = 0;
    }
    requestEditorRepaint(plugin);
}

}  // namespace qv
