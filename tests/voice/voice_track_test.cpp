// The ground-truth f0 track: ranges, notes, detune, glides, vibrato, jitter and the
// unvoiced gaps between phrases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "signal_measure.h"
#include "tools/voice/voice_synth.h"

namespace qv::voice {
namespace {

using test::cents;

// Checks the f0 track, and the audio between phrases, against the notes the synthesizer reports.
// noteHz() gives the pitch a note should hold, detune included: note 69 at +50 cents is about
// 452.9 Hz. The melody tests measure how far each frame strays from it, starting from
// plainSettings() and turning on one effect at a time. gapAudio() and voicedAudio() cut the
// samples by the voiced flags, so that breath can be measured against singing. Several tests
// compare a note with the one before it and so rely on the notes being in time order.
double noteHz(const SungNote& n) {
    return 440.0 * std::exp2((n.midiNote + n.detuneCents / 100.0 - 69.0) / 12.0);
}

// The track does not depend on the sample rate; a low one keeps the tests quick.
constexpr double kTrackRateHz = 16000;

// The performance options off: the track must then be the bare melody.
VoiceSettings plainSettings(VoiceRange range, std::uint64_t seed, bool glides) {
    VoiceSettings settings;
    settings.sampleRateHz = kTrackRateHz;
    settings.range = range;
    settings.seed = seed;
    // Detune keeps its default, so even the plain melody lies off the tempered pitches; noteHz()
    // accounts for that.
    settings.vibratoDepthCents = 0;
    settings.jitterPercent = 0;
    settings.includeGlides = glides;
    return settings;
}

// Finds the note sounding at t, or null in a gap. The end is exclusive, so at the instant where
// two notes touch the later one is returned.
const SungNote* noteAt(const SynthVoice& voice, double t) {
    for (const SungNote& n : voice.notes) {
        if (t >= n.startSeconds && t < n.endSeconds) {
            return &n;
        }
    }
    return nullptr;
}

TEST(VoiceTrack, VoicedFramesStayInsideTheRange) {
    VoiceSettings natural;
    natural.sampleRateHz = kTrackRateHz;
    // Detune, vibrato and jitter at their upper limits can add up: 50 + 100 cents, plus about 83
    // for the largest jitter of 4.9 %. Even then no voiced frame may leave the range.
    VoiceSettings extreme = natural;
    extreme.vibratoDepthCents = 100;
    extreme.maxDetuneCents = 50;
    extreme.jitterPercent = 2;
    std::vector<double> medians[3];  // by VoiceRange
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        const F0RangeHz limits = f0RangeHz(range);
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
            for (VoiceSettings settings : {natural, extreme}) {
                settings.range = range;
                settings.seed = seed;
                const SynthVoice voice = synthesizeVoice(settings);
                std::vector<double> voiced;
                for (const F0Frame& f : voice.f0) {
                    if (f.voiced) {
                        ASSERT_GE(f.f0Hz, limits.lowHz) << seed << " at " << f.timeSeconds;
                        ASSERT_LE(f.f0Hz, limits.highHz) << seed << " at " << f.timeSeconds;
                        voiced.push_back(f.f0Hz);
                    } else {
                        ASSERT_EQ(f.f0Hz, 0.0);
                    }
                }
                // Besides checking that singing dominates, this guarantees a non-empty vector for
                // the median below.
                ASSERT_GT(voiced.size(), voice.f0.size() / 2);
                // Only the middle element is needed, so a partial ordering is enough. With an even
                // count this takes the upper of the two middle values.
                std::nth_element(voiced.begin(), voiced.begin() + voiced.size() / 2, voiced.end());
                // The cast relies on the enumerators being 0, 1 and 2 in the order male, female,
                // soprano; the fixed indices below assume the same.
                medians[static_cast<int>(range)].push_back(voiced[voiced.size() / 2]);
            }
        }
    }
    // The limits are the notes G2 to G4 for male, G3 to C6 for female and C4 to E6 for soprano,
    // tuned to A4 = 440 Hz.
    EXPECT_NEAR(f0RangeHz(VoiceRange::Male).lowHz, 98.0, 0.01);
    EXPECT_NEAR(f0RangeHz(VoiceRange::Male).highHz, 392.0, 0.01);
    EXPECT_NEAR(f0RangeHz(VoiceRange::Female).lowHz, 196.0, 0.01);
    EXPECT_NEAR(f0RangeHz(VoiceRange::Female).highHz, 1046.5, 0.01);
    EXPECT_NEAR(f0RangeHz(VoiceRange::Soprano).lowHz, 261.63, 0.01);
    EXPECT_NEAR(f0RangeHz(VoiceRange::Soprano).highHz, 1318.51, 0.01);
    const double maleTop = *std::max_element(medians[0].begin(), medians[0].end());
    const double femaleBottom = *std::min_element(medians[1].begin(), medians[1].end());
    // The strict form of separation: the highest male median of all takes must lie below the
    // lowest female one.
    EXPECT_LT(maleTop, femaleBottom) << "female melodies sit above male ones";
    // The two upper ranges share two octaves, so only the typical melody tells them apart.
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) {
            sum += x;
        }
        return sum / static_cast<double>(v.size());
    };
    // 300 cents is three semitones, measured between the averages because single takes of these
    // two ranges may overlap.
    EXPECT_GT(cents(mean(medians[2]) / mean(medians[1])), 300.0)
        << "soprano melodies sit above female ones";
}

