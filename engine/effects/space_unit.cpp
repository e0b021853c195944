// Space unit: echo ring, shimmer, comb bank and all-passes (see space_unit.h for the
// signal flow).
//
// Sizing: comb buffers get 45 % headroom plus 64 samples over the "Plate" length, which
// covers the largest type ("Hall", x1.25) and the modulation, so changing the type never
// reallocates. Comb feedback comes from the nominal length, 0.001^(n / rate / decay),
// limited to 0.4..0.985 so that every loop stays stable for any decay.
// Sample rates: lengths and modulation depths are given at 44.1 kHz and scale with the
// rate; the modulation rates (radians per sample at 44.1 kHz) scale inversely, so the
// LFOs keep the same speed in Hz and the reverb sounds alike at every rate.
// Speed: the sixteen combs are most of the per-sample cost, so each channel's eight run
// four at a time in SSE2 registers; only the buffer reads and writes stay scalar.
#include "engine/effects/space_unit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fast_math.h"

namespace qv {
namespace {

// Adds an echo-fed reverb to a stereo signal and ducks it by the signal's own level.
// SpaceUnit::processStage tracks that level and adds the wet pair from process to the untouched
// dry pair; process runs low cut, echo, optional shimmer, one comb bank per channel, three
// all-passes and a width stage. reset allocates the lines and must finish before process returns
// anything but silence. setSettings stores values and moves the echo target, while comb lengths,
// feedback, damping and the low cut follow only when reconfigure runs. The comb bank keeps each
// field in its own array, so four combs load at once.
constexpr float kReferenceRateHz = 44100.f;
constexpr float kTwoPi = 2.f * std::numbers::pi_v<float>;
constexpr float kInvTwoPi = 1.f / kTwoPi;

// Delays in samples at 44.1 kHz, from about 25 to 52 ms. No length occurs twice within or across
// the channels, which keeps the loops' echoes from piling up at one spacing.
constexpr std::array<std::array<int, kSpaceCombs>, 2> kCombLengths = {{
    {1087, 1223, 1381, 1531, 1693, 1867, 2053, 2251},
    {1129, 1277, 1439, 1597, 1759, 1933, 2113, 2311},
}};
constexpr std::array<std::array<int, kSpaceAllpasses>, 2> kAllpassLengths = {{
    {223, 449, 673},
    {239, 467, 701},
}};
// Radians per sample at 44.1 kHz; left comb k uses entry k, right comb k entry 7 - k, so
// the two channels' tails decorrelate.
constexpr std::array<float, kSpaceCombs> kModulationRates = {
    0.00012f, 0.00015f, 0.00018f, 0.00021f, 0.00013f, 0.00017f, 0.00019f, 0.00023f};
constexpr float kBufferHeadroom = 1.45f;
constexpr int kBufferExtra = 64;
// Keeps the longest delay this far short of the buffer, leaving room for the modulation: its swing
// is 3.5 samples at 44.1 kHz and about 15 at 192 kHz.
constexpr int kCapMargin = 32;
constexpr int kMinCombDelay = 4;
constexpr float kModulationDepth = 3.5f;  // samples at 44.1 kHz
constexpr float kMinFeedback = 0.4f;
constexpr float kMaxFeedback = 0.985f;
constexpr float kCombOutputScale = 0.14f;
constexpr float kDirectToCombs = 0.7f;
constexpr float kEchoToCombs = 0.35f;
constexpr float kCascadeEchoToCombs = 0.65f;

float finiteOr(float x, float fallback) noexcept {
    return std::isfinite(x) ? x : fallback;
}

// Mid/side: width 0 gives mono, 1 leaves the pair as it is, 2 doubles the difference.
SpaceStereo applyWidth(float left, float right, float width) noexcept {
    const float mid = 0.5f * (left + right);
    // Left 1, right 0 and width 2 give mid 0.5 and side 1, hence 1.5 and -0.5: widening can raise
    // a channel above its input.
    const float side = 0.5f * (left - right) * width;
    return {mid + side, mid - side};
}

float guardSample(float x, float limit) noexcept {
    // NaN would survive std::clamp and then circulate in the feedback loops until the buffers are
    // cleared, so it is replaced by 0 first.
    if (!std::isfinite(x))
        return 0.f;
    return std::clamp(x, -limit, limit);
}

// Four combs of a bank from comb `first` on: the modulated read, the damped write, and
// the delayed samples returned. The sine is dsp::sineFast's shape (two parabolas, the
// second half negative) for phases already in 0..2 pi; the read offset is split into an
// integer part and a fraction, so that the wrap into the buffer is integer work.
inline __m128 processFour(CombBank& bank, int first, __m128 input) noexcept {
    const auto k = static_cast<std::size_t>(first);
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128i zeroI = _mm_setzero_si128();
    const __m128i oneI = _mm_set1_epi32(1);

    // These aligned loads need 16-byte aligned arrays and a `first` that is a multiple of four.
    __m128 phase = _mm_add_ps(_mm_load_ps(&bank.phase[k]), _mm_load_ps(&bank.phaseStep[k]));
    // One subtraction is enough to wrap, because a step is tiny compared with 2 pi.
    phase = _mm_sub_ps(phase, _mm_and_ps(_mm_cmpge_ps(phase, twoPi), twoPi));
    _mm_store_ps(&bank.phase[k], phase);
    // t is phase / pi, in 0..2; the comparison with 1 marks the negative half wave and folds it
    // onto 0..1.
    __m128 t = _mm_mul_ps(phase, _mm_set1_ps(2.f * kInvTwoPi));
    const __m128 secondHalf = _mm_cmpge_ps(t, one);
    t = _mm_sub_ps(t, _mm_and_ps(secondHalf, one));
    // 4t(1 - t) peaks at 1 for t = 0.5, and the second parabola bends it toward a sine. At t =
    // 0.25, a is 0.75 and the result about 0.708, against 0.707 for the true sine.
    const __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(4.f), t), _mm_sub_ps(one, t));
    __m128 sine =
        _mm_mul_ps(a, _mm_add_ps(_mm_set1_ps(0.775f), _mm_mul_ps(_mm_set1_ps(0.225f), a)));
    sine = _mm_xor_ps(sine, _mm_and_ps(secondHalf, _mm_set1_ps(-0.f)));
    const __m128 offset = _mm_mul_ps(sine, _mm_load_ps(&bank.depth[k]));

