// The tone stage measured with sines against the designs it is built from.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/effects/tone_filters.h"

namespace qv {
namespace {

// Feeds sines through the tone filters and compares the gain measured on channel 0 with the
// product of the filters' own magnitude curves. The clarity value enters twice: design shapes the
// shelf with it, and process takes it again with each sample to decide whether the shelf runs.
// Further tests pin single filter gains, the warmth blend and the bounds on the output for extreme
// input.
constexpr double kTwoPi = 6.283185307179586;

// Gain in dB of one channel at f, measured after the transient over whole periods.
double measuredGainDb(ToneFilters& tone, double rate, double f, float clarity) {
    // The filters carry state from call to call, so without this the previous frequency's ringing
    // would leak into the new measurement.
    tone.resetStates();
    const int settle = static_cast<int>(rate * 0.5);
    // About 0.2 s of whole periods, so that no partial cycle skews the energy: 60 Hz at 44100 Hz
    // gives 12 periods, or 8820 samples. The minimum of one period matters below 5 Hz.
    const int periods = std::max(1, static_cast<int>(f * 0.2));
    const int length = static_cast<int>(std::round(periods * rate / f));
    double in2 = 0.0, out2 = 0.0;
    for (int i = 0; i < settle + length; ++i) {
        const double x = 0.1 * std::sin(kTwoPi * f * i / rate);
        // Warmth is 0 because the saturated copy is not linear and would make the gain depend on
        // the sine's level.
        const double y = tone.process(0, static_cast<float>(x), clarity, 0.f);
        if (i >= settle) {
            in2 += x * x;
            out2 += y * y;
        }
    }
    // Both sums cover the same samples, so the sine's level cancels. They hold squares, hence 10
    // and not 20 times the logarithm.
    return 10.0 * std::log10(out2 / in2);
}

double designedGainDb(const ToneFilters& tone, double rate, double f, float clarity) {
    double g = tone.lowCut[0].magnitudeAt(rate, f) * tone.highCut[0].magnitudeAt(rate, f) *
               tone.body[0].magnitudeAt(rate, f) * tone.mud[0].magnitudeAt(rate, f) *
               tone.presence[0].magnitudeAt(rate, f);
    // Has to match the threshold inside process, or the design would count a shelf that the
    // measured signal never passed.
    if (clarity > 0.01f)
        g *= tone.clarityShelf[0].magnitudeAt(rate, f);
    return 20.0 * std::log10(g);
}

struct ToneCase {
    bool bodyBoost;
    float clarity;
};

class ToneResponse : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneResponse, MeasuredResponseMatchesTheDesigns) {
    const ToneCase c = GetParam();
    const double rate = 44100.0;
    ToneFilters tone;
    tone.design(static_cast<float>(rate), 20.f, 20000.f, c.bodyBoost, c.clarity);
    for (double f : {60.0, 105.0, 185.0, 360.0, 1000.0, 3200.0, 8000.0, 12000.0, 16000.0}) {
        EXPECT_NEAR(measuredGainDb(tone, rate, f, c.clarity),
                    designedGainDb(tone, rate, f, c.clarity), 0.1)
            << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(BodyAndClarity, ToneResponse,
                         ::testing::Values(ToneCase{false, 0.f}, ToneCase{true, 0.f},
                                           ToneCase{false, 0.02f}, ToneCase{true, 0.02f},
                                           ToneCase{false, 1.f}, ToneCase{true, 1.f}));

// The fixed peaks colour the voice even with every control at rest.
TEST(ToneStage, RestingResponseAndClarityShelf) {
    const double rate = 44100.0;
    ToneFilters tone;
    tone.design(static_cast<float>(rate), 20.f, 20000.f, false, 0.f);
    EXPECT_NEAR(20 * std::log10(tone.body[0].magnitudeAt(rate, 105.0)), 1.4, 1e-6);
    EXPECT_NEAR(20 * std::log10(tone.mud[0].magnitudeAt(rate, 360.0)), -1.5, 1e-6);
    EXPECT_NEAR(20 * std::log10(tone.presence[0].magnitudeAt(rate, 3200.0)), 1.6, 1e-6);
    tone.design(static_cast<float>(rate), 20.f, 20000.f, true, 1.f);
    EXPECT_NEAR(20 * std::log10(tone.body[0].magnitudeAt(rate, 185.0)), 3.2, 1e-6);
    EXPECT_NEAR(20 * std::log10(tone.clarityShelf[0].magnitudeAt(rate, 20000.0)), 6.0, 0.3);

    // At Clarity 0.01 the shelf is skipped, at 0.02 it lifts the top by 0.12 dB.
    tone.design(static_cast<float>(rate), 20.f, 20000.f, false, 0.02f);
    // Both measurements use the same design and differ only in the clarity given to process, so
    // their difference is the shelf alone.
    const double shelfOn = measuredGainDb(tone, rate, 18000.0, 0.02f);
    const double shelfOff = measuredGainDb(tone, rate, 18000.0, 0.01f);
    EXPECT_NEAR(shelfOn - shelfOff, 0.12, 0.02);
}

TEST(ToneStage, WarmthBlendsASaturatedCopy) {
    ToneFilters flat;  // default filters pass everything through
    const struct {
        float warmth, in, out;
    } cases[] = {{1.f, 1.f, 1.f},
                 {1.f, 0.5f, 0.35f * 0.928571f + 0.65f * 0.5f},
                 {0.5f, 0.5f, 0.175f * (28.f / 36.f) + 0.825f * 0.5f},  // drive 2: sat(1) = 28/36
                 {0.01f, 0.7f, 0.7f},
                 {0.f, -0.3f, -0.3f}};
    // At warmth 1 the input 0.5 is driven by 3 to 1.5, which saturates to 0.928571, and the blend
    // gives 0.325 + 0.325 = 0.65. Warmth 0.01 must return the input itself.
    for (const auto& c : cases) {
        EXPECT_NEAR(flat.process(0, c.in, 0.f, c.warmth), c.out, 1e-5f) << c.warmth << " " << c.in;
    }
}

TEST(ToneStage, StaysFiniteAndBoundedOnHostileInput) {
    ToneFilters tone;
    tone.design(48000.f, 400.f, 3000.f, true, 1.f);
    const float hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, 1e-40f, -5.f};
    // The states are not reset between samples, so a NaN that got into a filter would show up in
    // the later outputs of that channel.
    for (int rep = 0; rep < 100; ++rep) {
        for (float x : hostile) {
            const float y = tone.process(rep % 2, x, 1.f, 1.f);
            ASSERT_TRUE(std::isfinite(y));
            ASSERT_LE(std::fabs(y), 4.f);
        }
    }
}

}  // namespace
}  // namespace qv