TEST(VoiceTrack, VoicedExactlyWhileANoteSoundsWithBreathsBetweenPhrases) {
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        const SynthVoice voice =
            synthesizeVoice(VoiceSettings{.sampleRateHz = kTrackRateHz, .range = range, .seed = 5});
        for (const F0Frame& f : voice.f0) {
            // Checked in both directions: no voiced frame outside a note, and no unvoiced frame
            // inside one.
            ASSERT_EQ(f.voiced, noteAt(voice, f.timeSeconds) != nullptr) << f.timeSeconds;
        }
        int gaps = 0;
        for (std::size_t i = 1; i < voice.notes.size(); ++i) {
            const double gap = voice.notes[i].startSeconds - voice.notes[i - 1].endSeconds;
            ASSERT_GE(gap, 0.0);
            // Together with the 0.25 s minimum this allows two cases only: notes of a phrase touch
            // exactly, or a real breath separates them.
            if (gap > 0.0) {
                EXPECT_GE(gap, 0.25);
                // steadyWindows() in the pitch test recognises the start of a phrase by this zero.
                EXPECT_EQ(voice.notes[i].transitionSeconds, 0.0) << "a phrase starts afresh";
                ++gaps;
            }
        }
        EXPECT_GE(gaps, 2) << "8 s hold several phrases";
        // The take must open and close without voice, so gapAudio() also finds a stretch before
        // the first note and one after the last.
        EXPECT_FALSE(voice.f0.front().voiced);
        EXPECT_FALSE(voice.f0.back().voiced);
    }
}

