// The YIN reference on signals whose f0 is known exactly: accuracy on steady tones, octave
// safety, voicing, tracking, and the time grid the scores rely on.
#include "tools/pitch_eval/yin_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "test_signals.h"

namespace qv::pitch_eval {
namespace {

using test::centsBetween;

struct ErrorStats {
    std::size_t frames = 0;
    std::size_t unvoiced = 0;
    double medianCents = 0;
    double maxCents = 0;
};

// |error| over the frames whose whole frame lies inside the audio.
ErrorStats steadyErrors(const std::vector<PitchFrame>& frames, double f0Hz, double seconds,
                        double marginSeconds) {
    ErrorStats stats;
    std::vector<double> errors;
    for (const PitchFrame& f : frames) {
        if (f.timeSeconds < marginSeconds || f.timeSeconds > seconds - marginSeconds) {
            continue;
        }
        ++stats.frames;
        if (!f.voiced) {
            ++stats.unvoiced;
            continue;
        }
        errors.push_back(std::abs(centsBetween(f.f0Hz, f0Hz)));
    }
    std::sort(errors.begin(), errors.end());
    if (!errors.empty()) {
        stats.medianCents = errors[errors.size() / 2];
        stats.maxCents = errors.back();
    }
    return stats;
}

constexpr double kDefaultFrameSeconds = 2048.0 / 44100.0;

struct SineCase {
    double f0Hz;
    double sampleRateHz;
};

class SineAccuracy : public ::testing::TestWithParam<SineCase> {};

// Measured over this table: median at most 0.0064 cents, max 0.0064 cents (880 and 1000 Hz at
// 44.1 kHz, where the period spans fewest samples).
TEST_P(SineAccuracy, SteadySineIsWithinHundredthsOfACent) {
    const SineCase c = GetParam();
    const double seconds = 0.6;
    const std::vector<float> x = test::harmonicTone(c.f0Hz, c.sampleRateHz, seconds, {0.5});
    const ErrorStats stats = steadyErrors(estimatePitch(x.data(), x.size(), c.sampleRateHz), c.f0Hz,
                                          seconds, kDefaultFrameSeconds / 2);
    ASSERT_GT(stats.frames, 80u);
    EXPECT_EQ(stats.unvoiced, 0u);
    EXPECT_LT(stats.medianCents, 0.01);
    EXPECT_LT(stats.maxCents, 0.02);
}

std::vector<SineCase> sineCases() {
    std::vector<SineCase> cases;
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double f0 :
             {80.0, 110.0, 155.56, 220.0, 329.63, 440.0, 523.25, 698.46, 880.0, 1000.0}) {
            cases.push_back({f0, rate});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FrequenciesAndRates, SineAccuracy, ::testing::ValuesIn(sineCases()),
                         [](const auto& testCase) {
                             return std::to_string(static_cast<int>(testCase.param.f0Hz)) + "Hz_" +
                                    std::to_string(static_cast<int>(testCase.param.sampleRateHz));
                         });

struct HarmonicCase {
    const char* name;
    double f0Hz;
    std::vector<double> amplitudes;  // fundamental first
};

class HarmonicMix : public ::testing::TestWithParam<HarmonicCase> {};

// Each mix has a harmonic strong enough that its own dip nears or passes the threshold.
TEST_P(HarmonicMix, GivesTheFundamental) {
    const HarmonicCase c = GetParam();
    const double rate = 44100;
    const std::vector<float> x = test::harmonicTone(c.f0Hz, rate, 0.5, c.amplitudes);
    const ErrorStats stats =
        steadyErrors(estimatePitch(x.data(), x.size(), rate), c.f0Hz, 0.5, kDefaultFrameSeconds);
    ASSERT_GT(stats.frames, 50u);
    EXPECT_EQ(stats.unvoiced, 0u);
    EXPECT_LT(stats.maxCents, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    StrongHarmonics, HarmonicMix,
    ::testing::Values(HarmonicCase{"second_x3", 150.0, {1.0, 3.0}},
                      HarmonicCase{"second_x5", 220.0, {1.0, 5.0}},
                      HarmonicCase{"second_x5_low", 98.0, {1.0, 5.0}},
                      HarmonicCase{"third_x5", 130.81, {1.0, 0.0, 5.0}},
                      HarmonicCase{"second_and_fourth", 196.0, {1.0, 4.0, 0.5, 4.0}},
                      HarmonicCase{"rich", 110.0, {1.0, 0.8, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The mix that needs the octave check: textbook YIN takes the second harmonic's dip.
TEST(YinEstimator, TextbookYinReadsADominantSecondHarmonicAnOctaveHigh) {
    const double rate = 44100;
    const std::vector<float> x = test::harmonicTone(220.0, rate, 0.5, {1.0, 5.0});
    YinOptions textbook;
    textbook.octaveCheckRatio = 0;
    const ErrorStats stats = steadyErrors(estimatePitch(x.data(), x.size(), rate, textbook), 440.0,
                                          0.5, kDefaultFrameSeconds);
    EXPECT_EQ(stats.unvoiced, 0u);
    EXPECT_LT(stats.maxCents, 10.0);  // an octave high; measured within 4.4 cents of it
}

TEST(YinEstimator, SilenceAndNoiseAreUnvoiced) {
    const double rate = 48000;
    const std::vector<float> silence(static_cast<std::size_t>(rate), 0.0f);
    for (const PitchFrame& f : estimatePitch(silence.data(), silence.size(), rate)) {
        EXPECT_FALSE(f.voiced) << f.timeSeconds;
        EXPECT_EQ(f.f0Hz, 0.0);
    }
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const std::vector<float> noise =
            test::whiteNoise(static_cast<std::size_t>(rate), 0.3, seed);
        std::size_t voiced = 0;
        double lowestAperiodicity = 1;
        const std::vector<PitchFrame> frames = estimatePitch(noise.data(), noise.size(), rate);
        for (const PitchFrame& f : frames) {
            voiced += f.voiced ? 1 : 0;
            lowestAperiodicity = std::min(lowestAperiodicity, f.aperiodicity);
        }
        EXPECT_EQ(voiced, 0u) << "seed " << seed;
        EXPECT_GT(lowestAperiodicity, 0.4) << "seed " << seed;
    }
}

// The silence floor, not the periodicity, decides here: the same sine on either side of it.
TEST(YinEstimator, QuietSineIsUnvoicedBelowTheSilenceFloor) {
    const double rate = 44100;
    const auto voicedFraction = [&](double rmsDbfs) {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, rmsDbfs / 20);
        const std::vector<float> x = test::harmonicTone(220.0, rate, 0.5, {amplitude});
        std::size_t voiced = 0;
        std::size_t inside = 0;
        for (const PitchFrame& f : estimatePitch(x.data(), x.size(), rate)) {
            if (f.timeSeconds > kDefaultFrameSeconds &&
                f.timeSeconds < 0.5 - kDefaultFrameSeconds) {
                ++inside;
                voiced += f.voiced ? 1 : 0;
            }
        }
        return static_cast<double>(voiced) / static_cast<double>(inside);
    };
    EXPECT_EQ(voicedFraction(-57.0), 1.0);
    EXPECT_EQ(voicedFraction(-63.0), 0.0);
}

TEST(YinEstimator, TracksEachStepOfASteppedTone) {
    const double rate = 44100;
    const double stepSeconds = 0.25;
    const std::vector<double> steps = {110.0, 146.83, 196.0, 261.63, 392.0, 523.25, 783.99, 329.63};
    const std::vector<float> x = test::steppedTone(steps, rate, stepSeconds, {1.0, 0.5, 0.25});
    const std::vector<PitchFrame> frames = estimatePitch(x.data(), x.size(), rate);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        // Frames whose window sees one step only; the first and last half frame of the file
        // also see zeros.
        const double from = static_cast<double>(s) * stepSeconds + kDefaultFrameSeconds / 2;
        const double to = static_cast<double>(s + 1) * stepSeconds - kDefaultFrameSeconds / 2;
        std::size_t checked = 0;
        for (const PitchFrame& f : frames) {
            if (f.timeSeconds < from || f.timeSeconds > to) {
                continue;
            }
            ++checked;
            ASSERT_TRUE(f.voiced) << "step " << s << " at " << f.timeSeconds;
            EXPECT_LT(std::abs(centsBetween(f.f0Hz, steps[s])), 0.05)
                << "step " << s << " at " << f.timeSeconds;
        }
        EXPECT_GE(checked, 35u) << "step " << s;
    }
}

// Every lag's pairs are centred on the frame time, so on a glide the estimate is the f0 at
// the frame centre. A window that starts at the frame would report the f0 a few milliseconds
// later: 6 cents per 5 ms on this 1200 cents/s glide.
TEST(YinEstimator, GlideEstimateBelongsToTheFrameCentre) {
    const double rate = 44100;
    const double seconds = 1.0;
    const double startHz = 150;
    const double octavesPerSecond = 1.0;
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    double phase = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase));
        phase += 2 * std::numbers::pi * startHz * std::exp2(octavesPerSecond * t) / rate;
    }
    std::vector<double> errors;
    for (const PitchFrame& f : estimatePitch(x.data(), x.size(), rate)) {
        if (f.timeSeconds < kDefaultFrameSeconds ||
            f.timeSeconds > seconds - kDefaultFrameSeconds) {
            continue;
        }
        ASSERT_TRUE(f.voiced) << f.timeSeconds;
        const double trueHz = startHz * std::exp2(octavesPerSecond * f.timeSeconds);
        errors.push_back(centsBetween(f.f0Hz, trueHz));
    }
    ASSERT_GT(errors.size(), 150u);
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    // Measured: median +0.11 cents, extremes -1.06 and +1.17.
    EXPECT_LT(std::abs(median), 0.3);
    EXPECT_LT(std::max(-errors.front(), errors.back()), 1.5);
}

TEST(YinEstimator, FramesLieOnTheHopGrid) {
    struct Grid {
        double sampleRateHz;
        double hopSeconds;
        std::size_t samples;
        std::size_t frames;  // centres i * hop inside the audio
    };
    for (const Grid g : {Grid{44100, 0.005, 44100, 200}, Grid{48000, 0.005, 48001, 201},
                         Grid{96000, 0.01, 9600, 10}, Grid{44100, 0.005, 1, 1}}) {
        const std::vector<float> x = test::harmonicTone(
            200, g.sampleRateHz, static_cast<double>(g.samples) / g.sampleRateHz, {0.5});
        ASSERT_EQ(x.size(), g.samples);
        YinOptions options;
        options.hopSeconds = g.hopSeconds;
        const std::vector<PitchFrame> frames =
            estimatePitch(x.data(), x.size(), g.sampleRateHz, options);
        ASSERT_EQ(frames.size(), g.frames) << g.sampleRateHz;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(frames[i].timeSeconds, static_cast<double>(i) * g.hopSeconds,
                        0.5 / g.sampleRateHz + 1e-12);
        }
    }
    EXPECT_TRUE(estimatePitch(nullptr, 0, 44100).empty());
}

