// Grain scheduling: when grains start, how long they last, where they read and at what
// rate and pan, checked against the unit's own state sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dsp/fast_math.h"
#include "engine/effects/warp_unit.h"
#include "warp_test_support.h"

namespace qv {
namespace {

using test::kRate;

struct Started {
    int sample;  // 1-based count of processed samples
    int index;
    WarpGrain grain;
    int writeIndex;
    float playHead;
    std::uint32_t randomBefore;
};

// Runs constant input and records every grain start.
std::vector<Started> runAndRecordStarts(WarpUnit& unit, float input, int n) {
    std::vector<Started> starts;
    for (int i = 1; i <= n; ++i) {
        const std::uint32_t before = unit.randomState();
        float l = input;
        float r = input;
        unit.process(l, r);
        for (int k : test::startedGrains(unit))
            starts.push_back({i, k, unit.grains()[static_cast<std::size_t>(k)], unit.writeIndex(),
                              unit.playHead(), before});
    }
    return starts;
}

// The read point's lag behind the write head at a grain's first and last sample; every
// read in between lies between the two.
void expectReadsInsideHistory(const Started& s) {
    const WarpGrain& g = s.grain;
    const double lag = test::ringDistance(g.start, s.writeIndex);
    const double travel = static_cast<double>(g.length) * g.rate;
    const double first = g.reverse ? lag - travel : lag;
    const double last = g.reverse ? lag + g.length : lag + g.length - travel;
    EXPECT_GE(std::min(first, last), 2.99) << "grain at sample " << s.sample;
    EXPECT_LE(std::max(first, last), 191998.01) << "grain at sample " << s.sample;
}

struct ClockCase {
    float rateHz;
    float grainMs;
    float grainLength;
    int interval;
};

TEST(WarpSchedule, RegularGrainsStartEveryQuarterGrain) {
    const ClockCase cases[] = {
        {44100.f, 10.f, 441.f, 111},      // 110.25 rounds up: the counter restarts at 0
        {44100.f, 60.f, 2646.f, 662},     //
        {44100.f, 250.f, 11025.f, 2757},  //
        {16000.f, 10.f, 256.f, 64},       // 160 samples raised to the 256 floor
        {48000.f, 37.5f, 1800.f, 450},    //
        {192000.f, 250.f, 48000.f, 12000},
    };
    for (const ClockCase& c : cases) {
        WarpUnitSettings s = test::wetSettings();
        s.grainMs = c.grainMs;
        WarpUnit unit = test::makeUnit(s, c.rateHz);
        EXPECT_EQ(unit.grainLengthSamples(), c.grainLength);
        // Silence: no transient, only the clock starts grains.
        const auto starts = runAndRecordStarts(unit, 0.f, 8 * c.interval + 5);
        ASSERT_EQ(starts.size(), 8u) << c.rateHz << " Hz, " << c.grainMs << " ms";
        for (std::size_t k = 0; k < starts.size(); ++k) {
            EXPECT_EQ(starts[k].sample, static_cast<int>(k + 1) * c.interval);
            EXPECT_EQ(starts[k].grain.length, c.grainLength);
            EXPECT_FALSE(starts[k].grain.reverse);
        }
    }
}

TEST(WarpSchedule, JitterZeroPlacesExactlyAndDrawsOncePerGrain) {
    WarpUnitSettings s = test::wetSettings();
    s.scrub = 0.5f;
    s.pitchSemitones = 7.f;
    WarpUnit unit = test::makeUnit(s);
    const float ratio = unit.pitchRatio();
    EXPECT_NEAR(ratio, std::exp2(7.0 / 12.0), 7.6e-4 * ratio);
    const auto starts = runAndRecordStarts(unit, 0.f, 30000);
    ASSERT_GE(starts.size(), 40u);
    std::uint32_t expectedRandom = WarpUnit::kRandomSeed;
    for (const Started& st : starts) {
        // Half the scrub reach behind the write head.
        EXPECT_EQ(st.grain.start, test::ringDistance(76800.0, st.writeIndex));
        EXPECT_EQ(st.grain.rate, ratio);
        EXPECT_EQ(st.grain.gainL, 1.f);
        EXPECT_EQ(st.grain.gainR, 1.f);
        EXPECT_EQ(st.randomBefore, expectedRandom);
        expectedRandom = test::lcgNext(expectedRandom);
    }
    EXPECT_EQ(unit.randomState(), expectedRandom);
}

TEST(WarpSchedule, JitterScattersPositionRateAndPanFromTheGenerator) {
    WarpUnitSettings s = test::wetSettings();
    s.jitter = 0.7f;
    s.pitchSemitones = 12.f;
    WarpUnit unit = test::makeUnit(s);
    ASSERT_EQ(unit.pitchRatio(), 2.f);
    const float g = unit.grainLengthSamples();
    const auto starts = runAndRecordStarts(unit, 0.f, 60000);
    ASSERT_GE(starts.size(), 80u);
    float minRate = 10.f;
    float maxRate = 0.f;
    int leftLouder = 0;
    int rightLouder = 0;
    for (const Started& st : starts) {
        const std::uint32_t r1 = test::lcgNext(st.randomBefore);
        const std::uint32_t r2 = test::lcgNext(r1);
        const std::uint32_t r3 = test::lcgNext(r2);
        const float u1 = test::lcgDraw(r1);
        const float u2 = test::lcgDraw(r2);
        const float u3 = test::lcgDraw(r3);
        const float x =
            static_cast<float>(st.writeIndex) - 0.5f * 153600.f + (u1 - 0.5f) * 0.7f * g * 3.f;
        EXPECT_EQ(st.grain.start, wrapRingPosition(x));
        EXPECT_EQ(st.grain.rate, 2.f * (1.f + (u2 - 0.5f) * 0.7f * 0.08f));
        const float p = (u3 - 0.5f) * 0.7f * 0.6f;
        EXPECT_EQ(st.grain.gainL, std::clamp(1.f - p, 0.f, 1.f));
        EXPECT_EQ(st.grain.gainR, std::clamp(1.f + p, 0.f, 1.f));
        minRate = std::min(minRate, st.grain.rate);
        maxRate = std::max(maxRate, st.grain.rate);
        leftLouder += st.grain.gainL > st.grain.gainR ? 1 : 0;
        rightLouder += st.grain.gainR > st.grain.gainL ? 1 : 0;
    }
    // 0.7 jitter: up to +-2.8 % around the octave, both ways; pan both ways.
    EXPECT_GE(minRate, 2.f * 0.972f);
    EXPECT_LE(maxRate, 2.f * 1.028f);
    EXPECT_GT(maxRate - minRate, 2.f * 0.04f);
    EXPECT_GT(leftLouder, 10);
    EXPECT_GT(rightLouder, 10);
}

TEST(WarpSchedule, FullJitterKeepsRateWithinFourPercent) {
    WarpUnitSettings s = test::wetSettings();
    s.jitter = 1.f;
    s.pitchSemitones = 12.f;
    WarpUnit unit = test::makeUnit(s);
    const auto starts = runAndRecordStarts(unit, 0.f, 100000);
    float minRate = 10.f;
    float maxRate = 0.f;
    for (const Started& st : starts) {
        minRate = std::min(minRate, st.grain.rate);
        maxRate = std::max(maxRate, st.grain.rate);
        EXPECT_GE(std::min(st.grain.gainL, st.grain.gainR), 0.7f);
        EXPECT_EQ(std::max(st.grain.gainL, st.grain.gainR), 1.f);
    }
    EXPECT_GE(minRate, 1.92f);
    EXPECT_LE(maxRate, 2.08f);
    EXPECT_LT(minRate, 1.94f);
    EXPECT_GT(maxRate, 2.06f);
}

TEST(WarpSchedule, ReverseAppliesToRegularGrainsOnly) {
    WarpUnitSettings s = test::wetSettings();
    s.reverse = true;
    WarpUnit unit = test::makeUnit(s);
    auto starts = runAndRecordStarts(unit, 0.f, 3000);
    ASSERT_FALSE(starts.empty());
    for (const Started& st : starts) EXPECT_TRUE(st.grain.reverse);
    // A burst after the silence starts the transient grain, which plays forwards.
    starts = runAndRecordStarts(unit, 0.5f, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].grain.reverse);
    EXPECT_EQ(starts[0].grain.length, unit.transientLengthSamples());
}

struct TransientCase {
    float rateHz;
    float length;
};

TEST(WarpSchedule, TransientStartsTheShortGrainOnTheNewestAudio) {
    const TransientCase cases[] = {
        {44100.f, 617.4f}, {16000.f, 224.f}, {96000.f, 1024.f}, {4000.f, 64.f}};
    for (const TransientCase& c : cases) {
        WarpUnitSettings s = test::wetSettings();
        s.jitter = 1.f;  // the transient grain ignores jitter
        WarpUnit unit = test::makeUnit(s, c.rateHz);
        test::runConstant(unit, 0.f, 20);  // shorter than any grain clock
        const std::uint32_t randomBefore = unit.randomState();
        const auto starts = runAndRecordStarts(unit, 0.5f, 1);
        ASSERT_EQ(starts.size(), 1u) << c.rateHz;
        const WarpGrain& g = starts[0].grain;
        EXPECT_FLOAT_EQ(g.length, c.length);
        EXPECT_EQ(g.rate, 1.f);
        EXPECT_EQ(g.gainL, 1.f);
        EXPECT_EQ(g.gainR, 1.f);
        EXPECT_EQ(g.start, wrapRingPosition(static_cast<float>(unit.writeIndex()) - 32.f));
        EXPECT_EQ(unit.flash(), 0.996f);  // 1, then one step of decay
        EXPECT_EQ(unit.randomState(), randomBefore);
    }
}

TEST(WarpSchedule, TransientWaitsForTheFlashToDecay) {
    WarpUnit unit = test::makeUnit(test::wetSettings());
    test::runConstant(unit, 0.f, 100);
    // A steady tone after silence: the onset, perhaps once more while the slow envelope
    // is still rising, then nothing while the tone holds.
    std::vector<int> transients;
    const auto tone = test::sine(220.0, 88200);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        float l = tone[i];
        float r = tone[i];
        unit.process(l, r);
        for (int k : test::startedGrains(unit))
            if (unit.grains()[static_cast<std::size_t>(k)].length == unit.transientLengthSamples())
                transients.push_back(static_cast<int>(i));
    }
    ASSERT_FALSE(transients.empty());
    EXPECT_LE(transients.front(), 2);  // sin(0) = 0: the first loud sample is the second
    for (std::size_t k = 1; k < transients.size(); ++k)
        EXPECT_GE(transients[k] - transients[k - 1], 1723);  // 0.996^1723 > 0.001
    EXPECT_LE(transients.back(), 4000);
}

