// What the unit does to real signals: transparency, freeze, scrub, reverse, pitch,
// transients, the wet/dry blend and jitter panning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/fast_math.h"
#include "engine/effects/warp_unit.h"
#include "warp_test_support.h"

namespace qv {
namespace {

using test::kRate;

std::vector<float> copyOf(std::span<const float> x) {
    return {x.begin(), x.end()};
}

struct PassCase {
    float mix;
    bool freeze;
};

TEST(WarpSignal, MixBelowThresholdIsBitExactPassThrough) {
    const PassCase cases[] = {{0.f, false}, {0.0009f, false}, {0.0009f, true}, {0.f, true}};
    for (const PassCase& c : cases) {
        // Content first, so that a held unit has something it could play.
        WarpUnit unit = test::makeUnit(test::wetSettings());
        test::runMono(unit, test::sine(330.0, 50000));
        const auto ringBefore = copyOf(unit.ringLeft());
        const int writeBefore = unit.writeIndex();

        WarpUnitSettings s = test::wetSettings();
        s.mix = c.mix;
        s.freeze = c.freeze;
        unit.configure(s);
        EXPECT_EQ(unit.engaged(), c.freeze);
        std::vector<float> inL = test::noise(20000, 0.7f, 11);
        std::vector<float> inR = test::noise(20000, 0.7f, 12);
        inL[100] = 1e-40f;  // denormals pass as they are
        inR[101] = -1e-42f;
        for (std::size_t i = 0; i < inL.size(); ++i) {
            float l = inL[i];
            float r = inR[i];
            unit.process(l, r);
            ASSERT_EQ(std::memcmp(&l, &inL[i], sizeof l), 0) << "mix " << c.mix << " at " << i;
            ASSERT_EQ(std::memcmp(&r, &inR[i], sizeof r), 0) << "mix " << c.mix << " at " << i;
        }
        // Nothing recorded, nothing moved.
        EXPECT_EQ(unit.writeIndex(), writeBefore);
        EXPECT_EQ(copyOf(unit.ringLeft()), ringBefore);
    }
}

TEST(WarpSignal, FreshUnitBelowThresholdRecordsNothing) {
    WarpUnitSettings s;
    s.mix = 0.0009f;
    WarpUnit unit = test::makeUnit(s);
    const auto in = test::noise(5000, 0.5f, 3);
    EXPECT_EQ(test::runMono(unit, in), in);
    EXPECT_EQ(unit.writeIndex(), 0);
    EXPECT_FALSE(unit.hasContent());
    EXPECT_EQ(*std::max_element(unit.ringLeft().begin(), unit.ringLeft().end()), 0.f);
}

TEST(WarpSignal, FreezeSustainsTheLastRecordedAudio) {
    // Frozen grains start 662 samples apart in time but (at speed 0.1) only 6.62 apart in
    // the ring, so a tone lines up from grain to grain when 655.38 samples hold a whole
    // number of its periods; other tones are comb-filtered by the overlap.
    const double toneHz = 7.0 * kRate / (662.0 - 6.62);
    WarpUnit unit = test::makeUnit(test::wetSettings());
    test::runMono(unit, test::sine(toneHz, 200000));  // more than the whole ring
    WarpUnitSettings s = test::wetSettings();
    s.freeze = true;
    s.speed = 0.1f;
    unit.configure(s);
    const auto ringBefore = copyOf(unit.ringLeft());
    const int writeBefore = unit.writeIndex();

    // Whatever comes in now is neither recorded nor heard.
    const auto in = test::noise(88200, 0.5f, 5);
    const auto out = test::runMono(unit, in);
    const std::span<const float> lastSecond(out.data() + 44100, 44100);
    double tonePower = 0.0;
    for (double hz = toneHz - 2.0; hz <= toneHz + 2.0; hz += 0.125)
        tonePower = std::max(tonePower, test::tonePower(lastSecond, hz));
    const double toneEnergy = 2.0 * tonePower;  // amplitude^2 / 2
    const double total = test::rms(lastSecond) * test::rms(lastSecond);
    RecordProperty("toneShare", std::to_string(toneEnergy / total));
    EXPECT_GT(test::rms(lastSecond), 0.1);
    EXPECT_GT(toneEnergy / total, 0.8);
    double cross = 0.0;
    for (std::size_t i = 44100; i < out.size(); ++i) cross += static_cast<double>(out[i]) * in[i];
    const double correlation =
        cross / (44100.0 * test::rms(lastSecond) * test::rms({in.data() + 44100, 44100}));
    EXPECT_LT(std::fabs(correlation), 0.05);
    EXPECT_EQ(unit.writeIndex(), writeBefore);
    EXPECT_EQ(copyOf(unit.ringLeft()), ringBefore);

    // Live again: recording resumes where it stopped.
    s.freeze = false;
    unit.configure(s);
    const auto more = test::noise(10, 0.5f, 6);
    test::runMono(unit, more);
    EXPECT_EQ(unit.writeIndex(), (writeBefore + 10) % kWarpRingLength);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(unit.ringLeft()[static_cast<std::size_t>((writeBefore + i) % kWarpRingLength)],
                  more[static_cast<std::size_t>(i)]);
}

struct ScrubCase {
    float scrub;
    bool silentAfterwards;
};

TEST(WarpSignal, ScrubOneFollowsTheNewestAudio) {
    // After the tone stops, scrub 1 goes quiet at once; scrub 0.5 still plays the tone,
    // 76800 samples behind.
    const ScrubCase cases[] = {{1.f, true}, {0.5f, false}};
    for (const ScrubCase& c : cases) {
        WarpUnitSettings s = test::wetSettings();
        s.scrub = c.scrub;
        WarpUnit unit = test::makeUnit(s);
        test::runMono(unit, test::sine(440.0, 200000));
        const auto out = test::runConstant(unit, 0.f, 4000);
        const std::span<const float> tail(out.data() + 8, out.size() - 8);
        if (c.silentAfterwards) {
            for (float v : tail) ASSERT_EQ(v, 0.f);
        } else {
            EXPECT_GT(test::rms(tail), 0.1);
        }
    }
}

// Runs of |x| above a threshold, joined across gaps shorter than minGap.
std::vector<std::pair<std::size_t, std::size_t>> loudRuns(std::span<const float> x, float threshold,
                                                          std::size_t minGap) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold)
            continue;
        if (!runs.empty() && i - runs.back().second < minGap)
            runs.back().second = i + 1;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}

