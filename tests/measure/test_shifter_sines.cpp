// The shifter on sines: output pitch against input x ratio measured by the reference
// estimator, heads inside their bounds, splices a whole number of periods apart, and
// no clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/voice_shifter.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct ShiftCase {
    double hz;
    float ratio;
    bool live;
};

struct ShiftRun {
    std::vector<float> out;
    float headMin = 1e9f, headMax = -1e9f;
    int splices = 0;
    int splicesOffGrid = 0;
    float dMax0 = 0.f;
};

// Feeds a sine through rings of 0.75 s, as the engine does, and shifts it with the lead's
// voice record.
ShiftRun runShifter(const ShiftCase& c, float rate, double seconds) {
    const int length = static_cast<int>(0.75f * rate);
    std::vector<float> ringL(length, 0.f), ringR(length, 0.f);
    Voices voices;
    initVoices(voices, rate);
    VoiceRecord& v = voices[0];
    const float period = static_cast<float>(rate / c.hz);
    ShiftRun run;
    const float m0 = c.live ? 0.35f * v.baseDelay + 8.f : v.baseDelay + 16.f;
    run.dMax0 = std::max(static_cast<float>(length) - 32.f, m0 + 256.f);
    int write = 0;
    const int total = static_cast<int>(seconds * rate);
    for (int i = 0; i < total; ++i) {
        const float x = static_cast<float>(0.5 * std::sin(kTwoPi * c.hz * i / rate));
        ringL[write] = x;
        ringR[write] = x;
        const int newest = write;
        write = write + 1 < length ? write + 1 : 0;
        const RingView ring{ringL.data(), ringR.data(), length, newest, rate, 350};
        const float beforeA = v.headA, beforeB = v.headB;
        const StereoSample y = shiftVoice(v, ring, c.ratio, period, false, c.live);
        run.out.push_back(y.left);
        if (i > length) {
            run.headMin = std::min({run.headMin, v.headA, v.headB});
            run.headMax = std::max({run.headMax, v.headA, v.headB});
        }
        const float drift = 1.f - c.ratio;
        const bool jumpedA = std::fabs(v.headA - beforeA - drift) > 0.5f;
        const bool jumpedB = std::fabs(v.headB - beforeB - drift) > 0.5f;
        if (i > 0 && (jumpedA || jumpedB)) {
            ++run.splices;
            const float gap = std::fabs(v.headA - v.headB) / period;
            const bool clamped = v.headA <= 8.5f || v.headB <= 8.5f ||
                                 v.headA >= run.dMax0 - 0.5f || v.headB >= run.dMax0 - 0.5f;
            if (std::fabs(gap - std::round(gap)) > 1e-3f && !clamped)
                ++run.splicesOffGrid;
        }
    }
    return run;
}

double medianHz(const std::vector<float>& x, double rate, std::size_t from) {
    const auto frames = pitch_eval::estimatePitch(x.data() + from, x.size() - from, rate);
    std::vector<double> hz;
    for (const auto& f : frames) {
        if (f.voiced)
            hz.push_back(f.f0Hz);
    }
    if (hz.empty())
        return 0.0;
    std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
    return hz[hz.size() / 2];
}

// Largest sample-to-sample step relative to that of an ideal sine of the output's pitch
// and the input's level.
double clickRatio(const std::vector<float>& y, std::size_t from, double outHz, double rate) {
    double worst = 0.0;
    for (std::size_t i = from + 1; i < y.size(); ++i)
        worst = std::max(worst, double(std::fabs(y[i] - y[i - 1])));
    const double ideal = 0.5 * 2.0 * std::sin(kTwoPi * outHz / rate / 2.0);
    return worst / ideal;
}

class ShifterSines : public ::testing::TestWithParam<ShiftCase> {};

// The click bound: no step may exceed 1.05 times the largest step of the ideal output
// sine (measured: at most 1.002 over every case). Splicing two heads a whole number of
// periods apart adds no step of its own, so anything above this is a splice out of phase.
constexpr double kClickBound = 1.05;

TEST_P(ShifterSines, PitchBoundsSplicesAndClicks) {
    const ShiftCase c = GetParam();
    const float rate = 44100.f;
    const ShiftRun run = runShifter(c, rate, 3.0);
    const std::size_t settled = static_cast<std::size_t>(rate);
    const double expected = c.hz * c.ratio;
    const double hz = medianHz(run.out, rate, settled);
    ASSERT_GT(hz, 0.0);
    EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 1.0) << c.hz << " Hz x " << c.ratio;
    EXPECT_GE(run.headMin, 8.f);
    EXPECT_LE(run.headMax, run.dMax0);
    EXPECT_EQ(run.splicesOffGrid, 0) << run.splices << " splices";
    if (c.ratio != 1.f) {
        EXPECT_GT(run.splices, 10);
    }
    const double clicks = clickRatio(run.out, settled, expected, rate);
    EXPECT_LT(clicks, kClickBound) << c.hz << " Hz x " << c.ratio << (c.live ? " live" : " studio");
}

std::vector<ShiftCase> allCases() {
    std::vector<ShiftCase> cases;
    for (bool live : {false, true}) {
        for (double hz : {110.0, 220.0, 440.0}) {
            for (float ratio : {0.5f, 0.75f, 1.f, 1.5f, 2.f}) cases.push_back({hz, ratio, live});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatiosAndModes, ShifterSines, ::testing::ValuesIn(allCases()));

// At ratio 1 the voice settles on head A alone at a fixed delay: the output is the input,
// delayed, with no modulation.
TEST(Shifter, UnityRatioIsAPureDelay) {
    const float rate = 44100.f;
    const ShiftRun run = runShifter({220.0, 1.f, false}, rate, 4.0);
    // Compare with the input at the best integer delay over the last half second.
    const std::size_t from = static_cast<std::size_t>(3.5 * rate);
    double bestError = 1e9;
    for (int d = 0; d < 2000; ++d) {
        double err = 0.0;
        for (std::size_t i = from; i < run.out.size(); ++i) {
            const double x = 0.5 * std::sin(kTwoPi * 220.0 * (static_cast<double>(i) - d) / rate);
            err = std::max(err, std::fabs(run.out[i] - x));
        }
        bestError = std::min(bestError, err);
    }
    EXPECT_LT(bestError, 2e-3);
}

TEST(Shifter, LiveModeHasTheLowerDelayFloor) {
    Voices voices;
    initVoices(voices, 44100.f);
    const float studioFloor = voices[0].baseDelay + 20.f;
    const float liveFloor = 0.35f * voices[0].baseDelay + 12.f;
    EXPECT_LT(liveFloor, studioFloor);
    for (bool live : {false, true}) {
        const ShiftRun run = runShifter({220.0, 2.f, live}, 44100.f, 2.0);
        EXPECT_GE(run.headMin, (live ? liveFloor : studioFloor) - 1e-3f);
    }
}

}  // namespace
}  // namespace qv
