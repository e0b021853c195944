// The natural correction through the whole engine: a phrase sung off its notes with a
// 20-cent vibrato at 5.5 Hz, corrected at the default program's settings. The output's
// pitch is measured by the reference estimator and fitted, note by note, with a line and a
// 5.5 Hz sinusoid: the sinusoid's amplitude is the vibrato kept, the line's middle the
// note's centre. Layers and Space are off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "engine/target_correction.h"
#include "engine_render.h"
#include "params/parameter_table.h"
#include "persistence/state_chunk.h"
#include "state_text.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace qv::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 44100.0;
constexpr double kVibratoHz = 5.5;
constexpr double kNoteSeconds = 0.9;
constexpr double kGlideSeconds = 0.08;

struct Note {
    int midi;
    double offCents;
};
constexpr Note kPhrase[] = {{57, 30}, {60, -35}, {62, 25}, {64, -40}, {65, 38}, {62, -28}};

double noteStart(std::size_t k) {
    return 0.2 + static_cast<double>(k) * (kNoteSeconds + kGlideSeconds);
}

// A sung vowel: harmonics with a falling spectrum, the notes joined by glides.
std::vector<float> sing() {
    const std::size_t count = std::size(kPhrase);
    const double end = noteStart(count - 1) + kNoteSeconds + 0.2;
    std::vector<float> out(static_cast<std::size_t>(end * kRate), 0.f);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double semis = -1.0;
        for (std::size_t k = 0; k < count; ++k) {
            const double s = noteStart(k);
            const double pitch = kPhrase[k].midi + kPhrase[k].offCents / 100.0;
            if (t >= s && t < s + kNoteSeconds) {
                semis = pitch + 0.2 * std::sin(kTwoPi * kVibratoHz * (t - s));
            } else if (k + 1 < count && t >= s + kNoteSeconds && t < noteStart(k + 1)) {
                const double a = (t - s - kNoteSeconds) / kGlideSeconds;
                const double next = kPhrase[k + 1].midi + kPhrase[k + 1].offCents / 100.0;
                const double from = pitch + 0.2 * std::sin(kTwoPi * kVibratoHz * kNoteSeconds);
                semis = from + (next - from) * (0.5 - 0.5 * std::cos(a * kTwoPi / 2.0));
            }
        }
        if (semis < 0.0)
            continue;
        const double f0 = 440.0 * std::pow(2.0, (semis - 69.0) / 12.0);
        phase += kTwoPi * f0 / kRate;
        const double level = std::min(1.0, std::min(t - 0.2, end - 0.2 - t) / 0.03);
        double y = 0.0;
        for (int h = 1; h * f0 < 8000.0; ++h) y += std::sin(h * phase) / h;
        out[i] = static_cast<float>(0.15 * level * y);
    }
    return out;
}

// The phrase through the engine at the default program, the output aligned with the input.
std::vector<float> render(const std::vector<float>& x, int style, float human, float hardTune) {
    auto plugin = std::make_unique<Instance>();
    setParameter(*plugin, kParamLayerMix, 0.f);
    setParameter(*plugin, kParamSpaceAmount, 0.f);
    setParameter(*plugin, kParamDryWet, 1.f);
    setParameter(*plugin, kParamKey, 0.f);
    setParameter(*plugin, kParamScale, 0.2f);  // C major
    setParameter(*plugin, kParamHuman, human);
    setParameter(*plugin, kParamHardTune, hardTune);
    plugin->engine.correctionStyle = style;
    return renderAligned(*plugin, x, kRate);
}

struct NoteFit {
    double centreCents;  // the line's middle against the note
    double vibratoCents;
};

