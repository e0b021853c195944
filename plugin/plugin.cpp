// The Plugin instance, its descriptor and the host entry points beside the dispatcher.
//
// Descriptors are handed to the host and must outlive the instance: a host may call a
// callback after close, which then finds a null instance and does nothing. They are
// kept for the life of the process.
#include "plugin/plugin.h"

#include <pthread.h>
#include <sys/mman.h>
#include <xmmintrin.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "editor/editor.h"
#include "engine/effects/engine_setup.h"
#include "params/parameter_table.h"
#include "plugin/fault_injection.h"
#include "plugin/host_shield.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv {
namespace {

struct DescriptorBlock {
    vst::Effect effect;
};

// Every descriptor ever created in this process. None is ever freed: the module pins
// itself when its fault trap is installed, so no moment comes after which a host could no
// longer call a closed one. They live in pages of their own, not in the host's heap, where
// a block kept for good after each instance's far larger allocations would fragment it.
class DescriptorStore {
public:
    // [ui] Null when no page can be mapped.
    DescriptorBlock* allocate() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (page_ == nullptr || used_ + kBlockBytes > kPageBytes) {
            void* page = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED)
                return nullptr;
            page_ = static_cast<unsigned char*>(page);
            used_ = 0;
        }
        void* block = page_ + used_;
        used_ += kBlockBytes;
        return new (block) DescriptorBlock{};
    }

    // At process exit, or at unload should the module not have been pinned: the signal
    // handlers must not point into code that goes away.
    ~DescriptorStore() { platform::removeFaultTrap(); }

private:
    static constexpr std::size_t kPageBytes = 64 * 1024;
    static constexpr std::size_t kBlockBytes =
        (sizeof(DescriptorBlock) + alignof(std::max_align_t) - 1) &
        ~(alignof(std::max_align_t) - 1);

    std::mutex mutex_;
    unsigned char* page_ = nullptr;
    std::size_t used_ = 0;
};

DescriptorStore gDescriptors;

constexpr auto kHandshakeTimeout = std::chrono::milliseconds(250);
// Longer than an owner holds the engine: its own handshake time-out plus a reset.
constexpr auto kOwnershipTimeout = std::chrono::milliseconds(1000);

// Set on a thread's first audio block; initial-exec, so reading it never calls the loader.
thread_local bool tlRunsAudio __attribute__((tls_model("initial-exec"))) = false;

std::uintptr_t thisThread() noexcept {
    return static_cast<std::uintptr_t>(pthread_self());
}

// The four callbacks the host calls, each inside the Host shield.

void trip(vst::Effect* effect) noexcept {
    if (Plugin* plugin = instanceOf(effect))
        plugin->shieldTripped.store(true);
}

void processCallback(vst::Effect* effect, float** inputs, float** outputs, std::int32_t frames) {
    Plugin* plugin = instanceOf(effect);
    if (plugin == nullptr || inputs == nullptr || outputs == nullptr || frames <= 0)
        return;
    markAudioThread();
    if (plugin->shieldTripped.load(std::memory_order_acquire)) {
        passThrough(*plugin, inputs, outputs, frames);
        return;
    }
    const unsigned floatMode = _mm_getcsr();
    ShieldFault fault;
    const bool ok = runShielded(
        [&] {
            injectFaultIfArmed(FaultEntry::Process);
            audioBlock(*plugin, inputs, outputs, kNumChannels, kNumChannels, frames);
        },
        fault);
    if (ok)
        return;
    // The block was left half way: give the host its floating-point mode back and let
    // the rate handshake see no block running.
    _mm_setcsr(floatMode);
    plugin->activeBlocks.store(0);
    releaseEngineAfterFault(*plugin);
    plugin->shieldTripped.store(true);
    writeShieldLog("VSTProcessReplacing", fault);
    passThrough(*plugin, inputs, outputs, frames);
}

void setParameterCallback(vst::Effect* effect, std::int32_t index, float value) {
    Plugin* plugin = instanceOf(effect);
    if (plugin == nullptr)
        return;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                injectFaultIfArmed(FaultEntry::SetParameter);
                setParameter(*plugin, index, value);
            },
            fault)) {
        trip(effect);
        writeShieldLog("VSTSetParameter", fault);
    }
}

