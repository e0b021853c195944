// The unit stays finite and recovers whatever the settings and the input: random and
// out-of-range parameter values, NaN, infinities, denormals and extreme levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/effects/warp_unit.h"
#include "warp_test_support.h"

namespace qv {
namespace {

// Two kinds of trouble go in here: bad settings through configure(), and bad samples through
// process(), which overwrites its two arguments with the output. The tests then read the unit's
// settings, grains, ring and output back. Random values come from one seeded generator passed by
// reference, so each draw shifts all later ones.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

float pick(std::mt19937& gen, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(gen);
}

// Mostly in range, sometimes far outside or not a number at all.
float wild(std::mt19937& gen, float lo, float hi) {
    // One call in ten gives NaN, one an infinity and one a value up to a million either way; the
    // other seven stay within lo and hi.
    switch (gen() % 10) {
        case 0:
            return kNan;
        case 1:
            return (gen() % 2) ? kInf : -kInf;
        case 2:
            return pick(gen, -1e6f, 1e6f);
        default:
            return pick(gen, lo, hi);
    }
}

float nastySample(std::mt19937& gen) {
    // Cases 0 to 5 are the extremes, so about half the samples remain ordinary audio.
    switch (gen() % 12) {
        case 0:
            return kNan;
        case 1:
            return kInf;
        case 2:
            return -kInf;
        case 3:
            return 1e-40f;  // denormal
        case 4:
            return (gen() % 2) ? kMax : -kMax;
        case 5:
            return pick(gen, -1e30f, 1e30f);
        default:
            return pick(gen, -1.f, 1.f);
    }
}

void expectSaneState(const WarpUnit& unit) {
    EXPECT_GE(unit.playHead(), 0.f);
    // Ring positions are half-open: 192000 would already be position 0 again.
    EXPECT_LT(unit.playHead(), 192000.f);
    EXPECT_GE(unit.flash(), 0.f);
    EXPECT_LE(unit.flash(), 1.f);
    // Slots are checked whether or not their grain is playing, so an idle slot must hold valid
    // values too.
    for (const WarpGrain& g : unit.grains()) {
        EXPECT_GE(g.start, 0.f);
        EXPECT_LT(g.start, 192000.f);
        EXPECT_GT(g.rate, 0.f);
        // An infinite rate would pass the check above, which only rules out NaN, zero and
        // negatives.
        EXPECT_TRUE(std::isfinite(g.rate));
        EXPECT_GE(g.length, 64.f);
        // 250 ms at 192 kHz gives 48000 samples, the longest grain.
        EXPECT_LE(g.length, 48000.f);
    }
    // A NaN fails this comparison as well. ASSERT leaves only this helper, not the calling test.
    for (float v : unit.ringLeft()) ASSERT_LE(std::fabs(v), 1e6f);
}

TEST(WarpRobustness, RandomSettingsAndHostileInputStayFinite) {
    std::mt19937 gen(2024);
    for (float rate : {8000.f, 44100.f, 192000.f}) {
        WarpUnit unit = test::makeUnit(test::wetSettings(), rate);
        for (int block = 0; block < 300; ++block) {
            WarpUnitSettings s;
            s.speed = wild(gen, 0.1f, 4.f);
            s.grainMs = wild(gen, 10.f, 250.f);
            s.jitter = wild(gen, 0.f, 1.f);
            s.pitchSemitones = wild(gen, -24.f, 24.f);
            s.mix = wild(gen, 0.f, 1.f);
            s.scrub = wild(gen, 0.f, 1.f);
            s.freeze = gen() % 3 == 0;
            s.reverse = gen() % 2 == 0;
            unit.configure(s);
            const WarpUnitSettings& in = unit.settings();
            // Written as positive range checks because a comparison with NaN is false, so a NaN
            // that got through configure() fails here.
            ASSERT_TRUE(in.speed >= 0.1f && in.speed <= 4.f);
            ASSERT_TRUE(in.mix >= 0.f && in.mix <= 1.f);
            ASSERT_TRUE(in.pitchSemitones >= -24.f && in.pitchSemitones <= 24.f);
            const bool hostile = block % 4 == 0;
            for (int i = 0; i < 256; ++i) {
                float l = hostile ? nastySample(gen) : pick(gen, -1.f, 1.f);
                float r = hostile ? nastySample(gen) : pick(gen, -1.f, 1.f);
                unit.process(l, r);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r))
                    << rate << " Hz, block " << block << ", sample " << i;
            }
        }
        expectSaneState(unit);

        // Once ordinary audio has overwritten the ring, ordinary audio comes out.
        WarpUnitSettings s = test::wetSettings();
        s.jitter = 0.5f;
        // Also ends a freeze left by the last random block; a frozen unit would not record the
        // sine.
        unit.configure(s);
        const auto out = test::runMono(unit, test::sine(220.0, 300000, 0.5f, rate));
        // The ring is fully overwritten after 192000 samples. The tail starts 58000 later, so even
        // a 48000-sample grain started before then has ended.
        const std::span<const float> tail(out.data() + 250000, 50000);
        double peak = 0.0;
        for (float v : tail) peak = std::max(peak, static_cast<double>(std::fabs(v)));
        EXPECT_LT(peak, 2.0) << rate;
        // The lower bound catches a unit that stays finite only by falling silent.
        EXPECT_GT(test::rms(tail), 0.02) << rate;
    }
}

TEST(WarpRobustness, NonFiniteInputIsSilenceToTheRingAndTheOutput) {
    WarpUnit unit = test::makeUnit(test::wetSettings());
    for (float bad : {kNan, kInf, -kInf}) {
        float l = bad;
        float r = bad;
        unit.process(l, r);
        EXPECT_EQ(l, 0.f);
        EXPECT_EQ(r, 0.f);
        // writeIndex() is the next slot to fill, so the sample just recorded is one before it. A
        // new unit starts at 0 and this test records 20003 samples, so the index never wraps.
        EXPECT_EQ(unit.ringLeft()[static_cast<std::size_t>(unit.writeIndex() - 1)], 0.f);
    }
    // The largest finite level is recorded limited, so the grain sums cannot overflow.
    for (int i = 0; i < 20000; ++i) {
        float l = kMax;
        // Opposite signs exercise both ends of the limit in one pass.
        float r = -kMax;
        unit.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    EXPECT_EQ(unit.ringLeft()[static_cast<std::size_t>(unit.writeIndex() - 1)], 1e6f);
    EXPECT_EQ(unit.ringRight()[static_cast<std::size_t>(unit.writeIndex() - 1)], -1e6f);
}

TEST(WarpRobustness, DenormalInputKeepsEverythingFinite) {
    WarpUnitSettings s = test::wetSettings();
    s.jitter = 1.f;
    WarpUnit unit = test::makeUnit(s);
    // Regular grains read about 76800 samples back, give or take 3969 at full jitter, so a shorter
    // run would leave them reading the empty ring.
    for (int i = 0; i < 100000; ++i) {
        float l = (i % 2) ? 1e-40f : -3e-39f;
        float r = 1e-45f;
        unit.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        // The loudest left input is 3e-39, so this leaves room for overlapping grains but not for
        // a large gain on tiny levels.
        ASSERT_LT(std::fabs(l), 1e-37f);
    }
    expectSaneState(unit);
}

}  // namespace
}  // namespace qv