TEST(YinEstimator, FrameLengthInSecondsOrSamplesGivesTheSameAnalysis) {
    const double rate = 44100;
    const std::vector<float> x = test::harmonicTone(180, rate, 0.3, {0.5, 0.3});
    YinOptions seconds;
    seconds.frameSeconds = 0.04;
    YinOptions samples;
    samples.frameSamples = 1764;
    const std::vector<PitchFrame> a = estimatePitch(x.data(), x.size(), rate, seconds);
    const std::vector<PitchFrame> b = estimatePitch(x.data(), x.size(), rate, samples);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].f0Hz, b[i].f0Hz);
    }
    const ErrorStats stats = steadyErrors(a, 180, 0.3, 0.02);
    EXPECT_EQ(stats.unvoiced, 0u);
    EXPECT_LT(stats.maxCents, 0.05);
}

// Frames whose minimum lies past the end of the lag range are unvoiced, not clamped to it.
TEST(YinEstimator, FrequencyOutsideTheRangeIsNotReportedAtItsEdge) {
    const double rate = 44100;
    for (double f0 : {40.0, 1300.0}) {
        const std::vector<float> x = test::harmonicTone(f0, rate, 0.5, {0.5});
        YinOptions options;
        options.octaveCheckRatio = 0;
        for (const PitchFrame& f : estimatePitch(x.data(), x.size(), rate, options)) {
            if (f.voiced) {
                EXPECT_GE(f.f0Hz, options.minF0Hz * 0.98) << f0 << " Hz at " << f.timeSeconds;
                EXPECT_LE(f.f0Hz, options.maxF0Hz * 1.02) << f0 << " Hz at " << f.timeSeconds;
                const double cents = centsBetween(f.f0Hz, f0);
                // Only a true multiple or submultiple of f0 may be reported.
                EXPECT_LT(std::abs(cents - 1200 * std::round(cents / 1200)), 1.0)
                    << f0 << " Hz at " << f.timeSeconds;
            }
        }
    }
}

