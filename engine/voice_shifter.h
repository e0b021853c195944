// The time-domain pitch shifter every voice uses.
#pragma once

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

// [audio] Cubic (4-point Hermite) read delaySamples behind the newest sample, clamped into
// the ring.
StereoSample readRing(const RingView& ring, float delaySamples) noexcept;

// [audio] One output sample of a voice at a playback ratio (1/16..16), splicing in whole
// periods of periodSamples. tight: the lead under hard tuning near unity knob, which keeps
// grains short. live: the low-latency cross-fade. Without listen the heads move and splice
// as they would, but nothing is read: silence out, for a voice path that sleeps.
StereoSample shiftVoice(VoiceRecord& voice, const RingView& ring, float ratio, float periodSamples,
                        bool tight, bool live, bool listen = true) noexcept;

}  // namespace qv
