// The reverb as a whole: decay time, stereo width, the shimmer octave and tails that keep
// ringing on silence.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "space_test_support.h"

namespace qv::test {
namespace {

constexpr double kBandHz = 300.0;
constexpr double kBandQ = 1.0;

// |H| of the comb loop's one-pole low-pass (1 - d) / (1 - d z^-1) at freqHz.
double loopFilterGain(double damp, double freqHz, double rateHz) {
    const double w = 2.0 * std::numbers::pi * freqHz / rateHz;
    return (1.0 - damp) / std::sqrt(1.0 - 2.0 * damp * std::cos(w) + damp * damp);
}

// The decay the comb settings imply, measured on the same Schroeder curve as the unit:
// every comb adds g^(2t/n) / (1 - g^2) of energy from time t on, with g its feedback times
// the loop filter's gain in the measuring band. Also checks each feedback against
// 0.001^(n / rate / decay) limited to 0.4..0.985.
double impliedRt60(const SpaceUnit& unit, double decaySeconds, double stepSeconds,
                   std::size_t points) {
    const double rate = unit.sampleRateHz();
    std::vector<double> model(points, 0.0);
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kSpaceCombs; ++k) {
            const CombLine& comb = unit.comb(c, k);
            const double n = comb.delay;
            const double formula = std::clamp(std::pow(0.001, n / rate / decaySeconds), 0.4, 0.985);
            EXPECT_NEAR(comb.feedback, formula, 1e-6) << "comb " << c << "/" << k;
            const double g = comb.feedback * loopFilterGain(comb.damp, kBandHz, rate);
            for (std::size_t i = 0; i < points; ++i) {
                const double t = static_cast<double>(i) * stepSeconds * rate;
                model[i] += std::pow(g, 2.0 * t / n) / (1.0 - g * g);
            }
        }
    }
    std::vector<double> curve(points);
    for (std::size_t i = 0; i < points; ++i) curve[i] = 10.0 * std::log10(model[i] / model[0]);
    return rt60FromCurve(curve, stepSeconds);
}

struct DecayCase {
    int type;
    float decaySeconds;
    float rateHz;
};

class SpaceDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(SpaceDecay, ImpulseRt60FollowsTheCombFeedback) {
    const DecayCase c = GetParam();
    SpaceUnitSettings s;
    s.type = c.type;
    s.decaySeconds = c.decaySeconds;
    SpaceUnit unit = makeSpace(c.rateHz, s);

    const auto samples = static_cast<std::size_t>((1.2 * c.decaySeconds + 0.5) * c.rateHz);
    const StereoSignal ir = impulseResponse(unit, samples);
    const std::vector<double> curve = schroederDb(bandEnergy(ir, c.rateHz, kBandHz, kBandQ));
    const double measured = rt60FromCurve(curve, 1.0 / c.rateHz);

    const double step = 0.001;
    const double implied = impliedRt60(unit, c.decaySeconds, step,
                                       static_cast<std::size_t>(1.2 * c.decaySeconds / step));
    RecordProperty("measured_rt60_s", std::to_string(measured));
    RecordProperty("implied_rt60_s", std::to_string(implied));
    ASSERT_TRUE(std::isfinite(measured));
    EXPECT_NEAR(measured, implied, 0.15 * implied)
        << "type " << c.type << " decay " << c.decaySeconds << " rate " << c.rateHz;
}

INSTANTIATE_TEST_SUITE_P(
    TypesAndDecays, SpaceDecay,
    ::testing::Values(
        DecayCase{kSpaceHall, 0.5f, 44100.f}, DecayCase{kSpaceHall, 2.8f, 44100.f},
        DecayCase{kSpaceHall, 10.f, 44100.f}, DecayCase{kSpacePlate, 0.5f, 44100.f},
        DecayCase{kSpacePlate, 2.8f, 44100.f}, DecayCase{kSpacePlate, 10.f, 44100.f},
        DecayCase{kSpaceBooth, 0.5f, 44100.f}, DecayCase{kSpaceBooth, 2.8f, 44100.f},
        DecayCase{kSpaceBooth, 10.f, 44100.f}, DecayCase{kSpaceShimmer, 0.5f, 44100.f},
        DecayCase{kSpaceShimmer, 2.8f, 44100.f}, DecayCase{kSpaceShimmer, 10.f, 44100.f},
        DecayCase{kSpaceCascade, 0.5f, 44100.f}, DecayCase{kSpaceCascade, 2.8f, 44100.f},
        DecayCase{kSpaceCascade, 10.f, 44100.f}, DecayCase{kSpacePlate, 2.8f, 96000.f},
        DecayCase{kSpaceHall, 10.f, 48000.f}));

