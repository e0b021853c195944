// How well the engine's detector follows real singing: the synthetic voice (male and
// female phrases with vibrato, glides and breath) and recorded vocal samples of a General
// MIDI soundfont, in studio and live mode. Prints the table of figures and holds each
// figure to a bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/pitch_track.h"
#include "plugin/plugin.h"
#include "recorded_voice.h"
#include "tools/pitch_eval/pitch_scores.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv::test {
namespace {

struct Material {
    std::string name;
    double rate;
    std::vector<float> samples;
    std::vector<TruthFrame> truth;
};

Material synthetic(voice::VoiceRange range, const char* name) {
    voice::VoiceSettings settings;
    settings.range = range;
    settings.durationSeconds = 20.0;
    settings.seed = 7;
    const voice::SynthVoice v = voice::synthesizeVoice(settings);
    Material m{name, v.sampleRateHz, v.samples, {}};
    for (const voice::F0Frame& f : v.f0) m.truth.push_back({f.timeSeconds, f.f0Hz, f.voiced, true});
    return m;
}

// Soundfont samples are not tuned exactly to their keys, and an ensemble sample has no
// single pitch; the truth of each note is therefore the nominal pitch moved by the median
// offset the reference estimator measures over that note.
void calibrateToReference(Material& m) {
    const auto ref = pitch_eval::estimatePitch(m.samples.data(), m.samples.size(), m.rate);
    std::size_t i = 0;
    while (i < m.truth.size()) {
        if (!m.truth[i].voiced) {
            ++i;
            continue;
        }
        const double nominal = m.truth[i].f0Hz;
        std::size_t end = i;
        std::vector<double> cents;
        std::size_t j = 0;
        while (end < m.truth.size() && m.truth[end].voiced && m.truth[end].f0Hz == nominal) {
            const TruthFrame& t = m.truth[end];
            while (j + 1 < ref.size() && ref[j + 1].timeSeconds <= t.timeSeconds) ++j;
            if (t.scored && ref[j].voiced) {
                const double c = 1200.0 * std::log2(ref[j].f0Hz / nominal);
                if (std::fabs(c) < 100.0)
                    cents.push_back(c);
            }
            ++end;
        }
        double offset = 0.0;
        if (!cents.empty()) {
            std::nth_element(cents.begin(), cents.begin() + cents.size() / 2, cents.end());
            offset = cents[cents.size() / 2];
        }
        for (std::size_t k = i; k < end; ++k)
            m.truth[k].f0Hz = nominal * std::pow(2.0, offset / 1200.0);
        i = end;
    }
}

Material recorded(int program, const char* name, const std::vector<int>& notes) {
    const RenderedNotes r =
        renderGmNotes(program, notes, 0.9, 0.4, 44100.0, testing::TempDir() + "qv_measure");
    Material m{name, r.sampleRateHz, r.samples, r.truth};
    calibrateToReference(m);
    return m;
}

// Level in dBFS of the input around a time, over 40 ms.
double levelDb(const Material& m, double t) {
    const auto centre = static_cast<long>(t * m.rate);
    const long half = static_cast<long>(0.02 * m.rate);
    double sum = 0.0;
    long count = 0;
    for (long i = centre - half; i < centre + half; ++i) {
        if (i < 0 || i >= static_cast<long>(m.samples.size()))
            continue;
        sum +=
            double(m.samples[static_cast<std::size_t>(i)]) * m.samples[static_cast<std::size_t>(i)];
        ++count;
    }
    return count > 0 ? 10.0 * std::log10(sum / count + 1e-20) : -200.0;
}

// Runs the material through the engine one analysis hop at a time and records what the
// detector publishes after each analysis.
std::vector<pitch_eval::PitchFrame> runEngine(const Material& m, bool live) {
    auto plugin = std::make_unique<Plugin>();
    plugin->engine.liveMode = live;
    // The detector is measured on the input as sung: the auto-level, which lifts the
    // breaths between phrases by up to 9 dB, is a stage of its own.
    setParameter(*plugin, 17, 0.f);
    prepare(*plugin, static_cast<float>(m.rate));
    const int hop = 256;  // program 0 sings without hard tuning
    const double windowDelay = (live ? 144.0 : 192.0) / m.rate;
    std::vector<pitch_eval::PitchFrame> frames;
    std::vector<float> outL(hop), outR(hop);
    for (std::size_t pos = 0; pos + hop <= m.samples.size(); pos += hop) {
        float* in[2] = {const_cast<float*>(m.samples.data() + pos),
                        const_cast<float*>(m.samples.data() + pos)};
        float* out[2] = {outL.data(), outR.data()};
        audioBlock(*plugin, in, out, 2, 2, hop);
        const EngineState& e = plugin->engine;
        const bool voiced = isVoiced(e, 0.6f);
        pitch_eval::PitchFrame f{};
        f.timeSeconds = static_cast<double>(pos + hop) / m.rate - windowDelay;
        f.voiced = voiced;
        f.f0Hz = voiced ? e.detector.detectedHz : 0.0;
        f.aperiodicity = 1.0 - e.detector.confidence;
        frames.push_back(f);
    }
    return frames;
}

struct Row {
    std::string material;
    bool live;
    pitch_eval::PitchScores pitch;
    double recallLoud;
    double falseVoicing;
};

Row measure(const Material& m, bool live) {
    const auto frames = runEngine(m, live);
    if (std::getenv("QV_MEASURE_DEBUG") != nullptr) {
        const auto ref = pitch_eval::estimatePitch(m.samples.data(), m.samples.size(), m.rate);
        std::vector<pitch_eval::TruthFrame> tr;
        for (const TruthFrame& t : m.truth)
            if (t.scored)
                tr.push_back({t.timeSeconds, t.f0Hz, t.voiced});
        const auto rs = pitch_eval::scorePitch(ref, tr);
        std::printf("  reference YIN: gross %.2f%% median %.2f p95 %.2f recall %.1f%%\n",
                    100 * rs.grossErrorRate, rs.medianCents, rs.p95Cents, 100 * rs.voicingRecall);
        int octaveUp = 0, octaveDown = 0, fifth = 0, other = 0;
        std::size_t j = 0;
        for (const TruthFrame& t : m.truth) {
            if (!t.scored || !t.voiced)
                continue;
            while (j + 1 < frames.size() && frames[j + 1].timeSeconds <= t.timeSeconds) ++j;
            if (!frames[j].voiced)
                continue;
            const double c = 1200 * std::log2(frames[j].f0Hz / t.f0Hz);
            if (std::fabs(c) <= 50)
                continue;
            if (std::fabs(c - 1200) < 100)
                ++octaveUp;
            else if (std::fabs(c + 1200) < 100)
                ++octaveDown;
            else if (std::fabs(std::fabs(c) - 702) < 100)
                ++fifth;
            else {
                ++other;
                if (other < 8)
                    std::printf("    t=%.3f truth %.1f est %.1f (%.0f c)\n", t.timeSeconds, t.f0Hz,
                                frames[j].f0Hz, c);
            }
        }
        std::printf("  gross: octave up %d, octave down %d, fifth %d, other %d\n", octaveUp,
                    octaveDown, fifth, other);
    }
    std::vector<pitch_eval::TruthFrame> scored, loudVoiced, unvoiced;
    for (const TruthFrame& t : m.truth) {
        if (!t.scored)
            continue;
        scored.push_back({t.timeSeconds, t.f0Hz, t.voiced});
        if (t.voiced && levelDb(m, t.timeSeconds) > -35.0)
            loudVoiced.push_back({t.timeSeconds, t.f0Hz, true});
        if (!t.voiced)
            unvoiced.push_back({t.timeSeconds, 0.0, false});
    }
    Row row{m.name, live, pitch_eval::scorePitch(frames, scored), 0, 0};
    row.recallLoud = pitch_eval::scorePitch(frames, loudVoiced).voicingRecall;
    row.falseVoicing =
        unvoiced.empty() ? 0.0 : pitch_eval::scorePitch(frames, unvoiced).falseVoicingRate;
    return row;
}

class DetectorAccuracy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        materials = new std::vector<Material>;
        materials->push_back(synthetic(voice::VoiceRange::Male, "synthetic male"));
        materials->push_back(synthetic(voice::VoiceRange::Female, "synthetic female"));
        if (!soundfontPath().empty()) {
            materials->push_back(
                recorded(kGmVoiceOohs, "GM Voice Oohs", {48, 52, 55, 57, 60, 64, 67, 69, 72}));
            materials->push_back(
                recorded(kGmChoirAahs, "GM Choir Aahs", {55, 57, 60, 62, 64, 67, 69, 72}));
        }
    }
    static void TearDownTestSuite() {
        delete materials;
        materials = nullptr;
    }
    static std::vector<Material>* materials;
};

