// The engine's three single-band dynamics stages: auto-level, de-esser and compressor.
//
// How: each stage follows a level with a one-pole envelope, turns it into dB with dbFast,
// maps that through a static curve to a wanted gain in dB, smooths the gain with a second
// one-pole and applies it with pow2Fast; both channels share one envelope and one gain
// (linked stereo), so the stereo image never wanders.
// - Auto-level rides the mean-square level towards a target (-28..-10 dBFS) with gain
//   limited to -12..+9 dB. It only boosts while the input gate is open and the level is
//   above -55 dB, fading the boost in between -44 and -34 dB so breaths and room noise
//   are not lifted. Gain rises slowly (65 ms) and falls fast (25 ms).
// - The de-esser isolates the band around 6.2 kHz with a band-pass and subtracts a part of
//   it: only the sibilance band is turned down, the rest of the spectrum passes untouched.
// - The compressor follows (|L| + |R|) / 2 with per-sample attack and release ("Opto" slow
//   and smooth, "Punch" fast) and gives back 60 % of its reduction as make-up gain.
// Why: these are cheap enough to run per sample in the voice path (one dbFast and one
// pow2Fast each); every coefficient that needs exp is computed at reset.
#pragma once

#include <array>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/fast_math.h"

namespace qv {

// The working values of the apply step, all normalized as it stores them.
struct DynamicsSettings {
    float almAmount = 0.65f;      // 0..1; auto-level runs above 0.005
    float almTarget = 0.7f;       // 0..1 -> target 18 x v - 28 dBFS (-28..-10)
    float deEssAmount = 0.5f;     // 0..1; de-esser runs above 0.01
    float deEssThreshold = 0.6f;  // 0..1 -> 30 x v - 40 dB (-40..-10)
    float compThreshold = 0.55f;  // 0..1 -> 36 x v - 36 dB (-36..0)
    float compRatio = 0.4f;       // 0..1 -> 2 + 8 x v (2:1..10:1)
    int compMode = 0;             // 1 "Punch", anything else "Opto"
};

// One per engine. Engine per-sample order: autoLevel first in the wet path (before the
// input gate), deEss right after the gate, compress after the tone stage. None of the
// three runs while the engine is asleep; their state is then kept as it is. Samples are
// linear full scale; a non-finite sample is replaced by 0 on the way in, every other
// sample of a stage that is off passes bit for bit.
class Dynamics {
public:
    static constexpr float kAlmOnAmount = 0.005f;      // auto-level runs above this amount
    static constexpr float kDeEssOnAmount = 0.01f;     // de-esser runs above this amount
    static constexpr float kAlmRestingLevel = 0.001f;  // mean-square level after a reset
    static constexpr double kDeEssCentreHz = 6200.0;
    static constexpr double kDeEssQ = 1.4;

    // Signal state, readable for tests and meters; only the audio thread writes it.
    float almLevel = kAlmRestingLevel;     // mean-square envelope of the input (linear)
    float almGain = 0.f;                   // dB, -12..+9
    float deEssLevel = 0.f;                // envelope of the sibilance band (linear)
    float deEssGain = 0.f;                 // dB, 0..-18
    float compLevel = 0.f;                 // envelope of (|L| + |R|) / 2 (linear)
    float compGain = 0.f;                  // dB, 0 or negative, unbounded
    std::array<dsp::Biquad, 2> deEssBand;  // left, right

    // Default settings, reset at 44100 Hz.
    Dynamics() noexcept;

    // [reset: audio thread kept out] Designs the de-esser band-passes and the level
    // coefficients for the rate (Hz; not positive or not finite means 44100), zeroes all
    // signal state. Allocates nothing.
    void reset(float sampleRateHz) noexcept;
    // [reset: audio thread kept out] Envelopes, gains and band-pass states back to their
    // reset values; designs and coefficients stay.
    void flush() noexcept;
    // [audio] Once per block, before the sample loop: takes the working values (each
    // limited to 0..1 here, NaN read as 0) and derives the per-block constants.
    void setSettings(const DynamicsSettings& s) noexcept;

    // [audio] Per sample, step one of the wet path, on the guarded dry input. inputGate is
    // the input gate's value from the previous sample (0..1).
    void autoLevel(float& left, float& right, float inputGate) noexcept {
        left = finiteOrZero(left);
        right = finiteOrZero(right);
        if (!almOn_) {
            almGain *= 0.995f;  // drifts back to 0 dB so the meter settles
            return;
        }
        // The ceiling keeps a hugely out-of-range input from overflowing the envelope.
        const float meanSquare = minf(0.5f * (left * left + right * right), 1e30f);
        almLevel += almLevelCoeff_ * (meanSquare - almLevel);
        const float levelDb = 0.5f * dsp::dbFast(maxf(almLevel, 1e-9f));
        float wanted = clampf(almAmount_ * (almTargetDb_ - levelDb), -12.f, 9.f);
        if (wanted > 0.f)
            wanted *= clampf((levelDb + 44.f) * 0.1f, 0.f, 1.f);
        if (inputGate < 0.25f || levelDb < -55.f)
            wanted = 0.f;
        almGain += (wanted > almGain ? almRiseCoeff_ : almFallCoeff_) * (wanted - almGain);
        const float g = dsp::pow2Fast(almGain * kDbToLog2);
        left *= g;
        right *= g;
    }

