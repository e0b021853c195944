// What one editor timer tick costs: a full console rebuild (background copy plus every
// control), one Frame-layer paint over a valid console (the 40 Hz case), and the
// background with the knob bodies built from nothing (each open). All well under the
// 25 ms tick is the requirement; the ratio to the tick is printed as a counter.
#include <benchmark/benchmark.h>

#include <cmath>

#include "editor/displays.h"
#include "editor/editor.h"
#include "platform/canvas.h"
#include "vst2/plugin.h"
#include "vst2/vst2.h"

namespace {

std::intptr_t quietHost(qv::vst::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                        float) {
    return opcode == qv::vst::kHostVersion ? 2400 : 0;
}

// An instance whose displays have something to draw: a sung note and a full history.
struct LiveInstance {
    LiveInstance() : effect(qv::createEffect(quietHost)), plugin(qv::instanceOf(effect)) {
        qv::Published& out = plugin->engine.published;
        out.detectedHz = 443.f;
        out.shownTarget = 69.f;
        out.inputMeter = 0.3f;
        out.outputMeter = 0.3f;
        for (std::size_t i = 0; i < out.pitchHistory.size(); ++i) {
            out.pitchHistory[i] = 66.f + 3.f * std::sin(0.2f * static_cast<float>(i));
            out.targetHistory[i] = 69.f;
        }
    }
    ~LiveInstance() { effect->dispatcher(effect, qv::vst::kOpClose, 0, 0, nullptr, 0.f); }
    qv::vst::Effect* effect;
    qv::Plugin* plugin;
};

void reportTickShare(benchmark::State& state) {
    state.counters["tick_share"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.025,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ConsoleRebuild(benchmark::State& state) {
    LiveInstance live;
    qv::renderEditorFrame(*live.plugin);
    for (auto _ : state) {
        live.plugin->editor.consoleValid = false;
        benchmark::DoNotOptimize(qv::renderEditorFrame(*live.plugin));
    }
    reportTickShare(state);
}
BENCHMARK(BM_ConsoleRebuild)->Unit(benchmark::kMillisecond);

void BM_FramePaint(benchmark::State& state) {
    LiveInstance live;
    qv::renderEditorFrame(*live.plugin);
    for (auto _ : state) benchmark::DoNotOptimize(qv::renderEditorFrame(*live.plugin));
    reportTickShare(state);
}
BENCHMARK(BM_FramePaint)->Unit(benchmark::kMillisecond);

// A timer tick's paint while a voice sings: the levels, the detected note and the history
// move on every tick, the console and the layer nodes stay.
void BM_TimerPaint(benchmark::State& state) {
    LiveInstance live;
    qv::renderEditorFrame(*live.plugin);
    qv::Published& out = live.plugin->engine.published;
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        out.inputMeter = 0.3f + 0.1f * std::sin(0.3f * static_cast<float>(tick));
        out.outputMeter = 0.3f + 0.1f * std::cos(0.3f * static_cast<float>(tick));
        out.detectedHz = 440.f + 6.f * std::sin(0.7f * static_cast<float>(tick));
        out.historyIndex = tick % 96;
        benchmark::DoNotOptimize(qv::renderEditorFrame(*live.plugin, true));
    }
    reportTickShare(state);
}
BENCHMARK(BM_TimerPaint)->Unit(benchmark::kMillisecond);

// Each live display alone, drawn over a copy of the console, as a tick draws it.
void BM_LiveDisplay(benchmark::State& state) {
    LiveInstance live;
    const qv::platform::Surface* console = qv::renderEditorFrame(*live.plugin);
    auto frame = qv::platform::Surface::create(console->width(), console->height());
    const qv::editor::ViewState view = qv::captureView(*live.plugin);
    using Painter = void (*)(qv::platform::Canvas&, const qv::editor::ViewState&);
    const Painter painters[] = {qv::editor::paintWheelMarkers, qv::editor::paintPitchPanel,
                                qv::editor::paintSoundstage};
    const Painter paint = painters[state.range(0)];
    for (auto _ : state) {
        qv::platform::Canvas canvas(*frame);
        paint(canvas, view);
    }
    state.SetLabel(state.range(0) == 0   ? "wheel markers"
                   : state.range(0) == 1 ? "pitch panel"
                                         : "soundstage");
}
BENCHMARK(BM_LiveDisplay)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_FirstPaintAfterOpen(benchmark::State& state) {
    LiveInstance live;
    for (auto _ : state) {
        qv::releaseEditorResources(*live.plugin);
        live.plugin->editor.backgroundValid = false;
        live.plugin->editor.consoleValid = false;
        benchmark::DoNotOptimize(qv::renderEditorFrame(*live.plugin));
    }
    reportTickShare(state);
}
BENCHMARK(BM_FirstPaintAfterOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