// A stretch where the second harmonic swells just enough for its dip to pass the threshold:
// textbook YIN slips an octave there. The best local estimate borrows the period of a cleaner
// frame up to half the longest lag (10 ms, two frames) away, so it repairs a short stretch
// completely and a long one only at its edges.
TEST(YinEstimator, BestLocalEstimateRepairsOctaveSlipsWithinItsReach) {
    const double rate = 44100;
    const double f0 = 150;
    const auto octaveSlips = [&](double swellSeconds, bool bestLocal) {
        std::vector<float> x(static_cast<std::size_t>(0.5 * rate));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double swell = std::exp(-0.5 * std::pow((t - 0.25) / swellSeconds, 2));
            const double phase = 2 * std::numbers::pi * f0 * t;
            // Second harmonic 4 to 4.7 times the fundamental; the dip at half the period
            // crosses 0.1 near 4.4.
            x[i] = static_cast<float>(0.1 * std::sin(phase) +
                                      (0.4 + 0.07 * swell) * std::sin(2 * phase));
        }
        YinOptions options;
        options.octaveCheckRatio = 0;
        options.bestLocalEstimate = bestLocal;
        std::size_t slips = 0;
        for (const PitchFrame& f : estimatePitch(x.data(), x.size(), rate, options)) {
            slips += f.voiced && std::abs(centsBetween(f.f0Hz, 2 * f0)) < 20 ? 1 : 0;
        }
        return slips;
    };
    const std::size_t shortPlain = octaveSlips(0.008, false);
    EXPECT_GE(shortPlain, 2u);
    EXPECT_LE(shortPlain, 4u);
    EXPECT_EQ(octaveSlips(0.008, true), 0u);
    const std::size_t longPlain = octaveSlips(0.015, false);
    const std::size_t longBest = octaveSlips(0.015, true);
    EXPECT_GE(longPlain, 6u);
    EXPECT_GT(longBest, 0u);
    EXPECT_LE(longBest, longPlain - 4);
}

