// The level the lead chain gives a held note under hard tuning, through the built module
// as quorvi-render plays it: G2, A2, B2 and C3 of the GM soundfont's Voice Oohs (program
// 53) and Choir Aahs (52, "Ahh Choir" in FluidR3), one 3 s note per render so that each
// starts from a fresh instance, lead alone (no layers, no Space), studio mode. Hard tuning an
// in-tune note keeps the ratio wavering around 1, so the lead shifter cross-fades its heads slowly;
// a head spliced while the tracked period was briefly wrong then reads out of phase with the other
// for half a second, and the harmonics cancel. The chain gain is the output's energy over the
// input's, both channels, in 50 ms windows, the output aligned by the reported latency.
//
// The samples are stereo, the choir's with channels that differ: they are fed as fluidsynth
// renders them, since the mono sum tracks and splices differently and shows other dips.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorded_voice.h"
#include "run_program.h"

namespace qv::test {
namespace {

constexpr double kRate = 44100.0;
constexpr double kOnset = 0.2;  // renderGmNotes leads with this much silence
constexpr double kNoteSeconds = 3.0;
constexpr double kAttack = 0.4;  // the sample's attack and the chain's settling
constexpr double kWindow = 0.05;

struct Note {
    const char* name;
    int midi;
};
constexpr Note kNotes[] = {{"G2", 43}, {"A2", 45}, {"B2", 47}, {"C3", 48}};
constexpr int kNumNotes = 4;

// Interleaved stereo, empty when the file cannot be read.
std::vector<float> readStereo(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr || info.channels != 2) {
        if (f != nullptr)
            sf_close(f);
        return {};
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames * 2));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    return frames;
}

std::vector<float> renderLeadHardTuned(const std::string& in, const std::string& out) {
    const std::vector<std::string> args = {
        QV_RENDER_PATH, in,         out,     "--plugin", QV_PLUGIN_PATH, "--set",   "HrdTune=1",
        "--set",        "LyrMix=0", "--set", "SpcRev=0", "--set",        "ALMAmt=0"};
    const ProgramResult run = runProgram(args, out + ".run");
    if (run.exitStatus != 0) {
        ADD_FAILURE() << "quorvi-render: " << run.err;
        return {};
    }
    return readStereo(out);
}

struct Window {
    double start;   // seconds from the start of the render
    double gainDb;  // output energy over input energy
};

// The windows from the end of the attack up to the key going up; the release, where the
// input fades faster than the chain's smoothing follows, is left out.
std::vector<Window> steadyWindows(const std::vector<float>& stereoIn,
                                  const std::vector<float>& stereoOut) {
    std::vector<Window> out;
    const auto length = static_cast<std::size_t>(kWindow * kRate);
    const double end = kOnset + kNoteSeconds;
    for (int k = 0;; ++k) {
        const double t = kOnset + kAttack + k * kWindow;
        if (t + kWindow > end + 1e-9)
            break;
        const auto first = static_cast<std::size_t>(std::lround(t * kRate));
        double in = 0.0, outEnergy = 0.0;
        for (std::size_t i = 2 * first; i < 2 * (first + length) && i < stereoIn.size(); ++i) {
            in += double(stereoIn[i]) * stereoIn[i];
            outEnergy += double(stereoOut[i]) * stereoOut[i];
        }
        out.push_back({t, 10.0 * std::log10((outEnergy + 1e-20) / (in + 1e-20))});
    }
    return out;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0.0;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}
double median(const std::vector<double>& v) {
    return quantile(v, 0.5);
}
double upperQuartile(const std::vector<double>& v) {
    return quantile(v, 0.75);
}

struct Material {
    const char* name;
    int program;
    // How far below the rest of its note a window may fall, dB; 0 reports only. A single
    // voice is held to 1 dB. An ensemble has no single period for the splices to keep in
    // phase: two heads a period apart read its voices with different phase offsets, and
    // while a slow cross-fade holds both near half weight the sum swings by several dB,
    // with or without hard tuning, wherever the splices happen to fall.
    double boundDb;
};
constexpr Material kMaterials[] = {{"Voice Oohs", kGmVoiceOohs, 1.0},
                                   {"Choir Aahs", kGmChoirAahs, 0.0}};