    // [audio] Per sample, after the input gate.
    void deEss(float& left, float& right) noexcept {
        left = finiteOrZero(left);
        right = finiteOrZero(right);
        if (!deEssOn_) {
            deEssGain = 0.f;
            return;
        }
        const float bandL = deEssBand[0].process(left);
        const float bandR = deEssBand[1].process(right);
        const float d = 0.5f * (std::fabs(bandL) + std::fabs(bandR));
        deEssLevel += (d > deEssLevel ? 0.08f : 0.003f) * (d - deEssLevel);
        // Below the threshold with the gain at rest nothing is taken away: the same
        // samples without the two conversions.
        float target = 0.f;
        if (deEssLevel > deEssQuietLevel_) {
            const float levelDb = dsp::dbFast(maxf(deEssLevel, 0.000001f));
            const float over = maxf(levelDb - deEssThresholdDb_, 0.f);
            target = -minf(over * deEssSlope_, 18.f);
        } else if (deEssGain == 0.f) {
            return;
        }
        deEssGain += 0.05f * (target - deEssGain);
        const float k = 1.f - dsp::pow2Fast(deEssGain * kDbToLog2);
        left -= k * bandL;
        right -= k * bandR;
    }

    // [audio] Per sample, after the tone stage. Always active.
    void compress(float& left, float& right) noexcept {
        left = finiteOrZero(left);
        right = finiteOrZero(right);
        // Halving before adding keeps the sum finite for any finite input.
        const float d = 0.5f * std::fabs(left) + 0.5f * std::fabs(right);
        compLevel += (d > compLevel ? compAttack_ : compRelease_) * (d - compLevel);
        // As in the de-esser: below the threshold with the gain at rest the gain is 1.
        float target = 0.f;
        if (compLevel > compQuietLevel_) {
            const float levelDb = dsp::dbFast(maxf(compLevel, 0.000001f));
            target = -maxf(levelDb - compThresholdDb_, 0.f) * compSlope_;
        } else if (compGain == 0.f) {
            return;
        }
        compGain += 0.02f * (target - compGain);
        // 60 % of the reduction comes back as make-up gain.
        const float g = dsp::pow2Fast(0.4f * compGain * kDbToLog2);
        left *= g;
        right *= g;
    }

    // [audio] Gains in dB for the once-per-block publication to the editor.
    float almGainDb() const noexcept { return almGain; }
    float deEssGainDb() const noexcept { return deEssGain; }
    float compGainDb() const noexcept { return compGain; }  // the full reduction

private:
    static constexpr float kDbToLog2 = 0.1660964f;  // 2^(dB x this) = 10^(dB / 20)

    // Plain comparisons compile to minss/maxss; std::fmin/fmax would be library calls.
    static float minf(float a, float b) noexcept { return b < a ? b : a; }
    static float maxf(float a, float b) noexcept { return a < b ? b : a; }
    static float clampf(float x, float lo, float hi) noexcept {
        return x < lo ? lo : (x > hi ? hi : x);
    }
    static float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.f; }

    // Rate-dependent one-pole coefficients c(T) = 1 - exp(-1 / (rate x T)).
    float almLevelCoeff_ = 0.f;  // T = 0.08 s
    float almRiseCoeff_ = 0.f;   // T = 0.065 s
    float almFallCoeff_ = 0.f;   // T = 0.025 s

    // Per-block values from the settings.
    bool almOn_ = false;
    float almAmount_ = 0.f;
    float almTargetDb_ = -28.f;
    bool deEssOn_ = false;
    float deEssThresholdDb_ = -40.f;
    // Levels safely below the thresholds (by 0.05 dB, far more than dbFast's error), where
    // the gain computers are known to ask for no reduction.
    float deEssQuietLevel_ = 0.f;
    float compQuietLevel_ = 0.f;
    float deEssSlope_ = 0.f;  // dB of reduction per dB over the threshold
    float compThresholdDb_ = 0.f;
    float compSlope_ = 0.5f;  // 1 - 1 / ratio
    float compAttack_ = 0.008f;
    float compRelease_ = 0.0006f;
};

}  // namespace qv
