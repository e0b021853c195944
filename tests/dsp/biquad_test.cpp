// Biquad designs against the analog prototypes they come from: each cookbook design is the
// bilinear transform of H(s) with the axis warped so that Omega = tan(pi f / fs) /
// tan(pi f0 / fs). Responses are checked both by measurement (sines through the filter)
// and through magnitudeAt, and the argument limits are checked on the coefficients.
#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

namespace qv::dsp {
namespace {

constexpr double kPi = std::numbers::pi;

enum class Kind { LowPass, HighPass, BandPass, Peaking, HighShelf };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::LowPass:
            return "low-pass";
        case Kind::HighPass:
            return "high-pass";
        case Kind::BandPass:
            return "band-pass";
        case Kind::Peaking:
            return "peaking";
        case Kind::HighShelf:
            return "high-shelf";
    }
    return "?";
}

void design(Biquad& bq, Kind k, double fs, double f0, double q, double gainDb) {
    switch (k) {
        case Kind::LowPass:
            bq.designLowPass(fs, f0, q);
            break;
        case Kind::HighPass:
            bq.designHighPass(fs, f0, q);
            break;
        case Kind::BandPass:
            bq.designBandPass(fs, f0, q);
            break;
        case Kind::Peaking:
            bq.designPeaking(fs, f0, gainDb, q);
            break;
        case Kind::HighShelf:
            bq.designHighShelf(fs, f0, gainDb);
            break;
    }
}