    __m128i whole = _mm_cvttps_epi32(offset);  // truncation; one less below zero = floor
    // The comparison mask is -1 as an integer, so adding it subtracts one where truncation rounded
    // up. Offset -1.3 truncates to -1, becomes -2, and leaves a fraction of 0.7.
    whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), offset)));
    const __m128 frac = _mm_sub_ps(offset, _mm_cvtepi32_ps(whole));

    const auto* sizePtr = reinterpret_cast<const __m128i*>(&bank.size[k]);
    auto* writePtr = reinterpret_cast<__m128i*>(&bank.write[k]);
    const __m128i n = _mm_load_si128(sizePtr);
    const __m128i write = _mm_load_si128(writePtr);
    const __m128i delay = _mm_load_si128(reinterpret_cast<const __m128i*>(&bank.delay[k]));
    // Oldest-to-newest position before wrapping. Write 10, delay 1087, whole 2 and size 1640 give
    // -1075, which the next step turns into 565.
    __m128i i = _mm_add_epi32(_mm_sub_epi32(write, delay), whole);
    i = _mm_add_epi32(i, _mm_and_si128(_mm_cmpgt_epi32(zeroI, i), n));  // below 0: + n
    i = _mm_sub_epi32(i, _mm_andnot_si128(_mm_cmpgt_epi32(n, i), n));   // n or more: - n
    i = _mm_andnot_si128(_mm_cmpgt_epi32(zeroI, i), i);                 // then 0..n - 1
    // SSE2 has no 32-bit integer minimum, so masks select between i and the last index. The buffer
    // reads below are unchecked and rely on this bound.
    const __m128i last = _mm_sub_epi32(n, oneI);
    const __m128i over = _mm_cmpgt_epi32(i, last);
    i = _mm_or_si128(_mm_andnot_si128(over, i), _mm_and_si128(over, last));
    // The interpolation partner of the last slot is slot 0.
    __m128i next = _mm_add_epi32(i, oneI);
    next = _mm_andnot_si128(_mm_cmpeq_epi32(next, n), next);

    // SSE2 cannot load from four unrelated addresses, so the indices go through memory.
    alignas(16) int at[4];
    alignas(16) int after[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    _mm_store_si128(reinterpret_cast<__m128i*>(after), next);
    alignas(16) float lo[4];
    alignas(16) float hi[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const float* data = bank.buffer[k + static_cast<std::size_t>(j)].data();
        lo[j] = data[at[j]];
        hi[j] = data[after[j]];
    }
    const __m128 loV = _mm_load_ps(lo);
    const __m128 v = _mm_add_ps(loV, _mm_mul_ps(frac, _mm_sub_ps(_mm_load_ps(hi), loV)));
    // One-pole low-pass inside the loop: more damping keeps more of the old state, so highs die
    // sooner. Its gain at DC is 1, which leaves the feedback factor as the bound on the loop gain.
    const __m128 state = _mm_add_ps(
        v, _mm_mul_ps(_mm_load_ps(&bank.damp[k]), _mm_sub_ps(_mm_load_ps(&bank.state[k]), v)));
    _mm_store_ps(&bank.state[k], state);
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(state, _mm_load_ps(&bank.feedback[k])), input));
#pragma GCC unroll 4
    // Runs after all reads and before the write positions advance, since it takes the slot from
    // bank.write.
    for (int j = 0; j < 4; ++j) {
        const std::size_t c = k + static_cast<std::size_t>(j);
        bank.buffer[c][static_cast<std::size_t>(bank.write[c])] = out[j];
    }
    __m128i advanced = _mm_add_epi32(write, oneI);
    advanced = _mm_andnot_si128(_mm_cmpeq_epi32(advanced, n), advanced);
    _mm_store_si128(writePtr, advanced);
    // Returns the delayed samples before damping; the filtered value only feeds the loop.
    return v;
}

}  // namespace