TEST(WarpSchedule, NoTransientGrainWhileFrozen) {
    WarpUnit unit = test::makeUnit(test::wetSettings());
    test::runConstant(unit, 0.f, 100);
    WarpUnitSettings s = test::wetSettings();
    s.freeze = true;
    unit.configure(s);
    const auto starts = runAndRecordStarts(unit, 0.8f, 5000);
    ASSERT_FALSE(starts.empty());
    for (const Started& st : starts) EXPECT_EQ(st.grain.length, unit.grainLengthSamples());
    EXPECT_EQ(unit.flash(), 0.f);
}

TEST(WarpSchedule, PitchedUpTransientGrainStaysBehindTheWriteHead) {
    WarpUnitSettings s = test::wetSettings();
    s.pitchSemitones = 12.f;
    WarpUnit unit = test::makeUnit(s);
    test::runConstant(unit, 0.f, 20);
    const auto starts = runAndRecordStarts(unit, 0.5f, 1);
    ASSERT_EQ(starts.size(), 1u);
    // Twice as fast over 617.4 samples: it must start 617.4 + 3 samples back, not 32.
    EXPECT_NEAR(test::ringDistance(starts[0].grain.start, starts[0].writeIndex), 620.4, 0.02);
    expectReadsInsideHistory(starts[0]);
}

