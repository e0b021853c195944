// The pitch shifter.
//
// Two read heads move through the input rings at the voice's playback ratio, each a
// delay behind the newest sample, and are cross-faded by weights that follow a shared
// phase. Whenever a head falls silent it jumps to a new delay a whole number of pitch
// periods from the other head, so the splice stays in phase with the voice and no click
// is heard. The jumps are what keep the voice in time: each head starts its life on the
// far side of the voice's centre (a fixed latency for every setting) and sweeps through
// it, so the weighted read position stays on the centre whatever the ratio, the pitch or
// the history, and the engine's reported latency is the delay the voice really has. At
// ratio 1 the heads are spliced onto the centre itself and then rest there: the voice is
// the input delayed by exactly the latency.
//
// A head lives for (0.5 + x) of a cycle, where x is the fade share: studio voices fade
// over the whole cycle (x = 1/2, raised-cosine weights, smooth for long grains), live
// voices fade over an eighth of it each way (x = 1/8), which lets a head sweep only
// 5/8 of a period to either side of the centre instead of a whole period, and so allows
// the lower live latency. Grain length follows the period and the amount of shift; the
// phase speeds up when a head would otherwise leave its band before its weight is gone.
//
// Grains are planned on the ratio's trend (a quarter-second average). A correction that
// follows a vibrato keeps the ratio wavering about 1 with no trend: then one head sounds
// alone and simply follows the ratio, and only if it wanders half a period from the
// centre does the other take over, a whole period back towards it.
#include "engine/voice_shifter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/fast_math.h"
#include "engine/pitch_detector.h"