float CombBank::process(float input) noexcept {
    const __m128 x = _mm_set1_ps(input);
    static_assert(kCount == 8, "the bank runs as two groups of four");
    // Both groups get the same input and touch separate elements of the bank, so the order in
    // which the two calls are evaluated doesn't matter.
    const __m128 v = _mm_add_ps(processFour(*this, 0, x), processFour(*this, 4, x));
    alignas(16) float parts[4];
    _mm_store_ps(parts, v);
    return (parts[0] + parts[1]) + (parts[2] + parts[3]);
}

float AllpassLine::process(float x) noexcept {
    float& slot = buffer[static_cast<std::size_t>(index)];
    const float b = slot;
    // The slot is read before it is overwritten. With coefficient 0.6 an impulse of 1 comes out as
    // -1 at once, then 1, 0.6, 0.36 and so on, one buffer length apart. The buffer must hold at
    // least one sample, which SpaceUnit::reset ensures.
    slot = b * coefficient + x;
    index = index + 1 == static_cast<int>(buffer.size()) ? 0 : index + 1;
    return b - x;
}

void EchoLine::reset() {
    left_.assign(kLength, 0.f);
    right_.assign(kLength, 0.f);
    write_ = 0;
}

// Zeroes in place without allocating. smoothed_ is left alone, so the delay time goes on gliding
// from where it was.
void EchoLine::clear() noexcept {
    std::fill(left_.begin(), left_.end(), 0.f);
    std::fill(right_.begin(), right_.end(), 0.f);
    write_ = 0;
}

SpaceStereo EchoLine::process(float left, float right, float targetSamples, float width,
                              bool cascade) noexcept {
    if (left_.size() != static_cast<std::size_t>(kLength))
        return {};
    const auto w = static_cast<std::size_t>(write_);
    left_[w] = left;
    right_[w] = right;

    // Written as a negated comparison so that NaN also lands on the minimum.
    if (!(targetSamples >= kMinDelaySamples))
        targetSamples = kMinDelaySamples;
    if (targetSamples > kMaxDelaySamples)
        targetSamples = kMaxDelaySamples;
    // The read position glides to a new delay time instead of jumping, which would click.
    smoothed_ += kGlideCoeff * (static_cast<double>(targetSamples) - smoothed_);
    constexpr auto kSize = static_cast<double>(kLength);
    double p = static_cast<double>(write_) - smoothed_;
    if (p < 0.0)
        p += kSize;
    // Adding the ring length to a tiny negative p can round to exactly the length, so the upper
    // end needs its own wrap.
    if (p >= kSize)
        p -= kSize;
    int i = static_cast<int>(p);
    if (i >= kLength || i < 0)
        i = 0;
    const int j = i + 1 >= kLength ? 0 : i + 1;
    const auto frac = static_cast<float>(p - static_cast<double>(i));
    const auto si = static_cast<std::size_t>(i);
    const auto sj = static_cast<std::size_t>(j);
    const float dL = left_[si] + frac * (left_[sj] - left_[si]);
    const float dR = right_[si] + frac * (right_[sj] - right_[si]);
    const SpaceStereo e = applyWidth(dL, dR, width);

    // Adds to the slots written above, so it must follow those assignments. Each side receives the
    // other side's echo after widening, which makes the repeats alternate between left and right.
    if (cascade) {
        left_[w] += kCascadeFeedback * e.right;
        right_[w] += kCascadeFeedback * e.left;
    }
    write_ = write_ + 1 >= kLength ? 0 : write_ + 1;
    return e;
}

