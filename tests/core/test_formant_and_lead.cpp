// Formant filter designs, the lead's protection stages and the period the shifters splice by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/engine_state.h"
#include "engine/lead_path.h"
#include "engine/pitch_track.h"
#include "engine/voice.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

constexpr float kRate = 44100.f;

FormantProfile profile0() {
    FormantProfile p{};
    EXPECT_TRUE(factoryFormantProfile(0, p));
    return p;
}

double peakDb(const dsp::Biquad& f, double hz) {
    return 20.0 * std::log10(f.magnitudeAt(kRate, hz));
}

TEST(FormantFilters, NoOffsetNoVariationMeansNoFiltering) {
    Voices voices;
    initVoices(voices, kRate);
    designFormantFilters(voices, profile0(), 0.f, 0.f, 0.f, kRate);
    for (const VoiceRecord& v : voices) EXPECT_FALSE(v.hasFormantEq);
}

TEST(FormantFilters, FormantUpAnOctaveDoublesTheBandsAtFullStrength) {
    Voices voices;
    initVoices(voices, kRate);
    const FormantProfile p = profile0();  // 620, 1680, 2750, 4100 Hz
    designFormantFilters(voices, p, 12.f, 0.f, 0.f, kRate);
    const VoiceRecord& lead = voices[0];
    ASSERT_TRUE(lead.hasFormantEq);
    const double centres[4] = {2.0 * 620, 2.0 * 1680, 2.0 * 2750, 4500.0};  // band 4 stops at 4500
    const double gains[4] = {1.1 * 1.3, 1.1, 0.8 * 0.9, 0.6 * 1.2};
    for (int band = 0; band < 4; ++band) {
        EXPECT_NEAR(peakDb(lead.formant[band], centres[band]), gains[band], 0.01)
            << "band " << band;
        EXPECT_NEAR(peakDb(lead.formant[band + 4], centres[band]), gains[band], 0.01);
    }
}

TEST(FormantFilters, PitchKnobAloneCounteractsPartOfTheShift) {
    Voices voices;
    initVoices(voices, kRate);
    designFormantFilters(voices, profile0(), 0.f, 12.f, 0.f, kRate);
    // N = 2^(-0.42 x 12 / 12): the lead's bands move down and weigh h = 4 |N - 1|.
    const double n = std::pow(2.0, -5.04 / 12.0);
    const double h = std::min(1.0, 4.0 * std::fabs(n - 1.0));
    EXPECT_NEAR(peakDb(voices[0].formant[0], n * 620.0), 1.1 * 1.3 * h, 0.02);
}

TEST(LeadPath, EqualiserFollowsThePitchKnob) {
    LeadPath lead;
    lead.reset(kRate);
    EXPECT_FALSE(lead.compActive);
    lead.updateEvery16(1.f, 12.f, kRate);
    ASSERT_TRUE(lead.compActive);
    const double shape = std::tanh(0.75);
    EXPECT_NEAR(20 * std::log10(lead.compLeft[1].magnitudeAt(kRate, 20.0)), 4.2 * shape, 0.1);
    EXPECT_NEAR(peakDb(lead.compLeft[2], 3600.0), -3.2 * shape, 0.01);
    const double before = peakDb(lead.compLeft[2], 3600.0);
    lead.updateEvery16(1.f, 12.1f, kRate);  // within 0.15 semitones: no redesign
    EXPECT_EQ(peakDb(lead.compLeft[2], 3600.0), before);
    lead.updateEvery16(1.f, -12.f, kRate);
    EXPECT_NEAR(peakDb(lead.compLeft[2], 2350.0), 4.5 * shape, 0.01);
    lead.updateEvery16(1.f, 0.1f, kRate);
    EXPECT_FALSE(lead.compActive);
}

TEST(LeadPath, AntiAliasFollowsTheUpwardRatio) {
    LeadPath lead;
    lead.reset(kRate);
    lead.updateEvery16(1.05f, 0.f, kRate);
    EXPECT_EQ(lead.aaBlend, 0.f) << "no filtering below 1.06";
    EXPECT_EQ(lead.ringInput(0, 0.7f), 0.7f);
    lead.updateEvery16(2.f, 0.f, kRate);
    EXPECT_EQ(lead.aaBlend, 1.f);
    EXPECT_NEAR(lead.aaCutoff, 0.42f * kRate / 2.f, 1.f);
    // A tone above the new Nyquist of the shifted read is removed from the ring input.
    float peak = 0.f;
    for (int i = 0; i < 4410; ++i) {
        const float y = lead.ringInput(0, 0.5f * std::sin(2.f * 3.14159265f * 15000.f * i / kRate));
        if (i > 2000)
            peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LT(peak, 0.05f);
}

// A jump of the pitch track is believed once it has lasted 20 ms: a 15 ms sub-harmonic
// detection leaves the splice period alone, a note a fifth up moves it after the wait, and a
// glide of a semitone per 10 ms is followed as it goes.
TEST(SplicePeriod, BriefJumpsOfThePitchAreIgnored) {
    auto engine = std::make_unique<EngineState>();
    engine->sampleRate = kRate;
    const float c = static_cast<float>(1.0 - std::exp(-1.0 / (kRate * 0.003)));
    auto hold = [&](float note, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * kRate); ++i)
            updateSmoothedPeriod(*engine, {note, true}, c);
    };
    auto periodOf = [](float note) {
        return kRate / (440.f * std::pow(2.f, (note - 69.f) / 12.f));
    };
    hold(45.f, 0.1);  // A2
    ASSERT_NEAR(engine->smoothedPeriod, periodOf(45.f), 0.5f);

    hold(33.f, 0.015);  // the octave below, for 15 ms
    EXPECT_NEAR(engine->smoothedPeriod, periodOf(45.f), 0.5f);
    hold(57.f, 0.015);  // and the octave above
    EXPECT_NEAR(engine->smoothedPeriod, periodOf(45.f), 0.5f);

    hold(52.f, 0.019);  // a fifth up, held: not yet
    EXPECT_NEAR(engine->smoothedPeriod, periodOf(45.f), 0.5f);
    hold(52.f, 0.03);
    EXPECT_NEAR(engine->smoothedPeriod, periodOf(52.f), 0.5f);

    for (int step = 1; step <= 5; ++step) hold(52.f + static_cast<float>(step), 0.01);
    EXPECT_NEAR(engine->smoothedPeriod, periodOf(57.f), 0.05f * periodOf(57.f));
}

}  // namespace
}  // namespace qv
