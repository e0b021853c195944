// The pitch detector.
//
// How it works: the mono feed passes a 75 Hz high-pass and two 680 Hz low-passes (the
// fundamental of a voice lies below, the formants that fool difference functions lie
// above), then the newest 2048 samples are halved in rate. On that half-rate copy a
// normalised difference function (a variant of the YIN method) is searched over lags
// from about 900 Hz down to 55 Hz:
// - The full path computes the difference exactly for short lags and on every second lag
//   beyond, interpolating the rest, picks the first clear minimum of the cumulative-mean
//   normalised difference, refines it exactly, and checks the octave above and below.
// - Between full searches, up to three analyses take a tracking path that only looks
//   around the previous lag; a failure falls back to the full path in the same analysis.
// - The pick is refined with a parabola. Under hard tuning a sudden jump of more than
//   nine semitones is held back for one analysis (an octave error would be heard as a
//   jump of the corrected voice); otherwise a median of three removes single outliers.
// The difference sums run four products at a time; the window length is a multiple of 4.
#include "engine/pitch_detector.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

constexpr double kButterworthQ = 0.70710678;
constexpr float kQuietRms = 0.002f;
constexpr float kMinPublishedHz = 50.f;
constexpr float kMaxPublishedHz = 950.f;

bool isLocalMinimum(const std::array<float, kAnalysisHalfLength>& v, int tau) noexcept {
    return v[tau] < v[tau - 1] && v[tau] <= v[tau + 1];
}

float medianOfThree(float a, float b, float c) noexcept {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

float semitonesBetween(float f, float reference) noexcept {
    return 12.f * std::log2(f / reference);
}

}  // namespace

void PitchDetector::reset(float sampleRateHz) noexcept {
    preFilter[0].designHighPass(sampleRateHz, 75.0, kButterworthQ);
    preFilter[1].designLowPass(sampleRateHz, 680.0, kButterworthQ);
    preFilter[2].designLowPass(sampleRateHz, 680.0, kButterworthQ);
    flush(sampleRateHz);
}

void PitchDetector::flush(float /*sampleRateHz*/) noexcept {
    for (dsp::Biquad& f : preFilter) f.reset();
    analysisRing.fill(0.f);
    analysisIndex = 0;
    decimated.fill(0.f);
    diffValues.fill(0.f);
    normDiff.fill(1.f);
    medianBuffer.fill(0.f);
    medianIndex = 0;
    lastLag = -1;
    trackRuns = 0;
    lookback = 350;
    pendingJumpHz = 0.f;
    pitchJitter = 0.f;
    prevNote = 0.f;
    detectedHz = 0.f;
    detectedNote = 0.f;
    confidence = 0.f;
    lastPath = Path::None;
}

float PitchDetector::difference(const Window& w, int lag) const noexcept {
    const float* a = decimated.data() + w.start;
    const float* b = a - lag;
    __m128 acc = _mm_setzero_ps();
    for (int n = 0; n < w.length; n += 4) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + n), _mm_loadu_ps(b + n));
        acc = _mm_add_ps(acc, _mm_mul_ps(d, d));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Exact differences for the lags of a range that were interpolated, then the normalised
// values of the range, with the running mean taken from minLag.
void PitchDetector::recomputeExact(const Window& w, int from, int to) noexcept {
    from = std::max(from, w.minLag);
    to = std::min(to, w.maxLag);
    for (int tau = std::max(from, 64); tau <= to; ++tau) diffValues[tau] = difference(w, tau);
    float sum = 0.f;
    for (int k = w.minLag; k < from; ++k) sum += diffValues[k];
    for (int k = from; k <= to; ++k) {
        sum += diffValues[k];
        const float mean = sum / static_cast<float>(k - w.minLag + 1);
        normDiff[k] = mean > 1e-7f ? diffValues[k] / mean : 1.f;
    }
}

