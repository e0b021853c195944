// Warp granular unit: recording, grain scheduling and the grain mix.
//
// How: process() records, updates the transient detector, may start a transient and a
// regular grain, then sums the active grains. Every grain read is the Catmull-Rom read of
// readRingCubic; positions stay floats and are wrapped into the ring before each read,
// with a fast path for the common case of a position less than two ring lengths ahead.
// Why: the grain loop is the whole cost of the unit, so nothing in it divides more than
// once per grain or calls the maths library; exponentials and rate-dependent lengths are
// derived once per block in configure().
#include "engine/effects/warp_unit.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

constexpr float kRingLength = static_cast<float>(kWarpRingLength);
// Live scrub 0 reaches this far behind the write head.
constexpr float kScrubReach = 153600.f;
// A Catmull-Rom read at position q touches floor(q) - 1 .. floor(q) + 2; these lags (in
// samples behind the write head) keep all four points recorded and not yet overwritten.
constexpr float kMinLag = 3.f;
constexpr float kMaxLag = kRingLength - 2.f;
// Far above any audio level, far below where the grain sums could overflow.
constexpr float kRecordLimit = 1.0e6f;
constexpr float kGrainGain = 0.55f;
// Transient detector: {release, attack} per sample.
constexpr float kFastEnvCoeff[2] = {0.002f, 0.025f};
constexpr float kSlowEnvCoeff[2] = {0.0005f, 0.0012f};

float finiteOr(float x, float fallback) noexcept {
    return std::isfinite(x) ? x : fallback;
}

float wrapSlow(float x) noexcept {
    if (!std::isfinite(x))
        return 0.f;
    float c = std::fmod(x, kRingLength);
    if (c < 0.f)
        c += kRingLength;
    return c < kRingLength ? c : 0.f;
}

// Exactly the fmod result: for x in [L, 2L) the difference is exact (Sterbenz).
inline float wrapFast(float x) noexcept {
    if (x >= 0.f && x < kRingLength)
        return x;
    if (x >= kRingLength && x < 2.f * kRingLength)
        return x - kRingLength;
    return wrapSlow(x);
}

// The ring must hold kWarpRingLength samples.
inline float cubicAt(const float* ring, float position) noexcept {
    const float c = wrapFast(position);
    const int i = static_cast<int>(c);
    const float t = c - static_cast<float>(i);
    float p0;
    float p1;
    float p2;
    float p3;
    if (i >= 1 && i + 2 < kWarpRingLength) {
        const float* p = ring + (i - 1);
        p0 = p[0];
        p1 = p[1];
        p2 = p[2];
        p3 = p[3];
    } else {
        p0 = ring[i == 0 ? kWarpRingLength - 1 : i - 1];
        p1 = ring[i];
        p2 = ring[(i + 1) % kWarpRingLength];
        p3 = ring[(i + 2) % kWarpRingLength];
    }
    return ((p0 - 2.5f * p1 + 2.f * p2 - 0.5f * p3 + (1.5f * (p1 - p2) + 0.5f * (p3 - p0)) * t) *
                t +
            0.5f * (p2 - p0)) *
               t +
           p1;
}

}  // namespace

float wrapRingPosition(float x) noexcept {
    return wrapFast(x);
}

float readRingCubic(std::span<const float> ring, float position) noexcept {
    if (ring.size() < static_cast<std::size_t>(kWarpRingLength))
        return 0.f;
    return cubicAt(ring.data(), position);
}

WarpUnit::WarpUnit() noexcept {
    derive();
}

void WarpUnit::reset(float sampleRateHz) {
    sampleRateHz_ = (std::isfinite(sampleRateHz) && sampleRateHz > 0.f) ? sampleRateHz : 44100.f;
    ringLeft_.resize(kWarpRingLength, 0.f);
    ringRight_.resize(kWarpRingLength, 0.f);
    sized_ = true;
    clearState();
    derive();
}

