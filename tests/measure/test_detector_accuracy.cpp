// How well the engine's detector follows real singing: the synthetic voice (male, female
// and soprano phrases with vibrato, glides and breath, several seeds) and recorded vocal
// samples of a General MIDI soundfont (a solo voice from bass to soprano notes, and a
// choir), in studio and live mode. Prints the table of figures and holds each solo voice to
// a bound; the choir, which has no single pitch, is reported.
//
// A frame is scored where the independent reference estimator agrees with the truth
// within 25 cents (half the gross-error limit, so that a truth that is itself off cannot
// make a right detection count as wrong): the truth of the synthetic voice is the pitch of its
// glottal source, and while the vowel changes or the note steps the sound's own periodicity departs
// from it (the reference reads those frames as unvoiced or elsewhere too); the truth of a soundfont
// note is its nominal pitch moved to what the reference measures over the note, and its low notes
// scoop up into the pitch over their first 100 ms. Each detection is placed at the audio it
// describes, as the engine's pitch track does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "engine/pitch_track.h"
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

// Leaves out of the score the voiced frames where the reference estimator does not
// confirm the truth.
void scoreWhereReferenceAgrees(Material& m) {
    const auto ref = pitch_eval::estimatePitch(m.samples.data(), m.samples.size(), m.rate);
    std::size_t j = 0;
    for (TruthFrame& t : m.truth) {
        if (!t.voiced || !t.scored)
            continue;
        while (j + 1 < ref.size() && ref[j + 1].timeSeconds <= t.timeSeconds + 1e-9) ++j;
        t.scored = ref[j].voiced && std::fabs(1200.0 * std::log2(ref[j].f0Hz / t.f0Hz)) <= 25.0;
    }
}

Material synthetic(voice::VoiceRange range, std::uint64_t seed, const char* name) {
    voice::VoiceSettings settings;
    settings.range = range;
    settings.durationSeconds = 20.0;
    settings.seed = seed;
    const voice::SynthVoice v = voice::synthesizeVoice(settings);
    Material m{std::string(name) + " " + std::to_string(seed), v.sampleRateHz, v.samples, {}};
    for (const voice::F0Frame& f : v.f0) m.truth.push_back({f.timeSeconds, f.f0Hz, f.voiced, true});
    scoreWhereReferenceAgrees(m);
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
    scoreWhereReferenceAgrees(m);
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
    auto plugin = std::make_unique<Instance>();
    plugin->engine.liveMode = live;
    // The detector is measured on the input as sung: the auto-level, which lifts the
    // breaths between phrases by up to 9 dB, is a stage of its own.
    setParameter(*plugin, 17, 0.f);
    prepare(*plugin, static_cast<float>(m.rate));
    const int hop = 256;  // program 0 sings without hard tuning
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
        const int described = e.detector.lookback + e.detector.publishedAge;
        f.timeSeconds = static_cast<double>(pos + hop - described) / m.rate;
        f.voiced = voiced;
        f.f0Hz = voiced ? e.detector.detectedHz : 0.0;
        f.aperiodicity = 1.0 - e.detector.confidence;
        frames.push_back(f);
    }
    // A longer lag describes older audio, so placed frames can come out of order.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const pitch_eval::PitchFrame& a, const pitch_eval::PitchFrame& b) {
                         return a.timeSeconds < b.timeSeconds;
                     });
    return frames;
}

struct Row {
    std::string material;
    bool live;
    pitch_eval::PitchScores pitch;
    double recallLoud;
    double falseVoicing;
    double octavePct;  // of the scored frames voiced in both, an octave (or more) off
};

// Calls f(error in cents) for every scored voiced truth frame whose engine frame (the
// last one placed at or before it) is voiced.
template <typename F>
void forEachVoicedPair(const std::vector<pitch_eval::PitchFrame>& frames, const Material& m,
                       F&& f) {
    std::size_t j = 0;
    for (const TruthFrame& t : m.truth) {
        if (!t.scored || !t.voiced)
            continue;
        while (j + 1 < frames.size() && frames[j + 1].timeSeconds <= t.timeSeconds) ++j;
        if (frames[j].voiced)
            f(t, 1200.0 * std::log2(frames[j].f0Hz / t.f0Hz));
    }
}

