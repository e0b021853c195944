// A pitch shifter that keeps the voice's formants where they are: pitch-synchronous
// grains, each about two periods of the input centred on one of its pitch pulses and
// shaped by a raised cosine, are laid down one output period apart without resampling
// their content, so the spectral envelope the grain carries stays as it was sung while
// the harmonics move. A formant ratio other than 1 reads the grain content faster or
// slower, which moves the envelope by that ratio and leaves the pitch to the spacing.
// Unvoiced input passes at ratio 1 (grains of 5 ms laid back to back, which sum to the
// input).
//
// Time alignment: every grain is taken from the input one centre's delay before the
// moment its middle plays, to within half a period (the snap to a pitch pulse), so the
// voice keeps the same latency as the resampling shifter whatever the ratio.
#pragma once

#include <array>
#include <cstdint>

#include "engine/voice_shifter.h"

namespace qv {

struct GrainVoice {
    struct Grain {
        float delay = 0.f;  // where its next sample is read, behind the newest sample
        float step = 0.f;   // delay change per output sample: 1 - formant ratio
        float inverseLength = 0.f;
        float gain = 1.f;
        int age = 0;
        int length = 0;  // 0: the slot is free
    };
    static constexpr int kMaxGrains = 12;
    std::array<Grain, kMaxGrains> grains{};
    float untilNext = 0.f;   // output samples until the next grain starts
    double clock = 0.0;      // output samples so far: the newest input sample's time
    double lastMark = -1.0;  // input time of the last grain's pitch pulse; < 0: none
    int polarity = 0;        // the sign of the pulses followed; 0: not chosen yet
    bool ready = false;
};

// [audio] One output sample. ratio: playback ratio of the pitch (1/4..4); periodSamples:
// the input's period; formantRatio: 1/2..2 (1 keeps the envelope); voiced: whether the
// period is a voice's (else the input passes at ratio 1); centre: the voice's delay.
StereoSample shiftGrains(GrainVoice& voice, const RingView& ring, float ratio, float periodSamples,
                         float formantRatio, bool voiced, float centre) noexcept;

}  // namespace qv
