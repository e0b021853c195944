// The pitch-synchronous shifter against the resampling one on steady vowels: where the
// spectral envelope ends up after a shift (the envelope warp: the formant shift that best
// maps the input's envelope onto the output's harmonics), and unvoiced input passing as
// it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/instance.h"
#include "dsp/biquad.h"
#include "engine/grain_shifter.h"
#include "engine/voice.h"
#include "engine/voice_shifter.h"
#include "params/parameter_table.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kRate = 44100.f;

struct Vowel {
    double f0;
    double formants[3];
};

// A sung vowel as a source and a filter: a pulse a period (band-limited, so a fractional
// period stays exact) through three resonances and a gentle tilt. Its harmonics are in
// phase at the pulse, as a voice's are at the glottis closing.
std::vector<float> sing(const Vowel& v, double seconds) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<float> x(static_cast<std::size_t>(n), 0.f);
    const int harmonics = static_cast<int>(9000.0 / v.f0);
    for (int k = 1; k <= harmonics; ++k) {
        for (int i = 0; i < n; ++i)
            x[static_cast<std::size_t>(i)] +=
                static_cast<float>(0.04 * std::cos(kTwoPi * k * v.f0 * i / kRate));
    }
    const double widths[3] = {90.0, 110.0, 140.0};
    std::vector<float> y(x.size(), 0.f);
    for (int i = 0; i < 3; ++i) {
        dsp::Biquad peak;
        peak.designBandPass(kRate, v.formants[i], v.formants[i] / widths[i]);
        const float gain = i == 0 ? 1.f : (i == 1 ? 0.6f : 0.3f);
        for (std::size_t t = 0; t < x.size(); ++t) y[t] += gain * peak.processUnguarded(x[t]);
    }
    dsp::Biquad tilt;
    tilt.designLowPass(kRate, 3000.0, 0.5);
    for (float& s : y) s = tilt.processUnguarded(s);
    return y;
}

enum class Shifter { Resampling, Grains };

// The input through a shifter reading rings of 0.75 s as the engine does.
std::vector<float> shift(const std::vector<float>& x, Shifter which, float ratio, float period,
                         float formantRatio, bool voiced, float* centreOut = nullptr) {
    const int length = static_cast<int>(0.75f * kRate);
    std::vector<float> ringL(static_cast<std::size_t>(length), 0.f);
    std::vector<float> ringR(static_cast<std::size_t>(length), 0.f);
    Voices voices;
    initVoices(voices, kRate);
    GrainVoice grains;
    const float centre = static_cast<float>(engineLatencySamples(kRate, false));
    if (centreOut != nullptr)
        *centreOut = centre;
    std::vector<float> y;
    y.reserve(x.size());
    int write = 0;
    for (float s : x) {
        ringL[static_cast<std::size_t>(write)] = s;
        ringR[static_cast<std::size_t>(write)] = s;
        const int newest = write;
        write = write + 1 < length ? write + 1 : 0;
        const RingView ring{
            ringL.data(), ringR.data(), length, newest, kRate, 350, static_cast<int>(centre)};
        const StereoSample out =
            which == Shifter::Grains
                ? shiftGrains(grains, ring, ratio, period, formantRatio, voiced, centre)
                : shiftVoice(voices[0], ring, ratio, period, false, false);
        y.push_back(out.left);
    }
    return y;
}

// The level in dB of the partial at hz over [from, from + n), Hann-windowed.
double partialDb(const std::vector<float>& y, std::size_t from, std::size_t n, double hz) {
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / n);
        const double t = static_cast<double>(from + i);
        re += w * y[from + i] * std::cos(kTwoPi * hz * t / kRate);
        im += w * y[from + i] * std::sin(kTwoPi * hz * t / kRate);
        wsum += w;
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / wsum + 1e-9);
}