TEST(WarpSignal, ReversePlaysFrozenGrainsBackwards) {
    // The ring holds one swell: a 2 kHz tone rising over 200 samples, then cut. Forward
    // grains replay it rising; reversed grains start loud and fade.
    std::vector<float> recording(30000, 0.f);
    for (int i = 0; i < 200; ++i)
        recording[static_cast<std::size_t>(24800 + i)] =
            0.8f * (static_cast<float>(i) / 200.f) *
            static_cast<float>(std::sin(2.0 * std::numbers::pi * 2000.0 * i / kRate));
    for (bool reverse : {false, true}) {
        WarpUnit unit = test::makeUnit(test::wetSettings());
        test::runMono(unit, recording);
        WarpUnitSettings s = test::wetSettings();
        s.freeze = true;
        s.scrub = 0.125f;  // ring position 24000: the swell is 800 samples into each grain
        s.speed = 0.1f;
        s.reverse = reverse;
        unit.configure(s);
        test::runConstant(unit, 0.f, 3000);  // the live grains finish
        const auto out = test::runConstant(unit, 0.f, 20 * 662);
        const auto runs = loudRuns(out, 0.02f, 100);
        ASSERT_GE(runs.size(), 18u) << "reverse " << reverse;
        for (const auto& [begin, end] : runs) {
            if (begin == 0 || end + 100 > out.size())
                continue;  // cut by the capture
            const std::size_t mid = (begin + end) / 2;
            const double early = test::rms({out.data() + begin, mid - begin});
            const double late = test::rms({out.data() + mid, end - mid});
            if (reverse)
                EXPECT_GT(early, 1.5 * late) << "run at " << begin;
            else
                EXPECT_GT(late, 1.5 * early) << "run at " << begin;
        }
    }
}

struct PitchCase {
    float semitones;
    int cycles;  // per clock tick of 662 samples, of the phase drift between grains
};

