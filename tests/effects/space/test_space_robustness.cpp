// The unit stays finite whatever parameters and samples reach it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "space_test_support.h"

namespace qv::test {
namespace {

// Random settings (in and far out of range, some non-finite) changed every block, random
// mix values and a signal salted with NaN, infinities, denormals and huge spikes.
TEST(SpaceRobustness, FiniteForRandomParametersAndHostileInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {nan, inf, -inf, 1e-40f, -1e-42f, 3e38f, -3e38f};
    TestRandom rng;
    SpaceUnit unit;
    unit.reset(rng.uniform(0.f, 200000.f));
    double peak = 0.0;
    for (int block = 0; block < 300; ++block) {
        SpaceUnitSettings s;
        s.type = static_cast<int>(rng.next() % 9) - 2;
        s.decaySeconds = rng.uniform(-5.f, 40.f);
        s.preDelayMs = rng.uniform(-100.f, 2000.f);
        s.delayWidth = rng.uniform(-3.f, 5.f);
        s.reverbWidth = rng.uniform(-3.f, 5.f);
        s.damping = rng.uniform(-1.f, 2.f);
        s.lowCutHz = rng.uniform(-100.f, 5000.f);
        if (rng.next() % 5 == 0) {
            float* fields[] = {&s.decaySeconds, &s.preDelayMs, &s.delayWidth,
                               &s.reverbWidth,  &s.damping,    &s.lowCutHz};
            *fields[rng.next() % 6] = specials[rng.next() % 3];
        }
        unit.setSettings(s);
        unit.reconfigure();
        unit.setMix(block % 7 == 0 ? nan : rng.uniform(-0.5f, 1.5f),
                    block % 11 == 0 ? inf : rng.uniform(-0.5f, 1.5f));
        for (int t = 0; t < 512; ++t) {
            float l = rng.uniform(-1.f, 1.f);
            float r = rng.uniform(-1.f, 1.f);
            if (rng.next() % 97 == 0)
                l = specials[rng.next() % 7];
            if (rng.next() % 89 == 0)
                r = specials[rng.next() % 7];
            const float inL = l;
            unit.processStage(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "block " << block << " t " << t;
            ASSERT_TRUE(std::isfinite(unit.duckGainDb()));
            if (std::fabs(inL) <= 1.f)  // the wet part the stage added
                peak = std::max(peak, static_cast<double>(std::fabs(l - inL)));
        }
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LT(peak, 1e6);
}

// A non-finite sample is treated as silence: the output matches a unit that got 0 there.
TEST(SpaceRobustness, NonFiniteSamplesCountAsZero) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float b : bad) {
        SpaceUnit hit = makeSpace(44100.f, SpaceUnitSettings{});
        SpaceUnit clean = makeSpace(44100.f, SpaceUnitSettings{});
        hit.setMix(0.8f, 0.5f);
        clean.setMix(0.8f, 0.5f);
        for (int t = 0; t < 10000; ++t) {
            const float x = 0.3f * std::sin(0.02f * static_cast<float>(t));
            float l = t == 700 ? b : x, r = t == 701 ? b : x;
            float cl = t == 700 ? 0.f : x, cr = t == 701 ? 0.f : x;
            hit.processStage(l, r);
            clean.processStage(cl, cr);
            ASSERT_EQ(l, cl) << "sample " << t;
            ASSERT_EQ(r, cr) << "sample " << t;
        }
    }
}

// Denormal input (the host may run without flush-to-zero around this unit) stays
// harmless, and a tail decaying on its own stays finite all the way down.
TEST(SpaceRobustness, DenormalInputAndLongTails) {
    SpaceUnitSettings s;
    s.type = kSpaceShimmer;
    s.decaySeconds = 15.f;
    SpaceUnit unit = makeSpace(44100.f, s);
    unit.setMix(1.f, 1.f);
    for (int t = 0; t < 20 * 44100; ++t) {
        float l = t < 100 ? 0.5f : (t % 3 == 0 ? 1e-41f : -3e-39f);
        float r = l;
        unit.processStage(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "sample " << t;
        ASSERT_LT(std::fabs(l), 4.f);
    }
}

}  // namespace
}  // namespace qv::test