// The echo reaches the output only through the reverb: 0.35 of it joins the 0.7 of the
// direct input at the combs, 0.65 for "Cascade". By linearity the response between the
// first and the second echo, minus that of a unit whose echo is still on its way, is the
// reverb of the echo alone; its level against the direct reverb gives that ratio.
TEST(SpaceReverb, EchoFeedsTheCombsAtItsTypeGain) {
    struct Case {
        int type;
        double expectedRatio;
    };
    const Case cases[] = {{kSpacePlate, 0.35 / 0.7}, {kSpaceCascade, 0.65 / 0.7}};
    constexpr std::size_t kEcho = 4410;  // 100 ms
    for (const Case& c : cases) {
        SpaceUnitSettings near;
        near.type = c.type;
        near.delayWidth = 1.f;
        near.preDelayMs = 100.f;
        SpaceUnitSettings far = near;
        far.preDelayMs = 400.f;
        SpaceUnit a = makeSpace(44100.f, near);
        SpaceUnit b = makeSpace(44100.f, far);
        for (int t = 0; t < 30000; ++t) {  // both glide onto their delays, in step
            a.process(0.f, 0.f);
            b.process(0.f, 0.f);
        }
        const StereoSignal ra = impulseResponse(a, 2 * kEcho);
        const StereoSignal rb = impulseResponse(b, 2 * kEcho);
        for (std::size_t t = 0; t < kEcho; ++t)
            ASSERT_EQ(ra.left[t], rb.left[t]) << "before the echo, sample " << t;
        // Compared in a low band: the sparse early reflections' broadband energy depends on
        // where the modulated taps fall between samples, their low band does not.
        StereoSignal difference = ra;
        for (std::size_t t = 0; t < difference.left.size(); ++t) {
            difference.left[t] -= rb.left[t];
            difference.right[t] -= rb.right[t];
        }
        const std::vector<double> echoBand = bandEnergy(difference, 44100.0, kBandHz, kBandQ);
        const std::vector<double> directBand = bandEnergy(rb, 44100.0, kBandHz, kBandQ);
        double direct = 0.0, echoed = 0.0;
        for (std::size_t t = 0; t < kEcho; ++t) {
            direct += directBand[t];
            echoed += echoBand[t + kEcho];
        }
        EXPECT_NEAR(std::sqrt(echoed / direct), c.expectedRatio, 0.02 * c.expectedRatio)
            << "type " << c.type;
    }
}

// The input high-pass keeps DC and rumble out of the reverb.
TEST(SpaceReverb, InputHighPassBlocksDc) {
    SpaceUnitSettings s;
    s.decaySeconds = 0.5f;
    s.lowCutHz = 20.f;
    SpaceUnit unit = makeSpace(44100.f, s);
    std::vector<float> wet;
    for (int t = 0; t < 3 * 44100; ++t) wet.push_back(unit.process(0.5f, 0.5f).left);
    EXPECT_GT(rms(wet, 0, 4410), 0.01);
    EXPECT_LT(rms(wet, 2 * 44100, 3 * 44100), 1e-4);
}

// Damping is the loop's low-pass: high frequencies die much sooner than low ones, and more
// so the higher the damping.
TEST(SpaceReverb, DampingShortensTheHighFrequencyTail) {
    double ratio[2];
    const float dampings[2] = {0.05f, 0.85f};
    for (int i = 0; i < 2; ++i) {
        SpaceUnitSettings s;
        s.decaySeconds = 2.8f;
        s.damping = dampings[i];
        SpaceUnit unit = makeSpace(44100.f, s);
        const StereoSignal ir = impulseResponse(unit, 4 * 44100);
        const double low =
            rt60FromCurve(schroederDb(bandEnergy(ir, 44100.0, 300.0, 1.0)), 1.0 / 44100.0);
        const double high =
            rt60FromCurve(schroederDb(bandEnergy(ir, 44100.0, 5000.0, 1.0)), 1.0 / 44100.0);
        ratio[i] = high / low;
    }
    EXPECT_LT(ratio[1], 0.25);  // heavy damping: the 5 kHz tail is a fraction of the 300 Hz one
    EXPECT_GT(ratio[0], 2.0 * ratio[1]);
}

