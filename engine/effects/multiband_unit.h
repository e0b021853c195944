// Three-band upward and downward compressor behind the "punch" hard-tune colour.
//
// How: fourth-order Linkwitz-Riley crossovers (each two identical Butterworth biquads)
// split the voice at 250 Hz and, from the upper half, at 2500 Hz. Each band follows its
// peak with a 15 ms attack and 75 ms release envelope and gets a gain in dB: downward
// compression above its threshold, and below its upward threshold up to 12 dB of lift
// that fades out between -45 and -55 dB so noise is not pulled up. The gain is smoothed
// over 2.5 ms and the bands are summed again and blended with the unit's input by
// `amount`. Filters, envelopes and gains run in double.
// Why: hard tuning flattens the voice; lifting quiet detail per band while holding the
// loud parts down gives the dense, forward "punch" sound without pumping the whole mix.
// With no band changing its gain the summed bands stay within 0.12 dB of flat: the low
// band does not carry the phase of the 2500 Hz split, which leaves a 0.11 dB dip near
// 330 Hz and is flat within 0.01 dB below 100 Hz and above 1.5 kHz. The crossover
// sections have no output guard: their inputs are bounded by the engine's guarded stages
// before them.
#pragma once

#include <array>

namespace qv {

// One fourth-order crossover branch: the same second-order section twice, per channel.
struct CrossoverFilter {
    struct Section {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    struct State {
        double z1 = 0.0, z2 = 0.0;
    };

    Section section;                // both sections share these coefficients
    std::array<State, 2> first{};   // left, right state of the first section
    std::array<State, 2> second{};  // left, right state of the second section

    // [reset] Cookbook low-pass or high-pass at freqHz with Q 1/sqrt 2 for the rate, no
    // frequency limit of its own (the unit keeps freqHz below 0.49 x rate).
    void designLowPass(double sampleRateHz, double freqHz) noexcept;
    void designHighPass(double sampleRateHz, double freqHz) noexcept;
    void clear() noexcept;

    // [audio] Channel 0 left, 1 right: first section, then second.
    double process(int channel, double x) noexcept {
        x = run(first[channel], x);
        return run(second[channel], x);
    }

private:
    double run(State& s, double x) const noexcept {
        const double y = section.b0 * x + s.z1;
        s.z1 = section.b1 * x - section.a1 * y + s.z2;
        s.z2 = section.b2 * x - section.a2 * y;
        return y;
    }
};

// The fixed curve of one band; all in dB except the ratios.
struct BandConstants {
    double downThresholdDb;
    double downRatio;
    double upThresholdDb;
    double upRatio;
    double makeUpDb;
};

// Envelope and gain of one band, with its time-constant coefficients cached for the speed
// and rate they were computed from (-1: unknown, recomputed at the next sample).
struct BandDynamics {
    double envelope = 0.0;      // linear peak envelope
    double smoothedGain = 0.0;  // dB, -24..+20
    double attack = 0.0;        // per-sample envelope coefficients (exp form)
    double release = 0.0;
    double smoothing = 0.0;  // per-sample one-pole coefficient of the gain
    double cachedSpeed = -1.0;
    double cachedRate = -1.0;

    // [audio] Applies the band's gain to xL and xR in place. upward and downward scale the
    // two gain laws (0 switches one off); speed scales the envelope times (1: 15 ms attack,
    // 75 ms release). Calls exp only when speed or sampleRateHz moved.
    void process(double& xL, double& xR, const BandConstants& band, double upward, double downward,
                 double speed, double sampleRateHz) noexcept;
    void clear() noexcept;
};

// Construction-time values of the unit; the defaults are the ones the engine uses.
struct MultibandSettings {
    double speed = 1.0;           // envelope time scale, limited to 0.01..100
    double inputGainDb = 0.0;     // limited to -60..+24 dB
    double outputGainDb = 0.0;    // limited to -60..+24 dB
    double upwardAmount = 1.0;    // 0..2; at or below 0.001 no upward gain
    double downwardAmount = 1.0;  // 0..2; at or below 0.001 no downward gain
};

// One per engine. [audio] The engine calls process once per sample after the compressor,
// only while multibandTune is set and the hard tune H is above 0.01, and before that sets
// the amount for the block with setAmount(0.62 x H). While it is not called its state is
// frozen.
class MultibandUnit {
public:
    static constexpr double kLowCrossoverHz = 250.0;
    static constexpr double kHighCrossoverHz = 2500.0;
    static constexpr int kLow = 0, kMid = 1, kHigh = 2;
    static constexpr std::array<BandConstants, 3> kBands{{
        {-22.0, 4.0, -36.0, 2.5, 0.0},  // low, below 250 Hz
        {-20.0, 3.5, -34.0, 2.5, 0.0},  // mid, 250..2500 Hz
        {-18.0, 4.5, -32.0, 2.5, 0.0},  // high, above 2500 Hz
    }};

    explicit MultibandUnit(const MultibandSettings& settings = {}) noexcept;

    // [reset: audio thread kept out] Clears every state and designs the crossovers for the
    // rate (Hz). Allocates nothing.
    void reset(double sampleRateHz) noexcept;
    // [reset: audio thread kept out] Zeroes filter states, envelopes and smoothed gains and
    // marks the cached rate, time constants and gains unknown, so the next process call
    // recomputes them.
    void flush() noexcept;
    // [ui, audio thread kept out] Replaces the construction-time values (limited as noted
    // at MultibandSettings; a non-finite value keeps its default).
    void setSettings(const MultibandSettings& settings) noexcept;

    // [audio] Per block: the blend of the processed bands with the input, 0..1 (NaN is 0).
    // Below 0.001 the unit passes its input through.
    void setAmount(double amount) noexcept;
    double amount() const noexcept { return amount_; }

    // [audio] One stereo sample in place (linear full scale). sampleRateHz is the engine's
    // rate; when it differs by more than 1 Hz from the designed rate the crossovers are
    // redesigned first. A rate that is not positive and finite passes the input through.
    // A non-finite input sample is read as 0.
    void process(float& left, float& right, double sampleRateHz) noexcept;

    // Readable state for tests and meters.
    const BandDynamics& band(int index) const noexcept { return bands_[index]; }
    const MultibandSettings& settings() const noexcept { return settings_; }

private:
    void design(double sampleRateHz) noexcept;
    static double cachedGain(double gainDb, double& cachedDb, double& cachedLinear) noexcept;

    bool enabled_ = true;  // never cleared in this system
    double amount_ = 0.0;
    MultibandSettings settings_;

    CrossoverFilter lowPass250_;
    CrossoverFilter highPass250_;
    CrossoverFilter lowPass2500_;
    CrossoverFilter highPass2500_;
    std::array<BandDynamics, 3> bands_{};

    double designedRate_ = -1.0;
    double inputGainCachedDb_ = -999.0;
    double inputGain_ = 1.0;
    double outputGainCachedDb_ = -999.0;
    double outputGain_ = 1.0;
};

}  // namespace qv
