// MIDI notes steer the sung pitch in the output at their own time, after the same latency
// as the audio, whatever block size the host plays in. A steady sung vowel is steered
// between two notes four semitones apart, the note changes falling inside the host's
// blocks; the output pitch is tracked by the reference estimator every half millisecond,
// and a change counts where the track crosses the midpoint between the two notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alignment_rig.h"
#include "alignment_signals.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace qv::test {
namespace {

constexpr double kRate = 44100.0;
constexpr int kLowNote = 55;
constexpr int kHighNote = 59;
constexpr double kHopSeconds = 0.0005;

// Frames of the note changes: inside blocks of every size tested, never on a boundary.
std::vector<long> changeFrames() {
    std::vector<long> frames;
    for (int k = 0; k < 5; ++k)
        frames.push_back(std::lround((0.8 + 0.45 * k) * kRate) + 37 * k + 13);
    return frames;
}

std::vector<MidiMessage> noteChanges(const std::vector<long>& frames) {
    std::vector<MidiMessage> midi = {{0, 0x90, kLowNote, 100}};
    int held = kLowNote;
    for (const long f : frames) {
        const int next = held == kLowNote ? kHighNote : kLowNote;
        midi.push_back({f, 0x90, next, 100});
        midi.push_back({f, 0x80, held, 0});
        held = next;
    }
    return midi;
}

// Time (s) at which the pitch track first crosses the midpoint between the notes inside
// [fromSeconds, toSeconds), going from `from` to `to`; NAN if it never does.
double crossingSeconds(const std::vector<pitch_eval::PitchFrame>& track, double fromSeconds,
                       double toSeconds, int from, int to) {
    const double mid = 0.5 * (from + to);
    const double sign = to > from ? 1.0 : -1.0;
    double lastTime = NAN;
    double lastNote = NAN;
    for (const pitch_eval::PitchFrame& f : track) {
        if (f.timeSeconds < fromSeconds || f.timeSeconds >= toSeconds || !f.voiced)
            continue;
        const double note = 69.0 + 12.0 * std::log2(f.f0Hz / 440.0);
        if (!std::isnan(lastNote) && sign * (lastNote - mid) < 0.0 && sign * (note - mid) >= 0.0) {
            const double a = (mid - lastNote) / (note - lastNote);
            return lastTime + a * (f.timeSeconds - lastTime);
        }
        lastTime = f.timeSeconds;
        lastNote = note;
    }
    return NAN;
}

TEST(MidiNoteChanges, SoundAtTheirTimePlusTheLatencyInEveryBlockSize) {
    VowelSettings vowel;
    vowel.sampleRateHz = kRate;
    vowel.seconds = 3.2;
    vowel.f0Hz = noteHz(57);
    vowel.vibratoCents = 0.0;
    const std::vector<float> input = sungVowel(vowel);
    const std::vector<long> frames = changeFrames();

    pitch_eval::YinOptions yin;
    yin.hopSeconds = kHopSeconds;
    yin.frameSamples = 1024;
    yin.minF0Hz = 120.0;
    yin.maxF0Hz = 400.0;

    for (const bool live : {false, true}) {
        std::vector<std::vector<double>> offsetsPerBlock;
        for (const int block : {64, 512, 2048}) {
            RenderSettings s;
            s.modulePath = QV_PLUGIN_PATH;
            s.blockSize = block;
            s.liveMode = live;
            s.targetMode = kTargetModeMidi;
            s.parameters = plainLeadParameters();
            s.midi = noteChanges(frames);
            const Rendered r = renderThrough(s, input);
            ASSERT_FALSE(r.left.empty());
            std::vector<float> y(r.left.size());
            for (std::size_t i = 0; i < y.size(); ++i) y[i] = 0.5f * (r.left[i] + r.right[i]);
            const auto track = pitch_eval::estimatePitch(y.data(), y.size(), kRate, yin);
            const double d = r.latencySamples / kRate;

            std::vector<double> offsets;
            std::string line;
            int held = kLowNote;
            for (const long f : frames) {
                const int next = held == kLowNote ? kHighNote : kLowNote;
                const double expected = f / kRate + d;
                const double t = crossingSeconds(track, expected - 0.1, expected + 0.1, held, next);
                const double offsetMs = 1000.0 * (t - expected);
                offsets.push_back(offsetMs);
                char text[48];
                std::snprintf(text, sizeof text, " %+.2f", offsetMs);
                line += text;
                held = next;
            }
            char head[200];
            std::snprintf(head, sizeof head,
                          "%s, block %4d: reported %d samples (%.2f ms); pitch change minus "
                          "(event + latency), ms:",
                          live ? "live" : "studio", block, r.latencySamples,
                          toMs(r.latencySamples, kRate));
            std::printf("%s%s\n", head, line.c_str());
            const bool allWithin = std::all_of(offsets.begin(), offsets.end(),
                                               [](double o) { return std::fabs(o) <= 3.0; });
            EXPECT_TRUE(allWithin) << head << line << " (each must be within 3 ms)";
            offsetsPerBlock.push_back(offsets);
        }
        std::string spread;
        bool same = true;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            double lo = 1e9;
            double hi = -1e9;
            for (const auto& o : offsetsPerBlock) {
                lo = std::min(lo, o[k]);
                hi = std::max(hi, o[k]);
            }
            same = same && hi - lo <= 1.0;
            char text[48];
            std::snprintf(text, sizeof text, " %.2f", hi - lo);
            spread += text;
        }
        EXPECT_TRUE(same) << (live ? "live" : "studio")
                          << ": spread of each note change's time across the block sizes 64, "
                             "512 and 2048, ms:"
                          << spread << " (each must be within 1 ms)";
    }
}

}  // namespace
}  // namespace qv::test
