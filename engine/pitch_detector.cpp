// The pitch detector.
//
// How it works: the mono feed passes a 75 Hz high-pass and two 680 Hz low-passes (the
// fundamental of a voice lies below, the formants that fool difference functions lie
// above), then the newest 2048 samples are halved in rate. On that half-rate copy a
// normalised difference function (a variant of the YIN method) is searched over lags
// from 1500 Hz (a soprano's highest notes, with room for vibrato) down to 55 Hz:
// - The full path computes the difference exactly for short lags and on every second lag
//   beyond, interpolating the rest, picks the first clear minimum of the cumulative-mean
//   normalised difference, checks the octave above and below, and refines the pick exactly.
//   The cumulative mean runs from the first lag, as in YIN: started at the shortest lag
//   searched, it is tiny for a high voice whose period lies near that lag, which hides
//   the true dip and hands the pick to the double period.
// - Between full searches, up to three analyses take a tracking path that only looks
//   around the previous lag and checks the octave above; a failure falls back to the full
//   path in the same analysis.
// - The pick is refined with a parabola. Under hard tuning a sudden jump of more than
//   nine semitones is held back for one analysis (an octave error would be heard as a
//   jump of the corrected voice); otherwise a median of three removes single outliers,
//   and while the pitch moves it answers with the previous analysis, which publishedAge
//   tells the pitch track so that the value lands on the audio it describes.
//
// Octave decisions. Every dip of a difference function repeats at twice its lag, and a
// voice with a strong second harmonic has a dip at half its period too, so neither the
// first dip nor the deeper one decides the octave. Each octave check compares the two
// hypotheses, a period of L or of L/2, on a measure normalised per lag: one minus the
// correlation coefficient of the window and the window t earlier (perLag), which is 0 for
// a perfect repetition at any level and does not grow or shrink with the lag. Shifting a
// signal of period L by L/2 cancels its even harmonics and doubles its odd ones, so
// perLag(L/2) is about twice the share of the energy in the odd harmonics of 1/L: near
// zero when the voice really repeats every L/2, clearly above zero when its fundamental
// (and the third, fifth... harmonic) sings at 1/L. At L itself a true period of L leaves
// only noise and drift. So the longer period wins when
//     perLag(L/2) > 2 perLag(L) + 0.03,
// each value the lowest within two lags of the candidate. A voice at L/2 gives perLag(L)
// of one to four times perLag(L/2) (drift grows with the lag) and never passes; a voice at
// L passes unless less than about 2 % of its energy lies in its odd harmonics, when it is
// heard an octave up anyway. The checks cost at most 25 per-lag values of one window each.
// The difference sums run four products at a time; the window length is a multiple of 4.
#include "engine/pitch_detector.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

constexpr double kButterworthQ = 0.70710678;
constexpr float kQuietRms = 0.002f;
// The octave rule's weight and floor (see the top of this file).
constexpr float kOctaveWeight = 2.f;
constexpr float kOctaveFloor = 0.03f;
// Lags either side of a candidate its per-lag value is the lowest of.
constexpr int kOctaveSpan = 2;
// How well the audio must repeat near the last lag for a new pick far below it to give way.
constexpr float kContinuityLimit = 0.2f;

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
    for (HalfRate& half : halfRate) {
        half.pairs.fill(0.f);
        half.write = 0;
    }
    previousMono = 0.f;
    newestParity = 0;
    diffValues.fill(0.f);
    normDiff.fill(1.f);
    medianBuffer.fill(0.f);
    medianIndex = 0;
    lastLag = -1;
    trackRuns = 0;
    lookback = 350;
    publishedAge = 0;
    pendingJumpHz = 0.f;
    pitchJitter = 0.f;
    prevNote = 0.f;
    detectedHz = 0.f;
    detectedNote = 0.f;
    confidence = 0.f;
    lastPath = Path::None;
}

float PitchDetector::difference(const Window& w, int lag) const noexcept {
    const float* a = decimated() + w.start;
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

float PitchDetector::perLag(const Window& w, int lag) const noexcept {
    const float* a = decimated() + w.start;
    const float* b = a - lag;
    __m128 diff = _mm_setzero_ps();
    __m128 lagged = _mm_setzero_ps();
    for (int n = 0; n < w.length; n += 4) {
        const __m128 y = _mm_loadu_ps(b + n);
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + n), y);
        diff = _mm_add_ps(diff, _mm_mul_ps(d, d));
        lagged = _mm_add_ps(lagged, _mm_mul_ps(y, y));
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, diff);
    _mm_store_ps(lanes + 4, lagged);
    const float d = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    const float laggedEnergy = (lanes[4] + lanes[5]) + (lanes[6] + lanes[7]);
    const float product = w.energy * laggedEnergy;
    if (!(product > 1e-14f))
        return 1.f;
    // One minus the correlation coefficient: a level that rises or falls between the two
    // windows (an onset, a swell) leaves it at zero where d / energy would not be.
    const float correlation = 0.5f * (w.energy + laggedEnergy - d);
    return 1.f - correlation / std::sqrt(product);
}

float PitchDetector::lowestPerLag(const Window& w, int centre, int span, int& at) const noexcept {
    const int from = std::max(centre - span, w.minLag + 1);
    const int to = std::min(centre + span, w.maxLag - 1);
    float lowest = 2.f;
    at = -1;
    for (int tau = from; tau <= to; ++tau) {
        const float v = perLag(w, tau);
        if (v < lowest) {
            lowest = v;
            at = tau;
        }
    }
    return lowest;
}

bool PitchDetector::longerPeriodWins(float shortValue, float longValue) noexcept {
    return shortValue > kOctaveWeight * longValue + kOctaveFloor;
}