void ShimmerLine::reset() {
    ring_.assign(kLength, 0.f);
    write_ = 0;
    read_ = 0.f;
}

void ShimmerLine::clear() noexcept {
    std::fill(ring_.begin(), ring_.end(), 0.f);
    write_ = 0;
    read_ = 0.f;
}

float ShimmerLine::process(float x) noexcept {
    if (ring_.size() != static_cast<std::size_t>(kLength))
        return 0.f;
    constexpr auto kSize = static_cast<float>(kLength);
    ring_[static_cast<std::size_t>(write_)] = x;
    // Reading two samples for each one written raises the pitch by an octave. The read position
    // therefore overtakes the write position regularly, and each tap jumps in time there.
    read_ += 2.f;
    if (read_ >= kSize)
        read_ -= kSize;
    // The second tap runs half a ring away, so one tap is at full weight while the other crosses
    // the write position.
    float q = read_ + 0.5f * kSize;
    if (q >= kSize)
        q -= kSize;
    const auto tap = [this](float pos) noexcept {
        const int i = static_cast<int>(pos);
        const float a = ring_[static_cast<std::size_t>(i & kMask)];
        const float b = ring_[static_cast<std::size_t>((i + 1) & kMask)];
        return a + (pos - static_cast<float>(i)) * (b - a);
    };
    const float a = tap(read_);
    const float b = tap(q);
    // Age of tap a in ring lengths: the weight is 0 where tap a wraps (age 0 or 1) and 1
    // half a cycle later, where tap b wraps.
    float age = static_cast<float>(write_) - read_;
    if (age < 0.f)
        age += kSize;
    // The two weights add up to 1. At a quarter of the ring the window is 0.5 and both taps count
    // equally.
    const float w = dsp::hannTable(age * (1.f / kSize));
    write_ = (write_ + 1) & kMask;
    return ((1.f - w) * b + w * a) * kGain;
}

// Collects one comb's values from the bank's per-field arrays. Indices are not checked: channel is
// 0 or 1, k runs from 0 to 7.
CombLine SpaceUnit::comb(int channel, int k) const noexcept {
    const CombBank& b = combs_[static_cast<std::size_t>(channel)];
    const auto i = static_cast<std::size_t>(k);
    return {b.buffer[i], b.write[i], b.delay[i],     b.feedback[i], b.damp[i],
            b.state[i],  b.phase[i], b.phaseStep[i], b.depth[i]};
}

float SpaceUnit::sizeFactor(int type) noexcept {
    switch (type) {
        case kSpaceHall:
            return 1.25f;
        case kSpacePlate:
            return 1.0f;
        case kSpaceBooth:
            return 0.6f;
        case kSpaceShimmer:
            return 1.15f;
        case kSpaceCascade:
            return 1.05f;
        // An unknown type gets the plate's length. A factor raised above kBufferHeadroom would run
        // into the buffer cap in reconfigure.
        default:
            return 1.0f;
    }
}

