// Cost per stereo sample of each dynamics stage, of the three in a row as the engine runs
// them, and of the three-band unit, on a bursting noise-and-tone signal that keeps every
// envelope moving and every gain law in play.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "dsp/flush_denormals.h"
#include "engine/effects/dynamics.h"
#include "engine/effects/multiband_unit.h"

namespace {

constexpr float kRateHz = 48000.f;
constexpr std::size_t kBlock = 4096;

// Voice-like test input: a 220 Hz tone with a 6.2 kHz hiss, in bursts of loud and quiet.
std::vector<float> testSignal() {
    std::vector<float> x(kBlock);
    unsigned seed = 17u;
    for (std::size_t i = 0; i < kBlock; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 8388608.f - 1.f;
        const double t = static_cast<double>(i) / kRateHz;
        const float env = (i / 1024) % 2 == 0 ? 0.5f : 0.01f;
        x[i] = env * static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                        0.2 * std::sin(2.0 * std::numbers::pi * 6200.0 * t)) +
               0.02f * env * noise;
    }
    return x;
}

qv::DynamicsSettings allOn() {
    qv::DynamicsSettings s;
    s.almAmount = 1.f;
    s.deEssAmount = 1.f;
    s.deEssThreshold = 0.2f;
    s.compThreshold = 0.4f;
    s.compMode = 1;
    return s;
}

void setPerSampleCounter(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kBlock));
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(kBlock),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum Stage { kAutoLevel, kDeEss, kCompress, kChain };

void dynamicsStage(benchmark::State& state) {
    const qv::dsp::ScopedFlushDenormals flush;
    const auto stage = static_cast<Stage>(state.range(0));
    const std::vector<float> x = testSignal();
    qv::Dynamics d;
    d.reset(kRateHz);
    d.setSettings(allOn());
    for (auto _ : state) {
        float acc = 0.f;
        for (float v : x) {
            float l = v;
            float r = -v;
            if (stage == kAutoLevel || stage == kChain)
                d.autoLevel(l, r, 1.f);
            if (stage == kDeEss || stage == kChain)
                d.deEss(l, r);
            if (stage == kCompress || stage == kChain)
                d.compress(l, r);
            acc += l + r;
        }
        benchmark::DoNotOptimize(acc);
    }
    setPerSampleCounter(state);
}
BENCHMARK(dynamicsStage)->ArgName("stage")->DenseRange(kAutoLevel, kChain);

void multiband(benchmark::State& state) {
    const qv::dsp::ScopedFlushDenormals flush;
    const std::vector<float> x = testSignal();
    qv::MultibandUnit unit;
    unit.reset(kRateHz);
    unit.setAmount(0.62);
    for (auto _ : state) {
        float acc = 0.f;
        for (float v : x) {
            float l = v;
            float r = -v;
            unit.process(l, r, kRateHz);
            acc += l + r;
        }
        benchmark::DoNotOptimize(acc);
    }
    setPerSampleCounter(state);
}
BENCHMARK(multiband);

}  // namespace

BENCHMARK_MAIN();
