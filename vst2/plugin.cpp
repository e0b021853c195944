// The VST 2.x adapter: its descriptor and the host entry points beside the dispatcher.
//
// Descriptors are handed to the host and must outlive the instance: a host may call a
// callback after close, which then finds a null instance and does nothing. They are
// kept for the life of the process.
#include "vst2/plugin.h"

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

#include "core/fault_injection.h"
#include "core/host_shield.h"
#include "editor/editor.h"
#include "engine/effects/engine_setup.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"
#ifndef QV_FAULT_INJECTION
#include "report/feedback_flow.h"
#include "update/update_flow.h"
#endif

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

Plugin::Plugin() {
    host = this;
#ifndef QV_FAULT_INJECTION
    // The fault-injection module exists only for the Host shield's tests; it has no update
    // check and no report upload, and so links no network code.
    update = makeUpdateService();
    feedback = report::makeFeedbackService(std::string(report::kHostLabel));
#endif
}

void Plugin::automate(int index, float value) noexcept {
    if (hostCallback != nullptr && descriptor != nullptr)
        hostCallback(descriptor, vst::kHostAutomate, index, 0, nullptr, value);
}

void Plugin::latencyChanged(int samples, bool tellHost) noexcept {
    if (descriptor == nullptr)
        return;
    descriptor->initialDelay = samples;
    if (tellHost && hostCallback != nullptr)
        hostCallback(descriptor, vst::kHostIoChanged, 0, 0, nullptr, 0.f);
}

}  // namespace qv
