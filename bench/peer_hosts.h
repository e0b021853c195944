// Hosts for the peer benchmark: the QuorviVoice VST 2.x module through tools/host, x42's
// fat1 (LV2) and Autotalent (LADSPA), each loaded with dlopen and driven through its own
// entry points the way a DAW drives it, behind one small interface so that the timing loop
// treats them alike and times nothing but the plug-in's process call.
//
// Threads: nothing here is thread-safe; the benchmark calls everything from one thread, as
// a host that renders offline does.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/plugin_host.h"

namespace qv::bench {

// One instance of a contender, instantiated, set up and activated, with buffers of its own.
// Its input is a buffer of its own rather than a pointer into the source signal, so a
// plug-in that writes into its input cannot spoil the signal the next contender gets.
class Contender {
public:
    virtual ~Contender() = default;
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    // The mono input of the next block, maxBlockFrames() samples; fill it before process().
    float* input() { return input_.data(); }
    int maxBlockFrames() const { return static_cast<int>(input_.size()); }

    // One block of 1..maxBlockFrames() frames through the plug-in. Nothing but the plug-in's
    // own process entry runs in here: it is what the benchmark times. Allocates nothing.
    virtual void process(int frames) = 0;

    // The outputs of the last block: two channels for QuorviVoice, one for the mono peers.
    virtual int outputCount() const = 0;
    virtual const float* output(int channel) const = 0;

    // The latency the plug-in reports now, in samples (VST initialDelay, or the latency
    // output port of the LV2 and LADSPA peers).
    virtual double latencySamples() const = 0;

protected:
    explicit Contender(int maxBlockFrames)
        : input_(static_cast<std::size_t>(maxBlockFrames), 0.f) {}

private:
    std::vector<float> input_;
};

// How a QuorviVoice instance is set up: a factory program, then parameters by host name as
// quorvi-render's --set gives them, then the LIVE toggle, which is a field of the state
// text rather than a parameter.
struct QuorviSettings {
    int program = 0;
    std::vector<std::pair<std::string, float>> parameters;  // host name, normalized 0..1
    bool liveMode = false;
};

// A loaded QuorviVoice module. Must outlive every contender created from it.
class QuorviModule {
public:
    // Null, with a one-line reason in error, if the module cannot be loaded. Allocates.
    static std::unique_ptr<QuorviModule> load(const std::string& path, std::string& error);

    // A new instance: open, rate, block size, settings, then resumed. Null, with a reason in
    // error, if the module refuses a step. Allocates.
    std::unique_ptr<Contender> create(const QuorviSettings& settings, double sampleRateHz,
                                      int maxBlockFrames, std::string& error);

private:
    explicit QuorviModule(std::unique_ptr<host::PluginLibrary> library)
        : library_(std::move(library)) {}
    std::unique_ptr<host::PluginLibrary> library_;
};

// x42's fat1 ("x42-Autotune") from its LV2 bundle: the mono plug-in
// http://gareus.org/oss/lv2/fat1 with its own defaults, all twelve notes enabled, and Fast
// Correction on, its low-latency setting. The module stays loaded for the process's life.
class Fat1Module {
public:
    // path: the plug-in's .so inside its bundle, e.g. /usr/lib/lv2/fat1.lv2/fat1.so.
    static std::unique_ptr<Fat1Module> load(const std::string& path, std::string& error);

    // instantiate (with the urid:map it requires), ports connected, activate.
    std::unique_ptr<Contender> create(double sampleRateHz, int maxBlockFrames, std::string& error);

private:
    Fat1Module(const void* descriptor, std::string bundlePath)
        : descriptor_(descriptor), bundlePath_(std::move(bundlePath)) {}
    const void* descriptor_;  // const LV2_Descriptor*, kept out of this header
    std::string bundlePath_;
};

// Autotalent from its LADSPA module: every control at the default its port hints give,
// except the twelve notes, which are all put in the scale (chromatic correction). The
// module stays loaded for the process's life.
class AutotalentModule {
public:
    static std::unique_ptr<AutotalentModule> load(const std::string& path, std::string& error);

    // instantiate, ports connected, activate.
    std::unique_ptr<Contender> create(double sampleRateHz, int maxBlockFrames, std::string& error);

private:
    explicit AutotalentModule(const void* descriptor) : descriptor_(descriptor) {}
    const void* descriptor_;  // the module's LADSPA descriptor
};

}  // namespace qv::bench
