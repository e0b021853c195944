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

#include <cstdint>

#include "engine/grain_voice.h"
#include "engine/voice_shifter.h"

namespace qv {

// [audio] One output sample. ratio: playback ratio of the pitch (1/4..4); periodSamples:
// the input's period; formantRatio: 1/2..2 (1 keeps the envelope); voiced: whether the
// period is a voice's (else the input passes at ratio 1); centre: the voice's delay.
// follow (0..1): how far the output's period follows the period sung between the grains'
// pulses rather than periodSamples: 1 where the ratio is meant for the pitch as sung (a
// fixed shift, a correction that lets the sung pitch through), 0 where the ratio was
// worked out against periodSamples to land on a note (hard tuning). Without listen the
// grains come and go as they would, and nothing is read: silence out.
StereoSample shiftGrains(GrainVoice& voice, const RingView& ring, float ratio, float periodSamples,
                         float formantRatio, bool voiced, float centre, float follow = 0.f,
                         bool listen = true) noexcept;

// [audio] Whether the voice only passes unvoiced input: two grains of the unvoiced length a
// spacing apart, at one delay. Such a voice is the same every spacing, which is what lets
// it skip samples (restGrains).
bool grainsRepeat(const GrainVoice& voice, float sampleRateHz) noexcept;

// [audio] A voice of which grainsRepeat holds, as the given number of samples of unvoiced
// input would leave it; without reading anything, in a few steps.
void restGrains(GrainVoice& voice, std::int64_t samples, float sampleRateHz) noexcept;

}  // namespace qv
