// The pitch-synchronous shifter against the resampling one: where the spectral envelope
// ends up after a shift (the envelope warp: the formant shift that best maps the input's
// envelope onto the output's harmonics), on steady vowels and, through the whole engine,
// on sung voices whose fundamental is known; and unvoiced input passing as it came.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/instance.h"
#include "dsp/biquad.h"
#include "engine/grain_shifter.h"
#include "engine/voice.h"
#include "engine/voice_shifter.h"
#include "params/parameter_table.h"
#include "recorded_voice.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv {
namespace {

using test::kGmVoiceOohs;
using test::RenderedNotes;
using test::renderGmNotes;
using test::soundfontPath;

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

// How many partials k f0 (k = 1, 2, ...) lie below hz.
int partialsBelow(double hz, double f0) {
    return static_cast<int>(std::ceil(hz / f0)) - 1;
}

// Levels in dB of the first count partials of y over [from, from + cycles.size()),
// Hann-windowed, partial k heard along the phase k cycles[i] (the fundamental's phase in
// cycles at each sample of the frame), so that a partial gliding with a vibrato is caught
// whole rather than smeared over its neighbours' bins.
std::vector<double> partialsAlong(const std::vector<float>& y, std::size_t from,
                                  const std::vector<double>& cycles, int count) {
    const std::size_t n = cycles.size();
    std::vector<std::complex<double>> sum(static_cast<std::size_t>(count));
    double wsum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / n);
        const std::complex<double> turn = std::polar(1.0, -kTwoPi * cycles[i]);
        std::complex<double> z = w * static_cast<double>(y[from + i]);
        for (auto& s : sum) {
            z *= turn;
            s += z;
        }
        wsum += w;
    }
    std::vector<double> db;
    for (const auto& s : sum) db.push_back(20.0 * std::log10(2.0 * std::abs(s) / wsum + 1e-9));
    return db;
}

// Levels of the partials k f0 (k = 1, 2, ...) below maxHz, measured from 0.6 s on.
std::vector<double> partials(const std::vector<float>& y, double f0, double maxHz) {
    const std::size_t from = static_cast<std::size_t>(0.6 * kRate);
    std::vector<double> cycles(static_cast<std::size_t>(0.5 * kRate));
    for (std::size_t i = 0; i < cycles.size(); ++i)
        cycles[i] = f0 * static_cast<double>(from + i) / kRate;
    return partialsAlong(y, from, cycles, partialsBelow(maxHz, f0));
}

// The input's envelope at hz, in dB: its partials' amplitudes joined by straight lines.
// Between two partials a grain's spectrum (a windowed stretch of two periods) is the sum of
// theirs in amplitude, so that is where a shifter that keeps the envelope puts a harmonic
// landing between them; joined in dB the envelope sags between partials of unequal level,
// and read the moved formants of the female voice 0.3 to 0.4 st high.
double envelopeAt(const std::vector<double>& input, double f0, double hz) {
    const double k = hz / f0 - 1.0;
    const auto lo = static_cast<std::size_t>(
        std::clamp(std::floor(k), 0.0, static_cast<double>(input.size() - 2)));
    const double t = std::clamp(k - static_cast<double>(lo), 0.0, 1.0);
    const double a = std::pow(10.0, input[lo] / 20.0);
    const double b = std::pow(10.0, input[lo + 1] / 20.0);
    return 20.0 * std::log10(a + t * (b - a) + 1e-12);
}

// One analysis frame: the input's partials at k f0 and the output's at k f0 ratio.
struct WarpFrame {
    std::vector<double> input;
    std::vector<double> output;
    double f0;
    double ratio;
};

struct Warp {
    double semitones;
    double rmsErrorDb;
};

