// Cost of the Space stage (ducking, echo, shimmer, 16 combs, 6 all-passes) per stereo
// sample for each type, on a voice-like signal in 512-sample blocks with flush-to-zero
// on, as the engine runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/flush_denormals.h"
#include "engine/effects/space_unit.h"

namespace {

void spaceStage(benchmark::State& state) {
    constexpr int kBlock = 512;
    const auto rateHz = static_cast<float>(state.range(1));
    qv::SpaceUnit unit;
    unit.reset(rateHz);
    qv::SpaceUnitSettings settings;
    settings.type = static_cast<int>(state.range(0));
    unit.setSettings(settings);
    unit.reconfigure();
    unit.setMix(0.4f, 0.75f);

    // A 2 s phrase: a vowel-like tone with vibrato, gated into syllables.
    std::vector<float> source(static_cast<std::size_t>(2.f * rateHz));
    for (std::size_t t = 0; t < source.size(); ++t) {
        const double s = static_cast<double>(t) / rateHz;
        const double gate = std::fmod(s, 0.5) < 0.35 ? 1.0 : 0.0;
        const double phase = 2.0 * 3.14159265358979 * (220.0 * s + 0.3 * std::sin(33.0 * s));
        source[t] = static_cast<float>(
            gate * 0.3 * (std::sin(phase) + 0.4 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase)));
    }
    std::vector<float> left(kBlock), right(kBlock);
    std::size_t pos = 0;
    qv::dsp::ScopedFlushDenormals flush;
    for (auto _ : state) {
        if (pos + kBlock > source.size())
            pos = 0;
        for (int i = 0; i < kBlock; ++i) {
            float l = source[pos + static_cast<std::size_t>(i)];
            float r = l;
            unit.processStage(l, r);
            left[static_cast<std::size_t>(i)] = l;
            right[static_cast<std::size_t>(i)] = r;
        }
        pos += kBlock;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per stereo sample, printed with an SI prefix ("98ns" = 98 ns).
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(spaceStage)
    ->ArgNames({"type", "rate"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {44100}})
    ->Args({1, 96000});

}  // namespace

BENCHMARK_MAIN();
