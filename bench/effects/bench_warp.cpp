// Cost of WarpUnit::process per stereo sample, with a full ring, jitter and a pitch
// offset, for short, default and long grains, live and frozen; and the cost of the
// disengaged unit (WarpMix below 0.001) for reference.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "dsp/flush_denormals.h"
#include "engine/effects/warp_unit.h"

namespace {

constexpr std::size_t kBlock = 512;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& x : out) x = dist(gen);
    return out;
}

void runWarp(benchmark::State& state, const qv::WarpUnitSettings& settings) {
    const std::vector<float> in = noise(86 * kBlock, 1);  // about a second, whole blocks
    qv::WarpUnit unit;
    unit.reset(44100.f);
    qv::WarpUnitSettings live = settings;
    live.freeze = false;
    live.mix = 1.f;
    unit.configure(live);
    // A full ring and grains in flight before the measurement starts.
    for (std::size_t i = 0; i < 200000; ++i) {
        float l = in[i % in.size()];
        float r = -l;
        unit.process(l, r);
    }
    unit.configure(settings);

    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    std::size_t offset = 0;
    qv::dsp::ScopedFlushDenormals flush;  // as the engine runs it
    for (auto _ : state) {
        unit.configure(settings);  // once per block, as the engine does
        for (std::size_t i = 0; i < kBlock; ++i) {
            left[i] = in[offset + i];
            right[i] = 0.5f * in[offset + i];
        }
        for (std::size_t i = 0; i < kBlock; ++i) unit.process(left[i], right[i]);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        offset += kBlock;
        if (offset == in.size())
            offset = 0;
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(kBlock);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Seconds per sample, printed with its SI prefix (for example "60n").
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["grains"] = 0.0;
    for (const qv::WarpGrain& g : unit.grains()) state.counters["grains"] += g.active ? 1.0 : 0.0;
}

void warpProcess(benchmark::State& state) {
    qv::WarpUnitSettings s;
    s.grainMs = static_cast<float>(state.range(0));
    s.freeze = state.range(1) != 0;
    s.mix = 0.8f;
    s.jitter = 0.5f;
    s.pitchSemitones = 7.f;
    s.speed = 2.f;
    runWarp(state, s);
}
BENCHMARK(warpProcess)->ArgNames({"grainMs", "freeze"})->ArgsProduct({{10, 60, 250}, {0, 1}});

void warpDisengaged(benchmark::State& state) {
    qv::WarpUnitSettings s;
    s.mix = 0.0005f;
    runWarp(state, s);
}
BENCHMARK(warpDisengaged);

}  // namespace

BENCHMARK_MAIN();
