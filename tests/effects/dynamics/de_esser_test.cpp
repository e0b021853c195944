// De-esser: the static curve against the sibilance band's level, band-only reduction,
// the gain and release time constants, and the off threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"

namespace qv {
namespace {

using test::sineSample;

constexpr double kRate = 44100.0;
constexpr double kSibilanceHz = 6200.0;
constexpr double kSibilanceAmplitude = 0.2;

DynamicsSettings deEssSettings(float amount, float threshold) {
    DynamicsSettings s;
    s.deEssAmount = amount;
    s.deEssThreshold = threshold;
    return s;
}

// Sibilance at 6200 Hz plus an optional low tone; returns the left output.
std::vector<float> runTones(Dynamics& d, double sibilance, double low, long n, long start = 0) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        float l = sineSample(sibilance, kSibilanceHz, kRate, start + i) +
                  sineSample(low, 250.0, kRate, start + i);
        float r = l;
        d.deEss(l, r);
        out[static_cast<std::size_t>(i)] = l;
    }
    return out;
}

struct CurveCase {
    float amount;
    double overDb;  // band level above the threshold
    double expectedGainDb;
};

const CurveCase kCurve[] = {
    {1.f, 10.0, -18.0},                       // 10 x 1.8
    {0.5f, 10.0, -9.0},                       // 10 x 0.9
    {1.f, 5.0, -9.0},    {0.25f, 8.0, -3.6},  // 8 x 0.45
    {1.f, 20.0, -18.0},                       // limited to -18
    {0.5f, 25.0, -18.0},                      // 22.5, limited
    {1.f, -2.0, 0.0},                         // below the threshold
};

// The band's level does not depend on the settings (it is measured before the gain), so a
// first run finds it and the threshold is then placed relative to it.
TEST(DeEsser, StaticCurveAgainstBandLevel) {
    const long n = static_cast<long>(0.5 * kRate);
    Dynamics probe;
    probe.reset(static_cast<float>(kRate));
    probe.setSettings(deEssSettings(1.f, 1.f));
    runTones(probe, kSibilanceAmplitude, 0.0, n);
    const double bandDb = test::linearToDb(probe.deEssLevel);
    ASSERT_GT(bandDb, test::linearToDb(kSibilanceAmplitude) - 3.0);
    ASSERT_LT(bandDb, test::linearToDb(kSibilanceAmplitude) + 0.1);

    for (const CurveCase& c : kCurve) {
        SCOPED_TRACE(testing::Message()
                     << "amount " << c.amount << ", " << c.overDb << " dB over the threshold");
        const double thresholdDb = bandDb - c.overDb;
        const double threshold = (thresholdDb + 40.0) / 30.0;
        ASSERT_GE(threshold, 0.0);
        ASSERT_LE(threshold, 1.0);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(deEssSettings(c.amount, static_cast<float>(threshold)));
        runTones(d, kSibilanceAmplitude, 0.0, n);
        EXPECT_NEAR(d.deEssGainDb(), c.expectedGainDb, 0.15);

        const std::vector<float> out = runTones(d, kSibilanceAmplitude, 0.0, 4410, n);
        const double appliedDb =
            test::linearToDb(test::toneAmplitude(out, kSibilanceHz, kRate) / kSibilanceAmplitude);
        EXPECT_NEAR(appliedDb, c.expectedGainDb, 0.25) << "reduction of the 6200 Hz tone";
    }
}

// Only the band is taken down: a 250 Hz tone under loud sibilance keeps its level.
TEST(DeEsser, ReducesOnlyTheSibilanceBand) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(deEssSettings(1.f, 0.f));  // -40 dB: far over the threshold
    const long n = static_cast<long>(0.5 * kRate);
    runTones(d, 0.3, 0.3, n);
    ASSERT_NEAR(d.deEssGainDb(), -18.0, 0.01);
    const std::vector<float> out = runTones(d, 0.3, 0.3, 8820, n);
    EXPECT_NEAR(test::toneAmplitude(out, 250.0, kRate) / 0.3, 1.0, 0.01);
    EXPECT_LT(test::linearToDb(test::toneAmplitude(out, kSibilanceHz, kRate) / 0.3), -15.0);
}

// With the band's level settled below the threshold, lowering the threshold steps the
// target to the -18 dB limit; the gain follows with 0.05 per sample.
TEST(DeEsser, GainSmoothingOnThresholdStep) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(deEssSettings(1.f, 1.f));  // -10 dB, above the band's level
    const long n = static_cast<long>(0.5 * kRate);
    runTones(d, kSibilanceAmplitude, 0.0, n);
    ASSERT_EQ(d.deEssGainDb(), 0.f);
    d.setSettings(deEssSettings(1.f, 0.f));  // -40 dB
    runTones(d, kSibilanceAmplitude, 0.0, 20, n);
    EXPECT_NEAR(d.deEssGainDb(), -18.0 * (1.0 - std::pow(0.95, 20)), 0.02);
}

// After a burst the band's envelope falls by 0.003 per sample (about 333 samples to 1/e,
// at any rate); the band-pass rings out within a few samples.
TEST(DeEsser, ReleaseAfterToneBurst) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(deEssSettings(1.f, 0.5f));
    const long burst = 8000;
    long i = 0;
    for (; i < burst; ++i) {
        float l = sineSample(kSibilanceAmplitude, kSibilanceHz, kRate, i);
        float r = l;
        d.deEss(l, r);
    }
    auto silence = [&d](long n) {
        for (long k = 0; k < n; ++k) {
            float l = 0.f;
            float r = 0.f;
            d.deEss(l, r);
        }
    };
    silence(16);  // the band-pass rings out first
    const double atEnd = d.deEssLevel;
    silence(333);
    EXPECT_NEAR(d.deEssLevel / atEnd, std::pow(0.997, 333), 0.004);
}

TEST(DeEsser, OffAtThresholdAmountZeroesGainAtOnce) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(deEssSettings(1.f, 0.f));
    const long n = static_cast<long>(0.2 * kRate);
    runTones(d, kSibilanceAmplitude, 0.0, n);
    ASSERT_LT(d.deEssGainDb(), -17.f);
    const double levelBefore = d.deEssLevel;

    d.setSettings(deEssSettings(Dynamics::kDeEssOnAmount, 0.f));
    for (long i = 0; i < 1000; ++i) {
        const float x = sineSample(kSibilanceAmplitude, kSibilanceHz, kRate, n + i);
        float l = x;
        float r = x;
        d.deEss(l, r);
        ASSERT_EQ(d.deEssGainDb(), 0.f);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, x);
    }
    EXPECT_EQ(d.deEssLevel, levelBefore) << "the band's state is kept while off";

    d.setSettings(deEssSettings(0.011f, 0.f));
    runTones(d, kSibilanceAmplitude, 0.0, 100, n + 1000);
    EXPECT_LT(d.deEssGainDb(), -0.1f) << "0.011 is on";
}

}  // namespace
}  // namespace qv