namespace qv {
namespace {

constexpr float kStudioFade = 0.5f;
constexpr float kLiveFade = 0.125f;
// Samples kept between the newest sample and the nearest a head may read (the cubic
// read needs two ahead), with room for a ratio that changes within a grain.
constexpr float kMargin = 16.f;
// Below this deviation from 1 the voice counts as unshifted, and once it has been for
// this long its heads go onto the centre. The wait keeps a ratio that only passes through
// 1 (hard tuning flattening a vibrato) from splicing out of phase.
constexpr float kUnityDeviation = 0.0003f;
constexpr float kUnitySeconds = 0.05f;
// How fast the ratio's trend follows it: a quarter of a second, well below a vibrato, and
// the trend (and, at once, a large shift) that makes grains worth splicing; below half of
// it the voice is treated as unshifted again.
constexpr float kTrendPerSecond = 4.f;
constexpr float kSteadyTrend = 0.0015f;
constexpr float kLargeShift = 0.03f;

float fadeShare(bool live) noexcept {
    return live ? kLiveFade : kStudioFade;
}

// The span a grain covers (samples of input per splice, before the deviation).
float grainSpan(float f, float l, float r, bool tight, bool live) noexcept {
    if (!tight && !live) {
        return f >= 0.7f ? std::max(0.016f * r, 2.f * l)
                         : std::max((0.024f + 0.014f * (1.f - f)) * r, 2.f * l);
    }
    return std::max(0.0055f * r, l);
}

// Bounds of one sample's splice decisions.
struct Band {
    float centre;
    float sweep;  // a head's half-life travel around the centre
    float lo;
    float hi;
};

// A new delay for a silent head, given the other head's delay y: the start of a head's
// sweep, a whole number of periods from y and on the far side of the centre.
float resplice(float y, bool up, float l, const Band& b) noexcept {
    // Delays shrink while shifting up.
    const float start = up ? b.centre + b.sweep : b.centre - b.sweep;
    float x = y + std::round((start - y) / l) * l;
    if (up && x <= b.centre)
        x += std::ceil((b.centre - x) / l + 1e-4f) * l;
    if (!up && x >= b.centre)
        x -= std::ceil((x - b.centre) / l + 1e-4f) * l;
    return std::clamp(x, b.lo, b.hi);
}

}  // namespace

int engineLatencySamples(float sampleRateHz, bool live) noexcept {
    const float r = sampleRateHz > 0.f ? sampleRateHz : 44100.f;
    const float nominal = static_cast<float>(std::lround((live ? 0.0055f : 0.015f) * r));
    const float longestPeriod = r / kLowestSplicePitchHz;
    float d = std::max(nominal, std::ceil((0.5f + fadeShare(live)) * longestPeriod + kMargin));
    if (!live) {
        // The hard-tuned lead reads the pitch track, which holds the detections of audio at
        // least the detector's look-back old: its window (192) plus its longest lag (0.5 r /
        // 55, at most 830), as the detector counts them, and 48 more. The weighted read
        // position wanders about a tenth of a period around the centre.
        const float lookback = 192.f + std::min(830.f, std::floor(0.5f * r / 55.f));
        d = std::max(d, std::ceil(lookback + 48.f + 0.11f * longestPeriod));
    }
    return static_cast<int>(d);
}

float voiceCentre(const VoiceRecord& v, const RingView& ring, bool live) noexcept {
    return static_cast<float>(ring.latencySamples) + (live ? 0.35f : 1.f) * v.baseDelay;
}

float headWeightA(float phase, bool live) noexcept {
    const float p = phase - std::floor(phase);
    if (!live)
        return dsp::hannTable(p);  // fading over the whole cycle is the raised cosine
    const float x = kLiveFade;
    constexpr float halfOverX = 0.5f / kLiveFade;
    if (p < x)
        return dsp::hannTable(halfOverX * p);
    if (p < 0.5f)
        return 1.f;
    if (p < 0.5f + x)
        return 1.f - dsp::hannTable(halfOverX * (p - 0.5f));
    return 0.f;
}

StereoSample shiftVoice(VoiceRecord& v, const RingView& ring, float ratio, float periodSamples,
                        bool tight, bool live, bool listen) noexcept {
    const float r = ring.sampleRateHz;
    const float f = std::isfinite(ratio) ? std::clamp(ratio, 1.f / 16.f, 16.f) : 1.f;
    const float dev = std::fabs(f - 1.f);
    const float l = std::isfinite(periodSamples) ? std::clamp(periodSamples, r / kHighestDetectedHz,
                                                              r / kLowestSplicePitchHz)
                                                 : r / 160.f;
    const float x = fadeShare(live);
    const float centre = voiceCentre(v, ring, live);
    const float life = 0.5f + x;
    const float invL = 1.f / l;

    if (!v.headsReady || !std::isfinite(v.headA) || !std::isfinite(v.headB) ||
        !std::isfinite(v.phase) || !std::isfinite(v.trend)) {
        v.headA = v.headB = centre;
        v.phase = x;  // head A alone, resting on the centre
        v.trend = 0.f;
        v.shifting = false;
        v.headsReady = true;
    }

    // Grains are planned on the ratio's trend, not on the ratio of this sample: a correction
    // that follows a vibrato swings the ratio either side of 1 several times a second, and
    // splicing on each swing would throw the heads back and forth, away from the centre.
    v.trend += kTrendPerSecond / r * ((f - 1.f) - v.trend);
    const float planned = std::fabs(v.trend);
    const bool plannedUp = v.trend > 0.f;
    if (v.shifting ? planned < kSteadyTrend : (planned > 2.f * kSteadyTrend || dev > kLargeShift))
        v.shifting = !v.shifting;
    // Held at 1, the shift is over whatever its trend still says.
    v.unitySamples = dev < kUnityDeviation ? v.unitySamples + 1 : 0;
    const bool unity = static_cast<float>(v.unitySamples) >= kUnitySeconds * r;
    if (unity) {
        v.trend = 0.f;
        v.shifting = false;
    }

    const float kMax = std::max(1.f, std::floor((centre - kMargin) * invL / life));
    const float k = v.shifting
                        ? std::clamp(std::round(std::max(0.0005f, planned) *
                                                grainSpan(f, l, r, tight, live) * 0.5f * invL),
                                     1.f, kMax)
                        : 1.f;
    Band band{};
    band.centre = centre;
    band.sweep = life * k * l;
    // A splice lands within half a period of a sweep's start.
    band.lo = std::max(centre - band.sweep - 0.5f * l - 1.f, 4.f);
    band.hi = std::min(centre + band.sweep + 0.5f * l + 1.f, static_cast<float>(ring.length) - 8.f);

    const float p = v.phase;
    const float pB = p >= 0.5f ? p - 0.5f : p + 0.5f;
    float next = p;
    bool spliceA = false;
    bool spliceB = false;
    if (v.shifting) {
        // The phase is steered so that each splice comes when the head it is made against
        // has reached its mark, the place it holds in a centred sweep: then the new head
        // starts where a centred sweep starts, and whatever pushed the heads off the centre
        // (a ratio that changed, or the first grain) is gone within a cycle.
        const float base = 0.5f * std::max(planned, kSteadyTrend) * invL / k;
        const float dir = plannedUp ? -1.f : 1.f;  // delays grow while shifting down
        const float mark = centre + dir * (0.5f - x) * k * l;
        const float reference = p < 0.5f ? v.headA : v.headB;
        const float phaseLeft = (p < 0.5f ? 0.5f : 1.f) - p;
        const float distance = dir * (mark - reference);
        float rate = distance > 0.5f ? phaseLeft * planned / distance : 4.f * base;
        rate = std::clamp(rate, 0.5f * base, 4.f * base);
        // A sounding head must fall silent before it leaves the band.
        const bool up = f > 1.f;
        for (const auto& [phase, head] : {std::pair{p, v.headA}, std::pair{pB, v.headB}}) {
            if (phase >= life)
                continue;
            const float room = up ? head - band.lo : band.hi - head;
            rate = std::max(rate, (life - phase) * dev / std::max(room, 1.f));
        }
        next = p + std::min(rate, 1.f / std::max(0.75f * l, 32.f));
        spliceA = next >= 1.f;
        if (spliceA)
            next -= std::floor(next);
        spliceB = p < 0.5f && next >= 0.5f && !spliceA;
    } else {
        // Too little shift for grains: one head sounds alone and follows the ratio, and only
        // when it has wandered half a period from the centre does the other take over, a
        // whole period back towards it. Held at exactly 1, the voice goes onto the centre
        // itself, to the sample. A cross-fade runs from the start of a fade to where the
        // other head sounds alone.
        const float wA = headWeightA(p, live);
        const bool aAlone = wA >= 1.f;
        const bool bAlone = wA <= 0.f;
        const float fadeRate = 1.f / std::max(2.f * l, 0.04f * r);
        if (aAlone || bAlone) {
            const float sounding = aAlone ? v.headA : v.headB;
            const float off = sounding - centre;
            const float tolerance = unity ? 0.5f : 0.5f * l;
            if (std::fabs(off) > tolerance) {
                const float target =
                    unity ? centre : std::clamp(sounding - std::copysign(l, off), band.lo, band.hi);
                if (aAlone) {
                    v.headB = target;
                    next = 0.5f + fadeRate;  // from where A fades out
                } else {
                    v.headA = target;
                    next = fadeRate;  // from where A fades in
                }
            }
        } else {
            next = p + fadeRate;
            if (next >= 1.f)
                next = 0.f;
        }
        // A fade that has reached the other head's solo stops there.
        if (p < x && next > x)
            next = x;
        if (p >= 0.5f && p < 0.5f + x && next > 0.5f + x)
            next = std::min(next, 0.5f + x);
    }
    v.phase = next;
    // A head moves only while it sounds; a silent one waits for its splice.
    if (p < life)
        v.headA += 1.f - f;
    if (pB < life)
        v.headB += 1.f - f;
    if (spliceA)
        v.headA = resplice(v.headB, plannedUp, l, band);
    if (spliceB)
        v.headB = resplice(v.headA, plannedUp, l, band);
    v.headA = std::clamp(v.headA, band.lo, band.hi);
    v.headB = std::clamp(v.headB, band.lo, band.hi);

    const float wA = headWeightA(v.phase, live);
    const float wB = 1.f - wA;
    v.weightA = wA;
    StereoSample out{0.f, 0.f};
    if (!listen)
        return out;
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
