// Compressor: the static curve and make-up on steady tones, the envelope's attack and
// release in both modes on tone bursts, and the gain smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"

namespace qv {
namespace {

using test::dbToLinear;
using test::squareSample;

constexpr double kRate = 48000.0;
constexpr double kToneHz = 100.0;
constexpr int kOpto = 0;
constexpr int kPunch = 1;

DynamicsSettings compSettings(float threshold, float ratio, int mode) {
    DynamicsSettings s;
    s.compThreshold = threshold;
    s.compRatio = ratio;
    s.compMode = mode;
    return s;
}

// A square wave has |x| equal to its amplitude at every sample, so the envelope of
// (|L| + |R|) / 2 settles exactly on it. Returns the peak of the left output over the run.
float runSquare(Dynamics& d, double amplitude, long n, long start = 0) {
    float peak = 0.f;
    for (long i = start; i < start + n; ++i) {
        float l = squareSample(amplitude, kToneHz, kRate, i);
        float r = l;
        d.compress(l, r);
        peak = std::max(peak, std::fabs(l));
    }
    return peak;
}

struct CurveCase {
    float threshold;  // normalized: 36 x v - 36 dB
    float ratio;      // normalized: 2 + 8 x v
    int mode;
    double levelDb;
    double expectedGainDb;  // the full reduction; 40 % of it is applied
};

const CurveCase kCurve[] = {
    {1.f, 0.f, kOpto, 12.0, -6.0},        // 0 dB, 2:1, 12 over
    {1.f, 0.f, kPunch, 12.0, -6.0},       // the mode changes only the times
    {0.5f, 1.f, kOpto, -6.0, -10.8},      // -18 dB, 10:1, 12 over
    {0.25f, 0.25f, kPunch, -15.0, -9.0},  // -27 dB, 4:1, 12 over
    {0.75f, 0.75f, kOpto, -3.0, -5.25},   // -9 dB, 8:1, 6 over
    {0.f, 0.5f, kPunch, -40.0, 0.0},      // -36 dB: below the threshold
    {1.f, 0.5f, kOpto, -1.0, 0.0},        // 0 dB: below the threshold
};

TEST(Compressor, StaticCurveAndMakeUpOnSteadyTones) {
    for (const CurveCase& c : kCurve) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio
                                        << " mode " << c.mode << " level " << c.levelDb);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(compSettings(c.threshold, c.ratio, c.mode));
        const double amplitude = dbToLinear(c.levelDb);
        const long settle = static_cast<long>(1.0 * kRate);
        runSquare(d, amplitude, settle);
        EXPECT_NEAR(d.compGainDb(), c.expectedGainDb, 0.03);
        const float peak = runSquare(d, amplitude, 4800, settle);
        EXPECT_NEAR(test::linearToDb(peak / amplitude), 0.4 * c.expectedGainDb, 0.02)
            << "60 % of the reduction is made up";
    }
}

// On a sine the envelope settles between the mean of |x| and its peak, and the gain sits
// on the curve at that level.
TEST(Compressor, SineSettlesOnTheCurve) {
    for (int mode : {kOpto, kPunch}) {
        SCOPED_TRACE(mode);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(compSettings(0.5f, 0.5f, mode));  // -18 dB, 6:1
        const double amplitude = 0.5;
        for (long i = 0; i < static_cast<long>(kRate); ++i) {
            float l = test::sineSample(amplitude, 440.0, kRate, i);
            float r = l;
            d.compress(l, r);
        }
        ASSERT_GT(d.compLevel, 2.0 / test::kPi * amplitude * 0.98);
        ASSERT_LT(d.compLevel, amplitude);
        const double overDb = test::linearToDb(d.compLevel) + 18.0;
        EXPECT_NEAR(d.compGainDb(), -overDb * (1.0 - 1.0 / 6.0), 0.3);
    }
}

struct TimeCase {
    int mode;
    double attack;  // per sample
    double release;
};

const TimeCase kTimes[] = {{kPunch, 0.08, 0.003}, {kOpto, 0.008, 0.0006}};

// A square-wave burst steps the envelope's input from 0 to its amplitude and back.
TEST(Compressor, EnvelopeAttackAndReleaseOnToneBursts) {
    for (const TimeCase& c : kTimes) {
        SCOPED_TRACE(c.mode);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(compSettings(1.f, 0.f, c.mode));
        const double a = 0.5;
        const long attackSamples = std::lround(1.0 / c.attack);
        runSquare(d, a, attackSamples);
        EXPECT_NEAR(d.compLevel, a * (1.0 - std::pow(1.0 - c.attack, attackSamples)), 1e-4);

        runSquare(d, a, 20 * attackSamples, attackSamples);
        ASSERT_NEAR(d.compLevel, a, 1e-4);
        const long releaseSamples = std::lround(1.0 / c.release);
        runSquare(d, 0.0, releaseSamples);
        EXPECT_NEAR(d.compLevel, a * std::pow(1.0 - c.release, releaseSamples), 1e-4);
    }
}

// With the envelope settled, a threshold step sets a new target at once; the gain
// follows it with 0.02 per sample.
TEST(Compressor, GainSmoothingOnThresholdStep) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(compSettings(1.f, 0.f, kOpto));
    const double a = dbToLinear(-6.0);
    runSquare(d, a, static_cast<long>(kRate));
    ASSERT_EQ(d.compGainDb(), 0.f);
    d.setSettings(compSettings(0.5f, 0.f, kOpto));  // -18 dB: 12 over at 2:1, target -6
    runSquare(d, a, 50, static_cast<long>(kRate));
    EXPECT_NEAR(d.compGainDb(), -6.0 * (1.0 - std::pow(0.98, 50)), 0.02);
}

}  // namespace
}  // namespace qv
