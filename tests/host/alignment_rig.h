// Renders a signal through a fresh instance of a built module, the way a DAW plays a track
// through an insert, for the tests of the plug-in's time alignment.
//
// A render opens a new effect, sets rate and block size, selects a program, restores the
// engine settings no parameter carries through the state text (as a host restoring a
// session does), sets parameters, resumes and then processes the whole input in host
// blocks. Between blocks it applies parameter changes and calls a hook; MIDI events go to
// the plug-in before the block they fall in, each with its offset inside that block, as a
// sequencer sends them. Nothing here compensates the latency: the output is what the host
// receives, and the reported initialDelay is returned with it.
//
// Threads: one render at a time (the loaded modules are cached without a lock).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/host/plugin_host.h"

namespace qv::test {

// Host parameter indices (params/parameter_table.cpp names them).
namespace param {
inline constexpr int kPitch = 1;
inline constexpr int kFormant = 2;
inline constexpr int kSnap = 3;
inline constexpr int kHardTune = 4;
inline constexpr int kVoices = 5;
inline constexpr int kDryWet = 14;
inline constexpr int kBypass = 16;
inline constexpr int kSpaceAmount = 26;
inline constexpr int kBacker = 28;
inline constexpr int kWarpMix = 42;
inline constexpr int kLayerMix = 47;
}  // namespace param

// The engine's MIDI target mode, as the state text stores it.
inline constexpr int kTargetModeMidi = 2;

struct ParameterValue {
    int index;    // 0..47
    float value;  // normalized 0..1
};

// Applied before the first block that starts at or after frame (hosts apply parameter
// changes between blocks).
struct ParameterChange {
    long frame;
    int index;
    float value;
};

// A three-byte MIDI message at an absolute input frame.
struct MidiMessage {
    long frame;
    int status, data1, data2;
};

struct RenderSettings {
    std::string modulePath;
    double sampleRateHz = 44100.0;
    int blockSize = 512;
    int program = 0;
    bool liveMode = false;
    int targetMode = -1;  // -1 keeps what the program leaves
    std::vector<ParameterValue> parameters;
    std::vector<ParameterChange> changes;
    std::vector<MidiMessage> midi;
    // Called before each block with the block's first frame.
    std::function<void(host::PluginInstance&, long frame)> beforeBlock;
};

struct Rendered {
    std::vector<float> left, right;
    int latencySamples = -1;       // initialDelay once resumed, before the first block
    int latencyAfterSamples = -1;  // initialDelay after the last block
};

// left and right have the same length. Failures (module missing, state refused) are
// reported as gtest failures and give an empty result.
Rendered renderThrough(const RenderSettings& settings, const std::vector<float>& left,
                       const std::vector<float>& right);
inline Rendered renderThrough(const RenderSettings& settings, const std::vector<float>& mono) {
    return renderThrough(settings, mono, mono);
}

// The settings that leave one unshifted, uncorrected voice and nothing else: HrdTune,
// Snap, Pitch and the layers at zero, DryWet 1, Space and Warp silent. Other parameters
// keep program 0's values.
std::vector<ParameterValue> plainLeadParameters();

// How far an output is from being its input delayed by a number of samples, bit for bit.
struct DelayedCopy {
    long compared = 0;
    long mismatches = 0;
    long firstMismatch = -1;  // output frame
    // When some differ: the lag with the most exact matches among 2048 frames from `from`.
    long bestLag = -1;
    long bestLagMatches = 0;
};

// Compares out[n] with in[n - delay] for n in [from, size).
DelayedCopy compareWithDelayedInput(const std::vector<float>& in, const std::vector<float>& out,
                                    long delay, long from);

// One line for a failure message.
std::string describe(const DelayedCopy& c, long delay, double sampleRateHz);

// Normalized value of the Pitch parameter for a shift in semitones.
float pitchValue(double semitones);

// Milliseconds for a number of samples at a rate, for messages.
double toMs(double samples, double sampleRateHz);

// A sample rate and latency mode, and its name in messages ("44.1 kHz studio").
struct Mode {
    double rateHz;
    bool live;
};
std::string modeName(const Mode& m);
void PrintTo(const Mode& m, std::ostream* out);  // for GoogleTest

}  // namespace qv::test
