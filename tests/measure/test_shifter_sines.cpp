// The shifter on sines: output pitch against input x ratio measured by the reference
// estimator, the read position centred on the engine's latency, splices a whole number of
// periods apart, and no clicks.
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
    std::vector<float> readPosition;  // the weighted delay of the two heads, per sample
    float headMin = 1e9f, headMax = -1e9f;
    int splices = 0;
    int splicesOffGrid = 0;
    float centre = 0.f;
};

// Feeds a sine through rings of 0.75 s, as the engine does, and shifts it with the lead's
// voice record. ratioAt(i) may change the ratio along the way.
template <class Ratio>
ShiftRun runShifter(double hz, Ratio ratioAt, bool live, float rate, double seconds) {
    const int length = static_cast<int>(0.75f * rate);
    std::vector<float> ringL(length, 0.f), ringR(length, 0.f);
    Voices voices;
    initVoices(voices, rate);
    VoiceRecord& v = voices[0];
    const float period = static_cast<float>(rate / hz);
    ShiftRun run;
    run.centre = static_cast<float>(engineLatencySamples(rate, live));
    int write = 0;
    const int total = static_cast<int>(seconds * rate);
    for (int i = 0; i < total; ++i) {
        const float ratio = ratioAt(i);
        const float x = static_cast<float>(0.5 * std::sin(kTwoPi * hz * i / rate));
        ringL[write] = x;
        ringR[write] = x;
        const int newest = write;
        write = write + 1 < length ? write + 1 : 0;
        const RingView ring{
            ringL.data(), ringR.data(), length, newest, rate, 350, static_cast<int>(run.centre)};
        const float beforeA = v.headA, beforeB = v.headB;
        const StereoSample y = shiftVoice(v, ring, ratio, period, false, live);
        run.out.push_back(y.left);
        run.readPosition.push_back(v.weightA * v.headA + (1.f - v.weightA) * v.headB);
        if (i > rate / 2) {
            run.headMin = std::min({run.headMin, v.headA, v.headB});
            run.headMax = std::max({run.headMax, v.headA, v.headB});
        }
        // A head moves by 1 - ratio a sample while it sounds and stays put while silent;
        // anything larger is a splice.
        const float drift = std::fabs(1.f - ratio) + 0.5f;
        const bool jumpedA = std::fabs(v.headA - beforeA) > drift;
        const bool jumpedB = std::fabs(v.headB - beforeB) > drift;
        if (i > 0 && ratio != 1.f && (jumpedA || jumpedB)) {
            ++run.splices;
            const float gap = std::fabs(v.headA - v.headB) / period;
            if (std::fabs(gap - std::round(gap)) > 1e-3f)
                ++run.splicesOffGrid;
        }
    }
    return run;
}

ShiftRun runShifter(const ShiftCase& c, float rate, double seconds) {
    return runShifter(
        c.hz, [&](int) { return c.ratio; }, c.live, rate, seconds);
}

double meanOf(const std::vector<float>& x, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += x[i];
    return sum / static_cast<double>(x.size() - from);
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

TEST_P(ShifterSines, PitchCentreSplicesAndClicks) {
    const ShiftCase c = GetParam();
    const float rate = 44100.f;
    const ShiftRun run = runShifter(c, rate, 3.0);
    const std::size_t settled = static_cast<std::size_t>(rate);
    const double expected = c.hz * c.ratio;
    const double hz = medianHz(run.out, rate, settled);
    ASSERT_GT(hz, 0.0);
    EXPECT_NEAR(1200.0 * std::log2(hz / expected), 0.0, 1.0) << c.hz << " Hz x " << c.ratio;
    // The heads sweep around the centre by half a grain at most (a grain is up to 16 ms
    // and a period at these ratios), never nearer the write position than a few samples,
    // and the weighted read position stays on the centre.
    const float period = static_cast<float>(rate / c.hz);
    const float halfGrain = 0.5f * std::max(0.016f * rate, 2.f * period) + 1.5f * period;
    EXPECT_GE(run.headMin, std::max(4.f, run.centre - halfGrain));
    EXPECT_LE(run.headMax, run.centre + halfGrain);
    EXPECT_NEAR(meanOf(run.readPosition, settled), run.centre, 0.05 * period + 1.0);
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

// At ratio 1 the voice rests on head A alone at exactly the latency: the output is the
// input, delayed, with no modulation; also after a shift, within about a grain.
TEST(Shifter, UnityRatioIsThePureLatencyWhateverCameBefore) {
    const float rate = 44100.f;
    for (bool live : {false, true}) {
        for (float before : {1.f, 1.4983f, 0.7491f}) {
            const int shiftEnd = static_cast<int>(2.0 * rate);
            const ShiftRun run = runShifter(
                220.0, [&](int i) { return i < shiftEnd ? before : 1.f; }, live, rate, 3.0);
            const int d = static_cast<int>(run.centre);
            double err = 0.0;
            for (std::size_t i = static_cast<std::size_t>(2.5 * rate); i < run.out.size(); ++i) {
                const double x =
                    0.5 * std::sin(kTwoPi * 220.0 * (static_cast<double>(i) - d) / rate);
                err = std::max(err, std::fabs(run.out[i] - x));
            }
            EXPECT_LT(err, 1e-5) << (live ? "live" : "studio") << " after ratio " << before;
        }
    }
}

TEST(Shifter, LatencyHoldsTheLowestVoiceAndLiveIsShorter) {
    for (float rate : {44100.f, 48000.f, 96000.f}) {
        const int studio = engineLatencySamples(rate, false);
        const int live = engineLatencySamples(rate, true);
        EXPECT_GE(studio, static_cast<int>(std::lround(0.015f * rate)));
        EXPECT_GE(live, static_cast<int>(std::lround(0.0055f * rate)));
        EXPECT_LT(live, studio);
        for (bool isLive : {false, true}) {
            const ShiftRun run = runShifter({kLowestSplicePitchHz, 1.2599f, isLive}, rate, 1.5);
            EXPECT_GE(run.headMin, 4.f) << rate << (isLive ? " live" : " studio");
            EXPECT_EQ(run.splicesOffGrid, 0);
        }
    }
}

}  // namespace
}  // namespace qv
