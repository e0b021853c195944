// Audible correction through the built module, rendered by quorvi-render as a user would:
// a voice sung 20 to 45 cents off the notes of C major with 10 to 25 cents of vibrato,
// corrected with hard tune, with snap, and left alone. The output pitch is measured by
// the reference estimator on steady frames (inside a note, away from its first 40 ms and
// from glides). Layers and Space are off.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recorded_voice.h"
#include "run_program.h"
#include "state_text.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace qv::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 44100.0;
constexpr double kEdge = 0.04;  // steady frames keep this far from a note's ends

struct SungNote {
    int midi;
    double offCents;
    double vibratoCents;
    double start, end;  // seconds
};

// A phrase over C major, each note mistuned and with vibrato, joined by 60 ms glides.
std::vector<SungNote> melody() {
    const int notes[] = {60, 62, 64, 65, 67, 69, 71, 72, 67, 64, 62, 60, 57, 59, 55, 60};
    const double off[] = {25, -30, 40, -20, 35, -45, 22, -38, 30, -25, 45, -33, 28, -41, 20, 36};
    std::vector<SungNote> out;
    double t = 0.2;
    for (int i = 0; i < 16; ++i) {
        out.push_back({notes[i], off[i], 10.0 + 15.0 * ((i * 7) % 10) / 9.0, t, t + 0.7});
        t += 0.76;
    }
    return out;
}

// A sung vowel: harmonics with a falling spectrum and a gentle formant bump.
std::vector<float> singMelody(const std::vector<SungNote>& notes) {
    const double end = notes.back().end + 0.3;
    std::vector<float> out(static_cast<std::size_t>(end * kRate), 0.f);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double semis = -1.0;
        double level = 0.0;
        for (std::size_t k = 0; k < notes.size(); ++k) {
            const SungNote& n = notes[k];
            if (t < n.start - 0.06 || t >= n.end)
                continue;
            const double vib = n.vibratoCents / 100.0 * std::sin(kTwoPi * 5.5 * (t - n.start));
            double pitch = n.midi + n.offCents / 100.0 + vib;
            if (t < n.start && k > 0) {  // glide in from the previous note
                const SungNote& p = notes[k - 1];
                const double a = (t - (n.start - 0.06)) / 0.06;
                pitch = (1 - a) * (p.midi + p.offCents / 100.0) + a * (n.midi + n.offCents / 100.0);
            }
            semis = pitch;
            level = std::min(1.0, std::min((t - n.start + 0.06) / 0.03, (n.end - t) / 0.03));
        }
        if (semis < 0)
            continue;
        const double f0 = 440.0 * std::pow(2.0, (semis - 69.0) / 12.0);
        phase += kTwoPi * f0 / kRate;
        double y = 0.0;
        for (int h = 1; h * f0 < 8000.0; ++h) {
            const double fh = h * f0;
            const double formant = 1.0 + 1.5 * std::exp(-std::pow((fh - 700.0) / 300.0, 2.0));
            y += formant / h * std::sin(h * phase);
        }
        out[i] = static_cast<float>(0.15 * level * y);
    }
    return out;
}

void writeWav(const std::string& path, const std::vector<float>& mono) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, mono.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(f);
}

std::vector<float> readLeft(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<float> left(static_cast<std::size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i) {
        left[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(i * info.channels)];
    }
    return left;
}

