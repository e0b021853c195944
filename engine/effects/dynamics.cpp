// Set-up of the dynamics stages. The per-sample paths live in the header so the block
// process can inline them; here are the parts that may call exp: the rate-dependent
// level coefficients (once per reset, the rate only changes there) and the mapping of
// the normalized working values onto thresholds, slopes and time constants (per block).
#include "engine/effects/dynamics.h"

#include "dsp/fast_math.h"

namespace qv {
namespace {

constexpr float kDefaultRateHz = 44100.f;

float unitRange(float v) noexcept {
    if (!(v > 0.f))
        return 0.f;  // also NaN
    return v < 1.f ? v : 1.f;
}

}  // namespace

Dynamics::Dynamics() noexcept {
    setSettings(DynamicsSettings{});
    reset(kDefaultRateHz);
}

void Dynamics::reset(float sampleRateHz) noexcept {
    const double rate =
        (sampleRateHz > 0.f && std::isfinite(sampleRateHz)) ? sampleRateHz : kDefaultRateHz;
    almLevelCoeff_ = static_cast<float>(dsp::onePoleCoeff(rate, 0.08));
    almRiseCoeff_ = static_cast<float>(dsp::onePoleCoeff(rate, 0.065));
    almFallCoeff_ = static_cast<float>(dsp::onePoleCoeff(rate, 0.025));
    for (dsp::Biquad& band : deEssBand) band.designBandPass(rate, kDeEssCentreHz, kDeEssQ);
    flush();
}

void Dynamics::flush() noexcept {
    almLevel = kAlmRestingLevel;
    almGain = 0.f;
    deEssLevel = 0.f;
    deEssGain = 0.f;
    compLevel = 0.f;
    compGain = 0.f;
    for (dsp::Biquad& band : deEssBand) band.reset();
}

void Dynamics::setSettings(const DynamicsSettings& s) noexcept {
    const float almAmount = unitRange(s.almAmount);
    almOn_ = almAmount > kAlmOnAmount;
    almAmount_ = almAmount;
    almTargetDb_ = 18.f * unitRange(s.almTarget) - 28.f;

    const float deEssAmount = unitRange(s.deEssAmount);
    deEssOn_ = deEssAmount > kDeEssOnAmount;
    const float deEssThreshold = 30.f * unitRange(s.deEssThreshold) - 40.f;
    if (deEssThreshold != deEssThresholdDb_ || deEssQuietLevel_ == 0.f)
        deEssQuietLevel_ = std::pow(10.f, (deEssThreshold - 0.05f) / 20.f);
    deEssThresholdDb_ = deEssThreshold;
    deEssSlope_ = 1.8f * deEssAmount;

    const float compThreshold = 36.f * unitRange(s.compThreshold) - 36.f;
    if (compThreshold != compThresholdDb_ || compQuietLevel_ == 0.f)
        compQuietLevel_ = std::pow(10.f, (compThreshold - 0.05f) / 20.f);
    compThresholdDb_ = compThreshold;
    const float ratio = 2.f + 8.f * unitRange(s.compRatio);
    compSlope_ = 1.f - 1.f / ratio;
    const bool punch = s.compMode == 1;
    compAttack_ = punch ? 0.08f : 0.008f;
    compRelease_ = punch ? 0.003f : 0.0006f;
}

}  // namespace qv
