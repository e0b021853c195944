// The format-free instance: parameter access, the engine's owner, the rate handshake with
// the audio thread, suspend and resume, and the latency.
#include "core/instance.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "engine/effects/engine_setup.h"
#include "engine/voice_shifter.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::milliseconds(250);
// Longer than an owner holds the engine: its own handshake time-out plus a reset.
constexpr auto kOwnershipTimeout = std::chrono::milliseconds(1000);

// Set on a thread's first audio block; initial-exec, so reading it never calls the loader.
thread_local bool tlRunsAudio __attribute__((tls_model("initial-exec"))) = false;

std::uintptr_t thisThread() noexcept {
    return static_cast<std::uintptr_t>(pthread_self());
}

}  // namespace

bool waitForAudioToLeave(const Instance& instance) noexcept {
    const auto start = std::chrono::steady_clock::now();
    while (instance.activeBlocks.load() > 0) {
        if (std::chrono::steady_clock::now() - start >= kHandshakeTimeout)
            return false;
        std::this_thread::yield();
        if (instance.activeBlocks.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

Instance::Instance() {
    // The engine knows formant profiles only through this lookup; its first block
    // designs the formant filters from it.
    engine.formantProfiles = factoryFormantProfile;
    engine.filtersDirty.store(true, std::memory_order_release);
    selectProgram(*this, 0);
}

void setParameter(Instance& instance, int index, float value) noexcept {
    if (!ParameterStore::isValidIndex(index))
        return;
    if (index == kParamScale)
        instance.engine.scaleOverride = false;
    // A NaN from the host is not a position of any control; treat it as the minimum.
    const float clamped = value > 1.f ? 1.f : (value >= 0.f ? value : 0.f);
    instance.params.set(index, clamped);
    instance.parametersChanged.exchange(true, std::memory_order_acq_rel);
}

float getParameter(const Instance& instance, int index) noexcept {
    return ParameterStore::isValidIndex(index) ? instance.params.get(index) : 0.f;
}

int computeLatency(const EngineState& engine) noexcept {
    return engineLatencySamples(engine.sampleRate, engine.liveMode);
}

void updateLatency(Instance& instance, bool notify) noexcept {
    const int latency = computeLatency(instance.engine);
    instance.latencyMilliseconds =
        static_cast<int>(std::lround(1000.0 * latency / instance.engine.sampleRate));
    const bool changed = latency != instance.reportedLatency;
    instance.reportedLatency = latency;
    if (instance.host != nullptr)
        instance.host->latencyChanged(latency, notify && changed);
}

void markAudioThread() noexcept {
    tlRunsAudio = true;
}

bool isAudioThread() noexcept {
    return tlRunsAudio;
}

EngineOwnership::EngineOwnership(Instance& instance, bool mayWait) noexcept : instance_(instance) {
    const std::uintptr_t self = thisThread();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::uintptr_t owner = 0;
        if (instance.engineOwner.compare_exchange_strong(owner, self)) {
            taken_ = true;
            return;
        }
        if (owner == self) {
            taken_ = nested_ = true;
            return;
        }
        if (!mayWait || std::chrono::steady_clock::now() - start >= kOwnershipTimeout)
            return;
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

EngineOwnership::~EngineOwnership() {
    if (taken_ && !nested_)
        instance_.engineOwner.store(0);
}

void releaseEngineAfterFault(Instance& instance) noexcept {
    std::uintptr_t self = thisThread();
    if (instance.engineOwner.load() != self)
        return;
    instance.engineBusy.store(false);
    instance.engineOwner.compare_exchange_strong(self, 0);
}

void runDeferredWork(Instance& instance) noexcept {
    const EngineOwnership owner(instance, false);
    if (!owner.taken())
        return;  // the next block tries again
    const unsigned work = instance.deferredWork.exchange(0);
    if ((work & kDeferredFlush) != 0)
        flushEngine(instance.engine);
    if ((work & kDeferredClearSilence) != 0)
        clearSilenceState(instance.engine);
}

namespace {

// The rate change itself, by the engine's owner.
bool prepareOwned(Instance& instance, float sampleRateHz) {
    instance.engineBusy.exchange(true);
    if (!waitForAudioToLeave(instance)) {
        instance.pendingSampleRate.exchange(sampleRateHz, std::memory_order_acq_rel);
        instance.engineBusy.exchange(false);
        return false;
    }
    instance.pendingSampleRate.exchange(0.f, std::memory_order_acq_rel);
    clearSilenceState(instance.engine);
    if (std::fabs(instance.engine.sampleRate - sampleRateHz) > 1.f) {
        resetEngine(instance.engine, sampleRateHz);
        instance.parametersChanged.exchange(true, std::memory_order_acq_rel);
    }
    updateLatency(instance, true);
    instance.engineBusy.exchange(false);
    return true;
}

}  // namespace

bool prepare(Instance& instance, float sampleRateHz) {
    if (!(sampleRateHz >= 8000.f && sampleRateHz <= 384000.f))
        return false;
    const EngineOwnership owner(instance);
    if (!owner.taken()) {
        instance.pendingSampleRate.exchange(sampleRateHz, std::memory_order_acq_rel);
        return false;
    }
    return prepareOwned(instance, sampleRateHz);
}

void suspend(Instance& instance) noexcept {
    const EngineOwnership owner(instance);
    if (!owner.taken()) {
        instance.deferredWork.fetch_or(kDeferredFlush);
        return;
    }
    instance.engineBusy.exchange(true);
    if (waitForAudioToLeave(instance))
        flushEngine(instance.engine);
    instance.engineBusy.exchange(false);
}

void resume(Instance& instance) {
    const EngineOwnership owner(instance);
    if (!owner.taken()) {
        instance.deferredWork.fetch_or(kDeferredClearSilence);
        return;
    }
    const float pending = instance.pendingSampleRate.load(std::memory_order_acquire);
    if (pending > 8000.f)
        prepareOwned(instance, pending);
    // Hosts should not process while switched off, but some do; the silence bookkeeping
    // belongs to the audio thread, so it is only touched once no block is running.
    instance.engineBusy.exchange(true);
    if (waitForAudioToLeave(instance))
        clearSilenceState(instance.engine);
    instance.engineBusy.exchange(false);
}

}  // namespace qv