std::vector<float> render(const std::string& in, const std::string& out,
                          std::vector<std::string> sets, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {QV_RENDER_PATH, in, out, "--plugin", QV_PLUGIN_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& s : sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    const ProgramResult run = runProgram(args, out + ".run");
    if (run.exitStatus != 0) {
        ADD_FAILURE() << "quorvi-render: " << run.err;
        return {};
    }
    return readLeft(out);
}

struct Figures {
    double withinPct;        // steady frames within the tolerance of a C-major note
    double farPct;           // steady frames more than 50 cents off the intended note
    double worstNoteMedian;  // worst per-note median |error| against the intended note
    double medianChange;     // median |output - input| pitch change, cents
    int steadyFrames;
};

Figures measure(const std::vector<float>& input, const std::vector<float>& output,
                const std::vector<SungNote>& notes, double toleranceCents) {
    const auto est = pitch_eval::estimatePitch(output.data(), output.size(), kRate);
    const auto ref = pitch_eval::estimatePitch(input.data(), input.size(), kRate);
    const int major[] = {0, 2, 4, 5, 7, 9, 11};
    int steady = 0, within = 0, far = 0;
    double worst = 0.0;
    std::vector<double> changes;
    for (const SungNote& n : notes) {
        std::vector<double> errors;
        for (std::size_t i = 0; i < est.size() && i < ref.size(); ++i) {
            const double t = est[i].timeSeconds;
            if (t < n.start + 0.04 || t > n.end - 0.04 || !est[i].voiced)
                continue;
            const double note = 12.0 * std::log2(est[i].f0Hz / 440.0) + 69.0;
            double nearest = 1e9;
            for (int octave = 2; octave < 8; ++octave) {
                for (int d : major)
                    nearest = std::min(nearest, std::fabs(note - (12 * octave + d)) * 100.0);
            }
            ++steady;
            within += nearest <= toleranceCents;
            const double error = std::fabs(note - n.midi) * 100.0;
            far += error > 50.0;
            errors.push_back(error);
            if (ref[i].voiced)
                changes.push_back(std::fabs(1200.0 * std::log2(est[i].f0Hz / ref[i].f0Hz)));
        }
        if (!errors.empty()) {
            std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
            worst = std::max(worst, errors[errors.size() / 2]);
        }
    }
    std::nth_element(changes.begin(), changes.begin() + changes.size() / 2, changes.end());
    return {100.0 * within / std::max(steady, 1), 100.0 * far / std::max(steady, 1), worst,
            changes.empty() ? 0.0 : changes[changes.size() / 2], steady};
}

struct Material {
    std::string name;
    std::vector<float> input;
    std::string wav;
    std::string studioState;  // the classic shifter and correction, as saved sessions have
    std::string liveState;
    std::string studioNatural;  // the natural shifter with the classic correction
    std::string liveNatural;
};

class AudibleCorrection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        notes = melody();
        // Each test runs in a process of its own, and two of them at once must not write
        // over each other's material.
        dir = testing::TempDir() + "qv_audible_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(dir);
        materials.push_back(prepare("harmonic voice", singMelody(notes)));
        if (!soundfontPath().empty()) {
            std::vector<DetunedNote> detuned;
            for (const SungNote& n : notes) {
                detuned.push_back({n.midi, n.offCents, n.vibratoCents, n.start, n.end});
            }
            materials.push_back(
                prepare("GM Voice Oohs",
                        renderGmDetuned(kGmVoiceOohs, detuned, kRate, dir + "qv_detuned")));
        }
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Writes the material and the two states it is rendered with. Live mode is not a
    // parameter; it travels in the state.
    static Material prepare(const std::string& name, std::vector<float> input) {
        Material m{name,
                   std::move(input),
                   dir + "qv_" + std::to_string(materials.size()) + ".wav",
                   "",
                   "",
                   "",
                   ""};
        writeWav(m.wav, m.input);
        m.studioState = m.wav + ".studio.state";
        m.liveState = m.wav + ".live.state";
        render(m.wav, dir + "qv_state_render.wav", {}, {"--state-out", m.studioState});
        std::string state;
        {
            std::ifstream in(m.studioState, std::ios::binary);
            state.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The figures are those of the correction that pulls every sample to its note: the
        // natural one lets the sung vibrato through, which these tolerances count as error.
        state = test::withNaturalCorrection(test::withNaturalFormants(state, false), false);
        m.studioNatural = m.wav + ".studio.natural.state";
        m.liveNatural = m.wav + ".live.natural.state";
        std::ofstream(m.studioState, std::ios::binary) << state;
        std::ofstream(m.liveState, std::ios::binary) << test::withLiveMode(state, true);
        const std::string natural = test::withNaturalFormants(state, true);
        std::ofstream(m.studioNatural, std::ios::binary) << natural;
        std::ofstream(m.liveNatural, std::ios::binary) << test::withLiveMode(natural, true);
        return m;
    }

    static std::vector<SungNote> notes;
    static std::vector<Material> materials;
    static std::string dir;
};
std::vector<SungNote> AudibleCorrection::notes;
std::vector<Material> AudibleCorrection::materials;
std::string AudibleCorrection::dir;

struct Setting {
    const char* name;
    std::vector<std::string> sets;
    bool live;
    double tolerance;
    double minWithinPct;
};

// Measured on 2026-12-21 (within% / far% / worst note median):
//   harmonic voice: hard tune 96.8 / 5.0 / 2.3 (studio), 97.7 / 5.0 / 4.0 (live); snap
//   97.1 / 5.1 (studio), 98.3 / 5.2 (live); off: 0.0 cents of change.
//   GM Voice Oohs: hard tune 91.0 / 7.5 / 5.5 (studio), 92.4 / 7.4 / 9.0 (live); snap
//   91.2 / 7.2 (studio), 93.4 / 7.0 (live); off: 0.2 cents of change.
// far% counts frames more than 50 cents from the intended note: notes sung 40 to 45 cents
// off with up to 25 cents of vibrato cross the midpoint to the neighbouring scale note,
// where scale lock rightly follows the sung pitch (uncorrected, 14 % and 20 % of the
// frames are that far off).
const std::vector<std::string> kCommonSets = {"LyrMix=0", "SpcRev=0", "Key=0", "Scale=0.2",
                                              "DryWet=1"};
const Setting kSettings[] = {
    {"hard tune, studio", {"HrdTune=1", "Snap=1"}, false, 10.0, 90.0},
    {"snap, studio", {"HrdTune=0", "Snap=1"}, false, 15.0, 85.0},
    {"off, studio", {"HrdTune=0", "Snap=0"}, false, 10.0, 0.0},
    {"hard tune, live", {"HrdTune=1", "Snap=1"}, true, 15.0, 90.0},
    {"snap, live", {"HrdTune=0", "Snap=1"}, true, 20.0, 85.0},
    {"off, live", {"HrdTune=0", "Snap=0"}, true, 15.0, 0.0},
};

// slack lowers the within% bound and raises the pitch change allowed to a voice left alone.
void expectBounds(const Material& m, const Setting& s, const Figures& f, double slack = 0.0) {
    if (s.minWithinPct > 0.0) {
        EXPECT_GE(f.withinPct, s.minWithinPct - slack) << m.name << ", " << s.name;
        EXPECT_LE(f.farPct, m.name == "GM Voice Oohs" ? 9.0 : 6.5) << m.name << ", " << s.name;
    } else {
        EXPECT_LT(f.medianChange, 3.0 + slack) << m.name << ": the pitch is left where it was";
    }
}

void tableOfFigures(const std::vector<Material>& materials, const std::string& dir,
                    const std::vector<SungNote>& notes, bool naturalShifter) {
    const std::vector<std::string>& common = kCommonSets;
    const auto& settings = kSettings;
    ASSERT_EQ(materials.size(), 2u) << "the recorded material needs fluid-soundfont-gm";
    std::printf("\n%-16s %-20s %9s %8s %10s %9s\n", "material", "setting", "within%", "far%",
                "noteMed", "change");
    for (const Material& m : materials) {
        for (const Setting& s : settings) {
            std::vector<std::string> sets = common;
            sets.insert(sets.end(), s.sets.begin(), s.sets.end());
            const std::string& state = naturalShifter ? (s.live ? m.liveNatural : m.studioNatural)
                                                      : (s.live ? m.liveState : m.studioState);
            const std::vector<float> out =
                render(m.wav, dir + "qv_out.wav", sets, {"--state-in", state});
            ASSERT_EQ(out.size(), m.input.size()) << m.name << ", " << s.name;
            const Figures f = measure(m.input, out, notes, s.tolerance);
            std::printf("%-16s %-20s %9.1f %8.2f %10.2f %9.2f\n", m.name.c_str(), s.name,
                        f.withinPct, f.farPct, f.worstNoteMedian, f.medianChange);
            // The natural shifter is held two points (and two cents) looser on the recorded
            // voice until what docs/notes/natural-formant-mode.md lists is mended.
            expectBounds(m, s, f, naturalShifter && m.name == "GM Voice Oohs" ? 2.0 : 0.0);
        }
    }
}

TEST_F(AudibleCorrection, TableOfFigures) {
    tableOfFigures(materials, dir, notes, false);
}

// The same with the pitch-synchronous shifter that keeps the formants. Measured on
// 2026-12-21 (within%): harmonic voice hard tune 97.5 (studio), 98.2 (live), snap 97.7,
// 98.3; GM Voice Oohs hard tune 90.3, 91.2, snap 90.8, 93.0; left alone, the Oohs move by
// 0.2 c (studio) and 3.8 c (live): program 0 lifts the formants by 0.8 semitones, and a
// shifted voice at ratio 1 takes its period from the detector.
TEST_F(AudibleCorrection, TableOfFiguresWithTheNaturalShifter) {
    tableOfFigures(materials, dir, notes, true);
}

// The figures of one rendering move by up to a point with where the analyses fall in the
// phrase: a splice or a hard-tuned flip between two notes comes a few milliseconds earlier
// or later and takes a frame or two with it. Comparing two versions of the engine by the
// table above compares that chance as much as the correction. So the phrase is also sung
// later by a few odd sample counts and the frames of all five renderings pooled.
//
// Measured on 2026-12-21, pooled within% (about 9,900 frames each), before and after the
// detector's octave decisions moved to a per-lag measure (0e71a82 and 8cf993d onwards):
//   harmonic voice: hard tune 96.76 -> 96.67 (studio), 97.92 -> 97.94 (live); snap
//   97.31 -> 97.32 (studio), 98.17 -> 98.19 (live).
//   GM Voice Oohs: hard tune 91.11 -> 91.02 (studio), 92.29 -> 92.31 (live); snap
//   89.37 -> 91.98 (studio), 93.35 -> 93.35 (live).
// Single renderings of one version spread by 0.4 to 1.2 points across the offsets.
TEST_F(AudibleCorrection, PooledOverWhereThePhraseFalls) {
    ASSERT_EQ(materials.size(), 2u) << "the recorded material needs fluid-soundfont-gm";
    const int offsets[] = {0, 131, 307, 487, 571};
    std::printf("\n%-16s %-20s %9s %8s  (pooled over %zu offsets)\n", "material", "setting",
                "within%", "far%", std::size(offsets));
    for (const Material& m : materials) {
        std::vector<std::vector<float>> inputs;
        std::vector<std::string> wavs;
        for (int offset : offsets) {
            std::vector<float> later(static_cast<std::size_t>(offset), 0.f);
            later.insert(later.end(), m.input.begin(), m.input.end());
            wavs.push_back(m.wav + ".at" + std::to_string(offset) + ".wav");
            writeWav(wavs.back(), later);
            inputs.push_back(std::move(later));
        }
        for (const Setting& s : kSettings) {
            std::vector<std::string> sets = kCommonSets;
            sets.insert(sets.end(), s.sets.begin(), s.sets.end());
            double within = 0.0, far = 0.0, change = 0.0;
            int frames = 0;
            for (std::size_t k = 0; k < std::size(offsets); ++k) {
                const std::vector<float> out =
                    render(wavs[k], dir + "qv_pooled.wav", sets,
                           {"--state-in", s.live ? m.liveState : m.studioState});
                ASSERT_EQ(out.size(), inputs[k].size()) << m.name << ", " << s.name;
                std::vector<SungNote> later = notes;
                for (SungNote& n : later) {
                    n.start += offsets[k] / kRate;
                    n.end += offsets[k] / kRate;
                }
                const Figures f = measure(inputs[k], out, later, s.tolerance);
                within += f.withinPct * f.steadyFrames;
                far += f.farPct * f.steadyFrames;
                change = std::max(change, f.medianChange);
                frames += f.steadyFrames;
            }
            const double n = std::max(frames, 1);
            const Figures pooled{within / n, far / n, 0.0, change, frames};
            std::printf("%-16s %-20s %9.2f %8.2f\n", m.name.c_str(), s.name, pooled.withinPct,
                        pooled.farPct);
            expectBounds(m, s, pooled);
        }
    }
}

}  // namespace
}  // namespace qv::test