void WarpUnit::clearState() noexcept {
    writeIndex_ = 0;
    hasContent_ = false;
    fastEnv_ = 0.f;
    slowEnv_ = 0.f;
    flash_ = 0.f;
    spawnCounter_ = 0.f;
    playHead_ = 0.f;
    for (WarpGrain& g : grains_) g.active = false;
}

void WarpUnit::configure(const WarpUnitSettings& in) noexcept {
    const WarpUnitSettings defaults;
    WarpUnitSettings s;
    s.speed = std::clamp(finiteOr(in.speed, defaults.speed), 0.1f, 4.f);
    s.grainMs = std::clamp(finiteOr(in.grainMs, defaults.grainMs), 10.f, 250.f);
    s.jitter = std::clamp(finiteOr(in.jitter, defaults.jitter), 0.f, 1.f);
    s.pitchSemitones =
        std::clamp(finiteOr(in.pitchSemitones, defaults.pitchSemitones), -24.f, 24.f);
    s.mix = std::clamp(finiteOr(in.mix, defaults.mix), 0.f, 1.f);
    s.scrub = std::clamp(finiteOr(in.scrub, defaults.scrub), 0.f, 1.f);
    s.freeze = in.freeze;
    s.reverse = in.reverse;
    // Freezing anchors the scan at the scrub position.
    if (s.freeze && !settings_.freeze)
        playHead_ = 0.f;
    settings_ = s;
    derive();
}

void WarpUnit::derive() noexcept {
    const double rate = sampleRateHz_;
    grainLength_ = static_cast<float>(
        std::clamp(static_cast<double>(settings_.grainMs) * 0.001 * rate, 256.0, 48000.0));
    spawnInterval_ = 0.25f * grainLength_;
    transientLength_ = static_cast<float>(std::clamp(0.014 * rate, 64.0, 1024.0));
    pitchRatio_ = dsp::semitonesToRatio(settings_.pitchSemitones);
    playStep_ = settings_.freeze ? settings_.speed * 0.1f : settings_.speed;
}

float WarpUnit::nextRandom() noexcept {
    random_ = random_ * 1664525u + 1013904223u;
    return static_cast<float>(random_ & 0xFFFFFFu) / 16777215.f;
}

// x is the unwrapped start of a live grain. The read point's lag behind the write head
// changes linearly over the grain's life, so its two ends bound every read.
float WarpUnit::keepInsideHistory(float x, const WarpGrain& grain) const noexcept {
    const float head = static_cast<float>(writeIndex_);
    float lag = head - x;
    const float travel = grain.length * grain.rate;
    const float lagFirst = grain.reverse ? lag - travel : lag;
    const float lagLast = grain.reverse ? lag + grain.length : lag + grain.length - travel;
    const float lo = std::min(lagFirst, lagLast);
    const float hi = std::max(lagFirst, lagLast);
    if (lo < kMinLag)
        lag += kMinLag - lo;  // a span too long for the ring keeps its fresh end
    else if (hi > kMaxLag)
        lag -= std::min(hi - kMaxLag, lo - kMinLag);
    else
        return x;
    return head - lag;
}

