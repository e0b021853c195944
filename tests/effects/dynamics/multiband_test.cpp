// Three-band unit: the crossover sum, the band gain laws on steady sines, the envelope and
// smoothing times on bursts, the amount blend, flush and rate changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics_signals.h"
#include "engine/effects/multiband_unit.h"

namespace qv {
namespace {

using test::dbToLinear;
using test::sineSample;

MultibandSettings noGainChange() {
    MultibandSettings s;
    s.upwardAmount = 0.0;
    s.downwardAmount = 0.0;
    return s;
}

std::vector<double> impulseResponse(MultibandUnit& unit, double rate, long n) {
    std::vector<double> h(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        float l = i == 0 ? 1.f : 0.f;
        float r = l;
        unit.process(l, r, rate);
        h[static_cast<std::size_t>(i)] = l;
    }
    return h;
}

// Low band plus the 2500 Hz split of the high-passed rest, with no band changing its gain.
// The low band does not carry the 2500 Hz all-pass phase of the upper bands, so the sum is
// not exactly all-pass: the analog prototype dips by 0.114 dB at 329 Hz, where the low
// band and the mid band overlap. Below 100 Hz and above 1.5 kHz the sum is within 0.01 dB.
TEST(Multiband, CrossoverSumIsFlatWithoutGainChange) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        MultibandUnit unit(noGainChange());
        unit.reset(rate);
        unit.setAmount(1.0);
        const std::vector<double> h = impulseResponse(unit, rate, static_cast<long>(rate));
        double worstDb = 0.0;
        double worstHz = 0.0;
        for (double f = 20.0; f < std::min(20000.0, 0.45 * rate); f *= 1.02) {
            const double db = test::linearToDb(test::responseMagnitude(h, f, rate));
            const bool overlap = f > 100.0 && f < 1500.0;
            EXPECT_NEAR(db, 0.0, overlap ? 0.115 : 0.01) << f << " Hz";
            if (std::fabs(db) > std::fabs(worstDb)) {
                worstDb = db;
                worstHz = f;
            }
        }
        EXPECT_LT(worstDb, -0.1) << "the bands really were split and summed";
        EXPECT_NEAR(worstHz, 329.0, 15.0);
    }
}

// The crossover really splits: a 100 Hz tone lands in the low band, 1 kHz in the mid band
// and 8 kHz in the high band; the other bands' envelopes stay far below.
TEST(Multiband, BandsSeeTheirOwnRange) {
    const double rate = 48000.0;
    const struct {
        double freqHz;
        int band;
    } cases[] = {{100.0, MultibandUnit::kLow},
                 {1000.0, MultibandUnit::kMid},
                 {8000.0, MultibandUnit::kHigh}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freqHz);
        MultibandUnit unit(noGainChange());
        unit.reset(rate);
        unit.setAmount(1.0);
        for (long i = 0; i < static_cast<long>(rate); ++i) {
            float l = sineSample(0.5, c.freqHz, rate, i);
            float r = l;
            unit.process(l, r, rate);
        }
        for (int b = 0; b < 3; ++b) {
            const double db = test::linearToDb(unit.band(b).envelope / 0.5);
            if (b == c.band) {
                // The envelope settles between the mean of |x| (-3.92 dB) and the peak.
                EXPECT_GT(db, -3.92) << "band " << b;
                EXPECT_LT(db, 0.0) << "band " << b;
            } else {
                EXPECT_LT(db, -15.0) << "band " << b;
            }
        }
    }
}

struct LawCase {
    double bandLevelDb;
    double expectedGainDb;
};

// Mid band: downward above -20 dB at 3.5:1; upward below -34 dB at 2.5:1, at most
// 11 - 11 / 2.5 = 6.6 dB at -45 dB, fading to nothing at -55 dB.
const LawCase kMidLaw[] = {
    {-10.0, -7.143},                 // 10 / 3.5 - 10
    {-25.0, 0.0},                    // between the thresholds
    {-40.0, 3.6},                    // 6 - 6 / 2.5
    {-44.0, 6.0},    {-47.5, 4.95},  // 0.75 x 6.6
    {-50.0, 3.3},                    // half of the capped gain
    {-52.5, 1.65},   {-54.5, 0.33}, {-57.0, 0.0}, {-70.0, 0.0},
};

