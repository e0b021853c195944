// The plug-in under test in either format it ships in, behind the few calls that the
// groups run against both make, so that such a group is written once and means the same
// in both: a VST 2.x effect loaded as tools/host loads it, or the LV2 bundle's module
// driven through its descriptor as an LV2 host drives it.
//
// The formats differ in what a host may do, and the groups ask rather than assume:
//  - VST 2.x hosts set parameters from any thread; an LV2 host writes control ports that
//    the plug-in reads at its next run, so an LV2 parameter change takes effect one block
//    later and is written between blocks by the thread that runs them.
//  - An LV2 instance has its rate from instantiation on; a VST 2.x effect is told it.
//  - LV2 state restore is in the instantiation class (never beside run) unless the
//    bundle declares state:threadSafeRestore; save may run beside run in both.
// Every instance is for one group in one child; nothing here is thread-safe beyond what
// the format itself allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "tests/validator/validator_support.h"

namespace qv::validate {

enum class Format { Vst2, Lv2 };

// --lv2 sets these; the groups that have no meaning in LV2 are not run then.
extern Format gFormat;
extern std::string gLv2BundlePath;

class Lv2UnderTest;

class PluginUnderTest {
public:
    virtual ~PluginUnderTest() = default;

    // [ui] Processing on, for blocks of up to maxFrames (told to a VST 2.x effect as its
    // block size; LV2 without the options feature has no such bound), and off again.
    virtual void activate(int maxFrames) = 0;
    virtual void deactivate() = 0;

    // [audio] One block of frames (0 allowed); in and out may be the same buffers. The
    // messages queued since the last block go with it. The harness neither allocates nor
    // locks in here, so that whatever a probe counts is the plug-in's.
    virtual void process(float** in, float** out, int frames) = 0;
    // [audio] A three-byte MIDI message for the next block at a frame inside it; up to
    // kMaxQueuedMidi of them.
    static constexpr int kMaxQueuedMidi = 256;
    virtual void queueMidi(int frame, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2) = 0;

    // Parameter index 0..47 at a position 0..1 of its range: the normalized value a VST 2.x
    // host sets ([any]), or the control port value that far along the port's declared range
    // as an LV2 host's slider writes it ([audio], seen at the next block).
    virtual void setParameter(int index, float position) = 0;
    // [ui] What a host does so that the parameters it set are the plug-in's: nothing in
    // VST 2.x; in LV2 a run (of one frame of silence, activating the instance if it is not).
    virtual void applyParameters() {}
    // The 48 stored values 0..1 as the host can read them back: the effect's getParameter,
    // or in LV2, which has no read-back, the fields of the saved state text.
    virtual std::array<float, 48> parameters() = 0;
    // [ui] Programs: VST 2.x programs, or the bundle's presets applied as an LV2 host applies
    // them (their port values written, seen at the next block).
    virtual int numPrograms() = 0;
    virtual void selectProgram(int program) = 0;

    // [ui] The state chunk (VST 2.x) or the text stored under the state key (LV2), and the
    // same restored; false if the plug-in refused it.
    virtual std::string saveState() = 0;
    virtual bool restoreState(const std::string& bytes) = 0;

    // What the host compensates: initialDelay, or the latency port after the last block
    // (-1 before any).
    virtual int latencySamples() = 0;

    // [ui] A call known to allocate inside the module and nowhere in the harness, to prove
    // that a probe sees the module.
    virtual void allocatingCall() = 0;

    // The format's own side, for the checks that only it has; null in the other format.
    virtual qv::host::PluginInstance* vst() { return nullptr; }
    virtual Lv2UnderTest* lv2() { return nullptr; }
};

// What only an LV2 host can do to the plug-in.
class Lv2UnderTest : public PluginUnderTest {
public:
    // [audio] A parameter's control port set to any value, in or out of its declared range.
    virtual void setPortValue(int index, float portValue) = 0;
    virtual float portMinimum(int index) const = 0;
    virtual float portMaximum(int index) const = 0;
    // The latency output port as the last run left it, and the host's own value put there
    // (to see whether a run writes it).
    virtual float latencyPort() const = 0;
    virtual void setLatencyPort(float value) = 0;
    // [ui] restore with the chunk key holding size bytes at data (null: no such key) as an
    // atom:String, or else as an atom:Chunk; true if it reported success.
    virtual bool restoreRaw(const void* data, std::size_t size, bool asString) = 0;
    // [ui] The control ports of an instance created without them connected, holding what
    // setParameter and setPortValue put there meanwhile.
    virtual void connectControls() = 0;
};

// What a host of the format may do on two threads at once, beyond processing on one.
struct Concurrency {
    bool parameterWrites;         // setParameter from threads other than the audio one
    bool parameterReads;          // parameter() beside processing
    bool restoreWhileProcessing;  // restoreState beside process
};

// The module of the format in use, loaded for the lifetime of the object.
class ModuleUnderTest {
public:
    ModuleUnderTest();
    ~ModuleUnderTest();
    ModuleUnderTest(const ModuleUnderTest&) = delete;
    ModuleUnderTest& operator=(const ModuleUnderTest&) = delete;

    // A new instance at a rate, not yet processing. Without controlsConnected an LV2
    // instance has its control ports unconnected until connectControls(), as a host that
    // restores a session before it sets up its ports leaves them; VST 2.x has no ports.
    std::unique_ptr<PluginUnderTest> create(float rateHz, bool controlsConnected = true);
    Concurrency concurrency() const;

    struct Lv2Module;

private:
    std::unique_ptr<PluginLibrary> vst_;
    std::unique_ptr<Lv2Module> lv2_;
};

// The latency a fresh instance of the module under test reports at a rate, checked to be
// at least the nominal 15 ms.
int expectedLatencyOf(ModuleUnderTest& module, float rateHz);

// Runs one block through p as guardedBlock does (every sample written, nothing past the
// block, inputs untouched, optionally every output finite and normal).
void guardedBlock(PluginUnderTest& p, int n, std::mt19937& rng, bool signal,
                  bool checkValues = true);

}  // namespace qv::validate