void WarpUnit::startTransientGrain() noexcept {
    flash_ = 1.f;
    WarpGrain* chosen = nullptr;
    for (WarpGrain& g : grains_) {
        if (!g.active) {
            chosen = &g;
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = &grains_[0];
        for (WarpGrain& g : grains_)
            if (g.age > chosen->age)
                chosen = &g;
    }
    WarpGrain& g = *chosen;
    g.active = true;
    g.length = transientLength_;
    g.rate = pitchRatio_;
    g.age = 0.f;
    g.reverse = false;
    g.gainL = 1.f;
    g.gainR = 1.f;
    g.start = wrapRingPosition(keepInsideHistory(static_cast<float>(writeIndex_) - 32.f, g));
}

void WarpUnit::startRegularGrain() noexcept {
    WarpGrain* idle = nullptr;
    for (WarpGrain& g : grains_) {
        if (!g.active) {
            idle = &g;
            break;
        }
    }
    if (idle == nullptr)
        return;
    WarpGrain& g = *idle;
    const WarpUnitSettings& s = settings_;
    g.active = true;
    g.length = grainLength_;
    g.age = 0.f;
    g.reverse = s.reverse;
    g.rate = pitchRatio_;
    float x = s.freeze ? s.scrub * kRingLength + playHead_
                       : static_cast<float>(writeIndex_) - (1.f - s.scrub) * kScrubReach;
    if (s.jitter > 0.001f) {
        const float u1 = nextRandom();
        const float u2 = nextRandom();
        x += (u1 - 0.5f) * s.jitter * grainLength_ * 3.f;
        g.rate = pitchRatio_ * (1.f + (u2 - 0.5f) * s.jitter * 0.08f);
    }
    if (!s.freeze)
        x = keepInsideHistory(x, g);
    g.start = wrapRingPosition(x);
    const float u3 = nextRandom();
    const float p = (u3 - 0.5f) * s.jitter * 0.6f;
    g.gainL = std::clamp(1.f - p, 0.f, 1.f);
    g.gainR = std::clamp(1.f + p, 0.f, 1.f);
}

void WarpUnit::process(float& left, float& right) noexcept {
    const float dryL = finiteOr(left, 0.f);
    const float dryR = finiteOr(right, 0.f);
    if (!sized_ || !engaged()) {
        left = dryL;
        right = dryR;
        return;
    }
    const WarpUnitSettings& s = settings_;
    const float recL = std::clamp(dryL, -kRecordLimit, kRecordLimit);
    const float recR = std::clamp(dryR, -kRecordLimit, kRecordLimit);

    if (!s.freeze) {
        ringLeft_[static_cast<std::size_t>(writeIndex_)] = recL;
        ringRight_[static_cast<std::size_t>(writeIndex_)] = recR;
        hasContent_ = true;
        if (++writeIndex_ == kWarpRingLength)
            writeIndex_ = 0;
    }
    if (s.mix < kMixThreshold || !hasContent_) {
        left = dryL;
        right = dryR;
        return;
    }

    // Attack or release by table lookup: on noisy input a branch here mispredicts about
    // every other sample.
    const float e = (std::fabs(recL) + std::fabs(recR)) * 0.5f;
    fastEnv_ += kFastEnvCoeff[e > fastEnv_ ? 1 : 0] * (e - fastEnv_);
    slowEnv_ += kSlowEnvCoeff[e > slowEnv_ ? 1 : 0] * (e - slowEnv_);
    if ((fastEnv_ - slowEnv_) / (slowEnv_ + 0.0008f) > 0.45f && flash_ <= 0.001f && !s.freeze)
        startTransientGrain();

    playHead_ = wrapRingPosition(playHead_ + playStep_);

    spawnCounter_ += 1.f;
    if (spawnCounter_ >= spawnInterval_) {
        spawnCounter_ = 0.f;
        startRegularGrain();
    }

    const float* ringL = ringLeft_.data();
    const float* ringR = ringRight_.data();
    float sumL = 0.f;
    float sumR = 0.f;
    for (WarpGrain& g : grains_) {
        if (!g.active)
            continue;
        const float t = g.age / g.length;
        if (t >= 1.f) {
            g.active = false;
            continue;
        }
        const float w = 4.f * t * (1.f - t);
        const float a = w * (0.75f + 0.25f * w);
        const float q = (g.reverse ? 1.f - t : t) * g.length * g.rate + g.start;
        sumL += cubicAt(ringL, q) * a * g.gainL;
        sumR += cubicAt(ringR, q) * a * g.gainR;
        g.age += 1.f;
    }
    sumL *= kGrainGain;
    sumR *= kGrainGain;

    if (flash_ > 0.0001f) {
        const float k = 0.35f * flash_;
        flash_ *= 0.996f;
        sumL = (1.f - k) * sumL + k * dryL;
        sumR = (1.f - k) * sumR + k * dryR;
    }
    left = (1.f - s.mix) * dryL + s.mix * sumL;
    right = (1.f - s.mix) * dryR + s.mix * sumR;
}

}  // namespace qv
