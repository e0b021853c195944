// Sizing at reset and the comb, damping and low-cut values reconfigure() derives.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "space_test_support.h"

namespace qv::test {
namespace {

TEST(SpaceConfig, ConstructionValues) {
    // No reset() is called here, so these are the values of construction alone. The echo starts
    // already settled at 35 ms x 44.1 = 1543.5 samples. The coefficient is a fixed 0.977, not the
    // derived value: 160 Hz at 44100 would give about 0.9777.
    const SpaceUnit unit;
    EXPECT_EQ(unit.settings().type, kSpacePlate);
    EXPECT_FLOAT_EQ(unit.settings().decaySeconds, 2.8f);
    EXPECT_FLOAT_EQ(unit.settings().preDelayMs, 35.f);
    EXPECT_FLOAT_EQ(unit.settings().delayWidth, 0.8f);
    EXPECT_FLOAT_EQ(unit.settings().reverbWidth, 1.4f);
    EXPECT_FLOAT_EQ(unit.settings().damping, 0.35f);
    EXPECT_FLOAT_EQ(unit.settings().lowCutHz, 160.f);
    EXPECT_EQ(unit.echo().smoothedDelaySamples(), 1543.5);
    EXPECT_FLOAT_EQ(unit.lowCutCoef(), 0.977f);
}

// requestedHz goes into reset() and rateHz is what the unit must report afterwards; they differ
// where the request is too low to be used.
struct SizeCase {
    float requestedHz;
    float rateHz;
    std::size_t firstComb;  // left comb 0
    std::size_t lastComb;   // right comb 7
    std::size_t firstAllpass;
    std::size_t lastAllpass;
};

class SpaceSizing : public ::testing::TestWithParam<SizeCase> {};

// Comb buffers: trunc(L x rate / 44100 x 1.45) + 64; all-passes trunc(L x rate / 44100).
// Rates of 8000 Hz or less size for 44100.
TEST_P(SpaceSizing, BuffersScaleWithTheRate) {
    const SizeCase c = GetParam();
    SpaceUnit unit;
    unit.reset(c.requestedHz);
    EXPECT_EQ(unit.sampleRateHz(), c.rateHz);
    EXPECT_EQ(unit.comb(0, 0).buffer.size(), c.firstComb);
    EXPECT_EQ(unit.comb(1, 7).buffer.size(), c.lastComb);
    EXPECT_EQ(unit.allpass(0, 0).buffer.size(), c.firstAllpass);
    EXPECT_EQ(unit.allpass(1, 2).buffer.size(), c.lastAllpass);
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < kSpaceCombs; ++k) {
            // The depth is 3.5 samples at 44100 Hz and grows with the rate, to about 7.62 at
            // 96000, so the modulation spans the same time.
            EXPECT_FLOAT_EQ(unit.comb(ch, k).depth, 3.5f * c.rateHz / 44100.f);
            // The modulation keeps its speed in Hz at every rate.
            EXPECT_NEAR(unit.comb(ch, k).phaseStep * c.rateHz,
                        makeSpace(44100.f, {}).comb(ch, k).phaseStep * 44100.f, 1e-3);
        }
    }
}

// For 96000 Hz, comb length 1087 gives 1087 x 96000 / 44100 x 1.45 = 3431.08, so 3431 + 64 = 3495.
// The last all-pass, 701, gives 1525.99 and must truncate to 1525, not round to 1526. The 8000 Hz
// row sits exactly on the limit and still falls back to 44100.
INSTANTIATE_TEST_SUITE_P(Table, SpaceSizing,
                         ::testing::Values(SizeCase{44100.f, 44100.f, 1640, 3414, 223, 701},
                                           SizeCase{0.f, 44100.f, 1640, 3414, 223, 701},
                                           SizeCase{8000.f, 44100.f, 1640, 3414, 223, 701},
                                           SizeCase{96000.f, 96000.f, 3495, 7358, 485, 1525}));

// The type and decay go in as raw settings, so rows may hold values out of range; delay and
// feedback are what must come out after limiting.
struct CombCase {
    int type;
    float decaySeconds;
    int channel;
    int index;
    int delay;
    float feedback;
};

class SpaceCombs : public ::testing::TestWithParam<CombCase> {};

// Delay = trunc(L x size factor); feedback 0.001^(n / rate / decay) limited to 0.4..0.985.
TEST_P(SpaceCombs, DelayAndFeedback) {
    const CombCase c = GetParam();
    SpaceUnitSettings s;
    s.type = c.type;
    s.decaySeconds = c.decaySeconds;
    const SpaceUnit unit = makeSpace(44100.f, s);
    const CombLine& comb = unit.comb(c.channel, c.index);
    EXPECT_EQ(comb.delay, c.delay);
    // The expected values are written to five decimals, so the tolerance of 5e-5 leaves room for
    // their rounding.
    EXPECT_NEAR(comb.feedback, c.feedback, 5e-5f);
}