// Levels of the partials k f0 ratio (k = 1, 2, ...) below maxHz, measured from 0.6 s on.
std::vector<double> partials(const std::vector<float>& y, double f0, double maxHz) {
    const std::size_t from = static_cast<std::size_t>(0.6 * kRate);
    const std::size_t n = static_cast<std::size_t>(0.5 * kRate);
    std::vector<double> db;
    for (int k = 1; k * f0 < maxHz; ++k) db.push_back(partialDb(y, from, n, k * f0));
    return db;
}

// The input's envelope at hz: its partial levels, joined by straight lines in dB.
double envelopeAt(const std::vector<double>& input, double f0, double hz) {
    const double k = hz / f0 - 1.0;
    const auto lo = static_cast<std::size_t>(
        std::clamp(std::floor(k), 0.0, static_cast<double>(input.size() - 2)));
    const double t = std::clamp(k - static_cast<double>(lo), 0.0, 1.0);
    return input[lo] + t * (input[lo + 1] - input[lo]);
}

struct Warp {
    double semitones;
    double rmsErrorDb;
};

// The formant shift w that best explains the output's partials at k f0 ratio by the input's
// envelope moved by w (with a free level), over the output partials below 4 kHz whose
// place before the move lies within the input's partials.
Warp envelopeWarp(const std::vector<float>& y, const std::vector<double>& input, double f0,
                  double ratio) {
    const double top = f0 * static_cast<double>(input.size());
    const std::vector<double> out = partials(y, f0 * ratio, 4000.0);
    Warp best{0.0, 1e9};
    for (double w = -15.0; w <= 15.0; w += 0.05) {
        const double move = std::pow(2.0, w / 12.0);
        std::vector<double> diff;
        double mean = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double before = static_cast<double>(i + 1) * f0 * ratio / move;
            if (before < f0 || before > top)
                continue;
            diff.push_back(out[i] - envelopeAt(input, f0, before));
            mean += diff.back();
        }
        if (diff.size() < 6)
            continue;
        mean /= static_cast<double>(diff.size());
        double err = 0.0;
        for (double d : diff) err += (d - mean) * (d - mean);
        err = std::sqrt(err / static_cast<double>(diff.size()));
        if (err < best.rmsErrorDb)
            best = {w, err};
    }
    return best;
}

double rms(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i) e += static_cast<double>(y[i]) * y[i];
    return std::sqrt(e / static_cast<double>(to - from));
}

const Vowel kMale{130.81, {730.0, 1090.0, 2440.0}};    // C3, "ah"
const Vowel kFemale{261.63, {850.0, 1220.0, 2810.0}};  // C4, "ah"

TEST(GrainShifter, KeepsTheEnvelopeWhereTheResamplingShifterMovesIt) {
    std::printf("\n%-7s %6s %12s %12s %9s %10s\n", "voice", "shift", "resampling", "grains",
                "fit dB", "level dB");
    for (const Vowel* v : {&kMale, &kFemale}) {
        const std::vector<float> x = sing(*v, 1.2);
        const std::vector<double> input = partials(x, v->f0, 8000.0);
        const float period = static_cast<float>(kRate / v->f0);
        for (int semitones : {-12, -7, -3, 3, 7, 12}) {
            const double ratio = std::pow(2.0, semitones / 12.0);
            const auto classic =
                shift(x, Shifter::Resampling, static_cast<float>(ratio), period, 1.f, true);
            const auto natural =
                shift(x, Shifter::Grains, static_cast<float>(ratio), period, 1.f, true);
            const Warp c = envelopeWarp(classic, input, v->f0, ratio);
            const Warp g = envelopeWarp(natural, input, v->f0, ratio);
            const std::size_t from = static_cast<std::size_t>(0.6 * kRate);
            const double level =
                20.0 * std::log10(rms(natural, from, x.size()) / rms(x, from, x.size()));
            std::printf("%-7s %+6d %+7.2f st %+7.2f st %9.2f %+9.2f\n",
                        v == &kMale ? "male" : "female", semitones, c.semitones, g.semitones,
                        g.rmsErrorDb, level);
            EXPECT_NEAR(c.semitones, semitones, 2.5) << "the resampling shifter moves it";
            EXPECT_NEAR(g.semitones, 0.0, 0.5) << semitones << " st";
            // The harmonics follow the envelope; the level moves as the harmonics land nearer
            // to or further from its peaks, as a singer's would.
            EXPECT_LT(g.rmsErrorDb, 6.0) << semitones << " st";
        }
    }
}

