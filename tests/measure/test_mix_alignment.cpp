// The unshifted parts of the output against the processed voice: the dry signal the
// DryWet control mixes back and the unshifted high band that stands in for consonants
// under a shift. Each must arrive at the reported latency, like the lead, or the mix
// combs and the consonants run ahead of their vowels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alignment_measures.h"
#include "alignment_rig.h"
#include "alignment_signals.h"

namespace qv::test {
namespace {

constexpr double kRate = 44100.0;
constexpr double kMaxLagSeconds = 0.08;

std::vector<float> halfSum(const Rendered& r) {
    std::vector<float> out = monoSum(r.left, r.right);
    for (float& x : out) x *= 0.5f;
    return out;
}

struct Taps {
    long main = 0;
    double mainValue = 0.0;
    long second = 0;
    double secondDb = -200.0;  // relative to the main tap
};

// The largest tap, and the largest one more than 1 ms away from it.
Taps findTaps(const std::vector<double>& h, double rateHz) {
    Taps t;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (std::fabs(h[i]) > std::fabs(t.mainValue)) {
            t.main = static_cast<long>(i);
            t.mainValue = h[i];
        }
    }
    const long guard = std::lround(0.001 * rateHz);
    double second = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (std::labs(static_cast<long>(i) - t.main) > guard && std::fabs(h[i]) > second) {
            second = std::fabs(h[i]);
            t.second = static_cast<long>(i);
        }
    }
    if (second > 0.0)
        t.secondDb = 20.0 * std::log10(second / std::fabs(t.mainValue));
    return t;
}

// The measure must tell a comb from a flat response, or a pass below would mean nothing.
TEST(MixMeasures, TellA13MsCombFromAPureDelay) {
    const std::vector<float> x = whiteNoise(static_cast<std::size_t>(3 * kRate), 0.25, 11);
    const long d = 700;
    const long comb = std::lround(0.013 * kRate);
    std::vector<float> delayed(x.size(), 0.f);
    std::vector<float> combed(x.size(), 0.f);
    for (std::size_t n = static_cast<std::size_t>(d + comb); n < x.size(); ++n) {
        delayed[n] = x[n - d];
        combed[n] = 0.15f * x[n - d] + 0.85f * x[n - d - comb];
    }
    const long from = std::lround(0.5 * kRate);
    const long to = static_cast<long>(x.size()) - 4000;
    const double flat = combRippleDb(magnitudeResponse(x, delayed, from, to, d, kRate), 150, 5000);
    const double ripple = combRippleDb(magnitudeResponse(x, combed, from, to, d, kRate), 150, 5000);
    EXPECT_LT(flat, 0.1);
    EXPECT_GT(ripple, 2.5) << "a 13 ms comb at 15 % dry";
    const Taps taps = findTaps(impulseResponse(x, combed, from, 4000), kRate);
    EXPECT_EQ(taps.main, d + comb);
    EXPECT_NEAR(taps.secondDb, 20.0 * std::log10(0.15 / 0.85), 0.5);
}

// White noise through the uncorrected lead mixed with the dry signal: a single tap at
// the reported latency and a magnitude response free of comb ripple.
TEST(DryWetMix, HasOneTapAtTheLatencyAndNoComb) {
    const std::vector<float> x = whiteNoise(static_cast<std::size_t>(3 * kRate), 0.25, 5);
    const long from = std::lround(0.5 * kRate);
    const long maxLag = std::lround(kMaxLagSeconds * kRate);
    const long to = static_cast<long>(x.size()) - maxLag;
    for (const bool live : {false, true}) {
        for (const float dryWet : {0.5f, 0.85f}) {
            RenderSettings s;
            s.modulePath = QV_PLUGIN_PATH;
            s.liveMode = live;
            s.parameters = plainLeadParameters();
            s.parameters.push_back({param::kDryWet, dryWet});
            const Rendered r = renderThrough(s, x);
            ASSERT_FALSE(r.left.empty());
            const std::vector<float> y = halfSum(r);
            const int d = r.latencySamples;
            const Taps taps = findTaps(impulseResponse(x, y, from, maxLag), kRate);
            double notchHz = 0.0;
            const double ripple = combRippleDb(magnitudeResponse(x, y, from, to, taps.main, kRate),
                                               150.0, 5000.0, &notchHz);
            char text[400];
            std::snprintf(text, sizeof text,
                          "%s, DryWet %.2f: reported %d samples (%.2f ms); main tap at %ld "
                          "(%.2f ms, off by %+ld); next tap at %ld (%.2f ms) at %.1f dB; "
                          "comb ripple %.2f dB (deepest notch near %.0f Hz)",
                          live ? "live" : "studio", dryWet, d, toMs(d, kRate), taps.main,
                          toMs(static_cast<double>(taps.main), kRate), taps.main - d, taps.second,
                          toMs(static_cast<double>(taps.second), kRate), taps.secondDb, ripple,
                          notchHz);
            std::printf("%s\n", text);
            std::string wrong;
            if (std::labs(taps.main - d) > 1)
                wrong += " [main tap not within 1 sample of the latency]";
            if (taps.secondDb >= -20.0)
                wrong += " [a second tap above -20 dB]";
            if (ripple >= 0.5)
                wrong += " [comb ripple of 0.5 dB or more]";
            EXPECT_TRUE(wrong.empty()) << text << wrong;
        }
    }
}

