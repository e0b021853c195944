// Reset and flush of the single-band stages: the resting values, and that a flushed unit
// behaves exactly like a freshly reset one while keeping its designs.
#include <gtest/gtest.h>

#include <vector>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"

namespace qv {
namespace {

DynamicsSettings allOn() {
    DynamicsSettings s;
    s.almAmount = 1.f;
    s.almTarget = 0.5f;
    s.deEssAmount = 1.f;
    s.deEssThreshold = 0.2f;
    s.compThreshold = 0.3f;
    s.compRatio = 0.7f;
    s.compMode = 1;
    return s;
}

// All three stages in the engine's order on a noisy, bursting input; returns L and R.
std::vector<float> runChain(Dynamics& d, long n, unsigned seed) {
    test::TestNoise noise(seed);
    std::vector<float> out;
    out.reserve(2 * static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        const float env = (i / 3000) % 3 == 0 ? 0.6f : 0.05f;
        float l = env * noise.next();
        float r = env * noise.next();
        d.autoLevel(l, r, 1.f);
        d.deEss(l, r);
        d.compress(l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

TEST(DynamicsLifecycle, ResetRestingValues) {
    Dynamics d;
    d.reset(48000.f);
    d.setSettings(allOn());
    runChain(d, 20000, 1u);
    ASSERT_NE(d.compGainDb(), 0.f);
    d.reset(48000.f);
    EXPECT_EQ(d.almLevel, 0.001f);
    EXPECT_EQ(d.almGainDb(), 0.f);
    EXPECT_EQ(d.deEssLevel, 0.f);
    EXPECT_EQ(d.deEssGainDb(), 0.f);
    EXPECT_EQ(d.compLevel, 0.f);
    EXPECT_EQ(d.compGainDb(), 0.f);
    for (const dsp::Biquad& b : d.deEssBand) {
        EXPECT_EQ(b.z1, 0.0);
        EXPECT_EQ(b.z2, 0.0);
    }
}

TEST(DynamicsLifecycle, FlushedUnitMatchesFreshUnit) {
    for (float rate : {44100.f, 96000.f}) {
        SCOPED_TRACE(rate);
        Dynamics used;
        used.reset(rate);
        used.setSettings(allOn());
        runChain(used, 30000, 2u);
        used.flush();

        Dynamics fresh;
        fresh.reset(rate);
        fresh.setSettings(allOn());
        EXPECT_EQ(runChain(used, 20000, 3u), runChain(fresh, 20000, 3u));
    }
}

// The de-esser band-pass is designed for the rate at reset: 0 dB at 6200 Hz, a 6200 Hz
// design at another rate would be off centre.
TEST(DynamicsLifecycle, ResetDesignsBandPassForTheRate) {
    for (float rate : {22050.f, 44100.f, 192000.f}) {
        SCOPED_TRACE(rate);
        Dynamics d;
        d.reset(rate);
        for (const dsp::Biquad& b : d.deEssBand) {
            EXPECT_NEAR(b.magnitudeAt(rate, 6200.0), 1.0, 1e-9);
            EXPECT_LT(b.magnitudeAt(rate, 1000.0), 0.2);
        }
    }
    Dynamics invalid;
    invalid.reset(0.f);  // read as 44100
    EXPECT_NEAR(invalid.deEssBand[0].magnitudeAt(44100.0, 6200.0), 1.0, 1e-9);
}

}  // namespace
}  // namespace qv
