// Every unit stays finite and inside its gain bounds for random settings (also outside
// their ranges and non-finite) and for NaN, infinite, denormal and huge input samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"
#include "engine/effects/multiband_unit.h"

namespace qv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Well below the smallest normal float, about 1.18e-38, so it can only be stored as a denormal.
// kHuge sits at the other end: the float maximum is about 3.4e38, so merely doubling it overflows
// to infinity.
constexpr float kDenormal = 1e-40f;
constexpr float kHuge = 3e38f;

// Mostly 0..1, sometimes far outside, sometimes not a number at all.
float randomSetting(test::TestNoise& noise) {
    // One draw picks the case through cumulative limits, so the order of the tests matters: below
    // 0.05 is NaN, up to 0.1 an infinity, up to 0.2 a value scaled by 100. A pick of 0.07, for
    // example, gives plus or minus infinity.
    const float pick = noise.unit();
    if (pick < 0.05f)
        return kNaN;
    if (pick < 0.1f)
        return noise.next() > 0.f ? kInf : -kInf;
    if (pick < 0.2f)
        return 100.f * noise.next();
    // A fresh draw is needed here, because pick is at least 0.2 by now and returning it would
    // leave out small settings.
    return noise.unit();
}

// Noise with every kind of bad sample mixed in.
float hostileSample(test::TestNoise& noise, long i) {
    // The bad values sit twelve apart within a period of 97 samples. This switch runs before the
    // denormal test below, so they also turn up inside the denormal stretches.
    switch (i % 97) {
        case 5:
            return kNaN;
        case 17:
            return kInf;
        case 29:
            return -kInf;
        case 41:
            return kHuge;
        case 53:
            return -kHuge;
        default:
            break;
    }
    // Odd stretches of 5000 are denormal: samples 5000 to 9999, then 15000 to 19999. The index
    // must therefore run on across blocks, since one block alone is shorter than a stretch.
    if ((i / 5000) % 2 == 1)
        return kDenormal * noise.next();  // whole stretches of denormals
    return noise.next();
}

TEST(DynamicsRobustness, RandomSettingsAndHostileInput) {
    test::TestNoise noise(99u);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // Each trial builds its own unit, but the 20 blocks share it without a reset, so any
        // damage a bad sample does to the internal state stays there to be seen in later blocks.
        Dynamics d;
        d.reset(trial % 2 == 0 ? 44100.f : 192000.f);
        for (int block = 0; block < 20; ++block) {
            DynamicsSettings s;
            s.almAmount = randomSetting(noise);
            s.almTarget = randomSetting(noise);
            s.deEssAmount = randomSetting(noise);
            s.deEssThreshold = randomSetting(noise);
            s.compThreshold = randomSetting(noise);
            s.compRatio = randomSetting(noise);
            // The cast truncates toward zero, so 0.9 gives mode 3 and -0.9 gives -3.
            // randomSetting() would not do here, because converting NaN or infinity to int is
            // undefined behaviour.
            s.compMode = static_cast<int>(4.f * noise.next());
            d.setSettings(s);
            const float gate = randomSetting(noise);
            for (long i = 0; i < 1024; ++i) {
                float l = hostileSample(noise, block * 1024 + i);
                // The offset of 31 is not a difference between any two bad positions modulo 97, so
                // left and right are never bad on the same sample. A bad value in one channel
                // always meets an ordinary or denormal one in the other.
                float r = hostileSample(noise, block * 1024 + i + 31);
                // The three stages work in place on the same pair, each taking the previous one's
                // output. Checking after every stage names the first one that fails, before the
                // next could hide or spread the error.
                d.autoLevel(l, r, gate);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "auto-level";
                d.deEss(l, r);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "de-esser";
                d.compress(l, r);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "compressor";
            }
            ASSERT_TRUE(std::isfinite(d.almLevel) && std::isfinite(d.deEssLevel) &&
                        std::isfinite(d.compLevel));
            // These bounds also catch NaN, since any ordered comparison with NaN is false and
            // fails the assertion.
            ASSERT_GE(d.almGainDb(), -12.f);
            ASSERT_LE(d.almGainDb(), 9.f);
            ASSERT_GE(d.deEssGainDb(), -18.f);
            ASSERT_LE(d.deEssGainDb(), 0.f);
            // The gain has no lower bound to test, and minus infinity would pass the upper bound
            // on the next line, so finiteness is checked separately.
            ASSERT_TRUE(std::isfinite(d.compGainDb()));
            ASSERT_LE(d.compGainDb(), 0.f);
        }
    }
}

TEST(MultibandRobustness, RandomSettingsRatesAndHostileInput) {
    test::TestNoise noise(1234u);
    // Zero, negative, tiny and NaN rates stand beside usable ones. With 30 trials and ten entries,
    // each rate is used for reset() three times.
    const double rates[] = {
        8000.0,   22050.0, 44100.0,  48000.0, 96000.0,
        384000.0, 0.0,     -44100.0, 1.0,     std::numeric_limits<double>::quiet_NaN()};
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        MultibandSettings s;
        s.speed = 3.0 * randomSetting(noise);
        // An ordinary setting of 0 to 1 maps to -20 to 20 dB, while one scaled by 100 can reach
        // thousands of dB. NaN and infinity pass through the arithmetic unchanged in kind.
        s.inputGainDb = 40.0 * randomSetting(noise) - 20.0;
        s.outputGainDb = 40.0 * randomSetting(noise) - 20.0;
        s.upwardAmount = 2.0 * randomSetting(noise);
        s.downwardAmount = 2.0 * randomSetting(noise);
        MultibandUnit unit(s);
        unit.reset(rates[trial % 10]);
        for (int block = 0; block < 10; ++block) {
            unit.setAmount(randomSetting(noise));
            // The factor 9.99 keeps the index at 9 or less even if unit() returns exactly 1. The
            // rate is drawn anew for each block, so it often differs from the one given to
            // reset().
            const double rate = rates[static_cast<std::size_t>(noise.unit() * 9.99f)];
            for (long i = 0; i < 2048; ++i) {
                float l = hostileSample(noise, block * 2048 + i);
                float r = hostileSample(noise, block * 2048 + i + 13);
                unit.process(l, r, rate);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "rate " << rate;
            }
            for (int b = 0; b < 3; ++b) {
                const BandDynamics& band = unit.band(b);
                ASSERT_TRUE(std::isfinite(band.envelope));
                ASSERT_GE(band.smoothedGain, -24.0);
                ASSERT_LE(band.smoothedGain, 20.0);
            }
        }
    }
}

// An amount of exactly zero, NaN or below 0.001 passes the input: NaN and infinities are
// read as zero, every other sample is kept bit for bit.
TEST(MultibandRobustness, PassThroughReplacesNonFiniteSamples) {
    MultibandUnit unit;
    unit.reset(48000.0);
    unit.setAmount(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(unit.amount(), 0.0);
    const float in[] = {kNaN, kInf, -kInf, kDenormal, -0.25f, kHuge};
    const float expected[] = {0.f, 0.f, 0.f, kDenormal, -0.25f, kHuge};
    for (int i = 0; i < 6; ++i) {
        float l = in[i];
        float r = in[i];
        unit.process(l, r, 48000.0);
        EXPECT_EQ(l, expected[i]);
        EXPECT_EQ(r, expected[i]);
    }
}

}  // namespace
}  // namespace qv