int PitchDetector::trackingSearch(const Window& w, float& depth) noexcept {
    const int span = std::clamp(lastLag / 8, 8, 28);
    const int lo = std::max(w.minLag, lastLag - span);
    const int hi = std::min(w.maxLag, lastLag + span);
    const float scale = 1.f / std::max(2.f * w.energy, 1e-7f);
    for (int tau = lo; tau <= hi; ++tau) normDiff[tau] = difference(w, tau) * scale;

    int e = -1;
    for (int tau = lo + 1; tau <= hi - 1; ++tau) {
        if (isLocalMinimum(normDiff, tau) && normDiff[tau] < 0.16f &&
            (e < 0 || normDiff[tau] < normDiff[e])) {
            e = tau;
        }
    }
    if (e > 2 * w.minLag + 2) {
        const int from = std::max(w.minLag + 1, e / 2 - 2);
        const int to = std::min(e / 2 + 2, w.maxLag - 1);
        for (int tau = from - 1; tau <= to + 1; ++tau) normDiff[tau] = difference(w, tau) * scale;
        for (int tau = from; tau <= to; ++tau) {
            if (isLocalMinimum(normDiff, tau) && normDiff[tau] < 0.2f) {
                e = tau;
                break;
            }
        }
    }
    if (e < 0)
        return -1;
    ++trackRuns;
    depth = normDiff[e];
    return e;
}

int PitchDetector::fullSearch(const Window& w, const AnalysisContext& ctx, float& depth) noexcept {
    trackRuns = 0;
    const int minLag = w.minLag;
    const int maxLag = w.maxLag;

    // Short lags exactly; beyond 63 every second lag, the others interpolated.
    for (int tau = minLag; tau <= std::min(maxLag, 63); ++tau) diffValues[tau] = difference(w, tau);
    const int coarseStart = std::max(minLag, 64);
    if (coarseStart <= maxLag) {
        int last = coarseStart;
        for (int tau = coarseStart; tau <= maxLag; tau += 2) {
            diffValues[tau] = difference(w, tau);
            last = tau;
        }
        if (last < maxLag)
            diffValues[maxLag] = difference(w, maxLag);
        for (int tau = coarseStart + 1; tau < maxLag; tau += 2) {
            diffValues[tau] = 0.5f * (diffValues[tau - 1] + diffValues[std::min(tau + 1, maxLag)]);
        }
    }

    normDiff[0] = 1.f;
    float sum = 0.f;
    for (int k = 1; k <= maxLag; ++k) {
        if (k < minLag) {
            normDiff[k] = 1.f;
            continue;
        }
        sum += diffValues[k];
        const float mean = sum / static_cast<float>(k - minLag + 1);
        normDiff[k] = mean > 1e-7f ? diffValues[k] / mean : 1.f;
    }

    auto firstBelow = [&](float limit) {
        for (int tau = minLag + 1; tau <= maxLag - 2; ++tau) {
            if (isLocalMinimum(normDiff, tau) && normDiff[tau] < limit)
                return tau;
        }
        return -1;
    };
    int e = firstBelow(0.18f);
    if (e < 0)
        e = firstBelow(0.28f);
    if (e < 0 && (ctx.hardTune > 0.3f || ctx.midiLive)) {
        for (int tau = minLag + 1; tau <= maxLag - 2; ++tau) {
            if (isLocalMinimum(normDiff, tau) && normDiff[tau] < 0.42f &&
                (e < 0 || normDiff[tau] < normDiff[e])) {
                e = tau;
            }
        }
    }
    if (e < 0)
        return -1;

    recomputeExact(w, std::max(e - 2, minLag), std::min(e + 2, maxLag));
    const int pick = e;
    for (int c = pick - 1; c <= pick + 1; ++c) {
        if (c >= minLag + 1 && c <= maxLag - 1 && normDiff[c] < normDiff[e])
            e = c;
    }

    if (e > 2 * minLag) {
        const int from = std::max(minLag + 1, e / 2 - 3);
        const int to = std::min(e / 2 + 3, maxLag - 2);
        recomputeExact(w, from - 1, to + 1);
        for (int tau = from; tau <= to; ++tau) {
            if (isLocalMinimum(normDiff, tau) && normDiff[tau] < 0.28f) {
                e = tau;
                break;
            }
        }
    }
    if (2 * e < maxLag - 2) {
        const int from = std::max(minLag + 1, 2 * e - 3);
        const int to = std::min(2 * e + 3, maxLag - 2);
        recomputeExact(w, from - 1, to + 1);
        const float limit = 0.68f * normDiff[e];
        for (int tau = from; tau <= to; ++tau) {
            if (isLocalMinimum(normDiff, tau) && normDiff[tau] < limit) {
                e = tau;
                break;
            }
        }
    }
    if (e <= minLag)
        return -1;
    recomputeExact(w, e - 1, e + 1);
    depth = normDiff[e];
    return e;
}

