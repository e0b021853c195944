// Output format of synthesizeVoice(): determinism, length, level and argument checking.
#include "tools/voice/voice_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qv::voice {
namespace {

// Calls synthesizeVoice() and checks the promises callers build on: repeatable output, a melody
// fixed by the seed, sizes that follow from rate and duration, a fixed peak, and limits enforced
// by exceptions. Tests that need only a range and a seed start from shortSettings(), whose four
// seconds keep them quick; the others edit default settings directly. The tests share no state and
// may run in any order.
VoiceSettings shortSettings(VoiceRange range, std::uint64_t seed) {
    VoiceSettings settings;
    settings.range = range;
    settings.seed = seed;
    settings.durationSeconds = 4.0;
    return settings;
}

// Stricter than comparing values: 0.0 and -0.0 differ here, while equal NaN patterns match. The
// size test comes first so that memcmp() cannot read past the shorter vector.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(VoiceSynth, SameSettingsGiveBitIdenticalVoice) {
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        const VoiceSettings settings = shortSettings(range, 42);
        const SynthVoice a = synthesizeVoice(settings);
        const SynthVoice b = synthesizeVoice(settings);
        EXPECT_TRUE(sameBits(a.samples, b.samples));
        ASSERT_EQ(a.f0.size(), b.f0.size());
        for (std::size_t i = 0; i < a.f0.size(); ++i) {
            // Fields are compared one by one because a whole F0Frame may hold padding bytes with
            // arbitrary contents.
            ASSERT_EQ(std::memcmp(&a.f0[i].f0Hz, &b.f0[i].f0Hz, sizeof(double)), 0) << i;
            ASSERT_EQ(a.f0[i].voiced, b.f0[i].voiced) << i;
        }
    }
}

TEST(VoiceSynth, AnotherSeedGivesAnotherMelodyAndAudio) {
    const SynthVoice a = synthesizeVoice(shortSettings(VoiceRange::Female, 1));
    const SynthVoice b = synthesizeVoice(shortSettings(VoiceRange::Female, 2));
    EXPECT_FALSE(sameBits(a.samples, b.samples));
    ASSERT_FALSE(a.notes.empty());
    ASSERT_FALSE(b.notes.empty());
    // Detune and the final end time are both checked, so the seed has to reach the tuning as well
    // as the timing.
    EXPECT_NE(a.notes.front().detuneCents, b.notes.front().detuneCents);
    EXPECT_NE(a.notes.back().endSeconds, b.notes.back().endSeconds);
}

// The random numbers that pick the notes must not depend on how many the performance options use
// up. If jitter or breath drew from the same sequence, turning it off would shift the later notes.
TEST(VoiceSynth, PerformanceOptionsKeepTheMelody) {
    VoiceSettings plain = shortSettings(VoiceRange::Male, 9);
    plain.includeGlides = false;
    plain.vibratoDepthCents = 0;
    plain.jitterPercent = 0;
    plain.breathAmount = 0;
    const SynthVoice a = synthesizeVoice(plain);
    const SynthVoice b = synthesizeVoice(shortSettings(VoiceRange::Male, 9));
    ASSERT_EQ(a.notes.size(), b.notes.size());
    for (std::size_t i = 0; i < a.notes.size(); ++i) {
        EXPECT_EQ(a.notes[i].midiNote, b.notes[i].midiNote) << i;
        // Exact comparison is intended: the melody must be the same, not merely close.
        EXPECT_EQ(a.notes[i].startSeconds, b.notes[i].startSeconds) << i;
        EXPECT_EQ(a.notes[i].detuneCents, b.notes[i].detuneCents) << i;
    }
}

// Expected sizes for one rate and duration. 22050 Hz for 1.2345 s is 27220.725 samples, rounded to
// 27221, and 246.9 hops of 5 ms, which give 247 frames.
struct LengthCase {
    double sampleRateHz;
    double durationSeconds;
    std::size_t samples;
    std::size_t frames;
};

