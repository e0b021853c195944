// The ring: position wrapping, the cubic read, and what construction and reset leave in
// the unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/effects/warp_unit.h"
#include "warp_test_support.h"

namespace qv {
namespace {

// Checks the ring from the bottom up: first the wrapping of positions, then the four-point read
// built on it, then a whole unit before, during and after reset. Reads need a ring of the full
// 192000 samples, which the unit gets in reset, so the lifecycle tests also cover a unit that has
// none yet. The two constants here are the non-finite values used as positions, samples and rates.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct WrapCase {
    float x;
    float expected;
};

TEST(WarpRing, WrapsEveryPositionIntoTheRing) {
    // The expected values are exact because the fractions used fit in a float at this size. 1e12f
    // is not exactly 1e12, so its remainder is computed from the float itself.
    const WrapCase cases[] = {
        {0.f, 0.f},
        {191999.5f, 191999.5f},
        {192000.f, 0.f},
        {192000.25f, 0.25f},
        {383999.f, 191999.f},
        {384005.f, 5.f},
        {-1.f, 191999.f},
        {-192000.f, 0.f},
        {-0.25f, 191999.75f},
        {-1e-9f, 0.f},  // rounds up to 192000, which is 0
        {1e12f, static_cast<float>(std::fmod(static_cast<double>(1e12f), 192000.0))},
        {-5e9f, static_cast<float>(std::fmod(static_cast<double>(-5e9f), 192000.0) + 192000.0)},
        {kNan, 0.f},
        {kInf, 0.f},
        {-kInf, 0.f},
    };
    for (const WrapCase& c : cases) {
        const float w = wrapRingPosition(c.x);
        EXPECT_EQ(w, c.expected) << "x = " << c.x;
        EXPECT_GE(w, 0.f);
        // The bound is strict because 192000 used as an index would lie one past the last sample.
        EXPECT_LT(w, 192000.f);
    }
}

// Evaluates f in double and rounds only when storing, so the ring holds the nearest float to each
// value. It takes a plain function pointer, so a lambda passed here cannot capture.
std::vector<float> filledRing(double (*f)(double)) {
    std::vector<float> ring(kWarpRingLength);
    for (int i = 0; i < kWarpRingLength; ++i)
        ring[static_cast<std::size_t>(i)] = static_cast<float>(f(i));
    return ring;
}

TEST(WarpRing, CubicReadHitsSamplesAndFollowsQuadratics) {
    // Catmull-Rom tangents are exact for quadratics, so a quadratic is read exactly.
    const auto ring = filledRing([](double i) { return 1e-8 * (i - 1000.0) * (i - 1400.0); });
    // The positions stay away from the ring's ends, where the quadratic jumps from about 395 back
    // to 0.014 and the neighbours would no longer lie on one curve.
    for (float x : {1000.f, 1000.25f, 1200.5f, 1399.75f, 5.125f}) {
        const double xd = x;
        EXPECT_NEAR(readRingCubic(ring, x), 1e-8 * (xd - 1000.0) * (xd - 1400.0), 2e-7) << x;
    }
    // A whole position must return the stored sample bit for bit, with no rounding from the
    // interpolation.
    EXPECT_EQ(readRingCubic(ring, 1234.f), ring[1234]);
}

TEST(WarpRing, CubicReadWrapsItsNeighbours) {
    // 192 whole periods: the sine runs on smoothly across the ring's end.
    const auto ring =
        filledRing([](double i) { return std::sin(2.0 * std::numbers::pi * i / 1000.0); });
    // At 0.5 the read needs samples 191999, 0, 1 and 2. Taking 0 for the first would shift the
    // result by about 0.0004, twenty times the tolerance.
    for (float x : {0.f, 0.5f, 191999.f, 191999.5f, 191998.75f, -0.5f, 192000.5f, 384000.5f}) {
        const double c = test::ringDistance(0.0, x);
        EXPECT_NEAR(readRingCubic(ring, x), std::sin(2.0 * std::numbers::pi * c / 1000.0), 2e-5)
            << x;
    }
    // A position that is not finite reads position 0.
    EXPECT_EQ(readRingCubic(ring, kNan), ring[0]);
    EXPECT_EQ(readRingCubic(ring, -kInf), ring[0]);
}

TEST(WarpRing, UnsizedRingReadsSilence) {
    // Filled with ones so that a read of position 10, which does exist in this vector, would be
    // noticed. The length has to be the full ring length for anything to be read.
    const std::vector<float> shortRing(1000, 1.f);
    EXPECT_EQ(readRingCubic(shortRing, 10.f), 0.f);
    EXPECT_EQ(readRingCubic({}, 0.f), 0.f);
}

TEST(WarpUnitLifecycle, ConstructionValues) {
    const WarpUnit unit;
    EXPECT_EQ(unit.randomState(), 123456789u);
    EXPECT_TRUE(unit.ringLeft().empty());
    for (const WarpGrain& g : unit.grains()) {
        EXPECT_FALSE(g.active);
        EXPECT_EQ(g.length, 2048.f);
        EXPECT_EQ(g.rate, 1.f);
        EXPECT_EQ(g.gainL, 1.f);
        EXPECT_EQ(g.gainR, 1.f);
    }
    const WarpUnitSettings& s = unit.settings();
    EXPECT_EQ(s.speed, 1.f);
    EXPECT_EQ(s.grainMs, 60.f);
    EXPECT_EQ(s.jitter, 0.f);
    EXPECT_EQ(s.pitchSemitones, 0.f);
    EXPECT_EQ(s.scrub, 0.5f);
    EXPECT_EQ(s.mix, 0.f);
    EXPECT_FALSE(s.freeze);
    EXPECT_FALSE(s.reverse);
    EXPECT_FALSE(unit.engaged());
}

// Wet and frozen settings make no difference while the rings are unsized: finite samples come back
// unchanged, and samples that are not finite come back as 0.
TEST(WarpUnitLifecycle, BeforeResetAudioPassesUntouched) {
    WarpUnit unit;
    WarpUnitSettings s = test::wetSettings();
    s.freeze = true;
    unit.configure(s);
    float l = 0.25f;
    float r = -0.5f;
    unit.process(l, r);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(r, -0.5f);
    l = kNan;
    r = -kInf;
    unit.process(l, r);
    EXPECT_EQ(l, 0.f);
    EXPECT_EQ(r, 0.f);
}

TEST(WarpUnitLifecycle, ResetKeepsTheRingButForgetsEverythingElse) {
    WarpUnit unit = test::makeUnit(test::wetSettings());
    ASSERT_EQ(unit.ringLeft().size(), 192000u);
    ASSERT_EQ(unit.ringRight().size(), 192000u);
    const auto tone = test::sine(300.0, 20000);
    test::runMono(unit, tone);
    // 20000 samples do not fill the ring, so the index has not wrapped and ring position i still
    // holds input sample i, which the check of sample 12345 relies on.
    ASSERT_EQ(unit.writeIndex(), 20000);
    ASSERT_GT(test::activeGrains(unit), 0);
    const std::uint32_t randomBefore = unit.randomState();

    unit.reset(test::kRate);
    EXPECT_EQ(unit.writeIndex(), 0);
    EXPECT_FALSE(unit.hasContent());
    EXPECT_EQ(unit.playHead(), 0.f);
    EXPECT_EQ(unit.flash(), 0.f);
    EXPECT_EQ(test::activeGrains(unit), 0);
    // The random sequence carries on across a reset instead of starting again from its
    // construction value.
    EXPECT_EQ(unit.randomState(), randomBefore);
    EXPECT_EQ(unit.ringLeft()[12345], tone[12345]);  // only ever overwritten

    // Frozen straight after a reset there is no content yet: the input passes.
    WarpUnitSettings s = test::wetSettings();
    s.freeze = true;
    unit.configure(s);
    const auto in = test::noise(1000, 0.5f, 7);
    const auto out = test::runMono(unit, in);
    // The old tone is still in the ring, so an exact match shows that the cleared content flag,
    // not an empty ring, keeps the frozen unit from playing it.
    EXPECT_EQ(out, in);
}

// Infinity falls back as well, although it is positive, so a rate has to be finite too.
TEST(WarpUnitLifecycle, RateThatIsNotPositiveCountsAs44100) {
    for (float rate : {0.f, -48000.f, kNan, kInf}) {
        WarpUnit unit;
        unit.reset(rate);
        EXPECT_EQ(unit.sampleRateHz(), 44100.f) << rate;
        // 0.014 s x 44100 Hz = 617.4 samples, which shows that lengths derived from the rate use
        // the replacement and not the value passed in.
        EXPECT_FLOAT_EQ(unit.transientLengthSamples(), 617.4f);
    }
}

}  // namespace
}  // namespace qv