TEST(YinEstimator, RejectsOptionsOutsideTheirRanges) {
    const std::vector<float> x(4410, 0.0f);
    const auto with = [](auto change) {
        YinOptions o;
        change(o);
        return o;
    };
    const std::vector<YinOptions> bad = {
        with([](YinOptions& o) { o.hopSeconds = 0; }),
        with([](YinOptions& o) { o.minF0Hz = 0; }),
        with([](YinOptions& o) { o.maxF0Hz = 40; }),
        with([](YinOptions& o) { o.maxF0Hz = 20000; }),
        with([](YinOptions& o) { o.threshold = 0; }),
        with([](YinOptions& o) { o.threshold = 1.5; }),
        with([](YinOptions& o) { o.voicingThreshold = 0; }),
        with([](YinOptions& o) { o.octaveCheckRatio = -0.1; }),
        with([](YinOptions& o) { o.frameSeconds = 0.02; }),  // window < half the 20 ms lag
        with([](YinOptions& o) { o.frameSeconds = 0; }),
        with([](YinOptions& o) { o.hopSeconds = std::numeric_limits<double>::quiet_NaN(); }),
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_THROW(estimatePitch(x.data(), x.size(), 44100, bad[i]), std::invalid_argument)
            << "case " << i;
    }
    EXPECT_THROW(estimatePitch(x.data(), x.size(), 500, {}), std::invalid_argument);
    EXPECT_NO_THROW(estimatePitch(x.data(), x.size(), 44100,
                                  with([](YinOptions& o) { o.frameSeconds = 0.04; })));
}

}  // namespace
}  // namespace qv::pitch_eval
