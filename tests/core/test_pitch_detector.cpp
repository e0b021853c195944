// The pitch detector on sines: accuracy across rates, quiet and out-of-range input,
// the octave-jump guard, the median of three and the tracking path's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/pitch_detector.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;

class Sine {
public:
    Sine(double hz, double rate, double amplitude) : hz_(hz), rate_(rate), amplitude_(amplitude) {}
    void setHz(double hz) { hz_ = hz; }
    float next() {
        const float x = static_cast<float>(amplitude_ * std::sin(phase_));
        phase_ += kTwoPi * hz_ / rate_;
        if (phase_ > kTwoPi)
            phase_ -= kTwoPi;
        return x;
    }

private:
    double hz_, rate_, amplitude_;
    double phase_ = 0.0;
};

struct Harness {
    explicit Harness(float rate, float hardTune = 0.f, bool live = false)
        : ctx{rate, live, hardTune, false, 256} {
        detector = std::make_unique<PitchDetector>();
        detector->reset(rate);
    }
    void feed(Sine& sine, int samples) {
        for (int i = 0; i < samples; ++i) {
            const float x = sine.next();
            detector->feed(x, x);
        }
    }
    // Feeds one hop and analyses, as the engine does.
    void hop(Sine& sine, int hopSamples = 256) {
        feed(sine, hopSamples);
        detector->analyse(ctx);
    }
    AnalysisContext ctx;
    std::unique_ptr<PitchDetector> detector;
};

struct SineCase {
    float rate;
    double hz;
    bool live;
};

class DetectorSines : public ::testing::TestWithParam<SineCase> {};

TEST_P(DetectorSines, SteadySineIsFoundWithinOneHertz) {
    const SineCase c = GetParam();
    Harness h(c.rate, 0.f, c.live);
    Sine sine(c.hz, c.rate, 0.5);
    h.feed(sine, 4096);
    for (int k = 0; k < 8; ++k) h.hop(sine);
    const PitchDetector& d = *h.detector;
    EXPECT_NEAR(d.detectedHz, c.hz, 1.0) << c.rate << " Hz rate";
    EXPECT_NEAR(d.detectedNote, 12.0 * std::log2(c.hz / 440.0) + 69.0, 0.08);
    EXPECT_GT(d.confidence, 0.9f);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DetectorSines,
    ::testing::Values(SineCase{44100.f, 220.0, false}, SineCase{44100.f, 82.4, false},
                      SineCase{44100.f, 440.0, false}, SineCase{44100.f, 659.3, false},
                      SineCase{44100.f, 220.0, true}, SineCase{48000.f, 146.8, false},
                      SineCase{96000.f, 220.0, false}, SineCase{96000.f, 110.0, false},
                      SineCase{96000.f, 523.3, true}));

// From a bass's low B to a soprano's high notes, at the usual rates and in both modes: every
// full search lands on the sine's own octave. Most of these periods are not whole numbers
// of half-rate samples (196 Hz is 112.5 of them at 44.1 kHz), where a dip at twice the lag
// can be the deeper one.
TEST(Detector, NoFullSearchMissesTheOctaveOfASine) {
    const double tones[] = {60.0,  65.4,  82.4,  98.0,  110.0,  146.8, 196.0,  261.6,  329.6,
                            392.0, 440.0, 523.3, 659.3, 783.99, 880.0, 1046.5, 1174.7, 1400.0};
    for (float rate : {44100.f, 48000.f, 96000.f}) {
        for (bool live : {false, true}) {
            for (double hz : tones) {
                Harness h(rate, 0.f, live);
                Sine sine(hz, rate, 0.5);
                h.feed(sine, 4096);
                int full = 0;
                for (int k = 0; k < 24; ++k) {
                    h.hop(sine, 64);
                    const PitchDetector& d = *h.detector;
                    if (d.lastPath != PitchDetector::Path::Full)
                        continue;
                    ++full;
                    // Each analysis must be right by itself, not only after the median.
                    const float lag = 2.f * static_cast<float>(d.lastLag);
                    ASSERT_NEAR(1200.0 * std::log2(rate / lag / hz), 0.0, 50.0)
                        << hz << " Hz at " << rate << (live ? " live" : " studio");
                    ASSERT_NEAR(1200.0 * std::log2(d.detectedHz / hz), 0.0, 10.0)
                        << hz << " Hz at " << rate << (live ? " live" : " studio");
                }
                EXPECT_GE(full, 6);
            }
        }
    }
}