// Unvoiced consonants before vowels, sung with a shift up: the consonants' high band must
// reach the output at the reported latency, together with the vowels, not at once.
TEST(ConsonantBand, ArrivesAtTheLatency) {
    const double burstSeconds = 0.06;
    const double syllableSeconds = 0.7;
    const int syllables = 3;
    const double total = 0.4 + syllables * syllableSeconds;
    VowelSettings vowel;
    vowel.sampleRateHz = kRate;
    vowel.seconds = total;
    const std::vector<float> sung = sungVowel(vowel);
    std::vector<float> noise = whiteNoise(sung.size(), 0.6, 23);
    highPass(noise, kRate, 3000.0);

    std::vector<float> input(sung.size(), 0.f);
    std::vector<float> burstOnly(sung.size(), 0.f);  // the input's bursts, zero elsewhere
    for (int k = 0; k < syllables; ++k) {
        const double start = 0.4 + k * syllableSeconds;
        const double vowelStart = start + burstSeconds;
        const double vowelEnd = vowelStart + 0.45;
        for (std::size_t n = 0; n < input.size(); ++n) {
            const double t = static_cast<double>(n) / kRate;
            if (t >= start && t < vowelStart) {
                const double edge = std::min(t - start, vowelStart - t);
                const float b = noise[n] * static_cast<float>(std::min(1.0, edge / 0.005));
                input[n] += b;
                burstOnly[n] = b;
            }
            if (t >= vowelStart && t < vowelEnd) {
                const double edge = std::min(t - vowelStart, vowelEnd - t);
                input[n] += sung[n] * static_cast<float>(std::min(1.0, edge / 0.02));
            }
        }
    }
    std::vector<float> band = burstOnly;
    highPass(band, kRate, 3000.0);

    const long maxLag = std::lround(kMaxLagSeconds * kRate);
    const long from = std::lround(0.39 * kRate);
    for (const bool live : {false, true}) {
        for (const bool plainLead : {true, false}) {
            RenderSettings s;
            s.modulePath = QV_PLUGIN_PATH;
            s.liveMode = live;
            if (plainLead)
                s.parameters = plainLeadParameters();
            s.parameters.push_back({param::kPitch, pitchValue(7)});
            const Rendered r = renderThrough(s, input);
            ASSERT_FALSE(r.left.empty());
            std::vector<float> y = halfSum(r);
            highPass(y, kRate, 3000.0);
            const int d = r.latencySamples;
            // The output's regression on the bursts' band at every lag: the gain with which
            // the band reappears there.
            const std::vector<double> h = impulseResponse(band, y, from, maxLag);
            const long best =
                std::max_element(h.begin(), h.end(),
                                 [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
                h.begin();
            char text[400];
            std::snprintf(text, sizeof text,
                          "%s, %s, Pitch +7: reported %d samples (%.2f ms); the >3 kHz band of "
                          "the bursts comes back strongest at lag %ld (%.2f ms, off by %+.2f "
                          "ms) with gain %.3f; gain at lag 0 %.3f, at the reported latency %.3f",
                          live ? "live" : "studio", plainLead ? "one voice" : "program 0", d,
                          toMs(d, kRate), best, toMs(static_cast<double>(best), kRate),
                          toMs(static_cast<double>(best - d), kRate),
                          h[static_cast<std::size_t>(best)], h[0],
                          d <= maxLag ? h[static_cast<std::size_t>(d)] : 0.0);
            std::printf("%s\n", text);
            EXPECT_TRUE(std::fabs(toMs(static_cast<double>(best - d), kRate)) <= 0.25) << text;
        }
    }
}

}  // namespace
}  // namespace qv::test