TEST(GrainShifter, AFormantRatioMovesTheEnvelopeByItself) {
    for (const Vowel* v : {&kMale, &kFemale}) {
        const std::vector<float> x = sing(*v, 1.2);
        const std::vector<double> input = partials(x, v->f0, 8000.0);
        const float period = static_cast<float>(kRate / v->f0);
        for (int semitones : {-7, 7}) {
            const auto y = shift(x, Shifter::Grains, 1.f, period,
                                 static_cast<float>(std::pow(2.0, semitones / 12.0)), true);
            EXPECT_NEAR(envelopeWarp(y, input, v->f0, 1.0).semitones, semitones, 0.5) << v->f0;
        }
    }
}

// The synthetic singer (vibrato, glides, breath) shifted with the pitch it sang, the
// period of the audio being read: the output follows the sung line times the ratio, one
// centre's delay later, as the reference estimator hears it.
TEST(GrainShifter, FollowsASungLineOneCentreLater) {
    voice::VoiceSettings settings;
    settings.durationSeconds = 6.0;
    settings.range = voice::VoiceRange::Female;
    settings.seed = 4;
    const voice::SynthVoice sung = voice::synthesizeVoice(settings);
    const std::vector<float>& x = sung.samples;
    const int length = static_cast<int>(0.75f * kRate);
    std::vector<float> ringL(static_cast<std::size_t>(length), 0.f);
    std::vector<float> ringR(static_cast<std::size_t>(length), 0.f);
    const float centre = static_cast<float>(engineLatencySamples(kRate, false));
    auto truthAt = [&](double seconds) -> const voice::F0Frame* {
        const auto i = static_cast<long>(std::lround(seconds / voice::kF0HopSeconds));
        return i >= 0 && i < static_cast<long>(sung.f0.size())
                   ? &sung.f0[static_cast<std::size_t>(i)]
                   : nullptr;
    };
    for (int semitones : {-7, 7}) {
        const float ratio = std::pow(2.f, static_cast<float>(semitones) / 12.f);
        GrainVoice grains;
        std::vector<float> y;
        int write = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            ringL[static_cast<std::size_t>(write)] = x[i];
            ringR[static_cast<std::size_t>(write)] = x[i];
            const int newest = write;
            write = write + 1 < length ? write + 1 : 0;
            const RingView ring{
                ringL.data(), ringR.data(), length, newest, kRate, 350, static_cast<int>(centre)};
            const voice::F0Frame* read = truthAt((static_cast<double>(i) - centre) / kRate);
            const bool voiced = read != nullptr && read->voiced && read->f0Hz > 0.0;
            const float period = voiced ? static_cast<float>(kRate / read->f0Hz) : 200.f;
            y.push_back(shiftGrains(grains, ring, ratio, period, 1.f, voiced, centre).left);
        }
        const auto frames = pitch_eval::estimatePitch(y.data(), y.size(), kRate);
        int within = 0, scored = 0;
        for (const auto& frame : frames) {
            const voice::F0Frame* truth = truthAt(frame.timeSeconds - centre / kRate);
            if (truth == nullptr || !truth->voiced || truth->f0Hz <= 0.0 || !frame.voiced)
                continue;
            ++scored;
            const double cents = 1200.0 * std::log2(frame.f0Hz / (truth->f0Hz * ratio));
            if (std::fabs(cents) < 20.0)
                ++within;
        }
        ASSERT_GT(scored, 300);
        EXPECT_GT(100.0 * within / scored, 95.0) << semitones << " st";
    }
}