// The formant shift w that best explains the output's partials by the input's envelope
// moved by w, over the output partials whose place before the move lies within the input's
// partials, with a free level in every frame (the level moves as the harmonics land nearer
// to or further from the envelope's peaks). A frame counts where at least six partials do.
Warp envelopeWarp(const std::vector<WarpFrame>& frames) {
    Warp best{0.0, 1e9};
    std::vector<double> diff;
    for (double w = -15.0; w <= 15.0; w += 0.05) {
        const double move = std::pow(2.0, w / 12.0);
        double err = 0.0;
        std::size_t terms = 0;
        for (const WarpFrame& f : frames) {
            const double top = f.f0 * static_cast<double>(f.input.size());
            diff.clear();
            double mean = 0.0;
            for (std::size_t i = 0; i < f.output.size(); ++i) {
                const double before = static_cast<double>(i + 1) * f.f0 * f.ratio / move;
                if (before < f.f0 || before > top)
                    continue;
                diff.push_back(f.output[i] - envelopeAt(f.input, f.f0, before));
                mean += diff.back();
            }
            if (diff.size() < 6)
                continue;
            mean /= static_cast<double>(diff.size());
            for (double d : diff) err += (d - mean) * (d - mean);
            terms += diff.size();
        }
        if (terms == 0)
            continue;
        err = std::sqrt(err / static_cast<double>(terms));
        if (err < best.rmsErrorDb)
            best = {w, err};
    }
    return best;
}