float getParameterCallback(vst::Effect* effect, std::int32_t index) {
    const Plugin* plugin = instanceOf(effect);
    if (plugin == nullptr)
        return 0.f;
    float value = 0.f;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                injectFaultIfArmed(FaultEntry::GetParameter);
                value = getParameter(*plugin, index);
            },
            fault)) {
        writeShieldLog("VSTGetParameter", fault);
        return 0.f;
    }
    return value;
}

std::intptr_t dispatcherCallback(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                                 std::intptr_t value, void* ptr, float opt) {
    // Only on a thread that created an instance, and only when few stacks are left free.
    platform::topUpAltStacks();
    std::intptr_t result = 0;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                injectFaultIfArmed(FaultEntry::Dispatcher);
                result = dispatch(effect, opcode, index, value, ptr, opt);
            },
            fault)) {
        if (Plugin* plugin = instanceOf(effect))
            releaseEngineAfterFault(*plugin);
        trip(effect);
        writeShieldLog("VSTDispatcher", fault);
        return 0;
    }
    return result;
}

}  // namespace

bool waitForAudioToLeave(const Plugin& plugin) noexcept {
    const auto start = std::chrono::steady_clock::now();
    while (plugin.activeBlocks.load() > 0) {
        if (std::chrono::steady_clock::now() - start >= kHandshakeTimeout)
            return false;
        std::this_thread::yield();
        if (plugin.activeBlocks.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

Plugin::Plugin() {
    // The engine knows formant profiles only through this lookup; its first block
    // designs the formant filters from it.
    engine.formantProfiles = factoryFormantProfile;
    engine.filtersDirty.store(true, std::memory_order_release);
    selectProgram(*this, 0);
}

vst::Effect* createEffect(vst::HostCallback hostCallback) noexcept {
    prepareShield();
    Plugin* plugin = new (std::nothrow) Plugin;
    if (plugin == nullptr)
        return nullptr;
    DescriptorBlock* block = gDescriptors.allocate();
    if (block == nullptr) {
        delete plugin;
        return nullptr;
    }
    vst::Effect& e = block->effect;
    plugin->hostCallback = hostCallback;
    plugin->descriptor = &e;

    e.magic = vst::kEffectMagic;
    e.dispatcher = dispatcherCallback;
    e.process = processCallback;
    e.setParameter = setParameterCallback;
    e.getParameter = getParameterCallback;
    e.numPrograms = factoryProgramCount();
    e.numParams = kNumParameters;
    e.numInputs = kNumChannels;
    e.numOutputs = kNumChannels;
    e.flags = vst::kFlagHasEditor | vst::kFlagCanReplacing | vst::kFlagProgramChunks;
    e.object = plugin;
    e.user = plugin;
    e.uniqueID = kUniqueId;
    e.version = kEffectVersion;
    e.processReplacing = processCallback;
    e.processDoubleReplacing = nullptr;
    updateLatency(*plugin, false);

    return &e;
}

void destroyInstance(vst::Effect* effect) noexcept {
    Plugin* plugin = instanceOf(effect);
    if (plugin == nullptr)
        return;
    // The window's last messages still look at the instance.
    closeEditor(*plugin);
    effect->object = nullptr;
    effect->user = nullptr;
    delete plugin;
}

void setParameter(Plugin& plugin, int index, float value) noexcept {
    if (!ParameterStore::isValidIndex(index))
        return;
    if (index == kParamScale)
        plugin.engine.scaleOverride = false;
    // A NaN from the host is not a position of any control; treat it as the minimum.
    const float clamped = value > 1.f ? 1.f : (value >= 0.f ? value : 0.f);
    plugin.params.set(index, clamped);
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
}

float getParameter(const Plugin& plugin, int index) noexcept {
    return ParameterStore::isValidIndex(index) ? plugin.params.get(index) : 0.f;
}

int computeLatency(const EngineState& engine) noexcept {
    return engineLatencySamples(engine.sampleRate, engine.liveMode);
}

void updateLatency(Plugin& plugin, bool notify) noexcept {
    const int latency = computeLatency(plugin.engine);
    if (plugin.descriptor != nullptr)
        plugin.descriptor->initialDelay = latency;
    plugin.latencyMilliseconds =
        static_cast<int>(std::lround(1000.0 * latency / plugin.engine.sampleRate));
    if (latency == plugin.reportedLatency)
        return;
    plugin.reportedLatency = latency;
    if (notify && plugin.hostCallback != nullptr && plugin.descriptor != nullptr) {
        plugin.hostCallback(plugin.descriptor, vst::kHostIoChanged, 0, 0, nullptr, 0.f);
    }
}

void markAudioThread() noexcept {
    tlRunsAudio = true;
}

bool isAudioThread() noexcept {
    return tlRunsAudio;
}

EngineOwnership::EngineOwnership(Plugin& plugin, bool mayWait) noexcept : plugin_(plugin) {
    const std::uintptr_t self = thisThread();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::uintptr_t owner = 0;
        if (plugin.engineOwner.compare_exchange_strong(owner, self)) {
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
        plugin_.engineOwner.store(0);
}

void releaseEngineAfterFault(Plugin& plugin) noexcept {
    std::uintptr_t self = thisThread();
    if (plugin.engineOwner.load() != self)
        return;
    plugin.engineBusy.store(false);
    plugin.engineOwner.compare_exchange_strong(self, 0);
}

void runDeferredWork(Plugin& plugin) noexcept {
    const EngineOwnership owner(plugin, false);
    if (!owner.taken())
        return;  // the next block tries again
    const unsigned work = plugin.deferredWork.exchange(0);
    if ((work & kDeferredFlush) != 0)
        flushEngine(plugin.engine);
    if ((work & kDeferredClearSilence) != 0)
        clearSilenceState(plugin.engine);
}

namespace {

// The rate change itself, by the engine's owner.
bool prepareOwned(Plugin& plugin, float sampleRateHz) {
    plugin.engineBusy.exchange(true);
    if (!waitForAudioToLeave(plugin)) {
        plugin.pendingSampleRate.exchange(sampleRateHz, std::memory_order_acq_rel);
        plugin.engineBusy.exchange(false);
        return false;
    }
    plugin.pendingSampleRate.exchange(0.f, std::memory_order_acq_rel);
    clearSilenceState(plugin.engine);
    if (std::fabs(plugin.engine.sampleRate - sampleRateHz) > 1.f) {
        resetEngine(plugin.engine, sampleRateHz);
        plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    }
    updateLatency(plugin, true);
    plugin.engineBusy.exchange(false);
    return true;
}

}  // namespace

bool prepare(Plugin& plugin, float sampleRateHz) {
    if (!(sampleRateHz >= 8000.f && sampleRateHz <= 384000.f))
        return false;
    const EngineOwnership owner(plugin);
    if (!owner.taken()) {
        plugin.pendingSampleRate.exchange(sampleRateHz, std::memory_order_acq_rel);
        return false;
    }
    return prepareOwned(plugin, sampleRateHz);
}

void suspend(Plugin& plugin) noexcept {
    const EngineOwnership owner(plugin);
    if (!owner.taken()) {
        plugin.deferredWork.fetch_or(kDeferredFlush);
        return;
    }
    plugin.engineBusy.exchange(true);
    if (waitForAudioToLeave(plugin))
        flushEngine(plugin.engine);
    plugin.engineBusy.exchange(false);
}

void resume(Plugin& plugin) {
    const EngineOwnership owner(plugin);
    if (!owner.taken()) {
        plugin.deferredWork.fetch_or(kDeferredClearSilence);
        return;
    }
    const float pending = plugin.pendingSampleRate.load(std::memory_order_acquire);
    if (pending > 8000.f)
        prepareOwned(plugin, pending);
    // Hosts should not process while switched off, but some do; the silence bookkeeping
    // belongs to the audio thread, so it is only touched once no block is running.
    plugin.engineBusy.exchange(true);
    if (waitForAudioToLeave(plugin))
        clearSilenceState(plugin.engine);
    plugin.engineBusy.exchange(false);
}

}  // namespace qv