TEST(VoiceSynth, LengthRateAndFrameTimesFollowTheSettings) {
    const LengthCase cases[] = {
        {44100, 8.0, 352800, 1600},  {48000, 2.5, 120000, 500}, {8000, 0.5, 4000, 100},
        {22050, 1.2345, 27221, 247}, {96000, 3.0, 288000, 600}, {192000, 1.0, 192000, 200},
    };
    for (const LengthCase& c : cases) {
        VoiceSettings settings;
        settings.sampleRateHz = c.sampleRateHz;
        settings.durationSeconds = c.durationSeconds;
        const SynthVoice voice = synthesizeVoice(settings);
        EXPECT_EQ(voice.sampleRateHz, c.sampleRateHz);
        EXPECT_EQ(voice.samples.size(), c.samples) << c.sampleRateHz;
        ASSERT_EQ(voice.f0.size(), c.frames) << c.sampleRateHz;
        for (std::size_t i = 0; i < voice.f0.size(); ++i) {
            // The tolerance is a few units in the last place, so times must come from index times
            // hop; adding the hop repeatedly could drift out of it.
            ASSERT_DOUBLE_EQ(voice.f0[i].timeSeconds, static_cast<double>(i) * kF0HopSeconds);
        }
        EXPECT_FALSE(voice.notes.empty());
    }
}

TEST(VoiceSynth, PeakIsMinusSixDbfsAndEverySampleFinite) {
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Female, VoiceRange::Soprano}) {
        for (std::uint64_t seed : {1u, 2u, 3u, 77u}) {
            VoiceSettings settings = shortSettings(range, seed);
            // Seed 3 runs with the most breath allowed, so the peak has to be set with the noise
            // included.
            settings.breathAmount = seed == 3 ? 4.0 : 1.0;
            const SynthVoice voice = synthesizeVoice(settings);
            float peak = 0.0f;
            for (float x : voice.samples) {
                ASSERT_TRUE(std::isfinite(x));
                peak = std::max(peak, std::fabs(x));
            }
            // 20 log10(0.5) is -6.02 dB, so the largest sample must be half of full scale, within
            // about 0.1 %.
            EXPECT_NEAR(20.0 * std::log10(peak), -6.02, 0.01) << seed;
        }
    }
}

TEST(VoiceSynth, RejectsOutOfRangeSettings) {
    using Edit = void (*)(VoiceSettings&);
    // Each edit spoils one field of otherwise default settings, so a throw can be put down to that
    // field. NaN needs its own case because it compares false with both limits, and a plain "below
    // low or above high" test would let it pass.
    const Edit edits[] = {
        [](VoiceSettings& s) { s.sampleRateHz = 7999; },
        [](VoiceSettings& s) { s.sampleRateHz = 192001; },
        [](VoiceSettings& s) { s.sampleRateHz = std::nan(""); },
        [](VoiceSettings& s) { s.durationSeconds = 0.49; },
        [](VoiceSettings& s) { s.durationSeconds = -1; },
        [](VoiceSettings& s) { s.durationSeconds = 601; },
        [](VoiceSettings& s) { s.vibratoRateHz = 1; },
        [](VoiceSettings& s) { s.vibratoDepthCents = 101; },
        [](VoiceSettings& s) { s.jitterPercent = -0.1; },
        [](VoiceSettings& s) { s.shimmerPercent = 21; },
        [](VoiceSettings& s) { s.breathAmount = 4.5; },
        [](VoiceSettings& s) { s.maxDetuneCents = 51; },
        [](VoiceSettings& s) { s.range = static_cast<VoiceRange>(7); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        VoiceSettings settings;
        edits[i](settings);
        EXPECT_THROW(synthesizeVoice(settings), std::invalid_argument) << "case " << i;
    }
}

// Counterpart of the rejection test: values exactly on a limit must be accepted. For example 8000
// Hz passes here while 7999 throws above.
TEST(VoiceSynth, AcceptsTheEdgesOfEveryRange) {
    VoiceSettings low;
    low.sampleRateHz = 8000;
    low.durationSeconds = 0.5;
    low.vibratoRateHz = 2;
    low.vibratoDepthCents = 0;
    low.jitterPercent = 0;
    low.shimmerPercent = 0;
    low.breathAmount = 0;
    low.maxDetuneCents = 0;
    VoiceSettings high;
    high.sampleRateHz = 192000;
    high.durationSeconds = 1.0;
    high.vibratoRateHz = 10;
    high.vibratoDepthCents = 100;
    high.jitterPercent = 2;
    high.shimmerPercent = 20;
    high.breathAmount = 4;
    high.maxDetuneCents = 50;
    for (const VoiceSettings& settings : {low, high}) {
        const SynthVoice voice = synthesizeVoice(settings);
        EXPECT_EQ(voice.samples.size(), static_cast<std::size_t>(std::llround(
                                            settings.durationSeconds * settings.sampleRateHz)));
    }
}

}  // namespace
}  // namespace qv::voice