TEST(VoiceTrack, PlainTrackHoldsEachDetunedNoteAfterItsTransition) {
    int notes = 0;
    int clearlyOff = 0;
    int sharp = 0;
    int glides = 0;
    for (bool withGlides : {false, true}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            // Six seeds visit each range twice: seed 1 is female, 2 soprano, 3 male, and so on.
            const VoiceRange range =
                std::array{VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}[seed % 3];
            const SynthVoice voice = synthesizeVoice(plainSettings(range, seed, withGlides));
            const SungNote* previous = nullptr;
            for (const SungNote& n : voice.notes) {
                ++notes;
                EXPECT_LE(std::fabs(n.detuneCents), 40.0);
                // A note is never left exactly in tune; even the smallest detune is 3 cents.
                EXPECT_GE(std::fabs(n.detuneCents), 3.0);
                clearlyOff += std::fabs(n.detuneCents) >= 10.0;
                sharp += n.detuneCents > 0;
                glides += n.glide;
                EXPECT_TRUE(withGlides || !n.glide);
                if (n.transitionSeconds > 0.0) {
                    // A glide may last up to 0.2 s and an ordinary step 0.03 s. The lower bound
                    // for a glide shrinks with short notes: for a note of 0.1 s it is 0.05 s
                    // instead of 0.08.
                    EXPECT_LE(n.transitionSeconds, n.glide ? 0.2 : 0.03);
                    EXPECT_GE(
                        n.transitionSeconds,
                        n.glide ? std::min(0.08, 0.5 * (n.endSeconds - n.startSeconds)) : 0.0);
                }
                for (const F0Frame& f : voice.f0) {
                    if (f.timeSeconds < n.startSeconds || f.timeSeconds >= n.endSeconds) {
                        continue;
                    }
                    if (f.timeSeconds >= n.startSeconds + n.transitionSeconds) {
                        ASSERT_NEAR(f.f0Hz / noteHz(n), 1.0, 1e-12) << seed << " " << f.timeSeconds;
                    } else {
                        // The first note has nothing to slide from, so it must not have a
                        // transition. Stopping here also protects the dereference below.
                        ASSERT_NE(previous, nullptr);
                        const double lo = std::min(noteHz(n), noteHz(*previous));
                        const double hi = std::max(noteHz(n), noteHz(*previous));
                        // On its way between two notes the pitch may not overshoot either of them;
                        // the factor only absorbs rounding.
                        ASSERT_GE(f.f0Hz, lo * (1 - 1e-12));
                        ASSERT_LE(f.f0Hz, hi * (1 + 1e-12));
                    }
                }
                // Set last, so that during the loop it still names the preceding note. It starts
                // as null for each new voice.
                previous = &n;
            }
        }
    }
    // The counts are pooled over all twelve takes, because a single melody is too short for a
    // stable share.
    EXPECT_GT(clearlyOff, notes / 3) << "a tuner must have work to do";
    EXPECT_GT(sharp, notes / 4);
    EXPECT_LT(sharp, notes * 3 / 4);
    EXPECT_GT(glides, 5);
}

struct VibratoCase {
    double depthCents;
    double rateHz;
};

