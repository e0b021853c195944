// What every validator group shares: the module under test, the seed, the verdict
// helpers and a host callback that records what the plug-in tells the host.
//
// A group runs in a child process of its own; a failed check ends that child with exit
// status 1, so the parent can report it and go on with the next group.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "tools/host/plugin_host.h"

namespace qv::validate {

using qv::host::PluginInstance;
using qv::host::PluginLibrary;
namespace vst = qv::vst;

// The module under test, and the fault-injection build of the same module (empty when
// this build has none); --plugin and --fault-plugin set them.
extern std::string gPluginPath;
extern std::string gFaultPluginPath;
extern std::uint64_t gSeed;
// Names the child in its messages when several run at once.
extern std::string gChildLabel;

[[noreturn]] void fail(const std::string& why);
void check(bool ok, const std::string& why);

// The host's side of the callback: records I/O-changed and automation calls.
struct HostLog {
    std::mutex mutex;
    int ioChanged = 0;
    int automate = 0;
};
extern HostLog gHost;

std::intptr_t hostCallback(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                           std::intptr_t value, void* ptr, float opt);

// The module at path (gPluginPath by default), loaded for the lifetime of the object.
struct Loaded {
    std::unique_ptr<PluginLibrary> library;
    explicit Loaded(const std::string& path = gPluginPath);
    std::unique_ptr<PluginInstance> create();
};

// Rate, block size and resume, as a host starts processing.
void start(PluginInstance& p, float rate, int block);
// The latency a fresh instance reports at a rate and mode, checked to be at least the
// nominal 15 ms (5.5 ms live): how an instance got to a rate must not change it.
int expectedLatency(float rate, bool live = false);

// Runs one block with guard values after it; checks every output sample written, nothing
// written past the block, inputs untouched, and (with checkValues) every output finite and
// normal. A bypassed plug-in hands back the host's own samples one latency late, whatever
// they were, so a caller that fed it hostile samples turns checkValues off for a while.
void guardedBlock(PluginInstance& p, int n, std::mt19937& rng, bool signal,
                  bool checkValues = true);

// The state chunk as the host would copy it.
std::string chunkOf(PluginInstance& p);

}  // namespace qv::validate
