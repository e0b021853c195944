// The Plugin instance: one per host insert, owner of everything for its lifetime.
//
// The host reaches it only through the effect descriptor's callbacks. Threads: the
// dispatcher runs on the host's UI thread, the process callback on its audio thread,
// get and set parameter on either. The audio thread never waits for another thread;
// the UI thread's rate change and suspend wait for the audio thread at most 250 ms.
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

    // The rate handshake with the audio thread.
    std::atomic<int> activeBlocks{0};
    std::atomic<bool> engineBusy{false};
    std::atomic<float> pendingSampleRate{0.f};

    // Bypass as the audio thread last applied it; saved and restored with the state.
    Relaxed<bool> bypassed{false};

    std::atomic<bool> parametersChanged{true};
    std::atomic<bool> engineRefreshed{true};

    std::string chunkText;
    CrashVaultState vault;
    EditorState editor;
    vst::Rect editorRect{0, 0, 680, 1180};
};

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

// [ui] Changes the engine's rate while the audio thread may run. False if the rate is
// outside 8000..384000 Hz or the audio thread did not leave the engine within 250 ms
// (the rate is then kept for the next resume).
bool prepare(Plugin& plugin, float sampleRateHz);
// [ui] Host switched processing off / on.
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

// [audio] The body of the process callback.
void audioBlock(Plugin& plugin, float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept;

// [ui] The dispatcher callback.
std::intptr_t dispatch(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt);

}  // namespace qv
