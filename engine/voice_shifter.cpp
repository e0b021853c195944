// The pitch shifter.
//
// Two read heads move through the input rings at the voice's playback ratio, each a
// delay behind the newest sample, and are cross-faded with a raised-cosine weight that
// follows a shared phase. Whenever a head falls silent (its weight reaches zero) it jumps
// to a new delay a whole number of pitch periods from the other head, so the splice
// stays in phase with the voice and no click is heard. Shifting up, heads drift towards
// the write position and jump back; shifting down, they drift away and jump forward.
// Grain length follows the period and the amount of shift, and the phase speeds up when
// a head would otherwise run out of room before its weight is gone. Delays are bounded
// so the heads never overrun the write position or fall off the end of the rings; the
// live bounds are much tighter, which is what keeps the live latency low.
#include "engine/voice_shifter.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

int wrapIndex(int i, int length) noexcept {
    if (i < 0)
        return i + length;
    if (i >= length)
        return i - length;
    return i;
}

float wrapUnit(float p) noexcept {
    return p >= 1.f ? p - 1.f : p;
}

// The bounds of one sample's splice decisions.
struct Limits {
    float l;      // period
    float g;      // grain
    float k;      // periods per grain
    float m;      // minimum delay
    float dMax;   // maximum delay
    float dMax0;  // hard maximum
    float dFine;
    float e0;
    float upTarget;
    float downTarget;
};

Limits limitsFor(const VoiceRecord& v, const RingView& ring, float f, float dev, float period,
                 bool tight, bool live) noexcept {
    const float r = ring.sampleRateHz;
    const float length = static_cast<float>(ring.length);
    Limits lim{};
    lim.l = period;
    const float m0 = live ? 0.35f * v.baseDelay + 8.f : v.baseDelay + 16.f;
    lim.dMax0 = std::max(length - 32.f, m0 + 256.f);
    float span;
    if (!tight && !live) {
        span = f >= 0.7f ? std::max(0.016f * r, 2.f * lim.l)
                         : std::max((0.024f + 0.014f * (1.f - f)) * r, 2.f * lim.l);
    } else {
        span = std::max(0.0055f * r, lim.l);
    }
    const float maxPeriods = std::max(1.f, std::floor(std::max(0.22f * length, lim.l) / lim.l));
    lim.k = std::clamp(std::round(std::max(0.0005f, dev) * span * 0.5f / lim.l), 1.f, maxPeriods);
    lim.g = 2.f * lim.k * lim.l;
    lim.m = m0 + 4.f;
    if (tight && !live)
        lim.m = std::max(static_cast<float>(ring.lookback) + 48.f, m0 + 4.f);
    lim.dMax = std::max(lim.dMax0 - 16.f, 2.f * lim.l + lim.m);
    lim.dFine = std::max(0.0065f * r, 1.15f * lim.l);
    lim.e0 = lim.dMax - lim.l;
    const float up = live ? std::min(std::max(1.25f * lim.l, 1.15f * lim.g), lim.dFine)
                          : std::max(2.2f * lim.l, 1.5f * lim.g);
    lim.upTarget = std::min(up + lim.m, lim.e0);
    const float g2 = lim.dMax - lim.g - lim.l;
    if (!live) {
        lim.downTarget =
            std::min(std::max(g2, lim.l + lim.m), std::max(1.5f * lim.l, 0.75f * lim.g) + lim.m);
    } else {
        lim.downTarget =
            std::min(std::max(g2, 0.5f * lim.l + lim.m),
                     std::min(std::max(0.9f * lim.l, 0.6f * lim.g), 0.0045f * r) + lim.m);
    }
    return lim;
}

// A new delay for a silent head, a whole number of periods from the other head.
float resplice(float other, const Limits& lim, float f, bool live, float r) noexcept {
    const float l = lim.l;
    const float target = f > 1.f ? lim.upTarget : lim.downTarget;
    float c = std::round((target - other) / l);
    if (c == 0.f)
        c = f > 1.f ? 1.f : -1.f;
    float lo;
    float hi;
    if (f > 1.f) {
        const float floor =
            live ? std::min(lim.dFine, std::max(l, 0.005f * r)) : std::max(lim.g, 1.5f * l);
        lo = std::min(floor + lim.m, lim.dMax - l);
        hi = lim.dMax;
    } else {
        lo = (live ? 0.4f : 1.f) * l + lim.m;
        hi = std::max(lim.dMax - lim.g, 2.f * l + lim.m);
    }
    float x = other + c * l;
    if (x < lo)
        x += std::ceil((lo - x) / l) * l;
    if (x > hi)
        x -= std::ceil((x - hi) / l) * l;
    return x > lim.dMax ? lim.dMax : std::max(x, lim.m);
}

}  // namespace