TEST(WarpSignal, PitchMovesTheGrainsByTheRatio) {
    // Overlapping grains of a pitched tone drift apart in phase by (1 - ratio) x 662
    // samples per clock tick; a tone where that is a whole number of periods adds up
    // instead of cancelling (0 st: any tone).
    const PitchCase cases[] = {{0.f, 0}, {12.f, 7}, {-12.f, 3}, {7.f, 3}, {-5.f, 1}};
    for (const PitchCase& c : cases) {
        const double ratio = dsp::semitonesToRatio(c.semitones);
        const double inHz =
            c.cycles == 0 ? 441.0 : c.cycles * (kRate / 662.0) / std::fabs(1.0 - ratio);
        const double outHz = inHz * ratio;
        WarpUnitSettings s = test::wetSettings();
        s.pitchSemitones = c.semitones;
        WarpUnit unit = test::makeUnit(s);
        const auto out = test::runMono(unit, test::sine(inHz, 120000));
        const std::span<const float> tail(out.data() + out.size() - 16384, 16384);
        const double shifted = test::tonePower(tail, outHz);
        const double total = test::rms(tail) * test::rms(tail);
        EXPECT_GT(2.0 * shifted, 0.5 * total) << c.semitones << " st";
        if (c.semitones != 0.f) {
            EXPECT_LT(test::tonePower(tail, inHz), 0.01 * shifted) << c.semitones << " st";
        }
        EXPECT_GT(test::rms(tail), 0.1) << c.semitones << " st";
    }
}

TEST(WarpSignal, TransientLetsTheAttackThroughWhileTheTextureIsSilent) {
    WarpUnitSettings s = test::wetSettings();
    s.scrub = 0.f;  // the regular grains read 153600 samples back: nothing recorded there
    WarpUnit unit = test::makeUnit(s);
    test::runConstant(unit, 0.f, 2000);
    std::vector<float> burst(6000);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1000.0 *
                                                      static_cast<double>(i) / kRate));
    const auto out = test::runMono(unit, burst);
    // Before the transient grain reaches the burst, the output is the dry flash alone.
    float flash = 1.f;
    for (std::size_t i = 0; i < 28; ++i) {
        const float k = 0.35f * flash;
        flash *= 0.996f;
        EXPECT_FLOAT_EQ(out[i], k * burst[i]) << i;
    }
    // The short grain replays the attack; then only the silent texture remains.
    const double attack = test::rms({out.data(), 620});
    const double later = test::rms({out.data() + 3000, 3000});
    RecordProperty("attackRms", std::to_string(attack));
    EXPECT_GT(attack, 0.1);
    EXPECT_LT(later, 1e-3);
}

TEST(WarpSignal, MixBlendsDryAndWet) {
    auto in = test::sine(300.0, 100000);
    const auto bursts = test::noise(100000, 0.4f, 9);
    for (std::size_t i = 0; i < in.size(); ++i)
        if ((i / 5000) % 2 == 1)
            in[i] += bursts[i];
    WarpUnitSettings s = test::wetSettings();
    s.jitter = 0.6f;
    WarpUnit wet = test::makeUnit(s);
    s.mix = 0.3f;
    WarpUnit blended = test::makeUnit(s);
    const auto outWet = test::runMono(wet, in);
    const auto outBlend = test::runMono(blended, in);
    double difference = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_FLOAT_EQ(outBlend[i], 0.7f * in[i] + 0.3f * outWet[i]) << i;
        difference = std::max(difference, static_cast<double>(std::fabs(outWet[i] - in[i])));
    }
    EXPECT_GT(difference, 0.1);  // the wet path is not just the input
}

TEST(WarpSignal, JitterPansGrainsAcrossTheStereoField) {
    const auto in = test::sine(300.0, 100000);  // longer than the scrub lag of 76800
    for (float jitter : {0.f, 1.f}) {
        WarpUnitSettings s = test::wetSettings();
        s.jitter = jitter;
        WarpUnit unit = test::makeUnit(s);
        double maxSide = 0.0;
        for (float x : in) {
            float l = x;
            float r = x;
            unit.process(l, r);
            maxSide = std::max(maxSide, static_cast<double>(std::fabs(l - r)));
        }
        if (jitter == 0.f)
            EXPECT_EQ(maxSide, 0.0);
        else
            EXPECT_GT(maxSide, 0.02);
    }
}

}  // namespace
}  // namespace qv
