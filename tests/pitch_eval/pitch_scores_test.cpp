// Scoring on hand-made estimate and truth tracks whose every figure can be worked out by hand.
#include "tools/pitch_eval/pitch_scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qv::pitch_eval {
namespace {

constexpr double kHop = 0.005;

double cents(double c) {
    return std::exp2(c / 1200);
}

// Frame i at i * kHop (+ shiftSeconds), f0 from hz (0 = unvoiced).
std::vector<PitchFrame> estimateOf(const std::vector<double>& hz, double shiftSeconds = 0) {
    std::vector<PitchFrame> frames;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        frames.push_back({static_cast<double>(i) * kHop + shiftSeconds, hz[i], 0.05, hz[i] > 0});
    }
    return frames;
}

std::vector<TruthFrame> truthOf(const std::vector<double>& hz) {
    std::vector<TruthFrame> frames;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        frames.push_back({static_cast<double>(i) * kHop, hz[i], hz[i] > 0});
    }
    return frames;
}

TEST(PitchScores, CountsErrorsRecallAndFalseVoicing) {
    // 10 truth frames: 8 voiced at 200 Hz, 2 unvoiced.
    const std::vector<double> truth = {200, 200, 200, 200, 200, 200, 200, 200, 0, 0};
    const std::vector<double> estimate = {200 * cents(2),
                                          200 * cents(-4),
                                          200 * cents(6),
                                          200 * cents(8),
                                          200 * cents(-10),
                                          200 * cents(1200),  // octave error: gross
                                          200 * cents(-51),   // just gross
                                          0,                  // missed
                                          180,                // false voicing
                                          0};
    const PitchScores s = scorePitch(estimateOf(estimate), truthOf(truth));
    EXPECT_EQ(s.framesCompared, 10u);
    EXPECT_EQ(s.voicedTruth, 8u);
    EXPECT_EQ(s.pitchFrames, 7u);
    EXPECT_EQ(s.grossErrors, 2u);
    EXPECT_NEAR(s.grossErrorRate, 2.0 / 7.0, 1e-12);
    // |errors| kept: 2, 4, 6, 8, 10 -> median 6; 95th percentile at rank 3.8: 8 + 0.8 * 2.
    EXPECT_NEAR(s.medianCents, 6.0, 1e-9);
    EXPECT_NEAR(s.p95Cents, 9.6, 1e-9);
    EXPECT_NEAR(s.voicingRecall, 7.0 / 8.0, 1e-12);
    EXPECT_NEAR(s.falseVoicingRate, 1.0 / 2.0, 1e-12);
}

TEST(PitchScores, EvenCountMedianInterpolatesAndUnvoicedTruthF0IsIgnored) {
    std::vector<TruthFrame> truth = truthOf({300, 300, 300, 300, 0});
    truth[4].f0Hz = 300;  // f0 on an unvoiced frame means nothing
    const PitchScores s = scorePitch(
        estimateOf({300 * cents(1), 300 * cents(-3), 300 * cents(5), 300 * cents(7), 0}), truth);
    EXPECT_NEAR(s.medianCents, 4.0, 1e-9);
    EXPECT_EQ(s.voicedTruth, 4u);
    EXPECT_NEAR(s.falseVoicingRate, 0.0, 1e-12);
}

struct RatioCase {
    double audioRatio;  // what the "processed" audio did to the pitch
    double scoredRatio;
    double expectedGrossRate;
};

class ScoreRatio : public ::testing::TestWithParam<RatioCase> {};

