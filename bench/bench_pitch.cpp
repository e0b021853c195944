// Cost of one pitch analysis (full and tracking path, studio and live windows) and of
// the engine's per-sample work on a sung voice.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/block_process.h"
#include "engine/engine_state.h"
#include "engine/grain_shifter.h"
#include "engine/pitch_detector.h"
#include "engine/voice_shifter.h"
#include "tools/voice/voice_synth.h"

namespace {

std::vector<float> voice(double rate) {
    qv::voice::VoiceSettings settings;
    settings.sampleRateHz = rate;
    settings.durationSeconds = 4.0;
    return qv::voice::synthesizeVoice(settings).samples;
}

// A detector holding 2048 samples of a voiced note.
std::unique_ptr<qv::PitchDetector> primedDetector(float rate) {
    auto d = std::make_unique<qv::PitchDetector>();
    d->reset(rate);
    const std::vector<float> v = voice(rate);
    for (std::size_t i = 0; i < 8192; ++i) d->feed(v[i + 22050], v[i + 22050]);
    return d;
}

void analyse(benchmark::State& state) {
    const bool tracking = state.range(0) != 0;
    const bool live = state.range(1) != 0;
    const float rate = 44100.f;
    auto d = primedDetector(rate);
    const qv::AnalysisContext ctx{rate, live, 0.f, false, 256};
    d->analyse(ctx);
    const int lag = d->lastLag;
    if (lag < 0) {
        state.SkipWithError("no pitch in the primed window");
        return;
    }
    for (auto _ : state) {
        d->lastLag = tracking ? lag : -1;
        d->trackRuns = 0;
        d->analyse(ctx);
        benchmark::DoNotOptimize(d->detectedHz);
    }
    state.counters["lag"] = lag;
}
BENCHMARK(analyse)->ArgNames({"tracking", "live"})->ArgsProduct({{0, 1}, {0, 1}});

// The whole engine block on the voice, per sample; hard tune switches the analysis hop
// from 256 to 64 samples.
void enginePerSample(benchmark::State& state) {
    const float hardTune = static_cast<float>(state.range(0)) / 100.f;
    auto engine = std::make_unique<qv::EngineState>();
    engine->working.hardTune = hardTune;
    engine->working.snap = 0.5f;
    std::vector<float> source = voice(44100.0);
    std::vector<float> outL(512), outR(512);
    std::size_t pos = 0;
    for (auto _ : state) {
        if (pos + 512 > source.size())
            pos = 0;
        const float* in = source.data() + pos;
        pos += 512;
        qv::processBlock(*engine, in, in, outL.data(), outR.data(), 512);
        benchmark::DoNotOptimize(outL.data());
    }
    state.SetItemsProcessed(state.iterations() * 512);
    // Share of one 44.1 kHz core: 512 samples are due every 11.6 ms.
    state.counters["realtime"] = benchmark::Counter(
        512.0 / 44100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(enginePerSample)->ArgName("hardTunePct")->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// One voice of the shifter per sample, at a ratio that splices regularly.
void shiftVoicePerSample(benchmark::State& state) {
    const float rate = 44100.f;
    const bool live = state.range(0) != 0;
    const int length = static_cast<int>(0.75f * rate);
    std::vector<float> ring(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        ring[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.0314f * i);
    qv::Voices voices;
    qv::initVoices(voices, rate);
    int newest = 0;
    float sink = 0.f;
    for (auto _ : state) {
        const qv::RingView view{ring.data(),
                                ring.data(),
                                length,
                                newest,
                                rate,
                                350,
                                qv::engineLatencySamples(rate, live)};
        newest = newest + 1 < length ? newest + 1 : 0;
        sink += qv::shiftVoice(voices[1], view, 1.4983f, 200.f, false, live).left;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(shiftVoicePerSample)->ArgName("live")->Arg(0)->Arg(1);

// One voice of the pitch-synchronous shifter per sample, on the same ring and ratio, with
// the formant ratio at 1 or at +7 semitones.
void shiftGrainsPerSample(benchmark::State& state) {
    const float rate = 44100.f;
    const float formant = state.range(0) != 0 ? 1.4983f : 1.f;
    const int length = static_cast<int>(0.75f * rate);
    std::vector<float> ring(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        ring[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.0314f * i);
    qv::GrainVoice voice;
    const float centre = static_cast<float>(qv::engineLatencySamples(rate, false));
    int newest = 0;
    float sink = 0.f;
    for (auto _ : state) {
        const qv::RingView view{
            ring.data(), ring.data(), length, newest, rate, 350, static_cast<int>(centre)};
        newest = newest + 1 < length ? newest + 1 : 0;
        sink += qv::shiftGrains(voice, view, 1.4983f, 200.f, formant, true, centre).left;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(shiftGrainsPerSample)->ArgName("formantUp")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
