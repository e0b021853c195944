// The state of one voice of the pitch-synchronous shifter (engine/grain_shifter.h): the
// grains sounding and where the next one comes from.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

struct GrainVoice {
    struct Grain {
        float delay = 0.f;  // where its next sample is read, behind the newest sample
        float step = 0.f;   // delay change per output sample: 1 - formant ratio
        float inverseLength = 0.f;
        float gain = 1.f;
        int age = 0;
        int length = 0;  // samples it lasts (whether it sounds: GrainVoice::sounding)
    };
    // Grains overlap 2 x ratio / formant ratio deep: 16 at the limits (4 and 1/2), and one
    // more for a length rounded up. A grain with no free slot would leave a gap.
    static constexpr int kMaxGrains = 17;
    std::array<Grain, kMaxGrains> grains{};
    // Bit i set: grains[i] sounds. Every sample visits the few grains that sound, in slot
    // order, rather than every slot.
    std::uint32_t sounding = 0;
    static_assert(kMaxGrains <= 32);
    float untilNext = 0.f;       // output samples until the next grain starts
    double clock = 0.0;          // output samples so far: the newest input sample's time
    double lastMark = -1.0;      // input time of the last grain's pitch pulse; < 0: none
    int polarity = 0;            // the sign of the pulses followed; 0: not chosen yet
    float lastRatio = 1.f;       // the ratio of the last sample
    float sungShare = 1.f;       // the period sung between the pulses over the detector's
    bool restartOnStep = false;  // set by the caller: a step of the ratio starts a grain
    bool ready = false;
    // The likeness search between one grain's pulse and the next: the input it looks at
    // (a quarter period either side of the candidates' span plus a period; periods reach
    // 3200 samples at 192 kHz), and how many samples of the model period it compares.
    static constexpr int kLikenessPoints = 260;
    std::array<float, 4864> search{};
};

}  // namespace qv