// Plate at 0.2 s: 1087 / 44100 / 0.2 = 0.12324, and 0.001 to that power is 0.42685. The exponent
// uses the delay after truncation, so Hall's first comb counts 1358 samples. Longer combs get less
// feedback for the same decay, which is why the first comb meets the upper limit and the last one
// the lower.
INSTANTIATE_TEST_SUITE_P(
    Table, SpaceCombs,
    ::testing::Values(CombCase{kSpaceHall, 15.f, 0, 0, 1358, 0.985f},  // 0.98592 capped
                      CombCase{kSpaceHall, 15.f, 1, 7, 2888, 0.97029f},
                      CombCase{kSpacePlate, 0.2f, 0, 0, 1087, 0.42685f},
                      CombCase{kSpacePlate, 0.2f, 1, 7, 2311, 0.4f},  // 0.1637 raised
                      CombCase{kSpaceBooth, 2.8f, 0, 0, 652, 0.96418f},
                      CombCase{kSpaceBooth, 2.8f, 1, 7, 1386, 0.92539f},
                      CombCase{kSpaceShimmer, 2.8f, 0, 0, 1250, 0.93246f},
                      CombCase{kSpaceCascade, 2.8f, 1, 7, 2426, 0.87309f},
                      CombCase{kSpacePlate, 0.01f, 0, 0, 1087, 0.42685f},  // decay limited to 0.2
                      CombCase{kSpacePlate, 99.f, 0, 0, 1087, 0.985f},     // and to 15
                      CombCase{17, 2.8f, 0, 0, 1087, 0.94100f}));          // unknown: Plate size

// The damping copy is limited to 0.05..0.85; the low cut to 20..600 Hz, giving the input
// high-pass coefficient 1 / (1 + 2 pi f / rate).
TEST(SpaceConfig, DampingAndLowCutLimits) {
    struct Case {
        float damping, expectedDamp, lowCutHz, expectedCutHz;
    };
    // One row lies inside both ranges, one above both and one below both.
    const Case cases[] = {
        {0.35f, 0.35f, 500.f, 500.f}, {0.99f, 0.85f, 1000.f, 600.f}, {0.f, 0.05f, 5.f, 20.f}};
    for (const Case& c : cases) {
        SpaceUnitSettings s;
        s.damping = c.damping;
        s.lowCutHz = c.lowCutHz;
        const SpaceUnit unit = makeSpace(44100.f, s);
        for (int k = 0; k < kSpaceCombs; ++k) EXPECT_FLOAT_EQ(unit.comb(1, k).damp, c.expectedDamp);
        const float expected =
            1.f / (1.f + 2.f * std::numbers::pi_v<float> * c.expectedCutHz / 44100.f);
        EXPECT_FLOAT_EQ(unit.lowCutCoef(), expected) << c.lowCutHz;
    }
    SpaceUnitSettings s;
    s.lowCutHz = 500.f;
    // A literal checks the formula itself, as the loop above computes its expectation the same
    // way: 2 pi x 500 / 44100 = 0.07124, and 1 / 1.07124 = 0.9335.
    EXPECT_NEAR(makeSpace(44100.f, s).lowCutCoef(), 0.9335f, 1e-4f);
}

// Pre-delay and widths act at once; type, decay, damping and low cut wait for
// reconfigure(), which keeps the buffers' contents.
TEST(SpaceConfig, SettingsTakeEffectWhereTheyShould) {
    SpaceUnit unit = makeSpace(44100.f, SpaceUnitSettings{});
    // A short burst followed by silence leaves a tail in the comb buffers, so the comparison at
    // the end is not one of empty buffers.
    for (int t = 0; t < 3000; ++t) unit.process(t < 100 ? 0.5f : 0.f, 0.f);
    SpaceUnitSettings s;
    s.type = kSpaceHall;
    s.decaySeconds = 9.f;
    s.damping = 0.6f;
    s.lowCutHz = 400.f;
    s.preDelayMs = 100.f;
    unit.setSettings(s);
    // 100 ms x 44.1 = 4410 samples, already in force before reconfigure(), while the comb checks
    // below still find the Plate delay and the old damping.
    EXPECT_FLOAT_EQ(unit.delayTargetSamples(), 4410.f);
    EXPECT_EQ(unit.comb(0, 0).delay, 1087);
    EXPECT_FLOAT_EQ(unit.comb(0, 0).damp, 0.35f);
    // This must be a copy, not a reference, or the last check would compare the buffer with
    // itself.
    const std::vector<float> before = unit.comb(0, 0).buffer;
    unit.reconfigure();
    EXPECT_EQ(unit.comb(0, 0).delay, 1358);
    EXPECT_FLOAT_EQ(unit.comb(0, 0).damp, 0.6f);
    EXPECT_NEAR(unit.lowCutCoef(), 1.f / (1.f + 2.f * std::numbers::pi_v<float> * 400.f / 44100.f),
                1e-6f);
    // Comparing whole vectors covers the size as well as the contents. The longer Hall delay of
    // 1358 fits in the 1640 samples reserved at reset(), so changing the type needs no resize.
    EXPECT_EQ(unit.comb(0, 0).buffer, before);
}

}  // namespace
}  // namespace qv::test