// The vowel through the whole engine (correction, layers and Space off, all wet), left
// channel.
std::vector<float> renderEngine(const std::vector<float>& x, int formantMode, float pitchSt,
                                float formantSt) {
    auto plugin = std::make_unique<Instance>();
    setParameter(*plugin, kParamLayerMix, 0.f);
    setParameter(*plugin, kParamSpaceAmount, 0.f);
    setParameter(*plugin, kParamDryWet, 1.f);
    setParameter(*plugin, kParamHardTune, 0.f);
    setParameter(*plugin, kParamSnap, 0.f);
    setParameter(*plugin, kParamPitch, 0.5f + pitchSt / 96.f);
    setParameter(*plugin, kParamFormant, 0.5f + formantSt / 48.f);
    plugin->engine.formantMode = formantMode;
    std::vector<float> y;
    const int n = 256;
    std::vector<float> inL(n), inR(n), outL(n), outR(n);
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, inL.begin());
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), n, inR.begin());
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        audioBlock(*plugin, in, out, 2, 2, n);
        y.insert(y.end(), outL.begin(), outL.end());
    }
    return y;
}

// The engine in each formant mode against its own unshifted output, so that its fixed
// tone colouring is not taken for a warp.
TEST(GrainShifter, TheEngineKeepsTheEnvelopeInNaturalModeOnly) {
    std::printf("\n%-7s %-8s %8s %8s\n", "voice", "mode", "Pitch-7", "Pitch+7");
    for (const Vowel* v : {&kMale, &kFemale}) {
        const std::vector<float> x = sing(*v, 1.6);
        for (int mode : {kFormantClassic, kFormantNatural}) {
            const std::vector<double> plain =
                partials(renderEngine(x, mode, 0.f, 0.f), v->f0, 8000.0);
            double warp[2];
            for (int k = 0; k < 2; ++k) {
                const float st = k == 0 ? -7.f : 7.f;
                const auto y = renderEngine(x, mode, st, 0.f);
                warp[k] = envelopeWarp(y, plain, v->f0, std::pow(2.0, st / 12.0)).semitones;
                if (mode == kFormantNatural)
                    EXPECT_NEAR(warp[k], 0.0, 0.5) << v->f0 << " Hz, Pitch " << st;
                else
                    EXPECT_GT(warp[k] * st, 0.0) << "the classic shifter moves the envelope";
            }
            std::printf("%-7s %-8s %+8.2f %+8.2f\n", v == &kMale ? "male" : "female",
                        mode == kFormantNatural ? "natural" : "classic", warp[0], warp[1]);
        }
        const std::vector<double> plain =
            partials(renderEngine(x, kFormantNatural, 0.f, 0.f), v->f0, 8000.0);
        const auto moved = renderEngine(x, kFormantNatural, 0.f, 7.f);
        EXPECT_NEAR(envelopeWarp(moved, plain, v->f0, 1.0).semitones, 7.0, 0.5)
            << v->f0 << " Hz, Formant +7";
    }
}

TEST(GrainShifter, UnvoicedOrUnshiftedInputPassesDelayedByTheCentre) {
    std::vector<float> x(static_cast<std::size_t>(kRate));
    unsigned seed = 7;
    for (float& s : x) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.2f * (static_cast<float>(seed >> 8) / 16777216.f - 0.5f);
    }
    // Unvoiced whatever the ratio, or voiced and held at 1.
    for (const bool voiced : {false, true}) {
        float centre = 0.f;
        const auto y = voiced ? shift(x, Shifter::Grains, 1.f, 200.f, 1.f, true, &centre)
                              : shift(x, Shifter::Grains, 1.5f, 200.f, 1.3f, false, &centre);
        const auto d = static_cast<std::size_t>(centre);
        double worst = 0.0;
        for (std::size_t i = d + 2048; i < x.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(y[i] - x[i - d])));
        EXPECT_LT(worst, 1e-5) << (voiced ? "voiced at ratio 1" : "unvoiced");
    }
}

}  // namespace
}  // namespace qv
