// The reference against the synthetic singer's own f0 track: the accuracy later tests can rely
// on when they measure processed voices with it.
//
// Measured (8 s, 44.1 kHz, default options):
//   voice        gross %   median c   p95 c   recall %   false voicing %
//   male 1       1.48      3.90       11.9    99.41      0.84
//   male 2       1.80      3.71       11.1    99.22      0.51
//   female 1     0.52      4.21       12.7    99.78      1.26
//   female 2     0.78      3.88       10.8    100.0      2.02
// The median is almost all the voice's own cycle-to-cycle jitter (0.3 %, about 5 cents), which
// the track follows and a 26 ms analysis window averages away: without jitter and vibrato the
// median is 0.2 cents. Gross errors sit on note transitions and breathy phrase onsets.
#include <gtest/gtest.h>

#include <vector>

#include "test_signals.h"
#include "tools/pitch_eval/pitch_scores.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv::pitch_eval {
namespace {

struct VoiceCase {
    voice::VoiceRange range;
    std::uint64_t seed;
};

class VoiceScores : public ::testing::TestWithParam<VoiceCase> {
protected:
    static voice::SynthVoice sing(const VoiceCase& c) {
        voice::VoiceSettings settings;
        settings.range = c.range;
        settings.seed = c.seed;
        settings.durationSeconds = 8.0;
        return voice::synthesizeVoice(settings);
    }
};

TEST_P(VoiceScores, MeetTheReferenceAccuracy) {
    const voice::SynthVoice v = sing(GetParam());
    const std::vector<TruthFrame> truth = test::truthOf(v.f0);
    const PitchScores s =
        scorePitch(estimatePitch(v.samples.data(), v.samples.size(), v.sampleRateHz), truth);
    EXPECT_EQ(s.framesCompared, truth.size());
    EXPECT_GT(s.voicedTruth, truth.size() / 2);
    EXPECT_LT(s.grossErrorRate, 0.025);
    EXPECT_LT(s.medianCents, 5.0);
    EXPECT_LT(s.p95Cents, 15.0);
    EXPECT_GT(s.voicingRecall, 0.97);
    EXPECT_LT(s.falseVoicingRate, 0.04);
}

// What a latency-compensation check will do: the audio arrives 23.4 ms late, and the offset
// option puts it back.
TEST_P(VoiceScores, OffsetRealignsDelayedAudio) {
    const voice::SynthVoice v = sing(GetParam());
    const std::vector<TruthFrame> truth = test::truthOf(v.f0);
    const double delaySeconds = 0.0234;
    std::vector<float> delayed(static_cast<std::size_t>(delaySeconds * v.sampleRateHz), 0.0f);
    delayed.insert(delayed.end(), v.samples.begin(), v.samples.end());
    const std::vector<PitchFrame> estimate =
        estimatePitch(delayed.data(), delayed.size(), v.sampleRateHz);
    const PitchScores direct =
        scorePitch(estimatePitch(v.samples.data(), v.samples.size(), v.sampleRateHz), truth);
    ScoreOptions realigned;
    realigned.offsetSeconds = delaySeconds;
    const PitchScores late = scorePitch(estimate, truth);
    const PitchScores fixed = scorePitch(estimate, truth, realigned);
    EXPECT_NEAR(fixed.medianCents, direct.medianCents, 0.3);
    EXPECT_NEAR(fixed.grossErrorRate, direct.grossErrorRate, 0.005);
    EXPECT_NEAR(fixed.voicingRecall, direct.voicingRecall, 0.005);
    // Uncorrected, vibrato and note changes 23 ms apart make the scores clearly worse.
    EXPECT_GT(late.medianCents, fixed.medianCents + 3.0);
    EXPECT_LT(late.voicingRecall, fixed.voicingRecall);
}

INSTANTIATE_TEST_SUITE_P(
    MaleAndFemale, VoiceScores,
    ::testing::Values(VoiceCase{voice::VoiceRange::Male, 1}, VoiceCase{voice::VoiceRange::Male, 2},
                      VoiceCase{voice::VoiceRange::Female, 1},
                      VoiceCase{voice::VoiceRange::Female, 2}),
    [](const auto& testCase) {
        return std::string(testCase.param.range == voice::VoiceRange::Male ? "male" : "female") +
               std::to_string(testCase.param.seed);
    });

}  // namespace
}  // namespace qv::pitch_eval
