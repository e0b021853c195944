// The instance of the plug-in, whatever format hosts it: one per host insert, owner of
// everything the product is for its lifetime (parameters, program, engine, state, editor).
//
// A format's adapter owns one and forwards the host's requests to the functions below;
// the instance reaches back to the host only through HostInterface. Threads: requests
// come on the host's UI thread, the audio blocks on its audio thread, parameter reads and
// writes on either. The audio thread never waits for another thread; the UI thread's rate
// change and suspend wait for the audio thread at most 250 ms. Hosts also switch
// processing off and on from their audio thread while the UI thread changes the rate, so
// everything that resets or clears the engine first takes it for itself
// (EngineOwnership): two of them never run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/feedback_service.h"
#include "core/update_service.h"
#include "editor/editor_state.h"
#include "engine/engine_state.h"
#include "params/parameter_store.h"
#include "persistence/crash_vault_state.h"

namespace qv {

inline constexpr int kNumChannels = 2;

// What the instance asks of the host, implemented by each format's adapter.
class HostInterface {
public:
    // [ui] The user moved a control: the host records the parameter's new value (0..1).
    virtual void automate(int index, float value) noexcept = 0;
    // [ui] The delay of the output changed, in samples; tellHost is false while the host
    // is still setting the instance up and asks for the latency itself.
    virtual void latencyChanged(int samples, bool tellHost) noexcept = 0;

protected:
    ~HostInterface() = default;
};

struct Instance {
    Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    EngineState engine;
    ParameterStore params;

    // Program state, written by the host's requests and the editor (UI thread).
    std::string programName = "British Pop Siren";
    int currentProgram = 0;

    // The adapter, once it has set itself up; null for an instance no host drives.
    HostInterface* host = nullptr;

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
    // The update check, where the module hosting the instance provides one (the plug-in
    // modules do); null otherwise, and the version badge then does nothing.
    std::unique_ptr<UpdateService> update;
    // The FEEDBACK button's report, likewise; null: the button does nothing.
    std::unique_ptr<FeedbackService> feedback;
    EditorState editor;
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
    EngineOwnership(Instance& instance, bool mayWait) noexcept;
    explicit EngineOwnership(Instance& instance) noexcept
        : EngineOwnership(instance, !isAudioThread()) {}
    ~EngineOwnership();
    EngineOwnership(const EngineOwnership&) = delete;
    EngineOwnership& operator=(const EngineOwnership&) = delete;
    bool taken() const noexcept { return taken_; }

private:
    Instance& instance_;
    bool taken_ = false;
    bool nested_ = false;  // this thread already held it (a host calling back into us)
};

// [any, after a fault] A guarded call that faulted while its thread held the engine gives
// it back, and lets audio into the engine again (the busy flag was that owner's).
void releaseEngineAfterFault(Instance& plugin) noexcept;

// [audio] At the start of a block inside the engine: runs the deferred suspend and resume
// work if the engine is free. Bounded, no allocation.
void runDeferredWork(Instance& plugin) noexcept;

// [any] Host parameter access: indices outside 0..47 are ignored (get returns 0).
void setParameter(Instance& plugin, int index, float value) noexcept;
float getParameter(const Instance& plugin, int index) noexcept;

// [ui] Waits, yielding and then sleeping 1 ms at a time, until no audio block is inside
// the engine; false after 250 ms.
bool waitForAudioToLeave(const Instance& plugin) noexcept;

// [ui] Changes the engine's rate while the audio thread may run. False if the rate is
// outside 8000..384000 Hz, or if the audio thread did not leave the engine within 250 ms
// or another preparer kept the engine (the rate is then kept for the next resume).
bool prepare(Instance& plugin, float sampleRateHz);
// [any] Host switched processing off / on. Hosts do this from their audio thread too;
// there, a request that finds another preparer at work is left to the next block.
void suspend(Instance& plugin) noexcept;
void resume(Instance& plugin);

// Latency in samples for the engine's rate and latency mode.
int computeLatency(const EngineState& engine) noexcept;
// [ui] Works the latency out and hands it to the host; with notify set, the host is told
// to take it up when it differs from what was last reported.
void updateLatency(Instance& plugin, bool notify) noexcept;

// [audio] Copies input to output for a block the engine must not touch. Handles mono
// hosts (missing channel 1) and in-place buffers.
void bypassCopy(float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept;

// [audio] What a tripped shield outputs: the input delayed by the latency, as bypass does,
// so that the track keeps its place on the grid. Falls back to the plain copy while the
// engine is being reset, and if the delayed copy itself faults.
void passThrough(Instance& plugin, float** inputs, float** outputs, int frames) noexcept;

// [audio] The body of the process callback.
void audioBlock(Instance& plugin, float** inputs, float** outputs, int numInputs, int numOutputs,
                int frames) noexcept;

}  // namespace qv
