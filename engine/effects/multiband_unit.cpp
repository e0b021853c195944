// The three-band unit's crossovers, band gain laws and the blend with its input.
//
// The low band is LP250 of the input; mid and high split HP250 of the input again at
// 2500 Hz. Exp is evaluated only when speed or the rate change and 10^(x/20) only when a
// gain setting changes, so the per-sample cost is twelve biquad sections, three envelopes
// and three pow2Fast calls.
#include "engine/effects/multiband_unit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/fast_math.h"

namespace qv {
namespace {

// Compresses a stereo sample in three bands, per sample and in place. MultibandUnit::process
// cleans the input, applies the input gain, splits it with the crossover filters, lets one
// BandDynamics per band scale its pair, then sums the bands and crossfades with the ungained
// input. Coefficients, time constants and linear gains are cached beside the values they came
// from; flush marks them unknown and process refreshes them when they no longer match. No call
// order is therefore needed before process, but amount_ starts at 0, so the unit passes its input
// through until setAmount raises it.
constexpr double kUnknown = -1.0;
// Lies outside the -60..24 dB that setSettings admits, so the first comparison after a flush must
// miss and compute the gain.
constexpr double kUnknownGainDb = -999.0;
constexpr double kSilentEnvelope = 0.000001;
constexpr double kSilentBandDb = -120.0;
constexpr double kUpwardFloorDb = -45.0;  // upward gain fades out from here ...
constexpr double kUpwardFadeDb = 10.0;    // ... over this many dB below
constexpr double kMaxUpwardDb = 12.0;
constexpr double kMinBandGainDb = -24.0;
constexpr double kMaxBandGainDb = 20.0;
// log2(10) / 20, so that 2^(dB x this) equals 10^(dB / 20); 6.02 dB gives an exponent of 1 and a
// gain of 2.
constexpr float kDbToLog2 = 0.1660964f;

// The low-pass and high-pass share these denominator terms and differ only in their numerators,
// which still need cosW.
struct SectionTerms {
    double cosW;
    double norm;  // 1 / (1 + alpha)
    double a1;
    double a2;
};

SectionTerms butterworthTerms(double sampleRateHz, double freqHz) noexcept {
    const double w = 2.0 * std::numbers::pi * freqHz / sampleRateHz;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double norm = 1.0 / (1.0 + alpha);
    return {std::cos(w), norm, -2.0 * std::cos(w) * norm, (1.0 - alpha) * norm};
}

double limited(double v, double lo, double hi, double fallback) noexcept {
    // The finite test comes first because std::clamp hands NaN back unchanged. Infinity also takes
    // the fallback, not the nearer limit: an infinite speed becomes 1, not 100.
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

double finiteOrZero(float x) noexcept {
    return std::isfinite(x) ? x : 0.0;
}

float toFloat(double x) noexcept {
    constexpr double kMax = std::numeric_limits<float>::max();
    // Converting a double beyond float's range is undefined behaviour, so the value is limited
    // before the cast.
    return static_cast<float>(std::clamp(x, -kMax, kMax));
}

}  // namespace

void CrossoverFilter::designLowPass(double sampleRateHz, double freqHz) noexcept {
    const SectionTerms t = butterworthTerms(sampleRateHz, freqHz);
    section.b0 = (1.0 - t.cosW) * 0.5 * t.norm;
    section.b1 = (1.0 - t.cosW) * t.norm;
    section.b2 = section.b0;
    section.a1 = t.a1;
    section.a2 = t.a2;
}

void CrossoverFilter::designHighPass(double sampleRateHz, double freqHz) noexcept {
    const SectionTerms t = butterworthTerms(sampleRateHz, freqHz);
    section.b0 = (1.0 + t.cosW) * 0.5 * t.norm;
    section.b1 = -(1.0 + t.cosW) * t.norm;
    section.b2 = section.b0;
    section.a1 = t.a1;
    section.a2 = t.a2;
}

void CrossoverFilter::clear() noexcept {
    first = {};
    second = {};
}

void BandDynamics::process(double& xL, double& xR, const BandConstants& band, double upward,
                           double downward, double speed, double sampleRateHz) noexcept {
    // A cached speed or rate of -1 matches no valid argument, which forces the first computation.
    // At speed 1 and 48 kHz, attack becomes exp(-1/720), about 0.9986.
    if (speed != cachedSpeed || sampleRateHz != cachedRate) {
        attack = std::exp(-1.0 / (speed * 0.015 * sampleRateHz));
        release = std::exp(-1.0 / (speed * 0.075 * sampleRateHz));
        smoothing = 1.0 - std::exp(-1.0 / (0.0025 * sampleRateHz));
        cachedSpeed = speed;
        cachedRate = sampleRateHz;
    }
    // The louder channel drives one envelope and both channels get the same gain, so compression
    // doesn't shift the stereo image.
    const double p = std::max(std::fabs(xL), std::fabs(xR));
    envelope = p + (p > envelope ? attack : release) * (envelope - p);
    // The floor keeps zero out of the logarithm; at -120 dB the upward fade below is 0, so silence
    // gets no lift.
    const double levelDb =
        envelope <= kSilentEnvelope ? kSilentBandDb : dsp::dbFast(static_cast<float>(envelope));

    double g = 0.0;
    if (downward > 0.001 && levelDb > band.downThresholdDb) {
        // Low band at -10 dB: 12 dB over a threshold of -22 at ratio 4 gives 3 - 12 = -9 dB,
        // scaled by downward.
        const double over = levelDb - band.downThresholdDb;
        g = (over / band.downRatio - over) * downward;
    }
    if (upward > 0.001) {
        const double u = band.upThresholdDb;
        if (levelDb > kUpwardFloorDb && levelDb < u) {
            const double under = u - levelDb;
            g += std::min(kMaxUpwardDb, (under - under / band.upRatio) * upward);
        } else if (levelDb <= kUpwardFloorDb) {
            // Uses the lift reached at -45 dB, so both branches meet there without a step. Low
            // band at -50 dB: under is 9, the lift 9 - 3.6 = 5.4 dB, and the fade of 0.5 leaves
            // 2.7 dB.
            const double under = u - kUpwardFloorDb;
            const double fade =
                std::clamp((levelDb - kUpwardFloorDb + kUpwardFadeDb) / kUpwardFadeDb, 0.0, 1.0);
            g += fade * std::min(kMaxUpwardDb, (under - under / band.upRatio) * upward);
        }
    }
    g = std::clamp(g + band.makeUpDb, kMinBandGainDb, kMaxBandGainDb);
    smoothedGain += smoothing * (g - smoothedGain);
    const double gain = dsp::pow2Fast(static_cast<float>(smoothedGain) * kDbToLog2);
    xL *= gain;
    xR *= gain;
}

void BandDynamics::clear() noexcept {
    envelope = 0.0;
    smoothedGain = 0.0;
    cachedSpeed = kUnknown;
    cachedRate = kUnknown;
}

MultibandUnit::MultibandUnit(const MultibandSettings& settings) noexcept {
    setSettings(settings);
    flush();
}

void MultibandUnit::reset(double sampleRateHz) noexcept {
    // Flushing must come before the design, because it marks the designed rate unknown. With an
    // unusable rate it stays unknown and process designs later.
    flush();
    if (sampleRateHz > 0.0 && std::isfinite(sampleRateHz))
        design(sampleRateHz);
}

void MultibandUnit::flush() noexcept {
    for (CrossoverFilter* f : {&lowPass250_, &highPass250_, &lowPass2500_, &highPass2500_}) {
        f->clear();
    }
    for (BandDynamics& b : bands_) b.clear();
    designedRate_ = kUnknown;
    inputGainCachedDb_ = kUnknownGainDb;
    outputGainCachedDb_ = kUnknownGainDb;
}

void MultibandUnit::setSettings(const MultibandSettings& s) noexcept {
    const MultibandSettings defaults;
    settings_.speed = limited(s.speed, 0.01, 100.0, defaults.speed);
    settings_.inputGainDb = limited(s.inputGainDb, -60.0, 24.0, defaults.inputGainDb);
    settings_.outputGainDb = limited(s.outputGainDb, -60.0, 24.0, defaults.outputGainDb);
    settings_.upwardAmount = limited(s.upwardAmount, 0.0, 2.0, defaults.upwardAmount);
    settings_.downwardAmount = limited(s.downwardAmount, 0.0, 2.0, defaults.downwardAmount);
}

void MultibandUnit::setAmount(double amount) noexcept {
    amount_ = limited(amount, 0.0, 1.0, 0.0);
}

void MultibandUnit::design(double sampleRateHz) noexcept {
    // Below a 5.1 kHz rate 2500 Hz would sit above 0.49 x rate, where these sections turn
    // unstable; the engine's rates never get there, so this only guards direct callers.
    const double limit = 0.49 * sampleRateHz;
    const double low = std::min(kLowCrossoverHz, limit);
    const double high = std::min(kHighCrossoverHz, limit);
    lowPass250_.designLowPass(sampleRateHz, low);
    highPass250_.designHighPass(sampleRateHz, low);
    lowPass2500_.designLowPass(sampleRateHz, high);
    highPass2500_.designHighPass(sampleRateHz, high);
    designedRate_ = sampleRateHz;
}

double MultibandUnit::cachedGain(double gainDb, double& cachedDb, double& cachedLinear) noexcept {
    // Exact comparison suffices, since the key is a stored setting and not a computed value. This
    // is also why setSettings needn't invalidate anything.
    if (gainDb != cachedDb) {
        cachedLinear = std::pow(10.0, gainDb / 20.0);
        cachedDb = gainDb;
    }
    return cachedLinear;
}

void MultibandUnit::process(float& left, float& right, double sampleRateHz) noexcept {
    const double inL = finiteOrZero(left);
    const double inR = finiteOrZero(right);
    // Written back before the early return, so a bypassed unit also outputs finite samples.
    left = static_cast<float>(inL);
    right = static_cast<float>(inR);
    if (!enabled_ || amount_ < 0.001 || !(sampleRateHz > 0.0 && std::isfinite(sampleRateHz)))
        return;
    // Compares with the last designed rate; the -1 left by flush is more than 1 Hz from any engine
    // rate, so the design runs.
    if (!(std::fabs(sampleRateHz - designedRate_) <= 1.0))
        design(sampleRateHz);

    const double gIn = cachedGain(settings_.inputGainDb, inputGainCachedDb_, inputGain_);
    const double xL = inL * gIn;
    const double xR = inR * gIn;

    double lowL = lowPass250_.process(0, xL);
    double lowR = lowPass250_.process(1, xR);
    // The 250 Hz high-pass output feeds both 2500 Hz filters, so it must be computed before the
    // mid and high bands.
    const double hpL = highPass250_.process(0, xL);
    const double hpR = highPass250_.process(1, xR);
    double midL = lowPass2500_.process(0, hpL);
    double midR = lowPass2500_.process(1, hpR);
    double highL = highPass2500_.process(0, hpL);
    double highR = highPass2500_.process(1, hpR);

    const double up = settings_.upwardAmount;
    const double down = settings_.downwardAmount;
    const double speed = settings_.speed;
    bands_[kLow].process(lowL, lowR, kBands[kLow], up, down, speed, sampleRateHz);
    bands_[kMid].process(midL, midR, kBands[kMid], up, down, speed, sampleRateHz);
    bands_[kHigh].process(highL, highR, kBands[kHigh], up, down, speed, sampleRateHz);

    const double gOut = cachedGain(settings_.outputGainDb, outputGainCachedDb_, outputGain_);
    // Output gain scales only the processed part. With amount 0.31 the result is 0.31 x gOut x
    // bands plus 0.69 x input.
    const double wet = gOut * amount_;
    const double dry = 1.0 - amount_;
    left = toFloat((lowL + midL + highL) * wet + dry * inL);
    right = toFloat((lowR + midR + highR) * wet + dry * inR);
}

}  // namespace qv