// Reverb width is a mid/side stage after the all-passes: 0 is mono, and the side part
// scales with the width while the mid stays.
TEST(SpaceReverb, ReverbWidthScalesTheSideSignal) {
    const float widths[] = {0.f, 0.5f, 2.f};
    SpaceUnitSettings natural;
    natural.reverbWidth = 1.f;
    for (float width : widths) {
        SpaceUnitSettings s = natural;
        s.reverbWidth = width;
        SpaceUnit unit = makeSpace(44100.f, s);
        SpaceUnit reference = makeSpace(44100.f, natural);
        TestRandom rng;
        double maxSideError = 0, maxMidError = 0, referenceSide = 0;
        for (int t = 0; t < 20000; ++t) {
            const float l = t < 5000 ? rng.uniform(-0.5f, 0.5f) : 0.f;
            const float r = t < 5000 ? rng.uniform(-0.5f, 0.5f) : 0.f;
            const SpaceStereo a = unit.process(l, r);
            const SpaceStereo b = reference.process(l, r);
            if (width == 0.f) {
                ASSERT_EQ(a.left, a.right) << "sample " << t;
            }
            const double sideA = a.left - a.right;
            const double sideB = b.left - b.right;
            referenceSide = std::max(referenceSide, std::fabs(sideB));
            maxSideError = std::max(maxSideError, std::fabs(sideA - width * sideB));
            maxMidError = std::max(
                maxMidError, std::fabs(static_cast<double>(a.left + a.right) - (b.left + b.right)));
        }
        EXPECT_GT(referenceSide, 0.01);  // the natural reverb is stereo to begin with
        EXPECT_LT(maxSideError, 1e-5 * std::max(1.0, referenceSide * width)) << width;
        EXPECT_LT(maxMidError, 1e-5) << width;
    }
}

// Reading the shimmer ring at twice the writing speed puts a sustained 220 Hz tone an
// octave up into the reverb; the other types stay linear and add nothing at 440 Hz.
TEST(SpaceReverb, ShimmerAddsTheOctaveOfASustainedTone) {
    double octaveToFundamentalDb[2];
    const int types[2] = {kSpaceShimmer, kSpacePlate};
    for (int i = 0; i < 2; ++i) {
        SpaceUnitSettings s;
        s.type = types[i];
        SpaceUnit unit = makeSpace(44100.f, s);
        std::vector<float> wet;
        for (int t = 0; t < 3 * 44100; ++t) {
            const auto x =
                static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t / 44100.0));
            wet.push_back(unit.process(x, x).left);
        }
        const double octave = bandPower(wet, 44100.0, 440.0, 6.0, 44100);
        const double fundamental = bandPower(wet, 44100.0, 220.0, 6.0, 44100);
        octaveToFundamentalDb[i] = 10.0 * std::log10(octave / fundamental);
    }
    RecordProperty("shimmer_octave_db", std::to_string(octaveToFundamentalDb[0]));
    RecordProperty("plate_octave_db", std::to_string(octaveToFundamentalDb[1]));
    EXPECT_GT(octaveToFundamentalDb[0], -12.0);
    EXPECT_GT(octaveToFundamentalDb[0] - octaveToFundamentalDb[1], 20.0);
}

// The shifter on its own: a sine comes out an octave up, and the cross-fade hides each
// tap's wrap, so the output is as smooth as a clean sine of the same level.
TEST(SpaceShimmer, OctaveUpWithoutClicks) {
    ShimmerLine shimmer;
    shimmer.reset();
    std::vector<float> out;
    const double rate = 44100.0;
    for (int t = 0; t < 2 * 44100; ++t) {
        const auto x = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t / rate));
        out.push_back(shimmer.process(x));
    }
    const std::size_t settled = 8192;
    double maxStep = 0.0, peak = 0.0;
    for (std::size_t t = settled; t < out.size(); ++t) {
        maxStep = std::max(maxStep, static_cast<double>(std::fabs(out[t] - out[t - 1])));
        peak = std::max(peak, static_cast<double>(std::fabs(out[t])));
    }
    const double cleanStep = peak * 2.0 * std::numbers::pi * 440.0 / rate;
    EXPECT_NEAR(peak, ShimmerLine::kGain, 0.02);
    EXPECT_LT(maxStep, 1.1 * cleanStep);

    const double octave = bandPower(out, rate, 440.0, 4.0, settled);
    const double total = rms(out, settled, out.size());
    EXPECT_GT(octave / (total * total), 0.8);
}

// The engine keeps calling the stage while the voice path sleeps (chain signal 0): the
// tail goes on ringing and dies away at the decay's pace.
TEST(SpaceReverb, TailKeepsRingingOnSilence) {
    SpaceUnitSettings s;
    s.decaySeconds = 2.8f;
    SpaceUnit unit = makeSpace(44100.f, s);
    unit.setMix(1.f, 0.f);
    std::vector<float> out;
    for (int t = 0; t < 3 * 44100; ++t) {
        float l = t < 2205 ? 0.3f * std::sin(0.05f * static_cast<float>(t)) : 0.f;
        float r = l;
        unit.processStage(l, r);
        out.push_back(l);
    }
    const double early = rms(out, 4410, 8820);       // 0.1..0.2 s
    const double late = rms(out, 88200, 92610);      // 2.0..2.1 s
    const double expectedDropDb = 60.0 * 1.9 / 2.8;  // -40.7 dB over 1.9 s
    const double dropDb = 20.0 * std::log10(early / late);
    EXPECT_GT(late, 1e-5);
    EXPECT_NEAR(dropDb, expectedDropDb, 0.25 * expectedDropDb);
}

}  // namespace
}  // namespace qv::test
