// The time-domain pitch shifter every voice uses.
#pragma once

#include <algorithm>

#include "engine/voice.h"

namespace qv {

// The shared input rings as a voice reads them.
struct RingView {
    const float* left;
    const float* right;
    int length;  // samples; reads give silence below 4
    int newest;  // index of the newest sample
    float sampleRateHz;
    int lookback;        // the detector's window plus lag, for the tight delay floor
    int latencySamples;  // the engine's latency: where the lead's read position is centred
    // Both rings hold the same samples to the bit (a mono vocal on a stereo insert, for
    // longer than the rings reach back): a read needs one channel's arithmetic.
    bool sameChannels = false;
};

struct StereoSample {
    float left;
    float right;
};

// Splices jump by whole pitch periods, so the read heads sweep about a period around
// their centre; the engine's latency is chosen so that the longest period still fits.
// Below this pitch the shifter splices by this pitch's period.
inline constexpr float kLowestSplicePitchHz = 60.f;

// The engine's latency in samples for a rate and mode: the delay of everything it outputs.
// At least the nominal 15 ms (studio) or 5.5 ms (live), and long enough for the read
// heads of the lowest voice to sweep around it without reaching the write position, and,
// in studio mode, for the hard-tuned lead to read audio whose pitch the detector has seen.
int engineLatencySamples(float sampleRateHz, bool live) noexcept;

// Where voice v's read position is centred: the latency plus the voice's own offset.
float voiceCentre(const VoiceRecord& v, const RingView& ring, bool live) noexcept;

// The weight of head A at a cross-fade phase; head B has 1 minus it. Studio voices fade
// over the whole cycle, live voices over an eighth of it each way.
float headWeightA(float phase, bool live) noexcept;

namespace detail {

inline int wrapIndex(int i, int length) noexcept {
    if (i < 0)
        return i + length;
    if (i >= length)
        return i - length;
    return i;
}

}  // namespace detail

// [audio] Cubic (4-point Hermite) read delaySamples behind the newest sample, clamped into
// the ring. Inline: it runs for every grain of every voice at every sample.
inline StereoSample readRing(const RingView& ring, float delaySamples) noexcept {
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
    const int im1 = detail::wrapIndex(i - 1, length);
    const int i1 = detail::wrapIndex(i + 1, length);
    const int i2 = detail::wrapIndex(i + 2, length);
    auto hermite = [t](float ym1, float y0, float y1, float y2) {
        const float c1 = 0.5f * (y1 - ym1);
        const float c2 = ym1 - 2.5f * y0 + 2.f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * t + c2) * t + c1) * t + y0;
    };
    if (ring.sameChannels) {
        const float y = hermite(ring.left[im1], ring.left[i], ring.left[i1], ring.left[i2]);
        return {y, y};
    }
    return {hermite(ring.left[im1], ring.left[i], ring.left[i1], ring.left[i2]),
            hermite(ring.right[im1], ring.right[i], ring.right[i1], ring.right[i2])};
}

// [audio] One output sample of a voice at a playback ratio (1/16..16), splicing in whole
// periods of periodSamples. tight: the lead under hard tuning near unity knob, which keeps
// grains short. live: the low-latency cross-fade. Without listen the heads move and splice
// as they would, but nothing is read: silence out, for a voice path that sleeps.
StereoSample shiftVoice(VoiceRecord& voice, const RingView& ring, float ratio, float periodSamples,
                        bool tight, bool live, bool listen = true) noexcept;

}  // namespace qv