TEST_P(ScoreRatio, ComparesAgainstTheExpectedRatio) {
    const RatioCase c = GetParam();
    const std::vector<double> truth = {110, 220, 330, 440};
    std::vector<double> estimate;
    for (double f : truth) {
        estimate.push_back(f * c.audioRatio * cents(3));
    }
    ScoreOptions options;
    options.ratio = c.scoredRatio;
    const PitchScores s = scorePitch(estimateOf(estimate), truthOf(truth), options);
    EXPECT_EQ(s.pitchFrames, 4u);
    EXPECT_NEAR(s.grossErrorRate, c.expectedGrossRate, 1e-12);
    if (c.expectedGrossRate == 0) {
        EXPECT_NEAR(s.medianCents, 3.0, 1e-9);
    } else {
        EXPECT_TRUE(std::isnan(s.medianCents));
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, ScoreRatio,
                         ::testing::Values(RatioCase{1.0, 1.0, 0.0}, RatioCase{2.0, 2.0, 0.0},
                                           RatioCase{2.0, 1.0, 1.0}, RatioCase{0.75, 0.75, 0.0},
                                           RatioCase{1.0, 1.5, 1.0}));

struct OffsetCase {
    double estimateShiftSeconds;  // the estimate's audio is this much later
    double scoredOffsetSeconds;
    bool aligned;  // every truth frame meets the estimate frame of the same note
};

class ScoreOffset : public ::testing::TestWithParam<OffsetCase> {};

// A melody that changes note every frame, so any misalignment shows as gross errors.
TEST_P(ScoreOffset, MatchesFramesAfterTheOffset) {
    const OffsetCase c = GetParam();
    std::vector<double> melody;
    for (int i = 0; i < 40; ++i) {
        melody.push_back(200 * std::exp2((i % 7) / 12.0));
    }
    // The estimate covers 4 more frames than the truth on either side, so the shifted truth
    // always finds partners.
    std::vector<double> padded(4, 0.0);
    padded.insert(padded.end(), melody.begin(), melody.end());
    padded.insert(padded.end(), 4, 0.0);
    ScoreOptions options;
    options.offsetSeconds = c.scoredOffsetSeconds;
    const PitchScores s =
        scorePitch(estimateOf(padded, c.estimateShiftSeconds - 4 * kHop), truthOf(melody), options);
    EXPECT_EQ(s.framesCompared, melody.size());
    if (c.aligned) {
        EXPECT_EQ(s.grossErrors, 0u);
        EXPECT_NEAR(s.voicingRecall, 1.0, 1e-12);
    } else {
        EXPECT_GT(s.grossErrors, s.pitchFrames / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, ScoreOffset,
    ::testing::Values(OffsetCase{0.0, 0.0, true}, OffsetCase{0.012, 0.012, true},
                      OffsetCase{0.012, 0.0, false}, OffsetCase{-0.010, -0.010, true},
                      OffsetCase{0.0123, 0.0115, true},  // 0.8 ms off: still the nearest
                      OffsetCase{0.0, 0.005, false}));

TEST(PitchScores, TruthFramesWithoutANearbyEstimateAreLeftOut) {
    // Estimate every 10 ms: truth frames at odd multiples of 5 ms sit exactly midway and still
    // pair; truth beyond the estimate's end by more than half a hop does not.
    std::vector<PitchFrame> estimate;
    for (int i = 0; i < 5; ++i) {
        estimate.push_back({i * 0.010, 100, 0.05, true});
    }
    std::vector<TruthFrame> truth;
    for (int i = 0; i < 12; ++i) {
        truth.push_back({i * 0.005, 100, true});
    }
    const PitchScores s = scorePitch(estimate, truth);
    EXPECT_EQ(s.framesCompared, 10u);  // 0 .. 45 ms; 50 and 55 ms are too far from 40 ms
    EXPECT_NEAR(s.medianCents, 0.0, 1e-12);
}

TEST(PitchScores, EmptyInputsGiveNaNRatesNotZeros) {
    const PitchScores none = scorePitch({}, truthOf({100, 100}));
    EXPECT_EQ(none.framesCompared, 0u);
    EXPECT_TRUE(std::isnan(none.voicingRecall));
    EXPECT_TRUE(std::isnan(none.grossErrorRate));
    const PitchScores allUnvoiced = scorePitch(estimateOf({0, 0, 0}), truthOf({0, 0, 0}));
    EXPECT_EQ(allUnvoiced.framesCompared, 3u);
    EXPECT_TRUE(std::isnan(allUnvoiced.voicingRecall));
    EXPECT_TRUE(std::isnan(allUnvoiced.p95Cents));
    EXPECT_NEAR(allUnvoiced.falseVoicingRate, 0.0, 1e-12);
}

TEST(PitchScores, RejectsBadOptionsAndUnorderedEstimates) {
    const std::vector<PitchFrame> estimate = estimateOf({100, 100});
    const std::vector<TruthFrame> truth = truthOf({100, 100});
    for (double ratio : {0.0, -2.0, std::nan("")}) {
        ScoreOptions options;
        options.ratio = ratio;
        EXPECT_THROW(scorePitch(estimate, truth, options), std::invalid_argument) << ratio;
    }
    ScoreOptions noGross;
    noGross.grossErrorCents = 0;
    EXPECT_THROW(scorePitch(estimate, truth, noGross), std::invalid_argument);
    std::vector<PitchFrame> reversed = {estimate[1], estimate[0]};
    EXPECT_THROW(scorePitch(reversed, truth), std::invalid_argument);
}

}  // namespace
}  // namespace qv::pitch_eval