TEST(Multiband, BandGainLawAndUpwardFadeOnSteadySines) {
    const double rate = 48000.0;
    const double freqHz = 1000.0;
    const long settle = static_cast<long>(1.0 * rate);
    auto runSine = [&](MultibandUnit& unit, double amplitude) {
        for (long i = 0; i < settle; ++i) {
            float l = sineSample(amplitude, freqHz, rate, i);
            float r = l;
            unit.process(l, r, rate);
        }
    };
    // The mid band's envelope relative to the input sine, measured once. The follower is
    // homogeneous, so every run below ends on the same multiple of its amplitude.
    MultibandUnit probe(noGainChange());
    probe.reset(rate);
    probe.setAmount(1.0);
    runSine(probe, 0.1);
    const double envelopePerAmplitude = probe.band(MultibandUnit::kMid).envelope / 0.1;
    ASSERT_GT(envelopePerAmplitude, 2.0 / test::kPi);
    ASSERT_LT(envelopePerAmplitude, 1.0);

    for (const LawCase& c : kMidLaw) {
        SCOPED_TRACE(c.bandLevelDb);
        MultibandUnit unit;
        unit.reset(rate);
        unit.setAmount(1.0);
        runSine(unit, dbToLinear(c.bandLevelDb) / envelopePerAmplitude);
        const BandDynamics& mid = unit.band(MultibandUnit::kMid);
        EXPECT_NEAR(test::linearToDb(mid.envelope), c.bandLevelDb, 0.15);
        EXPECT_NEAR(mid.smoothedGain, c.expectedGainDb, 0.15);
    }
}

struct TimeCase {
    double speed;
    double rate;
    double attackSeconds;
    double releaseSeconds;
};

const TimeCase kTimes[] = {
    {1.0, 48000.0, 0.015, 0.075},
    {1.0, 44100.0, 0.015, 0.075},
    {2.0, 96000.0, 0.030, 0.150},
};

// The band's envelope on a DC burst: 1 - 1/e of the step after the attack time, 1/e left
// after the release time.
TEST(Multiband, BandEnvelopeTimesOnBursts) {
    const BandConstants& mid = MultibandUnit::kBands[MultibandUnit::kMid];
    for (const TimeCase& c : kTimes) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " rate " << c.rate);
        BandDynamics band;
        const double a = 0.1;
        const long attack = std::lround(c.attackSeconds * c.rate);
        for (long i = 0; i < attack; ++i) {
            double l = a;
            double r = -a;
            band.process(l, r, mid, 1.0, 1.0, c.speed, c.rate);
        }
        EXPECT_NEAR(band.envelope, a * (1.0 - std::exp(-1.0)), 0.002 * a);
        for (long i = 0; i < 40 * attack; ++i) {
            double l = a;
            double r = a;
            band.process(l, r, mid, 1.0, 1.0, c.speed, c.rate);
        }
        ASSERT_NEAR(band.envelope, a, 1e-6);
        const long release = std::lround(c.releaseSeconds * c.rate);
        for (long i = 0; i < release; ++i) {
            double l = 0.0;
            double r = 0.0;
            band.process(l, r, mid, 1.0, 1.0, c.speed, c.rate);
        }
        EXPECT_NEAR(band.envelope, a * std::exp(-1.0), 0.002 * a);
    }
}

// With the envelope settled and downward gain switched on, the band's gain moves towards
// its target with a 2.5 ms time constant, and the band signal carries that gain.
TEST(Multiband, BandGainSmoothing) {
    const BandConstants& mid = MultibandUnit::kBands[MultibandUnit::kMid];
    const double rate = 48000.0;
    BandDynamics band;
    const double a = dbToLinear(-10.0);
    for (long i = 0; i < static_cast<long>(rate); ++i) {
        double l = a;
        double r = a;
        band.process(l, r, mid, 0.0, 0.0, 1.0, rate);
    }
    ASSERT_EQ(band.smoothedGain, 0.0);
    const double target = 10.0 / 3.5 - 10.0;
    const long tau = std::lround(0.0025 * rate);
    double l = a;
    double r = a;
    for (long i = 0; i < tau; ++i) {
        l = a;
        r = a;
        band.process(l, r, mid, 0.0, 1.0, 1.0, rate);
    }
    EXPECT_NEAR(band.smoothedGain, target * (1.0 - std::exp(-1.0)), 0.01);
    EXPECT_NEAR(test::linearToDb(l / a), band.smoothedGain, 0.01);
    EXPECT_NEAR(test::linearToDb(r / a), band.smoothedGain, 0.01);
}

