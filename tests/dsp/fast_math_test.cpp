// Accuracy of the fast approximations against libm in double precision. The bounds are the
// measured worst cases rounded up slightly, so a change to any polynomial shows up here.
#include "dsp/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace qv::dsp {
namespace {

// Sweeps each approximation over its range, keeps the worst deviation from the double-precision
// library function and holds it to the bounds below. Separate tests pin what a sweep can miss:
// exact points, saturation, periodic wrapping and the results for NaN, infinite or non-positive
// input. In the sweeps the reference is computed from the argument already rounded to float, so
// that input rounding is not counted as approximation error.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

constexpr double kPow2MaxRelError = 7.6e-4;  // measured 7.52e-4, just below each integer
constexpr double kDbMaxAbsError = 0.0105;    // measured 0.01044 dB, mantissa near 1.85
constexpr double kSineMaxAbsError = 1.1e-3;  // measured 1.0905e-3
constexpr double kHannMaxAbsError = 2.5e-6;  // measured 2.40e-6 (interpolation)

TEST(Pow2Fast, RelativeErrorOverFullRange) {
    double worst = 0.0;
    // Scaling an integer counter covers -40 to 40 without the drift that repeated addition of
    // 1e-5f would build up.
    for (long k = -4'000'000; k <= 4'000'000; ++k) {
        const float y = static_cast<float>(k) * 1e-5f;
        worst = std::fmax(worst, std::fabs(pow2Fast(y) / std::exp2(static_cast<double>(y)) - 1.0));
    }
    // The fraction's polynomial is worst as f approaches 1, i.e. just below each integer.
    for (int i = -39; i <= 40; ++i) {
        // For i = 1 this is the largest float below 1, whose fraction is nearly 1. Starting at -39
        // keeps the inputs above the lower limit of -40.
        const float y = std::nextafter(static_cast<float>(i), -100.f);
        worst = std::fmax(worst, std::fabs(pow2Fast(y) / std::exp2(static_cast<double>(y)) - 1.0));
    }
    RecordProperty("maxRelError", std::to_string(worst));
    EXPECT_LT(worst, kPow2MaxRelError);
    // The worst error must lie between 3.8e-4 and 7.6e-4, so a more accurate polynomial also fails
    // until the bound is lowered.
    EXPECT_GT(worst, 0.5 * kPow2MaxRelError);  // the bound is tight, not just loose
}

TEST(Pow2Fast, IntegersExactAndLimits) {
    for (int i = -40; i <= 40; ++i) {
        EXPECT_EQ(pow2Fast(static_cast<float>(i)), std::ldexp(1.f, i)) << i;
    }
    // Inputs beyond 40 in either direction saturate at the end values, and NaN is treated as 0,
    // giving 1.
    EXPECT_EQ(pow2Fast(100.f), std::ldexp(1.f, 40));
    EXPECT_EQ(pow2Fast(-kInf), std::ldexp(1.f, -40));
    EXPECT_EQ(pow2Fast(kNan), 1.f);
}

TEST(Pow2Fast, SemitonesAndDecibels) {
    struct Case {
        float in;
        double expected;
        bool semitones;
    };
    const Case cases[] = {
        {12.f, 2.0, true},
        {-12.f, 0.5, true},
        {24.f, 4.0, true},
        {7.f, std::exp2(7.0 / 12.0), true},
        {-0.5f, std::exp2(-0.5 / 12.0), true},
        {0.f, 1.0, false},
        {20.f, 10.0, false},
        {-6.0206f, 0.5, false},
        {-60.f, 1e-3, false},
        {12.f, std::pow(10.0, 0.6), false},
    };
    for (const Case& c : cases) {
        const double got = c.semitones ? semitonesToRatio(c.in) : dbToGain(c.in);
        // Dividing by the expected value makes the tolerance relative, so a gain of 1e-3 is held
        // as strictly as one of 10.
        EXPECT_NEAR(got / c.expected, 1.0, kPow2MaxRelError)
            << (c.semitones ? "semitones " : "dB ") << c.in;
    }
}

TEST(DbFast, AbsoluteErrorOverRange) {
    double worst = 0.0;
    constexpr long kSteps = 12'000'000;
    for (long k = 0; k <= kSteps; ++k) {
        // Logarithmic steps give each decade from 1e-9 to 1e3 a million points. Halfway, k =
        // 6,000,000 gives the exponent -9 + 6 = -3, an input of 0.001 or -60 dB.
        const auto x = static_cast<float>(std::pow(10.0, -9.0 + 12.0 * k / kSteps));
        worst = std::fmax(worst, std::fabs(dbFast(x) - 20.0 * std::log10(static_cast<double>(x))));
    }
    RecordProperty("maxAbsErrorDb", std::to_string(worst));
    EXPECT_LT(worst, kDbMaxAbsError);
    EXPECT_GT(worst, 0.5 * kDbMaxAbsError);
}

TEST(DbFast, EdgesAndFloor) {
    for (float x : {0.f, -0.f, -1.f, -kInf, kNan}) EXPECT_EQ(dbFast(x), kDbFastFloor) << x;
    for (int e : {-30, -1, 0, 1, 10}) {
        // Powers of two have a mantissa of exactly 1, where the error must be far below the
        // general bound of 0.0105 dB.
        EXPECT_NEAR(dbFast(std::ldexp(1.f, e)), 20.0 * e * std::log10(2.0), 3e-5) << e;
    }
    // Subnormals go through the same polynomial after normalising.
    EXPECT_NEAR(dbFast(1e-40f), 20.0 * std::log10(static_cast<double>(1e-40f)), kDbMaxAbsError);
}

TEST(Sat, PointsAndContinuity) {
    struct Case {
        float x;
        float expected;
    };
    // Inside the limits the expected values follow x(27 + x²) / (27 + 9x²): x = 2 gives 2 · 31 /
    // 63 = 62/63. At 3 the quotient is exactly 1, so it meets the constant part without a step.
    const Case cases[] = {
        {-10.f, -1.f},
        {-3.f, -1.f},
        {-1.f, -28.f / 36.f},
        {0.f, 0.f},
        {0.5f, 0.5f * 27.25f / 29.25f},
        {1.f, 28.f / 36.f},
        {2.f, 62.f / 63.f},
        {3.f, 1.f},
        {1e6f, 1.f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(sat(c.x), c.expected) << c.x;
    for (float edge : {-3.f, 3.f}) {
        const float inside = std::nextafter(edge, 0.f);
        EXPECT_NEAR(sat(inside), sat(edge), 1e-6f) << edge;
        // The input moves by 0.003 here, so a slope of 1 at the join would change the result by
        // about 0.003, far over the tolerance.
        EXPECT_NEAR(sat(edge * 0.999f), sat(edge), 1e-5f) << edge;  // zero slope at the joins
    }
}

TEST(SineFast, ErrorAgainstSine) {
    double worst = 0.0;
    for (long k = -2'000'000; k <= 2'000'000; ++k) {
        // The argument counts periods, not radians, so this covers two full periods on each side
        // of zero.
        const float x = static_cast<float>(k) * 1e-6f;
        worst =
            std::fmax(worst, std::fabs(sineFast(x) - std::sin(kTwoPi * static_cast<double>(x))));
    }
    RecordProperty("maxAbsError", std::to_string(worst));
    EXPECT_LT(worst, kSineMaxAbsError);
    EXPECT_GT(worst, 0.5 * kSineMaxAbsError);
}

TEST(SineFast, ExactPointsAndWrap) {
    // 1e9f is a whole number of periods, so its fraction is 0 despite its size.
    for (float x : {0.f, 0.5f, 1.f, -0.5f, -3.f, 1e9f}) EXPECT_EQ(sineFast(x), 0.f) << x;
    EXPECT_EQ(sineFast(0.25f), 1.f);
    EXPECT_EQ(sineFast(0.75f), -1.f);
    EXPECT_EQ(sineFast(-0.25f), -1.f);
    // These fractions are sums of powers of two, so x + k is exact in float and the results can be
    // compared for equality. A value such as 0.1f would be rounded by the addition.
    for (float x : {0.125f, 0.375f, 0.8125f}) {
        for (float k : {-2.f, -1.f, 1.f, 5.f})
            EXPECT_EQ(sineFast(x + k), sineFast(x)) << x << "+" << k;
    }
    EXPECT_EQ(sineFast(-1e-9f), 0.f);  // fraction rounds to 1 and must wrap to 0
    EXPECT_EQ(sineFast(kNan), 0.f);
    EXPECT_EQ(sineFast(kInf), 0.f);
}

TEST(HannTable, PointsWrapAndInterpolation) {
    struct Case {
        float phase;
        float expected;
    };
    // Phase is in periods: -0.25 wraps to 0.75 and gives 0.5, while 2.5 wraps to the peak at 0.5.
    const Case cases[] = {{0.f, 0.f}, {0.25f, 0.5f},  {0.5f, 1.f}, {0.75f, 0.5f},
                          {1.f, 0.f}, {-0.25f, 0.5f}, {2.5f, 1.f}, {-1e-9f, 0.f}};
    for (const Case& c : cases) EXPECT_EQ(hannTable(c.phase), c.expected) << c.phase;
    for (float p : {0.125f, 0.3125f, 0.9375f}) {
        for (float k : {-2.f, -1.f, 1.f, 3.f})
            EXPECT_EQ(hannTable(p + k), hannTable(p)) << p << "+" << k;
    }
    EXPECT_EQ(hannTable(kNan), 0.f);

    double worst = 0.0;
    for (long k = 0; k <= 1'000'000; ++k) {
        const double p = k * 1e-6;
        worst = std::fmax(worst, std::fabs(hannTable(static_cast<float>(p)) -
                                           0.5 * (1.0 - std::cos(kTwoPi * static_cast<float>(p)))));
    }
    RecordProperty("maxAbsError", std::to_string(worst));
    EXPECT_LT(worst, kHannMaxAbsError);
}

TEST(OnePole, CoefficientAndTimeConstant) {
    // 1 - exp(x) in double cancels for long times, so compare relatively.
    for (double t : {0.01, 2.0, 1e-5}) {
        const double expected = 1.0 - std::exp(-1.0 / (48000.0 * t));
        EXPECT_NEAR(onePoleCoeff(48000.0, t) / expected, 1.0, 1e-10) << t;
    }
    // A time of zero or less, a zero rate or a NaN time gives coefficient 1, which makes the
    // smoother jump straight to its target.
    for (double t : {0.0, -1.0}) EXPECT_EQ(onePoleCoeff(48000.0, t), 1.0) << t;
    EXPECT_EQ(onePoleCoeff(0.0, 0.1), 1.0);
    EXPECT_EQ(onePoleCoeff(48000.0, std::numeric_limits<double>::quiet_NaN()), 1.0);

    // After one time constant a step has covered 1 - 1/e of the way.
    const int samples = 480;
    // The time is 480 / 48000 = 0.01 s, so each step leaves exp(-1/480) of the distance, and 480
    // steps leave 1/e. The value should end near 0.632.
    const auto c = static_cast<float>(onePoleCoeff(48000.0, samples / 48000.0));
    OnePole smoother;
    for (int n = 0; n < samples; ++n) smoother.step(1.f, c);
    EXPECT_NEAR(smoother.value, 1.0 - std::exp(-1.0), 1e-4);
    OnePole jump;
    jump.step(0.75f, 1.f);
    EXPECT_EQ(jump.value, 0.75f);
}

}  // namespace
}  // namespace qv::dsp
