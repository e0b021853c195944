// What the Host shield's guard costs per call on the normal path, against the same call
// unguarded.
#include <benchmark/benchmark.h>

#include "core/host_shield.h"

namespace {

__attribute__((noinline)) void body(int& counter) {
    benchmark::DoNotOptimize(++counter);
}

void unguardedCall(benchmark::State& state) {
    int counter = 0;
    for (auto _ : state) body(counter);
}
BENCHMARK(unguardedCall);

void guardedCall(benchmark::State& state) {
    qv::prepareShield();
    int counter = 0;
    qv::ShieldFault fault;
    for (auto _ : state) {
        const bool ok = qv::runShielded([&] { body(counter); }, fault);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(guardedCall);

}  // namespace

BENCHMARK_MAIN();
