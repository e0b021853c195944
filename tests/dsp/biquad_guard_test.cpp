// The biquad's output guard, its unguarded twin and the state/coefficient resets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/biquad.h"

namespace qv::dsp {
namespace {

// Drives a resonant low-pass with a sine at its centre frequency, so the output grows past the
// guard's limit of 4 and both clamping signs occur. Filter states and coefficients are public, so
// the tests predict a sample from them before calling process and compare afterwards. Copies of a
// designed filter serve as references for the unguarded path and for what a reset must keep.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// A 1 kHz low-pass with Q 20 peaks at +26 dB: a 0.5 sine at resonance heads for 10.
Biquad resonantLowPass() {
    Biquad bq;
    bq.designLowPass(48000.0, 1000.0, 20.0);
    return bq;
}

// One period is 48 samples, with the peak of 0.5 at n = 12, so 4800 samples cover 100 periods.
float driveSample(int n) {
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0));
}

// Every sample is compared with the recursion written out by hand, so both branches of the
// guard are checked exactly where they fire.
TEST(BiquadGuard, ResonantOutputIsClampedAndStatesScaled) {
    Biquad bq = resonantLowPass();
    int clampedHigh = 0;
    int clampedLow = 0;
    for (int n = 0; n < 4800; ++n) {
        const float x = driveSample(n);
        // The prediction must come before process, which overwrites the states read here.
        const double y = bq.b0 * x + bq.z1;
        double z1 = bq.b1 * x - bq.a1 * y + bq.z2;
        double z2 = bq.b2 * x - bq.a2 * y;
        float expected = static_cast<float>(y);
        if (std::fabs(y) > 4.0) {
            expected = y > 0 ? 4.f : -4.f;
            // The states are built from the unclamped y and then scaled: y = 5 returns 4, but z1
            // is computed with 5 and multiplied by 0.95.
            z1 *= 0.95;
            z2 *= 0.95;
            ++(y > 0 ? clampedHigh : clampedLow);
        }
        const float out = bq.process(x);
        ASSERT_FLOAT_EQ(out, expected) << "n=" << n;
        ASSERT_NEAR(bq.z1, z1, 1e-12 * (1.0 + std::fabs(z1))) << "n=" << n;
        ASSERT_NEAR(bq.z2, z2, 1e-12 * (1.0 + std::fabs(z2))) << "n=" << n;
    }
    EXPECT_GT(clampedHigh, 100);
    EXPECT_GT(clampedLow, 100);
}

TEST(BiquadGuard, UnguardedPathIsTheSameRecursionWithoutLimits) {
    Biquad guarded = resonantLowPass();
    Biquad unguarded = guarded;
    float peak = 0.f;
    bool sameUntilFirstClamp = true;
    for (int n = 0; n < 4800; ++n) {
        const float a = guarded.process(driveSample(n));
        const float b = unguarded.processUnguarded(driveSample(n));
        // Tested before the comparison, because the outputs already differ on the first clamped
        // sample and the scaled states keep them apart afterwards.
        if (std::fabs(b) > 4.f)
            sameUntilFirstClamp = false;
        if (sameUntilFirstClamp) {
            ASSERT_EQ(a, b) << "n=" << n;
        }
        peak = std::fmax(peak, std::fabs(b));
    }
    EXPECT_GT(peak, 9.f);
    // Comes last, since the NaN stays in the unguarded states.
    EXPECT_TRUE(std::isnan(unguarded.processUnguarded(kNan)));
}

TEST(BiquadGuard, NanClearsStatesAndOutputsZero) {
    Biquad bq = resonantLowPass();
    for (int n = 0; n < 100; ++n) bq.process(driveSample(n));
    ASSERT_NE(bq.z1, 0.0);
    const double b0 = bq.b0;
    EXPECT_EQ(bq.process(kNan), 0.f);
    EXPECT_EQ(bq.z1, 0.0);
    EXPECT_EQ(bq.z2, 0.0);
    EXPECT_EQ(bq.b0, b0);
    // From cleared states the next output is the direct path alone.
    EXPECT_EQ(bq.process(0.5f), static_cast<float>(0.5 * b0));
}

TEST(BiquadGuard, DefaultResetAndPassThrough) {
    Biquad fresh;
    for (float x : {0.f, 0.3f, -1.7f, 3.99f}) EXPECT_EQ(fresh.process(x), x);

    Biquad bq = resonantLowPass();
    const Biquad designed = bq;
    for (int n = 0; n < 50; ++n) bq.process(driveSample(n));
    bq.reset();
    EXPECT_EQ(bq.z1, 0.0);
    EXPECT_EQ(bq.z2, 0.0);
    EXPECT_EQ(bq.a1, designed.a1);
    EXPECT_EQ(bq.b0, designed.b0);

    // Fills the states again, so the zeros below prove that setPassThrough clears them.
    for (int n = 0; n < 50; ++n) bq.process(driveSample(n));
    bq.setPassThrough();
    EXPECT_EQ(bq.b0, 1.0);
    EXPECT_EQ(bq.b1, 0.0);
    EXPECT_EQ(bq.b2, 0.0);
    EXPECT_EQ(bq.a1, 0.0);
    EXPECT_EQ(bq.a2, 0.0);
    EXPECT_EQ(bq.z1, 0.0);
    EXPECT_EQ(bq.z2, 0.0);
    EXPECT_EQ(bq.process(-0.625f), -0.625f);
}

}  // namespace
}  // namespace qv::dsp
