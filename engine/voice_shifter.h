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
    int lookback;  // the detector's window plus lag, for the tight delay floor
};

struct StereoSample {
    float left;
    float right;
};

// [audio] Cubic (4-point Hermite) read delaySamples behind the newest sample, clamped into
// the ring.
StereoSample readRing(const RingView& ring, float delaySamples) noexcept;

// [audio] One output sample of a voice at a playback ratio (1/16..16), splicing in whole
// periods of periodSamples. tight: the lead under hard tuning near unity knob, which keeps
// grains short. live: the low-latency bounds.
StereoSample shiftVoice(VoiceRecord& voice, const RingView& ring, float ratio, float periodSamples,
                        bool tight, bool live) noexcept;

}  // namespace qv