void SpaceUnit::reset(float sampleRateHz) {
    // Rates that are not finite or not above 8000 Hz fall back to 44.1 kHz, so ratio_ stays
    // positive for the divisions below.
    sampleRateHz_ =
        std::isfinite(sampleRateHz) && sampleRateHz > 8000.f ? sampleRateHz : kReferenceRateHz;
    ratio_ = sampleRateHz_ / kReferenceRateHz;
    prepared_ = false;  // until every buffer has its new size
    echo_.reset();
    shimmer_.reset();
    for (std::size_t c = 0; c < 2; ++c) {
        CombBank& bank = combs_[c];
        for (std::size_t k = 0; k < kSpaceCombs; ++k) {
            // Left comb 0 at 44.1 kHz: 1087 x 1.45 gives 1576, plus 64 makes 1640 slots. Hall
            // needs a delay of 1358, under the cap of 1608.
            const int n = static_cast<int>(static_cast<float>(kCombLengths[c][k]) * ratio_ *
                                           kBufferHeadroom) +
                          kBufferExtra;
            const int size = std::max(kBufferExtra, n);
            bank.buffer[k].assign(static_cast<std::size_t>(size), 0.f);
            bank.size[k] = size;
            bank.write[k] = 0;
            // Delay, feedback and damping are only starting values here; reconfigure replaces them
            // at the end of reset.
            bank.delay[k] = n > kBufferExtra ? n - kCapMargin : 16;
            bank.feedback[k] = 0.82f;
            bank.damp[k] = 0.3f;
            bank.state[k] = 0.f;
            bank.phase[k] = 0.f;
            const std::size_t rateIndex = c == 0 ? k : kSpaceCombs - 1 - k;
            // Dividing by the ratio keeps the speed in Hz: 0.00012 rad per sample at 44.1 kHz is
            // about 0.84 Hz, and at 88.2 kHz the step is halved.
            bank.phaseStep[k] = kModulationRates[rateIndex] / ratio_;
            bank.depth[k] = kModulationDepth * ratio_;
        }
        for (int k = 0; k < kSpaceAllpasses; ++k) {
            AllpassLine& ap = allpasses_[c][k];
            const int n = static_cast<int>(static_cast<float>(kAllpassLengths[c][k]) * ratio_);
            ap.buffer.assign(static_cast<std::size_t>(std::max(1, n)), 0.f);
            ap.index = 0;
            ap.coefficient = 0.6f;
        }
    }
    prepared_ = true;
    updateDelayTarget();
    clear();
    // Needs ratio_ and the new buffer sizes, so it has to come after the loops above.
    reconfigure();
}

// Silences every line and filter without allocating; settings, comb lengths and LFO phases stay as
// they are.
void SpaceUnit::clear() noexcept {
    echo_.clear();
    shimmer_.clear();
    for (CombBank& bank : combs_) {
        for (std::vector<float>& buffer : bank.buffer) std::fill(buffer.begin(), buffer.end(), 0.f);
        bank.write = {};
        bank.state = {};
    }
    for (auto& channel : allpasses_) {
        for (AllpassLine& ap : channel) {
            std::fill(ap.buffer.begin(), ap.buffer.end(), 0.f);
            ap.index = 0;
        }
    }
    highPassIn_ = {};
    highPassOut_ = {};
    duckLevel_ = 0.f;
    duckGainDb_ = 0.f;
}

void SpaceUnit::setSettings(const SpaceUnitSettings& s) noexcept {
    const SpaceUnitSettings defaults;
    // The type switches the cascade and shimmer routing at the next sample, whereas the comb
    // lengths that belong to it wait for reconfigure.
    settings_.type = s.type;
    // Decay, damping and low cut are only checked for being finite here; reconfigure limits them
    // to their working ranges.
    settings_.decaySeconds = finiteOr(s.decaySeconds, defaults.decaySeconds);
    settings_.preDelayMs = finiteOr(s.preDelayMs, defaults.preDelayMs);
    settings_.delayWidth = std::clamp(finiteOr(s.delayWidth, defaults.delayWidth), 0.f, 2.f);
    settings_.reverbWidth = std::clamp(finiteOr(s.reverbWidth, defaults.reverbWidth), 0.f, 2.f);
    settings_.damping = finiteOr(s.damping, defaults.damping);
    settings_.lowCutHz = finiteOr(s.lowCutHz, defaults.lowCutHz);
    updateDelayTarget();
}

void SpaceUnit::updateDelayTarget() noexcept {
    // A pre-delay of 20 ms at 44.1 kHz asks for 882 samples before the echo line's limits apply.
    delayTargetSamples_ = std::clamp(settings_.preDelayMs * 0.001f * sampleRateHz_,
                                     EchoLine::kMinDelaySamples, EchoLine::kMaxDelaySamples);
}

