// A minimal VST 2.x host: load a module, create its effect and talk to it.
//
// Used by quorvi-render, by tests that drive the built module the way a DAW does and by
// the benchmarks. It adds nothing a DAW would not do, so that what passes here passes in
// a real host.
//
// Threads: nothing here is thread-safe. Call dispatch/setParameter/getParameter from one
// thread (a host's main thread); processReplacing may run on another thread only while
// the main thread does not dispatch, as in any host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vst2/vst2.h"

namespace qv::host {

// The signature of VSTPluginMain (and of the older alias main).
using PluginEntryProc = vst::Effect* (*)(vst::HostCallback callback);

// What basicHostCallback reports for the host version request.
inline constexpr std::intptr_t kReportedHostVersion = 2400;

// A host callback for tools: answers the host version request (opcode 1) with 2400 and
// everything else with 0. effect may be null (plug-ins ask before the effect exists).
std::intptr_t basicHostCallback(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                                std::intptr_t value, void* ptr, float opt);

// A loaded plug-in module. Must outlive every effect created from it.
class PluginLibrary {
public:
    // dlopen (RTLD_NOW | RTLD_LOCAL) and resolve VSTPluginMain, falling back to main.
    // A path without a slash names a file in the current folder (no library path search).
    // Returns null and sets error to a one-line reason on failure. Allocates.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);

    ~PluginLibrary();  // dlclose
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Calls the entry with cb. Null if the entry returns null or the effect's magic is
    // not "VstP". Each call creates a new effect; wrap it in a PluginInstance.
    vst::Effect* createEffect(vst::HostCallback cb);

    const std::string& path() const { return path_; }

private:
    PluginLibrary(void* handle, PluginEntryProc entry, std::string path);

    void* handle_;
    PluginEntryProc entry_;
    std::string path_;
};

// Owns one effect: closes it (opcode 1) on destruction unless close() ran already.
// After close() every call is a no-op returning 0 / -1 / "".
class PluginInstance {
public:
    explicit PluginInstance(vst::Effect* effect) : effect_(effect) {}
    ~PluginInstance() { close(); }
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.f);
    // index 0..numParams()-1, value normalized 0..1.
    void setParameter(int index, float value);
    float getParameter(int index);
    // in: numInputs() channels, out: numOutputs() channels, each of frames samples.
    // Uses the accumulating entry on zeroed outputs if the effect lacks processReplacing.
    void processReplacing(float** in, float** out, int frames);

    int numParams() const;
    int numPrograms() const;
    int numInputs() const;
    int numOutputs() const;
    // The effect's initialDelay, in samples, as it is now (plug-ins change it and tell the
    // host with opcode 13).
    int latencySamples() const;

    // Opcode 8 into a zeroed 64-byte buffer. Allocates.
    std::string parameterName(int index);
    // nameOrIndex: a decimal index 0..numParams()-1, or a host name (exact match first,
    // then case-insensitive). -1 if nothing matches.
    int findParameter(std::string_view nameOrIndex);

    void close();
    vst::Effect* effect() { return effect_; }

private:
    vst::Effect* effect_;
};

// $QUORVI_PLUGIN if set and non-empty, else QuorviVoice.so in the folder of the running
// executable (/proc/self/exe; argv0's folder if that cannot be read), which is where the
// build puts the module next to the tools. Allocates.
std::string defaultPluginPath(const char* argv0);

}  // namespace qv::host