// Share of the scored voiced frames the engine reads more than 600 cents off, in percent.
double octaveErrorPct(const std::vector<pitch_eval::PitchFrame>& frames, const Material& m) {
    int voiced = 0, octave = 0;
    forEachVoicedPair(frames, m, [&](const TruthFrame&, double cents) {
        ++voiced;
        octave += std::fabs(cents) > 600.0;
    });
    return voiced > 0 ? 100.0 * octave / voiced : 0.0;
}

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
        forEachVoicedPair(frames, m, [&](const TruthFrame& t, double c) {
            if (std::fabs(c) <= 50)
                return;
            if (std::fabs(c - 1200) < 100)
                ++octaveUp;
            else if (std::fabs(c + 1200) < 100)
                ++octaveDown;
            else if (std::fabs(std::fabs(c) - 702) < 100)
                ++fifth;
            else if (++other < 8)
                std::printf("    t=%.3f truth %.1f (%.0f c)\n", t.timeSeconds, t.f0Hz, c);
        });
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
    Row row{m.name, live, pitch_eval::scorePitch(frames, scored), 0, 0, octaveErrorPct(frames, m)};
    row.recallLoud = pitch_eval::scorePitch(frames, loudVoiced).voicingRecall;
    row.falseVoicing =
        unvoiced.empty() ? 0.0 : pitch_eval::scorePitch(frames, unvoiced).falseVoicingRate;
    return row;
}

// A solo voice is held to 0.5 % gross errors and 0.2 % octave errors (measured on
// 2026-12-21: at most 0.38 % and 0.06 %); the choir is only reported.
struct Bounds {
    const char* material;
    bool solo;
    double grossPct, octavePct, medianCents, recallPct, falseVoicingPct;
};
constexpr Bounds kBounds[] = {
    {"synthetic male 1", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic male 3", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic male 7", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic female 1", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic female 3", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic female 7", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic soprano 1", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"synthetic soprano 3", true, 0.5, 0.2, 7.0, 95.0, 2.0},
    {"GM Voice Oohs", true, 0.5, 0.2, 5.0, 95.0, 2.0},
    {"GM Voice Oohs bass", true, 0.5, 0.2, 10.0, 95.0, 2.0},
    {"GM Voice Oohs soprano", true, 0.5, 0.2, 5.0, 95.0, 2.0},
    {"GM Choir Aahs", false, 0, 0, 0, 0, 0},
};

class DetectorAccuracy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        materials = new std::vector<Material>;
        for (std::uint64_t seed : {1u, 3u, 7u})
            materials->push_back(synthetic(voice::VoiceRange::Male, seed, "synthetic male"));
        for (std::uint64_t seed : {1u, 3u, 7u})
            materials->push_back(synthetic(voice::VoiceRange::Female, seed, "synthetic female"));
        for (std::uint64_t seed : {1u, 3u})
            materials->push_back(synthetic(voice::VoiceRange::Soprano, seed, "synthetic soprano"));
        if (!soundfontPath().empty()) {
            materials->push_back(
                recorded(kGmVoiceOohs, "GM Voice Oohs", {48, 52, 55, 57, 60, 64, 67, 69, 72}));
            // B1 (61.7 Hz) up to B2, and C5 up to C6 (1047 Hz).
            materials->push_back(
                recorded(kGmVoiceOohs, "GM Voice Oohs bass", {35, 36, 38, 40, 41, 43, 45, 47}));
            materials->push_back(
                recorded(kGmVoiceOohs, "GM Voice Oohs soprano", {72, 74, 76, 77, 79, 81, 83, 84}));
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

TEST_F(DetectorAccuracy, TableOfFigures) {
    ASSERT_EQ(materials->size(), std::size(kBounds))
        << "the recorded material needs fluid-soundfont-gm";
    std::printf("\n%-22s %-7s %8s %8s %8s %8s %9s %9s %8s\n", "material", "mode", "gross%",
                "octave%", "median", "p95", "recall%", "recall35%", "falseV%");
    for (std::size_t i = 0; i < materials->size(); ++i) {
        const Material& m = (*materials)[i];
        const Bounds& b = kBounds[i];
        ASSERT_EQ(m.name, b.material);
        for (bool live : {false, true}) {
            const Row r = measure(m, live);
            std::printf("%-22s %-7s %8.2f %8.2f %8.2f %8.2f %9.1f %9.1f %8.2f\n",
                        r.material.c_str(), live ? "live" : "studio", 100 * r.pitch.grossErrorRate,
                        r.octavePct, r.pitch.medianCents, r.pitch.p95Cents,
                        100 * r.pitch.voicingRecall, 100 * r.recallLoud, 100 * r.falseVoicing);
            if (!b.solo)
                continue;
            const std::string where = m.name + (live ? " live" : " studio");
            EXPECT_LE(100 * r.pitch.grossErrorRate, b.grossPct) << where;
            EXPECT_LE(r.octavePct, b.octavePct) << where;
            EXPECT_LE(r.pitch.medianCents, b.medianCents) << where;
            EXPECT_GE(100 * r.recallLoud, b.recallPct) << where;
            EXPECT_LE(100 * r.falseVoicing, b.falseVoicingPct) << where;
        }
    }
}

}  // namespace
}  // namespace qv::test