struct LiveCase {
    float scrub;
    float pitch;
    bool reverse;
    float jitter;
};

TEST(WarpSchedule, LiveGrainsNeverReadAcrossTheWriteHead) {
    const LiveCase cases[] = {
        {1.f, 0.f, false, 0.f},   {1.f, 24.f, false, 0.f}, {1.f, 0.f, true, 0.f},
        {0.99f, 12.f, true, 1.f}, {0.f, -24.f, true, 1.f}, {0.f, -24.f, false, 1.f},
        {0.5f, 12.f, true, 1.f},
    };
    for (const LiveCase& c : cases) {
        for (float rate : {44100.f, 192000.f}) {
            WarpUnitSettings s = test::wetSettings();
            s.scrub = c.scrub;
            s.pitchSemitones = c.pitch;
            s.reverse = c.reverse;
            s.jitter = c.jitter;
            s.grainMs = 250.f;
            WarpUnit unit = test::makeUnit(s, rate);
            const auto starts = runAndRecordStarts(unit, 0.f, 40000);
            ASSERT_FALSE(starts.empty());
            for (const Started& st : starts) expectReadsInsideHistory(st);
        }
    }
    // Scrub 1, forwards at pitch 0: three samples behind, the newest the cubic read allows.
    WarpUnitSettings s = test::wetSettings();
    s.scrub = 1.f;
    WarpUnit unit = test::makeUnit(s);
    const auto starts = runAndRecordStarts(unit, 0.f, 3000);
    ASSERT_FALSE(starts.empty());
    for (const Started& st : starts)
        EXPECT_EQ(test::ringDistance(st.grain.start, st.writeIndex), 3.0);
}