// Exact differences for the lags of a range that were interpolated, then the normalised
// values of the range, with the running mean taken from the first lag.
void PitchDetector::recomputeExact(const Window& w, int from, int to) noexcept {
    from = std::max(from, w.minLag);
    to = std::min(to, w.maxLag);
    for (int tau = std::max(from, 64); tau <= to; ++tau) diffValues[tau] = difference(w, tau);
    float sum = 0.f;
    for (int k = 1; k < from; ++k) sum += diffValues[k];
    for (int k = from; k <= to; ++k) {
        sum += diffValues[k];
        const float mean = sum / static_cast<float>(k);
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
    if (e < 0)
        return -1;
    if (e > 2 * w.minLag + 2) {
        // The octave above, on the same rule as the full path's checks.
        int shorter = -1;
        const float shortValue = lowestPerLag(w, e / 2, kOctaveSpan, shorter);
        int longer = -1;
        const float longValue = lowestPerLag(w, e, kOctaveSpan, longer);
        if (shorter > 0 && longer > 0 && !longerPeriodWins(shortValue, longValue)) {
            for (int tau = shorter - 1; tau <= shorter + 1; ++tau)
                normDiff[tau] = difference(w, tau) * scale;
            e = shorter;
        }
    }
    ++trackRuns;
    depth = normDiff[e];
    return e;
}

int PitchDetector::fullSearch(const Window& w, const AnalysisContext& ctx, float& depth) noexcept {
    trackRuns = 0;
    const int minLag = w.minLag;
    const int maxLag = w.maxLag;

    // Short lags exactly, from the first (the cumulative mean needs them); beyond 63 every
    // second lag, the others interpolated.
    for (int tau = 1; tau <= std::min(maxLag, 63); ++tau) diffValues[tau] = difference(w, tau);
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
        sum += diffValues[k];
        const float mean = sum / static_cast<float>(k);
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

    // A new note's attack, while the window still reaches into the last note's tail, repeats
    // best over the long common period of the two notes. When the pick falls far below the
    // last analysis and the audio still repeats near the last lag, the line continues there.
    if (lastLag > minLag && 2 * e > 3 * lastLag) {
        int near = -1;
        const float nearValue = lowestPerLag(w, lastLag, std::clamp(lastLag / 8, 2, 28), near);
        if (near > 0 && nearValue < kContinuityLimit)
            e = near;
    }

    // The octave above, and unless the pick moved there, up to two octaves below: the first
    // clear dip may be the second harmonic's, or the fourth's when the first two are weak.
    int at = -1;
    float atValue = lowestPerLag(w, e, kOctaveSpan, at);  // the pick's own per-lag value
    bool movedUp = false;
    if (e / 2 > minLag + 1 && at > 0) {
        int shorter = -1;
        const float shortValue = lowestPerLag(w, e / 2, kOctaveSpan, shorter);
        if (shorter > 0 && !longerPeriodWins(shortValue, atValue)) {
            e = shorter;
            movedUp = true;
        }
    }
    for (int step = 0; !movedUp && at > 0 && step < 2 && 2 * e + 2 < maxLag - 1; ++step) {
        int longer = -1;
        const float longValue = lowestPerLag(w, 2 * e, kOctaveSpan, longer);
        if (longer < 0 || !longerPeriodWins(atValue, longValue))
            break;
        e = longer;
        at = longer;
        atValue = longValue;
    }

    // Exact refinement onto the dip of the cumulative-mean difference the parabola fits.
    recomputeExact(w, std::max(e - 2, minLag), std::min(e + 2, maxLag));
    const int pick = e;
    for (int c = pick - 1; c <= pick + 1; ++c) {
        if (c >= minLag + 1 && c <= maxLag - 1 && normDiff[c] < normDiff[e])
            e = c;
    }
    if (e <= minLag)
        return -1;
    depth = normDiff[e];
    return e;
}

void PitchDetector::publishUnvoiced() noexcept {
    publishedAge = 0;
    detectedHz = 0.f;
    confidence = 0.f;
    pendingJumpHz = 0.f;
    lastLag = -1;
    trackRuns = 0;
}

void PitchDetector::analyse(const AnalysisContext& ctx) noexcept {
    const float rate = ctx.sampleRateHz;
    const float* const half = decimated();

    Window w{};
    w.length = ctx.liveMode ? 144 : 192;
    w.start = kAnalysisHalfLength - w.length;
    w.maxLag = std::min(ctx.liveMode ? 878 : 830, static_cast<int>(0.5f * rate / 55.f));
    const int m0 = std::max(w.maxLag - 2, 4);
    const int mHighest = static_cast<int>(0.5f * rate / kHighestDetectedHz);
    w.minLag = m0 >= mHighest ? std::max(mHighest, 4) : m0;

    float energy = 0.f;
    for (int n = 0; n < w.length; ++n) energy += half[w.start + n] * half[w.start + n];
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
    if (!std::isfinite(f) || f < kLowestDetectedHz || f > kHighestDetectedHz) {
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
        publishedAge = 0;
    } else {
        pendingJumpHz = 0.f;
        const int newest = medianIndex;
        medianBuffer[static_cast<std::size_t>(newest)] = f;
        medianIndex = (medianIndex + 1) % 3;
        const float median = medianOfThree(medianBuffer[0], medianBuffer[1], medianBuffer[2]);
        publishedAge = 0;
        if (median >= kLowestDetectedHz && median <= kHighestDetectedHz && median != f) {
            const bool previous =
                median == medianBuffer[static_cast<std::size_t>((newest + 2) % 3)];
            publishedAge = (previous ? 1 : 2) * std::max(ctx.hopSamples, 0);
            f = median;
        }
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