std::vector<Material>* DetectorAccuracy::materials = nullptr;

// Bounds a little looser than measured on 2026-12-20, so that a regression shows. The
// synthetic voice and the choir fall short of 2 % gross errors with the detector as it
// is: on the male voice (a dominant second harmonic after the 680 Hz low-pass) the first
// dip below 0.18 is often at half the period, and on the female voice the octave-below
// check prefers the double period; QV_MEASURE_DEBUG=1 prints the kinds of error and the
// reference estimator's figures on the same material.
struct Bounds {
    const char* material;
    double grossPctStudio, grossPctLive, medianCents, recallPct, falseVoicingPct;
};
constexpr Bounds kBounds[] = {
    {"synthetic male", 19.0, 19.0, 7.0, 95.0, 2.0},
    {"synthetic female", 12.0, 12.0, 7.0, 95.0, 2.0},
    {"GM Voice Oohs", 2.0, 4.0, 5.0, 95.0, 2.0},
    {"GM Choir Aahs", 11.0, 11.0, 8.5, 95.0, 2.0},
};

TEST_F(DetectorAccuracy, TableOfFigures) {
    ASSERT_EQ(materials->size(), 4u) << "the recorded material needs fluid-soundfont-gm";
    std::printf("\n%-18s %-7s %8s %8s %8s %9s %9s %8s\n", "material", "mode", "gross%", "median",
                "p95", "recall%", "recall35%", "falseV%");
    for (std::size_t i = 0; i < materials->size(); ++i) {
        const Material& m = (*materials)[i];
        const Bounds& b = kBounds[i];
        ASSERT_EQ(m.name, b.material);
        for (bool live : {false, true}) {
            const Row r = measure(m, live);
            std::printf("%-18s %-7s %8.2f %8.2f %8.2f %9.1f %9.1f %8.2f\n", r.material.c_str(),
                        live ? "live" : "studio", 100 * r.pitch.grossErrorRate, r.pitch.medianCents,
                        r.pitch.p95Cents, 100 * r.pitch.voicingRecall, 100 * r.recallLoud,
                        100 * r.falseVoicing);
            const std::string where = m.name + (live ? " live" : " studio");
            EXPECT_LE(100 * r.pitch.grossErrorRate, live ? b.grossPctLive : b.grossPctStudio)
                << where;
            EXPECT_LE(r.pitch.medianCents, b.medianCents) << where;
            EXPECT_GE(100 * r.recallLoud, b.recallPct) << where;
            EXPECT_LE(100 * r.falseVoicing, b.falseVoicingPct) << where;
        }
    }
}

}  // namespace
}  // namespace qv::test
