// Warp: a granular recorder at the end of the effect chain.
//
// How: the chain signal is written into a stereo ring of 192000 samples. Six grain voices
// replay windowed pieces of the ring at a pitch ratio, forwards or backwards. Regular
// grains start on a clock of a quarter grain length (four overlap); each takes its start,
// rate and pan from the scrub position and, scaled by jitter, from a small linear
// congruential generator. A transient detector (a fast and a slow envelope of the input)
// additionally starts one short forward grain on the newest audio and lets a decaying
// burst of the dry signal through, so attacks keep their bite inside the texture. With
// freeze on, recording stops and the grains read the ring as last written.
// Why: a ring that is only ever overwritten lets the texture survive a host's suspend
// and resume; the window 4t(1 - t) bent towards flat by (0.75 + 0.25w) is a polynomial,
// so the only per-sample cost is two Catmull-Rom reads per active grain.
//
// Grain placement:
// - Live, a grain starts (1 - scrub) x 153600 samples behind the write head, scattered by
//   jitter. Where that would let a read of the grain reach the write head during its life
//   (scrub near 1 with pitch up or reverse, scrub exactly 1, a pitched-up transient grain)
//   or run off the oldest end of the ring, the start moves just far enough to keep every
//   read inside the recorded history. Without that, such a grain crosses the ring's seam
//   and plays audio a whole ring old (4.35 s at 44.1 kHz) where the newest was meant.
// - Frozen, a grain starts at scrub x 192000 plus the play head. The play head moves by
//   WarpSpd per sample (a tenth of that while frozen) and is set back to 0 when freeze
//   engages, so freeze alone holds the scrub position and freeze plus speed scans slowly
//   through the frozen audio from there. Live, the play head moves but places nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

inline constexpr int kWarpRingLength = 192000;
inline constexpr int kWarpGrainCount = 6;

// The unit's parameters, copied from the apply step's working values of WarpSpd, WarpGrn,
// WarpJit, WarpPtch, WarpMix, WarpScrb, WarpFrz and WarpRev (same names, same defaults as
// the engine's WarpSettings).
struct WarpUnitSettings {
    float speed = 1.f;           // play head step, 0.1..4 samples per sample
    float grainMs = 60.f;        // regular grain length, 10..250 ms
    float jitter = 0.f;          // 0..1: position, rate and pan scatter
    float pitchSemitones = 0.f;  // -24..24, read rate 2^(pitch / 12)
    float mix = 0.f;             // 0..1 wet share; below 0.001 the unit is transparent
    float scrub = 0.5f;          // 0..1: 1 newest audio, 0 153600 samples back
    bool freeze = false;         // stop recording, hold the ring
    bool reverse = false;        // regular grains play backwards
};

struct WarpGrain {
    bool active = false;
    bool reverse = false;
    float start = 0.f;      // ring position, 0..192000
    float age = 0.f;        // samples played
    float length = 2048.f;  // samples
    float rate = 1.f;       // ring samples read per output sample
    float gainL = 1.f;      // 0..1
    float gainR = 1.f;      // 0..1
};

class WarpUnit {
public:
    static constexpr std::uint32_t kRandomSeed = 123456789u;
    // WarpMix below this leaves the signal untouched.
    static constexpr float kMixThreshold = 0.001f;

    // Settings at their defaults, generator seeded, rings not yet sized: until reset the
    // unit passes audio through (non-finite samples as 0). Allocates nothing.
    WarpUnit() noexcept;

    // [ui, audio thread kept out] Sizes the rings (once: a ring of the right size keeps
    // its recorded audio) and clears the state below. A rate that is not positive and
    // finite counts as 44100 Hz. Called by resetEngine only; flushEngine leaves the unit
    // alone.
    void reset(float sampleRateHz);

    // [ui, audio thread kept out] Write index 0, no content, detector, flash, spawn
    // counter and play head 0, every grain idle; ring contents, settings and generator
    // stay. Allocates nothing. Part of reset only: a suspend must keep the texture.
    void clearState() noexcept;

    // [audio] Takes the settings and derives the grain lengths, the pitch ratio and the
    // play-head step. Call at block start after the apply step (every block or when the
    // values changed; calling again with the same values changes nothing). Values outside
    // the documented ranges are clamped, non-finite ones fall back to the defaults.
    void configure(const WarpUnitSettings& settings) noexcept;

    // [audio] True when WarpMix >= 0.001 or freeze is on. When false, process() only
    // replaces non-finite input by 0: nothing is recorded and the state stays as it is, so
    // the engine may as well skip the call.
    bool engaged() const noexcept { return settings_.freeze || settings_.mix >= kMixThreshold; }

    // [audio] One stereo sample, in place: per-sample step 6 of the block process, after
    // Space and before the output dry/wet mix. Non-finite input is taken as 0; with WarpMix
    // below 0.001 finite input comes out unchanged, bit for bit. No allocation, lock or
    // system call.
    void process(float& left, float& right) noexcept;

    // [audio, or any thread while the audio thread is kept out] Inspection.
    const WarpUnitSettings& settings() const noexcept { return settings_; }
    std::span<const WarpGrain, kWarpGrainCount> grains() const noexcept { return grains_; }
    std::span<const float> ringLeft() const noexcept { return ringLeft_; }
    std::span<const float> ringRight() const noexcept { return ringRight_; }
    int writeIndex() const noexcept { return writeIndex_; }
    bool hasContent() const noexcept { return hasContent_; }
    float playHead() const noexcept { return playHead_; }
    float flash() const noexcept { return flash_; }
    std::uint32_t randomState() const noexcept { return random_; }
    float sampleRateHz() const noexcept { return sampleRateHz_; }
    float grainLengthSamples() const noexcept { return grainLength_; }          // 256..48000
    float transientLengthSamples() const noexcept { return transientLength_; }  // 64..1024
    float pitchRatio() const noexcept { return pitchRatio_; }

private:
    float nextRandom() noexcept;
    void startTransientGrain() noexcept;
    void startRegularGrain() noexcept;
    float keepInsideHistory(float x, const WarpGrain& grain) const noexcept;
    void derive() noexcept;

    std::vector<float> ringLeft_;
    std::vector<float> ringRight_;
    bool sized_ = false;
    int writeIndex_ = 0;
    bool hasContent_ = false;

    WarpUnitSettings settings_;
    float sampleRateHz_ = 44100.f;
    // Derived by configure() and reset().
    float grainLength_ = 2646.f;
    float spawnInterval_ = 661.5f;
    float transientLength_ = 617.4f;
    float pitchRatio_ = 1.f;
    float playStep_ = 1.f;

    float fastEnv_ = 0.f;
    float slowEnv_ = 0.f;
    float flash_ = 0.f;
    std::array<WarpGrain, kWarpGrainCount> grains_{};
    float spawnCounter_ = 0.f;
    float playHead_ = 0.f;
    std::uint32_t random_ = kRandomSeed;
};

// [any] x wrapped into 0..192000 (exclusive); a non-finite x gives 0.
float wrapRingPosition(float x) noexcept;

// [any] Four-point Catmull-Rom read of a ring at a position, wrapped as above. A ring of
// fewer than 192000 samples reads as silence.
float readRingCubic(std::span<const float> ring, float position) noexcept;

}  // namespace qv
