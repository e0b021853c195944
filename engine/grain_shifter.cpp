// The pitch-synchronous shifter.
//
// Grains start one output period apart (the input's period over the ratio). Each takes
// its middle from the input a centre's delay before the moment that middle plays, moved to
// the pitch pulse nearest to it: the first grain of a voiced stretch takes the strongest
// peak within half a period, and each later one the place a whole number of input periods
// on from the last whose period of waveform is most like the last one's (within a quarter
// of a period, to a fraction of a sample), so that every grain holds the same part of the
// cycle in its middle and the grains add up in phase. A grain lasts two periods of its
// content (two input periods read at the formant ratio) whatever the spacing: a longer one
// would carry the neighbouring pulses at full weight and keep the old pitch in the output.
#include "engine/grain_shifter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "dsp/fast_math.h"
#include "engine/pitch_detector.h"

namespace qv {
namespace {

constexpr float kUnvoicedSeconds = 0.005f;
constexpr float kUnityDeviation = 0.0003f;
// A change of the ratio from one sample to the next by more than this is a step.
constexpr float kRatioStep = 0.002f;
// The nearest a read may come to the newest sample (the cubic read needs two ahead).
constexpr float kMargin = 16.f;
// The likeness (normalised product) below which one grain's period is not taken for the
// last one's: about one grain in 270 on sung material, at note changes and onsets.
constexpr float kLeastAlike = 0.5f;
// A period between two pulses shorter than this share of the detector's (or longer than
// its inverse) is a pulse taken in the wrong place, not the voice's period.
constexpr float kLeastSungPeriod = 0.9f;
// The likeness above which the period between two pulses is taken for the voice's.
constexpr float kSureAlike = 0.8f;
// The time over which that period is smoothed.
constexpr float kSungSeconds = 0.002f;

// A grain lasts two periods of its content, half samples each.
int grainLength(float half) noexcept {
    return std::max(2, static_cast<int>(std::lround(2.f * half)));
}

// Starts a grain in the first free slot (a grain with none would leave a gap, which the
// slot count rules out).
void startGrain(GrainVoice& v, int length, int age, float step, float gain, float delay) noexcept {
    const std::uint32_t free = ~v.sounding & ((1u << GrainVoice::kMaxGrains) - 1u);
    if (free == 0)
        return;
    const int slot = std::countr_zero(free);
    GrainVoice::Grain& g = v.grains[static_cast<std::size_t>(slot)];
    g.length = length;
    g.inverseLength = 1.f / static_cast<float>(length);
    g.age = age;
    g.step = step;
    g.gain = gain;
    g.delay = delay;
    v.sounding |= 1u << slot;
}

int wrap(int i, int length) noexcept {
    i %= length;
    return i < 0 ? i + length : i;
}

// The mono input at input time tau (whole samples).
float monoAt(const RingView& ring, double clock, double tau) noexcept {
    const int delay = static_cast<int>(std::lround(clock - tau));
    const int i = wrap(ring.newest - delay, ring.length);
    return ring.left[i] + ring.right[i];
}

// The input time of the strongest peak of the given polarity within halfSpan of
// predicted, kept where the ring can be read. polarity 0 takes the larger magnitude and
// sets polarity to its sign.
double pulseNear(const RingView& ring, double clock, double predicted, float halfSpan,
                 int& polarity) noexcept {
    const double newestAllowed = clock - kMargin;
    const double oldestAllowed = clock - (static_cast<double>(ring.length) - 8.0);
    const double from = std::max(std::ceil(predicted - halfSpan), oldestAllowed);
    const double to = std::min(std::floor(predicted + halfSpan), newestAllowed);
    double best = predicted;
    float bestValue = -1.f;
    for (double tau = from; tau <= to; tau += 1.0) {
        const float v = monoAt(ring, clock, tau);
        const float score = polarity == 0 ? std::fabs(v) : static_cast<float>(polarity) * v;
        if (score > bestValue) {
            bestValue = score;
            best = tau;
        }
    }
    if (polarity == 0 && bestValue > 0.f)
        polarity = monoAt(ring, clock, best) >= 0.f ? 1 : -1;
    return best;
}

// The input time within halfSpan of predicted whose period of input looks most like the
// period around reference (their products summed, on every stride-th sample of it for long
// periods), to a fraction of a sample: the grains then follow the waveform from one to the
// next. A peak does not, where a voice has two nearly equal peaks in its cycle or a
// chorus moves them about, and the grains then add up out of step. alike: the product at
// the place found over the two periods' energies (1 for the same waveform).
double likenessNear(GrainVoice& v, const RingView& ring, double clock, double predicted,
                    float halfSpan, double reference, float period, float& alike) noexcept {
    alike = 1.f;  // where the search cannot run, nothing says the chain is lost
    const double newestAllowed = clock - kMargin;
    const double oldestAllowed = clock - (static_cast<double>(ring.length) - 8.0);
    const int half = std::max(2, static_cast<int>(0.5f * period));
    const int stride = std::max(1, static_cast<int>(std::ceil(period / 256.f)));
    const double ref = std::round(reference);
    const double from = std::max(std::ceil(predicted - halfSpan), oldestAllowed + half);
    const double to = std::min(std::floor(predicted + halfSpan), newestAllowed - half);
    const int candidates = static_cast<int>(to - from) + 1;
    const int region = candidates + 2 * half;
    if (candidates < 1 || region > static_cast<int>(v.search.size()) ||
        ref + half > newestAllowed || ref - half < oldestAllowed) {
        return predicted;
    }
    const int length = ring.length;
    auto indexOf = [&](double tau) {
        return wrap(ring.newest - static_cast<int>(clock - tau), length);
    };
    int at = indexOf(from - half);
    for (int k = 0; k < region; ++k) {
        v.search[static_cast<std::size_t>(k)] = ring.left[at] + ring.right[at];
        if (++at == length)
            at = 0;
    }
    std::array<float, GrainVoice::kLikenessPoints> model{};
    int points = 0;
    at = indexOf(ref - half);
    for (int j = -half; j <= half && points < GrainVoice::kLikenessPoints; j += stride) {
        model[static_cast<std::size_t>(points++)] = ring.left[at] + ring.right[at];
        at = (at + stride) % length;
    }
    auto score = [&](int c) {
        const float* x = v.search.data() + c;
        const float* y = model.data();
        if (stride == 1) {
            // Four sums side by side, which the compiler keeps in one vector register.
            float sum[4] = {0.f, 0.f, 0.f, 0.f};
            int m = 0;
            for (; m + 4 <= points; m += 4) {
                for (int q = 0; q < 4; ++q) sum[q] += y[m + q] * x[m + q];
            }
            for (; m < points; ++m) sum[0] += y[m] * x[m];
            return (sum[0] + sum[2]) + (sum[1] + sum[3]);
        }
        float sum = 0.f;
        for (int m = 0; m < points; ++m) sum += y[m] * x[m * stride];
        return sum;
    };
    // Every second candidate first (a likeness peak is wider than two samples at any pitch
    // the range holds), then its neighbours.
    const int step = std::max(2, stride);
    int best = 0;
    float bestScore = score(0);
    for (int c = step; c < candidates; c += step) {
        const float sc = score(c);
        if (sc > bestScore) {
            bestScore = sc;
            best = c;
        }
    }
    const int coarse = best;
    for (int c = std::max(coarse - step + 1, 0); c <= std::min(coarse + step - 1, candidates - 1);
         ++c) {
        const float sc = score(c);
        if (c != coarse && sc > bestScore) {
            bestScore = sc;
            best = c;
        }
    }
    double offset = 0.0;
    if (best > 0 && best + 1 < candidates) {
        const float before = score(best - 1);
        const float after = score(best + 1);
        const float den = before - 2.f * bestScore + after;
        if (den < 0.f)
            offset = std::clamp(0.5f * (before - after) / den, -0.5f, 0.5f);
    }
    // How alike the two periods are: the product at the best place over the two energies.
    {
        const float* x = v.search.data() + best;
        float xx = 0.f, yy = 0.f;
        for (int m = 0; m < points; ++m) {
            xx += x[m * stride] * x[m * stride];
            yy += model[static_cast<std::size_t>(m)] * model[static_cast<std::size_t>(m)];
        }
        alike = xx > 0.f && yy > 0.f ? bestScore / std::sqrt(xx * yy) : 0.f;
    }
    return from + best + offset + (reference - ref);
}

}  // namespace

StereoSample shiftGrains(GrainVoice& v, const RingView& ring, float ratio, float periodSamples,
                         float formantRatio, bool voiced, float centre, float follow,
                         bool listen) noexcept {
    const float r = ring.sampleRateHz;
    if (!v.ready) {
        v = GrainVoice{};
        v.ready = true;
    }
    StereoSample out{0.f, 0.f};
    if (ring.length < 64)
        return out;

    // Where the voice follows MIDI notes, a ratio that steps starts a grain at once instead
    // of waiting out the old spacing, which would put the note up to a period late. Hard
    // tuning steps too, but its grains keep their rhythm: restarted, they bunch up and dip
    // the level of a low voice.
    if (v.restartOnStep && std::isfinite(ratio) &&
        std::fabs(ratio - v.lastRatio) > kRatioStep * v.lastRatio)
        v.untilNext = std::min(v.untilNext, 0.f);
    v.lastRatio = std::isfinite(ratio) ? ratio : 1.f;
    if (v.untilNext <= 0.f) {
        // Held at 1 (and with the formants where they are) a voice is the input one centre
        // later, to the sample: the grains then lie back to back on the centre as for
        // unvoiced input, since snapping them to pulses would only add jitter.
        const bool unity = std::fabs(ratio - 1.f) < kUnityDeviation &&
                           std::fabs(formantRatio - 1.f) < kUnityDeviation;
        const bool pitched =
            voiced && !unity && std::isfinite(periodSamples) && periodSamples > 0.f;
        const float l =
            pitched ? std::clamp(periodSamples, r / kHighestDetectedHz, r / kLowestSplicePitchHz)
                    : std::round(kUnvoicedSeconds * r);
        const float f = pitched && std::isfinite(ratio) ? std::clamp(ratio, 0.25f, 4.f) : 1.f;
        const float phi =
            pitched && std::isfinite(formantRatio) ? std::clamp(formantRatio, 0.5f, 2.f) : 1.f;
        float spacing = l / f;
        const float half = l / phi;
        const double ideal = v.clock + static_cast<double>(half) - static_cast<double>(centre);
        double mark = ideal;
        if (pitched) {
            int polarity = v.lastMark >= 0.0 ? v.polarity : 0;
            if (v.lastMark >= 0.0) {
                const double k = std::round((ideal - v.lastMark) / l);
                const double predicted = v.lastMark + k * l;
                float alike = 1.f;
                mark = likenessNear(v, ring, v.clock, predicted, 0.25f * l, v.lastMark, l, alike);
                // Periods less alike than this are not the same voice's from one grain to
                // the next (a note change, an onset, a consonant): the chain of likeness has
                // nothing to hold on to and may carry the grains to any place in the cycle;
                // a grain centred half a period from the pulse puts the harmonics either side
                // of each output harmonic out of phase (a note shifted up a fifth came out
                // 17 dB down). The grain takes the strongest peak again, as a voiced
                // stretch's first grain does.
                if (alike < kLeastAlike) {
                    mark = pulseNear(ring, v.clock, ideal, 0.5f * l, polarity);
                    v.sungShare = 1.f;
                } else if (follow > 0.f) {
                    // The detector's period is smoothed and a little late; the pulses the
                    // grains follow are where the voice is. A fifth up, the male singer's
                    // output was within 10 c of the sung pitch times the ratio on 62 % of its
                    // frames with the detector's period, on 93 % with the sung one.
                    const double periods = std::round((mark - v.lastMark) / l);
                    const float sung =
                        periods >= 1.0 ? static_cast<float>((mark - v.lastMark) / periods) : l;
                    if (alike >= kSureAlike && sung > kLeastSungPeriod * l &&
                        sung < l / kLeastSungPeriod) {
                        // Smoothed over a couple of milliseconds: a high voice's pulses lie
                        // within a sample or two of their place, which is a larger share of
                        // its period, and the output's level shook with them.
                        const float c = 1.f - std::exp(-sung / (kSungSeconds * r));
                        v.sungShare += c * (sung / l - v.sungShare);
                    }
                    spacing *= follow >= 1.f ? v.sungShare : std::pow(v.sungShare, follow);
                }
            } else {
                mark = pulseNear(ring, v.clock, ideal, 0.5f * l, polarity);
            }
            v.polarity = polarity;
            v.lastMark = mark;
        } else {
            v.lastMark = -1.0;
            v.polarity = 0;
            v.sungShare = 1.f;
        }
        // One pulse per output period: the voice would get louder with the pitch and with
        // the formants; each grain is scaled back to the input's level.
        startGrain(v, grainLength(half), 0, 1.f - phi, std::sqrt(spacing / half),
                   static_cast<float>(v.clock - mark) + half * phi);
        v.untilNext += spacing;
    }
    v.untilNext -= 1.f;

    const float lo = kMargin;
    const float hi = static_cast<float>(ring.length) - 8.f;
    for (std::uint32_t m = v.sounding; m != 0; m &= m - 1) {
        const int slot = std::countr_zero(m);
        GrainVoice::Grain& g = v.grains[static_cast<std::size_t>(slot)];
        if (listen) {
            const float w =
                g.gain * dsp::hannTableUnit(static_cast<float>(g.age) * g.inverseLength);
            const StereoSample s = readRing(ring, std::clamp(g.delay, lo, hi));
            out.left += w * s.left;
            out.right += w * s.right;
        }
        g.delay += g.step;
        if (++g.age >= g.length)
            v.sounding &= ~(1u << slot);
    }
    v.clock += 1.0;
    return out;
}

namespace {

float unvoicedLength(float sampleRateHz) noexcept {
    return std::round(kUnvoicedSeconds * sampleRateHz);
}

}  // namespace

bool grainsRepeat(const GrainVoice& v, float sampleRateHz) noexcept {
    if (!v.ready || v.lastMark >= 0.0)
        return false;
    if (std::popcount(v.sounding) != 2)
        return false;
    const float l = unvoicedLength(sampleRateHz);
    const GrainVoice::Grain& a = v.grains[static_cast<std::size_t>(std::countr_zero(v.sounding))];
    const GrainVoice::Grain& b =
        v.grains[static_cast<std::size_t>(31 - std::countl_zero(v.sounding))];
    for (const GrainVoice::Grain* g : {&a, &b}) {
        if (g->length != grainLength(l) || g->step != 0.f || g->gain != 1.f)
            return false;
    }
    return a.delay == b.delay && std::abs(a.age - b.age) == static_cast<int>(l);
}

void restGrains(GrainVoice& v, std::int64_t samples, float sampleRateHz) noexcept {
    if (samples <= 0)
        return;
    v.clock += static_cast<double>(samples);
    // Whole spacings leave the voice as it was, up to which slot holds which grain; in the
    // rest, shorter than a spacing, the older grain may end and one grain may start.
    const float l = unvoicedLength(sampleRateHz);
    const int spacing = static_cast<int>(l);
    const int k = static_cast<int>(samples % spacing);
    if (k == 0 || v.sounding == 0)
        return;
    // Both grains read at one delay (grainsRepeat), which the new one takes too.
    const float delay = v.grains[static_cast<std::size_t>(std::countr_zero(v.sounding))].delay;
    for (std::uint32_t m = v.sounding; m != 0; m &= m - 1) {
        const int slot = std::countr_zero(m);
        GrainVoice::Grain& g = v.grains[static_cast<std::size_t>(slot)];
        g.age += k;
        if (g.age >= g.length)
            v.sounding &= ~(1u << slot);
    }
    // A grain starts at the first step that finds untilNext at or below zero.
    const float u = v.untilNext;
    const int start = u <= 0.f ? 0 : static_cast<int>(std::ceil(u));
    if (start < k) {
        startGrain(v, grainLength(l), k - start, 0.f, 1.f, delay);
        // In the order the samples would have taken, so that the float rounds alike.
        v.untilNext = ((u - static_cast<float>(start)) + l) - static_cast<float>(k - start);
    } else {
        v.untilNext = u - static_cast<float>(k);
    }
}

}  // namespace qv
