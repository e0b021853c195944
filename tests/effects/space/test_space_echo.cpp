// The echo ring: pre-delay in samples, its glide, echo width and the "Cascade" ping-pong.
#include <gtest/gtest.h>

#include <cmath>

#include "space_test_support.h"

namespace qv::test {
namespace {

struct EchoResponse {
    std::vector<float> left;
    std::vector<float> right;
};

// Lets the delay glide onto targetSamples over silence, then sends an impulse into the
// chosen channels and records the echo.
EchoResponse echoImpulse(EchoLine& echo, float targetSamples, float width, bool cascade, float left,
                         float right, std::size_t samples) {
    for (int t = 0; t < 30000; ++t) echo.process(0.f, 0.f, targetSamples, width, cascade);
    EchoResponse r;
    for (std::size_t t = 0; t < samples; ++t) {
        const bool first = t == 0;
        const SpaceStereo e =
            echo.process(first ? left : 0.f, first ? right : 0.f, targetSamples, width, cascade);
        r.left.push_back(e.left);
        r.right.push_back(e.right);
    }
    return r;
}

struct PreDelayCase {
    float rateHz;
    float preDelayMs;
    double expectedSamples;
};

class SpacePreDelay : public ::testing::TestWithParam<PreDelayCase> {};

// The echo of an impulse arrives preDelayMs x rate / 1000 samples later (as the centre of
// the interpolated pair), limited to 1..95996 samples.
TEST_P(SpacePreDelay, EchoArrivesAfterTheDelayInSamples) {
    const PreDelayCase c = GetParam();
    SpaceUnitSettings s;
    s.preDelayMs = c.preDelayMs;
    SpaceUnit unit = makeSpace(c.rateHz, s);
    EXPECT_FLOAT_EQ(unit.delayTargetSamples(), static_cast<float>(c.expectedSamples));

    EchoLine echo;
    echo.reset();
    const auto span = static_cast<std::size_t>(c.expectedSamples) + 8;
    const EchoResponse r = echoImpulse(echo, unit.delayTargetSamples(), 1.f, false, 1.f, 1.f, span);
    double weight = 0.0, moment = 0.0;
    for (std::size_t t = 0; t < r.left.size(); ++t) {
        weight += r.left[t];
        moment += static_cast<double>(t) * r.left[t];
    }
    EXPECT_NEAR(weight, 1.0, 1e-4);
    EXPECT_NEAR(moment / weight, c.expectedSamples, 0.01);
    EXPECT_NEAR(echo.smoothedDelaySamples(), unit.delayTargetSamples(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, SpacePreDelay,
                         ::testing::Values(PreDelayCase{44100.f, 0.f, 1.0},
                                           PreDelayCase{44100.f, 10.f, 441.0},
                                           PreDelayCase{44100.f, 35.f, 1543.5},
                                           PreDelayCase{44100.f, 400.f, 17640.0},
                                           PreDelayCase{48000.f, 400.f, 19200.0},
                                           PreDelayCase{384000.f, 400.f, 95996.0}));

// A change of delay glides with a time constant of about 500 samples instead of jumping.
TEST(SpaceEcho, DelayChangeGlides) {
    EchoLine echo;
    echo.reset();
    for (int t = 0; t < 30000; ++t) echo.process(0.f, 0.f, 441.f, 1.f, false);
    for (int t = 0; t < 500; ++t) echo.process(0.f, 0.f, 4410.f, 1.f, false);
    const double expected = 441.0 + (4410.0 - 441.0) * (1.0 - std::pow(1.0 - 0.002, 500));
    EXPECT_NEAR(echo.smoothedDelaySamples(), expected, 0.01);
    EXPECT_GT(echo.smoothedDelaySamples(), 441.0 + 0.6 * (4410.0 - 441.0));
    EXPECT_LT(echo.smoothedDelaySamples(), 441.0 + 0.7 * (4410.0 - 441.0));
}

// Echo width: 0 leaves only the mid in both channels, 1 keeps the pair, 2 doubles the
// left-right difference; the mid never changes.
TEST(SpaceEcho, WidthScalesTheEchoSide) {
    const float widths[] = {0.f, 1.f, 2.f};
    for (float width : widths) {
        EchoLine echo, reference;
        echo.reset();
        reference.reset();
        TestRandom rng;
        double maxSideError = 0.0, maxMidError = 0.0;
        for (int t = 0; t < 3000; ++t) {
            const float l = rng.uniform(-1.f, 1.f);
            const float r = rng.uniform(-1.f, 1.f);
            const SpaceStereo e = echo.process(l, r, 441.f, width, false);
            const SpaceStereo d = reference.process(l, r, 441.f, 1.f, false);
            if (width == 0.f) {
                ASSERT_EQ(e.left, e.right) << "sample " << t;
            }
            maxSideError = std::max(
                maxSideError,
                static_cast<double>(std::fabs((e.left - e.right) - width * (d.left - d.right))));
            maxMidError =
                std::max(maxMidError,
                         static_cast<double>(std::fabs((e.left + e.right) - (d.left + d.right))));
        }
        EXPECT_LT(maxSideError, 1e-5) << width;
        EXPECT_LT(maxMidError, 1e-5) << width;
    }
}

// "Cascade": each echo comes back on the other side 0.35 times as loud (about -9 dB per
// repeat); without cascade there is a single echo.
TEST(SpaceEcho, CascadeRepeatsAlternateSides) {
    for (bool cascade : {true, false}) {
        EchoLine echo;
        echo.reset();
        const EchoResponse r = echoImpulse(echo, 441.f, 1.f, cascade, 1.f, 0.f, 2000);
        const double g = cascade ? EchoLine::kCascadeFeedback : 0.0;
        EXPECT_NEAR(r.left[441], 1.0, 1e-6);
        EXPECT_NEAR(r.right[882], g, 1e-6);
        EXPECT_NEAR(r.left[1323], g * g, 1e-6);
        EXPECT_NEAR(r.right[1764], g * g * g, 1e-6);
        double other = 0.0;
        for (std::size_t t = 0; t < r.left.size(); ++t) {
            if (t != 441 && t != 1323)
                other = std::max(other, static_cast<double>(std::fabs(r.left[t])));
            if (t != 882 && t != 1764)
                other = std::max(other, static_cast<double>(std::fabs(r.right[t])));
        }
        EXPECT_LT(other, 1e-6) << "cascade " << cascade;
    }
}

// Widening the cascade's echoes still decays: the crossed loop gain stays at or below 0.7.
TEST(SpaceEcho, WideCascadeStaysBounded) {
    EchoLine echo;
    echo.reset();
    const EchoResponse r = echoImpulse(echo, 100.f, 2.f, true, 1.f, -1.f, 100 * 40);
    double lastPeak = 0.0;
    for (std::size_t t = 100 * 39; t < r.left.size(); ++t)
        lastPeak = std::max(lastPeak, static_cast<double>(std::fabs(r.left[t])));
    EXPECT_LT(lastPeak, std::pow(0.7, 30));
}

}  // namespace
}  // namespace qv::test