StereoSample readRing(const RingView& ring, float delaySamples) noexcept {
    const int length = ring.length;
    if (length < 4)
        return {0.f, 0.f};
    const float d = std::clamp(delaySamples, 0.f, static_cast<float>(length - 4));
    float x = static_cast<float>(ring.newest) - d;
    if (x < 0.f)
        x += static_cast<float>(length);
    if (x >= static_cast<float>(length))
        x -= static_cast<float>(length);
    int i = static_cast<int>(x);
    if (i >= length)
        i = length - 1;  // x rounded up to the length
    const float t = x - static_cast<float>(i);
    const int im1 = wrapIndex(i - 1, length);
    const int i1 = wrapIndex(i + 1, length);
    const int i2 = wrapIndex(i + 2, length);
    auto hermite = [t](float ym1, float y0, float y1, float y2) {
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * t + c2) * t + c1) * t + y0;
    };
    return {hermite(ring.left[im1], ring.left[i], ring.left[i1], ring.left[i2]),
            hermite(ring.right[im1], ring.right[i], ring.right[i1], ring.right[i2])};
}

StereoSample shiftVoice(VoiceRecord& v, const RingView& ring, float ratio, float periodSamples,
                        bool tight, bool live) noexcept {
    const float r = ring.sampleRateHz;
    float f = std::isfinite(ratio) ? std::clamp(ratio, 1.f / 16.f, 16.f) : 1.f;
    const float dev = std::fabs(f - 1.f);
    const float period =
        std::isfinite(periodSamples) ? std::clamp(periodSamples, r / 1000.f, r / 45.f) : r / 160.f;
    const Limits lim = limitsFor(v, ring, f, dev, period, tight, live);
    const float l = lim.l;

    if (!v.headsReady || !std::isfinite(v.headA) || !std::isfinite(v.headB)) {
        const float s = live ? std::min(l, 0.0055f * r) + lim.m : std::max(2.f * l, lim.g) + lim.m;
        v.headA = s <= lim.e0 ? std::max(s, live ? 0.45f * l + lim.m : l + lim.m) : lim.e0;
        v.headB = std::clamp(v.headA + lim.k * l, lim.m, lim.dMax);
        v.phase = 0.25f;
        v.headsReady = true;
    }

    if (dev < 0.0003f) {
        // Near unity the phase settles where head A alone sounds: no splices, no modulation.
        v.phase += (1.f - dev / 0.0003f) * 0.0025f * (0.5f - v.phase);
        v.headA += 1.f - f;
        v.headB += 1.f - f;
    } else {
        float rate = 1.f / std::max(lim.g / dev, 64.f);
        const float pB = wrapUnit(v.phase + 0.5f);
        const float remA = std::max(1.f - v.phase, 0.01f);
        const float remB = std::max(1.f - pB, 0.01f);
        const float roomA = f <= 1.f ? lim.dMax - v.headA : v.headA - lim.m;
        const float roomB = f <= 1.f ? lim.dMax - v.headB : v.headB - lim.m;
        const float half = 0.5f * l;
        if (v.phase > 0.02f && roomA < remA / rate * dev) {
            rate = std::max(rate, remA / std::max(std::max(roomA, 1.f) / dev, half));
        }
        if (pB > 0.02f && roomB < remB / rate * dev) {
            rate = std::max(rate, remB / std::max(std::max(roomB, 1.f) / dev, half));
        }
        rate = std::min(rate, 1.f / std::max(0.75f * l, 32.f));

        v.phase += rate;
        const bool wrappedA = v.phase >= 1.f;
        if (wrappedA)
            v.phase -= std::floor(v.phase);
        const float pBNext = wrapUnit(v.phase + 0.5f);
        const bool wrappedB = pB > 0.5f && pBNext <= 0.5f;
        v.headA += 1.f - f;
        v.headB += 1.f - f;
        if (wrappedA)
            v.headA = resplice(v.headB, lim, f, live, r);
        if (wrappedB)
            v.headB = resplice(v.headA, lim, f, live, r);
    }

    v.headA = std::clamp(v.headA, 8.f, lim.dMax0);
    v.headB = std::clamp(v.headB, 8.f, lim.dMax0);

    const float wA = dsp::hannTable(v.phase);
    const float wB = 1.f - wA;
    StereoSample out{0.f, 0.f};
    if (wA > 0.000001f) {
        const StereoSample a = readRing(ring, v.headA);
        out.left += a.left * wA;
        out.right += a.right * wA;
    }
    if (wB > 0.000001f) {
        const StereoSample b = readRing(ring, v.headB);
        out.left += b.left * wB;
        out.right += b.right * wB;
    }
    return out;
}

}  // namespace qv