TEST(VoiceTrack, VibratoHasTheRequestedDepthAndRate) {
    const VibratoCase cases[] = {{40, 5.5}, {25, 6.5}, {80, 4.0}};
    for (const VibratoCase& c : cases) {
        VoiceSettings settings = plainSettings(VoiceRange::Female, 3, false);
        settings.vibratoDepthCents = c.depthCents;
        settings.vibratoRateHz = c.rateHz;
        settings.durationSeconds = 20;
        const SynthVoice voice = synthesizeVoice(settings);
        int measured = 0;
        for (const SungNote& n : voice.notes) {
            // Past the transition, the delay and the fade-in; before any fade-out.
            const double from = n.startSeconds + n.transitionSeconds + 0.12 + 0.3;
            const double to = n.endSeconds - 0.08;
            // Less than two vibrato cycles gives too few zero crossings to time. At 5.5 Hz a note
            // needs about 0.36 s of steady vibrato to be used.
            if (to - from < 2.0 / c.rateHz) {
                continue;
            }
            std::vector<double> t;
            std::vector<double> deviation;
            for (const F0Frame& f : voice.f0) {
                if (f.timeSeconds >= from && f.timeSeconds < to) {
                    t.push_back(f.timeSeconds);
                    deviation.push_back(cents(f.f0Hz / noteHz(n)));
                }
            }
            double peak = 0;
            std::vector<double> crossings;
            for (std::size_t i = 0; i < deviation.size(); ++i) {
                peak = std::max(peak, std::fabs(deviation[i]));
                // Counts a crossing when exactly one neighbour is negative, so a sample of exactly
                // zero is not counted twice.
                if (i > 0 && (deviation[i - 1] < 0) != (deviation[i] < 0)) {
                    const double a = deviation[i - 1];
                    const double b = deviation[i];
                    // Places the crossing on the straight line between the two frames. With a = -2
                    // and b = 6 it lies a quarter of the way along. The signs differ here, so a -
                    // b cannot be zero.
                    crossings.push_back(t[i - 1] + (t[i] - t[i - 1]) * a / (a - b));
                }
            }
            EXPECT_LE(peak, c.depthCents + 1e-9);
            // Frames are 5 ms apart and can miss the crest by 2.5 ms. At 6.5 Hz that loses only
            // about 0.5 %, well within the 3 % allowed.
            EXPECT_GE(peak, 0.97 * c.depthCents);
            ASSERT_GE(crossings.size(), 3u);
            // N crossings enclose N - 1 half periods. Using the first and last spreads the timing
            // error over all of them; a half period of 0.0909 s means 5.5 Hz.
            const double halfPeriod =
                (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
            EXPECT_NEAR(0.5 / halfPeriod / c.rateHz, 1.0, 0.05) << "phrases vary the rate by 4 %";
            ++measured;
        }
        // Without this the test could pass with every note skipped as too short.
        EXPECT_GE(measured, 3);
    }
}

TEST(VoiceTrack, JitterPerturbsEachCycleByTheRequestedAmount) {
    for (double jitterPercent : {0.3, 1.0}) {
        for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
            VoiceSettings settings = plainSettings(range, 4, false);
            settings.jitterPercent = jitterPercent;
            const SynthVoice voice = synthesizeVoice(settings);
            double sum = 0;
            double sumSquares = 0;
            double worst = 0;
            int count = 0;
            for (const SungNote& n : voice.notes) {
                for (const F0Frame& f : voice.f0) {
                    // Frames in a transition are left out, because their target is not yet
                    // noteHz() and the slide would count as jitter.
                    if (f.timeSeconds >= n.startSeconds + n.transitionSeconds &&
                        f.timeSeconds < n.endSeconds) {
                        const double d = f.f0Hz / noteHz(n) - 1.0;
                        sum += d;
                        sumSquares += d * d;
                        worst = std::max(worst, std::fabs(d));
                        ++count;
                    }
                }
            }
            // The spread is estimated from these frames, and the 15 % tolerance below needs many
            // of them.
            ASSERT_GT(count, 500);
            const double mean = sum / count;
            // Standard deviation as the root of the mean square minus the squared mean.
            const double sd = std::sqrt(sumSquares / count - mean * mean);
            const double expected = jitterPercent / 100.0;
            EXPECT_NEAR(mean, 0.0, 0.15 * expected);
            EXPECT_NEAR(sd / expected, 1.0, 0.15);
            // The square root of 6 is the ratio of limit to standard deviation in a symmetric
            // triangular distribution. A setting of 0.3 % may therefore move a frame by at most
            // about 0.73 %.
            EXPECT_LE(worst, std::sqrt(6.0) * expected * (1 + 1e-9));
        }
    }
}

// Samples at least `marginSeconds` away from every voiced frame, per gap.
std::vector<std::vector<float>> gapAudio(const SynthVoice& voice, double marginSeconds) {
    std::vector<std::vector<float>> gaps;
    std::vector<float> current;
    const double fs = voice.sampleRateHz;
    // Signed types are used throughout, because i - margin goes below zero near the start before
    // it is clamped.
    const auto margin = static_cast<std::ptrdiff_t>(marginSeconds / kF0HopSeconds);
    const auto frames = static_cast<std::ptrdiff_t>(voice.f0.size());
    for (std::ptrdiff_t i = 0; i < frames; ++i) {
        bool clear = true;
        // One extra frame is checked on the right because frame i covers the time up to i + 1, and
        // the margin has to count from its end.
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - margin);
             j <= std::min(frames - 1, i + margin + 1); ++j) {
            clear = clear && !voice.f0[static_cast<std::size_t>(j)].voiced;
        }
        if (clear) {
            // The start of a frame and the end of the one before come from the same formula, so
            // joined pieces neither overlap nor skip samples. At 44100 Hz a hop is 220.5 samples,
            // and frames begin at 0, 220, 441.
            const auto first =
                static_cast<std::size_t>(static_cast<double>(i) * kF0HopSeconds * fs);
            const auto last =
                std::min(voice.samples.size(),
                         static_cast<std::size_t>(static_cast<double>(i + 1) * kF0HopSeconds * fs));
            current.insert(current.end(), voice.samples.begin() + first,
                           voice.samples.begin() + last);
        } else if (!current.empty()) {
            gaps.push_back(std::move(current));
            // A moved-from vector has unspecified contents, so it is cleared before the next gap
            // is collected.
            current.clear();
        }
    }
    // A gap that runs to the end of the track has no voiced frame after it to close it.
    if (!current.empty()) {
        gaps.push_back(std::move(current));
    }
    return gaps;
}