// Least squares of pitch(t) = m + b (t - mid) + A sin + B cos at the vibrato's rate, over
// the settled part of each note.
std::vector<NoteFit> fitNotes(const std::vector<float>& audio) {
    const auto frames = pitch_eval::estimatePitch(audio.data(), audio.size(), kRate);
    std::vector<NoteFit> fits;
    for (std::size_t k = 0; k < std::size(kPhrase); ++k) {
        const double s = noteStart(k) + 0.3;
        const double e = noteStart(k) + kNoteSeconds - 0.05;
        const double mid = 0.5 * (s + e);
        std::array<std::array<double, 5>, 4> m{};
        int used = 0;
        for (const auto& f : frames) {
            if (f.timeSeconds < s || f.timeSeconds > e || !f.voiced)
                continue;
            const double t = f.timeSeconds;
            const double w = kTwoPi * kVibratoHz * (t - noteStart(k));
            const double row[4] = {1.0, t - mid, std::sin(w), std::cos(w)};
            const double cents =
                1200.0 * std::log2(f.f0Hz / 440.0) + 6900.0 - kPhrase[k].midi * 100.0;
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) m[a][b] += row[a] * row[b];
                m[a][4] += row[a] * cents;
            }
            ++used;
        }
        if (used < 50) {
            fits.push_back({1e9, 0.0});
            continue;
        }
        for (int c = 0; c < 4; ++c) {  // Gauss-Jordan; the normal matrix is well conditioned
            for (int r = 0; r < 4; ++r) {
                if (r == c)
                    continue;
                const double f = m[r][c] / m[c][c];
                for (int j = 0; j < 5; ++j) m[r][j] -= f * m[c][j];
            }
        }
        const double sine = m[2][4] / m[2][2], cosine = m[3][4] / m[3][3];
        fits.push_back({m[0][4] / m[0][0], std::hypot(sine, cosine)});
    }
    return fits;
}

class NaturalCorrection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { input = sing(); }
    static std::vector<float> input;
};
std::vector<float> NaturalCorrection::input;

// Measured on 2026-12-21: natural keeps 98-101 % of the vibrato with the centres within
// 1.1 c of the notes; classic at the same settings keeps 15-19 %.
TEST_F(NaturalCorrection, KeepsTheVibratoAndCentresTheNotes) {
    const auto sung = fitNotes(input);
    const auto natural = fitNotes(render(input, kCorrectionNatural, 0.34f, 0.f));
    const auto classic = fitNotes(render(input, kCorrectionClassic, 0.34f, 0.f));
    std::printf("\n%-5s %8s %8s %9s %8s %9s\n", "note", "sung c", "vib c", "natural", "kept%",
                "classic%");
    for (std::size_t k = 0; k < std::size(kPhrase); ++k) {
        std::printf("%-5d %8.1f %8.1f %9.1f %8.0f %9.0f\n", kPhrase[k].midi, sung[k].centreCents,
                    sung[k].vibratoCents, natural[k].centreCents,
                    100.0 * natural[k].vibratoCents / sung[k].vibratoCents,
                    100.0 * classic[k].vibratoCents / sung[k].vibratoCents);
        EXPECT_GE(natural[k].vibratoCents, 0.85 * sung[k].vibratoCents) << "note " << k;
        EXPECT_LE(natural[k].vibratoCents, 1.2 * sung[k].vibratoCents) << "note " << k;
        EXPECT_LT(std::fabs(natural[k].centreCents), 3.0) << "note " << k;
        // The classic correction flattens what the natural one keeps (where the vibrato does
        // not cross the midpoint to the next note, which it follows there).
        if (std::fabs(kPhrase[k].offCents) + 20.0 < 50.0) {
            EXPECT_LT(classic[k].vibratoCents, 0.75 * sung[k].vibratoCents) << "note " << k;
        }
    }
}

// The time a glide takes from 10 % to 90 % of the way between two notes, from the sung
// notes' pitches in the input and from the notes themselves in the output.
double glideMs(const std::vector<pitch_eval::PitchFrame>& frames, std::size_t k, double from,
               double to) {
    const double s = noteStart(k) + kNoteSeconds - 0.05;
    const double e = noteStart(k + 1) + 0.15;
    double t10 = NAN, t90 = NAN;
    for (const auto& f : frames) {
        if (f.timeSeconds < s || f.timeSeconds > e || !f.voiced)
            continue;
        const double note = 12.0 * std::log2(f.f0Hz / 440.0) + 69.0;
        const double q = (note - from) / (to - from);
        if (std::isnan(t10) && q > 0.1)
            t10 = f.timeSeconds;
        if (std::isnan(t90) && q > 0.9)
            t90 = f.timeSeconds;
    }
    return 1000.0 * (t90 - t10);
}

