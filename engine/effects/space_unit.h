// Space: the engine's ambience, a stereo echo in front of a modulated comb-and-all-pass
// reverb, plus the ducking that lowers that reverb under the dry voice.
//
// How: the input is high-passed, written into a 96000-sample stereo ring and read back at
// a smoothed delay (pre-delay and echo). The echo is narrowed or widened by mid/side and,
// for "Cascade", fed back crosswise into the ring (ping-pong). Echo, input and, for
// "Shimmer", an octave-up copy feed eight parallel damped combs per channel whose delays
// wobble by a few samples on slow sine LFOs; their sum runs through three series
// all-passes, and a mid/side stage sets the reverb width. The output is wet only.
// Why: parallel combs with a one-pole in the loop give a smooth, darkening tail whose
// length is set directly by the comb feedback (60 dB in `decaySeconds`); the slow delay
// modulation breaks up the metallic ringing of fixed combs at low cost (one sineFast per
// comb per sample). Only reconfigure() calls pow, and it runs per block at most.
#pragma once

#include <array>
#include <vector>

namespace qv {

inline constexpr int kSpaceHall = 0;
inline constexpr int kSpacePlate = 1;
inline constexpr int kSpaceBooth = 2;
inline constexpr int kSpaceShimmer = 3;
inline constexpr int kSpaceCascade = 4;

inline constexpr int kSpaceCombs = 8;      // per channel
inline constexpr int kSpaceAllpasses = 3;  // per channel, in series

// The unit's own copy of the Space parameters. Same fields and defaults (the construction
// values) as the engine's SpaceSettings, so one can be assigned field by field or replace
// the other.
struct SpaceUnitSettings {
    int type = kSpacePlate;     // 0 Hall, 1 Plate, 2 Booth, 3 Shimmer, 4 Cascade; other: Plate size
    float decaySeconds = 2.8f;  // 0.2..15 (limited there by reconfigure)
    float preDelayMs = 35.f;    // 0..400; gives 1..95996 samples of delay
    float delayWidth = 0.8f;    // echo width 0..2: 0 mono, 1 natural, 2 doubled side
    float reverbWidth = 1.4f;   // reverb width 0..2, same meaning
    float damping = 0.35f;      // 0.05..0.85, one-pole coefficient in the comb loops
    float lowCutHz = 160.f;     // input high-pass, 20..600 (limited there by reconfigure)
};

struct SpaceStereo {
    float left = 0.f;
    float right = 0.f;
};

// The eight feedback combs of one channel, stored field by field (index k = comb k) so
// that the per-sample work runs four combs per SSE instruction. Each comb has a one-pole
// low-pass in its loop and a read tap that a slow sine moves by `depth` samples.
// Invariant (kept by SpaceUnit::reset): size[k] == buffer[k].size() >= 1.
struct CombBank {
    static constexpr int kCount = kSpaceCombs;  // a multiple of 4

    std::array<std::vector<float>, kCount> buffer;
    alignas(16) std::array<int, kCount> size{};
    alignas(16) std::array<int, kCount> write{};
    alignas(16) std::array<int, kCount> delay{};        // samples, 4 .. size - 32
    alignas(16) std::array<float, kCount> feedback{};   // 0.4..0.985 once configured
    alignas(16) std::array<float, kCount> damp{};       // one-pole coefficient, 0 = none
    alignas(16) std::array<float, kCount> state{};      // one-pole memory
    alignas(16) std::array<float, kCount> phase{};      // modulation, radians 0..2 pi
    alignas(16) std::array<float, kCount> phaseStep{};  // radians per sample
    alignas(16) std::array<float, kCount> depth{};      // modulation depth, samples

    // [audio] One input sample into every comb; returns the sum of their delayed samples
    // (taken before the damping).
    float process(float input) noexcept;
};

// One comb of a bank, read back for inspection.
struct CombLine {
    const std::vector<float>& buffer;
    int write;
    int delay;
    float feedback;
    float damp;
    float state;
    float phase;
    float phaseStep;
    float depth;
};

// Series all-pass section: b = buf[i]; buf[i] = g b + x; y = b - x.
struct AllpassLine {
    std::vector<float> buffer;
    int index = 0;
    float coefficient = 0.6f;

    // [audio] The buffer must hold at least one sample.
    float process(float x) noexcept;
};

// Stereo pre-delay / echo ring with a gliding read position.
class EchoLine {
public:
    static constexpr int kLength = 96000;
    static constexpr float kMinDelaySamples = 1.f;
    static constexpr float kMaxDelaySamples = 95996.f;
    static constexpr double kGlideCoeff = 0.002;      // per sample, about 500 samples
    static constexpr float kCascadeFeedback = 0.35f;  // about -9 dB per repeat

    // [reset] Sizes and zeroes the rings. Allocates. The smoothed delay is kept.
    void reset();
    // [reset] Zeroes the rings and the write index; the smoothed delay is kept.
    void clear() noexcept;

    // [audio] Writes one input sample, glides the delay towards targetSamples (limited to
    // 1..95996, NaN counts as 1) and returns the echo after the width stage. cascade adds the
    // crossed echo back into the ring. Returns silence before reset().
    SpaceStereo process(float left, float right, float targetSamples, float width,
                        bool cascade) noexcept;