TEST(Detector, QuietInputIsUnvoicedAndKeepsTheNote) {
    Harness h(44100.f);
    Sine loud(220.0, 44100.0, 0.5);
    h.feed(loud, 4096);
    h.hop(loud);
    const float note = h.detector->detectedNote;
    ASSERT_GT(note, 50.f);
    // After the pre-filter the window RMS of this sine is well below 0.002.
    Sine quiet(220.0, 44100.0, 0.002);
    h.feed(quiet, 2048);
    h.hop(quiet);
    EXPECT_EQ(h.detector->detectedHz, 0.f);
    EXPECT_EQ(h.detector->confidence, 0.f);
    EXPECT_EQ(h.detector->detectedNote, note);
    EXPECT_EQ(h.detector->lastPath, PitchDetector::Path::Quiet);
}

TEST(Detector, FortyHertzIsOutsideTheRangeAndUnvoiced) {
    Harness h(44100.f);
    Sine sine(40.0, 44100.0, 0.9);
    h.feed(sine, 4096);
    for (int k = 0; k < 6; ++k) {
        h.hop(sine);
        EXPECT_TRUE(h.detector->detectedHz == 0.f ||
                    (h.detector->detectedHz >= kLowestDetectedHz &&
                     h.detector->detectedHz <= kHighestDetectedHz));
    }
    EXPECT_EQ(h.detector->detectedHz, 0.f);
}

// Under hard tuning a single octave jump is held back; the same jump confirmed by the
// next analysis is accepted.
TEST(Detector, OctaveJumpGuardUnderHardTuning) {
    Harness h(44100.f, 0.8f);
    Sine sine(220.0, 44100.0, 0.5);
    h.feed(sine, 4096);
    for (int k = 0; k < 4; ++k) h.hop(sine, 64);
    ASSERT_NEAR(h.detector->detectedHz, 220.0, 1.0);

    sine.setHz(440.0);
    h.feed(sine, 2048);  // the whole window now holds the octave above
    h.detector->analyse(h.ctx);
    EXPECT_NEAR(h.detector->detectedHz, 220.0, 1.0) << "a single jump is held back";
    EXPECT_NEAR(h.detector->pendingJumpHz, 440.0, 2.0);
    h.hop(sine, 64);
    EXPECT_NEAR(h.detector->detectedHz, 440.0, 2.0) << "confirmed, it is accepted";
    EXPECT_EQ(h.detector->pendingJumpHz, 0.f);
}

// Without hard tuning a one-analysis outlier is removed by the median of three.
TEST(Detector, MedianOfThreeRemovesAnOutlier) {
    Harness h(44100.f, 0.4f);
    Sine sine(220.0, 44100.0, 0.5);
    h.feed(sine, 4096);
    for (int k = 0; k < 4; ++k) h.hop(sine);
    sine.setHz(330.0);
    h.feed(sine, 2048);
    h.detector->analyse(h.ctx);
    EXPECT_NEAR(h.detector->detectedHz, 220.0, 1.0);
    sine.setHz(220.0);
    h.feed(sine, 2048);
    h.detector->analyse(h.ctx);
    EXPECT_NEAR(h.detector->detectedHz, 220.0, 1.0);
}

TEST(Detector, TrackingPathRunsAtMostThreeTimesInARow) {
    Harness h(44100.f);
    // 210 Hz: a whole number of half-rate samples per period (105), so that every
    // analysis finds the same lag.
    Sine sine(210.0, 44100.0, 0.5);
    h.feed(sine, 4096);
    int inARow = 0;
    int longest = 0;
    int tracking = 0;
    for (int k = 0; k < 40; ++k) {
        h.hop(sine);
        if (h.detector->lastPath == PitchDetector::Path::Tracking) {
            ++tracking;
            longest = std::max(longest, ++inARow);
        } else {
            inARow = 0;
        }
        ASSERT_NEAR(h.detector->detectedHz, 210.0, 1.0) << "analysis " << k;
    }
    EXPECT_EQ(longest, 3);
    EXPECT_GE(tracking, 25) << "steady input mostly takes the cheap path";
}

}  // namespace
}  // namespace qv
