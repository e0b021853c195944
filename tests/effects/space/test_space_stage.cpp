// The engine's Space stage around the unit: ducking, the wet sum and the frozen state at
// SpcRev 0.005 or below.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/fast_math.h"
#include "space_test_support.h"

namespace qv::test {
namespace {

struct DuckCase {
    float duckDepth;  // SpcDuck
    float level;      // held peak of the chain signal
};

class SpaceDucking : public ::testing::TestWithParam<DuckCase> {};

// A held level drives the duck gain to -24 dB x SpcDuck x clamp((level - 0.008) x 8, 0, 1);
// when the voice stops it releases back to 0 dB.
TEST_P(SpaceDucking, HeldLevelSetsTheDuckGain) {
    const DuckCase c = GetParam();
    SpaceUnit unit = makeSpace(44100.f, SpaceUnitSettings{});
    unit.setMix(0.5f, c.duckDepth);
    for (int t = 0; t < 20000; ++t) {
        if (t == 45) {  // attack coefficient 0.05: 90 % after 45 samples
            EXPECT_NEAR(unit.duckLevel(), c.level * (1.f - std::pow(0.95f, 45.f)), 1e-4f);
        }
        float l = (t & 1) ? c.level : -c.level;  // peak held at `level` on both channels
        float r = -l;
        unit.processStage(l, r);
    }
    const float k = std::clamp((c.level - 0.008f) * 8.f, 0.f, 1.f);
    EXPECT_NEAR(unit.duckGainDb(), -24.f * c.duckDepth * k, 0.01f);
    EXPECT_NEAR(unit.duckLevel(), c.level, 1e-4f);

    for (int t = 0; t < 20000; ++t) {
        if (t == 1535) {  // release coefficient 0.0015: down to a tenth after 1535 samples
            EXPECT_NEAR(unit.duckLevel(), c.level * std::pow(1.f - 0.0015f, 1535.f), 1e-4f);
        }
        float l = 0.f, r = 0.f;
        unit.processStage(l, r);
    }
    EXPECT_GT(unit.duckGainDb(), -0.01f);
}

INSTANTIATE_TEST_SUITE_P(Table, SpaceDucking,
                         ::testing::Values(DuckCase{1.f, 0.5f}, DuckCase{1.f, 0.133f},
                                           DuckCase{0.5f, 0.5f}, DuckCase{0.75f, 0.07f},
                                           DuckCase{1.f, 0.006f}, DuckCase{0.f, 0.5f}));

// The stage adds the unit's wet output at dbToGain(duck gain) x SpcRev x 1.2 on top of the
// unchanged chain signal.
TEST(SpaceStage, WetSumFollowsAmountAndDuckGain) {
    const float amounts[] = {1.f, 0.3f};
    const float ducks[] = {0.f, 1.f};
    for (float amount : amounts) {
        for (float duck : ducks) {
            SpaceUnit stage = makeSpace(44100.f, SpaceUnitSettings{});
            SpaceUnit reference = makeSpace(44100.f, SpaceUnitSettings{});
            stage.setMix(amount, duck);
            TestRandom rng;
            double worst = 0.0, wetPeak = 0.0;
            float deepestDuckDb = 0.f;
            for (int t = 0; t < 20000; ++t) {
                const float inL = t < 10000 ? rng.uniform(-0.4f, 0.4f) : 0.f;
                const float inR = t < 10000 ? rng.uniform(-0.4f, 0.4f) : 0.f;
                float l = inL, r = inR;
                stage.processStage(l, r);
                const SpaceStereo wet = reference.process(inL, inR);
                const float g = dsp::dbToGain(stage.duckGainDb()) * amount * 1.2f;
                worst = std::max(worst, static_cast<double>(std::fabs((l - inL) - g * wet.left)));
                worst = std::max(worst, static_cast<double>(std::fabs((r - inR) - g * wet.right)));
                wetPeak = std::max(wetPeak, static_cast<double>(std::fabs(g * wet.left)));
                deepestDuckDb = std::min(deepestDuckDb, stage.duckGainDb());
            }
            EXPECT_GT(wetPeak, 0.01) << amount << " " << duck;
            EXPECT_LT(worst, 1e-6) << amount << " " << duck;
            // Noise peaking near 0.4 ducks by most of the 24 dB.
            EXPECT_EQ(deepestDuckDb < -20.f, duck == 1.f) << amount << " " << duck;
        }
    }
}

// SpcRev at 0.005 or below: the chain passes untouched, the duck gain reads 0 and the unit
// is frozen, so raising SpcRev later resumes the tail exactly where it stopped.
TEST(SpaceStage, LowAmountFreezesTheUnit) {
    SpaceUnit frozen = makeSpace(44100.f, SpaceUnitSettings{});
    SpaceUnit running = makeSpace(44100.f, SpaceUnitSettings{});
    frozen.setMix(0.5f, 0.f);
    running.setMix(0.5f, 0.f);
    for (int t = 0; t < 3000; ++t) {
        float x = t < 500 ? 0.3f * std::sin(0.07f * static_cast<float>(t)) : 0.f;
        float a = x, b = x, c = x, d = x;
        frozen.processStage(a, b);
        running.processStage(c, d);
    }
    frozen.setMix(0.005f, 1.f);
    for (int t = 0; t < 5000; ++t) {
        const float x = 0.2f * std::sin(0.01f * static_cast<float>(t));
        float l = x, r = -x;
        frozen.processStage(l, r);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, -x);
        ASSERT_EQ(frozen.duckGainDb(), 0.f);
    }
    frozen.setMix(0.5f, 0.f);
    double tail = 0.0;
    for (int t = 0; t < 20000; ++t) {
        float a = 0.f, b = 0.f, c = 0.f, d = 0.f;
        frozen.processStage(a, b);
        running.processStage(c, d);
        ASSERT_EQ(a, c) << "sample " << t;
        ASSERT_EQ(b, d) << "sample " << t;
        tail = std::max(tail, static_cast<double>(std::fabs(a)));
    }
    EXPECT_GT(tail, 1e-3);
}

// Switching the plug-in off clears the unit: no tail afterwards, the duck state released,
// the smoothed delay and the modulation phases kept.
TEST(SpaceStage, ClearSilencesTheTail) {
    SpaceUnit unit = makeSpace(44100.f, SpaceUnitSettings{});
    unit.setMix(1.f, 1.f);
    for (int t = 0; t < 5000; ++t) {
        float l = 0.3f * std::sin(0.05f * static_cast<float>(t)), r = l;
        unit.processStage(l, r);
    }
    ASSERT_LT(unit.duckGainDb(), -1.f);
    const double delay = unit.echo().smoothedDelaySamples();
    const float phase = unit.comb(0, 3).phase;
    unit.clear();
    EXPECT_EQ(unit.duckGainDb(), 0.f);
    EXPECT_EQ(unit.duckLevel(), 0.f);
    EXPECT_EQ(unit.echo().smoothedDelaySamples(), delay);
    EXPECT_EQ(unit.comb(0, 3).phase, phase);
    for (int t = 0; t < 100000; ++t) {
        float l = 0.f, r = 0.f;
        unit.processStage(l, r);
        ASSERT_EQ(l, 0.f) << "sample " << t;
        ASSERT_EQ(r, 0.f) << "sample " << t;
    }
}

// Before the first reset there is nothing to ring: silence, and the chain passes.
TEST(SpaceStage, UnpreparedUnitIsSilent) {
    SpaceUnit unit;
    unit.setMix(1.f, 0.f);
    const SpaceStereo wet = unit.process(0.5f, -0.5f);
    EXPECT_EQ(wet.left, 0.f);
    EXPECT_EQ(wet.right, 0.f);
    float l = 0.25f, r = -0.25f;
    unit.processStage(l, r);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(r, -0.25f);
}

}  // namespace
}  // namespace qv::test
