// Cost of processReplacing on the synthetic voice, per block size and sample rate, for
// program 0 with its four layers, for the lead alone (LyrMix 0), and bypassed: the input
// through the latency's delay line and nothing else (bypass:1).
//
// Reported per iteration (one block) with a "realtime" counter: how many times faster
// than real time the block was processed (block duration / processing time).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/host/plugin_host.h"
#include "tools/voice/voice_synth.h"

namespace {

void processReplacing(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const bool layers = state.range(2) != 0;
    const bool bypassed = state.range(3) != 0;

    std::string error;
    auto library = qv::host::PluginLibrary::load(QV_PLUGIN_PATH, error);
    if (!library) {
        state.SkipWithError(error.c_str());
        return;
    }
    qv::host::PluginInstance plugin(library->createEffect(qv::host::basicHostCallback));
    plugin.dispatch(qv::vst::kOpOpen);
    plugin.dispatch(qv::vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    plugin.dispatch(qv::vst::kOpSetBlockSize, 0, block);
    if (!layers)
        plugin.setParameter(47, 0.f);  // LyrMix 0: the lead alone
    if (bypassed)
        plugin.setParameter(16, 1.f);
    plugin.dispatch(qv::vst::kOpMainsChanged, 0, 1);

    qv::voice::VoiceSettings settings;
    settings.sampleRateHz = rate;
    settings.durationSeconds = 4.0;
    // A mono voice feeds both channels.
    std::vector<float> source = qv::voice::synthesizeVoice(settings).samples;

    std::vector<float> outL(block), outR(block);
    float* out[2] = {outL.data(), outR.data()};
    std::size_t pos = 0;
    for (auto _ : state) {
        if (pos + block > source.size())
            pos = 0;
        float* in[2] = {source.data() + pos, source.data() + pos};
        pos += block;
        plugin.processReplacing(in, out, block);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(block) / rate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

BENCHMARK(processReplacing)
    ->ArgNames({"block", "rate", "layers", "bypass"})
    ->ArgsProduct({{64, 512, 4096}, {44100, 48000}, {0, 1}, {0}})
    ->Args({512, 44100, 0, 1})
    ->Args({4096, 44100, 0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