struct FrozenCase {
    float scrub;
    float speed;
};

TEST(WarpSchedule, FrozenGrainsStartAtScrubPlusThePlayHead) {
    const FrozenCase cases[] = {{0.f, 0.1f}, {0.f, 4.f}, {0.25f, 1.f}, {0.75f, 2.5f}, {1.f, 1.f}};
    for (const FrozenCase& c : cases) {
        WarpUnitSettings s = test::wetSettings();
        s.speed = c.speed;
        WarpUnit unit = test::makeUnit(s);
        test::runConstant(unit, 0.f, 5000);  // live: the play head runs at full speed
        EXPECT_NEAR(unit.playHead(), 5000.0 * c.speed, 0.5);
        s.freeze = true;
        s.scrub = c.scrub;
        unit.configure(s);
        EXPECT_EQ(unit.playHead(), 0.f);  // freezing anchors the scan at the scrub position
        unit.configure(s);                // configuring again changes nothing
        const auto starts = runAndRecordStarts(unit, 0.f, 20000);
        ASSERT_GE(starts.size(), 20u);
        for (const Started& st : starts) {
            EXPECT_EQ(st.grain.start, wrapRingPosition(c.scrub * 192000.f + st.playHead));
            EXPECT_NEAR(st.playHead, 0.1 * c.speed * st.sample, 1e-3 * st.sample);
        }
        // The first grain reads within a few samples of the scrub position.
        EXPECT_LT(std::fabs(test::ringDifference(starts[0].grain.start, c.scrub * 192000.0)),
                  0.1 * c.speed * 700.0);
    }
}

TEST(WarpSchedule, RegularStartSkippedWhenAllSixPlay) {
    WarpUnitSettings s = test::wetSettings();
    s.grainMs = 250.f;  // 11025 samples, one every 2757
    WarpUnit unit = test::makeUnit(s);
    test::runConstant(unit, 0.f, 4 * 2757);
    ASSERT_EQ(test::activeGrains(unit), 4);
    // Short grains join the four long ones, which play on to their end.
    s.grainMs = 10.f;  // one every 111
    unit.configure(s);
    test::runConstant(unit, 0.f, 222);
    ASSERT_EQ(test::activeGrains(unit), 6);
    const std::uint32_t randomFull = unit.randomState();
    auto starts = runAndRecordStarts(unit, 0.f, 222);  // two clock ticks, no room
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(unit.randomState(), randomFull);  // no start, no draw
    EXPECT_EQ(test::activeGrains(unit), 6);
    // The first short grain ends 441 samples after its start; the next tick takes its slot.
    starts = runAndRecordStarts(unit, 0.f, 111);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].grain.length, 441.f);
}

TEST(WarpSchedule, TransientReplacesTheOldestGrainWhenAllSixPlay) {
    WarpUnitSettings s = test::wetSettings();
    s.grainMs = 250.f;
    WarpUnit unit = test::makeUnit(s);
    test::runConstant(unit, 0.f, 4 * 2757);
    s.grainMs = 10.f;
    unit.configure(s);
    test::runConstant(unit, 0.f, 250);
    ASSERT_EQ(test::activeGrains(unit), 6);
    std::array<WarpGrain, kWarpGrainCount> before{};
    std::copy(unit.grains().begin(), unit.grains().end(), before.begin());
    std::size_t oldest = 0;
    for (std::size_t k = 1; k < before.size(); ++k)
        if (before[k].age > before[oldest].age)
            oldest = k;
    ASSERT_EQ(before[oldest].length, 11025.f);  // the first long grain
    const auto starts = runAndRecordStarts(unit, 0.5f, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(static_cast<std::size_t>(starts[0].index), oldest);
    EXPECT_EQ(starts[0].grain.length, unit.transientLengthSamples());
    for (std::size_t k = 0; k < before.size(); ++k) {
        if (k != oldest) {
            EXPECT_EQ(unit.grains()[k].age, before[k].age + 1.f);  // the others play on
        }
    }
}

}  // namespace
}  // namespace qv
