// The lead voice's protection stages.
//
// Shifting up reads the ring faster than it was written, so everything above
// Nyquist / ratio would fold back; the ring input is low-passed in proportion to how far
// the lead goes up. Shifting by the Pitch knob also tilts the perceived spectrum (up
// sounds thin, down sounds dull), which the equaliser counters in proportion to
// tanh(|knob| / 16). Hard tuning in the classic style blends in a presence peak. Unvoiced
// consonants ("s", "t") carry no pitch, and shifted they sound lisped, so while the
// consonant detector fires, part of the unshifted high band is blended back in, delayed
// by the engine's latency like the shifted voice it replaces.
#include "engine/lead_path.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

constexpr double kButterworthQ = 0.70710678;

void designComp(std::array<dsp::Biquad, 4>& eq, float p, double rate) noexcept {
    const double shape = std::tanh(std::fabs(p) / 16.0);
    if (p > 0.f) {
        eq[0].designHighPass(rate, 32.0, kButterworthQ);
        eq[1].designLowShelf(rate, 380.0, 4.2 * shape);
        eq[2].designPeaking(rate, 3600.0, -3.2 * shape, 0.85);
        eq[3].designHighShelf(rate, 8500.0, -2.0 * shape);
    } else {
        eq[0].designHighPass(rate, std::max(20.0, 18.0 * shape + 28.0), kButterworthQ);
        eq[1].designPeaking(rate, 210.0, -2.6 * shape, 0.9);
        eq[2].designPeaking(rate, 2350.0, 4.5 * shape, 0.85);
        eq[3].designHighShelf(rate, 6000.0, 3.0 * shape);
    }
}

void clearStates(std::array<dsp::Biquad, 4>& filters) noexcept {
    for (dsp::Biquad& f : filters) f.reset();
}

}  // namespace

void LeadPath::reset(float sampleRateHz) noexcept {
    const double rate = sampleRateHz;
    aaCutoff = std::min(0.45f * sampleRateHz, 18000.f);
    for (dsp::Biquad& f : antiAlias) f.designLowPass(rate, aaCutoff, kButterworthQ);
    for (auto* eq : {&compLeft, &compRight}) {
        (*eq)[0].designHighPass(rate, 32.0, kButterworthQ);
        for (int i = 1; i < 4; ++i) (*eq)[static_cast<std::size_t>(i)].setPassThrough();
    }
    for (dsp::Biquad& f : consonantHp) f.designHighPass(rate, 2200.0, kButterworthQ);
    lowCoeff = static_cast<float>(1.0 - std::exp(-6.283185307179586 * 2800.0 / rate));
    flush(sampleRateHz);
}

void LeadPath::sizeDelay(int maxDelaySamples) {
    consonantDelay.assign(3 * static_cast<std::size_t>(std::max(maxDelaySamples, 0) + 1), 0.f);
    consonantWrite = 0;
}

void LeadPath::flush(float sampleRateHz) noexcept {
    std::fill(consonantDelay.begin(), consonantDelay.end(), 0.f);
    consonantWrite = 0;
    for (dsp::Biquad& f : antiAlias) f.reset();
    clearStates(compLeft);
    clearStates(compRight);
    for (dsp::Biquad& f : consonantHp) f.reset();
    for (dsp::Biquad& f : colour) {
        f.designPeaking(sampleRateHz, 2650.0, 2.0, 1.05);
        f.reset();
    }
    aaBlend = 0.f;
    compPitch = 999.f;
    compActive = false;
    voicedAmount = low = hf = fast = slow = consonantScore = 0.f;
}

void LeadPath::updateEvery16(float ratioTarget, float knob, float sampleRateHz) noexcept {
    const float k = std::max(ratioTarget, 1.f);
    aaBlend = std::clamp((k - 1.06f) * 4.f, 0.f, 1.f);
    if (aaBlend > 0.001f) {
        const float cutoff = std::max(0.42f * sampleRateHz / k, 550.f);
        if (std::fabs(cutoff - aaCutoff) > 0.02f * aaCutoff) {
            aaCutoff = cutoff;
            for (dsp::Biquad& f : antiAlias) f.designLowPass(sampleRateHz, cutoff, kButterworthQ);
        }
    }
    compActive = std::fabs(knob) > 0.25f;
    if (compActive && std::fabs(knob - compPitch) > 0.15f) {
        compPitch = knob;
        designComp(compLeft, knob, sampleRateHz);
        designComp(compRight, knob, sampleRateHz);
    }
}