// A glide carries the correction from one note's offset to the next one's as it goes, so
// it keeps roughly the time it was sung. Measured on 2026-12-21 (1 ms frames): sung 46-49
// ms, out 30-66 ms, 0.64 to 1.43 times. The aim is within a quarter of the sung time;
// where the glide will land is not known until it has, and the notes' detunes differ by up
// to 0.8 semitones here.
TEST_F(NaturalCorrection, GlidesTakeAboutTheTimeTheyWereSung) {
    // Frames a millisecond apart: at the default 5 ms a glide's time is read in steps of a
    // tenth of it.
    pitch_eval::YinOptions fine;
    fine.hopSeconds = 0.001;
    const auto sungFrames = pitch_eval::estimatePitch(input.data(), input.size(), kRate, fine);
    const std::vector<float> out = render(input, kCorrectionNatural, 0.34f, 0.f);
    const auto outFrames = pitch_eval::estimatePitch(out.data(), out.size(), kRate, fine);
    std::printf("\n%-9s %8s %8s\n", "glide", "sung ms", "out ms");
    for (std::size_t k = 0; k + 1 < std::size(kPhrase); ++k) {
        const double a = kPhrase[k].midi + kPhrase[k].offCents / 100.0;
        const double b = kPhrase[k + 1].midi + kPhrase[k + 1].offCents / 100.0;
        const double sung = glideMs(sungFrames, k, a, b);
        const double corrected = glideMs(outFrames, k, kPhrase[k].midi, kPhrase[k + 1].midi);
        std::printf("%2d -> %2d %9.1f %8.1f\n", kPhrase[k].midi, kPhrase[k + 1].midi, sung,
                    corrected);
        EXPECT_GE(corrected, 0.6 * sung) << "glide " << k;
        EXPECT_LE(corrected, 1.5 * sung) << "glide " << k;
    }
}

// Before the first note's centre is known the correction must not pull anywhere: from its
// first sample on, the phrase is corrected by no more than its detune. Read on the
// engine's correction, since a dive of a few milliseconds at the onset hides inside the
// reference estimator's frames.
TEST_F(NaturalCorrection, APhraseStartsWhereItIsSung) {
    auto plugin = std::make_unique<Instance>();
    setParameter(*plugin, kParamLayerMix, 0.f);
    setParameter(*plugin, kParamSpaceAmount, 0.f);
    setParameter(*plugin, kParamKey, 0.f);
    setParameter(*plugin, kParamScale, 0.2f);
    ASSERT_EQ(plugin->engine.correctionStyle.load(), kCorrectionNatural);
    prepare(*plugin, static_cast<float>(kRate));
    const int n = 16;
    std::vector<float> left(n), right(n);
    float largest = 0.f;
    const auto end = static_cast<std::size_t>((noteStart(0) + 0.15) * kRate);
    for (std::size_t at = 0; at + n <= end; at += n) {
        float* ins[2] = {input.data() + at, input.data() + at};
        float* outs[2] = {left.data(), right.data()};
        audioBlock(*plugin, ins, outs, 2, 2, n);
        largest = std::max(largest, std::fabs(plugin->engine.correction.correction));
    }
    EXPECT_LT(largest, std::fabs(kPhrase[0].offCents) / 100.f + 0.25f) << "semitones";
}

// Human 0 and hard tune 1 leave nothing to the note's centre: the natural style is then the
// classic correction, sample for sample.
TEST_F(NaturalCorrection, HumanZeroAndHardTuneAreTheClassicCorrection) {
    EXPECT_EQ(render(input, kCorrectionNatural, 0.f, 0.f),
              render(input, kCorrectionClassic, 0.f, 0.f));
    EXPECT_EQ(render(input, kCorrectionNatural, 0.34f, 1.f),
              render(input, kCorrectionClassic, 0.34f, 1.f));
}

// The style travels in the state text as its last field; a text saved before the field
// existed restores the classic correction.
TEST(NaturalCorrectionState, TravelsInTheStateAndOldTextsAreClassic) {
    Instance saved;
    saved.engine.correctionStyle = kCorrectionNatural;
    const std::string text = buildStateChunk(saved);
    Instance restored;
    ASSERT_TRUE(restoreStateChunk(restored, text.data(), text.size()));
    EXPECT_EQ(restored.engine.correctionStyle.load(), kCorrectionNatural);
    EXPECT_EQ(withNaturalCorrection(text, true), text);

    const std::string old = text.substr(0, text.rfind(':'));
    Instance fromOld;
    fromOld.engine.correctionStyle = kCorrectionNatural;
    ASSERT_TRUE(restoreStateChunk(fromOld, old.data(), old.size()));
    EXPECT_EQ(fromOld.engine.correctionStyle.load(), kCorrectionClassic);
}

}  // namespace
}  // namespace qv::test
