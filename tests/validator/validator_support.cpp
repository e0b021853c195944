/*
 * Holds the shared state and helpers of the validator groups: loading a module, opening and
 * starting instances, and testing what they output. Every verdict goes through check, which ends
 * the process on the first failure, so code after a check can rely on its condition. Both
 * guardedBlock overloads feed one template that surrounds the plug-in call with marked buffers.
 */
#include "tests/validator/validator_support.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/state_text.h"
#include "tests/validator/plugin_under_test.h"

namespace qv::validate {

std::string gPluginPath = QV_PLUGIN_PATH;
#ifdef QV_FAULT_PLUGIN_PATH
std::string gFaultPluginPath = QV_FAULT_PLUGIN_PATH;
#else
std::string gFaultPluginPath;
#endif
std::uint64_t gSeed = 20261220;
std::string gChildLabel;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "    FAIL%s: %s\n", gChildLabel.c_str(), why.c_str());
    // _exit runs no atexit handlers or static destructors and flushes no stdio buffers, so the
    // message is flushed by hand first.
    std::fflush(stderr);
    _exit(1);
}

void check(bool ok, const std::string& why) {
    if (!ok)
        fail(why);
}

HostLog gHost;

std::intptr_t hostCallback(vst::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                           float) {
    // Callbacks may arrive on several threads at once; the lock keeps both counters exact.
    std::lock_guard<std::mutex> lock(gHost.mutex);
    if (opcode == vst::kHostIoChanged)
        ++gHost.ioChanged;
    if (opcode == vst::kHostAutomate)
        ++gHost.automate;
    return opcode == vst::kHostVersion ? 2400 : 0;
}

Loaded::Loaded(const std::string& path) {
    check(!path.empty(), "this build has no such module");
    std::string error;
    library = PluginLibrary::load(path, error);
    check(library != nullptr, error);
}

std::unique_ptr<PluginInstance> Loaded::create() {
    auto p = std::make_unique<PluginInstance>(library->createEffect(hostCallback));
    check(p->effect() != nullptr, "no effect");
    p->dispatch(vst::kOpOpen);
    return p;
}

void start(PluginInstance& p, float rate, int block) {
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate);
    p.dispatch(vst::kOpSetBlockSize, 0, block);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
}

int expectedLatency(float rate, bool live) {
    // Declared before the instance, so the instance is destroyed first, while its module is still
    // held.
    Loaded loaded;
    auto fresh = loaded.create();
    if (live) {
        std::string text = test::withLiveMode(chunkOf(*fresh), true);
        fresh->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(text.size()), text.data());
    }
    fresh->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate);
    const int latency = fresh->latencySamples();
    // At 48000 Hz this gives 720 samples, or 264 in live mode.
    const auto nominal = std::lround((live ? 0.0055f : 0.015f) * rate);
    check(latency >= nominal, "a latency below the nominal " + std::to_string(nominal) +
                                  " samples at " + std::to_string(rate) + " Hz");
    return latency;
}

namespace {

bool isTaggedNaN(float x) {
    std::uint32_t bits;
    // Compared as bits, because a NaN never equals itself and a NaN the plug-in computed should
    // not pass for the marker.
    std::memcpy(&bits, &x, 4);
    return bits == 0x7fc0dead;
}

float taggedNaN() {
    const std::uint32_t bits = 0x7fc0dead;
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}

template <class Process>
void guardedBlockThrough(Process&& process, int n, std::mt19937& rng, bool signal,
                         bool checkValues) {
    const int guard = 16;
    std::uniform_real_distribution<float> dist(-0.8f, 0.8f);
    std::vector<float> inL(n + guard), inR(n + guard), outL(n + guard, taggedNaN()),
        outR(n + guard, taggedNaN());
    for (int i = 0; i < n; ++i) {
        // Silence draws nothing from rng, so a silent block leaves the random sequence where it
        // was.
        inL[i] = signal ? dist(rng) : 0.f;
        inR[i] = signal ? dist(rng) : 0.f;
    }
    // Inputs past the block are marked too: with n = 64, indices 64 to 79. A plug-in that reads
    // too far can pull a NaN into its output, which the finite check then catches.
    for (int i = n; i < n + guard; ++i) inL[i] = inR[i] = taggedNaN();
    const std::vector<float> copyL = inL, copyR = inR;
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    process(in, out, n);
    // memcmp rather than ==, since the guard NaNs would compare unequal even when untouched.
    check(std::memcmp(inL.data(), copyL.data(), sizeof(float) * inL.size()) == 0 &&
              std::memcmp(inR.data(), copyR.data(), sizeof(float) * inR.size()) == 0,
          "inputs changed");
    for (int i = 0; i < n; ++i) {
        check(!isTaggedNaN(outL[i]) && !isTaggedNaN(outR[i]), "output sample not written");
        if (!checkValues)
            continue;
        check(std::isfinite(outL[i]) && std::isfinite(outR[i]), "non-finite output");
        // Zero has a class of its own, FP_ZERO, so it is allowed separately.
        check(outL[i] == 0.f || std::fpclassify(outL[i]) == FP_NORMAL, "subnormal output");
        check(outR[i] == 0.f || std::fpclassify(outR[i]) == FP_NORMAL, "subnormal output");
    }
    for (int i = n; i < n + guard; ++i) {
        check(isTaggedNaN(outL[i]) && isTaggedNaN(outR[i]), "written past the block");
    }
}

}  // namespace

void guardedBlock(PluginInstance& p, int n, std::mt19937& rng, bool signal, bool checkValues) {
    guardedBlockThrough(
        [&](float** in, float** out, int frames) { p.processReplacing(in, out, frames); }, n, rng,
        signal, checkValues);
}

void guardedBlock(PluginUnderTest& p, int n, std::mt19937& rng, bool signal, bool checkValues) {
    guardedBlockThrough([&](float** in, float** out, int frames) { p.process(in, out, frames); }, n,
                        rng, signal, checkValues);
}

std::string chunkOf(PluginInstance& p) {
    void* data = nullptr;
    const std::intptr_t n = p.dispatch(vst::kOpGetChunk, 0, 0, &data);
    check(n > 0 && data != nullptr, "no chunk");
    // Built from pointer and length, so zero bytes inside the chunk survive, and the result no
    // longer depends on the plug-in's buffer.
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
}

}  // namespace qv::validate
