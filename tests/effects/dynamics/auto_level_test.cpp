// Auto-level: the static curve on steady sines, the level and gain time constants on
// tone bursts, the switch-off threshold and the decay of the gain while off.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"

namespace qv {
namespace {

using test::dbToLinear;
using test::sineSample;

constexpr double kRate = 48000.0;
constexpr double kToneHz = 1000.0;

DynamicsSettings almSettings(float amount, float target) {
    DynamicsSettings s;
    s.almAmount = amount;
    s.almTarget = target;
    return s;
}

// Runs a sine of peak level peakDbFs through autoLevel for n samples, starting at sample
// offset `start`; returns the output of the left channel.
std::vector<float> runSine(Dynamics& d, double peakDbFs, float gate, long n, long start = 0) {
    const double a = dbToLinear(peakDbFs);
    std::vector<float> out(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        float l = sineSample(a, kToneHz, kRate, start + i);
        float r = l;
        d.autoLevel(l, r, gate);
        out[static_cast<std::size_t>(i)] = l;
    }
    return out;
}

struct CurveCase {
    float amount;
    float target;  // normalized; the target level is 18 x target - 28 dBFS
    double peakDbFs;
    float gate;
    double expectedGainDb;
};

// Expected gains from the curve: mean-square level Lv = peak - 3.01 dB, wanted gain
// amount x (target - Lv) within -12..+9, boosts faded in over -44..-34 dB.
const CurveCase kCurve[] = {
    {1.f, 0.5f, -31.0, 1.f, 8.99},     // wants +15, clamped to +9, top of the fade
    {1.f, 0.5f, -20.0, 1.f, 4.01},     // -19 - (-23.01)
    {1.f, 1.f, -3.0, 1.f, -3.99},      // -10 - (-6.01)
    {0.5f, 0.f, 0.0, 1.f, -12.0},      // 0.5 x -24.99, clamped to -12
    {1.f, 1.f, -37.0, 1.f, 3.59},      // +9 x (-40.01 + 44) / 10
    {1.f, 0.5f, -50.0, 1.f, 0.0},      // below the fade: no boost
    {1.f, 1.f, -54.0, 1.f, 0.0},       // below -55 dB
    {1.f, 0.f, -3.0, 0.2f, 0.0},       // gate closed: neither boost nor cut
    {1.f, 0.f, -3.0, 0.3f, -12.0},     // gate open: the cut is applied
    {0.3f, 0.5f, -31.0, 1.f, 4.50},    // 0.3 x 15.01, top of the fade
    {0.006f, 0.f, -3.0, 1.f, -0.132},  // just on: 0.006 x -21.99
};

TEST(AutoLevel, StaticCurveOnSteadySines) {
    for (const CurveCase& c : kCurve) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " target " << c.target
                                        << " peak " << c.peakDbFs << " dBFS gate " << c.gate);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(almSettings(c.amount, c.target));
        const long settle = static_cast<long>(3.0 * kRate);
        runSine(d, c.peakDbFs, c.gate, settle);
        EXPECT_NEAR(d.almGainDb(), c.expectedGainDb, 0.05);

        const long tail = static_cast<long>(0.25 * kRate);
        const std::vector<float> out = runSine(d, c.peakDbFs, c.gate, tail, settle);
        const double gainDb =
            test::linearToDb(test::toneAmplitude(out, kToneHz, kRate) / dbToLinear(c.peakDbFs));
        EXPECT_NEAR(gainDb, c.expectedGainDb, 0.05) << "gain applied to the signal";
    }
}

TEST(AutoLevel, OffAtOrBelowAmountThresholdPassesBitForBit) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(almSettings(Dynamics::kAlmOnAmount, 0.f));
    for (long i = 0; i < 20000; ++i) {
        const float x = sineSample(0.7, kToneHz, kRate, i);
        float l = x;
        float r = -x;
        d.autoLevel(l, r, 1.f);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, -x);
    }
    EXPECT_EQ(d.almGainDb(), 0.f);
    EXPECT_EQ(d.almLevel, Dynamics::kAlmRestingLevel) << "the level is frozen while off";
}

TEST(AutoLevel, GainDecaysWhileOff) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(almSettings(1.f, 1.f));
    runSine(d, -3.0, 1.f, static_cast<long>(2.0 * kRate));
    const float settled = d.almGainDb();
    ASSERT_NEAR(settled, -3.99, 0.05);

    d.setSettings(almSettings(0.f, 1.f));
    const std::vector<float> out = runSine(d, -3.0, 1.f, 100);
    EXPECT_NEAR(d.almGainDb(), settled * std::pow(0.995, 100), 1e-4);
    for (long i = 0; i < 100; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(i)],
                  sineSample(dbToLinear(-3.0), kToneHz, kRate, i));
    }
}

// The level follows the mean square with 80 ms, up and down.
TEST(AutoLevel, LevelTimeConstantOnToneBurst) {
    Dynamics d;
    d.reset(static_cast<float>(kRate));
    d.setSettings(almSettings(1.f, 0.5f));
    const double amplitude = 0.5;
    const double meanSquare = amplitude * amplitude / 2.0;
    const long tau = static_cast<long>(0.08 * kRate);
    runSine(d, test::linearToDb(amplitude), 1.f, tau);
    const double rest = Dynamics::kAlmRestingLevel;
    EXPECT_NEAR(d.almLevel, rest + (meanSquare - rest) * (1.0 - std::exp(-1.0)),
                0.005 * meanSquare);

    runSine(d, test::linearToDb(amplitude), 1.f, 20 * tau, tau);
    ASSERT_NEAR(d.almLevel, meanSquare, 0.002 * meanSquare);
    const float settled = d.almLevel;
    for (long i = 0; i < tau; ++i) {
        float l = 0.f;
        float r = 0.f;
        d.autoLevel(l, r, 1.f);
    }
    EXPECT_NEAR(d.almLevel, settled * std::exp(-1.0), 0.002 * meanSquare);
}

struct GainStepCase {
    const char* name;
    float target;
    double peakDbFs;
    float gateBefore;  // while the level settles
    float gateAfter;
    double wantedAfterDb;  // the steady gain the step moves towards
    double timeSeconds;    // rising gain 65 ms, falling gain 25 ms
};

const GainStepCase kGainSteps[] = {
    {"boost rises", 0.5f, -31.0, 0.f, 1.f, 8.99, 0.065},
    {"cut falls", 1.f, -3.0, 0.f, 1.f, -3.99, 0.025},
    {"boost released", 0.5f, -31.0, 1.f, 0.f, 0.0, 0.025},
    {"cut released", 1.f, -3.0, 1.f, 0.f, 0.0, 0.065},
};

// With the level settled, a gate edge steps the wanted gain; the gain then moves one time
// constant's worth (1 - 1/e) of the way in exactly that time.
TEST(AutoLevel, GainTimeConstantsOnGateSteps) {
    for (const GainStepCase& c : kGainSteps) {
        SCOPED_TRACE(c.name);
        Dynamics d;
        d.reset(static_cast<float>(kRate));
        d.setSettings(almSettings(1.f, c.target));
        const long settle = static_cast<long>(2.0 * kRate);
        runSine(d, c.peakDbFs, c.gateBefore, settle);
        const double start = d.almGainDb();
        const long n = std::lround(c.timeSeconds * kRate);
        runSine(d, c.peakDbFs, c.gateAfter, n, settle);
        const double expected = start + (c.wantedAfterDb - start) * (1.0 - std::exp(-1.0));
        EXPECT_NEAR(d.almGainDb(), expected, 0.03) << "from " << start << " dB";
    }
}

}  // namespace
}  // namespace qv