// Joins the audio of all voiced frames end to end. The seams break the waveform, so the result
// suits a level measurement but not a pitch estimate.
std::vector<float> voicedAudio(const SynthVoice& voice) {
    std::vector<float> out;
    const double fs = voice.sampleRateHz;
    for (const F0Frame& f : voice.f0) {
        if (f.voiced) {
            const auto first = static_cast<std::size_t>(f.timeSeconds * fs);
            const auto last =
                std::min(voice.samples.size(),
                         static_cast<std::size_t>((f.timeSeconds + kF0HopSeconds) * fs));
            out.insert(out.end(), voice.samples.begin() + first, voice.samples.begin() + last);
        }
    }
    return out;
}

TEST(VoiceTrack, GapsHoldOnlyQuietAperiodicBreath) {
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        for (double breath : {1.0, 4.0}) {
            VoiceSettings settings{.range = range, .seed = 8};
            settings.breathAmount = breath;
            const SynthVoice voice = synthesizeVoice(settings);
            const double voicedRms = test::rms(voicedAudio(voice));
            const auto gaps = gapAudio(voice, 0.02);
            ASSERT_GE(gaps.size(), 3u);
            const F0RangeHz limits = f0RangeHz(range);
            // Searches the periods of pitches this range can sing, the highest pitch giving the
            // shortest lag. For male at 44100 Hz that is about 112 to 450 samples.
            const int minLag = static_cast<int>(voice.sampleRateHz / limits.highHz);
            const int maxLag = static_cast<int>(voice.sampleRateHz / limits.lowHz);
            int breathy = 0;
            for (const auto& gap : gaps) {
                const double level = test::rms(gap);
                // About -32 dB at the natural amount; breath scales it linearly.
                EXPECT_LT(level, voicedRms * breath * std::pow(10.0, -26.0 / 20.0));
                // Near-silent gaps hold no breath to judge, and a gap shorter than four of the
                // longest periods is too short for a trustworthy correlation.
                if (level > 1e-4 && gap.size() > static_cast<std::size_t>(4 * maxLag)) {
                    ++breathy;
                    const auto estimate =
                        test::estimatePeriod(gap, voice.sampleRateHz, minLag, maxLag);
                    // Sung stretches must exceed 0.8 in the pitch test, so 0.5 keeps breath
                    // clearly apart from voice.
                    EXPECT_LT(estimate.correlation, 0.5) << "breath has no pitch";
                }
            }
            // Keeps the pitch check from passing because every gap was skipped.
            EXPECT_GE(breathy, 2) << "the singer breathes in before phrases";
        }
    }
}

TEST(VoiceTrack, GapsAreSilentWithoutBreath) {
    VoiceSettings settings{.range = VoiceRange::Male, .seed = 8};
    settings.breathAmount = 0;
    const SynthVoice voice = synthesizeVoice(settings);
    // The margin is twice that of the breath test, since the limit here is absolute and not
    // relative to the singing: 1e-4 is 80 dB below full scale, and the tail of a note has to fade
    // that far.
    const auto gaps = gapAudio(voice, 0.04);
    ASSERT_GE(gaps.size(), 3u);
    for (const auto& gap : gaps) {
        for (float x : gap) {
            ASSERT_LT(std::fabs(x), 1e-4);
        }
    }
}

}  // namespace
}  // namespace qv::voice