// The same over one steady stretch of the output, the partials below 4 kHz.
Warp envelopeWarp(const std::vector<float>& y, const std::vector<double>& input, double f0,
                  double ratio) {
    return envelopeWarp({{input, partials(y, f0 * ratio, 4000.0), f0, ratio}});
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

// A voice for the engine's table, its fundamental known at every sample, and the centres
// of the frames it is measured on: steady voiced stretches, clear of onsets, note changes
// and glides by half a frame of eight periods.
struct KnownVoice {
    std::string name;
    std::vector<float> samples;
    std::vector<double> f0Hz;    // per sample, 0 where unvoiced
    std::vector<double> cycles;  // the fundamental's phase in cycles, per sample
    std::vector<std::size_t> centres;
};

void integratePhase(KnownVoice& v) {
    v.cycles.assign(v.f0Hz.size(), 0.0);
    for (std::size_t i = 1; i < v.f0Hz.size(); ++i)
        v.cycles[i] = v.cycles[i - 1] + 0.5 * (v.f0Hz[i - 1] + v.f0Hz[i]) / kRate;
}

void addSteadyStretch(KnownVoice& v, double fromSeconds, double toSeconds) {
    const auto from = static_cast<std::size_t>(fromSeconds * kRate);
    const auto to = std::min(static_cast<std::size_t>(toSeconds * kRate), v.samples.size());
    for (std::size_t c = from; c < to; c += static_cast<std::size_t>(0.025 * kRate)) {
        if (v.f0Hz[c] <= 0.0)
            continue;
        const auto half = static_cast<std::size_t>(4.0 * kRate / v.f0Hz[c]);
        if (c >= from + half && c + half < to)
            v.centres.push_back(c);
    }
}

// The synthetic singer and the f0 it sang (jitter included), joined between its 5 ms frames.
KnownVoice syntheticSinger(voice::VoiceRange range, const char* name) {
    voice::VoiceSettings settings;
    settings.durationSeconds = 5.0;
    settings.range = range;
    settings.seed = 4;  // a glide, and a low note that still has partials to measure at +12
    const voice::SynthVoice sung = voice::synthesizeVoice(settings);
    KnownVoice v{name, sung.samples, {}, {}, {}};
    v.f0Hz.resize(v.samples.size());
    for (std::size_t i = 0; i < v.samples.size(); ++i) {
        const double at = static_cast<double>(i) / kRate / voice::kF0HopSeconds;
        const auto k = std::min(static_cast<std::size_t>(at), sung.f0.size() - 2);
        const voice::F0Frame& a = sung.f0[k];
        const voice::F0Frame& b = sung.f0[k + 1];
        v.f0Hz[i] =
            a.voiced && b.voiced ? a.f0Hz + (at - static_cast<double>(k)) * (b.f0Hz - a.f0Hz) : 0.0;
    }
    integratePhase(v);
    for (const voice::SungNote& n : sung.notes) {
        // A phrase's first note waits for the detector; a later one for its transition,
        // vowel change and level change to be over.
        const double settle =
            n.transitionSeconds > 0.0 ? std::max(n.transitionSeconds, 0.08) + 0.05 : 0.15;
        addSteadyStretch(v, n.startSeconds + settle, n.endSeconds - 0.07);
    }
    return v;
}

// General MIDI Voice Oohs, steady notes at their equal-tempered pitch, skipping the attack.
KnownVoice voiceOohs() {
    const std::vector<int> notes = {48, 55, 62};
    const double noteSeconds = 1.2, gapSeconds = 0.3;
    // Another build's measurements may be rendering the same notes at the same time.
    const std::string dir = testing::TempDir() + "qv_grain_warp_" + std::to_string(getpid());
    const RenderedNotes r = renderGmNotes(kGmVoiceOohs, notes, noteSeconds, gapSeconds, kRate, dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    KnownVoice v{"GM Voice Oohs", r.samples, std::vector<double>(r.samples.size(), 0.0), {}, {}};
    for (std::size_t j = 0; j < notes.size(); ++j) {
        const double start = 0.2 + static_cast<double>(j) * (noteSeconds + gapSeconds);
        const auto to =
            std::min(static_cast<std::size_t>((start + noteSeconds) * kRate), v.samples.size());
        for (auto i = static_cast<std::size_t>(start * kRate); i < to; ++i)
            v.f0Hz[i] = 440.0 * std::pow(2.0, (notes[j] - 69) / 12.0);
    }
    integratePhase(v);
    for (std::size_t j = 0; j < notes.size(); ++j) {
        const double start = 0.2 + static_cast<double>(j) * (noteSeconds + gapSeconds);
        addSteadyStretch(v, start + 0.15, start + noteSeconds - 0.05);
    }
    return v;
}

// The frames of y, shifted by ratio, against plain, the same mode's unshifted render, both
// a latency after the input: the partials of plain at k f0 up to 8 kHz and those of y at
// k f0 ratio below 4 kHz, each heard along the phase the voice sang (times the ratio for
// y). A frame lasts four periods of the lower of the two fundamentals, which keeps the
// partials' main lobes apart while a vibrato or the shifter's own pitch error moves them
// little within it. An output with fewer than six partials below 4 kHz (a high voice
// shifted up) samples the envelope too sparsely to place it, so its frames are left out.
std::vector<WarpFrame> warpFrames(const KnownVoice& v, const std::vector<float>& plain,
                                  const std::vector<float>& y, double ratio) {
    const auto latency = static_cast<std::size_t>(engineLatencySamples(kRate, false));
    std::vector<WarpFrame> frames;
    for (std::size_t c : v.centres) {
        if (partialsBelow(4000.0, v.f0Hz[c] * ratio) < 6)
            continue;
        const auto n = static_cast<std::size_t>(4.0 * kRate / (v.f0Hz[c] * std::min(1.0, ratio)));
        const std::size_t from = c - n / 2;
        if (from + latency + n > std::min(plain.size(), y.size()))
            continue;
        std::vector<double> cycles(v.cycles.begin() + static_cast<std::ptrdiff_t>(from),
                                   v.cycles.begin() + static_cast<std::ptrdiff_t>(from + n));
        const double f0 = (cycles.back() - cycles.front()) * kRate / static_cast<double>(n - 1);
        WarpFrame f{
            partialsAlong(plain, from + latency, cycles, partialsBelow(8000.0, f0)), {}, f0, ratio};
        for (double& phase : cycles) phase *= ratio;
        f.output = partialsAlong(y, from + latency, cycles, partialsBelow(4000.0, f0 * ratio));
        frames.push_back(std::move(f));
    }
    return frames;
}

// Voices whose pitch moves (the singer's vibrato and glides) or that were recorded (the
// soundfont's), through the whole engine in each mode: every shifted render against the
// same mode's unshifted one, the warp fitted over all the frames of the case.
TEST(GrainShifter, TheEngineKeepsTheEnvelopeOfSungVoicesInNaturalModeOnly) {
    std::vector<KnownVoice> voices;
    voices.push_back(syntheticSinger(voice::VoiceRange::Male, "singer, male"));
    voices.push_back(syntheticSinger(voice::VoiceRange::Female, "singer, female"));
    const bool soundfont = !soundfontPath().empty();
    if (soundfont)
        voices.push_back(voiceOohs());
    const int shifts[] = {-12, -7, -3, 3, 7, 12};
    std::printf("\nenvelope warp, st (frames measured)\n%-15s %-8s", "voice", "mode");
    for (int s : shifts) std::printf("   Pitch %+4d", s);
    std::printf("   Formant +7\n");
    auto cell = [](const std::vector<WarpFrame>& frames) {
        const Warp w = envelopeWarp(frames);
        std::printf(" %+6.2f (%3zu)", w.semitones, frames.size());
        return w.semitones;
    };
    for (const KnownVoice& v : voices) {
        for (int mode : {kFormantClassic, kFormantNatural}) {
            const bool natural = mode == kFormantNatural;
            const std::vector<float> plain = renderEngine(v.samples, mode, 0.f, 0.f);
            std::printf("%-15s %-8s", v.name.c_str(), natural ? "natural" : "classic");
            for (int s : shifts) {
                const double ratio = std::pow(2.0, s / 12.0);
                const auto frames = warpFrames(
                    v, plain, renderEngine(v.samples, mode, static_cast<float>(s), 0.f), ratio);
                const double warp = cell(frames);
                ASSERT_GE(frames.size(), 20u) << v.name << ", Pitch " << s;
                EXPECT_NEAR(warp, natural ? 0.0 : s, 0.5)
                    << v.name << (natural ? ", natural" : ", classic") << ", Pitch " << s;
            }
            if (natural) {
                const double warp =
                    cell(warpFrames(v, plain, renderEngine(v.samples, mode, 0.f, 7.f), 1.0));
                EXPECT_NEAR(warp, 7.0, 0.5) << v.name << ", Formant +7";
            }
            std::printf("\n");
        }
    }
    if (!soundfont)
        GTEST_SKIP() << "no General MIDI soundfont: Voice Oohs not measured";
}

// A fixed shift through the engine puts the sung pitch times the ratio out, vibrato,
// jitter and glides included, as the resampling voice does by its nature: the grains'
// spacing follows the period sung between their pulses, not the detector's smoothed one.
// Measured on 2026-12-21 (frames within 10 c, the reference estimator on the output):
// natural 84 to 98 %, classic 89 to 97 %; with the detector's period the male singer's
// were 55 and 62 %.
TEST(GrainShifter, AFixedShiftFollowsTheSungPitch) {
    std::printf("\n%-7s %-8s %5s %8s %8s %8s\n", "voice", "mode", "shift", "p10 c", "p90 c",
                "in 10 c");
    for (const auto range : {voice::VoiceRange::Male, voice::VoiceRange::Female}) {
        const bool male = range == voice::VoiceRange::Male;
        const KnownVoice v = syntheticSinger(range, male ? "male" : "female");
        for (const int mode : {kFormantClassic, kFormantNatural}) {
            for (const int semitones : {7, -5}) {
                const std::vector<float> y =
                    renderEngine(v.samples, mode, static_cast<float>(semitones), 0.f);
                const auto latency =
                    static_cast<std::ptrdiff_t>(engineLatencySamples(kRate, false));
                const std::vector<float> aligned(y.begin() + latency, y.end());
                const auto heard = pitch_eval::estimatePitch(aligned.data(), aligned.size(), kRate);
                const double ratio = std::pow(2.0, semitones / 12.0);
                std::vector<double> cents;
                for (const std::size_t c : v.centres) {
                    const auto j = static_cast<std::size_t>(std::lround(c / kRate / 0.005));
                    if (j < heard.size() && heard[j].voiced)
                        cents.push_back(1200.0 * std::log2(heard[j].f0Hz / (v.f0Hz[c] * ratio)));
                }
                ASSERT_GT(cents.size(), 100u);
                std::sort(cents.begin(), cents.end());
                const double within =
                    static_cast<double>(std::count_if(
                        cents.begin(), cents.end(), [](double e) { return std::fabs(e) < 10.0; })) /
                    static_cast<double>(cents.size());
                const double p10 = cents[cents.size() / 10];
                const double p90 = cents[cents.size() * 9 / 10];
                std::printf("%-7s %-8s %+5d %+8.1f %+8.1f %7.1f%%\n", v.name.c_str(),
                            mode == kFormantNatural ? "natural" : "classic", semitones, p10, p90,
                            100.0 * within);
                EXPECT_GT(within, 0.8) << v.name << ", " << semitones << " st";
                EXPECT_GT(p10, -10.0) << v.name << ", " << semitones << " st";
                EXPECT_LT(p90, 10.0) << v.name << ", " << semitones << " st";
            }
        }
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
