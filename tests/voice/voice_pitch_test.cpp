// The audio really has the pitch the track claims, the glottal source behind it is periodic
// at exactly the requested f0 without strong aliasing, and the tract never leaves that f0
// below its first resonance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <span>
#include <vector>

#include "signal_measure.h"
#include "tools/voice/glottal_source.h"
#include "tools/voice/voice_synth.h"
#include "tools/voice/vowel_formants.h"

namespace qv::voice {
namespace {

struct PitchCase {
    VoiceRange range;
    std::uint64_t seed;
    double vibratoDepthCents;
    double jitterPercent;
    double sampleRateHz;
    double maxSpreadCents;  // what the track may move by in a window; jitter alone moves it
};

struct Window {
    std::size_t firstFrame;
    double meanF0Hz;
};

// Stretches of `frames` frames that the track holds within maxSpreadCents, well inside a
// phrase and clear of note changes (pitch transition and vowel change); non-overlapping.
std::vector<Window> steadyWindows(const SynthVoice& voice, std::size_t frames,
                                  double maxSpreadCents) {
    constexpr double kEdgeSeconds = 0.06;        // level ramp at a phrase end
    constexpr double kOnsetSeconds = 0.2;        // level ramp and breathy onset
    constexpr double kNoteChangeSeconds = 0.12;  // transitions and vowel changes
    auto steadyAt = [&](double t) {
        for (const SungNote& n : voice.notes) {
            if (t >= n.startSeconds - kEdgeSeconds && t < n.endSeconds + kEdgeSeconds) {
                const bool phraseStart = n.transitionSeconds == 0.0;
                return t >= n.startSeconds + (phraseStart ? kOnsetSeconds : kNoteChangeSeconds) &&
                       t < n.endSeconds;
            }
        }
        return false;
    };
    std::vector<Window> windows;
    const auto& f0 = voice.f0;
    for (std::size_t i = 0; i + frames < f0.size();) {
        bool steady = true;
        double low = f0[i].f0Hz;
        double high = low;
        double sum = 0;
        for (std::size_t j = i; j <= i + frames; ++j) {
            steady = steady && f0[j].voiced && steadyAt(f0[j].timeSeconds) &&
                     f0[j].timeSeconds + kEdgeSeconds < voice.notes.back().endSeconds;
            low = std::min(low, f0[j].f0Hz);
            high = std::max(high, f0[j].f0Hz);
            sum += f0[j].f0Hz;
        }
        if (!steady || test::cents(high / low) > maxSpreadCents) {
            ++i;
            continue;
        }
        windows.push_back({i, sum / static_cast<double>(frames + 1)});
        i += frames + 1;
    }
    return windows;
}

TEST(VoicePitch, AutocorrelationOfSteadyStretchesMatchesTheTrack) {
    const PitchCase cases[] = {
        {VoiceRange::Male, 1, 40, 0.3, 44100, 12},     {VoiceRange::Female, 1, 40, 0.3, 44100, 12},
        {VoiceRange::Male, 6, 0, 0.0, 48000, 1},       {VoiceRange::Female, 6, 0, 0.0, 48000, 1},
        {VoiceRange::Female, 11, 60, 0.3, 22050, 15},  {VoiceRange::Male, 12, 40, 0.3, 16000, 12},
        {VoiceRange::Soprano, 1, 40, 0.3, 44100, 12},  {VoiceRange::Soprano, 6, 0, 0.0, 48000, 1},
        {VoiceRange::Soprano, 14, 60, 0.3, 22050, 15}, {VoiceRange::Soprano, 9, 40, 0.3, 16000, 12},
    };
    for (const PitchCase& c : cases) {
        VoiceSettings settings;
        settings.range = c.range;
        settings.seed = c.seed;
        settings.vibratoDepthCents = c.vibratoDepthCents;
        settings.jitterPercent = c.jitterPercent;
        settings.sampleRateHz = c.sampleRateHz;
        settings.durationSeconds = 12;
        const SynthVoice voice = synthesizeVoice(settings);
        const double fs = voice.sampleRateHz;
        const F0RangeHz limits = f0RangeHz(c.range);
        const int minLag = static_cast<int>(std::floor(fs / (limits.highHz * 1.2)));
        const int maxLag = static_cast<int>(std::ceil(fs / (limits.lowHz / 1.2)));
        // 30 ms analysed against lags up to maxLag.
        const auto windowSamples = static_cast<std::size_t>(0.03 * fs) + maxLag + 2;
        const auto frames = static_cast<std::size_t>(std::ceil(windowSamples / fs / kF0HopSeconds));
        const auto windows = steadyWindows(voice, frames, c.maxSpreadCents);
        ASSERT_GE(windows.size(), 8u) << "seed " << c.seed;
        for (const Window& w : windows) {
            const double startSeconds = voice.f0[w.firstFrame].timeSeconds;
            const auto first = static_cast<std::size_t>(std::ceil(startSeconds * fs));
            const std::span<const float> audio(voice.samples.data() + first, windowSamples);
            const auto estimate = test::estimatePeriod(audio, fs, minLag, maxLag);
            ASSERT_GT(estimate.periodSamples, 0.0);
            const double measuredHz = fs / estimate.periodSamples;
            EXPECT_GT(estimate.correlation, 0.8) << startSeconds;
            EXPECT_NEAR(test::cents(measuredHz / w.meanF0Hz), 0.0, 10.0)
                << "r " << estimate.correlation << " seed " << c.seed << " at " << startSeconds
                << " s: track " << w.meanF0Hz << " Hz, audio " << measuredHz << " Hz";
        }
    }
}

// Power of the sinusoid at each of frequenciesHz in x (which holds exactly one second, so
// whole-hertz frequencies are orthogonal).
double powerAt(const std::vector<double>& x, const std::vector<int>& frequenciesHz, double fs) {
    double power = 0;
    const double n = static_cast<double>(x.size());
    for (int f : frequenciesHz) {
        const std::complex<double> step = std::polar(1.0, 2.0 * std::numbers::pi * f / fs);
        std::complex<double> rotor = 1.0;
        std::complex<double> sum = 0.0;
        for (double v : x) {
            sum += v * rotor;
            rotor *= step;
        }
        power += 2.0 * std::norm(sum) / (n * n);
    }
    return power;
}

// Aliases that land below bandHz, against the harmonics there: the part of the band a
// tracker or a listener would notice. Source harmonics up to 4 fs are followed; beyond,
// the pulse's spectrum has fallen too far to matter.
double aliasToHarmonicDb(const std::vector<double>& x, int f0Hz, int fs, int bandHz) {
    std::vector<int> harmonics;
    for (int f = f0Hz; f < bandHz; f += f0Hz) {
        harmonics.push_back(f);
    }
    std::set<int> aliases;
    for (long long f = f0Hz * ((fs / 2) / f0Hz + 1); f < 4LL * fs; f += f0Hz) {
        const int folded =
            static_cast<int>(std::llabs(f - std::llround(static_cast<double>(f) / fs) * fs));
        if (folded < bandHz && folded % f0Hz != 0) {
            aliases.insert(folded);
        }
    }
    const std::vector<int> aliasList(aliases.begin(), aliases.end());
    return 10.0 * std::log10(powerAt(x, aliasList, fs) / powerAt(x, harmonics, fs));
}

// The same pulse, sampled without any correction.
double naiveRosenbergSlope(double phase, double previousPhase, GlottalShape shape,
                           double cyclesPerSample) {
    auto flow = [&](double p) {
        if (p < shape.openingFraction) {
            return 0.5 - 0.5 * std::cos(std::numbers::pi * p / shape.openingFraction);
        }
        if (p < shape.openingFraction + shape.closingFraction) {
            return std::cos(0.5 * std::numbers::pi * (p - shape.openingFraction) /
                            shape.closingFraction);
        }
        return 0.0;
    };
    return (flow(phase) - flow(previousPhase)) / cyclesPerSample;
}

TEST(GlottalSource, CyclesAtExactlyTheRequestedRateWithLittleAliasing) {
    constexpr int kFs = 44100;
    const GlottalShape shape{0.42, 0.20};
    // Whole numbers of cycles per second, up to about the highest a soprano sings, but not
    // dividing the rate, so aliases fall between the harmonics.
    for (int f0Hz : {443, 1031, 1201}) {
        GlottalSource source(shape);
        const double increment = static_cast<double>(f0Hz) / kFs;
        std::vector<double> corrected;
        std::vector<double> naive;
        int cycles = 0;
        double phase = 0;
        double previousPhase = 0;
        // The second second is analysed, well away from the start-up sample.
        for (int i = 0; i < 2 * kFs; ++i) {
            const GlottalSample s = source.step(increment);
            if (i >= kFs) {
                corrected.push_back(s.slopePerCycle);
                naive.push_back(naiveRosenbergSlope(phase, previousPhase, shape, increment));
                cycles += s.cycleEnded;
            }
            previousPhase = phase;
            phase = std::fmod(static_cast<double>(i + 1) * increment, 1.0);
        }
        EXPECT_EQ(cycles, f0Hz);
        const double correctedDb = aliasToHarmonicDb(corrected, f0Hz, kFs, kFs / 4);
        const double naiveDb = aliasToHarmonicDb(naive, f0Hz, kFs, kFs / 4);
        EXPECT_LT(correctedDb, naiveDb - 20.0) << f0Hz;
        EXPECT_LT(correctedDb, -60.0) << f0Hz;
    }
}

// Every pitch a range can reach, in quarter tones from its bottom to its top (where f0 is
// well above the untuned F1 of every vowel), against every vowel and every blend of two.
TEST(VowelFormants, TuningKeepsF1AboveThePitchAndTheFormantsInOrder) {
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        const F0RangeHz limits = f0RangeHz(range);
        for (double f0Hz = limits.lowHz; f0Hz <= limits.highHz * (1 + 1e-12);
             f0Hz *= std::exp2(1.0 / 24.0)) {
            for (int a = 0; a < 5; ++a) {
                for (int b = 0; b < 5; ++b) {
                    const FormantSet raw =
                        blendFormants(vowelFormants(static_cast<Vowel>(a), range),
                                      vowelFormants(static_cast<Vowel>(b), range), 0.5);
                    const FormantSet tuned = tuneToPitch(raw, f0Hz);
                    EXPECT_GE(tuned.frequencyHz[0], 1.1 * f0Hz * (1 - 1e-12)) << f0Hz;
                    for (int i = 0; i < kFormantCount; ++i) {
                        const auto k = static_cast<std::size_t>(i);
                        EXPECT_GE(tuned.frequencyHz[k], raw.frequencyHz[k]) << "tuning only raises";
                        EXPECT_EQ(tuned.bandwidthHz[k], raw.bandwidthHz[k]);
                        if (k > 0) {
                            EXPECT_GT(tuned.frequencyHz[k], 1.1 * tuned.frequencyHz[k - 1])
                                << f0Hz << " Hz, vowels " << a << b << ", F" << i + 1;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qv::voice