std::vector<float> noiseBurst(long n, unsigned seed, float amplitude) {
    test::TestNoise noise(seed);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        const float env = (i / 4000) % 2 == 0 ? amplitude : 0.05f * amplitude;
        x[static_cast<std::size_t>(i)] = env * noise.next();
    }
    return x;
}

std::vector<float> runStereo(MultibandUnit& unit, const std::vector<float>& x, double rate) {
    std::vector<float> out(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float l = x[i];
        float r = -0.5f * x[i];
        unit.process(l, r, rate);
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
    return out;
}

// The amount blends the summed bands with the input; the bands' dynamics do not depend on
// it, so amount 0.5 is exactly halfway between amount 1 and the input.
TEST(Multiband, AmountBlendsProcessedWithInput) {
    const double rate = 44100.0;
    const std::vector<float> x = noiseBurst(20000, 7u, 0.2f);
    MultibandUnit full;
    full.reset(rate);
    full.setAmount(1.0);
    MultibandUnit half;
    half.reset(rate);
    half.setAmount(0.5);
    const std::vector<float> wet = runStereo(full, x, rate);
    const std::vector<float> mixed = runStereo(half, x, rate);
    double differs = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float inL = x[i];
        const float inR = -0.5f * x[i];
        ASSERT_NEAR(mixed[2 * i], 0.5f * (wet[2 * i] + inL), 1e-6f);
        ASSERT_NEAR(mixed[2 * i + 1], 0.5f * (wet[2 * i + 1] + inR), 1e-6f);
        differs = std::max(differs, static_cast<double>(std::fabs(wet[2 * i] - inL)));
    }
    EXPECT_GT(differs, 0.01) << "the processed signal is not the input";
}

TEST(Multiband, AmountThreshold) {
    const double rate = 44100.0;
    const std::vector<float> x = noiseBurst(8000, 3u, 0.1f);
    MultibandUnit off;
    off.reset(rate);
    off.setAmount(0.0009);
    const std::vector<float> passed = runStereo(off, x, rate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(passed[2 * i], x[i]);
        ASSERT_EQ(passed[2 * i + 1], -0.5f * x[i]);
    }
    EXPECT_EQ(off.band(MultibandUnit::kMid).envelope, 0.0) << "state frozen while off";

    MultibandUnit low;  // 0.62 x H for H = 0.016
    low.reset(rate);
    low.setAmount(0.0099);
    const std::vector<float> blended = runStereo(low, x, rate);
    double differs = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        differs = std::max(differs, static_cast<double>(std::fabs(blended[2 * i] - x[i])));
    }
    EXPECT_GT(differs, 1e-5);
    EXPECT_LT(differs, 0.01);
}

// Flush returns the unit to its reset behaviour: the next call recomputes every cache, and
// the output matches a fresh unit sample for sample.
TEST(Multiband, FlushBehavesLikeAFreshUnit) {
    const double rate = 48000.0;
    const std::vector<float> warmUp = noiseBurst(30000, 11u, 0.5f);
    const std::vector<float> x = noiseBurst(10000, 12u, 0.3f);
    MultibandUnit used;
    used.reset(rate);
    used.setAmount(0.62);
    runStereo(used, warmUp, 96000.0);  // leaves it designed for another rate
    used.flush();
    MultibandUnit fresh;
    fresh.reset(rate);
    fresh.setAmount(0.62);
    EXPECT_EQ(runStereo(used, x, rate), runStereo(fresh, x, rate));
}

// A rate more than 1 Hz away from the designed one redesigns the crossovers before the
// sample, so the unit then behaves as if it had been reset at the new rate.
TEST(Multiband, RateChangeRedesigns) {
    const std::vector<float> x = noiseBurst(10000, 5u, 0.3f);
    MultibandUnit moved;
    moved.reset(44100.0);
    moved.setAmount(1.0);
    MultibandUnit native;
    native.reset(96000.0);
    native.setAmount(1.0);
    EXPECT_EQ(runStereo(moved, x, 96000.0), runStereo(native, x, 96000.0));
}

}  // namespace
}  // namespace qv