void SpaceUnit::reconfigure() noexcept {
    const float f = sizeFactor(settings_.type);
    const double decay = std::clamp(static_cast<double>(settings_.decaySeconds), 0.2, 15.0);
    const float damp = std::clamp(settings_.damping, 0.05f, 0.85f);
    for (std::size_t c = 0; c < 2; ++c) {
        CombBank& bank = combs_[c];
        for (std::size_t k = 0; k < kSpaceCombs; ++k) {
            const int n = static_cast<int>(static_cast<float>(kCombLengths[c][k]) * ratio_ * f);
            const int cap =
                bank.size[k] >= kCapMargin + 1 ? bank.size[k] - kCapMargin : kMinCombDelay;
            bank.delay[k] = n > cap ? cap : std::max(n, kMinCombDelay);
            // From the nominal length: the tail falls 60 dB in `decay` seconds.
            const double fb = std::pow(0.001, static_cast<double>(n) / sampleRateHz_ / decay);
            bank.feedback[k] = static_cast<float>(std::clamp(fb, static_cast<double>(kMinFeedback),
                                                             static_cast<double>(kMaxFeedback)));
            bank.damp[k] = damp;
        }
    }
    const float cutHz = std::clamp(settings_.lowCutHz, 20.f, 600.f);
    // Coefficient of a one-pole high-pass; 100 Hz at 44.1 kHz gives about 0.986.
    lowCutCoef_ = 1.f / (1.f + kTwoPi * cutHz / sampleRateHz_);
}

void SpaceUnit::setMix(float amount, float duckDepth) noexcept {
    // Infinite values are handled by the clamp; only NaN needs the separate test.
    amount_ = std::isnan(amount) ? 0.f : std::clamp(amount, 0.f, 1.f);
    duckDepth_ = std::isnan(duckDepth) ? 0.f : std::clamp(duckDepth, 0.f, 1.f);
}

SpaceStereo SpaceUnit::process(float inL, float inR) noexcept {
    if (!prepared_)
        return {};
    const std::array<float, 2> in = {guardSample(inL, kInputLimit), guardSample(inR, kInputLimit)};
    std::array<float, 2> h{};
    for (std::size_t c = 0; c < 2; ++c) {
        // Uses the previous input and output, so both states may be overwritten only after this
        // line.
        h[c] = lowCutCoef_ * (in[c] - highPassIn_[c] + highPassOut_[c]);
        highPassIn_[c] = in[c];
        highPassOut_[c] = h[c];
    }

    const int type = settings_.type;
    const SpaceStereo e =
        echo_.process(h[0], h[1], delayTargetSamples_, settings_.delayWidth, type == kSpaceCascade);
    // Takes the mono sum of echo and input and feeds both channels alike. For other types the ring
    // stands still and keeps its content.
    const float s =
        type == kSpaceShimmer ? shimmer_.process((e.left + h[0] + e.right + h[1]) * 0.5f) : 0.f;

    const float echoGain = type == kSpaceCascade ? kCascadeEchoToCombs : kEchoToCombs;
    const std::array<float, 2> x = {echoGain * e.left + kDirectToCombs * h[0] + s,
                                    echoGain * e.right + kDirectToCombs * h[1] + s};
    const float sumL = combs_[0].process(x[0]);
    const float sumR = combs_[1].process(x[1]);
    // Eight combs add up per channel, so the sum is scaled down before the all-passes.
    std::array<float, 2> a = {kCombOutputScale * sumL, kCombOutputScale * sumR};
    for (int k = 0; k < kSpaceAllpasses; ++k) {
        a[0] = allpasses_[0][k].process(a[0]);
        a[1] = allpasses_[1][k].process(a[1]);
    }
    return applyWidth(a[0], a[1], settings_.reverbWidth);
}

void SpaceUnit::processStage(float& left, float& right) noexcept {
    left = std::isfinite(left) ? left : 0.f;
    right = std::isfinite(right) ? right : 0.f;
    // While the stage is off, no line advances: the echo and reverb content is frozen, not
    // cleared, and the duck gain restarts from 0 dB.
    if (amount_ <= kOffAmount) {
        duckGainDb_ = 0.f;
        return;
    }
    const float p = std::min(std::max(std::fabs(left), std::fabs(right)), kInputLimit);
    // Rises quickly and falls slowly, so the ducking holds across short gaps in the signal.
    duckLevel_ += (p > duckLevel_ ? 0.05f : 0.0015f) * (p - duckLevel_);
    // Ducking starts above a level of 0.008 and is complete at 0.133; 0.0705 gives half.
    const float k = std::clamp((duckLevel_ - 0.008f) * 8.f, 0.f, 1.f);
    duckGainDb_ += 0.012f * (k * (kDuckRangeDb * duckDepth_) - duckGainDb_);

    // Must run before left and right are changed, since it takes the dry input.
    const SpaceStereo wet = process(left, right);
    const float g = dsp::dbToGain(duckGainDb_) * amount_ * kWetScale;
    left += g * wet.left;
    right += g * wet.right;
}

}  // namespace qv