class ChainGain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (soundfontPath().empty())
            return;
        for (const Material& m : kMaterials) {
            const std::string dir =
                testing::TempDir() + "qv_chain_gain/" + std::to_string(m.program) + "/";
            std::vector<std::vector<Window>> perNote;
            for (const Note& n : kNotes) {
                const std::string base = dir + n.name;
                // renderGmNotes leaves fluidsynth's own file, both channels, in its folder.
                renderGmNotes(m.program, {n.midi}, kNoteSeconds, 0.5, kRate, base);
                const std::string wav = base + "/gm" + std::to_string(m.program) + ".wav";
                const std::vector<float> in = readStereo(wav);
                const std::vector<float> out = renderLeadHardTuned(wav, base + ".out.wav");
                if (in.empty() || out.size() != in.size())
                    return;
                perNote.push_back(steadyWindows(in, out));
            }
            windows.push_back(perNote);
        }
    }

    // per material, per note, in kMaterials and kNotes order
    static std::vector<std::vector<std::vector<Window>>> windows;
};
std::vector<std::vector<std::vector<Window>>> ChainGain::windows;

// Each window is held to the level the chain gives the rest of the same note: the upper
// quartile of the note's windows, which a dip lasting up to half the note leaves where it
// was (a median would sink with it). The notes are not held to each other: the chain's
// response tilts with pitch (the low cut and the profile's filters), by up to 0.8 dB from
// one note to the next without any dip. QV_MEASURE_DEBUG=1 prints every window.
//
// Measured on 2026-12-21 on Choir Aahs (lowest window and where it starts, deficit; dB
// and s): before the splice period ignored brief jumps of the pitch track, A2 lost up to
// 4.9 dB over 0.75-1.20 s after a head was spliced 0.86 of a period from the other during
// a sub-harmonic detection, and C3 8.6 dB at 2.50 s; after it, dips of 1-5 dB lasting
// 0.05-0.25 s come and go with any change to the engine. Voice Oohs stays within 0.35 dB
// of its own level.
TEST_F(ChainGain, ASingleVoiceKeepsItsLevelUnderHardTuning) {
    ASSERT_EQ(windows.size(), std::size(kMaterials))
        << "the recorded material needs fluid-soundfont-gm";
    const bool debug = std::getenv("QV_MEASURE_DEBUG") != nullptr;
    for (std::size_t m = 0; m < windows.size(); ++m) {
        const auto& notes = windows[m];
        const Material& material = kMaterials[m];
        std::printf("\n%s\n%-5s %8s %9s %8s %8s %9s\n", material.name, "note", "median", "level",
                    "min", "at (s)", "deficit");
        for (int k = 0; k < kNumNotes; ++k) {
            std::vector<double> own;
            for (const Window& x : notes[k]) own.push_back(x.gainDb);
            const double reference = upperQuartile(own);
            const Window lowest = *std::min_element(
                notes[k].begin(), notes[k].end(),
                [](const Window& a, const Window& b) { return a.gainDb < b.gainDb; });
            const double deficit = reference - lowest.gainDb;
            std::printf("%-5s %+8.2f %+9.2f %+8.2f %8.2f %9.2f\n", kNotes[k].name, median(own),
                        reference, lowest.gainDb, lowest.start, deficit);
            if (debug) {
                for (const Window& x : notes[k]) {
                    std::printf("      %.2f %+6.2f%s\n", x.start, x.gainDb,
                                x.gainDb < reference - 1.0 ? "  <" : "");
                }
            }
            if (material.boundDb > 0.0) {
                EXPECT_LE(deficit, material.boundDb)
                    << material.name << " " << kNotes[k].name << ": " << lowest.gainDb << " dB at "
                    << lowest.start << " s against " << reference << " dB on the rest of the note";
            }
        }
    }
}

}  // namespace
}  // namespace qv::test