float LeadPath::ringInput(int channel, float x) noexcept {
    if (aaBlend <= 0.001f)
        return x;
    dsp::Biquad* lp = &antiAlias[static_cast<std::size_t>(2 * channel)];
    const float filtered = lp[1].process(lp[0].process(x));
    return x + aaBlend * (filtered - x);
}

void LeadPath::updateConsonant(float x, bool voiced) noexcept {
    const float target = voiced ? 1.f : 0.f;
    voicedAmount += (voiced ? 0.04f : 0.012f) * (target - voicedAmount);
    low += (x - low) * lowCoeff;
    hf += 0.04f * (std::fabs(x - low) - hf);
    fast += 0.02f * (std::fabs(x) - fast);
    slow += 0.002f * (std::fabs(x) - slow);
    const float transient = std::clamp((std::fabs(x) / (slow + 0.0001f) - 2.f) * 0.45f, 0.f, 1.f);
    const float brightness = std::clamp((hf / (fast + 0.00001f) - 0.42f) * 2.8f, 0.f, 1.f);
    const float unvoiced = std::clamp(1.f - voicedAmount, 0.f, 1.f);
    const float z = std::clamp(unvoiced * transient * 0.55f + unvoiced * brightness, 0.f, 1.f);
    consonantScore += (z > consonantScore ? 0.04f : 0.0035f) * (z - consonantScore);
}

void LeadPath::compensate(float& left, float& right) noexcept {
    if (!compActive)
        return;
    for (std::size_t i = 0; i < 4; ++i) dsp::processPair(compLeft[i], compRight[i], left, right);
}

void LeadPath::finish(float& left, float& right, float dryLeft, float dryRight, float hardTune,
                      bool classicColour, float shift, float knob, int delaySamples) noexcept {
    if (classicColour && hardTune > 0.3f) {
        const float n = std::clamp((hardTune - 0.3f) / 0.7f, 0.f, 1.f);
        float coloredL = left;
        float coloredR = right;
        dsp::processPair(colour[0], colour[1], coloredL, coloredR);
        left += n * (coloredL - left);
        right += n * (coloredR - right);
    }
    const float s = std::fabs(shift);
    const bool blend = s > 1.5f && (std::fabs(knob) >= 2.f || hardTune < 0.45f);
    const int slots = static_cast<int>(consonantDelay.size()) / 3;
    if (slots < 1)
        return;
    // The high band runs only while the blend may sound; what it writes meanwhile is what
    // the blend reads one latency on.
    float* now = &consonantDelay[3 * static_cast<std::size_t>(consonantWrite)];
    float highL = 0.f;
    float highR = 0.f;
    if (blend) {
        highL = dryLeft;
        highR = dryRight;
        dsp::processPair(consonantHp[0], consonantHp[1], highL, highR);
    }
    now[0] = highL;
    now[1] = highR;
    now[2] = consonantScore;
    int read = consonantWrite - std::min(delaySamples, slots - 1);
    if (read < 0)
        read += slots;
    consonantWrite = consonantWrite + 1 < slots ? consonantWrite + 1 : 0;
    if (!blend)
        return;
    const float* then = &consonantDelay[3 * static_cast<std::size_t>(read)];
    const float x = std::clamp((s - 1.5f) / 5.5f, 0.f, 1.f) * then[2];
    if (x > 0.001f) {
        const float y = std::clamp((s - 12.f) / 36.f, 0.f, 1.f);
        const float through = x * (1.f - 0.25f * y) * 0.72f;
        left = left * (1.f - 0.78f * x) + then[0] * through;
        right = right * (1.f - 0.78f * x) + then[1] * through;
    }
}

}  // namespace qv