// |H(j Omega)| of the cookbook's analog prototypes, on the bilinear-warped axis.
double analyticMagnitude(Kind k, double fs, double f0, double q, double gainDb, double f) {
    const std::complex<double> s(0.0, std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs));
    const double a = std::pow(10.0, gainDb / 40.0);
    const std::complex<double> poles = s * s + s / q + 1.0;
    switch (k) {
        case Kind::LowPass:
            return std::abs(1.0 / poles);
        case Kind::HighPass:
            return std::abs(s * s / poles);
        case Kind::BandPass:
            return std::abs((s / q) / poles);
        case Kind::Peaking:
            return std::abs((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0));
        case Kind::HighShelf: {
            const double rootA = std::sqrt(a);
            const double invQ = std::numbers::sqrt2;  // shelf slope S = 1
            return std::abs(a * (a * s * s + rootA * invQ * s + 1.0) /
                            (s * s + rootA * invQ * s + a));
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

struct ResponseCase {
    Kind kind;
    double fs;
    double f0;
    double q;       // unused by the shelf
    double gainDb;  // peaking and shelf only
    double probeHz;
};

std::ostream& operator<<(std::ostream& os, const ResponseCase& c) {
    return os << kindName(c.kind) << " fs=" << c.fs << " f0=" << c.f0 << " q=" << c.q
              << " gain=" << c.gainDb << " probe=" << c.probeHz;
}

const ResponseCase kResponseCases[] = {
    {Kind::LowPass, 44100, 1000, 0.7071, 0, 500},  {Kind::LowPass, 48000, 1000, 0.7071, 0, 1000},
    {Kind::LowPass, 96000, 5000, 2.0, 0, 5000},    {Kind::LowPass, 48000, 200, 0.7071, 0, 2000},
    {Kind::LowPass, 44100, 15000, 0.5, 0, 20000},  {Kind::HighPass, 44100, 100, 0.7071, 0, 50},
    {Kind::HighPass, 48000, 1000, 1.0, 0, 1000},   {Kind::HighPass, 96000, 80, 0.5, 0, 20},
    {Kind::HighPass, 48000, 8000, 4.0, 0, 12000},  {Kind::BandPass, 48000, 1000, 0.1, 0, 300},
    {Kind::BandPass, 44100, 2000, 5.0, 0, 2000},   {Kind::BandPass, 96000, 440, 20.0, 0, 460},
    {Kind::BandPass, 48000, 10000, 1.0, 0, 3000},  {Kind::Peaking, 48000, 1000, 1.0, 12, 1000},
    {Kind::Peaking, 44100, 3000, 2.0, -12, 3100},  {Kind::Peaking, 96000, 200, 0.5, 6, 50},
    {Kind::Peaking, 48000, 12000, 8.0, -9, 11000}, {Kind::HighShelf, 44100, 4000, 0, 6, 10000},
    {Kind::HighShelf, 48000, 8000, 0, -12, 16000}, {Kind::HighShelf, 96000, 2000, 0, 12, 500},
    {Kind::HighShelf, 48000, 500, 0, -6, 500},
};

// Samples until the slowest pole has decayed by 1e-9, so the start-up transient no longer
// shows in the measured level.
long settleSamples(const Biquad& bq) {
    const std::complex<double> disc = std::sqrt(std::complex<double>(bq.a1 * bq.a1 - 4.0 * bq.a2));
    const double r = std::max(std::abs((-bq.a1 + disc) / 2.0), std::abs((-bq.a1 - disc) / 2.0));
    EXPECT_LT(r, 1.0);
    return static_cast<long>(std::ceil(std::log(1e-9) / std::log(r)));
}

// Level change in dB of a sine at probeHz, from the RMS of input and output over a whole
// number of periods (at least half a second) after the transient.
double measuredGainDb(Biquad bq, double fs, double probeHz) {
    const long settle = settleSamples(bq);
    const double periods = std::ceil(probeHz / 2.0);
    const long window = std::lround(periods * fs / probeHz);
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    for (long n = 0; n < settle + window; ++n) {
        const auto x = static_cast<float>(0.25 * std::sin(2.0 * kPi * probeHz * n / fs));
        const double y = bq.process(x);
        if (n >= settle) {
            inEnergy += static_cast<double>(x) * x;
            outEnergy += y * y;
        }
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}

class BiquadResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BiquadResponse, MeasuredSineGainMatchesPrototype) {
    const ResponseCase& c = GetParam();
    Biquad bq;
    design(bq, c.kind, c.fs, c.f0, c.q, c.gainDb);
    const double expectedDb =
        20.0 * std::log10(analyticMagnitude(c.kind, c.fs, c.f0, c.q, c.gainDb, c.probeHz));
    EXPECT_NEAR(measuredGainDb(bq, c.fs, c.probeHz), expectedDb, 0.05);
}

// magnitudeAt is exact, so it is held to the prototype over the whole band, not one probe.
TEST_P(BiquadResponse, MagnitudeAtMatchesPrototypeAcrossBand) {
    const ResponseCase& c = GetParam();
    Biquad bq;
    design(bq, c.kind, c.fs, c.f0, c.q, c.gainDb);
    for (int i = 0; i <= 200; ++i) {
        const double f = 10.0 * std::pow(0.499 * c.fs / 10.0, i / 200.0);
        const double expected = analyticMagnitude(c.kind, c.fs, c.f0, c.q, c.gainDb, f);
        EXPECT_NEAR(bq.magnitudeAt(c.fs, f), expected, 1e-9 * expected + 1e-12) << "f=" << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Cookbook, BiquadResponse, ::testing::ValuesIn(kResponseCases));

void expectSameCoefficients(const Biquad& a, const Biquad& b) {
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

// Designing with an out-of-range argument must give exactly the design at the limit.
struct LimitCase {
    Kind kind;
    double fs;
    double f0;
    double q;
    double limitedF0;
    double limitedQ;
};

TEST(BiquadLimits, FrequencyAndQAreLimited) {
    const LimitCase cases[] = {
        {Kind::LowPass, 48000, 5, 0.7, 20, 0.7},
        {Kind::HighPass, 44100, 30000, 0.7, 0.49 * 44100, 0.7},
        {Kind::BandPass, 96000, 1000, 0.01, 1000, 0.1},
        {Kind::BandPass, 48000, 1000, 0.0, 1000, 0.1},
        {Kind::BandPass, 48000, 1e9, 100, 0.49 * 48000, 20},
        {Kind::Peaking, 44100, -50, 0.02, 20, 0.1},
        {Kind::Peaking, 48000, 2000, 50, 2000, 20},
        {Kind::HighShelf, 96000, 60000, 0, 0.49 * 96000, 0},
        {Kind::HighShelf, 48000, 0, 0, 20, 0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Biquad asked;
        Biquad atLimit;
        design(asked, c.kind, c.fs, c.f0, c.q, 6.0);
        design(atLimit, c.kind, c.fs, c.limitedF0, c.limitedQ, 6.0);
        expectSameCoefficients(asked, atLimit);
        EXPECT_NE(asked.b0, 1.0);  // a design really took place
    }
}

// Arguments that describe no filter leave it untouched, states included.
TEST(BiquadLimits, UnusableArgumentsLeaveFilterUnchanged) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Kind kind;
        double fs, f0, q, gainDb;
    };
    const Case cases[] = {
        {Kind::LowPass, 0, 1000, 0.7, 0},       {Kind::HighPass, -48000, 1000, 0.7, 0},
        {Kind::BandPass, nan, 1000, 2, 0},      {Kind::Peaking, 0, 1000, 1, 6},
        {Kind::HighShelf, -1, 1000, 0, 6},      {Kind::HighShelf, nan, 1000, 0, 6},
        {Kind::LowPass, inf, 1000, 0.7, 0},     {Kind::Peaking, 48000, nan, 1, 6},
        {Kind::LowPass, 48000, 1000, 0, 0},     {Kind::HighPass, 48000, 1000, -1, 0},
        {Kind::BandPass, 48000, 1000, nan, 0},  {Kind::Peaking, 48000, 1000, 1, inf},
        {Kind::HighShelf, 48000, 1000, 0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Biquad bq;
        bq.designPeaking(44100, 700, 3.0, 1.5);
        bq.z1 = 0.125;
        bq.z2 = -0.25;
        const Biquad before = bq;
        design(bq, c.kind, c.fs, c.f0, c.q, c.gainDb);
        expectSameCoefficients(bq, before);
        EXPECT_EQ(bq.z1, before.z1);
        EXPECT_EQ(bq.z2, before.z2);
    }
}

TEST(BiquadLimits, DesignKeepsStates) {
    for (Kind k : {Kind::LowPass, Kind::HighPass, Kind::BandPass, Kind::Peaking, Kind::HighShelf}) {
        Biquad bq;
        bq.z1 = 0.5;
        bq.z2 = -0.375;
        design(bq, k, 48000, 1000, 1.0, 6.0);
        EXPECT_NE(bq.b0, 1.0) << kindName(k);
        EXPECT_EQ(bq.z1, 0.5) << kindName(k);
        EXPECT_EQ(bq.z2, -0.375) << kindName(k);
    }
}

TEST(BiquadLimits, MagnitudeAtNeedsPositiveRate) {
    Biquad bq;
    EXPECT_TRUE(std::isnan(bq.magnitudeAt(0.0, 1000.0)));
    EXPECT_DOUBLE_EQ(bq.magnitudeAt(48000.0, 1000.0), 1.0);
}

}  // namespace
}  // namespace qv::dsp
