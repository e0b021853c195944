// Preparers on two threads: a host that switches processing off and on from its audio
// thread (Ardour does, around an export) while its UI thread changes the sample rate and
// restores states. Every request resets or clears the engine's buffers, so two of them at
// once is a use after free unless one waits for the other.
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/validator/validator_groups.h"
#include "tests/validator/validator_support.h"

namespace qv::validate {

void groupPreparers() {
    Loaded loaded;
    auto p = loaded.create();
    start(*p, 48000.f, 256);
    const std::string saved = chunkOf(*p);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::atomic<bool> audioOk{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256), ol(256), orr(256);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        long n = 0;
        while (std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 256; ++i) l[i] = r[i] = 0.4f * std::sin(0.031f * (n * 256 + i));
            p->processReplacing(in, out, 256);
            for (int i = 0; i < 256; ++i) {
                if (!std::isfinite(ol[i]) || !std::isfinite(orr[i]))
                    audioOk = false;
            }
            // Processing off and on from the audio thread itself, between two blocks.
            if (++n % 3 == 0) {
                p->dispatch(vst::kOpMainsChanged, 0, 0);
                p->dispatch(vst::kOpMainsChanged, 0, 1);
            }
        }
        blocks = n;
    });
    const float rates[] = {44100.f, 48000.f, 96000.f, 22050.f};
    long requests = 0;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rates[i % 4]);
        if (i % 5 == 0) {
            p->dispatch(vst::kOpMainsChanged, 0, 0);
            p->dispatch(vst::kOpMainsChanged, 0, 1);
        }
        if (i % 7 == 0) {
            check(p->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(saved.size()),
                              const_cast<char*>(saved.data())) == 1,
                  "a state restore was refused");
        }
        ++requests;
    }
    audio.join();
    check(audioOk, "non-finite output while preparers ran");
    check(blocks > 100 && requests > 100, "both threads made progress");
    // Afterwards the instance works at the last rate asked for.
    p->dispatch(vst::kOpMainsChanged, 0, 0);
    p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 44100.f);
    p->dispatch(vst::kOpMainsChanged, 0, 1);
    check(p->latencySamples() == expectedLatency(44100.f), "latency after the storm");
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    for (int b = 0; b < 20; ++b) guardedBlock(*p, 256, rng, true);
    std::printf("    %ld audio blocks, %ld UI requests\n", blocks.load(), requests);
    std::fflush(stdout);
}

}  // namespace qv::validate
