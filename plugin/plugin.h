// The Plugin instance: one per host insert, owner of everything for its lifetime.
//
// The host reaches it only through the effect descriptor's callbacks. Threads: the
// dispatcher runs on the host's UI thread, the process callback on its audio thread,
// get and set parameter on either. The audio thread never waits for another thread;
// the UI thread's rate change and suspend wait for the audio thread at most 250 ms.
// Hosts also switch processing off and on from their audio thread while the UI thread
// changes the rate, so everything that resets or clears the engine first takes it for
// itself (EngineOwnership): two of them never run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "editor/editor_state.h"
#include "engine/engine_state.h"
#include "params/parameter_store.h"
#include "persistence/crash_vault_state.h"
#include "plugin/vst2.h"

namespace qv {

inline constexpr std::int32_t kUniqueId = 0x51564F58;  // 'Q' 'V' 'O' 'X'
inline constexpr std::int32_t kEffectVersion = 1000;
inline constexpr int kNumChannels = 2;

struct Plugin {
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    EngineState engine;
    ParameterStore params;

    // Program state, written by the dispatcher and the editor (UI thread).
    std::string programName = "British Pop Siren";
    int currentProgram = 0;

    vst::HostCallback hostCallback = nullptr;
    vst::Effect* descriptor = nullptr;

    // Set after a fault; while set, audio passes through and never enters the engine.
    std::atomic<bool> shieldTripped{false};
    int reportedLatency = -1;
    // The same latency in whole milliseconds, as the editor shows it.
    Relaxed<int> latencyMilliseconds{0};

    // The rate handshake with the audio thread.
    std::atomic<int> activeBlocks{0};
    std::atomic<bool> engineBusy{false};
    std::atomic<float> pendingSampleRate{0.f};

    // One preparer at a time (rate change, suspend, resume, the shield's reset, state
    // restore): the owner's thread, 0 while free. See EngineOwnership.
    std::atomic<std::uintptr_t> engineOwner{0};
    // What an audio-thread suspend or resume could not do because another preparer held
    // the engine; the next block that can take the engine does it (kDeferred... bits).
    std::atomic<unsigned> deferredWork{0};

    // Bypass as the audio thread last applied it; saved and restored with the state.
    Relaxed<bool> bypassed{false};

    std::atomic<bool> parametersChanged{true};
    std::atomic<bool> engineRefreshed{true};

    std::string chunkText;
    CrashVaultState vault;
    EditorState editor;
    vst::Rect editorRect{0, 0, 680, 1180};
};

// [audio] Marks the calling thread as one that runs audio blocks, so that it never waits
// for the engine.
void markAudioThread() noexcept;
bool isAudioThread() noexcept;

inline constexpr unsigned kDeferredFlush = 1;         // a suspend's flush
inline constexpr unsigned kDeferredClearSilence = 2;  // a resume's silence reset

// [any] The engine for one preparer: holding it is what lets prepare, suspend, resume,
// the shield's reset and state restore change the engine while other threads may call
// the same requests. A thread that runs audio never waits for it (taken() is then false
// at once when another thread holds it); any other thread waits for the owner, at most
// one second, longer than any owner holds it.
class EngineOwnership {
public:
    EngineOwnership(Plugin& plugin, bool mayWait) noexcept;
    explicit EngineOwnership(Plugin& plugin) noexcept : EngineOwnership(plugin, !isAudioThread()) {}
    ~EngineOwnership();
    EngineOwnership(const EngineOwnership&) = delete;
    EngineOwnership& operator=(const EngineOwnership&) = delete;
    bool taken() const noexcept { return taken_; }

private:
    Plugin& plugin_;
    bool taken_ = false;
    bool nested_ = false;  // this thread already held it (a host calling back into us)
};

// [any, after a fault] A guarded call that faulted while its thread held the engine gives
// it back, and lets audio into the engine again (the busy flag was that owner's).
void releaseEngineAfterFault(Plugin& plugin) noexcept;

// [audio] At the start of a block inside the engine: runs the deferred suspend and resume
// work if the engine is free. Bounded, no allocation.
void runDeferredWork(Plugin& plugin) noexcept;

// [ui] Creates an instance and its descriptor, as the exported entry does. Never calls
// the host. Returns null if memory runs out.
vst::Effect* createEffect(vst::HostCallback hostCallback) noexcept;

// [ui] Tears the instance down and leaves the descriptor with null instance pointers, so
// late calls from the host find no instance and do nothing.
void destroyInstance(vst::Effect* effect) noexcept;

// The instance behind a descriptor, or null after close.
inline Plugin* instanceOf(vst::Effect* effect) noexcept {
    return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr;
}

// [any] Host parameter access: indices outside 0..47 are ignored (get returns 0).
void setParameter(Plugin& plugin, int index, float value) noexcept;
float getParameter(const Plugin& plugin, int index) noexcept;

// [ui] Waits, yielding and then sleeping 1 ms at a time, until no audio block is inside
// the engine; false after 250 ms.
bool waitForAudioToLeave(const Plugin& plugin) noexcept;

// [ui] Changes the engine's rate while the audio thread may run. False if the rate is
// outside 8000..384000 Hz, or if the audio thread did not leave the engine within 250 ms
// or another preparer kept the engine (the rate is then kept for the next resume).
bool prepare(Plugin& plugin, float sampleRateHz);
// [any] Host switched processing off / on. Hosts do this from their audio thread too;
// there, a request that finds another preparer at work is left to the next block.
void suspend(Plugin& plugin) noexcept;
void resume(Plugin& plugin);

// Latency in samples for the engine's rate and latency mode.
int computeLatency(const EngineState& engine) noexcept;
// [ui] Writes the latency into the descriptor; with notify set, tells the host through
// I/O changed when it differs from what was last reported.
void updateLatency(Plugin& plugin, bool notify) noexcept;

// [audio] Copies input to output for a block the engine must not touch. Handles mono
// hosts (missing channel 1) and in-place buffers.
void bypassCopy(float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept;

// [audio] What a tripped shield outputs: the input delayed by the latency, as bypass does,
// so that the track keeps its place on the grid. Falls back to the plain copy while the
// engine is being reset, and if the delayed copy itself faults.
void passThrough(Plugin& plugin, float** inputs, float** outputs, int frames) noexcept;

// [audio] The body of the process callback.
void audioBlock(Plugin& plugin, float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept;

// [ui] The dispatcher callback.
std::intptr_t dispatch(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt);

}  // namespace qv