void PitchDetector::publishUnvoiced() noexcept {
    detectedHz = 0.f;
    confidence = 0.f;
    pendingJumpHz = 0.f;
    lastLag = -1;
    trackRuns = 0;
}

void PitchDetector::analyse(const AnalysisContext& ctx) noexcept {
    const float rate = ctx.sampleRateHz;
    for (int i = 0; i < kAnalysisHalfLength; ++i) {
        const int at = analysisIndex + 2 * i;
        decimated[i] = 0.5f * (analysisRing[at & (kAnalysisRingLength - 1)] +
                               analysisRing[(at + 1) & (kAnalysisRingLength - 1)]);
    }

    Window w{};
    w.length = ctx.liveMode ? 144 : 192;
    w.start = kAnalysisHalfLength - w.length;
    w.maxLag = std::min(ctx.liveMode ? 878 : 830, static_cast<int>(0.5f * rate / 55.f));
    const int m0 = std::max(w.maxLag - 2, 4);
    const int m900 = static_cast<int>(0.5f * rate / 900.f);
    w.minLag = m0 >= m900 ? std::max(m900, 4) : m0;

    float energy = 0.f;
    for (int n = 0; n < w.length; ++n) energy += decimated[w.start + n] * decimated[w.start + n];
    w.energy = energy;
    const float rms = std::sqrt(energy / static_cast<float>(w.length));
    if (!std::isfinite(rms) || rms < kQuietRms) {
        lastPath = Path::Quiet;
        publishUnvoiced();
        return;
    }

    float depth = 1.f;
    int e = -1;
    if (w.minLag + 3 < lastLag && lastLag < w.maxLag - 3 && trackRuns < 3) {
        e = trackingSearch(w, depth);
        lastPath = Path::Tracking;
    }
    if (e < 0) {
        e = fullSearch(w, ctx, depth);
        lastPath = Path::Full;
    }
    if (e < 0) {
        publishUnvoiced();
        return;
    }

    const float a = normDiff[e - 1];
    const float b = normDiff[e];
    const float c = normDiff[e + 1];
    const float den = a - 2.f * b + c;
    const float offset =
        std::fabs(2.f * den) > 1e-6f ? std::clamp((a - c) / (2.f * den), -0.5f, 0.5f) : 0.f;
    const float lag = 2.f * (static_cast<float>(e) + offset);
    if (!(lag > 0.f) || !std::isfinite(lag)) {
        publishUnvoiced();
        return;
    }
    lookback = w.length + e;
    lastLag = e;
    float f = rate / lag;
    if (!std::isfinite(f) || f < kMinPublishedHz || f > kMaxPublishedHz) {
        publishUnvoiced();
        return;
    }

    if (ctx.hardTune > 0.4f && depth < 0.3f) {
        const float previous = detectedHz;
        if (previous >= 50.f && std::fabs(semitonesBetween(f, previous)) > 9.f) {
            if (pendingJumpHz >= 50.f && std::fabs(semitonesBetween(f, pendingJumpHz)) < 2.f) {
                pendingJumpHz = 0.f;
            } else {
                pendingJumpHz = f;
                f = previous;
            }
        } else {
            pendingJumpHz = 0.f;
        }
        medianBuffer.fill(f);
    } else {
        pendingJumpHz = 0.f;
        medianBuffer[static_cast<std::size_t>(medianIndex)] = f;
        medianIndex = (medianIndex + 1) % 3;
        const float median = medianOfThree(medianBuffer[0], medianBuffer[1], medianBuffer[2]);
        if (median >= kMinPublishedHz && median <= kMaxPublishedHz)
            f = median;
    }

    const float note = 12.f * std::log2(f / 440.f) + 69.f;
    if (!std::isfinite(note)) {
        publishUnvoiced();
        return;
    }
    pitchJitter = prevNote > 20.f ? 0.6f * std::fabs(note - prevNote) + 0.4f * pitchJitter : 0.f;
    prevNote = note;

    detectedHz = f;
    detectedNote = note;
    confidence = std::clamp(1.f - depth, 0.f, 1.f);
}

}  // namespace qv