    double smoothedDelaySamples() const noexcept { return smoothed_; }

private:
    std::vector<float> left_;
    std::vector<float> right_;
    int write_ = 0;
    // Double: in float the glide stalls up to 2 samples short of a long target (the step
    // drops below half an ulp), leaving the echo fractionally delayed and dulled.
    double smoothed_ = 1543.5;  // 35 ms at 44.1 kHz, the construction pre-delay
};

// Octave-up pitch shifter: a 4096-sample ring read at twice the writing speed by two taps
// half a ring apart, cross-faded with a raised cosine so that each tap is silent while it
// wraps past the write position.
class ShimmerLine {
public:
    static constexpr int kLength = 4096;
    static constexpr int kMask = kLength - 1;
    static constexpr float kGain = 0.32f;

    void reset();           // [reset] Allocates.
    void clear() noexcept;  // [reset]
    // [audio] One sample in, the octave-up sample out (scaled by kGain). Returns 0 before
    // reset().
    float process(float x) noexcept;

private:
    std::vector<float> ring_;
    int write_ = 0;
    float read_ = 0.f;  // 0..4096
};

// The whole Space unit. Threads: [reset] = a host thread while the audio thread is kept out
// of the engine (resetEngine, flushEngine); [audio] = the audio thread. Nothing marked
// [audio] allocates, locks or calls the system.
//
// Engine use:
// - resetEngine: reset(sampleRate); flushEngine: clear().
// - Apply step: setSettings() with the Space working values (type = SpcType, decaySeconds =
//   SpcDec, preDelayMs = SpcPreD, delayWidth = SpcDelW, reverbWidth = SpcRevW, damping =
//   SpcDamp, lowCutHz = SpcLCut); when it raises spaceDirty, the block start calls
//   reconfigure() and clears the flag.
// - Block start, every block: setMix(SpcRev, SpcDuck).
// - Per sample, in the chain after the compressor and the three-band unit and before Warp,
//   also while the voice path sleeps (chain signal 0) so that tails ring out:
//   processStage(L, R).
// - After the loop: publish duckGainDb().
class SpaceUnit {
public:
    static constexpr float kOffAmount = 0.005f;  // SpcRev at or below: unit frozen
    static constexpr float kWetScale = 1.2f;
    static constexpr float kDuckRangeDb = -24.f;  // at SpcDuck 1
    // A chain sample further out than this is an upstream fault; clamping here keeps the
    // loops finite whatever arrives.
    static constexpr float kInputLimit = 1000.f;

    // Construction values; no allocation. process() returns silence until reset().
    SpaceUnit() = default;

    // [reset] Sizes every buffer for the rate (8000 Hz or less, or not finite: 44100),
    // clears them and reconfigures. Allocates (about 0.85 MB at 44.1 kHz).
    void reset(float sampleRateHz);

    // [reset] Zeroes every delay memory and index, the input filter and the duck state.
    // Modulation phases and the smoothed delay are kept.
    void clear() noexcept;

    // [audio] Takes the parameter copies. Pre-delay and widths act from the next sample;
    // type, decay, damping and low cut need reconfigure(). Non-finite values become the
    // construction values; widths are limited to 0..2.
    void setSettings(const SpaceUnitSettings& settings) noexcept;

    // [audio, block start] Comb delays, feedback and damping, and the low-cut coefficient,
    // from the current copies. Buffers keep their contents. 16 pow calls.
    void reconfigure() noexcept;

    // [audio, block start] SpcRev (amount 0..1) and SpcDuck (duckDepth 0..1) for the block.
    void setMix(float amount, float duckDepth) noexcept;

    // [audio, per sample] Wet signal only, for chain samples inL, inR. Non-finite input
    // counts as 0.
    SpaceStereo process(float inL, float inR) noexcept;

    // [audio, per sample] The engine's Space stage on the chain signal: skip at SpcRev
    // <= 0.005 (memory frozen, duck gain 0), otherwise duck envelope and gain, process(),
    // and the wet sum at dbToGain(duck) x SpcRev x 1.2. A non-finite chain sample becomes 0.
    void processStage(float& left, float& right) noexcept;

    // [audio, per block] Current duck gain in dB, -24 x SpcDuck .. 0, for duckGainDb.
    float duckGainDb() const noexcept { return duckGainDb_; }
    float duckLevel() const noexcept { return duckLevel_; }

    // Inspection (tests and diagnostics).
    float sampleRateHz() const noexcept { return sampleRateHz_; }
    float lowCutCoef() const noexcept { return lowCutCoef_; }
    float delayTargetSamples() const noexcept { return delayTargetSamples_; }
    const SpaceUnitSettings& settings() const noexcept { return settings_; }
    CombLine comb(int channel, int k) const noexcept;
    const AllpassLine& allpass(int channel, int k) const noexcept { return allpasses_[channel][k]; }
    const EchoLine& echo() const noexcept { return echo_; }

    // Size factor of the comb delays relative to "Plate"; 1.0 for unknown types.
    static float sizeFactor(int type) noexcept;

private:
    void updateDelayTarget() noexcept;

    float sampleRateHz_ = 44100.f;
    float ratio_ = 1.f;  // sampleRateHz_ / 44100
    SpaceUnitSettings settings_;
    float lowCutCoef_ = 0.977f;
    float delayTargetSamples_ = 1543.5f;
    std::array<float, 2> highPassIn_{};
    std::array<float, 2> highPassOut_{};
    EchoLine echo_;
    ShimmerLine shimmer_;
    std::array<CombBank, 2> combs_;
    std::array<std::array<AllpassLine, kSpaceAllpasses>, 2> allpasses_;
    bool prepared_ = false;

    float amount_ = 0.25f;
    float duckDepth_ = 0.75f;
    float duckLevel_ = 0.f;
    float duckGainDb_ = 0.f;
};

}  // namespace qv
